#pragma once

// The main window's setlist section: the operator builds the running show's setlist here (custom columns,
// songs, dividers) and runs it from the live bar (GO, resetting the marks, the rule for what comes next).
// GO is the live card's (SetlistGo): a second GO before the first one's song is on stage goes to that song
// again, whichever of the two views it is pressed on.
//
// The page keeps no copy of the setlist: it draws the model's show and live state, and every change is a
// setlist edit built on the model's edit base (which already holds the edits still on their way), handed to
// the engine, which merges it into the running show and keeps its live state. Two quick edits therefore
// both land, and an advance made meanwhile by a device is not undone. A success message shows only once
// the engine took the edit; a refusal shows its text on the page's status line as an error, or, for a pasted
// list and an import, in the paste sheet and next to the tools (never on the talk bar's line). While the
// status line is scrolled out of the view, an error on it stays in sight in a band above the view.
//
// The item rows are kept by item id: a pull that changed one item touches that row only, a move re-orders
// the rows (their unsaved edits move with them), and a pull that changed nothing changes no widget. One
// row's Delete asks at a time, and a question that rows moved under the pointer counts from the move.
//
// What the operator typed and did not store outlives the page (SetlistDrafts): the rows' unsaved edits, the
// song in the add form and the new column's name come back on the next page, after a switch of section or
// of language. Rows' edits belong to the show they were made on: when another show document takes its place
// (a switch, a restore), they are dropped with a word, and never saved onto the new one.

#include "OrvantaMac/Setlist/SetlistDrafts.hpp"
#include "OrvantaMac/Setlist/SetlistItemRow.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include "OVServerKit/Engine/ShowEngine.hpp"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ov {

class AppModel;
class FlowLayout;
class SetlistAlertGroup;
class SetlistForecastRow;
class OVCard;
class OVLabel;
class PinnedMessage;

namespace live {
class LiveButton;
}
namespace editor {
class IdPicker;
}

namespace setlist {

class CapsuleLabel;
class FieldChip;
class SetlistAddForm;
class SetlistFileActions;

class SetlistEditorPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistEditorPage)

public:
    static constexpr int padding = 20;
    static constexpr int spacing = 14;
    static constexpr int columnWidth = 1150;
    // How long a status message stays.
    static constexpr int flashMs = 4000;
    // A long list builds this many rows at once when the page opens, then more rows per turn of the event
    // loop for at most `buildSliceMs` each.
    static constexpr int firstRows = 24;
    static constexpr int buildSliceMs = 8;

    explicit SetlistEditorPage(AppModel& model, QWidget* parent = nullptr);
    // Leaves what the operator typed and did not store for the next page, unless its hiding did.
    ~SetlistEditorPage() override;

    // Shows `text` on the status line (as an error or a success) for `flashMs`; it then goes, unless
    // another text replaced it meanwhile (which stays for its own time).
    void flash(const QString& text, bool error);
    // What starts a message's wait: after `ms` it calls `fire` (tests fire it themselves). By default a
    // single-shot timer of the page.
    using FlashTimer = std::function<void(int ms, std::function<void()> fire)>;
    void setFlashTimer(FlashTimer timer) { flashTimer_ = std::move(timer); }
    std::optional<QString> message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }

    // Replaces the running show's items, and its columns when `fields` is given, on top of the edits still
    // on their way. `done` hears none once the engine took it, else the refusal's text (which the status
    // line already shows as an error); it never runs after the page is gone. Without a show nothing is
    // saved and `done` hears why.
    void saveItems(std::vector<SetlistItem> items, std::optional<std::vector<SetlistField>> fields,
                   std::function<void(std::optional<std::string>)> done = {});

    // The setlist as the page draws it now, built afresh.
    SetlistProgress progress() const;

    // The column operations, as the controls run them.
    void addField();
    void startRename(const std::string& fieldId);
    void commitRename(const std::string& fieldId, const QString& typed);
    // Leaves the column's rename as it was: nothing is saved.
    void cancelRename(const std::string& fieldId);
    void askRemoveField(const std::string& fieldId);
    void removeField(const std::string& fieldId);
    void addDivider();
    // Applies what the model shows now (otherwise done once per event-loop turn after a change).
    void refreshNow();

    // The live setlist's shared pieces: the forecast under the song count, the next-song alert control in
    // the live bar (naming the item GO would play).
    SetlistForecastRow* forecastRow() const { return forecast_; }
    SetlistAlertGroup* alertGroup() const { return alertGroup_; }
    // The file tools the paste, export, import and print buttons run.
    SetlistFileActions* fileActions() const { return files_; }

    // Parts, for tests.
    QScrollArea* scrollArea() const { return scroll_; }
    OVLabel* songCountLabel() const { return songCount_; }
    CapsuleLabel* messageLine() const { return messageLine_; }
    // The band above the view that holds an error of the status line in sight while the line is out of it.
    PinnedMessage* pinnedMessage() const { return pinned_; }
    // Why the last import was refused, under the tools; hidden until a refusal and again once the operator
    // uses a tool.
    CapsuleLabel* importNote() const { return importNote_; }
    live::LiveButton* goButton() const { return go_; }
    live::LiveButton* resetMarksButton() const { return resetMarks_; }
    bool resetMarksArmed() const { return resetGuard_.armed(); }
    editor::IdPicker* advancePicker() const { return advance_; }
    QWidget* emptyState() const { return empty_; }
    QWidget* listHeader() const { return header_; }
    SetlistAddForm* addForm() const { return addForm_; }
    QLineEdit* newFieldEdit() const { return newField_; }
    live::LiveButton* addFieldButton() const { return addFieldButton_; }
    std::vector<FieldChip*> fieldChips() const { return chips_; }
    // The rows in their order on screen.
    std::vector<SetlistItemRow*> rows() const;
    SetlistItemRow* row(const std::string& itemId) const;
    // How many rows were ever built by this page (tests and benchmarks).
    int rowsBuilt() const { return rowsBuilt_; }
    // Every item has its row (a long list is built over several turns of the event loop).
    bool allRowsBuilt() const;
    // Replaces the clock that every two-step control of the page (the reset of the marks, a row's delete,
    // a column's removal) and the alert's send and cancel read (milliseconds, monotonic).
    void setGuardClock(std::function<std::int64_t()> clock) { guardClock_ = std::move(clock); }

Q_SIGNALS:
    void dividerRequested();
    void pasteRequested();
    void exportRequested();
    void importRequested();
    void printRequested();

protected:
    // Hidden (another section, a new language, the window closed or the station quitting), the page leaves
    // what the operator typed for the next page; shown again, it still holds it itself.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildWidgets();
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildLiveBar(QWidget* parent);
    OVCard* buildListCard(QWidget* parent);
    OVCard* buildToolsCard(QWidget* parent);
    void connectModel();
    void scheduleRefresh();
    // Puts the focus chain in screen order after rows or chips came, went or moved.
    void chainTabs();

    void showHeader(const SetlistProgress& progress);
    void showLiveBar(const SetlistProgress& progress);
    void showList(const SetlistProgress& progress, bool force = false);
    void showListHeader(const std::vector<SetlistField>& fields);
    void showChips(const std::vector<SetlistField>& fields);
    SetlistItemRow* makeRow(const std::string& key, const SetlistItem& item,
                            const std::vector<SetlistField>& fields, SetlistItemRow::Look look);

    // The drafts an earlier page left: the rows' edits before the rows are made, the typed texts once the
    // add form has its columns.
    void takeRowDrafts();
    void takeTypedDrafts();
    void leaveDrafts();
    bool draftsLeft_ = false;
    // Whether the rows show the show that runs now. When another show document has taken its place, the
    // rows' unsaved edits are dropped (said on the status line) and false is returned: an action of a row
    // made on the show before must not land on the new one.
    bool rowsOfRunningShow();
    void dropEditsOfReplacedShow();

    // Who shows a refusal's text: the page's status line, or only the caller's `done`.
    enum class Refusal { flashed, toCaller };
    // Hands an edit of the base to the model; `succeeded` runs once the engine took it, a refusal is
    // flashed unless the caller reports it. Nothing happens without a base.
    void apply(ShowEngine::SetlistEdit edit, std::function<void()> succeeded = {},
               std::function<void(std::optional<std::string>)> done = {}, Refusal refusal = Refusal::flashed);
    void storeItems(std::vector<SetlistItem> items, std::optional<std::vector<SetlistField>> fields,
                    std::function<void(std::optional<std::string>)> done, Refusal refusal);
    void connectFiles();
    void showImportNote(const QString& note);
    // The base with its items replaced; nothing without a base.
    void saveItemsQuietly(
        const std::function<std::optional<std::vector<SetlistItem>>(
            const std::vector<SetlistItem>& items, const std::vector<SetlistField>& fields)>& change,
        std::function<void()> succeeded = {});

    void go();
    void resetMarksClicked();
    void showResetMarks();
    void rowSaved(const SetlistItem& edited);
    void songAdded(const std::string& title, const std::string& duration,
                   const std::map<std::string, std::string>& values);

    AppModel& model_;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    OVLabel* songCount_ = nullptr;
    SetlistForecastRow* forecast_ = nullptr;
    CapsuleLabel* messageLine_ = nullptr;
    PinnedMessage* pinned_ = nullptr;
    CapsuleLabel* importNote_ = nullptr;
    live::LiveButton* go_ = nullptr;
    live::LiveButton* resetMarks_ = nullptr;
    SetlistAlertGroup* alertGroup_ = nullptr;
    SetlistFileActions* files_ = nullptr;
    editor::IdPicker* advance_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* empty_ = nullptr;
    SetlistAddForm* addForm_ = nullptr;
    QWidget* columnsRow_ = nullptr;
    FlowLayout* columnsFlow_ = nullptr;
    QWidget* columnsLabel_ = nullptr;
    std::vector<QWidget*> fixedChips_;
    std::vector<FieldChip*> chips_;
    QLineEdit* newField_ = nullptr;
    live::LiveButton* addFieldButton_ = nullptr;

    SetlistItemRow::Metrics metrics_;
    // Rows by key (the item id, with its kind, so that an item turned into a divider gets a new row).
    std::map<std::string, QPointer<SetlistItemRow>> rows_;
    int rowsBuilt_ = 0;
    QWidget* pendingRows_ = nullptr;
    int rowHeight_ = 0;
    bool buildQueued_ = false;
    bool tabsStale_ = true;
    // Rows whose controls are not yet at their place in the focus chain.
    std::set<SetlistItemRow*> unchained_;
    bool appendingInOrder_ = false;
    std::vector<QWidget*> tools_;
    // Edits of rows an earlier page left, by row key, until their rows are made.
    std::map<std::string, SetlistRowEditor> kept_;
    // The show the rows were made for.
    std::optional<SetlistDrafts::ShowKey> rowsShow_;
    // What the page shows now, so that an unchanged pull costs comparisons only.
    std::optional<std::vector<SetlistItem>> shownItems_;
    std::optional<std::vector<SetlistField>> shownFields_;
    std::optional<SetlistLiveState> shownState_;
    std::optional<std::vector<SetlistField>> shownHeaderFields_;
    std::optional<std::vector<SetlistField>> shownChipFields_;
    bool refreshQueued_ = false;

    std::optional<std::string> renamingFieldId_;
    // The new column's text while its column is on its way.
    std::optional<QString> columnOnItsWay_;
    std::optional<std::string> confirmRemoveFieldId_;
    // The time the page's two-step controls read: the test's clock when given, else the page's own.
    live::TwoStepGuard::Clock guardTime() {
        return [this] { return guardClock_ ? guardClock_() : since_.elapsed(); };
    }
    std::function<std::int64_t()> guardClock_;
    QElapsedTimer since_;
    live::TwoStepGuard resetGuard_;

    std::optional<QString> message_;
    bool messageIsError_ = false;
    FlashTimer flashTimer_;
};

} // namespace setlist
} // namespace ov
