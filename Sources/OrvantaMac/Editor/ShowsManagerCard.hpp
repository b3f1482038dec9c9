#pragma once

// The show editor's shows manager: the stored shows (activate, duplicate, rename, delete), a new show, the
// system backup and restore, and the user's templates.
//
// The lists come from the model (`showSummaries`, `userTemplates`, asked for again each time the card is
// shown) in the model's order. Their rows are kept by id and updated in place, so a refresh of the lists
// never replaces the rename field the operator is typing in; leaving rename mode (Return, Save, Escape) gives
// the keyboard back to the row's Rename button. The card holds only its own presentation
// state: the entries, the row in rename mode, one pending confirmation per kind of action (activate, delete,
// delete a template, restore the system) and its message line (the result of the last backup or restore, or
// the refusal of a show or template operation).

#include "OVDesign/OVCard.hpp"
#include "OVFoundation/Bytes.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QVBoxLayout;

namespace ov {
class AppModel;
class OVLabel;
namespace live {
class LiveButton;
}
} // namespace ov

namespace ov::editor {

class TwoStepButton;

class ShowsManagerCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowsManagerCard)

public:
    // `guardClock` times the confirmations of its two-step buttons (tests give their own).
    explicit ShowsManagerCard(AppModel& model, QWidget* parent = nullptr,
                              live::TwoStepGuard::Clock guardClock = {});
    ~ShowsManagerCard() override;

    // The wait between an operation that switches the running show and `showSwitched`, at the least.
    static constexpr int switchDelayMs = 400;

    // The proposed name of a system backup made at `now`: "tessavane-orvanta-system-", the UTC date as
    // year-month-day and ".tovx".
    static QString systemBackupFileName(const QDateTime& now);

    // The clock the backup's proposed name is taken from (tests fix it); the current time by default.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);

    // The card's message line: the result of the last system backup or restore, or why the last show or
    // template operation was refused; and whether it reports a failure.
    const std::optional<QString>& systemMessage() const noexcept { return systemMessage_; }
    bool systemFailed() const noexcept { return systemFailed_; }
    // The bytes of the chosen restore file, while the restore waits for its confirmation.
    bool restorePending() const noexcept { return confirmSystemRestore_.has_value(); }
    // The chosen restore file is being read (on a worker thread); its bytes come on a later turn.
    bool restoreReading() const noexcept { return restoreReading_; }

    // Controls, for tests and for the page's keyboard order.
    QLineEdit* newShowField() const { return newShowField_; }
    live::LiveButton* newShowButton() const { return newShowButton_; }
    live::LiveButton* backupButton() const { return backupButton_; }
    TwoStepButton* restoreButton() const { return restoreButton_; }
    OVLabel* systemMessageLabel() const { return systemMessageLabel_; }
    QLineEdit* templateNameField() const { return templateNameField_; }
    live::LiveButton* saveTemplateButton() const { return saveTemplateButton_; }
    // The row of a show or template by id ("showRow:<id>", "templateRow:<id>"); null when it has none.
    QWidget* showRow(const std::string& id) const;
    QWidget* templateRow(const std::string& id) const;

Q_SIGNALS:
    // Emitted right before the card asks the model for anything that changes the running show (a new show,
    // an activation, a rename, a show from a template, a system restore): the editor saves a pending edit
    // first, so that it lands on the show it was made on.
    void aboutToSwitch();
    // The running show may have changed and the model holds the show that now runs: the editor takes it.
    void showSwitched();

protected:
    void showEvent(QShowEvent* event) override;

private:
    class ShowRow;
    class TemplateRow;

    void buildWidgets();
    QWidget* buildSystemRow();
    void showShows();
    void showTemplates();
    void showSystemState();

    // The row actions; every name is passed on as typed.
    void createShow();
    void duplicateShow(const std::string& id);
    void armActivate(const std::string& id);
    void activate(const std::string& id);
    void startRename(const std::string& id);
    void commitRename(const std::string& id);
    // Escape in the rename field: the row leaves rename mode and nothing is asked of the model.
    void cancelRename(const std::string& id);
    void armDelete(const std::string& id);
    void deleteShow(const std::string& id);
    void saveTemplate();
    void createFromTemplate(const std::string& id);
    void armTemplateDelete(const std::string& id);
    void deleteTemplate(const std::string& id);
    void exportSystem();
    void pickRestoreFile();
    // The bytes of the file chosen at the restore pick `pick`, read on a worker thread; none when it is not a
    // regular file or could not be read.
    void restoreFileRead(std::uint64_t pick, std::optional<Bytes> bytes);
    void restoreSystem();

    // The completion for a model call that switches the running show: `showSwitched` follows once the
    // model has pulled the show that runs after it, and never before `switchDelayMs`.
    // A refusal is shown on the message line at once.
    std::function<void(std::optional<std::string>)> switchWhenPulled();
    // The completion for any other model call: its refusal on the message line.
    std::function<void(std::optional<std::string>)> reportFailure();
    // Chains the controls for Tab as they stand on screen, right after the card's own place in the window.
    void orderKeyboard();
    void setSystemMessage(std::optional<QString> message, bool failed);

    AppModel& model_;
    Clock clock_;
    live::TwoStepGuard::Clock guardClock_;

    // Presentation state.
    std::optional<std::string> renamingId_;
    std::optional<std::string> confirmDeleteId_;
    std::optional<std::string> confirmActivateId_;
    std::optional<std::string> confirmTemplateDeleteId_;
    std::optional<Bytes> confirmSystemRestore_;
    // Restore picks made so far: only the newest one's file counts once read.
    std::uint64_t restorePicks_ = 0;
    bool restoreReading_ = false;
    std::optional<QString> systemMessage_;
    bool systemFailed_ = false;

    QVBoxLayout* showRows_ = nullptr;
    QVBoxLayout* templateRows_ = nullptr;
    std::map<std::string, ShowRow*> showRowsById_;
    std::map<std::string, TemplateRow*> templateRowsById_;
    QLineEdit* newShowField_ = nullptr;
    live::LiveButton* newShowButton_ = nullptr;
    live::LiveButton* backupButton_ = nullptr;
    TwoStepButton* restoreButton_ = nullptr;
    OVLabel* systemMessageLabel_ = nullptr;
    QLineEdit* templateNameField_ = nullptr;
    live::LiveButton* saveTemplateButton_ = nullptr;
};

} // namespace ov::editor
