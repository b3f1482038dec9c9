#pragma once

// The show editor page: a scrolling column with the header (title, back up, restore, save to everyone), a
// message line, the shows manager, the quick start and, while the page holds a working copy of the running
// show, the roles, groups, talk buttons and stage cues cards around it.
//
// The cards edit the page's working copy; every edit restarts a 600 ms timer, and when it fires the page
// hands the copy to the model, which has the engine merge its roles, groups, buttons and cues into the
// running show (the live setlist and the devices' tile layouts stay the engine's). Only the newest save's
// outcome counts: a refusal says on the message line that the show was not saved, with the engine's reason
// under it, and keeps "Save to everyone" enabled until a save goes through. While the message line is
// scrolled out of the view, the refusal stays in sight in a band above the view, wherever the
// operator is on the page. An edit still waiting when the page goes is saved then; a refused edit the page
// leaves behind is kept by the model's editor draft and offered again, with its refusal, by the next page
// of the same show.
//
// Before the shows manager or the quick start changes the running show, the page saves a waiting edit at
// once (the model's bridge keeps that save ahead of the switch); once they report the switch, the page takes
// the copy anew from the model. A show restore does the same around the model's import. A save refused
// because the running show was replaced elsewhere (the main window's restore) takes the running show anew.

#include "OVServerKit/Engine/ShowEngine.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVariantAnimation;

namespace ov {

class AppModel;
class OVCard;
class OVLabel;
class PinnedMessage;

namespace live {
class LiveButton;
}

namespace editor {

class ButtonsCard;
class CuesCard;
class GroupsCard;
class QuickStartCard;
class RolesCard;
class ShowWorkingCopy;
class ShowsManagerCard;
class SingleShot;

class ShowEditorPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowEditorPage)

public:
    static constexpr int padding = 20;
    static constexpr int spacing = 16;
    static constexpr int columnWidth = 1000;
    // The wait after the last edit before the copy is saved.
    static constexpr int autosaveMs = 600;
    // How long a role asked for by another page stays highlighted, and the scroll to its row.
    static constexpr int flashMs = 2000;
    static constexpr int scrollMs = 300;

    explicit ShowEditorPage(AppModel& model, QWidget* parent = nullptr);
    // Saves an edit still waiting for its timer, and keeps a refused one for the next page.
    ~ShowEditorPage() override;

    ShowWorkingCopy& workingCopy() const { return *copy_; }
    bool dirty() const { return dirty_; }
    // The newest save was refused and nothing was saved since.
    bool refused() const { return refusal_.has_value(); }
    bool autosavePending() const;

    // The copy was edited: the save is (re)scheduled for `autosaveMs` from now.
    void markDirty();
    // Hands the copy to the model now; nothing without a copy.
    void save();
    // A save still waiting for its timer runs now (before something else replaces the running show).
    void flushPendingSave();

    // The header's actions, as their buttons run them.
    void exportBackup();
    void pickRestoreFile();

    // The message line: none, or its text and whether it reports a failure.
    std::optional<QString> message() const;
    bool messageFailed() const { return messageFailed_; }

    QScrollArea* scrollArea() const { return scroll_; }
    live::LiveButton* saveButton() const { return saveButton_; }
    OVLabel* messageLabel() const { return message_; }
    // The band above the view that holds a refusal in sight while the message line is out of it, and its
    // text.
    QWidget* pinnedMessage() const;
    OVLabel* pinnedMessageLabel() const;
    ShowsManagerCard* showsManager() const { return showsManager_; }
    QuickStartCard* quickStart() const { return quickStart_; }
    RolesCard* rolesCard() const { return roles_; }
    GroupsCard* groupsCard() const { return groups_; }
    ButtonsCard* buttonsCard() const { return buttons_; }
    CuesCard* cuesCard() const { return cues_; }
    // The four editing cards' frames, shown only while the page holds a copy.
    OVCard* rolesFrame() const { return rolesFrame_; }

    // The proposed file name of a show's backup: the name (a path separator or NUL made "-") and ".tovx".
    static QString backupFileName(const std::string& showName);

    // What the message line says of a refused save: that the show was not saved, and the engine's reason.
    static QString refusalText(const std::string& failure);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildWidgets();
    QWidget* buildHeader();
    OVCard* frame(const char* titleKey, QWidget* card);
    void connectParts();
    // Takes the model's copy (or the draft a former page left) and shows or hides the editing cards.
    void takeCopy();
    void takeFromModel();
    // After the shows manager or the quick start changed the running show.
    void takeAfterSwitch();
    void showCopyPresence();
    void saveAnswered(std::uint64_t serial, const std::optional<std::string>& failure);
    void showRefusal(std::string refusal);
    // A refusal for the message line only (it does not mark the copy held now).
    void showRefusalMessage(const std::string& failure);
    void showSaveState();
    // `refusal`: the text reports a save that was not made; a save that goes through clears it.
    void setMessage(std::optional<QString> text, bool failed, bool refusal = false);
    void focusRequestedRole();
    void scrollToRow(const std::string& roleId);
    void backupExported(std::optional<std::vector<std::uint8_t>> bytes);
    void restoreFileChosen(const QString& path);
    // The chosen file's bytes, read on a worker thread; none when it could not be read.
    void restoreFileRead(std::optional<std::vector<std::uint8_t>> read);
    void restoreBackup(std::vector<std::uint8_t> data);

    AppModel& model_;
    ShowWorkingCopy* copy_;
    QScrollArea* scroll_ = nullptr;
    live::LiveButton* backupButton_ = nullptr;
    live::LiveButton* restoreButton_ = nullptr;
    live::LiveButton* saveButton_ = nullptr;
    OVLabel* message_ = nullptr;
    PinnedMessage* pinned_ = nullptr;
    ShowsManagerCard* showsManager_ = nullptr;
    QuickStartCard* quickStart_ = nullptr;
    OVCard* rolesFrame_ = nullptr;
    OVCard* groupsFrame_ = nullptr;
    OVCard* buttonsFrame_ = nullptr;
    OVCard* cuesFrame_ = nullptr;
    RolesCard* roles_ = nullptr;
    GroupsCard* groups_ = nullptr;
    ButtonsCard* buttons_ = nullptr;
    CuesCard* cues_ = nullptr;
    // Children named "autosaveTimer" and "flashTimer": tests take their time over.
    SingleShot* autosave_ = nullptr;
    SingleShot* flash_ = nullptr;
    QPointer<QVariantAnimation> scrolling_;

    bool dirty_ = false;
    // The newest save's refusal, until a save goes through or the copy is taken anew.
    std::optional<std::string> refusal_;
    bool shown_ = false;
    // The serial of the newest save sent from this page, and the first serial of the copy now held: the
    // answers of saves made from a copy the page has since replaced say only what they refused.
    std::uint64_t newestSave_ = 0;
    std::uint64_t copySince_ = 0;
    std::optional<QString> messageText_;
    bool messageFailed_ = false;
    // The message line shows a save's refusal (a successful save clears it, not a backup's message).
    bool messageIsRefusal_ = false;
};

} // namespace editor
} // namespace ov
