// The main window's history section: the filters' event types, the details of a payload (sorted keys,
// labels, role names for any value, nothing for anything but an object of texts), the time column in a
// fixed zone; then the page over a real model, engine and store holding 100,000 log entries: filters from
// the loaded entries, the three-second reload only in the event log and applied as a change at the top, the
// transcript search on every edit with its hints, the report downloaded through the file dialog and a
// failed download shown, the two-step clear that survives a mode switch; pictures in four languages.

#include "EditorTestSupport.hpp"
#include "LiveTestSupport.hpp"
#include "OVDesign/PlainText.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OrvantaMac/History/HistoryList.hpp"
#include "OrvantaMac/History/HistoryView.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVPersistence/ShowStore.hpp"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using history::HistoryFilter;
using history::HistoryMode;
using history::HistoryView;
using history::LogLine;
using history::SegmentedPicker;

TEST(HistoryFormat, FiltersKeepTheirTypesAndEverythingElseOnlyUnderAll) {
    struct Case {
        const char* type;
        std::set<HistoryFilter> under;
    };
    const Case cases[] = {
        {"DEVICE_CONNECTED", {HistoryFilter::all, HistoryFilter::connections}},
        {"PAIRING_CODE_ROTATED", {HistoryFilter::all, HistoryFilter::connections}},
        {"PTT_WATCHDOG_STOP", {HistoryFilter::all, HistoryFilter::ptt}},
        {"SETLIST_ALERT_CANCELLED", {HistoryFilter::all, HistoryFilter::messages}},
        {"SILENCE_MODE_OFF", {HistoryFilter::all, HistoryFilter::mute}},
        {"DEVICE_CONNECTION_REPLACED", {HistoryFilter::all}},
        {"HISTORY_CLEARED", {HistoryFilter::all}},
        {"", {HistoryFilter::all}},
    };
    for (const Case& c : cases)
        for (HistoryFilter filter : history::historyFilters)
            EXPECT_EQ(history::keeps(filter, c.type), c.under.contains(filter))
                << c.type << " under " << history::rawValue(filter);
    for (HistoryFilter filter : history::historyFilters)
        EXPECT_EQ(history::historyFilter(history::rawValue(filter)), filter);
    EXPECT_FALSE(history::historyFilter("All"));
    EXPECT_FALSE(history::historyFilter(""));
    EXPECT_EQ(history::logLabel("NO_SUCH_TYPE"), QStringLiteral("NO_SUCH_TYPE"));
}

TEST(HistoryFormat, DetailsAreAnObjectOfTextsInKeyOrderWithRoleNames) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    const std::vector<Role> roles{{"foh", "Front of house", "#3B82F6", std::nullopt, true},
                                  {"foh", "Second of that id", "#3B82F6", std::nullopt, true}};
    struct Case {
        const char* payload;
        const char* shown;
    };
    const Case cases[] = {
        {R"({"role":"foh","device":"iPad <b>1</b>"})",
         "Device: \u2068iPad <b>1</b>\u2069 · Role: \u2068Front of house\u2069"},
        {R"({"from":"foh","targets":"stage"})",
         "From: \u2068Front of house\u2069 · Targets: \u2068stage\u2069"},
        {R"({"x":"1"})", "x: \u20681\u2069"},
        {R"({"b":"2","a":"1","B":"3"})", "B: \u20683\u2069 · a: \u20681\u2069 · b: \u20682\u2069"},
        // Code point order: U+FFFD sorts before U+1F600 (UTF-16 units would put the emoji first).
        {"{\"\xF0\x9F\x98\x80\":\"emoji\",\"\xEF\xBF\xBD\":\"replacement\"}",
         "\xEF\xBF\xBD: \u2068replacement\u2069 · \xF0\x9F\x98\x80: \u2068emoji\u2069"},
        {R"({"title":"Song 2","itemId":"i-1","seconds":"30"})",
         "Item: \u2068i-1\u2069 · Seconds: \u206830\u2069 · Song: \u2068Song 2\u2069"},
        // A value that would turn the line around or break it stands on it as an isolated run of its own.
        {R"({"device":"\u202eFOH\ntablet","role":"foh"})",
         "Device: \u2068FOH tablet\u2069 · Role: \u2068Front of house\u2069"},
        {R"({})", ""},
        {R"({"n":1})", ""},
        {R"({"ok":true,"device":"iPad"})", ""},
        {R"({"list":["a"]})", ""},
        {R"({"nested":{"a":"b"}})", ""},
        {R"({"none":null})", ""},
        {R"(["a","b"])", ""},
        {R"("text")", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(history::detailString(c.payload, roles).toStdString(), c.shown) << c.payload;
    LocaleSwitch::shared().setCurrent(AppLocale::de);
    EXPECT_EQ(history::detailString(R"({"role":"x"})", {}).toStdString(),
              L10n::t("p.devices.labelRole") + ": \u2068x\u2069");
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST(HistoryFormat, TimesOfTodayShowSecondsEarlierDaysTheirDateAndOtherTextsStayAsStored) {
    const UtcZone zone;
    const QDateTime now(QDate(2024, 7, 9), QTime(21, 0), Qt::UTC);
    struct Case {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {"2024-07-09T18:30:05Z", "18:30:05"},
        {"2024-07-09T20:30:05+02:00", "18:30:05"},
        {"2024-07-03T09:05:00Z", "3.7 09:05"},
        {"2023-12-24T23:59:59Z", "24.12 23:59"},
        {"2024-07-09T23:30:00-02:00", "10.7 01:30"},
        {"2024-05-01T18:30:00.5Z", "2024-05-01T18:30:00.5Z"},
        {"2024-05-01T18:30Z", "2024-05-01T18:30Z"},
        {"2024-05-01 18:30:00Z", "2024-05-01 18:30:00Z"},
        {"garbage", "garbage"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(history::timeString(c.stored, now).toStdString(), c.shown) << c.stored;
}

TEST(HistoryFormat, LongDetailsTakeTwoLinesBrokenAtAWordOrAnywhereAndTheSecondIsElided) {
    const QString ellipsis(QChar(0x2026));
    const QFontMetrics metrics(OV::stage(13));
    const int width = history::LogRowDelegate::detailWidth(975);
    // A token without a single break point (a key, a checksum), and a link whose only break points are
    // near its start.
    QString token;
    while (token.size() < 300)
        token += QStringLiteral("a%1").arg(token.size() % 10);
    const QString link = QStringLiteral("https://cues.example.org/") + token.left(275);
    QString words;
    while (words.size() < 300)
        words += QStringLiteral("Front of house ");
    words = words.trimmed();
    // A name in Hebrew without a single space, as a device may send it.
    const QString hebrew = QString(QChar(0x05D0)).repeated(300);
    struct Case {
        const char* name;
        QString detail;
        // Whether the first line must fill most of the column (it may break only at a word boundary
        // early in the text otherwise).
        bool filled;
        bool brokenAtWord;
    };
    const Case cases[] = {
        {"a token without a break point", token, true, false},
        {"a Hebrew name without a space", hebrew, true, false},
        {"a link", link, false, false},
        {"words", words, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [first, second] =
            history::LogRowDelegate::detailLines(c.detail, history::LogRowDelegate::advance(c.detail), width);
        // The first line fills the column without passing it, and starts the text.
        EXPECT_LE(metrics.horizontalAdvance(first), width);
        EXPECT_FALSE(first.isEmpty());
        if (c.filled) {
            EXPECT_GT(metrics.horizontalAdvance(first), width * 3 / 4);
        }
        EXPECT_TRUE(c.detail.startsWith(first));
        if (c.brokenAtWord) {
            EXPECT_EQ(c.detail.at(first.size()), QLatin1Char(' '));
        }
        // The second goes on where the first stopped, and ends with the ellipsis within the column.
        ASSERT_TRUE(second.endsWith(ellipsis)) << second.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(second), width);
        EXPECT_TRUE(c.detail.mid(first.size()).trimmed().startsWith(second.chopped(1)));
    }
    // A detail that fits is one whole line.
    const QString fits = QStringLiteral("Role: foh");
    const auto [first, second] =
        history::LogRowDelegate::detailLines(fits, history::LogRowDelegate::advance(fits), width);
    EXPECT_EQ(first, QStringLiteral("Role: foh"));
    EXPECT_TRUE(second.isEmpty());
}

// A row's height follows its details as they are now: a measure kept from an earlier text of the same entry
// (the roles renamed, the language switched) never decides it.
TEST(HistoryFormat, ARowsHeightFollowsItsDetailsWhenTheyChange) {
    const QString shortDetail = QStringLiteral("Role: foh");
    QString longDetail;
    while (longDetail.size() < 300)
        longDetail += QStringLiteral("Front of house ");
    history::LogListModel model;
    history::LogRowDelegate delegate;
    delegate.setRowWidth(975);
    const auto heightWith = [&](const QString& detail) {
        model.setLines({{7, QStringLiteral("12:00:00"), QStringLiteral("label"), detail},
                        {6, QStringLiteral("11:59:00"), QStringLiteral("label"), shortDetail}});
        return delegate.sizeHint(QStyleOptionViewItem(), model.index(0)).height();
    };
    const int oneLine = heightWith(shortDetail);
    const int twoLines = heightWith(longDetail);
    EXPECT_GT(twoLines, oneLine);
    EXPECT_EQ(heightWith(shortDetail), oneLine);
    // The row beside it kept its own.
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), model.index(1)).height(), oneLine);
    // A narrower list gives the long text its second line, the short one none.
    heightWith(longDetail);
    delegate.setRowWidth(640);
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), model.index(0)).height(), twoLines);
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), model.index(1)).height(), oneLine);
}

TEST(HistoryFormat, NewListsAreAppliedRowByRowAndOnlyAReorderResets) {
    const auto lines = [](std::vector<int> ids, const char* detail = "") {
        std::vector<LogLine> out;
        for (int id : ids)
            out.push_back(
                {id, QStringLiteral("12:00:00"), QStringLiteral("label"), QString::fromUtf8(detail)});
        return out;
    };
    struct Case {
        const char* name;
        std::vector<int> before;
        std::vector<int> after;
        const char* detail;
        int inserted, removed, changed, resets;
    };
    const Case cases[] = {
        {"two new at the top, two fell off the end", {5, 4, 3, 2}, {7, 6, 5, 4}, "", 2, 2, 0, 0},
        {"the same rows with new texts", {7, 6, 5, 4}, {7, 6, 5, 4}, "changed", 0, 0, 4, 0},
        {"older rows added at the end", {7, 6}, {7, 6, 5}, "", 1, 0, 0, 0},
        {"a narrowed search drops rows between", {9, 8, 7, 6, 5}, {9, 7, 5}, "", 0, 2, 0, 0},
        {"a widened search adds rows between", {9, 7, 5}, {9, 8, 7, 6, 5, 4}, "", 3, 0, 0, 0},
        {"another list altogether", {5, 4}, {2, 1}, "", 2, 2, 0, 0},
        {"from nothing", {}, {3, 2, 1}, "", 3, 0, 0, 0},
        {"to nothing", {3, 2, 1}, {}, "", 0, 3, 0, 0},
        {"the rows kept in another order", {3, 2, 1}, {1, 2, 3}, "", 0, 0, 0, 1},
        {"an id listed twice", {3, 2}, {3, 3}, "", 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history::LogListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setLines(lines(c.before));
        int inserted = 0, removed = 0, changed = 0;
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &model,
            [&](const QModelIndex& a, const QModelIndex& b) { changed += b.row() - a.row() + 1; });
        const std::vector<LogLine> after = lines(c.after, c.detail);
        model.setLines(after);
        EXPECT_EQ(model.lines(), after);
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(model.resets(), c.resets);
    }
}

// The history page in a window of its own.
struct HistoryPage {
    QWidget window;
    HistoryView* view;

    HistoryPage(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setObjectName(QStringLiteral("historyWindow"));
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new HistoryView(model, &window, apartClock());
        layout->addWidget(view);
        window.resize(975, 640);
        window.show();
    }
    const std::vector<LogLine>& lines() const { return view->logModel()->lines(); }
};

// Delivers what is posted (queued calls, layout requests) until nothing is left of it.
// A store with 100,000 log entries (the newest thousand without a mute among them) and three transcripts,
// opened by a model whose own station joined its show.
class HistoryViewEngine : public JoinedStation {
protected:
    static constexpr int kStoredEntries = 100000;

    AppModel& bootWithHistory() {
        {
            ShowStore store(*options_.dataDirectory);
            std::vector<ShowStore::NewLogEntry> entries;
            entries.reserve(kStoredEntries);
            const std::string at = iso8601::now();
            const char* recent[] = {"DEVICE_CONNECTED", "PTT_START", "QUICK_MESSAGE",
                                    "DEVICE_CONNECTION_REPLACED", "SHOW_ACTIVATED"};
            for (int i = 0; i < kStoredEntries; ++i) {
                const bool old = i < kStoredEntries - 1000;
                const std::string type = old && i % 7 == 0 ? "FORCE_MUTE" : recent[i % 5];
                entries.push_back(
                    {type, at,
                     ShowStore::logPayloadJson(
                         {{"device", "iPad <b>" + std::to_string(i) + "</b>"}, {"role", "foh"}})});
            }
            store.logBatch(entries);
            store.saveTranscript(
                {"t1", "s1", "foh", {"stage"}, "lights up now", 0.9, "en", "2026-03-14T19:05:00Z"});
            store.saveTranscript(
                {"t2", "s2", "stage", {"foh"}, "<i>curtain</i> down", 0.9, "en", "2026-03-14T19:06:00Z"});
        }
        options_.fileDialogs = &dialogs_;
        options_.alerts = &dialogs_;
        return bootJoined();
    }

    // Everything the engine was asked before now has been answered.
    void settle() {
        bool done = false;
        model_->refreshDevices([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    }

    TestDialogs dialogs_;
};

// A screen reader chooses a segment through its accessibility action, which sends no click: it is chosen as
// by a click, once; the chosen segment turned off stays chosen and is reported again, as a click on it is.
// Exactly the chosen segment reads checked.
TEST(HistorySegments, AScreenReadersToggleChoosesASegmentAsAClickDoes) {
    const struct {
        const char* name;
        int toggled;
    } cases[] = {{"another segment", 2}, {"the chosen segment", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* picker =
            new SegmentedPicker({QStringLiteral("All"), QStringLiteral("Talk"), QStringLiteral("Mute")}, 240,
                                QStringLiteral("Kind"), &window);
        window.show();
        std::vector<int> chosen;
        QObject::connect(picker, &SegmentedPicker::chosen, &window,
                         [&](int index) { chosen.push_back(index); });

        toggleAccessibly(picker->segment(c.toggled));
        EXPECT_EQ(chosen, std::vector<int>{c.toggled});
        EXPECT_EQ(picker->current(), c.toggled);
        for (int i = 0; i < picker->count(); ++i)
            EXPECT_EQ(readsChecked(picker->segment(i)), i == c.toggled) << i;
        // Shown from the view, no segment reports a choice.
        picker->setCurrent(1);
        EXPECT_EQ(chosen.size(), 1u);
        EXPECT_TRUE(readsChecked(picker->segment(1)));
    }
}

TEST_F(HistoryViewEngine, TheLogFiltersReloadsSearchesDownloadsAndClears) {
    QtWarnings warnings;
    AppModel& model = bootWithHistory();
    HistoryPage page(model, true);
    HistoryView& view = *page.view;
    QAbstractItemModelTester tester(view.logModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.logModel()->rowCount() == AppModel::logEntriesShown; }, kWaitMs));
    EXPECT_FALSE(view.logHint()->isVisible());
    EXPECT_EQ(view.mode(), HistoryMode::log);
    EXPECT_EQ(view.filter(), HistoryFilter::all);

    // A stored entry: its label, and details with the role's name, as plain text.
    const QString fohName = QString::fromStdString(live::roleName(model, "foh"));
    const auto seeded = std::find_if(page.lines().begin(), page.lines().end(), [](const LogLine& line) {
        return line.label == history::logLabel("DEVICE_CONNECTED") &&
               line.detail.contains(QStringLiteral("<b>"));
    });
    ASSERT_NE(seeded, page.lines().end());
    EXPECT_TRUE(
        seeded->detail.startsWith(catalog("p.devices.labelDevice") + QStringLiteral(": \u2068iPad <b>")));
    EXPECT_TRUE(seeded->detail.endsWith(catalog("p.devices.labelRole") + QStringLiteral(": ") +
                                        isolatedText(fohName)));

    // Filters work on what was loaded: connections only, the replaced connection only under all; no mute
    // among the loaded entries shows the hint although the log is not empty.
    click(view.filterPicker()->segment(1));
    EXPECT_EQ(view.filter(), HistoryFilter::connections);
    std::size_t expected = 0;
    for (const auto& entry : model.logEntries())
        expected += history::keeps(HistoryFilter::connections, entry.type);
    EXPECT_EQ(page.lines().size(), expected);
    for (const LogLine& line : page.lines())
        EXPECT_NE(line.label, history::logLabel("DEVICE_CONNECTION_REPLACED"));
    click(view.filterPicker()->segment(4));
    EXPECT_EQ(view.logModel()->rowCount(), 0);
    EXPECT_TRUE(view.logHint()->isVisible());
    EXPECT_EQ(view.logHint()->text(), catalog("p.devices.noEvents"));
    click(view.filterPicker()->segment(0));
    EXPECT_EQ(view.logModel()->rowCount(), AppModel::logEntriesShown);

    // The reload: in the event log a new entry comes in at the top as one inserted row.
    const int resets = view.logModel()->resets();
    model.store()->log("QUICK_MESSAGE", {{"label", "Places please"}}, iso8601::now());
    view.tick();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page.lines().front().detail ==
                   catalog("p.devices.labelContent") + QStringLiteral(": \u2068Places please\u2069");
        },
        kWaitMs));
    EXPECT_EQ(view.logModel()->resets(), resets);
    EXPECT_EQ(view.logModel()->rowCount(), AppModel::logEntriesShown);
    // In the transcripts the tick reloads nothing; back in the log the next tick does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.transcriptOrder().size() == 2u; }, kWaitMs));
    click(view.modePicker()->segment(1));
    EXPECT_EQ(view.mode(), HistoryMode::transcripts);
    model.store()->log("QUICK_MESSAGE", {{"label", "Second call"}}, iso8601::now());
    view.tick();
    // The search asked after the tick is answered by the engine after any reload the tick had asked for:
    // once its answer shows, such a reload would have shown too.
    QTest::keyClicks(view.searchField(), QStringLiteral("lights"));
    EXPECT_EQ(view.transcriptQuery(), QStringLiteral("lights"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.transcriptOrder() == std::vector<std::string>{"t1"}; }, kWaitMs));
    EXPECT_NE(page.lines().front().detail,
              catalog("p.devices.labelContent") + QStringLiteral(": \u2068Second call\u2069"));

    // The search's rows: time, speaker's name and text, painted; the current row's text is a selectable,
    // plain label, and Copy copies it.
    const history::TranscriptLine& found = view.transcriptModel()->lines().front();
    EXPECT_EQ(found.text, QStringLiteral("lights up now"));
    EXPECT_EQ(found.speaker, fohName);
    EXPECT_EQ(view.selectableText(), nullptr);
    view.transcriptList()->setFocus();
    QTest::keyClick(view.transcriptList(), Qt::Key_Down);
    QTest::keyClick(view.transcriptList(), Qt::Key_Home);
    auto* selectable = qobject_cast<OVLabel*>(view.selectableText());
    ASSERT_NE(selectable, nullptr);
    EXPECT_EQ(selectable->text(), QStringLiteral("lights up now"));
    EXPECT_TRUE(selectable->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(selectable->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view.transcriptList(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("lights up now"));
    QTest::keyClicks(view.searchField(), QStringLiteral("zzz"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.transcriptResults().empty() && view.transcriptOrder().empty(); }, kWaitMs));
    EXPECT_EQ(view.selectableText(), nullptr);
    EXPECT_TRUE(view.transcriptHint()->isVisible());
    EXPECT_EQ(view.transcriptHint()->text(),
              QString::fromStdString(
                  L10n::t("p.devices.noTranscriptMatch", {{"query", L10n::isolated("lightszzz")}})));
    // Spaces only list the newest transcripts (the model trims them); the markup stays text, also in the
    // label the pointer brings over a row.
    view.searchField()->selectAll();
    QTest::keyClicks(view.searchField(), QStringLiteral("  "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.transcriptOrder().size() == 2u; }, kWaitMs));
    EXPECT_FALSE(view.transcriptHint()->isVisible());
    EXPECT_EQ(view.transcriptModel()->lines().front().text, QStringLiteral("<i>curtain</i> down"));
    const QModelIndex newest = view.transcriptModel()->index(0);
    view.transcriptList()->setCurrentIndex({});
    // The pointer moves over the newest row.
    const QPoint over = view.transcriptList()->visualRect(newest).center();
    QMouseEvent move(QEvent::MouseMove, over, view.transcriptList()->viewport()->mapToGlobal(over),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.transcriptList()->viewport(), &move);
    selectable = qobject_cast<OVLabel*>(view.selectableText());
    ASSERT_NE(selectable, nullptr);
    EXPECT_EQ(view.transcriptList()->indexAt(selectable->geometry().center()), newest);
    EXPECT_EQ(selectable->text(), QStringLiteral("<i>curtain</i> down"));
    EXPECT_EQ(selectable->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view.transcriptList()->visualRect(newest).contains(selectable->geometry()));
    expectNamedControls(page.window);

    // Back in the log: the clear question and the next tick's reload.
    click(view.modePicker()->segment(0));
    view.tick();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return page.lines().front().detail ==
                   catalog("p.devices.labelContent") + QStringLiteral(": \u2068Second call\u2069");
        },
        kWaitMs));

    // The report: written where the dialog says, off the main thread; a failed write is shown.
    const std::filesystem::path report = std::filesystem::path(dir_.path().toStdString()) / "report.csv";
    dialogs_.saveChoice = report;
    click(view.exportButton());
    EXPECT_FALSE(view.exportButton()->isEnabled()) << "one download at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.exportButton()->isEnabled(); }, kWaitMs));
    ASSERT_EQ(dialogs_.saves.size(), 1u);
    EXPECT_EQ(dialogs_.saves.front().proposedName, "tessavane-orvanta-log.csv");
    EXPECT_FALSE(view.exportFailure()->isVisible());
    {
        std::ifstream file(report);
        ASSERT_TRUE(file.good());
        std::string line;
        std::size_t lines = 0;
        while (std::getline(file, line))
            ++lines;
        EXPECT_GT(lines, static_cast<std::size_t>(AppModel::logEntriesShown))
            << "the engine's report, not the rows shown";
    }
    dialogs_.saveChoice = std::filesystem::path(dir_.path().toStdString()) / "missing" / "report.csv";
    click(view.exportButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.exportFailure()->isVisible(); }, kWaitMs));
    EXPECT_EQ(view.exportFailure()->text().toStdString(), model.statusMessage().value_or(""));
    EXPECT_TRUE(view.exportButton()->isEnabled());

    // Clear: the first click only asks; the question survives a trip to the transcripts; the second clears.
    editor::TwoStepButton* clear = view.clearButton();
    click(clear);
    EXPECT_TRUE(clear->isArmed());
    EXPECT_EQ(clear->label(), catalog("p.devices.clearConfirm"));
    settle();
    EXPECT_EQ(view.logModel()->rowCount(), AppModel::logEntriesShown);
    click(view.modePicker()->segment(1));
    EXPECT_FALSE(clear->isVisible());
    click(view.modePicker()->segment(0));
    EXPECT_TRUE(clear->isArmed());
    click(clear);
    EXPECT_FALSE(clear->isArmed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.logModel()->rowCount() == 1; }, kWaitMs));
    EXPECT_EQ(page.lines().front().label, history::logLabel("HISTORY_CLEARED"));
    EXPECT_TRUE(page.lines().front().detail.isEmpty());

    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(HistoryViewEngine, PicturesInFourLanguagesFitTheToolbar) {
    AppModel& model = bootWithHistory();
    struct Shot {
        AppLocale locale;
        bool dark;
        const char* name;
    };
    for (const Shot& shot :
         {Shot{AppLocale::en, true, "history-en-dark"}, Shot{AppLocale::he, false, "history-he-light"},
          Shot{AppLocale::de, true, "history-de-dark"}, Shot{AppLocale::ru, false, "history-ru-light"}}) {
        SCOPED_TRACE(shot.name);
        LocaleSwitch::shared().setCurrent(shot.locale);
        HistoryPage page(model, shot.dark, shot.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        HistoryView& view = *page.view;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view.logModel()->rowCount() > 0 && view.transcriptOrder().size() == 2u; }, kWaitMs));
        click(view.clearButton());
        settleLayouts();
        // Every toolbar text is whole, the armed question too.
        for (int i = 0; i < view.filterPicker()->count(); ++i)
            EXPECT_FALSE(view.filterPicker()->segment(i)->isElided()) << i;
        for (int i = 0; i < view.modePicker()->count(); ++i)
            EXPECT_FALSE(view.modePicker()->segment(i)->isElided()) << i;
        EXPECT_FALSE(view.exportButton()->isElided());
        EXPECT_FALSE(view.clearButton()->isElided());
        // Each picker has a name of its own, each segment its title.
        EXPECT_EQ(view.modePicker()->accessibleName(), catalog("p.nav.history"));
        EXPECT_EQ(view.filterPicker()->accessibleName(), catalog("p.devices.labelKind"));
        for (SegmentedPicker* picker : {view.modePicker(), view.filterPicker()})
            for (int i = 0; i < picker->count(); ++i) {
                EXPECT_EQ(picker->segment(i)->accessibleName(), picker->segment(i)->label()) << i;
                EXPECT_NE(picker->segment(i)->accessibleName(), picker->accessibleName()) << i;
            }
        expectNamedControls(page.window);
        EXPECT_FALSE(
            picture(page.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(shot.name)).isEmpty());
        click(view.modePicker()->segment(1));
        settleLayouts();
        expectNamedControls(page.window);
        EXPECT_FALSE(picture(page.window, QStringLiteral(OV_PICTURE_DIR),
                             QLatin1String(shot.name) + QStringLiteral("-transcripts"))
                         .isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);

    // Narrow enough that the report and clear buttons take a second line: in the transcripts, where they
    // are hidden, that line takes no room.
    HistoryPage page(model, true);
    HistoryView& view = *page.view;
    page.window.resize(640, 480);
    settleLayouts();
    auto* toolbar = view.findChild<QWidget*>(QStringLiteral("historyToolbar"));
    ASSERT_NE(toolbar, nullptr);
    ASSERT_GT(view.clearButton()->mapTo(toolbar, QPoint(0, 0)).y(),
              view.modePicker()->mapTo(toolbar, QPoint(0, view.modePicker()->height())).y())
        << "the actions stand on a second line";
    click(view.modePicker()->segment(1));
    settleLayouts();
    const int firstLine = std::max(view.modePicker()->height(), view.searchField()->height());
    EXPECT_EQ(toolbar->height(), 14 + firstLine + 14);
    EXPECT_FALSE(
        picture(page.window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("history-narrow-transcripts"))
            .isEmpty());
    click(view.modePicker()->segment(0));
    settleLayouts();
    EXPECT_TRUE(view.clearButton()->isVisible());
}

TEST_F(HistoryViewEngine, TimesOfTodayGetTheirDateOnceTheDayChanged) {
    const UtcZone zone;
    AppModel& model = bootWithHistory();
    HistoryPage page(model, true);
    HistoryView& view = *page.view;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return view.logModel()->rowCount() == AppModel::logEntriesShown &&
                   view.transcriptOrder().size() == 2u;
        },
        kWaitMs));
    view.refreshTimer().stop();
    click(view.modePicker()->segment(1));
    // Every reload asked so far has landed.
    bool reloaded = false;
    model.refreshHistory([&] { reloaded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded; }, kWaitMs));
    // The lists as the model has them now: one entry and one transcript just before midnight.
    model.setLogEntries({{1, "QUICK_MESSAGE", "2026-07-09T23:50:05Z", R"({"label":"Last call"})"}});
    ShowStore::StoredTranscript late{"t9",        "s9", "foh", {"stage"},
                                     "goodnight", 0.9,  "en",  "2026-07-09T23:50:05Z"};
    model.setTranscriptResults({late});
    QDateTime now(QDate(2026, 7, 9), QTime(23, 55), Qt::UTC);
    view.setClock([&] { return now; });
    ASSERT_EQ(page.lines().size(), 1u);
    EXPECT_EQ(page.lines().front().time, QStringLiteral("23:50:05"));
    EXPECT_EQ(view.transcriptModel()->lines().front().time, QStringLiteral("23:50:05"));
    // Midnight passes with the same lists (the transcripts are not reloaded at all): the next tick writes
    // the date.
    now = QDateTime(QDate(2026, 7, 10), QTime(0, 1), Qt::UTC);
    view.tick();
    EXPECT_EQ(page.lines().front().time, QStringLiteral("9.7 23:50"));
    EXPECT_EQ(view.transcriptModel()->lines().front().time, QStringLiteral("9.7 23:50"));
}

// The page over a model with no engine, fed its roles and entries directly.
class HistoryViewFed : public ShellFixture {};

TEST_F(HistoryViewFed, LongDetailsTakeTwoLinesAndArePictured) {
    AppModel& model = makeModel();
    model.setRoles({{"foh", "Front of house", "#3B82F6", std::nullopt, true}});
    std::string link = "https://cues.example.org/";
    while (link.size() < 300)
        link += "segment" + std::to_string(link.size());
    std::string words;
    for (int i = 0; i < 20; ++i)
        words += "Stand by for the follow spot on the left wing ";
    std::string hebrew;
    for (int i = 0; i < 150; ++i)
        hebrew += "\u05D0\u05D1";
    const std::string at = iso8601::now();
    model.setLogEntries({
        {4, "QUICK_MESSAGE", at, ShowStore::logPayloadJson({{"label", link}, {"from", "foh"}})},
        {3, "ADMIN_ANNOUNCEMENT", at, ShowStore::logPayloadJson({{"label", words}})},
        {2, "DEVICE_CONNECTED", at, ShowStore::logPayloadJson({{"device", hebrew}, {"role", "foh"}})},
        {1, "DEVICE_CONNECTED", at, ShowStore::logPayloadJson({{"device", "iPad"}, {"role", "foh"}})},
    });
    struct Shot {
        AppLocale locale;
        bool dark;
        const char* name;
    };
    for (const Shot& shot : {Shot{AppLocale::en, true, "history-long-details-en-dark"},
                             Shot{AppLocale::he, false, "history-long-details-he-light"}}) {
        SCOPED_TRACE(shot.name);
        LocaleSwitch::shared().setCurrent(shot.locale);
        HistoryPage page(model, shot.dark, shot.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        HistoryView& view = *page.view;
        view.refreshTimer().stop();
        settleLayouts();
        ASSERT_EQ(view.logModel()->rowCount(), 4);
        // The three long details take a second line; the short one a single line.
        const auto height = [&](int row) {
            return view.logList()->visualRect(view.logModel()->index(row)).height();
        };
        for (int row = 0; row < 3; ++row)
            EXPECT_GT(height(row), height(3)) << row;
        EXPECT_FALSE(
            picture(page.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(shot.name)).isEmpty());
    }
}

} // namespace
} // namespace ov::test
