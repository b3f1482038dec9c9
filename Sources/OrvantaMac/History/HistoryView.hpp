#pragma once

// The main window's history section, in two modes. The event log lists the station's typed events, newest
// first, with a filter by kind, a download of the whole log as a CSV report and a two-step clear. The
// transcripts mode lists the stored transcriptions of talk with a text search.
//
// The page keeps no copy of the data: it draws the model's log entries and transcripts, asks the model to
// load them when it is built, reloads the event log every three seconds while it is the mode shown, and
// searches on every edit of the search text. Both lists go through a list model and a painting delegate
// (only the rows in view are painted), applied as a change by row id; the event log's texts are made once
// per entry. A transcript's text can be selected and copied: the row under the pointer (or the current
// one) carries it as a selectable label, and Copy on the list copies the current transcript.

#include "OrvantaMac/History/HistoryList.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QDateTime>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace ov {
class OVLabel;
namespace live {
class LiveButton;
}
namespace editor {
class TwoStepButton;
}
} // namespace ov

namespace ov::history {

class LogListModel;
class LogRowDelegate;
class SegmentedPicker;
class TranscriptListModel;
class TranscriptRowDelegate;

enum class HistoryMode { log, transcripts };
enum class HistoryFilter { all, connections, ptt, messages, mute };

inline constexpr HistoryMode historyModes[] = {HistoryMode::log, HistoryMode::transcripts};
inline constexpr HistoryFilter historyFilters[] = {HistoryFilter::all, HistoryFilter::connections,
                                                   HistoryFilter::ptt, HistoryFilter::messages,
                                                   HistoryFilter::mute};

std::string_view rawValue(HistoryMode mode);
std::string_view rawValue(HistoryFilter filter);
// The catalog key of the picker's text.
std::string_view titleKey(HistoryMode mode);
std::string_view titleKey(HistoryFilter filter);
// The filter of a raw value; none for anything but the five.
std::optional<HistoryFilter> historyFilter(std::string_view raw);
// The event types a filter keeps; none for `all`, which keeps every entry.
const std::set<std::string>* filterTypes(HistoryFilter filter);
bool keeps(HistoryFilter filter, const std::string& type);

// A stored time as the time column shows it: an internet date and time ("2024-05-01T18:30:05Z" or with a
// "+02:00" offset; whole seconds) in the local zone, "HH:mm:ss" on the day of `now`, else "d.M HH:mm"; any
// other text unchanged.
QString timeString(const std::string& stored, const QDateTime& now);
// The details of an entry's payload: a JSON object whose values are all texts, its pairs in the order of
// their keys' code points, each "label: value" (a role id as a value shows the role's name), joined with
// " · "; empty for anything else.
QString detailString(const std::string& payloadJson, const std::vector<Role>& roles);
// The label of an event type: the engine's label for it, else the type itself.
QString logLabel(const std::string& type);

class HistoryView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryView)

public:
    static constexpr int refreshIntervalMs = 3000;

    // `guardClock` times the confirmation of Clear (tests give their own).
    HistoryView(AppModel& model, QWidget* parent = nullptr, live::TwoStepGuard::Clock guardClock = {});

    HistoryMode mode() const { return mode_; }
    HistoryFilter filter() const { return filter_; }
    const QString& transcriptQuery() const { return transcriptQuery_; }

    SegmentedPicker* modePicker() const { return modePicker_; }
    SegmentedPicker* filterPicker() const { return filterPicker_; }
    live::LiveButton* exportButton() const { return export_; }
    editor::TwoStepButton* clearButton() const { return clear_; }
    QLineEdit* searchField() const { return search_; }
    // The failure of the last report download; hidden while there is none.
    OVLabel* exportFailure() const { return failure_; }
    QListView* logList() const { return logList_; }
    LogListModel* logModel() const { return logModel_; }
    OVLabel* logHint() const { return logHint_; }
    OVLabel* transcriptHint() const { return transcriptHint_; }
    QListView* transcriptList() const { return transcriptList_; }
    TranscriptListModel* transcriptModel() const { return transcriptModel_; }
    // The selectable label over a transcript row's text; null while none is open.
    QWidget* selectableText() const;
    // The transcript ids of the rows, top to bottom.
    const std::vector<std::string>& transcriptOrder() const { return transcriptOrder_; }
    QTimer& refreshTimer() { return refresh_; }
    // One tick of the reload loop (the timer's slot): the event log is reloaded while it is shown; both
    // lists are redrawn at once when the date changed since they were drawn.
    void tick();

    // The clock the time column is read against; the wall clock when unset (tests fix it).
    void setClock(std::function<QDateTime()> clock);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    QWidget* buildToolbar();
    QWidget* buildLogPage();
    QWidget* buildTranscriptPage();
    // Puts the report and clear buttons on the first line when they fit there, else on a second one.
    void placeActions();
    // Spaces the toolbar's second line while it shows the actions.
    void spaceSecondLine();
    void openSelectableText(const QModelIndex& index);
    void chooseMode(HistoryMode mode);
    void chooseFilter(HistoryFilter filter);
    void exportReport();
    void showLog();
    void showTranscripts();
    void showTranscriptHint();
    QDateTime now() const;

    AppModel& model_;
    live::TwoStepGuard::Clock guardClock_;
    HistoryMode mode_ = HistoryMode::log;
    HistoryFilter filter_ = HistoryFilter::all;
    QString transcriptQuery_;
    std::function<QDateTime()> clock_;
    QTimer refresh_;

    SegmentedPicker* modePicker_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QHBoxLayout* firstRow_ = nullptr;
    QHBoxLayout* secondRow_ = nullptr;
    QWidget* logActions_ = nullptr;
    SegmentedPicker* filterPicker_ = nullptr;
    live::LiveButton* export_ = nullptr;
    editor::TwoStepButton* clear_ = nullptr;
    QLineEdit* search_ = nullptr;
    OVLabel* failure_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    OVLabel* logHint_ = nullptr;
    QListView* logList_ = nullptr;
    LogListModel* logModel_ = nullptr;
    LogRowDelegate* logDelegate_ = nullptr;
    OVLabel* transcriptHint_ = nullptr;
    QListView* transcriptList_ = nullptr;
    TranscriptListModel* transcriptModel_ = nullptr;
    TranscriptRowDelegate* transcriptDelegate_ = nullptr;
    QPersistentModelIndex selectableRow_;
    std::vector<std::string> transcriptOrder_;
    // The local day the transcripts' times were made on.
    QDate transcriptsDay_;

    // Texts of the log entries already made, by id; made anew when the roles, the language or the day
    // changed.
    struct EntryTexts {
        LogLine line;
        std::string type;
        std::string at;
        std::string payload;
    };
    std::map<std::int64_t, EntryTexts> texts_;
    QDate textsDay_;
    bool exporting_ = false;
};

} // namespace ov::history
