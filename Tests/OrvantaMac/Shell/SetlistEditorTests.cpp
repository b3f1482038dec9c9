// The setlist editor page over a booted model and its real engine: column edits and their refusals, quick
// adds, edits that keep the live state, the status line's timing, the advance picker, the rows' reloads,
// moves at the ends of the list, the add form's keyboard rules, and pictures of a full setlist.

#include "EditorTestSupport.hpp"
#include "QtWarnings.hpp"

#include "../../Support/Pictures.hpp"

#include "OrvantaMac/Setlist/SetlistAddForm.hpp"
#include "OrvantaMac/Setlist/SetlistAlertGroup.hpp"
#include "OrvantaMac/Setlist/SetlistCard.hpp"
#include "OrvantaMac/Setlist/SetlistEditorPage.hpp"
#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/Setlist/SetlistFileActions.hpp"
#include "OrvantaMac/Setlist/SetlistForecastRow.hpp"
#include "OrvantaMac/Setlist/SetlistGo.hpp"
#include "OrvantaMac/Setlist/SetlistItemRow.hpp"
#include "OrvantaMac/Setlist/SetlistPasteSheet.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/PinnedMessage.hpp"

#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVLocale/AppLocale.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using setlist::SetlistEditorPage;
using setlist::SetlistItemRow;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

SetlistItem editorSong(std::string id, std::string title, std::optional<double> seconds = {}) {
    SetlistItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.durationSec = seconds;
    return item;
}

SetlistItem editorDivider(std::string id, std::string title) {
    SetlistItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.divider = true;
    return item;
}

// song-1 .. song-n, titled "Song 1" .. "Song n".
std::vector<SetlistItem> numberedSongs(int n) {
    std::vector<SetlistItem> items;
    for (int i = 1; i <= n; ++i)
        items.push_back(editorSong("song-" + std::to_string(i), "Song " + std::to_string(i)));
    return items;
}

std::vector<SetlistField> columns(int count) {
    std::vector<SetlistField> fields;
    for (int i = 1; i <= count; ++i)
        fields.push_back({"field-C" + std::to_string(i), "Column " + std::to_string(i)});
    return fields;
}

// A setlist as full as a show holds: 300 items, every tenth a divider, four columns with values.
std::vector<SetlistItem> fullSetlist() {
    static const char* const keys[] = {"A", "C", "D", "E", "F#m", "Bb"};
    static const char* const who[] = {"Dana", "Avi", "Noa", "Lior"};
    std::vector<SetlistItem> items;
    for (int i = 1; i <= 300; ++i) {
        char id[16];
        if (i % 10 == 0) {
            std::snprintf(id, sizeof id, "div-%04d", i);
            items.push_back(editorDivider(id, i % 20 == 0 ? "Intermission " + std::to_string(i / 20) : ""));
            continue;
        }
        std::snprintf(id, sizeof id, "song-%04d", i);
        SetlistItem item = editorSong(id, "Song number " + std::to_string(i), 150.0 + (i * 37) % 200);
        item.values = std::map<std::string, std::string>{{"field-C1", "Artist " + std::to_string(i % 17)},
                                                         {"field-C2", keys[i % 6]},
                                                         {"field-C4", who[i % 4]}};
        items.push_back(std::move(item));
    }
    return items;
}

// The setlist editor alone in a window of the given scheme and direction.
using SetlistWindow = PageWindow<SetlistEditorPage>;

// The page's width in the main window at its minimum size: the window less the sidebar and its hairline.
constexpr int kNarrowestPage = MainView::minimumContent.width() - MainView::sidebarWidth - 1;

class SetlistEditor : public EditorStation {
protected:
    // GO presses in these tests stand apart; the tests of presses close together set a clock of their own.
    AppModel& bootEditor() {
        AppModel& model = EditorStation::bootEditor();
        SetlistGo::of(model).setClock(apartClock());
        return model;
    }

    // Makes the running show's setlist `items` under `fields` and waits until the model has it.
    void putSetlist(std::vector<SetlistItem> items, std::vector<SetlistField> fields = {},
                    SetlistAdvanceMode advance = SetlistAdvanceMode::sequential) {
        auto base = model_->setlistEditBase();
        ASSERT_TRUE(base);
        base->setlist = items;
        base->setlistFields = fields;
        base->setlistAdvance = advance;
        std::optional<std::optional<std::string>> failure;
        model_->applySetlistEdit(*base, [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*failure) << **failure;
        waitForShow([&](const ShowConfig& show) {
            return show.setlist.value_or(std::vector<SetlistItem>{}) == items &&
                   show.setlistFields.value_or(std::vector<SetlistField>{}) == fields;
        });
    }

    ShowConfig engineShow() { return engineRead<ShowConfig>(*model_->engine(), &ShowEngine::show); }
    std::int64_t epoch() { return engineRead<std::int64_t>(*model_->engine(), &ShowEngine::configEpoch); }

    // Waits until the model pulled the show once more and no edit is under way.
    void settle() {
        bool pulled = false;
        model_->refreshShow([&] { pulled = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return pulled && !model_->editPending(); }, kLiveWaitMs));
        QCoreApplication::processEvents();
    }

    static std::vector<std::string> titles(const ShowConfig& show) {
        std::vector<std::string> out;
        for (const SetlistItem& item : show.setlist.value_or(std::vector<SetlistItem>{}))
            out.push_back(item.title.value_or(""));
        return out;
    }

    // Types into a field as the operator does (replacing what it shows).
    static void type(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // The main window, shown, on the setlist section; its page.
    SetlistEditorPage* openSetlist() {
        return qobject_cast<SetlistEditorPage*>(openSection(PanelSection::setlist));
    }
    // Another section is chosen; the setlist page is gone when this returns.
    void leaveSetlist() {
        model_->setPanelSectionRequest(PanelSection::live);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// ---- Columns
// -----------------------------------------------------------------------------------------------

TEST_F(SetlistEditor, AThirteenthColumnIsRefusedWithTheEnginesTextAndTwelveChipsStay) {
    bootEditor();
    putSetlist({editorSong("song-1", "Opening")}, columns(12));
    LocaleSwitch::shared().setCurrent(AppLocale::he);
    SetlistWindow w(*model_, true, Qt::RightToLeft);
    SetlistEditorPage& page = *w.page;
    ASSERT_EQ(page.fieldChips().size(), 12u);

    model_->setStatusMessage(std::string("The talk bar's own line"));
    type(page.newFieldEdit(), QStringLiteral("Thirteen"));
    QTest::keyClick(page.newFieldEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    EXPECT_EQ(*page.message(), QStringLiteral("סט ליסט מוגבל ל-12 עמודות מותאמות"));
    EXPECT_TRUE(page.messageIsError());
    // Said on the page, where the column was added, and not on the talk bar's line.
    EXPECT_EQ(model_->statusMessage(), std::string("The talk bar's own line"));
    EXPECT_EQ(page.messageLine()->tone(), Token::danger);
    settle();
    // The refused name stays in the field, to be corrected rather than typed again.
    EXPECT_EQ(page.newFieldEdit()->text(), QStringLiteral("Thirteen"));
    EXPECT_EQ(page.fieldChips().size(), 12u);
    EXPECT_EQ(engineShow().setlistFields->size(), 12u);
}

TEST_F(SetlistEditor, ColumnsAreAddedRenamedAndRemovedWithTheirMessages) {
    bootEditor();
    SetlistItem valued = editorSong("song-1", "Opening");
    valued.values = std::map<std::string, std::string>{{"field-C1", "x"}};
    putSetlist({valued, editorSong("song-2", "Closer")}, columns(1));
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;

    // Blanks around the word are dropped; blanks alone add nothing.
    type(page.newFieldEdit(), QStringLiteral("   "));
    page.addFieldButton()->click();
    EXPECT_EQ(page.newFieldEdit()->text(), QStringLiteral("   "));
    EXPECT_FALSE(model_->editPending());
    type(page.newFieldEdit(), QStringLiteral("  Key\t"));
    page.addFieldButton()->click();
    // The field empties once the column is stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.fieldChips().size() == 2; }, kLiveWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.newFieldEdit()->text().isEmpty(); }, kLiveWaitMs));
    EXPECT_EQ(page.fieldChips()[1]->label(), QStringLiteral("Key"));
    EXPECT_EQ(page.message().value_or(QString()), QStringLiteral("Column \"\u2068Key\u2069\" added"));
    EXPECT_FALSE(page.messageIsError());

    // A click on the name opens the field; a click on another name moves it there and drops the text.
    setlist::FieldChip* first = page.fieldChips()[0];
    setlist::FieldChip* second = page.fieldChips()[1];
    first->nameButton()->click();
    EXPECT_TRUE(first->isRenaming());
    first->renameEdit()->setText(QStringLiteral("dropped"));
    second->nameButton()->click();
    EXPECT_FALSE(first->isRenaming());
    ASSERT_TRUE(second->isRenaming());
    EXPECT_EQ(second->renameEdit()->text(), QStringLiteral("Key"));
    // The same label: no save, and the chip shows its name again.
    QTest::keyClick(second->renameEdit(), Qt::Key_Return);
    EXPECT_FALSE(second->isRenaming());
    EXPECT_FALSE(model_->editPending());
    // The chip takes the name with the show the model pushes, the message comes when the edit reports done:
    // two events, in either order on a busy machine. The message stays until the test has read it.
    page.setFlashTimer([](int, std::function<void()>) {});
    second->nameButton()->click();
    type(second->renameEdit(), QStringLiteral("Tonality"));
    QTest::keyClick(second->renameEdit(), Qt::Key_Return);
    const QString renamed = QStringLiteral("Column renamed to \"\u2068Tonality\u2069\"");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message() == renamed; }, kLiveWaitMs))
        << page.message().value_or(QString()).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->label() == QStringLiteral("Tonality"); }, kLiveWaitMs));

    // Removal asks in place; one question at a time; the values go from every item.
    page.setGuardClock(apartClock());
    first->removeButton()->click();
    EXPECT_TRUE(first->isConfirming());
    second->removeButton()->click();
    EXPECT_FALSE(first->isConfirming());
    EXPECT_TRUE(second->isConfirming());
    first->removeButton()->click();
    first->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.fieldChips().size() == 1; }, kLiveWaitMs));
    settle();
    const ShowConfig show = engineShow();
    ASSERT_EQ(show.setlist->size(), 2u);
    EXPECT_FALSE((*show.setlist)[0].values.has_value());
}

// ---- Edits that meet each other
// ---------------------------------------------------------------------------------------------

TEST_F(SetlistEditor, TwoAddsInOneTurnOfTheEventLoopBothLand) {
    bootEditor();
    putSetlist({editorSong("song-1", "Opening")});
    SetlistWindow w(*model_, true);
    setlist::SetlistAddForm& form = *w.page->addForm();
    // No event is handled between the two adds: the second builds on the first while it is on its way.
    form.titleEdit()->setText(QStringLiteral("Second"));
    form.add();
    form.titleEdit()->setText(QStringLiteral("Third"));
    form.durationEdit()->setText(QStringLiteral("3:30"));
    form.add();
    waitForShow([](const ShowConfig& show) { return show.setlist && show.setlist->size() == 3; });
    const ShowConfig show = engineShow();
    EXPECT_EQ(titles(show), (std::vector<std::string>{"Opening", "Second", "Third"}));
    EXPECT_EQ((*show.setlist)[2].durationSec, std::optional(210.0));
    EXPECT_NE((*show.setlist)[1].id, (*show.setlist)[2].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.page->rows().size() == 3; }, kLiveWaitMs));
}

TEST_F(SetlistEditor, AnAdvanceTheModelHasNotSeenSurvivesATitleSave) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorSong("song-2", "Two"), editorSong("song-3", "Three")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    // The engine advances, as a device, a manager or an alert's automatic GO would: the model has not
    // pulled the live state yet when the operator saves.
    std::atomic<bool> advanced{false};
    model_->engine()->setlistAction(SetlistAction::advance, std::nullopt, std::nullopt,
                                    [&] { advanced = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return advanced.load(); }, kLiveWaitMs));
    const std::optional<std::string> current =
        engineShow().setlistLive.value_or(SetlistLiveState{}).currentItemId;
    ASSERT_TRUE(current);

    SetlistItemRow* row = page.row("song-3");
    ASSERT_NE(row, nullptr);
    type(row->titleEdit(), QStringLiteral("Three (long)"));
    row->saveButton()->click();
    waitForShow(
        [](const ShowConfig& show) { return show.setlist && (*show.setlist)[2].title == "Three (long)"; });
    const ShowConfig show = engineShow();
    EXPECT_EQ(show.setlistLive.value_or(SetlistLiveState{}).currentItemId, current);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    EXPECT_EQ(*page.message(), QStringLiteral("Song updated"));
}

// ---- Status line
// ---------------------------------------------------------------------------------------------

TEST_F(SetlistEditor, AMessageStaysItsOwnTimeUnlessTheSameTextCameEarlier) {
    bootEditor();
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    std::vector<int> intervals;
    std::vector<std::function<void()>> waits;
    page.setFlashTimer([&](int ms, std::function<void()> fire) {
        intervals.push_back(ms);
        waits.push_back(std::move(fire));
    });

    // A newer, different message outlives the first one's wait.
    page.flash(QStringLiteral("First"), false);
    page.flash(QStringLiteral("Second"), true);
    EXPECT_TRUE(page.messageLine()->isVisible());
    waits[0]();
    EXPECT_EQ(page.message(), std::optional(QStringLiteral("Second")));
    EXPECT_TRUE(page.messageIsError());
    EXPECT_EQ(page.messageLine()->tone(), Token::danger);
    waits[1]();
    EXPECT_FALSE(page.message());
    EXPECT_FALSE(page.messageLine()->isVisible());

    // The same text twice goes with the first wait.
    page.flash(QStringLiteral("Same"), false);
    page.flash(QStringLiteral("Same"), false);
    waits[2]();
    EXPECT_FALSE(page.message());
    waits[3]();
    EXPECT_FALSE(page.message());
    EXPECT_EQ(intervals, (std::vector<int>(4, SetlistEditorPage::flashMs)));
}

TEST_F(SetlistEditor, ALongMessageWrapsInsideTheColumn) {
    bootEditor();
    SetlistWindow w(*model_, true, Qt::LeftToRight, {kNarrowestPage, 900});
    SetlistEditorPage& page = *w.page;
    page.setFlashTimer([](int, std::function<void()>) {});
    QString refusal;
    for (int i = 1; i <= 12; ++i)
        refusal += QStringLiteral("Item %1 of the setlist needs a title of at most 200 characters. ").arg(i);
    page.flash(refusal.trimmed(), true);
    ASSERT_TRUE(settleLayouts(w.window));
    OVLabel* label = page.messageLine()->label();
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->text(), refusal.trimmed());
    // Several lines, all of them within the page's column.
    EXPECT_GT(page.messageLine()->height(), 3 * label->fontMetrics().height());
    auto* column = page.findChild<QWidget*>(QStringLiteral("setlistColumn"));
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(column->rect().contains(
        QRect(page.messageLine()->mapTo(column, QPoint()), page.messageLine()->size())));
    EXPECT_EQ(page.scrollArea()->horizontalScrollBar()->maximum(), 0);

    // A short one stays on one line, as wide as its text.
    const QString added = q(L10n::t("p.setlist.columnAdded", {{"label", "Who opens"}}));
    page.flash(added, false);
    ASSERT_TRUE(settleLayouts(w.window));
    EXPECT_LT(page.messageLine()->height(), 2 * label->fontMetrics().height());
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(added));
}

// ---- Live bar
// ------------------------------------------------------------------------------------------------

// The live bar, the live pieces and the file tools, a suite of their own: one suite of the whole editor ran
// past its time on a loaded machine.
class SetlistEditorLiveAndFiles : public SetlistEditor {};

TEST_F(SetlistEditorLiveAndFiles, APulledAdvanceModeShowsInThePickerWithoutASave) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorSong("song-2", "Two")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    EXPECT_EQ(page.advancePicker()->currentId(), std::optional<std::string>("sequential"));
    const std::int64_t before = epoch();
    model_->setAdvanceMode(SetlistAdvanceMode::firstUnplayed);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.advancePicker()->currentId() == std::optional<std::string>("firstUnplayed"); },
        kLiveWaitMs));
    settle();
    settle();
    EXPECT_EQ(epoch(), before + 1);
}

TEST_F(SetlistEditorLiveAndFiles, GoNamesItsTargetAndResetMarksWaitsBeforeItActs) {
    bootEditor();
    putSetlist({});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    // An empty setlist: nothing to go to.
    EXPECT_FALSE(page.goButton()->isEnabled());
    EXPECT_EQ(page.songCountLabel()->text(), QStringLiteral("0 songs"));
    EXPECT_TRUE(page.emptyState()->isVisible());

    putSetlist({editorSong("song-1", "One"), editorDivider("div-1", "Break"), editorSong("song-2", "Two")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.goButton()->isEnabled(); }, kLiveWaitMs));
    EXPECT_EQ(page.goButton()->label(), QStringLiteral("GO — One"));
    EXPECT_EQ(page.songCountLabel()->text(), QStringLiteral("2 songs"));
    EXPECT_FALSE(page.emptyState()->isVisible());
    page.goButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model_->setlistState() && model_->setlistState()->currentItemId == "song-1"; },
        kLiveWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.goButton()->label() == QStringLiteral("GO — Two"); }, kLiveWaitMs));
    page.goButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model_->setlistState() && model_->setlistState()->doneItemIds.size() == 1; },
        kLiveWaitMs));

    std::int64_t now = 1000;
    page.setGuardClock([&] { return now; });
    page.resetMarksButton()->click();
    EXPECT_TRUE(page.resetMarksArmed());
    EXPECT_EQ(page.resetMarksButton()->label(),
              QStringLiteral("All done/skipped marks will be cleared — reset?"));
    now += 200;
    page.resetMarksButton()->click();
    EXPECT_TRUE(page.resetMarksArmed());
    now += 200;
    page.resetMarksButton()->click();
    EXPECT_FALSE(page.resetMarksArmed());
    EXPECT_EQ(page.resetMarksButton()->label(), QStringLiteral("Reset marks"));
    // The marks go and the first song is on stage again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model_->setlistState() && model_->setlistState()->doneItemIds.empty() &&
                   model_->setlistState()->currentItemId == "song-1";
        },
        kLiveWaitMs));
}

// Two GO presses before the station answered: the page's own, or one on the page and one on the live card
// (they share one GO). The first goes to the song GO names; the second to the same song, never on to the one
// after: exactly the song on stage is marked done.
TEST_F(SetlistEditorLiveAndFiles, TwoGoPressesBeforeTheStationAnswersPlayTheSongGoNames) {
    bootEditor();
    putSetlist({editorSong("song-open", "Opening"), editorSong("song-ballad", "Ballad"),
                editorSong("song-take5", "Take 5"), editorSong("song-encore", "Encore")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    auto* card = new SetlistCard(*model_, &w.window);
    card->show();
    const auto command = [&](SetlistAction action, std::optional<std::string> itemId) {
        std::optional<std::optional<std::string>> failure;
        model_->setlist(action, std::move(itemId), std::nullopt,
                        [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*failure) << **failure;
    };
    const auto state = [&] { return model_->setlistState().value_or(SetlistLiveState{}); };
    enum class View { page, card };
    struct Case {
        const char* name;
        View first, second;
    };
    const Case cases[] = {{"twice on the page", View::page, View::page},
                          {"the card, then the page", View::card, View::page},
                          {"the page, then the card", View::page, View::card}};
    std::int64_t goNow = 0;
    SetlistGo::of(*model_).setClock([&] { return goNow; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command(SetlistAction::reset, std::nullopt);
        command(SetlistAction::jump, "song-ballad");
        settle();
        card->refresh();
        ASSERT_EQ(state().currentItemId, std::optional<std::string>("song-ballad"));
        ASSERT_TRUE(state().doneItemIds.empty());
        ASSERT_EQ(page.goButton()->label().toStdString(), "GO \u2014 Take 5");
        ASSERT_EQ(card->goButton()->label().toStdString(), "GO \u2014 Take 5");

        // Both presses in one turn of the event loop, half a second apart on GO's clock: nothing the station
        // answered has been read yet.
        goNow += 10'000;
        for (const View view : {c.first, c.second}) {
            goNow += 500;
            (view == View::page ? page.goButton() : card->goButton())->click();
        }
        EXPECT_EQ(card->pendingGoTarget(), std::optional<std::string>("song-take5"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->pendingGoTarget(); }, kLiveWaitMs));
        settle();
        EXPECT_EQ(state().currentItemId, std::optional<std::string>("song-take5"));
        EXPECT_EQ(state().doneItemIds, std::vector<std::string>{"song-ballad"});
        EXPECT_FALSE(page.message()) << page.message()->toStdString();

        // With the answers read, GO goes on to the song after.
        ASSERT_EQ(page.goButton()->label().toStdString(), "GO \u2014 Encore");
        goNow += 500;
        page.goButton()->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return state().currentItemId == std::optional<std::string>("song-encore"); }, kLiveWaitMs));
        EXPECT_EQ(state().doneItemIds, (std::vector<std::string>{"song-ballad", "song-take5"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->pendingGoTarget(); }, kLiveWaitMs));
    }
}

// The second press of a double click on GO, or of a key pressed twice on it, comes after the local station
// answered the first: it must not play the song after. On the page and on the live card, by mouse and by
// keyboard: a press 0.1 s after the first sends nothing; one 0.5 s after it goes on to the next song.
TEST_F(SetlistEditorLiveAndFiles, ASecondGoWithinAMomentOfTheFirstIsPartOfItOnEitherViewByMouseOrKey) {
    bootEditor();
    putSetlist({editorSong("song-open", "Opening"), editorSong("song-ballad", "Ballad"),
                editorSong("song-take5", "Take 5"), editorSong("song-encore", "Encore")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    auto* card = new SetlistCard(*model_, &w.window);
    card->show();
    std::int64_t goNow = 0;
    SetlistGo::of(*model_).setClock([&] { return goNow; });
    const auto state = [&] { return model_->setlistState().value_or(SetlistLiveState{}); };
    enum class View { page, card };
    enum class Input { click, space };
    struct Case {
        const char* name;
        View view;
        Input input;
    };
    const Case cases[] = {{"clicks on the page", View::page, Input::click},
                          {"clicks on the card", View::card, Input::click},
                          {"Space on the page", View::page, Input::space},
                          {"Space on the card", View::card, Input::space}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const SetlistAction action : {SetlistAction::reset, SetlistAction::jump}) {
            std::optional<std::optional<std::string>> failure;
            model_->setlist(
                action,
                action == SetlistAction::jump ? std::optional<std::string>("song-ballad") : std::nullopt,
                std::nullopt, [&](std::optional<std::string> text) { failure = std::move(text); });
            ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kLiveWaitMs));
            ASSERT_FALSE(*failure) << **failure;
        }
        settle();
        card->refresh();
        live::LiveButton* go = c.view == View::page ? page.goButton() : card->goButton();
        ASSERT_EQ(go->label().toStdString(), "GO \u2014 Take 5");
        const auto press = [&] {
            if (c.input == Input::click) {
                QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
            } else {
                go->setFocus(Qt::TabFocusReason);
                QTest::keyClick(go, Qt::Key_Space);
            }
        };

        goNow += 10'000;
        press();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return state().currentItemId == std::optional<std::string>("song-take5"); }, kLiveWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->pendingGoTarget(); }, kLiveWaitMs));
        settle();
        card->refresh();

        // 0.1 s after the first: the station answered already, and GO now names the song after; the press
        // is still the first one's.
        goNow += 100;
        press();
        settle();
        EXPECT_EQ(state().currentItemId, std::optional<std::string>("song-take5"));
        EXPECT_EQ(state().doneItemIds, std::vector<std::string>{"song-ballad"});

        // 0.5 s after the first: a press of its own.
        goNow += 400;
        press();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return state().currentItemId == std::optional<std::string>("song-encore"); }, kLiveWaitMs));
        EXPECT_EQ(state().doneItemIds, (std::vector<std::string>{"song-ballad", "song-take5"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->pendingGoTarget(); }, kLiveWaitMs));
        settle();
    }
}

TEST_F(SetlistEditorLiveAndFiles, ARefusedAdvanceModeChoiceGoesBackToTheRuleInForce) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorSong("song-2", "Two")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    editor::IdPicker& picker = *page.advancePicker();
    ASSERT_EQ(picker.currentId(), std::optional<std::string>("sequential"));
    const std::int64_t before = epoch();
    // An edit the engine refuses (two items of one id) is on its way: the choice made on top of it is
    // refused with it.
    auto base = model_->setlistEditBase();
    ASSERT_TRUE(base);
    base->setlist = std::vector<SetlistItem>{editorSong("song-1", "One"), editorSong("song-1", "Twin")};
    model_->applySetlistEdit(*base, [](std::optional<std::string>) {});
    picker.setCurrentIndex(1);
    Q_EMIT picker.activated(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    EXPECT_TRUE(page.messageIsError());
    EXPECT_EQ(picker.currentId(), std::optional<std::string>("sequential"));
    settle();
    EXPECT_EQ(picker.currentId(), std::optional<std::string>("sequential"));
    EXPECT_EQ(engineShow().advanceMode(), SetlistAdvanceMode::sequential);
    EXPECT_EQ(epoch(), before);
}

// ---- The live pieces and the file tools
// --------------------------------------------------------------------------

TEST_F(SetlistEditorLiveAndFiles, TheHeaderForecastsAndTheAlertNamesWhatGoWouldPlay) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorSong("song-2", "Two")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    ASSERT_NE(page.forecastRow(), nullptr);
    ASSERT_NE(page.alertGroup(), nullptr);
    // In the header beside the song count, and in the live bar beside GO.
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("setlistHeader"))->isAncestorOf(page.forecastRow()));
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("liveBar"))->isAncestorOf(page.alertGroup()));
    EXPECT_TRUE(page.alertGroup()->isVisible());
    // Without any duration there is nothing to forecast.
    EXPECT_FALSE(page.forecastRow()->isVisible());
    EXPECT_EQ(page.alertGroup()->target(), std::optional<std::string>("song-1"));

    putSetlist({editorSong("song-1", "One", 200), editorDivider("div-1", "Break"),
                editorSong("song-2", "Two", 100), editorSong("song-3", "Three", 60)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.forecastRow()->isVisible(); }, kLiveWaitMs));
    ASSERT_TRUE(page.forecastRow()->forecast());
    EXPECT_FALSE(page.forecastRow()->totalLabel()->text().isEmpty());
    EXPECT_FALSE(page.forecastRow()->etaLabel()->text().isEmpty());

    // GO plays One; the alert then names Two, as GO does.
    page.goButton()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.goButton()->label() == QStringLiteral("GO — Two"); }, kLiveWaitMs));
    EXPECT_EQ(page.alertGroup()->target(), std::optional<std::string>("song-2"));
    // A cue moves GO, and the alert with it.
    bool cued = false;
    model_->cueSetlistItem("song-3", [&](auto) { cued = true; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return cued && page.goButton()->label() == QStringLiteral("GO — Three"); }, kLiveWaitMs));
    EXPECT_EQ(page.alertGroup()->target(), std::optional<std::string>("song-3"));
}

// Counts the status messages the page shows (each one starts its own wait).
struct FlashCount {
    explicit FlashCount(SetlistEditorPage& page) {
        page.setFlashTimer([this](int, std::function<void()>) { ++shown; });
    }
    int shown = 0;
};

TEST_F(SetlistEditorLiveAndFiles, ThePasteButtonAppendsThroughThePageWithOneMessage) {
    bootEditor();
    putSetlist({editorSong("song-1", "Soundcheck", 60)});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    FlashCount flashes(page);
    auto* paste = page.findChild<live::LiveButton*>(QStringLiteral("pasteButton"));
    ASSERT_NE(paste, nullptr);
    paste->click();
    ASSERT_NE(page.fileActions(), nullptr);
    setlist::SetlistPasteSheet* sheet = page.fileActions()->pasteSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    sheet->setText(QStringLiteral("1. Intro 1:30\n2. Ballad 4:05"));
    sheet->addButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    settle();
    EXPECT_EQ(titles(engineShow()), (std::vector<std::string>{"Soundcheck", "Intro", "Ballad"}));
    EXPECT_EQ(flashes.shown, 1);
    EXPECT_EQ(page.message(), q(L10n::t("p.setlist.pastedCount", {{"n", "2"}})));
    EXPECT_FALSE(page.messageIsError());
    // The page draws what the tools stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.rows().size() == 3; }, kLiveWaitMs));
}

// The page scrolled down to its tools: an import's refusal is a note next to the import, in view, until the
// operator uses a tool; a paste's refusal is in the sheet, which keeps the list. Neither reaches the page's
// status line at the top (out of view) or the talk bar's line.
TEST_F(SetlistEditorLiveAndFiles, RefusalsShowWhereTheOperatorActedAndNeverOnTheTalkBar) {
    bootEditor();
    putSetlist(numberedSongs(15));
    QTemporaryDir dir;
    const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "tour.txt";
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 1; i <= 350; ++i)
            out << i << ". Song " << i << " 3:" << (10 + i % 50) << "\n";
    }
    const QString longTitle(201, QLatin1Char('x'));
    QString eleven;
    for (int i = 1; i <= 11; ++i)
        eleven += (i == 7 ? longTitle : QStringLiteral("%1. Song %1 3:00").arg(i)) + QLatin1Char('\n');

    QtWarnings warnings;
    struct Case {
        AppLocale locale;
        bool dark;
        const char* picture;
    };
    for (const Case& c : {Case{AppLocale::en, true, "setlist-refusals-en-dark"},
                          Case{AppLocale::he, false, "setlist-refusals-he-light"}}) {
        SCOPED_TRACE(c.picture);
        LocaleSwitch::shared().setCurrent(c.locale);
        SetlistWindow w(*model_, c.dark, c.locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight,
                        {1024, 600});
        SetlistEditorPage& page = *w.page;
        FlashCount flashes(page);
        model_->setStatusMessage(std::string("The talk bar's own line"));
        QScrollBar* scroll = page.scrollArea()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        const auto inView = [&](QWidget* widget) {
            const QRect shown(widget->mapTo(page.scrollArea()->viewport(), QPoint()), widget->size());
            return page.scrollArea()->viewport()->rect().contains(shown);
        };
        // The status line would be under the header, out of view.
        ASSERT_FALSE(inView(page.songCountLabel())) << "the page was not scrolled away from its status line";

        // 350 lines: the first one the setlist has no room for is named.
        dialogs_.openChoice = path;
        dialogs_.confirm = true;
        page.findChild<live::LiveButton*>(QStringLiteral("importButton"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.importNote()->isVisible(); }, kLiveWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(page.importNote()->text(),
                  q(L10n::t("p.setlist.tooManyItems", {{"n", "300"}, {"line", "301"}})));
        EXPECT_EQ(page.importNote()->tone(), Token::danger);
        EXPECT_TRUE(inView(page.importNote()));
        EXPECT_FALSE(page.importNote()->label()->isElided());
        EXPECT_EQ(flashes.shown, 0);
        EXPECT_FALSE(page.message().has_value());
        EXPECT_EQ(model_->statusMessage(), std::string("The talk bar's own line"));
        EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(c.picture)).isEmpty());

        // The note stays until the operator uses a tool: here, "Paste a list".
        page.findChild<live::LiveButton*>(QStringLiteral("pasteButton"))->click();
        EXPECT_FALSE(page.importNote()->isVisible());
        setlist::SetlistPasteSheet* sheet = page.fileActions()->pasteSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->setText(eleven);
        sheet->addButton()->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->text(), eleven);
        // Line 7 of the list, not the 22nd item it would have become.
        const std::string place = L10n::t("p.setlist.placeLine", {{"n", "7"}});
        EXPECT_EQ(sheet->refusalLine()->text(),
                  q(L10n::t("p.setlist.refusedTitle", {{"place", place}, {"n", "200"}})));
        EXPECT_TRUE(sheet->refusalLine()->isVisible());
        EXPECT_FALSE(sheet->refusalLine()->label()->isElided());
        EXPECT_EQ(flashes.shown, 0);
        EXPECT_EQ(model_->statusMessage(), std::string("The talk bar's own line"));
        EXPECT_FALSE(picture(*sheet, QStringLiteral(OV_PICTURE_DIR),
                             QLatin1String(c.picture) + QStringLiteral("-paste"))
                         .isEmpty());
        sheet->reject();
        EXPECT_EQ(titles(engineShow()).size(), 15u);
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(SetlistEditorLiveAndFiles, ExportWritesTheSongAddedAMomentBefore) {
    bootEditor();
    putSetlist({editorSong("song-1", "Opening", 60)});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    QTemporaryDir dir;
    const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "tonight.json";
    dialogs_.saveChoice = path;
    // Added, then exported in the same turn of the event loop: the model has not pulled the show since.
    page.addForm()->titleEdit()->setText(QStringLiteral("Just added"));
    page.addForm()->add();
    ASSERT_TRUE(model_->editPending());
    page.findChild<live::LiveButton*>(QStringLiteral("exportButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    EXPECT_EQ(page.message(), q(L10n::t("p.setlist.exportedCount", {{"n", "2"}})));
    std::ifstream in(path, std::ios::binary);
    const nlohmann::json file = nlohmann::json::parse(in);
    ASSERT_EQ(file["items"].size(), 2u);
    EXPECT_EQ(file["items"][0]["title"], "Opening");
    EXPECT_EQ(file["items"][1]["title"], "Just added");
}

// ---- Rows
// -----------------------------------------------------------------------------------------------------

// The rows, a suite of their own (as above).
class SetlistEditorRows : public SetlistEditor {};

TEST_F(SetlistEditorRows, AnUneditedRowFollowsItsItemAndAnEditedOneKeepsItsEdits) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorSong("song-2", "Two")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    SetlistItemRow* unedited = page.row("song-1");
    SetlistItemRow* edited = page.row("song-2");
    ASSERT_TRUE(unedited && edited);
    type(edited->titleEdit(), QStringLiteral("Two, typed"));
    EXPECT_TRUE(edited->saveButton()->isEnabled());
    const int built = page.rowsBuilt();

    // Both items change elsewhere (an import, another editor).
    putSetlist({editorSong("song-1", "One, new"), editorSong("song-2", "Two, new")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return unedited->titleEdit()->text() == QStringLiteral("One, new"); },
                                kLiveWaitMs));
    EXPECT_FALSE(unedited->saveButton()->isEnabled());
    EXPECT_EQ(edited->titleEdit()->text(), QStringLiteral("Two, typed"));
    EXPECT_TRUE(edited->saveButton()->isEnabled());
    EXPECT_EQ(page.rowsBuilt(), built);
}

TEST_F(SetlistEditorRows, ARowKeepingEditsShowsThatItsItemChangedUnderThemUntilItsSaveLands) {
    bootEditor();
    putSetlist({editorSong("song-1", "One", 100), editorSong("song-2", "Two", 100)});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    SetlistItemRow* unedited = page.row("song-1");
    SetlistItemRow* edited = page.row("song-2");
    ASSERT_TRUE(unedited && edited);
    FlashCount flashes(page);
    const QString note = q(L10n::t("p.setlist.changedUnderEdits"));
    type(edited->titleEdit(), QStringLiteral("Two, typed"));
    // Edits alone are not a change under them.
    EXPECT_FALSE(edited->showsChangedUnderEdits());
    EXPECT_TRUE(edited->accessibleDescription().isEmpty());

    // Elsewhere both items get new durations.
    putSetlist({editorSong("song-1", "One", 200), editorSong("song-2", "Two", 200)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return edited->showsChangedUnderEdits(); }, kLiveWaitMs));
    // Said once on the status line too, for whoever does not point at the row.
    EXPECT_EQ(page.message(), note);
    EXPECT_EQ(flashes.shown, 1);
    EXPECT_EQ(edited->accessibleDescription(), note);
    EXPECT_EQ(edited->toolTip(), plainToolTip(note));
    EXPECT_EQ(edited->titleEdit()->text(), QStringLiteral("Two, typed"));
    // The field the operator left alone followed the item.
    EXPECT_EQ(edited->durationEdit()->text(), QStringLiteral("3:20"));
    EXPECT_FALSE(unedited->showsChangedUnderEdits());
    EXPECT_TRUE(unedited->accessibleDescription().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("setlist-editor-changed-under-edits"))
                     .isEmpty());

    // The save writes the edit over the new item; once back, the row shows the item and the note goes.
    edited->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edited->showsChangedUnderEdits(); }, kLiveWaitMs));
    EXPECT_TRUE(edited->accessibleDescription().isEmpty());
    EXPECT_TRUE(edited->toolTip().isEmpty());
    const ShowConfig show = engineShow();
    ASSERT_EQ(show.setlist->size(), 2u);
    EXPECT_EQ((*show.setlist)[1].title, std::optional<std::string>("Two, typed"));
    EXPECT_EQ((*show.setlist)[1].durationSec, std::optional<double>(200));
}

TEST_F(SetlistEditorRows, ASavedTitleShowsAsStoredAndSaveTurnsOff) {
    bootEditor();
    putSetlist({editorSong("song-1", "One", 200)});
    SetlistWindow w(*model_, true);
    SetlistItemRow* row = w.page->row("song-1");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->saveButton()->isEnabled());
    type(row->titleEdit(), QStringLiteral(" Song "));
    type(row->durationEdit(), QStringLiteral("3,5"));
    ASSERT_TRUE(row->saveButton()->isEnabled());
    row->saveButton()->click();
    waitForShow([](const ShowConfig& show) { return show.setlist && (*show.setlist)[0].title == "Song"; });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return row->titleEdit()->text() == QStringLiteral("Song"); }, kLiveWaitMs));
    EXPECT_EQ(row->durationEdit()->text(), QStringLiteral("3:30"));
    EXPECT_FALSE(row->saveButton()->isEnabled());
    EXPECT_EQ((*engineShow().setlist)[0].durationSec, std::optional(210.0));
}

// A title pasted with what the station cleans (a tab inside, a line break at the end, a line separator):
// the save comes back cleaned and is still the row's own, so the row shows the stored title, Save turns off
// and nothing is said to have changed elsewhere.
TEST_F(SetlistEditorRows, ASaveTheStationCleansComesBackAsTheRowsOwn) {
    bootEditor();
    const struct {
        QString pasted;
        std::string stored;
    } cases[] = {
        {QStringLiteral("Intro\tOutro"), "Intro Outro"},
        {QStringLiteral("Encore\n"), "Encore"},
        {QStringLiteral("Act\u2028Two"), "Act Two"},
        {QStringLiteral("\u202EBallad\u0007"), "Ballad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        putSetlist({editorSong("song-1", "One", 200)});
        SetlistWindow w(*model_, true);
        SetlistItemRow* row = w.page->row("song-1");
        ASSERT_NE(row, nullptr);
        row->titleEdit()->selectAll();
        QApplication::clipboard()->setText(c.pasted);
        row->titleEdit()->paste();
        ASSERT_EQ(row->titleEdit()->text(), c.pasted);
        ASSERT_TRUE(row->saveButton()->isEnabled());
        row->saveButton()->click();
        waitForShow(
            [&](const ShowConfig& show) { return show.setlist && (*show.setlist)[0].title == c.stored; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->titleEdit()->text() == q(c.stored); }, kLiveWaitMs));
        QCoreApplication::processEvents();
        EXPECT_FALSE(row->saveButton()->isEnabled());
        EXPECT_FALSE(row->showsChangedUnderEdits());
    }
}

TEST_F(SetlistEditorRows, MovesPastTheEndsSaveNothingAndMovesKeepTheRows) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorSong("song-2", "Two"), editorSong("song-3", "Three")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    const std::int64_t before = epoch();
    page.row("song-1")->upButton()->click();
    page.row("song-3")->downButton()->click();
    EXPECT_FALSE(model_->editPending());
    settle();
    EXPECT_EQ(epoch(), before);

    // A row with unsaved text moves with its text; no row is built anew.
    SetlistItemRow* moving = page.row("song-1");
    type(moving->titleEdit(), QStringLiteral("One, typed"));
    const int built = page.rowsBuilt();
    moving->downButton()->click();
    moving->downButton()->click();
    waitForShow([](const ShowConfig& show) { return show.setlist && (*show.setlist)[2].id == "song-1"; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.rows().back() == moving; }, kLiveWaitMs));
    EXPECT_EQ(moving->titleEdit()->text(), QStringLiteral("One, typed"));
    EXPECT_EQ(page.rowsBuilt(), built);
    EXPECT_EQ(titles(engineShow()), (std::vector<std::string>{"Two", "Three", "One"}));
}

TEST_F(SetlistEditorRows, RowsNumberSongsAndShowStatusCueAndTheirButtons) {
    bootEditor();
    SetlistItem playable = editorDivider("div-2", "Encore break");
    playable.playable = true;
    putSetlist({editorSong("song-1", "One"), editorDivider("div-1", ""), editorSong("song-2", "Two"),
                playable, editorSong("song-3", "Three")},
               columns(2));
    SetlistWindow w(*model_, false);
    SetlistEditorPage& page = *w.page;
    std::vector<QString> markers;
    for (SetlistItemRow* row : page.rows())
        markers.push_back(row->markerText());
    EXPECT_EQ(markers, (std::vector<QString>{"1", "", "2", "", "3"}));
    EXPECT_TRUE(page.listHeader()->isVisible());
    EXPECT_EQ(page.row("div-1")->nowButton(), nullptr);
    EXPECT_EQ(page.row("div-2")->nowButton(), nullptr);
    EXPECT_TRUE(page.row("div-2")->playableSwitch()->isChecked());
    // A screen reader's toggle of the switch, which sends no click, edits the row as a click does, and back.
    for (const bool playableAfter : {false, true}) {
        SCOPED_TRACE(playableAfter);
        QCheckBox* playableSwitch = page.row("div-2")->playableSwitch();
        toggleAccessibly(playableSwitch);
        EXPECT_EQ(readsChecked(playableSwitch), playableAfter);
        EXPECT_EQ(page.row("div-2")->saveButton()->isEnabled(), !playableAfter)
            << "the draft is not the item";
    }

    // "▶ Now" makes a song current; its row says so and the button turns off.
    page.row("song-2")->nowButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.row("song-2")->look().status == SetlistItemStatus::current; }, kLiveWaitMs));
    EXPECT_EQ(page.row("song-2")->statusLabel()->text(), QStringLiteral("Now"));
    EXPECT_FALSE(page.row("song-2")->nowButton()->isEnabled());

    // Deleting asks first, in the row's words.
    page.setGuardClock(apartClock());
    SetlistItemRow* gone = page.row("div-1");
    gone->deleteButton()->click();
    EXPECT_EQ(gone->deleteButton()->label(), QStringLiteral("Remove the divider?"));
    EXPECT_TRUE(model_->editPending() == false);
    gone->deleteButton()->click();
    waitForShow([](const ShowConfig& show) { return show.setlist && show.setlist->size() == 4; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.rows().size() == 4; }, kLiveWaitMs));
    page.row("song-3")->deleteButton()->click();
    EXPECT_EQ(page.row("song-3")->deleteButton()->label(), QStringLiteral("Remove from all devices?"));
}

TEST_F(SetlistEditorRows, EachRowsButtonsTellScreenReadersWhichItemTheyActOn) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorDivider("div-1", "Break"), editorSong("song-2", "Two"),
                editorDivider("div-2", "")},
               columns(1));
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    SetlistItemRow* two = page.row("song-2");
    ASSERT_NE(two, nullptr);
    // The words without the glyph.
    EXPECT_EQ(two->nowButton()->accessibleName(), QStringLiteral("Now"));
    const auto descriptions = [](SetlistItemRow* row) {
        std::vector<QString> all{
            row->saveButton()->accessibleDescription(), row->deleteButton()->accessibleDescription(),
            row->upButton()->accessibleDescription(), row->downButton()->accessibleDescription()};
        if (row->nowButton()) all.push_back(row->nowButton()->accessibleDescription());
        return all;
    };
    EXPECT_EQ(descriptions(two), std::vector<QString>(5, QStringLiteral("2. Two")));
    EXPECT_EQ(descriptions(page.row("song-1")), std::vector<QString>(5, QStringLiteral("1. One")));
    EXPECT_EQ(descriptions(page.row("div-1")), std::vector<QString>(4, QStringLiteral("Break")));
    EXPECT_EQ(descriptions(page.row("div-2")), std::vector<QString>(4, q(L10n::t("p.setlist.divider"))));

    // The armed question says what it asks and of which item.
    two->deleteButton()->click();
    EXPECT_EQ(two->deleteButton()->accessibleName(), q(L10n::t("p.setlist.removeItemConfirm")));
    EXPECT_EQ(two->deleteButton()->accessibleDescription(), QStringLiteral("2. Two"));

    // A move renumbers the songs, and the descriptions follow.
    page.row("song-1")->downButton()->click();
    waitForShow([](const ShowConfig& show) { return show.setlist && (*show.setlist)[1].id == "song-1"; });
    page.row("song-1")->downButton()->click();
    waitForShow([](const ShowConfig& show) { return show.setlist && (*show.setlist)[2].id == "song-1"; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return two->saveButton()->accessibleDescription() == QStringLiteral("1. Two"); }, kLiveWaitMs));
    EXPECT_EQ(page.row("song-1")->saveButton()->accessibleDescription(), QStringLiteral("2. One"));

    // A column's removal question names the column.
    setlist::FieldChip* chip = page.fieldChips()[0];
    chip->removeButton()->click();
    ASSERT_TRUE(chip->isConfirming());
    EXPECT_TRUE(chip->confirmButton()->accessibleName().contains(QStringLiteral("Column 1")))
        << chip->confirmButton()->accessibleName().toStdString();
    EXPECT_TRUE(
        chip->confirmButton()->accessibleName().contains(q(L10n::t("p.setlist.removeColumnConfirm"))));
}

TEST_F(SetlistEditorRows, AnArmedDeleteTakesItsRoomFromItsRowsFields) {
    bootEditor();
    putSetlist({editorSong("song-1", "One"), editorSong("song-2", "Two")}, columns(1));
    for (const AppLocale locale : {AppLocale::fr, AppLocale::ru, AppLocale::en}) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        SetlistWindow w(*model_, true, Qt::LeftToRight, {kNarrowestPage, 900});
        SetlistEditorPage& page = *w.page;
        ASSERT_TRUE(settleLayouts(w.window));
        SetlistItemRow* asking = page.row("song-1");
        SetlistItemRow* resting = page.row("song-2");
        // At rest, Delete ends close to the row's end: no room is held back for the question.
        const auto deleteEnd = [](SetlistItemRow* row) {
            return row->deleteButton()->mapTo(row, QPoint(row->deleteButton()->width(), 0)).x();
        };
        EXPECT_LE(resting->width() - deleteEnd(resting), 2 * 8 + 8) << "blank room after Delete";
        const int restingTitle = resting->titleEdit()->width();
        asking->deleteButton()->click();
        ASSERT_TRUE(settleLayouts(w.window));
        // The question is whole, in the row's width, and the row's own fields gave it the room.
        EXPECT_FALSE(asking->deleteButton()->isElided()) << asking->deleteButton()->label().toStdString();
        EXPECT_EQ(asking->width(), resting->width());
        EXPECT_LE(deleteEnd(asking), asking->width());
        EXPECT_GE(asking->width(), asking->minimumSizeHint().width());
        EXPECT_LT(asking->titleEdit()->width(), restingTitle);
        EXPECT_EQ(resting->titleEdit()->width(), restingTitle);
        EXPECT_EQ(page.scrollArea()->horizontalScrollBar()->maximum(), 0);
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST_F(SetlistEditorRows, ADividerIsAddedAtTheEndAndAPlayableOneNeedsText) {
    bootEditor();
    putSetlist({editorSong("song-1", "One")});
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    page.findChild<live::LiveButton*>(QStringLiteral("dividerButton"))->click();
    waitForShow([](const ShowConfig& show) { return show.setlist && show.setlist->size() == 2; });
    const SetlistItem added = (*engineShow().setlist)[1];
    EXPECT_TRUE(added.id.starts_with("div-"));
    EXPECT_EQ(added.title, std::optional<std::string>(""));
    EXPECT_EQ(added.divider, std::optional(true));
    EXPECT_FALSE(added.durationSec || added.values || added.playable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    // Rows are not dragged: the message points at the arrows that move it.
    EXPECT_EQ(
        *page.message(),
        QStringLiteral("A divider was added at the end of the list — move it into place with the arrows"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return page.row(added.id) != nullptr; }, kLiveWaitMs));
    SetlistItemRow* row = page.row(added.id);
    EXPECT_FALSE(row->acceptDrops());
    row->upButton()->click();
    waitForShow([&](const ShowConfig& show) {
        return show.setlist && show.setlist->size() == 2 && show.setlist->front().id == added.id;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.row(added.id) != nullptr; }, kLiveWaitMs));
    row = page.row(added.id);
    row->downButton()->click();
    waitForShow([&](const ShowConfig& show) {
        return show.setlist && show.setlist->size() == 2 && show.setlist->back().id == added.id;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.row(added.id) != nullptr; }, kLiveWaitMs));
    row = page.row(added.id);
    row->playableSwitch()->click();
    EXPECT_TRUE(row->saveButton()->isEnabled());
    row->saveButton()->click();
    EXPECT_FALSE(model_->editPending());
    type(row->titleEdit(), QStringLiteral("Encore"));
    row->saveButton()->click();
    waitForShow([](const ShowConfig& show) {
        return show.setlist && show.setlist->size() == 2 &&
               (*show.setlist)[1].playable == std::optional(true);
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.message() == QStringLiteral("Divider updated"); }, kLiveWaitMs));
}

// The next control Tab stops at after `from`.
QWidget* nextTabStop(QWidget* from) {
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) return w;
    return nullptr;
}

TEST_F(SetlistEditorRows, TabWalksTheRowsInTheirOrderOnScreenWhenTheyWereMadeLaterOrMoved) {
    bootEditor();
    putSetlist(numberedSongs(40), columns(1));
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    // More rows than the page makes at once: the rest came on later turns, after the form and the tools.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.allRowsBuilt() && page.rows().back()->isVisible(); }, kLiveWaitMs));
    const auto walksInOrder = [&] {
        const std::vector<SetlistItemRow*> rows = page.rows();
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            if (nextTabStop(rows[i]->deleteButton()) != rows[i + 1]->upButton()) return false;
        return nextTabStop(rows.back()->deleteButton()) == page.addForm()->titleEdit() &&
               nextTabStop(rows.front()->upButton()) == rows.front()->downButton() &&
               nextTabStop(rows.front()->downButton()) == rows.front()->titleEdit();
    };
    EXPECT_TRUE(walksInOrder());
    page.row("song-1")->downButton()->click();
    waitForShow([](const ShowConfig& show) { return show.setlist && (*show.setlist)[1].id == "song-1"; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.rows()[1] == page.row("song-1"); }, kLiveWaitMs));
    EXPECT_TRUE(walksInOrder());
}

// ---- When the page goes
// ------------------------------------------------------------------------------------------------

// The page as it goes and comes back, its add form, its pictures and its fit, a suite of their own (as
// above).
class SetlistEditorPageAndFit : public SetlistEditor {};

// A page is made afresh when its section is chosen and when the language changes; what the operator typed
// on the one before and did not store is on the new one, still unsaved. A window closed and opened again
// keeps its page and what it holds.
TEST_F(SetlistEditorPageAndFit, WhatWasTypedAndNotStoredIsOnThePageMadeAfterIt) {
    bootEditor();
    SetlistItem valued = editorSong("song-2", "Ballad", 240);
    valued.values = std::map<std::string, std::string>{{"field-C1", "Dana"}};
    const std::vector<SetlistItem> items{editorSong("song-1", "Opening", 180), valued,
                                         editorDivider("div-1", "Intermission")};
    putSetlist(items, columns(1));
    struct Case {
        const char* name;
        std::function<void()> away;
    };
    const Case cases[] = {
        {"another section, then the setlist again",
         [&] {
             leaveSetlist();
             openSetlist();
         }},
        {"a new language",
         [&] {
             LocaleSwitch::shared().setCurrent(AppLocale::he);
             window_->rebuild();
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             openSetlist();
         }},
        {"the window closed and opened again",
         [&] {
             window_->close();
             ASSERT_FALSE(window_->isVisible());
             window_->show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kLiveWaitMs));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetlistEditorPage* page = openSetlist();
        ASSERT_NE(page, nullptr);
        SetlistItemRow* song = page->row("song-2");
        type(song->titleEdit(), QStringLiteral("Ballad (acoustic)"));
        type(song->valueEdit("field-C1"), QStringLiteral("Noa"));
        ASSERT_TRUE(song->saveButton()->isEnabled());
        page->row("div-1")->playableSwitch()->click();
        type(page->addForm()->titleEdit(), QStringLiteral("Encore"));
        type(page->addForm()->durationEdit(), QStringLiteral("3:30"));
        type(page->newFieldEdit(), QStringLiteral("Key"));
        const std::int64_t before = epoch();

        c.away();
        SetlistEditorPage* again = qobject_cast<SetlistEditorPage*>(window_->view()->page());
        ASSERT_NE(again, nullptr);
        SetlistItemRow* row = again->row("song-2");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->titleEdit()->text(), QStringLiteral("Ballad (acoustic)"));
        EXPECT_EQ(row->valueEdit("field-C1")->text(), QStringLiteral("Noa"));
        EXPECT_TRUE(row->saveButton()->isEnabled());
        EXPECT_TRUE(again->row("div-1")->playableSwitch()->isChecked());
        EXPECT_TRUE(again->row("div-1")->saveButton()->isEnabled());
        EXPECT_FALSE(again->row("song-1")->saveButton()->isEnabled());
        EXPECT_EQ(again->addForm()->titleEdit()->text(), QStringLiteral("Encore"));
        EXPECT_EQ(again->addForm()->durationEdit()->text(), QStringLiteral("3:30"));
        EXPECT_TRUE(again->addForm()->addButton()->isEnabled());
        EXPECT_EQ(again->newFieldEdit()->text(), QStringLiteral("Key"));
        // Nothing was stored on the way.
        EXPECT_EQ(epoch(), before);
        EXPECT_EQ(engineShow().setlist, items);

        // Saved now, it is stored as typed.
        row->saveButton()->click();
        waitForShow([](const ShowConfig& show) { return titles(show)[1] == "Ballad (acoustic)"; });
        EXPECT_EQ(engineShow().setlist->at(1).values->at("field-C1"), "Noa");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !row->saveButton()->isEnabled(); }, kLiveWaitMs));

        // The next case starts from the same setlist and an empty form.
        type(again->addForm()->titleEdit(), QString());
        type(again->addForm()->durationEdit(), QString());
        type(again->newFieldEdit(), QString());
        again->row("div-1")->reload();
        putSetlist(items, columns(1));
        LocaleSwitch::shared().setCurrent(AppLocale::en);
        leaveSetlist();
    }
}

// Edits made on a show that another show document has replaced since (here a restore of its own backup,
// with the same items) are dropped with a word, whether the page saw the restore or was away, and a Save
// of such a row stores nothing on the show that runs now.
TEST_F(SetlistEditorPageAndFit, EditsOfAReplacedShowAreDroppedWithAWordAndNeverSavedOntoTheNewOne) {
    bootEditor();
    const std::vector<SetlistItem> items{editorSong("song-1", "Opening", 180),
                                         editorSong("song-2", "Ballad", 240)};
    putSetlist(items);
    std::optional<Bytes> backup;
    bool exported = false;
    model_->exportShowBackup([&](std::optional<Bytes> bytes) {
        backup = std::move(bytes);
        exported = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return exported; }, kLiveWaitMs));
    ASSERT_TRUE(backup);
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away ? "while the page was away" : "on the page");
        SetlistEditorPage* page = openSetlist();
        type(page->row("song-2")->titleEdit(), QStringLiteral("Ballad (acoustic)"));
        ASSERT_TRUE(page->row("song-2")->saveButton()->isEnabled());
        const std::uint64_t generation = model_->showGeneration();
        if (away) leaveSetlist();

        std::optional<std::optional<std::string>> restored;
        model_->importShowBackup(*backup, [&](std::optional<std::string> failure) { restored = failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return restored.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*restored) << **restored;
        ASSERT_NE(model_->showGeneration(), generation);
        if (away) page = openSetlist();

        // Save is pressed on the row at once (or finds nothing left to save).
        SetlistItemRow* row = page->row("song-2");
        row->saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !row->dirty(); }, kLiveWaitMs));
        EXPECT_EQ(row->titleEdit()->text(), QStringLiteral("Ballad"));
        EXPECT_FALSE(row->saveButton()->isEnabled());
        ASSERT_TRUE(page->message());
        EXPECT_EQ(*page->message(), catalog("p.editor.refusedEditDropped"));
        EXPECT_TRUE(page->messageIsError());
        settle();
        EXPECT_EQ(engineShow().setlist, items);
        // The next page of this show starts clean.
        leaveSetlist();
        SetlistEditorPage* next = openSetlist();
        EXPECT_FALSE(next->row("song-2")->dirty());
        EXPECT_FALSE(next->message());
        leaveSetlist();
    }
}

// Far down a long list the status line under the header is out of the view: an error on it (here a row's
// edits dropped since a restore replaced the show) stays in sight in a band above the view, and the page does
// not move away from the row; scrolled up to the line, the band gives way to it, and it goes with the
// message. A success far down is told on the line alone.
TEST_F(SetlistEditorPageAndFit, AnErrorScrolledOutOfTheViewStaysInSightAboveIt) {
    bootEditor();
    putSetlist(numberedSongs(40));
    std::optional<Bytes> backup;
    bool exported = false;
    model_->exportShowBackup([&](std::optional<Bytes> bytes) {
        backup = std::move(bytes);
        exported = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return exported; }, kLiveWaitMs));
    ASSERT_TRUE(backup);
    QtWarnings warnings;
    struct Case {
        AppLocale locale;
        bool dark;
        const char* picture;
    };
    for (const Case& c : {Case{AppLocale::en, true, "setlist-error-in-sight-en-dark"},
                          Case{AppLocale::he, false, "setlist-error-in-sight-he-light"}}) {
        SCOPED_TRACE(c.picture);
        LocaleSwitch::shared().setCurrent(c.locale);
        SetlistWindow w(*model_, c.dark, c.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight, {1024, 600});
        SetlistEditorPage& page = *w.page;
        std::vector<std::function<void()>> expiries;
        page.setFlashTimer([&](int, std::function<void()> fire) { expiries.push_back(std::move(fire)); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.allRowsBuilt(); }, kLiveWaitMs));
        ASSERT_TRUE(settleLayouts(w.window));
        QScrollBar* bar = page.scrollArea()->verticalScrollBar();
        QWidget* view = page.scrollArea()->viewport();
        const auto shown = [&](QWidget* widget) {
            return QRect(widget->mapTo(view, QPoint()), widget->size());
        };
        SetlistItemRow* row = page.row("song-38");
        ASSERT_NE(row, nullptr);
        bar->setValue(bar->maximum());
        ASSERT_TRUE(view->rect().contains(shown(row)));
        QWidget* band = page.pinnedMessage();
        EXPECT_FALSE(band->isVisible());

        type(row->titleEdit(), QStringLiteral("Song 38 (reprise)"));
        row->saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
        EXPECT_FALSE(page.messageIsError());
        EXPECT_FALSE(band->isVisible());

        type(row->titleEdit(), QStringLiteral("Song 38 (acoustic)"));
        ASSERT_TRUE(row->saveButton()->isEnabled());
        std::optional<std::optional<std::string>> restored;
        model_->importShowBackup(*backup, [&](std::optional<std::string> failure) { restored = failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return restored.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*restored) << **restored;
        // Save is pressed on the row at once (or finds nothing left to save).
        row->saveButton()->click();
        const QString dropped = catalog("p.editor.refusedEditDropped");
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.message() == dropped; }, kLiveWaitMs));
        ASSERT_TRUE(settleLayouts(w.window));
        EXPECT_FALSE(view->rect().contains(shown(page.messageLine())));
        ASSERT_TRUE(band->isVisible());
        EXPECT_LE(band->mapTo(&page, QPoint()).y() + band->height(), view->mapTo(&page, QPoint()).y());
        OVLabel* text = page.pinnedMessage()->label();
        EXPECT_EQ(text->text(), dropped);
        EXPECT_EQ(text->tone(), Token::danger);
        EXPECT_FALSE(text->isElided());
        EXPECT_TRUE(view->rect().intersects(shown(row))) << "the page moved away from the row";
        EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(c.picture)).isEmpty());

        bar->setValue(0);
        EXPECT_FALSE(band->isVisible());
        EXPECT_TRUE(view->rect().contains(shown(page.messageLine())));
        bar->setValue(bar->maximum());
        EXPECT_TRUE(band->isVisible());
        for (const auto& fire : expiries)
            fire();
        EXPECT_FALSE(page.message());
        EXPECT_FALSE(band->isVisible());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// ---- Add form
// ------------------------------------------------------------------------------------------------

TEST_F(SetlistEditorPageAndFit, TheAddFormTakesReturnInItsTitleOnlyAndKeepsTheFocusThere) {
    bootEditor();
    putSetlist({}, columns(1));
    SetlistWindow w(*model_, true);
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    setlist::SetlistAddForm& form = *w.page->addForm();
    form.titleEdit()->setFocus();

    QTest::keyClicks(form.titleEdit(), QStringLiteral("   "));
    EXPECT_FALSE(form.addButton()->isEnabled());
    QTest::keyClick(form.titleEdit(), Qt::Key_Return);
    EXPECT_FALSE(model_->editPending());
    QTest::keyClicks(form.titleEdit(), QStringLiteral("a"));
    EXPECT_TRUE(form.addButton()->isEnabled());
    QTest::keyClicks(form.durationEdit(), QStringLiteral("abc"));
    QTest::keyClicks(form.valueEdit("field-C1"), QStringLiteral("  "));
    // Return in the duration or a column field adds nothing.
    QTest::keyClick(form.durationEdit(), Qt::Key_Return);
    QTest::keyClick(form.valueEdit("field-C1"), Qt::Key_Return);
    EXPECT_FALSE(model_->editPending());

    QTest::keyClick(form.titleEdit(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), form.titleEdit());
    // Return at once, while the song is on its way, adds nothing more.
    EXPECT_FALSE(form.addButton()->isEnabled());
    QTest::keyClick(form.titleEdit(), Qt::Key_Return);
    waitForShow([](const ShowConfig& show) { return show.setlist && show.setlist->size() == 1; });
    settle();
    // Stored: the form is empty for the next song.
    EXPECT_TRUE(form.titleEdit()->text().isEmpty());
    EXPECT_TRUE(form.durationEdit()->text().isEmpty());
    EXPECT_TRUE(form.valueEdit("field-C1")->text().isEmpty());
    const SetlistItem added = engineShow().setlist->at(0);
    EXPECT_EQ(engineShow().setlist->size(), 1u);
    EXPECT_EQ(added.title, std::optional<std::string>("a"));
    EXPECT_FALSE(added.durationSec || added.values || added.divider || added.playable);
    EXPECT_EQ(added.id.size(), 13u);
    EXPECT_EQ(w.page->message(), std::nullopt);
}

TEST_F(SetlistEditorPageAndFit, ARefusedAddKeepsWhatWasTyped) {
    bootEditor();
    putSetlist(numberedSongs(300), columns(1));
    SetlistWindow w(*model_, true);
    SetlistEditorPage& page = *w.page;
    setlist::SetlistAddForm& form = *page.addForm();
    form.titleEdit()->setText(QStringLiteral("One too many"));
    form.durationEdit()->setText(QStringLiteral("3:00"));
    form.valueEdit("field-C1")->setText(QStringLiteral("x"));
    form.add();
    // A full setlist: the engine refuses the 301st item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    EXPECT_TRUE(page.messageIsError());
    settle();
    EXPECT_EQ(form.titleEdit()->text(), QStringLiteral("One too many"));
    EXPECT_EQ(form.durationEdit()->text(), QStringLiteral("3:00"));
    EXPECT_EQ(form.valueEdit("field-C1")->text(), QStringLiteral("x"));
    // Another try is possible at once.
    EXPECT_TRUE(form.addButton()->isEnabled());
    EXPECT_EQ(engineShow().setlist->size(), 300u);
}

// ---- Pictures and fit
// -----------------------------------------------------------------------------------------------

// Every one-line label the page shows has its whole text (the header's cells may cut a long column name),
// and lies within `column` when given.
void expectLabelsWhole(SetlistEditorPage& page, QWidget* column = nullptr) {
    for (auto* label : page.findChildren<OVLabel*>()) {
        if (!label->isVisibleTo(&page) || label->wordWrap() ||
            label->objectName() == QStringLiteral("headerCell"))
            continue;
        EXPECT_FALSE(label->isElided())
            << label->objectName().toStdString() << " " << label->text().toStdString();
        if (column) {
            EXPECT_TRUE(column->rect().contains(QRect(label->mapTo(column, QPoint()), label->size())))
                << label->objectName().toStdString();
        }
    }
}

// The width a line edit gives its placeholder before eliding it: its contents inside the style's frame, less
// its text margins, the two pixels it keeps on each side and the font's overhang at the start.
int placeholderRoom(QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2 -
           std::max(0, -edit->fontMetrics().minLeftBearing());
}

TEST_F(SetlistEditorPageAndFit, AFullSetlistInEveryLanguageFitsAndMirrors) {
    bootEditor();
    std::vector<SetlistField> fields = {
        {"field-C1", "Artist"}, {"field-C2", "Key"}, {"field-C3", "Lights"}, {"field-C4", "Who opens"}};
    putSetlist(fullSetlist(), fields);
    // Song 2 done, song 3 on stage, song 5 cued.
    bool moved = false;
    model_->setlist(SetlistAction::jump, "song-0002", std::nullopt, [&](auto) { moved = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved; }, kLiveWaitMs));
    moved = false;
    model_->setlist(SetlistAction::advance, std::nullopt, std::nullopt, [&](auto) { moved = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved; }, kLiveWaitMs));
    moved = false;
    model_->cueSetlistItem("song-0005", [&](auto) { moved = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved; }, kLiveWaitMs));

    QtWarnings warnings;
    for (const AppLocale locale : AppLocale::allCases) {
        const bool hebrew = locale == AppLocale::he;
        const bool dark = !hebrew;
        const QString name = QStringLiteral("setlist-editor-%1-%2")
                                 .arg(q(std::string(locale.rawValue())),
                                      dark ? QStringLiteral("dark") : QStringLiteral("light"));
        SCOPED_TRACE(name.toStdString());
        LocaleSwitch::shared().setCurrent(locale);
        SetlistWindow w(*model_, dark, hebrew ? Qt::RightToLeft : Qt::LeftToRight, {1400, 1000});
        SetlistEditorPage& page = *w.page;
        // The rows a window shows come at once, the rest over the next turns of the event loop.
        EXPECT_FALSE(page.rows().empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.allRowsBuilt(); }, kLiveWaitMs));
        ASSERT_EQ(page.rows().size(), 300u);
        EXPECT_EQ(page.rowsBuilt(), 300);
        page.flash(q(L10n::t("p.setlist.columnAdded", {{"label", "Who opens"}})), false);
        page.row("song-0004")->deleteButton()->click();
        page.fieldChips()[2]->removeButton()->click();
        QCoreApplication::processEvents();

        for (auto* button : page.findChildren<live::LiveButton*>()) {
            if (!button->isVisibleTo(&page) || button->objectName() == QStringLiteral("goButton")) continue;
            EXPECT_FALSE(button->isElided())
                << button->objectName().toStdString() << " " << button->label().toStdString();
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
            // Nothing is cut off by the card around it.
            QWidget* card = button->parentWidget();
            while (card && !qobject_cast<OVCard*>(card))
                card = card->parentWidget();
            if (card) {
                EXPECT_TRUE(card->rect().contains(QRect(button->mapTo(card, QPoint()), button->size())))
                    << button->objectName().toStdString() << " " << button->label().toStdString();
            }
        }
        // No row is squeezed below what its cells need.
        for (SetlistItemRow* row : page.rows())
            ASSERT_GE(row->width(), row->minimumSizeHint().width()) << row->item().id;
        expectLabelsWhole(page);
        for (auto* edit : page.findChildren<QLineEdit*>()) {
            EXPECT_FALSE(edit->accessibleName().isEmpty()) << edit->objectName().toStdString();
            // A placeholder of the catalog is shown whole where it shows (in an empty field).
            if (!edit->isVisibleTo(&page) || !edit->text().isEmpty() ||
                edit->objectName() == QStringLiteral("valueEdit") ||
                edit->objectName() == QStringLiteral("addValue"))
                continue;
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->placeholderText()), placeholderRoom(edit))
                << edit->objectName().toStdString() << " " << edit->placeholderText().toStdString();
        }
        EXPECT_FALSE(page.advancePicker()->accessibleName().isEmpty());

        // The title block at the reading side's start, the song count at its end.
        auto* title = page.findChild<OVLabel*>(QStringLiteral("setlistTitle"));
        const bool titleLeft =
            title->mapTo(&page, QPoint()).x() < page.songCountLabel()->mapTo(&page, QPoint()).x();
        EXPECT_EQ(titleLeft, !hebrew);
        // A row's number stands at the reading side's start, its Delete at the end.
        SetlistItemRow* first = page.rows().front();
        const bool numberLeft = first->titleEdit()->mapTo(&page, QPoint()).x() <
                                first->deleteButton()->mapTo(&page, QPoint()).x();
        EXPECT_EQ(numberLeft, !hebrew);

        EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
        // Further down: a divider, the cued song and columns.
        page.scrollArea()->verticalScrollBar()->setValue(
            page.row("song-0011")->mapTo(page.scrollArea()->widget(), QPoint()).y());
        EXPECT_FALSE(
            picture(w.window, QStringLiteral(OV_PICTURE_DIR), name + QStringLiteral("-middle")).isEmpty());
        page.scrollArea()->verticalScrollBar()->setValue(page.scrollArea()->verticalScrollBar()->maximum());
        EXPECT_FALSE(
            picture(w.window, QStringLiteral(OV_PICTURE_DIR), name + QStringLiteral("-end")).isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(SetlistEditorPageAndFit, AtTheNarrowestWindowTheLiveBarWrapsAndNothingScrollsSideways) {
    bootEditor();
    std::vector<SetlistItem> items;
    for (int i = 1; i <= 8; ++i)
        items.push_back(editorSong("song-" + std::to_string(i), "Song number " + std::to_string(i), 200));
    items.push_back(editorDivider("div-1", "Intermission"));
    // One column: with more, a French or Russian row needs more than the narrowest page, which then scrolls
    // sideways rather than cut the rows off.
    putSetlist(items, columns(1));
    QtWarnings warnings;
    for (const AppLocale locale : AppLocale::allCases) {
        const bool hebrew = locale == AppLocale::he;
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        SetlistWindow w(*model_, !hebrew, hebrew ? Qt::RightToLeft : Qt::LeftToRight, {kNarrowestPage, 900});
        SetlistEditorPage& page = *w.page;
        // Reset armed, a column's removal and a row's deletion asking, and the alert's note that the lead
        // time typed was not sent: the widest the controls get.
        std::int64_t now = 1000;
        page.setGuardClock([&] { return now; });
        page.resetMarksButton()->click();
        ASSERT_TRUE(page.resetMarksArmed());
        page.fieldChips()[0]->removeButton()->click();
        page.row("song-3")->deleteButton()->click();
        page.alertGroup()->secondsField()->setText(QStringLiteral("2 min"));
        page.alertGroup()->sendButton()->click();
        ASSERT_TRUE(settleLayouts(w.window));

        auto* column = page.findChild<QWidget*>(QStringLiteral("setlistColumn"));
        auto* bar = page.findChild<QWidget*>(QStringLiteral("liveBar"));
        ASSERT_TRUE(column && bar);
        EXPECT_EQ(page.scrollArea()->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(column->width(), page.scrollArea()->viewport()->width());
        const auto inside = [](QWidget* widget, QWidget* area) {
            return area->rect().contains(QRect(widget->mapTo(area, QPoint()), widget->size()));
        };
        EXPECT_TRUE(inside(bar, column));
        for (QWidget* part :
             {static_cast<QWidget*>(page.goButton()), static_cast<QWidget*>(page.resetMarksButton()),
              static_cast<QWidget*>(page.advancePicker()),
              page.findChild<QWidget*>(QStringLiteral("upNextComputedBy"))})
            EXPECT_TRUE(inside(part, bar)) << part->objectName().toStdString();
        // The note wraps within the bar and has the height of all its lines.
        OVLabel* note = page.alertGroup()->refusalNote();
        EXPECT_TRUE(note->isVisible());
        EXPECT_TRUE(inside(note, bar));
        EXPECT_GE(note->height(), note->heightForWidth(note->width()));
        for (auto* button : page.findChildren<live::LiveButton*>()) {
            if (!button->isVisibleTo(&page)) continue;
            EXPECT_FALSE(button->isElided())
                << button->objectName().toStdString() << " " << button->label().toStdString();
            EXPECT_TRUE(inside(button, column))
                << button->objectName().toStdString() << " " << button->label().toStdString();
        }
        expectLabelsWhole(page, column);
        for (SetlistItemRow* row : page.rows())
            EXPECT_GE(row->width(), row->minimumSizeHint().width()) << row->item().id;
        EXPECT_LE(
            page.newFieldEdit()->fontMetrics().horizontalAdvance(page.newFieldEdit()->placeholderText()),
            placeholderRoom(page.newFieldEdit()));
        if (locale == AppLocale::en || locale == AppLocale::de || locale == AppLocale::he) {
            const QString name =
                QStringLiteral("setlist-editor-narrow-%1").arg(q(std::string(locale.rawValue())));
            EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
        }
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(SetlistEditorPageAndFit, TheMainWindowsSetlistSectionIsTheEditor) {
    bootEditor();
    openEditor();
    model_->setPanelSectionRequest(PanelSection::setlist);
    EXPECT_NE(qobject_cast<SetlistEditorPage*>(window_->view()->page()), nullptr);
}

} // namespace
} // namespace ov::test
