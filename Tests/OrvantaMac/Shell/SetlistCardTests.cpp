// The live setlist card, its forecast row and its alert group. Over a real model, engine and control server
// on free loopback ports: a click cues a song, GO plays exactly the song it names and marks the song on
// stage done, Reset needs a second click after a moment, the next-song alert names the song shown as next,
// reaches a crew device, counts down and is cancelled, the done count counts songs only, and a show switch
// shows the new show's marks. Without an engine: the list window, rows kept across pulls, painting in both
// directions, the fit of every text at the live column's width in all six languages, and pictures.

#include "../SetlistCore/SetlistFixtures.hpp"
#include "LiveTestSupport.hpp"
#include "OrvantaMac/Setlist/SetlistAlertGroup.hpp"
#include "OrvantaMac/Setlist/SetlistCard.hpp"
#include "OrvantaMac/Setlist/SetlistForecastRow.hpp"
#include "OrvantaMac/Setlist/SetlistGo.hpp"
#include "OrvantaMac/Setlist/SetlistRows.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov::test {
namespace {

using live::LiveButton;
using setlisttest::live;

// The width of the live page's right column.
constexpr int kSetlistColumnWidth = 360;

SetlistItem song(std::string id, std::string title, std::optional<double> seconds = 180.0) {
    return SetlistItem{std::move(id), std::move(title), seconds, std::nullopt, std::nullopt, std::nullopt};
}

SetlistItem divider(std::string id, std::string title, bool playable = false) {
    return SetlistItem{std::move(id), std::move(title),
                       std::nullopt,  std::nullopt,
                       true,          playable ? std::optional<bool>(true) : std::nullopt};
}

// Songs "s01".."sNN" titled "Song 1".."Song N".
std::vector<SetlistItem> songs(int count) {
    std::vector<SetlistItem> items;
    for (int i = 1; i <= count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "s%02d", i);
        items.push_back(song(id, "Song " + std::to_string(i)));
    }
    return items;
}

// The card alone in a window of the live column's width, with its own theme.
struct SetlistCardWindow {
    QWidget window;
    SetlistCard* card;

    // `clock` tells the card's presses apart; by default they stand apart as deliberate presses do.
    SetlistCardWindow(AppModel& model, bool dark = true, Qt::LayoutDirection direction = Qt::LeftToRight,
                      live::TwoStepGuard::Clock clock = apartClock()) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(0, 0, 0, 0);
        card = new SetlistCard(model, &window, std::move(clock));
        stack->addWidget(card);
        stack->addStretch(1);
        window.resize(kSetlistColumnWidth, 1400);
        window.show();
        settle();
    }

    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The row's rectangle in the window.
    QRect rowRect(const std::string& id) const {
        QWidget* row = card->rowWidget(id);
        return row ? QRect(row->mapTo(&window, QPoint()), row->size()) : QRect();
    }
};

// A click on a control that must also be enabled.
void clickEnabled(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// ---- Over a real engine ----------------------------------------------------------------------------------

class SetlistCardEngine : public JoinedStation {
protected:
    void SetUp() override {
        JoinedStation::SetUp();
        QSettings().remove(QStringLiteral("orvanta-alert-seconds"));
    }

    // GO presses in these tests stand apart as an operator's separate presses do: each reading of GO's clock
    // is a second after the one before. A test of presses close together sets a clock of its own.
    AppModel& bootJoined() {
        AppModel& model = JoinedStation::bootJoined();
        SetlistGo::of(model).setClock(apartClock());
        return model;
    }

    // Replaces the running show's setlist and waits until the model has it.
    void setSetlist(std::vector<SetlistItem> items) {
        auto edit = model_->setlistEditBase();
        ASSERT_TRUE(edit);
        edit->setlist = items;
        edit->setlistAdvance = SetlistAdvanceMode::sequential;
        std::optional<std::optional<std::string>> failure;
        model_->applySetlistEdit(*edit, [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kWaitMs));
        ASSERT_FALSE(*failure) << **failure;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model_->show() && model_->show()->setlist == items; }, kWaitMs));
    }

    // Runs a setlist command and waits until its outcome was pulled.
    void command(SetlistAction action, std::optional<std::string> itemId = {}) {
        std::optional<std::optional<std::string>> failure;
        model_->setlist(action, std::move(itemId), std::nullopt,
                        [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kWaitMs));
        ASSERT_FALSE(*failure) << **failure;
    }

    // Waits until every command sent before has been answered and its show pulled.
    void drain() {
        bool pulled = false;
        model_->refreshShow([&] { pulled = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return pulled; }, kWaitMs));
        SetlistCardWindow::settle();
    }

    SetlistLiveState state() const { return model_->setlistState().value_or(SetlistLiveState{}); }

    bool waitState(const std::function<bool(const SetlistLiveState&)>& wanted) {
        return QTest::qWaitFor(
            [&] {
                QCoreApplication::processEvents();
                return wanted(state());
            },
            kWaitMs);
    }

    static bool contains(const std::vector<std::string>& ids, const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

TEST_F(SetlistCardEngine, AClickCuesASongAndGoPlaysExactlyTheSongItNames) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    setSetlist(songs(20));
    SetlistCardWindow w(model);
    SetlistCard& card = *w.card;
    ASSERT_TRUE(card.contentWidget()->isVisible());
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("0/20 done"));

    // Nothing on stage: GO names the first song and plays it.
    EXPECT_EQ(card.goButton()->label(), QStringLiteral("GO — Song 1"));
    EXPECT_FALSE(card.skipButton()->isVisible()) << "Skip needs a song on stage";
    clickEnabled(card.goButton());
    ASSERT_TRUE(
        waitState([](const auto& s) { return s.currentItemId == std::optional<std::string>("s01"); }));
    SetlistCardWindow::settle();
    EXPECT_EQ(card.nowSlot()->itemLabel()->text(), QStringLiteral("Song 1"));
    EXPECT_EQ(card.nextSlot()->titleLabel()->text(), catalog("p.setlist.upNext"));
    EXPECT_EQ(card.nextSlot()->itemLabel()->text(), QStringLiteral("Song 2"));
    EXPECT_TRUE(card.skipButton()->isVisible());
    EXPECT_FALSE(card.blinking());

    // A click on a row cues it: the slot, the badge, the pulse and the border in the warning colour.
    clickEnabled(card.rowWidget("s05"));
    ASSERT_TRUE(waitState([](const auto& s) { return s.cuedItemId == std::optional<std::string>("s05"); }));
    SetlistCardWindow::settle();
    EXPECT_EQ(card.nextSlot()->titleLabel()->text(), catalog("p.setlist.cuedForNext"));
    EXPECT_EQ(card.nextSlot()->itemLabel()->text(), QStringLiteral("Song 5"));
    EXPECT_EQ(card.nextSlot()->itemLabel()->tone(), Token::warn);
    EXPECT_EQ(card.liveRow("s05")->accessibleName(),
              QStringLiteral("5. Song 5 · ") + catalog("p.setlist.nextBadge"));
    EXPECT_TRUE(card.blinking());
    EXPECT_EQ(card.goButton()->label(), QStringLiteral("GO — Song 5"));
    {
        const QImage image = w.window.grab().toImage();
        const QRect row = w.rowRect("s05");
        // The border's middle, on the row's top edge.
        EXPECT_EQ(image.pixelColor(row.center().x(), row.top()).rgb(), OV::warn().rgb());
    }

    // GO plays the cue and marks the song that was on stage done.
    clickEnabled(card.goButton());
    ASSERT_TRUE(
        waitState([](const auto& s) { return s.currentItemId == std::optional<std::string>("s05"); }));
    SetlistCardWindow::settle();
    EXPECT_FALSE(state().cuedItemId);
    EXPECT_TRUE(contains(state().doneItemIds, "s01")) << "the song on stage before is done";
    EXPECT_EQ(card.nowSlot()->itemLabel()->text(), QStringLiteral("Song 5"));
    EXPECT_EQ(card.liveRow("s01")->look().status, SetlistItemStatus::done);
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("1/20 done"));
    EXPECT_FALSE(card.blinking()) << "no cue, no pulse";

    // A click on the cued row removes the cue.
    clickEnabled(card.rowWidget("s09"));
    ASSERT_TRUE(waitState([](const auto& s) { return s.cuedItemId == std::optional<std::string>("s09"); }));
    SetlistCardWindow::settle();
    clickEnabled(card.rowWidget("s09"));
    ASSERT_TRUE(waitState([](const auto& s) { return !s.cuedItemId; }));

    // Back to song 4 by a cue: songs 5 and 6 are then done or on stage, and GO names song 6 ...
    clickEnabled(card.rowWidget("s06"));
    ASSERT_TRUE(waitState([](const auto& s) { return s.cuedItemId == std::optional<std::string>("s06"); }));
    SetlistCardWindow::settle();
    clickEnabled(card.goButton());
    ASSERT_TRUE(
        waitState([](const auto& s) { return s.currentItemId == std::optional<std::string>("s06"); }));
    SetlistCardWindow::settle();
    clickEnabled(card.rowWidget("s04"));
    ASSERT_TRUE(waitState([](const auto& s) { return s.cuedItemId == std::optional<std::string>("s04"); }));
    SetlistCardWindow::settle();
    clickEnabled(card.goButton());
    ASSERT_TRUE(
        waitState([](const auto& s) { return s.currentItemId == std::optional<std::string>("s04"); }));
    SetlistCardWindow::settle();
    // ... now the song after the one on stage (5) is done, so GO names song 7, which the engine's own
    // advance would not reach: GO plays song 7 all the same.
    EXPECT_EQ(card.nextSlot()->itemLabel()->text(), QStringLiteral("Song 7"));
    EXPECT_EQ(card.goButton()->label(), QStringLiteral("GO — Song 7"));
    clickEnabled(card.goButton());
    ASSERT_TRUE(
        waitState([](const auto& s) { return s.currentItemId == std::optional<std::string>("s07"); }));
    EXPECT_TRUE(contains(state().doneItemIds, "s04"));

    // Skip closes the song on stage as skipped.
    clickEnabled(card.skipButton());
    ASSERT_TRUE(
        waitState([](const auto& s) { return s.currentItemId == std::optional<std::string>("s08"); }));
    EXPECT_TRUE(contains(state().skippedItemIds, "s07"));
    SetlistCardWindow::settle();
    EXPECT_EQ(card.liveRow("s07")->look().status, SetlistItemStatus::skipped);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(SetlistCardEngine, ASecondGoBeforeTheFirstCameBackGoesToTheSameSong) {
    AppModel& model = bootJoined();
    struct Case {
        const char* name;
        std::optional<std::string> cue; // cued before GO
        std::string onStage;            // the song on stage before GO
        std::string target;             // the song GO names
    };
    // With song 3 done and song 2 on stage GO names song 4, which the engine's own advance would not reach
    // (GO cues it first); with a cue GO plays the cue.
    const Case cases[] = {
        {"the engine would land elsewhere", std::nullopt, "s02", "s04"},
        {"a cued song", "s05", "s02", "s05"},
    };
    std::int64_t goNow = 0;
    SetlistGo::of(model).setClock([&] { return goNow; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetlist(songs(8));
        command(SetlistAction::reset);
        command(SetlistAction::jump, "s03");
        command(SetlistAction::advance);
        command(SetlistAction::jump, c.onStage);
        if (c.cue) {
            std::optional<std::optional<std::string>> cued;
            model.cueSetlistItem(c.cue, [&](std::optional<std::string> f) { cued = std::move(f); });
            ASSERT_TRUE(QTest::qWaitFor([&] { return cued.has_value(); }, kWaitMs));
        }
        drain();
        SetlistCardWindow w(model);
        SetlistCard& card = *w.card;
        ASSERT_EQ(card.plan().target->id, c.target);

        // Two presses in a row, half a second apart on GO's clock, before any outcome came back.
        goNow += 10'000;
        clickEnabled(card.goButton());
        goNow += 500;
        clickEnabled(card.goButton());
        EXPECT_EQ(card.pendingGoTarget(), std::optional<std::string>(c.target));
        drain();
        EXPECT_EQ(state().currentItemId, std::optional<std::string>(c.target));
        EXPECT_FALSE(contains(state().doneItemIds, c.target)) << "the song on stage is not played yet";
        EXPECT_TRUE(contains(state().doneItemIds, c.onStage));
        EXPECT_FALSE(state().cuedItemId);
        EXPECT_FALSE(card.pendingGoTarget()) << "every command was answered";

        // Once the outcome is back, GO goes on to the song after.
        const std::string after = card.plan().target->id;
        EXPECT_NE(after, c.target);
        goNow += 500;
        clickEnabled(card.goButton());
        ASSERT_TRUE(
            waitState([&](const auto& s) { return s.currentItemId == std::optional<std::string>(after); }));
        EXPECT_TRUE(contains(state().doneItemIds, c.target));
    }
}

TEST_F(SetlistCardEngine, ResetActsOnlyOnASecondClickMoreThanAMomentAfterTheFirst) {
    AppModel& model = bootJoined();
    setSetlist(songs(5));
    command(SetlistAction::advance);
    command(SetlistAction::advance);
    ASSERT_EQ(state().currentItemId, std::optional<std::string>("s02"));
    std::int64_t nowMs = 1000;
    SetlistCardWindow w(model, true, Qt::LeftToRight, [&] { return nowMs; });
    SetlistCard& card = *w.card;
    EXPECT_EQ(card.resetButton()->label(), catalog("p.setlist.reset"));

    clickEnabled(card.resetButton());
    EXPECT_TRUE(card.resetArmed());
    EXPECT_EQ(card.resetButton()->label(), catalog("p.setlist.resetAllConfirm"));
    EXPECT_EQ(card.resetButton()->look(), LiveButton::Look::prominent);

    // 0.2 s later: nothing is sent and the button stays armed.
    nowMs += 200;
    clickEnabled(card.resetButton());
    drain();
    EXPECT_TRUE(card.resetArmed());
    EXPECT_EQ(state().currentItemId, std::optional<std::string>("s02"));
    EXPECT_EQ(state().doneItemIds, std::vector<std::string>{"s01"});

    // Other commands do not disarm it.
    clickEnabled(card.goButton());
    ASSERT_TRUE(
        waitState([](const auto& s) { return s.currentItemId == std::optional<std::string>("s03"); }));
    EXPECT_TRUE(card.resetArmed());

    // More than 0.35 s after arming: the marks are reset and the button is back.
    nowMs += 200;
    clickEnabled(card.resetButton());
    EXPECT_FALSE(card.resetArmed());
    EXPECT_EQ(card.resetButton()->label(), catalog("p.setlist.reset"));
    ASSERT_TRUE(waitState([](const auto& s) {
        return s.doneItemIds.empty() && s.currentItemId == std::optional<std::string>("s01");
    }));
    SetlistCardWindow::settle();
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("0/5 done"));
}

TEST_F(SetlistCardEngine, TheAlertNamesTheSongShownAsNextReachesADeviceCountsDownAndIsCancelled) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    setSetlist(songs(5));
    // Songs 1 and 3 done, song 4 on stage, song 2 never played: "Up next" is song 5.
    command(SetlistAction::jump, "s01");
    command(SetlistAction::advance);
    command(SetlistAction::jump, "s03");
    command(SetlistAction::advance);
    ASSERT_EQ(state().currentItemId, std::optional<std::string>("s04"));
    auto foh = device("foh");

    SetlistCardWindow w(model, false);
    SetlistCard& card = *w.card;
    SetlistAlertGroup& group = *card.alertGroup();
    EXPECT_EQ(card.nextSlot()->itemLabel()->text(), QStringLiteral("Song 5"));
    EXPECT_EQ(group.secondsField()->text(), QStringLiteral("30")) << "no lead time saved yet";
    EXPECT_FALSE(group.counting());
    EXPECT_FALSE(card.alertBanner()->isVisible());

    group.secondsField()->setText(QStringLiteral("045"));
    clickEnabled(group.sendButton());
    EXPECT_EQ(group.secondsField()->text(), QStringLiteral("45"));
    EXPECT_EQ(QSettings().value(QStringLiteral("orvanta-alert-seconds")).toLongLong(), 45);
    auto alert = foh->next(ServerMessage::Case::setlistAlert);
    ASSERT_TRUE(alert) << "no alert reached the device";
    const auto& payload = *alert->as<SetlistAlertPayload>();
    EXPECT_EQ(payload.itemId, std::optional<std::string>("s05"));
    EXPECT_EQ(payload.title, "Song 5");
    EXPECT_EQ(payload.seconds, 45);

    // The station hears the alert too: the banner and the cancel face count down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return group.counting(); }, kWaitMs));
    SetlistCardWindow::settle();
    EXPECT_TRUE(card.alertBanner()->isVisible());
    EXPECT_FALSE(group.sendButton()->isVisible());
    EXPECT_TRUE(group.cancelButton()->isVisible());
    const std::int64_t left = model.setlistAlertRemaining();
    EXPECT_GE(left, 1);
    EXPECT_LE(left, 45);
    EXPECT_EQ(group.cancelButton()->label(), SetlistAlertGroup::cancelText(left));
    EXPECT_TRUE(group.cancelButton()->label().endsWith(QStringLiteral(" · ") + QString::number(left)));
    EXPECT_EQ(card.alertBannerCount()->text(), QString::number(left));
    EXPECT_EQ(card.alertBannerText()->text(), QStringLiteral("Seconds to song: \u2068Song 5\u2069"));

    clickEnabled(group.cancelButton());
    auto cancelled = foh->next(ServerMessage::Case::setlistAlert);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->as<SetlistAlertPayload>()->cancel, std::optional<bool>(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group.counting(); }, kWaitMs));
    SetlistCardWindow::settle();
    EXPECT_TRUE(group.sendButton()->isVisible());
    EXPECT_FALSE(card.alertBanner()->isVisible());
    EXPECT_EQ(state().currentItemId, std::optional<std::string>("s04")) << "a cancelled alert plays nothing";
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(SetlistCardEngine, AnAlertTextTheFieldCannotReadSendsNothingAndTheNoteSaysSo) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    setSetlist(songs(3));
    QSettings().setValue(QStringLiteral("orvanta-alert-seconds"), 30);
    auto foh = device("foh");
    SetlistCardWindow w(model, false);
    SetlistAlertGroup& group = *w.card->alertGroup();
    QLineEdit& field = *group.secondsField();
    const QString note = catalog("p.setlist.alertSecondsRefused", {{"min", "1"}, {"max", "600"}});
    EXPECT_FALSE(group.refusalNote()->isVisible());

    // Minutes typed as the operator thinks of them: nothing goes out, the text stays to be put right.
    for (const char* typed : {"2 min", "2:00"}) {
        SCOPED_TRACE(typed);
        field.selectAll();
        QTest::keyClicks(&field, QString::fromUtf8(typed));
        clickEnabled(group.sendButton());
        SetlistCardWindow::settle();
        EXPECT_TRUE(group.refusalNote()->isVisible());
        EXPECT_EQ(group.refusalNote()->text().toStdString(), note.toStdString());
        EXPECT_FALSE(group.refusalNote()->isElided());
        EXPECT_EQ(field.accessibleDescription().toStdString(), note.toStdString());
        EXPECT_EQ(field.text().toStdString(), typed);
        EXPECT_EQ(QSettings().value(QStringLiteral("orvanta-alert-seconds")).toLongLong(), 30);
        EXPECT_FALSE(group.counting());
    }

    // Editing the text takes the note away; the seconds meant go out, and they are the first alert the
    // device hears: neither refused text sent one.
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_FALSE(group.refusalNote()->isVisible());
    EXPECT_TRUE(field.accessibleDescription().isEmpty());
    QTest::keyClicks(&field, QStringLiteral("120"));
    clickEnabled(group.sendButton());
    auto alert = foh->next(ServerMessage::Case::setlistAlert);
    ASSERT_TRUE(alert) << "no alert reached the device";
    EXPECT_EQ(alert->as<SetlistAlertPayload>()->seconds, 120);
    EXPECT_NE(alert->as<SetlistAlertPayload>()->cancel, std::optional<bool>(true));
    EXPECT_EQ(QSettings().value(QStringLiteral("orvanta-alert-seconds")).toLongLong(), 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return group.counting(); }, kWaitMs));
    clickEnabled(group.cancelButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group.counting(); }, kWaitMs));
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(SetlistCardEngine, ThePressAfterOneThatTurnedAControlIntoItsOppositeWithinAMomentDoesNothing) {
    AppModel& model = bootJoined();
    setSetlist(songs(8));
    std::int64_t nowMs = 0;
    SetlistCardWindow w(model, true, Qt::LeftToRight, [&] { return nowMs; });
    SetlistCard& card = *w.card;
    const auto cued = [&](std::optional<std::string> id) {
        return waitState([&](const auto& s) { return s.cuedItemId == id; });
    };

    // A row turns cued under the pointer once the engine answered: the second click of a double click
    // (0.1 s) leaves the cue, a click 0.6 s after takes it away, and another row takes a click at once.
    clickEnabled(card.rowWidget("s05"));
    ASSERT_TRUE(cued("s05"));
    SetlistCardWindow::settle();
    ASSERT_TRUE(card.liveRow("s05")->look().cued);
    nowMs = 100;
    clickEnabled(card.rowWidget("s05"));
    drain();
    EXPECT_EQ(state().cuedItemId, std::optional<std::string>("s05")) << "a double click took the cue away";
    nowMs = 600;
    clickEnabled(card.rowWidget("s05"));
    ASSERT_TRUE(cued(std::nullopt));
    SetlistCardWindow::settle();
    nowMs = 700;
    clickEnabled(card.rowWidget("s06"));
    nowMs = 800;
    clickEnabled(card.rowWidget("s07"));
    ASSERT_TRUE(cued("s07"));

    // The alert's cancel takes the send button's place once the alert is back, and the send button the
    // cancel's: the press 0.1 s after the one that went out sends nothing, the one 0.6 s after does.
    auto foh = device("foh");
    SetlistAlertGroup& group = *card.alertGroup();
    struct Press {
        const char* name;
        std::int64_t atMs;
        bool send; // the send button, else the cancel button
        bool sends;
    };
    const Press presses[] = {
        {"send", 10'000, true, true},
        {"cancel 0.1 s after the send", 10'100, false, false},
        {"cancel 0.6 s after the send", 10'600, false, true},
        {"send 0.1 s after the cancel", 10'700, true, false},
        {"send 0.6 s after the cancel", 11'200, true, true},
        {"cancel 0.8 s after the send", 12'000, false, true},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return group.counting() != press.send; }, kWaitMs));
        SetlistCardWindow::settle();
        nowMs = press.atMs;
        clickEnabled(press.send ? group.sendButton() : group.cancelButton());
        // A press that sends is heard before the next one; one that sent nothing would show up there.
        if (!press.sends) continue;
        auto message = foh->next(ServerMessage::Case::setlistAlert);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->as<SetlistAlertPayload>()->cancel == std::optional<bool>(true), !press.send);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group.counting(); }, kWaitMs));
}

TEST_F(SetlistCardEngine, ThePlayedDividerThatPlaysLikeASongIsNoSongInTheDoneCount) {
    AppModel& model = bootJoined();
    setSetlist({song("a", "Alpha"), divider("d", "Interlude", true), divider("x", "Act II"),
                song("b", "Beta"), song("c", "Gamma")});
    SetlistCardWindow w(model);
    SetlistCard& card = *w.card;
    // The playable divider is a clickable row with no number, and numbering goes on past it.
    ASSERT_NE(card.liveRow("d"), nullptr);
    EXPECT_FALSE(card.liveRow("d")->look().number);
    EXPECT_EQ(card.liveRow("b")->look().number, std::optional<int>(2));
    EXPECT_EQ(card.liveRow("x"), nullptr) << "a plain divider is no live row";
    ASSERT_NE(card.rowWidget("x"), nullptr);
    EXPECT_EQ(card.rowWidget("x")->accessibleName(), QStringLiteral("Act II"));

    for (const char* expected : {"a", "d", "b"}) {
        clickEnabled(card.goButton());
        ASSERT_TRUE(waitState([&](const auto& s) {
            return s.currentItemId == std::optional<std::string>(expected);
        })) << expected;
    }
    SetlistCardWindow::settle();
    ASSERT_EQ(state().doneItemIds, (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("1/3 done")) << "the divider is no song";
}

TEST_F(SetlistCardEngine, AfterAShowSwitchTheCardShowsTheNewShowsMarks) {
    AppModel& model = bootJoined();
    setSetlist(songs(4));
    command(SetlistAction::advance);
    command(SetlistAction::advance);
    const std::string first = model.show()->id;
    SetlistCardWindow w(model);
    SetlistCard& card = *w.card;
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("1/4 done"));

    // A new show has no setlist: only the empty hint, no controls, no alert group.
    std::optional<std::optional<std::string>> created;
    model.createShow("Second", [&](std::optional<std::string> f) { created = std::move(f); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return created.has_value(); }, kWaitMs));
    ASSERT_FALSE(*created);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.show() && model.show()->name == "Second"; }, kWaitMs));
    drain();
    EXPECT_FALSE(model.setlistState());
    EXPECT_TRUE(card.emptyHintWidget()->isVisible());
    EXPECT_FALSE(card.contentWidget()->isVisible());
    EXPECT_FALSE(card.alertGroup()->isVisible());

    // Its own setlist starts unmarked, whatever the show before had.
    setSetlist(songs(3));
    drain();
    EXPECT_TRUE(card.contentWidget()->isVisible());
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("0/3 done"));
    EXPECT_EQ(card.nowSlot()->itemLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(card.liveRow("s01")->look().status, SetlistItemStatus::pending);

    // Back to the first show: its marks again.
    std::optional<std::optional<std::string>> activated;
    model.activateShow(first, [&](std::optional<std::string> f) { activated = std::move(f); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.has_value(); }, kWaitMs));
    ASSERT_FALSE(*activated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.show() && model.show()->id == first; }, kWaitMs));
    drain();
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("1/4 done"));
    EXPECT_EQ(card.nowSlot()->itemLabel()->text(), QStringLiteral("Song 2"));
}

// ---- Without an engine -----------------------------------------------------------------------------------

class SetlistCardView : public ::testing::Test {
protected:
    void SetUp() override {
        LocaleSwitch::shared().setCurrent(AppLocale::en);
        QSettings().remove(QStringLiteral("orvanta-alert-seconds"));
    }
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }

    // A model without an engine, holding a show with `items` and `state`.
    static void put(AppModel& model, std::vector<SetlistItem> items, std::optional<SetlistLiveState> state,
                    std::vector<SetlistField> fields = {}) {
        ShowConfig show;
        show.id = "show";
        show.name = "Show";
        show.setlist = std::move(items);
        if (!fields.empty()) show.setlistFields = std::move(fields);
        model.setShow(std::move(show));
        model.setSetlistState(std::move(state));
    }

    static std::vector<std::string> ids(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "s%02d", i);
            out.emplace_back(id);
        }
        return out;
    }
};

TEST_F(SetlistCardView, WithoutASetlistOnlyTheEmptyHintShows) {
    AppModel model(BootOptions{});
    SetlistCardWindow w(model);
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(w.card->emptyHintWidget()->isVisible());
        EXPECT_FALSE(w.card->contentWidget()->isVisible());
        EXPECT_EQ(w.card->title(), catalog("p.setlist.title"));
        put(model, {}, std::nullopt); // a show without items
        SetlistCardWindow::settle();
    }
}

TEST_F(SetlistCardView, TheCollapsedListShowsElevenRowsAroundTheCueOrTheSongOnStage) {
    struct Case {
        const char* name;
        int count;
        std::optional<std::string> current;
        std::optional<std::string> cued;
        std::vector<std::string> shown;
        int above;
        int below;
    };
    const Case cases[] = {
        {"12 items: all", 12, "s10", std::nullopt, ids(1, 12), 0, 0},
        {"13 items: a window", 13, std::nullopt, std::nullopt, ids(1, 11), 0, 2},
        {"anchored on the cue", 20, "s08", "s03", ids(1, 11), 0, 9},
        {"on stage near the end", 20, "s19", std::nullopt, ids(14, 20), 13, 0},
        {"unknown ids: the top", 20, "zz", "yy", ids(1, 11), 0, 9},
    };
    AppModel model(BootOptions{});
    SetlistCardWindow w(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(model, songs(c.count), live(c.current, c.cued));
        SetlistCardWindow::settle();
        SetlistCard& card = *w.card;
        EXPECT_EQ(card.shownIds(), c.shown);
        EXPECT_EQ(card.hiddenAboveHint()->isVisible(), c.above > 0);
        EXPECT_EQ(card.hiddenBelowHint()->isVisible(), c.below > 0);
        if (c.above > 0) {
            EXPECT_EQ(card.hiddenAboveHint()->text(), QStringLiteral("··· %1 more ···").arg(c.above));
        }
        if (c.below > 0) {
            EXPECT_EQ(card.hiddenBelowHint()->text(), QStringLiteral("··· %1 more ···").arg(c.below));
        }
        const bool windowed = c.above + c.below > 0;
        EXPECT_EQ(card.listToggle()->isVisible(), windowed);
        if (!windowed) continue;
        // Rows lie top to bottom in list order.
        for (std::size_t i = 1; i < c.shown.size(); ++i)
            EXPECT_LT(w.rowRect(c.shown[i - 1]).top(), w.rowRect(c.shown[i]).top());
        EXPECT_EQ(card.listToggle()->label(), catalog("p.setlist.expandList"));
        clickEnabled(card.listToggle());
        EXPECT_EQ(card.shownIds().size(), std::size_t(c.count));
        EXPECT_FALSE(card.hiddenAboveHint()->isVisible());
        EXPECT_FALSE(card.hiddenBelowHint()->isVisible());
        EXPECT_EQ(card.listToggle()->label(), catalog("p.setlist.collapseList"));
        // Expanded, the toggle stays even for a short list.
        put(model, songs(5), live(std::nullopt));
        SetlistCardWindow::settle();
        EXPECT_TRUE(card.listToggle()->isVisible());
        clickEnabled(card.listToggle());
        EXPECT_FALSE(card.listToggle()->isVisible());
    }
}

TEST_F(SetlistCardView, RowsAreKeptByIdAndOnlyChangedRowsAreRestyled) {
    AppModel model(BootOptions{});
    put(model, songs(20), live("s03", std::nullopt, {"s01"}, {"s02"}));
    SetlistCardWindow w(model);
    SetlistCard& card = *w.card;
    const int made = card.rowsCreated();
    EXPECT_EQ(made, 11);
    QWidget* third = card.rowWidget("s03");

    // The same show and state pulled again, and a state written twice in one turn: nothing is made anew.
    put(model, songs(20), live("s03", std::nullopt, {"s01"}, {"s02"}));
    model.setSetlistState(live("s03", std::nullopt, {"s01"}, {"s02"}));
    SetlistCardWindow::settle();
    EXPECT_EQ(card.rowsCreated(), made);
    EXPECT_EQ(card.rowWidget("s03"), third);

    // A cue inside the window restyles rows in place.
    model.setSetlistState(live("s03", "s04", {"s01"}, {"s02"}));
    SetlistCardWindow::settle();
    EXPECT_EQ(card.rowsCreated(), made);
    EXPECT_TRUE(card.liveRow("s04")->look().cued);
    EXPECT_TRUE(card.blinking());

    // Statuses, badges and looks of the rows.
    struct Look {
        const char* id;
        SetlistItemStatus status;
        bool cued;
        QString badge;
        Token tone;
    };
    for (const Look& l :
         {Look{"s01", SetlistItemStatus::done, false, catalog("p.setlist.statusDone"), Token::muted},
          Look{"s02", SetlistItemStatus::skipped, false, catalog("p.setlist.statusSkipped"), Token::muted},
          Look{"s03", SetlistItemStatus::current, false, catalog("p.setlist.statusCurrent"), Token::ok},
          Look{"s04", SetlistItemStatus::pending, true, catalog("p.setlist.nextBadge"), Token::warn},
          Look{"s05", SetlistItemStatus::pending, false, QString(), Token::muted}}) {
        SCOPED_TRACE(l.id);
        const LiveRowLook& look = card.liveRow(l.id)->look();
        EXPECT_EQ(look.status, l.status);
        EXPECT_EQ(look.cued, l.cued);
        EXPECT_EQ(SetlistLiveRow::badgeText(look), l.badge);
        EXPECT_EQ(SetlistLiveRow::badgeTone(look), l.tone);
    }
    // A done row that is cued pulses and shows its badge in the warning colour.
    model.setSetlistState(live("s03", "s01", {"s01"}, {"s02"}));
    SetlistCardWindow::settle();
    EXPECT_EQ(SetlistLiveRow::badgeTone(card.liveRow("s01")->look()), Token::warn);
    EXPECT_TRUE(card.blinking());

    // An item added and one removed: one row made, one gone, the others kept.
    auto items = songs(20);
    items.erase(items.begin() + 4); // s05
    items.insert(items.begin() + 1, song("new", "New"));
    put(model, items, live("s03", std::nullopt, {"s01"}, {"s02"}));
    SetlistCardWindow::settle();
    EXPECT_EQ(card.rowsCreated(), made + 1);
    EXPECT_EQ(card.rowWidget("s03"), third);
    EXPECT_EQ(card.rowWidget("s05"), nullptr);
    EXPECT_EQ(card.shownIds().at(1), "new");
    EXPECT_EQ(card.liveRow("s03")->look().number, std::optional<int>(4)) << "numbers follow the list";
    EXPECT_FALSE(card.blinking()) << "the cue went";

    // Hidden, the card stops pulsing; back on screen it pulses again.
    model.setSetlistState(live("s03", "s04"));
    SetlistCardWindow::settle();
    EXPECT_TRUE(card.blinking());
    card.hide();
    EXPECT_FALSE(card.blinking());
    card.show();
    EXPECT_TRUE(card.blinking());
}

TEST_F(SetlistCardView, RowsArePaintedByStatusAndMirroredInHebrew) {
    AppModel model(BootOptions{});
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        LocaleSwitch::shared().setCurrent(rtl ? AppLocale::he : AppLocale::en);
        put(model, songs(5), live("s02", std::nullopt, {"s01"}));
        SetlistCardWindow w(model, true, rtl ? Qt::RightToLeft : Qt::LeftToRight);
        const QImage image = w.window.grab().toImage();
        const QColor surface = OV::surface(true);

        // The current row's fill: the good-state colour at 13 % over the card.
        const QRect current = w.rowRect("s02");
        const QColor expected =
            QColor::fromRgbF(surface.redF() + (OV::ok().redF() - surface.redF()) * 0.13,
                             surface.greenF() + (OV::ok().greenF() - surface.greenF()) * 0.13,
                             surface.blueF() + (OV::ok().blueF() - surface.blueF()) * 0.13);
        // A point inside the row between the glyph column and the title's start is background only.
        const int inside = rtl ? current.right() - 33 : current.left() + 33;
        const QColor fill = image.pixelColor(inside, current.top() + 3);
        EXPECT_NEAR(fill.red(), expected.red(), 3);
        EXPECT_NEAR(fill.green(), expected.green(), 3);
        EXPECT_NEAR(fill.blue(), expected.blue(), 3);

        // The number column sits at the leading edge: left of the title in English, right of it in Hebrew.
        const QRect done = w.rowRect("s04");
        const auto inked = [&](int from, int to) {
            for (int x = from; x <= to; ++x)
                for (int y = done.top(); y <= done.bottom(); ++y)
                    if (image.pixelColor(x, y) != surface) return true;
            return false;
        };
        const bool leftGlyph = inked(done.left() + 8, done.left() + 29);
        const bool rightGlyph = inked(done.right() - 29, done.right() - 8);
        EXPECT_EQ(leftGlyph, !rtl);
        EXPECT_EQ(rightGlyph, rtl);

        // A done row is drawn lighter: its title's darkest ink is fainter than a pending row's.
        const auto ink = [&](const QRect& row) {
            int strongest = 0;
            for (int x = row.left() + 40; x < row.right() - 40; ++x)
                for (int y = row.top(); y <= row.bottom(); ++y)
                    strongest = std::max(strongest, qGray(image.pixel(x, y)) - qGray(surface.rgb()));
            return strongest;
        };
        EXPECT_LT(ink(w.rowRect("s01")), ink(w.rowRect("s04")));
    }
}

TEST_F(SetlistCardView, TabWalksTheRowsInListOrderThenTheControlsWhereverTheWindowMoves) {
    AppModel model(BootOptions{});
    put(model, songs(20), live("s03"));
    // The card between two controls of the page, as on the live page before the talk bar.
    QWidget window;
    new Theme(&window, true);
    auto* stack = new QVBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("before"), &window);
    before->setObjectName(QStringLiteral("before"));
    stack->addWidget(before);
    auto* card = new SetlistCard(model, &window);
    stack->addWidget(card);
    auto* after = new QPushButton(QStringLiteral("after"), &window);
    after->setObjectName(QStringLiteral("after"));
    stack->addWidget(after);
    window.resize(kSetlistColumnWidth, 1400);
    window.show();
    SetlistCardWindow::settle();

    const auto walk = [&] {
        SetlistCardWindow::settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<std::string> names;
        for (QWidget* w = before; w; w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
                names.push_back(w->objectName().toStdString());
            if (w == after) break;
            if (names.size() > 40) break; // a chain that never reaches `after`
        }
        return names;
    };
    const auto expected = [&](int first, int last) {
        std::vector<std::string> names{"before"};
        for (const std::string& id : ids(first, last))
            names.push_back("setlistRow:" + id);
        for (const char* control :
             {"listToggle", "goButton", "skipButton", "resetButton", "alertSeconds", "alertSend", "after"})
            names.emplace_back(control);
        return names;
    };
    EXPECT_EQ(walk(), expected(1, 11)) << "first shown";
    // A cue further down moves the window: the rows made for it take their places in the list.
    model.setSetlistState(live("s03", "s15"));
    EXPECT_EQ(walk(), expected(10, 20)) << "moved with the cue";
    clickEnabled(card->listToggle());
    EXPECT_EQ(walk(), expected(1, 20)) << "the whole list";
    // A row moved to the top of the list moves in the walk too.
    auto items = songs(20);
    std::rotate(items.begin(), items.begin() + 19, items.end());
    put(model, items, live("s03", "s15"));
    std::vector<std::string> moved = expected(1, 19);
    moved.insert(moved.begin() + 1, "setlistRow:s20");
    EXPECT_EQ(walk(), moved) << "reordered";
}

TEST_F(SetlistCardView, ARowIsNamedWithItsStatusAndWhetherItIsCued) {
    struct Case {
        SetlistItemStatus status;
        bool cued;
        std::optional<int> number;
        QString name;
    };
    const QString next = catalog("p.setlist.nextBadge");
    const QString now = catalog("p.setlist.statusCurrent");
    const QString done = catalog("p.setlist.statusDone");
    const QString skipped = catalog("p.setlist.statusSkipped");
    const QString dot = QStringLiteral(" · ");
    const Case cases[] = {
        {SetlistItemStatus::pending, false, 3, QStringLiteral("3. Ballad")},
        {SetlistItemStatus::pending, true, 3, QStringLiteral("3. Ballad") + dot + next},
        {SetlistItemStatus::current, false, 3, QStringLiteral("3. Ballad") + dot + now},
        {SetlistItemStatus::current, true, 3, QStringLiteral("3. Ballad") + dot + now + dot + next},
        {SetlistItemStatus::done, true, 3, QStringLiteral("3. Ballad") + dot + done + dot + next},
        {SetlistItemStatus::skipped, true, 3, QStringLiteral("3. Ballad") + dot + skipped + dot + next},
        {SetlistItemStatus::skipped, false, std::nullopt, QStringLiteral("Ballad") + dot + skipped},
        {SetlistItemStatus::done, true, std::nullopt, QStringLiteral("Ballad") + dot + done + dot + next},
    };
    SetlistLiveRow row;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        LiveRowLook look;
        look.title = QStringLiteral("Ballad");
        look.number = c.number;
        look.status = c.status;
        look.cued = c.cued;
        row.setLook(look);
        EXPECT_EQ(row.accessibleName().toStdString(), c.name.toStdString());
    }
}

TEST_F(SetlistCardView, TheAlertControlsHaveNamesOfTheirOwnAndTheCountIsADescription) {
    AppModel model(BootOptions{});
    put(model, songs(3), live(std::nullopt));
    for (const AppLocale locale :
         {AppLocale::en, AppLocale::he, AppLocale::es, AppLocale::fr, AppLocale::de, AppLocale::ru}) {
        LocaleSwitch::shared().setCurrent(locale);
        SCOPED_TRACE(L10n::t("p.setlist.alertNextSong"));
        SetlistCardWindow w(model);
        SetlistAlertGroup& group = *w.card->alertGroup();
        EXPECT_NE(group.secondsField()->accessibleName().toStdString(),
                  group.sendButton()->accessibleName().toStdString());
        EXPECT_EQ(group.secondsField()->accessibleName().toStdString(), L10n::t("p.devices.labelSeconds"));

        model.setSetlistAlertRemaining(27);
        SetlistCardWindow::settle();
        LiveButton& cancel = *group.cancelButton();
        const QString name = cancel.accessibleName();
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(name.contains(QChar(0x23F9))) << name.toStdString();
        EXPECT_FALSE(name.contains(QStringLiteral("27"))) << name.toStdString();
        EXPECT_TRUE(cancel.label().contains(name)) << "the button's own words: " << name.toStdString();
        EXPECT_TRUE(cancel.accessibleDescription().contains(QStringLiteral("27")))
            << cancel.accessibleDescription().toStdString();
        // A tick changes the description and the label, never the name.
        model.setSetlistAlertRemaining(26);
        SetlistCardWindow::settle();
        EXPECT_EQ(cancel.accessibleName().toStdString(), name.toStdString());
        EXPECT_TRUE(cancel.accessibleDescription().contains(QStringLiteral("26")));
        EXPECT_TRUE(cancel.label().endsWith(QStringLiteral("26")));
        model.setSetlistAlertRemaining(0);
    }
}

TEST_F(SetlistCardView, ASkippedTitleKeepsTheEndOfItsSlant) {
    // The title's last glyph leans past its advance; the row draws it whole.
    const QString title = QStringLiteral("Wolf");
    QFont font = OV::stage(13);
    font.setItalic(true);
    font.setStrikeOut(true);
    const auto inkRight = [](const QImage& image, int from, int to) {
        const QRgb background = image.pixel(0, 0);
        int right = -1;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != background) right = std::max(right, x);
        return right;
    };
    // The same text drawn alone, unclipped.
    QImage alone(200, 40, QImage::Format_ARGB32);
    alone.fill(Qt::white);
    {
        QPainter painter(&alone);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(20, 28), title);
    }
    const int reach = inkRight(alone, 0, alone.width()) - 20;

    SetlistLiveRow row;
    new Theme(&row, false);
    row.resize(360, row.sizeHint().height());
    LiveRowLook look;
    look.title = title;
    look.number = 4;
    look.status = SetlistItemStatus::skipped;
    row.setLook(look);
    const QImage image = row.grab().toImage();
    // The title starts after the padding, the number column and the gap; the badge is far to the right.
    const int start = 8 + 22 + 8;
    const int badge =
        360 - 8 - QFontMetrics(OV::caption()).horizontalAdvance(catalog("p.setlist.statusSkipped"));
    EXPECT_GE(inkRight(image, start, badge - 4) - start, reach);
}

TEST_F(SetlistCardView, TheForecastRowShowsTotalLeftAndEndOrNothing) {
    AppModel model(BootOptions{});
    put(model, {song("a", "A", 180), song("b", "B", 240)}, live(std::nullopt));
    SetlistCardWindow w(model);
    SetlistForecastRow& row = *w.card->forecastRow();
    EXPECT_TRUE(row.isVisible());
    EXPECT_EQ(row.totalLabel()->text(), QStringLiteral("Total 7:00"));
    EXPECT_EQ(row.remainingLabel()->text(), QStringLiteral("7:00 left"));
    ASSERT_TRUE(row.forecast());
    EXPECT_EQ(row.etaLabel()->text(),
              QStringLiteral("Est. end ") + QString::fromStdString(row.forecast()->eta));
    EXPECT_EQ(row.etaLabel()->font().weight(), QFont::Bold);

    put(model, {song("a", "A", std::nullopt), song("b", "B", 0)}, live(std::nullopt));
    SetlistCardWindow::settle();
    EXPECT_FALSE(row.isVisible()) << "no durations, no forecast";
    EXPECT_EQ(row.height() == 0 || !row.isVisible(), true);
}

TEST_F(SetlistCardView, TheSlotsShowTheSongOnStageAndTheCueOrTheNextSong) {
    AppModel model(BootOptions{});
    const std::vector<SetlistField> fields{{"key", "Key"}, {"bpm", "BPM"}};
    auto items = songs(4);
    items[1].values = std::map<std::string, std::string>{{"bpm", "120"}, {"key", "Am"}, {"other", "x"}};
    items[2].title = std::nullopt;
    put(model, items, live("s02"), fields);
    SetlistCardWindow w(model);
    SetlistCard& card = *w.card;
    EXPECT_EQ(card.nowSlot()->titleLabel()->text(), catalog("p.setlist.nowOnStage"));
    EXPECT_EQ(card.nowSlot()->itemLabel()->text(), QStringLiteral("Song 2"));
    EXPECT_EQ(card.nowSlot()->itemLabel()->tone(), Token::ok);
    // Each value in an isolate of its own, the row in the page's direction.
    EXPECT_EQ(card.nowSlot()->detailsLabel()->text(),
              QStringLiteral("\u200E\u2068Am\u2069 · \u2068120\u2069"));
    EXPECT_TRUE(card.nowSlot()->detailsLabel()->isVisible());
    // The next song has no title: a dash in the slot's tint, and GO reads "GO" alone.
    EXPECT_EQ(card.nextSlot()->itemLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(card.nextSlot()->itemLabel()->tone(), Token::accent);
    EXPECT_FALSE(card.nextSlot()->detailsLabel()->isVisible());
    EXPECT_EQ(card.goButton()->label(), QStringLiteral("GO"));
    EXPECT_TRUE(card.goButton()->isEnabled());

    // Everything closed: nothing next, GO disabled, the left slot's dash muted when nothing is on stage.
    put(model, items, live(std::nullopt, std::nullopt, {"s01", "s02", "s03", "s04"}), fields);
    SetlistCardWindow::settle();
    EXPECT_EQ(card.nowSlot()->itemLabel()->text(), QStringLiteral("—"));
    EXPECT_EQ(card.nowSlot()->itemLabel()->tone(), Token::muted);
    EXPECT_FALSE(card.goButton()->isEnabled());
    EXPECT_EQ(card.doneLabel()->text(), QStringLiteral("4/4 done"));
}

TEST_F(SetlistCardView, TheAlertFieldSendsOnlyAWholeNumberFromOneTo600AndSaysWhenItSendsNothing) {
    struct Case {
        const char* typed;
        std::optional<int> saved;
        bool sent;
    };
    const Case cases[] = {
        {"45", std::nullopt, true},
        {"+45", std::nullopt, true},
        {"045", 20, true},
        {"600", 20, true},
        {"0", std::nullopt, false},
        {"601", 20, false},
        {"-5", 900, false},
        {"4.5", 12, false},
        {"", std::nullopt, false},
        {" 45", 12, false},
        {"2 min", 12, false},
        {"2:00", 12, false},
        {"99999999999999999999", 7, false},
    };
    AppModel model(BootOptions{});
    put(model, songs(3), live(std::nullopt));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QSettings settings;
        if (c.saved)
            settings.setValue(QStringLiteral("orvanta-alert-seconds"), *c.saved);
        else
            settings.remove(QStringLiteral("orvanta-alert-seconds"));
        const QVariant before = QSettings().value(QStringLiteral("orvanta-alert-seconds"));
        SetlistCardWindow w(model);
        SetlistAlertGroup& group = *w.card->alertGroup();
        // On screen the field shows the saved lead time (30 when none or out of range).
        EXPECT_EQ(group.secondsField()->text(), QString::number(AppModel::savedAlertSeconds()));
        group.secondsField()->setText(QString::fromUtf8(c.typed));
        clickEnabled(group.sendButton());
        SetlistCardWindow::settle();
        const QVariant after = QSettings().value(QStringLiteral("orvanta-alert-seconds"));
        if (c.sent) {
            // The field shows the number sent, and it is saved.
            const QString number = QString::number(QString::fromUtf8(c.typed).toInt());
            EXPECT_EQ(group.secondsField()->text().toStdString(), number.toStdString());
            EXPECT_EQ(after.toString().toStdString(), number.toStdString());
            EXPECT_FALSE(group.refusalNote()->isVisible());
        } else {
            // Nothing else in its place: the text stays as typed, the saved lead time as it was, and the
            // note beside the field says why.
            EXPECT_EQ(group.secondsField()->text().toStdString(), c.typed);
            EXPECT_EQ(after.isValid(), before.isValid());
            EXPECT_EQ(after.toString().toStdString(), before.toString().toStdString());
            EXPECT_TRUE(group.refusalNote()->isVisible());
            EXPECT_EQ(group.refusalNote()->text().toStdString(),
                      L10n::t("p.setlist.alertSecondsRefused", {{"min", "1"}, {"max", "600"}}));
            // Typing takes it away.
            QTest::keyClick(group.secondsField(), Qt::Key_End);
            QTest::keyClicks(group.secondsField(), QStringLiteral("5"));
            EXPECT_FALSE(group.refusalNote()->isVisible());
        }
    }
}

// ---- Every face at the live column's width, in every language --------------------------------------------

class SetlistCardFit : public PerLanguage {
protected:
    // Nothing is wider than the column, no station text is cut, and no two buttons overlap.
    static void expectWhole(SetlistCard& card, const char* face) {
        SCOPED_TRACE(face);
        SetlistCardWindow::settle();
        EXPECT_LE(card.minimumSizeHint().width(), kSetlistColumnWidth);
        EXPECT_EQ(card.width(), kSetlistColumnWidth);
        const auto inCard = [&](QWidget* widget) {
            return QRect(widget->mapTo(&card, QPoint()), widget->size());
        };
        std::vector<LiveButton*> buttons;
        for (auto* button : card.findChildren<LiveButton*>()) {
            if (!button->isVisibleTo(&card)) continue;
            buttons.push_back(button);
            // GO may shorten the song title it names, never its "GO".
            if (button != card.goButton()) {
                EXPECT_FALSE(button->isElided()) << button->label().toStdString();
            } else {
                EXPECT_TRUE(button->shownLabel().startsWith(catalog("setlist.go")))
                    << button->shownLabel().toStdString();
                if (button->isElided()) {
                    EXPECT_TRUE(
                        button->shownLabel().startsWith(catalog("setlist.go") + QStringLiteral(" — ")))
                        << button->shownLabel().toStdString();
                }
            }
            EXPECT_TRUE(card.rect().contains(inCard(button))) << button->label().toStdString();
        }
        for (std::size_t i = 0; i < buttons.size(); ++i)
            for (std::size_t j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE(inCard(buttons[i]).intersects(inCard(buttons[j])))
                    << buttons[i]->label().toStdString() << " / " << buttons[j]->label().toStdString();
        for (auto* label : card.findChildren<OVLabel*>()) {
            if (!label->isVisibleTo(&card)) continue;
            // Song titles and column values come from the show and may be shortened.
            const QString name = label->objectName();
            if (name == QLatin1String("slotItem") || name == QLatin1String("slotDetails") ||
                name == QLatin1String("alertBannerText"))
                continue;
            EXPECT_FALSE(label->isElided()) << label->text().toStdString();
            EXPECT_TRUE(card.rect().contains(inCard(label))) << label->text().toStdString();
        }
        // Every control has a name a screen reader can say.
        for (auto* button : card.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&card)) {
                EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
            }
        for (auto* field : card.findChildren<QLineEdit*>())
            EXPECT_FALSE(field->accessibleName().isEmpty());
        // The field and the send button of the alert side by side or one under the other, never overlapping.
        SetlistAlertGroup& group = *card.alertGroup();
        if (group.sendButton()->isVisibleTo(&card)) {
            EXPECT_FALSE(inCard(group.secondsField()).intersects(inCard(group.sendButton())));
        }
    }
};

TEST_P(SetlistCardFit, EveryFaceFitsTheLiveColumn) {
    AppModel model(BootOptions{});
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    ASSERT_EQ(L10n::current(), GetParam().locale);
    std::vector<SetlistItem> items = songs(30);
    items.insert(items.begin() + 3, divider("div", "Intermission"));
    items[0].durationSec = 7265;
    {
        ShowConfig show;
        show.id = "fit";
        show.setlist = items;
        model.setShow(show);
    }
    SetlistLiveState state;
    state.currentItemId = "s05";
    state.cuedItemId = "s07";
    state.doneItemIds = {"s01", "s02"};
    state.skippedItemIds = {"s03"};
    model.setSetlistState(state);
    std::int64_t nowMs = 0;
    SetlistCardWindow w(model, GetParam().dark, GetParam().direction, [&] { return nowMs; });
    SetlistCard& card = *w.card;
    expectWhole(card, "running, a cue");
    clickEnabled(card.resetButton());
    ASSERT_TRUE(card.resetArmed());
    expectWhole(card, "Reset armed");
    model.setSetlistAlertRemaining(600);
    model.setSetlistAlertTitle(std::string("Song 7"));
    SetlistCardWindow::settle();
    expectWhole(card, "Reset armed, an alert counting");
    clickEnabled(card.listToggle());
    expectWhole(card, "expanded");
    state.cuedItemId.reset();
    model.setSetlistState(state);
    model.setSetlistAlertRemaining(0);
    expectWhole(card, "no cue, no alert");
    card.alertGroup()->secondsField()->setText(QStringLiteral("2 min"));
    clickEnabled(card.alertGroup()->sendButton());
    ASSERT_TRUE(card.alertGroup()->refusalNote()->isVisible());
    expectWhole(card, "a lead time not sent");
}

INSTANTIATE_TEST_SUITE_P(Languages, SetlistCardFit, sixLanguages(), languageCaseName);

// ---- Pictures ------------------------------------------------------------------------------------------

class SetlistCardPictures : public PerLanguage {
protected:
    // Reset armed and an alert counting.
    static bool armedAndCounting() { return std::string_view(GetParam().name).ends_with("_armed_counting"); }
    // A lead time the field could not read, not sent.
    static bool refused() { return std::string_view(GetParam().name).ends_with("_refused"); }
};

TEST_P(SetlistCardPictures, ShowTheCardWithA300ItemSetlist) {
    AppModel model(BootOptions{});
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    const bool hebrew = GetParam().locale == AppLocale::he;
    std::vector<SetlistItem> items;
    for (int i = 1; i <= 300; ++i) {
        if (i % 25 == 1) {
            items.push_back(divider("div-" + std::to_string(i), hebrew
                                                                    ? "מערכה " + std::to_string(i / 25 + 1)
                                                                    : "Act " + std::to_string(i / 25 + 1)));
            continue;
        }
        SetlistItem item = song("song-" + std::to_string(i), (hebrew ? "שיר " : "Song ") + std::to_string(i),
                                150 + (i * 37) % 150);
        if (i % 3 == 0) item.values = std::map<std::string, std::string>{{"key", "Am"}, {"bpm", "120"}};
        items.push_back(std::move(item));
    }
    items[10].playable = true;
    items[10].divider = true;
    ShowConfig show;
    show.id = "pictured";
    show.setlist = items;
    show.setlistFields = std::vector<SetlistField>{{"key", "Key"}, {"bpm", "BPM"}};
    model.setShow(show);
    SetlistLiveState state;
    state.currentItemId = "song-9";
    state.cuedItemId = "song-13";
    state.doneItemIds = {"song-2", "song-3", "song-4", "song-5", "song-7", "song-8"};
    state.skippedItemIds = {"song-6"};
    model.setSetlistState(state);
    std::int64_t nowMs = 0;
    SetlistCardWindow w(model, GetParam().dark, GetParam().direction, [&] { return nowMs; });
    if (armedAndCounting()) {
        clickEnabled(w.card->resetButton());
        model.setSetlistAlertRemaining(27);
        model.setSetlistAlertTitle(items[12].title);
    }
    if (refused()) {
        w.card->alertGroup()->secondsField()->setText(QStringLiteral("2:00"));
        clickEnabled(w.card->alertGroup()->sendButton());
    }
    SetlistCardWindow::settle();
    w.window.resize(kSetlistColumnWidth, w.window.heightForWidth(kSetlistColumnWidth) > 0
                                             ? w.window.heightForWidth(kSetlistColumnWidth)
                                             : w.window.sizeHint().height());
    SetlistCardWindow::settle();
    EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("setlist-card-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SetlistCardPictures,
    ::testing::Values(LanguageCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      LanguageCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                      LanguageCase{"de_light_armed_counting", AppLocale::de, false, Qt::LeftToRight},
                      LanguageCase{"en_dark_refused", AppLocale::en, true, Qt::LeftToRight},
                      LanguageCase{"he_light_refused", AppLocale::he, false, Qt::RightToLeft}),
    languageCaseName);

} // namespace
} // namespace ov::test
