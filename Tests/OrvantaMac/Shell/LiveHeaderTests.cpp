// The live page's header bar and its controls: the silence button's two clicks, the theme toggle, the
// station's quick buttons in the talk bar, the timer and clock chips, the pairing pop-up, and the row in
// every language at the smallest window.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Live/HeaderControls.hpp"
#include "OrvantaMac/Live/LiveHeader.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Widgets/PairingQrView.hpp"
#include "OrvantaMac/Widgets/Pill.hpp"
#include "QtWarnings.hpp"
#include "Support/Contrast.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVPersistence/StoreSettings.hpp"

#include <QAccessible>
#include <QDateTime>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using live::LiveHeader;
using live::PillButton;
using live::PillFace;
using live::SilenceArmedButton;
using live::StationQuickButton;
using live::ThemeToggle;
using namespace std::chrono_literals;

// The texts of a pill's text parts, in order.
QStringList texts(const PillFace& face) {
    QStringList out;
    for (const auto& part : face.parts)
        if (part.kind == live::PillPart::Kind::text) out << part.value;
    return out;
}

// Runs a single-shot timer now, through its own timeout, and waits until it ran.
void runNow(QTimer* timer) {
    ASSERT_NE(timer, nullptr);
    QPointer<QTimer> alive(timer);
    bool ran = false;
    auto connection = QObject::connect(timer, &QTimer::timeout, timer, [&ran] { ran = true; });
    timer->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, kLiveWaitMs));
    if (alive) QObject::disconnect(connection);
}

// Runs a pending single-shot timer now.
void fire(QTimer* timer) {
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->isActive());
    runNow(timer);
}

// The header on a page of its own, in a window with a theme; the page stands for the live page.
struct HeaderWindow {
    QWidget window;
    Theme theme;
    QWidget* page;
    LiveHeader* header;

    HeaderWindow(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight,
                 std::function<std::int64_t()> clock = {})
        : theme(&window, dark) {
        window.setLayoutDirection(direction);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        page = new QWidget(&window);
        outer->addWidget(page);
        auto* stack = new QVBoxLayout(page);
        // The live page's padding; the header gets the window's content width less the sidebar and it.
        stack->setContentsMargins(20, 16, 20, 16);
        header = new LiveHeader(model, page, std::move(clock));
        stack->addWidget(header);
        stack->addStretch(1);
    }
    // The header at `width`, the page around it.
    void show(int headerWidth = 936) {
        window.resize(headerWidth + 40, 140);
        window.show();
        QCoreApplication::processEvents();
    }
};

// Reads the server's messages to a device until `until` arrives; counts the silence modes on the way.
struct SilenceLog {
    std::vector<bool> modes;
};

SilenceLog readUntil(CrewDevice& crew, ServerMessage::Case until) {
    SilenceLog log;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        auto message = crew.link.receive(50ms);
        if (!message || !message->text) continue;
        auto decoded = WireCodec::decodeServer(message->data);
        if (decoded.message.kind() == ServerMessage::Case::silenceMode)
            log.modes.push_back(decoded.message.as<SilenceModePayload>()->active);
        if (decoded.message.kind() == until) return log;
    }
    ADD_FAILURE() << "the awaited message never came";
    return log;
}

class LiveHeaderEngine : public JoinedStation {};

// ---- Silence ---------------------------------------------------------------------------------------------

TEST_F(LiveHeaderEngine, SilenceNeedsAConfirmingClickAfterTheGuardTimeAndOneClickToEnd) {
    AppModel& model = bootJoined();
    auto foh = device("foh");

    // A click at each time (ms on the injected clock); -1 lets the 8 s disarm timer run out.
    struct Case {
        const char* name;
        std::vector<std::int64_t> clicks;
        bool armedAfter;
        bool silenced;
    };
    const Case cases[] = {
        {"one click arms", {0}, true, false},
        {"a double click only arms", {0, 200}, true, false},
        {"exactly the guard time is too early", {0, 350}, true, false},
        {"a click after the guard time fires", {0, 500}, false, true},
        {"an early click does not renew the arming", {0, 200, 5000}, false, true},
        {"the arming runs out without a request", {0, -1}, false, false},
        {"after running out a click arms again", {0, -1, 9000}, true, false},
    };
    std::int64_t now = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderWindow ui(model, true, Qt::LeftToRight, [&now] { return now; });
        ui.show();
        SilenceArmedButton* button = ui.header->silenceButton();
        ASSERT_FALSE(button->armed()) << "a new button starts unarmed";
        EXPECT_EQ(button->label(), catalog("p.live.silentMode"));
        const std::int64_t start = now;
        for (std::int64_t at : c.clicks) {
            if (at < 0) {
                fire(button->disarmTimer());
                EXPECT_EQ(button->label(), catalog("p.live.silentMode"));
                continue;
            }
            now = start + at;
            click(button);
            if (button->armed()) {
                EXPECT_EQ(button->label(), catalog("p.live.silenceArmed"));
                EXPECT_EQ(button->tint(), std::optional<Token>(Token::danger));
                EXPECT_EQ(button->font().weight(), QFont::Bold);
                EXPECT_TRUE(button->disarmTimer()->isActive());
            }
        }
        EXPECT_EQ(button->armed(), c.armedAfter);
        EXPECT_EQ(button->disarmTimer()->isActive(), c.armedAfter);
        if (c.silenced) {
            // Idle until the server announces the mode, then the way out.
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.silenceActive(); }, kLiveWaitMs));
            EXPECT_EQ(button->label(), catalog("p.live.cancelSilence"));
            EXPECT_EQ(button->symbol(), QStringLiteral("speaker.wave.2.fill"));
            EXPECT_TRUE(ui.header->silencePill()->isVisible());
            // One click ends it, a second after the one that switched it on: no arming step.
            now += 1000;
            click(button);
            EXPECT_FALSE(button->armed());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model.silenceActive(); }, kLiveWaitMs));
            EXPECT_EQ(button->label(), catalog("p.live.silentMode"));
            EXPECT_FALSE(ui.header->silencePill()->isVisible());
        }
        // The requests reach the crew in order, before the announcement sent after them.
        model.announce("barrier", 0);
        const SilenceLog log = readUntil(*foh, ServerMessage::Case::urgentAlert);
        EXPECT_EQ(log.modes, c.silenced ? std::vector<bool>({true, false}) : std::vector<bool>());
        now += 60000;
    }
}

TEST_F(LiveHeaderEngine, SilenceSwitchedElsewhereDisarmsTheButton) {
    AppModel& model = bootJoined();
    std::int64_t now = 0;
    HeaderWindow ui(model, false, Qt::LeftToRight, [&now] { return now; });
    ui.show();
    SilenceArmedButton* button = ui.header->silenceButton();
    click(button);
    ASSERT_TRUE(button->armed());
    // The tray panel's path: the model asks the engine itself.
    model.toggleSilence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.silenceActive(); }, kLiveWaitMs));
    EXPECT_FALSE(button->armed());
    EXPECT_FALSE(button->disarmTimer()->isActive());
    EXPECT_EQ(button->label(), catalog("p.live.cancelSilence"));
    EXPECT_EQ(button->tint(), std::nullopt);

    // Armed again after it ended elsewhere, a late click does not fire on a mode the operator never saw.
    click(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.silenceActive(); }, kLiveWaitMs));
    click(button);
    ASSERT_TRUE(button->armed());
    model.toggleSilence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.silenceActive(); }, kLiveWaitMs));
    now += 1000;
    click(button);
    EXPECT_FALSE(button->armed()) << "the click while silenced ends silence, it does not arm";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.silenceActive(); }, kLiveWaitMs));
}

// ---- Theme, pairing, live pill ---------------------------------------------------------------------------

TEST_F(LiveHeaderEngine, TheToggleStoresTheOtherSchemeAndThePairingChipOpensItsCard) {
    AppModel& model = bootJoined();
    struct Case {
        bool dark;
        const char* text;
        const char* symbol;
        const char* stored;
    };
    for (const Case& c : {Case{true, "p.live.dayMode", "sun.max.fill", "light"},
                          Case{false, "p.live.nightMode", "moon.fill", "dark"}}) {
        SCOPED_TRACE(c.stored);
        HeaderWindow ui(model, c.dark);
        ui.show();
        ThemeToggle* toggle = ui.header->themeToggle();
        EXPECT_EQ(toggle->dark(), c.dark);
        EXPECT_EQ(texts(toggle->face()), QStringList{catalog(c.text)});
        EXPECT_EQ(toggle->face().parts.front().value, QLatin1String(c.symbol));
        click(toggle);
        EXPECT_EQ(model.panelTheme(), c.stored);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.settingWritesPending(); }, kLiveWaitMs));
        EXPECT_EQ(model.store()->setting(SettingKey::panelTheme), std::optional<std::string>(c.stored));
        // The window's scheme follows the model elsewhere (the shell); here the test switches it.
        ui.theme.setDark(!c.dark);
        EXPECT_EQ(toggle->dark(), !c.dark);
    }

    // Wide enough for everything: the wordmark leads, the chips gather at the trailing end.
    HeaderWindow ui(model, true);
    ui.show(1300);
    EXPECT_TRUE(ui.header->wordmark()->isVisible());
    EXPECT_FALSE(ui.header->themeToggle()->face().collapsed);
    EXPECT_FALSE(ui.header->pairingChip()->face().collapsed);
    EXPECT_EQ(ui.header->pairingChip()->geometry().right(), ui.header->width() - 1);
    EXPECT_FALSE(
        test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("live-header-en-dark-wide"))
            .isEmpty());
    EXPECT_EQ(texts(ui.header->livePill()->face()), QStringList{QStringLiteral("LIVE")});
    EXPECT_EQ(ui.header->livePill()->face().parts.front().tone.token, Token::ok);
    PillButton* chip = ui.header->pairingChip();
    EXPECT_EQ(texts(chip->face()),
              (QStringList{catalog("p.live.pairingCodeColon"), QString::fromStdString(model.pairingCode())}));
    EXPECT_NE(model.pairingCode(), "------");

    QSignalSpy shown(ui.header, &LiveHeader::qrShownChanged);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click(chip);
        ASSERT_TRUE(ui.header->qrShown());
        ASSERT_NE(ui.header->popover(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui.header->popover()->isVisible(); }, kLiveWaitMs));
        const QRect card = ui.header->popover()->frameGeometry();
        const QRect anchor(chip->mapToGlobal(QPoint()), chip->size());
        const QRect screen = shell::usableArea(*chip->window());
        if (anchor.bottom() + card.height() + 8 < screen.bottom()) {
            EXPECT_GE(card.top(), anchor.bottom()) << "the card opens under the chip";
        }
        const bool clamped = card.left() <= screen.left() || card.right() >= screen.right();
        EXPECT_TRUE(clamped || std::abs(card.center().x() - anchor.center().x()) <= 1)
            << "centred on the chip unless held on the screen";
        // Dismissed by Escape, the card tells the header, and the chip opens it again.
        QTest::keyClick(ui.header->popover(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.header->qrShown(); }, kLiveWaitMs));
        EXPECT_FALSE(ui.header->popover()->isVisible());
    }
    EXPECT_EQ(shown.count(), 4);
}

// ---- Quick messages --------------------------------------------------------------------------------------

TEST_F(LiveHeaderEngine, AQuickButtonSendsItsMessageAndTicksUntilTheFirstTimerRunsOut) {
    AppModel& model = bootJoined();
    editShow([](auto& show) {
        show.buttons.push_back(
            PttButton{"q-standby", "production", "Standby", PttButtonKind::quick, "foh", 0, 0});
    });
    auto foh = device("foh");

    QWidget window;
    Theme theme(&window, true);
    auto* stack = new QVBoxLayout(&window);
    auto* bar = new TalkBar(model, &window);
    stack->addWidget(bar);
    window.resize(936, 400);
    window.show();
    ASSERT_EQ(bar->quickChips().size(), 1u);
    StationQuickButton* button = bar->quickChips().front();
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Standby"));
    const auto sample = [&] {
        const QImage image = button->grab().toImage();
        return image.pixelColor(image.width() - 5 * image.width() / button->width(), image.height() / 2);
    };
    EXPECT_EQ(sample(), OV::raised(true));

    // Two clicks, each a message; the tick shows from the first. Checked before anything runs the event
    // loop: the 0.9 s timers are real ones and could clear the tick on a slow machine.
    const QSize hint = button->sizeHint();
    const QRect place = button->geometry();
    click(button);
    click(button);
    EXPECT_TRUE(button->sent());
    EXPECT_EQ(texts(button->face()), QStringList{QStringLiteral("✓ Standby")});
    EXPECT_EQ(sample(), OV::ok()) << "green while ticked";
    // Its label reads on the green (white stands at 1.9:1 there).
    EXPECT_GE(contrastRatio(button->face().parts.front().tone.resolve(true), OV::ok()), 4.5);
    EXPECT_FALSE(test::picture(window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("talk-bar-quick-sent"))
                     .isEmpty());
    QList<QPointer<QTimer>> timers;
    for (QTimer* timer : button->tickTimers())
        timers << timer;
    ASSERT_EQ(timers.size(), 2);
    // From here the test runs them itself.
    for (QTimer* timer : timers)
        timer->stop();
    // The tick does not widen the button: nothing in the bar moves under the pointer.
    EXPECT_EQ(button->sizeHint(), hint);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(button->geometry(), place);

    for (int i = 0; i < 2; ++i) {
        const auto received = foh->next(ServerMessage::Case::quickMessageReceived);
        ASSERT_TRUE(received) << "message " << i << " never reached the target role";
        const auto& payload = *received->as<QuickMessageReceivedPayload>();
        EXPECT_EQ(payload.label, "Standby");
        EXPECT_EQ(payload.fromRoleId, "production");
        EXPECT_EQ(payload.targetRoleIds, std::vector<std::string>{"foh"});
    }
    EXPECT_TRUE(button->sent()) << "the tick waits for its timers";

    // The first timer to run out clears the tick; the second one finds nothing to do.
    ASSERT_TRUE(timers.front());
    runNow(timers.front());
    EXPECT_FALSE(button->sent());
    EXPECT_EQ(texts(button->face()), QStringList{QStringLiteral("Standby")});
    EXPECT_EQ(sample(), OV::raised(true));
    EXPECT_EQ(button->sizeHint(), hint);
    EXPECT_EQ(button->geometry(), place);
    ASSERT_EQ(button->tickTimers().size(), 1);
    ASSERT_TRUE(timers.back());
    runNow(timers.back());
    EXPECT_FALSE(button->sent());
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->tickTimers().isEmpty(); }, kLiveWaitMs));
}

// ---- Without an engine -----------------------------------------------------------------------------------

// A model that never boots, on a wall clock the test sets.
class LiveHeaderView : public ShellFixture {
protected:
    AppModel& makeClockedModel() {
        options_.clock = [this] { return now_; };
        return makeModel();
    }
    // A local time of day today.
    static SystemTime at(int hour, int minute, int second, int ms = 0) {
        const QDateTime local(QDate(2026, 3, 14), QTime(hour, minute, second, ms));
        return SystemTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
    }
    SystemTime now_ = at(21, 7, 5, 250);
};

TEST_F(LiveHeaderView, TheTimerChipCountsDownInWholeSecondsAndTurnsRedAtTen) {
    AppModel& model = makeClockedModel();
    HeaderWindow ui(model, true);
    ui.show();
    live::Pill* chip = ui.header->timerChip();
    EXPECT_FALSE(chip->isVisible()) << "no timer, no chip";

    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> left; // none: no end time
        std::optional<std::string> label;
        bool shown;
        QString time;
        Token tone;
    };
    const Case cases[] = {
        {"75 s", 75s, "Doors", true, QStringLiteral("1:15"), Token::warn},
        {"a part second is cut", 75900ms, "Doors", true, QStringLiteral("1:15"), Token::warn},
        {"11 s still warns", 11s, "Doors", true, QStringLiteral("0:11"), Token::warn},
        {"10 s", 10s, "Doors", true, QStringLiteral("0:10"), Token::danger},
        {"over", -5s, "Doors", true, QStringLiteral("0:00"), Token::danger},
        {"two hours stay minutes", 7200s, "Show", true, QStringLiteral("120:00"), Token::warn},
        {"an empty label still shows", 30s, "", true, QStringLiteral("0:30"), Token::warn},
        {"an end without a label", 30s, std::nullopt, false, QString(), Token::warn},
        {"a label without an end", std::nullopt, "Doors", false, QString(), Token::warn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setTimerEndsAt(std::nullopt);
        model.setTimerLabel(c.label);
        if (c.left) model.setTimerEndsAt(now_ + *c.left);
        EXPECT_EQ(chip->isVisible(), c.shown);
        if (!c.shown) continue;
        const QStringList parts = texts(chip->face());
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[0], QString::fromStdString(*c.label) + QStringLiteral(" ·"));
        EXPECT_EQ(parts[1], c.time);
        EXPECT_EQ(chip->accessibleName(),
                  (QString::fromStdString(*c.label) + QStringLiteral(" · ") + c.time).trimmed());
        for (const auto& part : chip->face().parts)
            EXPECT_EQ(part.tone.token, c.tone);
        EXPECT_EQ(chip->face().fill.token, c.tone);
        EXPECT_DOUBLE_EQ(chip->face().fill.opacity, 0.14);
    }

    // A label from the server is shown as it is, never as markup.
    model.setTimerLabel(std::string("<b>Doors</b>"));
    model.setTimerEndsAt(now_ + 75s);
    EXPECT_EQ(texts(chip->face()).front(), QStringLiteral("<b>Doors</b> ·"));
}

TEST_F(LiveHeaderView, TheClocksTickRepaintWithoutLayingOutTheRow) {
    const auto restore = qScopeGuard([previous = QLocale()] { QLocale::setDefault(previous); });
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    AppModel& model = makeClockedModel();
    model.setTimerLabel(std::string("Doors"));
    model.setTimerEndsAt(now_ + 602s);
    HeaderWindow ui(model, true);
    ui.show();
    LiveHeader& header = *ui.header;
    EXPECT_EQ(texts(header.clockChip()->face()), QStringList{QStringLiteral("21:07:05")});
    EXPECT_EQ(texts(header.timerChip()->face()).back(), QStringLiteral("10:02"));
    EXPECT_TRUE(header.ticker()->isActive()) << "ticks while shown";

    // Five ticks, one second apart: the texts change, nothing is laid out again.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    LayoutRequestCounter onPage(ui.page);
    LayoutRequestCounter onHeader(&header);
    for (int i = 1; i <= 5; ++i) {
        now_ += 1s;
        fire(header.ticker());
        ASSERT_TRUE(header.ticker()->isActive()) << "the next tick is due";
        EXPECT_EQ(texts(header.clockChip()->face()).front(),
                  QStringLiteral("21:07:%1").arg(5 + i, 2, 10, QLatin1Char('0')));
        // From 10:01 down to 9:57: one digit fewer, the same width.
        const int left = 602 - i;
        EXPECT_EQ(texts(header.timerChip()->face()).back(),
                  QStringLiteral("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0')));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(onPage.count, 0);
    EXPECT_EQ(onHeader.count, 0);

    // No tick while hidden.
    ui.window.hide();
    EXPECT_FALSE(header.ticker()->isActive());
}

TEST(LiveHeaderClock, HourMinuteSecondInTwoDigitsWithoutAMarker) {
    struct Case {
        const char* locale;
        QTime time;
        const char* expected;
    };
    for (const Case& c :
         {Case{"en_US", QTime(21, 7, 5), "21:07:05"}, Case{"en_US", QTime(9, 5, 0), "09:05:00"},
          Case{"en_GB", QTime(0, 0, 9), "00:00:09"}, Case{"he_IL", QTime(13, 45, 59), "13:45:59"},
          Case{"de_DE", QTime(23, 59, 59), "23:59:59"}, Case{"fi_FI", QTime(21, 7, 5), "21.07.05"},
          // "HH 'h' mm": a word between hour and minute is no separator.
          Case{"fr_CA", QTime(21, 7, 5), "21:07:05"}}) {
        SCOPED_TRACE(c.locale);
        const QString shown = LiveHeader::clockText(c.time, QLocale(QLatin1String(c.locale)));
        EXPECT_EQ(shown, QLatin1String(c.expected));
    }
}

TEST(LiveHeaderWordmark, TheSchemesImageOrNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage night(120, 20, QImage::Format_ARGB32);
    night.fill(Qt::white);
    QImage day(90, 30, QImage::Format_ARGB32);
    day.fill(Qt::black);
    ASSERT_TRUE(night.save(dir.filePath(QStringLiteral("brand-wordmark.png"))));
    ASSERT_TRUE(day.save(dir.filePath(QStringLiteral("brand-wordmark-day.png"))));
    EXPECT_EQ(LiveHeader::brandWordmark(true, dir.path()).size(), QSize(90, 30));
    EXPECT_EQ(LiveHeader::brandWordmark(false, dir.path()).size(), QSize(120, 20));

    QFile broken(dir.filePath(QStringLiteral("brand-wordmark.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a picture");
    broken.close();
    EXPECT_TRUE(LiveHeader::brandWordmark(false, dir.path()).isNull());
    EXPECT_TRUE(LiveHeader::brandWordmark(true, dir.path() + QStringLiteral("/absent")).isNull());

    live::Wordmark mark;
    mark.setImage(LiveHeader::brandWordmark(true, dir.path()));
    EXPECT_EQ(mark.sizeHint(), QSize(90, 30)) << "30 high, the width from the aspect";
}

TEST_F(LiveHeaderView, BeforeTheServerIsUpThePillSaysStoppedAndTheCodeIsDashes) {
    AppModel& model = makeClockedModel();
    HeaderWindow ui(model, false);
    ui.show();
    const PillFace& live = ui.header->livePill()->face();
    EXPECT_EQ(texts(live), QStringList{catalog("p.live.stopped")});
    for (const auto& part : live.parts)
        EXPECT_EQ(part.tone.token, Token::danger);
    EXPECT_EQ(texts(ui.header->pairingChip()->face()).back(), QStringLiteral("------"));
    EXPECT_FALSE(ui.header->wordmark()->hasImage()) << "the application has no wordmark image";
    EXPECT_EQ(ui.header->wordmark()->text(), QStringLiteral("Tessavane Orvanta"));
    EXPECT_FALSE(ui.header->silencePill()->isVisible());
}

// The pairing card lies wholly on the screen of its button's window wherever the button is: under it where
// there is room, over it where only there is, and moved onto the screen when the button is partly or wholly
// off it, as a button scrolled out of the page's sight is when a screen reader presses it.
TEST_F(LiveHeaderView, ThePairingCardLiesWhollyOnTheScreenWhereverItsButtonIs) {
    AppModel& model = makeModel();
    const QRect small(0, 0, 1024, 600);
    const QRect beside(1920, 120, 1280, 720); // a second screen, right of the first and lower
    enum class Side { under, over, onScreen };
    struct Case {
        const char* name;
        QRect area;
        QPoint window; // where the 400 x 300 window stands
        int buttonY;   // the button's top in the window's scrolled page (its sight is 0..300)
        Qt::LayoutDirection direction;
        Side side;
    };
    const Case cases[] = {
        {"room under the button", small, {300, 0}, 40, Qt::LeftToRight, Side::under},
        {"room only over the button", small, {300, 260}, 260, Qt::RightToLeft, Side::over},
        {"scrolled above the window at the screen's top",
         small,
         {300, 0},
         -150,
         Qt::LeftToRight,
         Side::onScreen},
        {"scrolled above, right to left", small, {300, 0}, -150, Qt::RightToLeft, Side::onScreen},
        {"partly above the screen", small, {300, 0}, -14, Qt::LeftToRight, Side::onScreen},
        {"scrolled below the screen's foot", small, {300, 400}, 500, Qt::LeftToRight, Side::onScreen},
        {"partly below the screen", small, {300, 400}, 190, Qt::RightToLeft, Side::onScreen},
        {"the window past the screen's left edge", small, {-300, 0}, 40, Qt::RightToLeft, Side::under},
        {"the window past the screen's right edge", small, {880, 0}, 40, Qt::LeftToRight, Side::under},
        {"another screen, scrolled above it", beside, {2400, 120}, -200, Qt::RightToLeft, Side::onScreen},
        {"another screen, past its left edge", beside, {1700, 120}, 40, Qt::LeftToRight, Side::under},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standWindowsOn(c.area);
        QWidget window;
        Theme theme(&window, true);
        window.setLayoutDirection(c.direction);
        auto* scroller = new QScrollArea(&window);
        scroller->setGeometry(0, 0, 400, 300);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setFrameShape(QFrame::NoFrame);
        auto* page = new QWidget;
        page->resize(400, 3000);
        auto* button = new QPushButton(QStringLiteral("Pairing QR"), page);
        button->setGeometry(140, 1400, 120, 28);
        scroller->setWidget(page);
        window.resize(400, 300);
        window.move(c.window);
        window.show();
        scroller->verticalScrollBar()->setValue(1400 - c.buttonY);
        QCoreApplication::processEvents();
        const QRect anchor(button->mapToGlobal(QPoint()), button->size());
        ASSERT_EQ(anchor.top(), window.geometry().top() + c.buttonY);

        live::PairingPopover popover(model, button);
        // The card as it stands with a link: the code and its hint, its tallest.
        popover.card()->showPairing("orvanta2://join?host=192.168.1.20&port=47610&code=482913", "482913");
        popover.open();
        ASSERT_TRUE(popover.isVisible());
        const QRect card = popover.frameGeometry();
        EXPECT_TRUE(c.area.contains(card))
            << "card " << card.x() << "," << card.y() << " " << card.width() << "x" << card.height() << " on "
            << c.area.x() << "," << c.area.y() << " " << c.area.width() << "x" << c.area.height();
        ASSERT_GT(card.height(), 400) << "the card with its code";
        if (c.side == Side::under) {
            EXPECT_GE(card.top(), anchor.bottom()) << "under the button";
            const bool held = card.left() == c.area.left() || card.right() == c.area.right();
            EXPECT_TRUE(held || std::abs(card.center().x() - anchor.center().x()) <= 1)
                << "centred on the button unless held on the screen";
        }
        if (c.side == Side::over) {
            EXPECT_LE(card.bottom(), anchor.top()) << "over the button";
        }
        popover.hide();
    }
}

// The card opened while the server starts is short (a line in place of the code); the code arrives while it
// is open and the card grows by the code's height, or the start fails and it shrinks. Either way it stays
// wholly on the screen and against its button, on the side it opened on.
TEST_F(LiveHeaderView, ThePairingCardStaysOnTheScreenWhenItGrowsOrShrinksWhileOpen) {
    AppModel& model = makeModel();
    const QRect small(0, 0, 1024, 600);
    standWindowsOn(small);
    const std::string link = "orvanta2://join?host=192.168.1.20&port=47610&code=482913";
    struct Case {
        const char* name;
        int windowY; // the 400 x 100 window's top; its button stands at its top
        bool over;   // the card opens over the button (no room under it for the card with the code)
        bool grows;  // the code arrives while it is open; else the start fails
    };
    const Case cases[] = {
        {"under the button, the code arrives", 0, false, true},
        {"over the button, the code arrives", 500, true, true},
        {"over the button, the start fails", 500, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        Theme theme(&window, true);
        auto* button = new QPushButton(QStringLiteral("Pairing QR"), &window);
        button->setGeometry(140, 10, 120, 28);
        window.setGeometry(300, c.windowY, 400, 100);
        window.show();
        QCoreApplication::processEvents();
        const QRect anchor(button->mapToGlobal(QPoint()), button->size());

        live::PairingPopover popover(model, button);
        if (c.grows)
            popover.card()->showPairing(std::nullopt, "482913");
        else
            popover.card()->showPairing(link, "482913");
        popover.open();
        ASSERT_TRUE(popover.isVisible());
        const int before = popover.frameGeometry().height();
        if (c.grows)
            popover.card()->showPairing(link, "482913");
        else
            popover.card()->showPairing(std::nullopt, "482913", true);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return (popover.frameGeometry().height() > before) == c.grows && popover.height() != before;
            },
            kLiveWaitMs))
            << "the card takes its new size";
        QCoreApplication::processEvents();
        const QRect card = popover.frameGeometry();
        EXPECT_TRUE(small.contains(card))
            << "card " << card.x() << "," << card.y() << " " << card.width() << "x" << card.height();
        if (c.over) {
            EXPECT_LE(card.bottom(), anchor.top()) << "over the button";
            EXPECT_GE(card.bottom(), anchor.top() - 10) << "against the button";
        } else {
            EXPECT_GE(card.top(), anchor.bottom()) << "under the button";
            EXPECT_LE(card.top(), anchor.bottom() + 10) << "against the button";
        }
        popover.hide();
    }
}

TEST_F(LiveHeaderView, TheToggleLightsUpUnderThePointerAndGoesBack) {
    AppModel& model = makeClockedModel();
    HeaderWindow ui(model, true);
    ui.show();
    ThemeToggle* toggle = ui.header->themeToggle();
    EXPECT_EQ(toggle->cursor().shape(), Qt::PointingHandCursor);
    const auto close = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2 && std::abs(a.alpha() - b.alpha()) <= 2;
    };
    QColor hoverFill = OV::text(true);
    hoverFill.setAlphaF(0.1f);
    struct Step {
        bool inside;
        QColor fill;
        QColor ink;
    };
    for (const Step& step :
         {Step{true, hoverFill, OV::text(true)}, Step{false, OV::raised(true), OV::muted(true)}}) {
        SCOPED_TRACE(step.inside ? "entered" : "left");
        if (step.inside) {
            QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
            QApplication::sendEvent(toggle, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(toggle, &leave);
        }
        EXPECT_EQ(toggle->hovering(), step.inside);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return close(toggle->face().fill.resolve(true), step.fill) &&
                       close(toggle->face().parts.front().tone.resolve(true), step.ink);
            },
            kLiveWaitMs));
    }
}

// Every language at the smallest window, in the widest states: a timer running, the silence button armed
// or silence on. Hebrew mirrors the row but not the clock.
TEST_F(LiveHeaderView, EveryLanguageFitsTheSmallestWindowAndHebrewMirrors) {
    AppModel& model = makeClockedModel();
    model.setTimerLabel(std::string("Intermission"));
    model.setTimerEndsAt(now_ + 15min);
    constexpr int headerWidth = 1060 - 84 - 40;

    struct Case {
        AppLocale locale;
        bool dark;
        bool silenced;
        const char* picture;
    };
    std::vector<Case> cases;
    for (AppLocale locale :
         {AppLocale::en, AppLocale::de, AppLocale::fr, AppLocale::es, AppLocale::ru, AppLocale::he})
        for (bool silenced : {false, true})
            cases.push_back({locale, locale != AppLocale::he, silenced, nullptr});
    cases.push_back({AppLocale::en, true, false, "live-header-en-dark"});
    cases.push_back({AppLocale::he, false, true, "live-header-he-light"});
    cases.push_back({AppLocale::fr, true, false, "live-header-fr-dark"});

    std::int64_t clock = 0;
    for (const Case& c : cases) {
        LocaleSwitch::shared().setCurrent(c.locale);
        SCOPED_TRACE(std::string(L10n::t("p.live.silentMode")) + (c.silenced ? " on" : " armed"));
        model.setSilenceActive(c.silenced);
        QtWarnings warnings;
        const bool rtl = c.locale == AppLocale::he;
        HeaderWindow ui(model, c.dark, rtl ? Qt::RightToLeft : Qt::LeftToRight, [&clock] { return clock; });
        ui.show(headerWidth);
        LiveHeader& header = *ui.header;
        if (!c.silenced) {
            click(header.silenceButton());
            ASSERT_TRUE(header.silenceButton()->armed());
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(header.width(), headerWidth);
        EXPECT_LE(header.minimumSizeHint().width(), headerWidth);

        // Every part inside the row, none on another, and the safety texts whole.
        std::vector<QWidget*> row;
        for (QWidget* child : header.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible()) row.push_back(child);
        std::sort(row.begin(), row.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_GE(row[i]->x(), 0) << row[i]->objectName().toStdString();
            EXPECT_LE(row[i]->geometry().right(), header.width() - 1) << row[i]->objectName().toStdString();
            if (i > 0) {
                EXPECT_GT(row[i]->x(), row[i - 1]->geometry().right()) << row[i]->objectName().toStdString();
            }
        }
        EXPECT_FALSE(header.silenceButton()->isElided());
        // The toggle and the pairing chip leave their text out rather than show it cut.
        EXPECT_FALSE(header.themeToggle()->isElided());
        EXPECT_FALSE(header.pairingChip()->isElided());
        EXPECT_FALSE(header.livePill()->isElided());
        EXPECT_GE(header.clockChip()->width(), header.clockChip()->sizeHint().width());
        EXPECT_GE(header.timerChip()->width(), header.timerChip()->minimumSizeHint().width());
        EXPECT_EQ(header.silencePill()->isVisible(), c.silenced);

        // Mirrored: the wordmark at the right, the pairing chip at the left; the clock reads left to right.
        const int wordmarkX = header.wordmark()->x();
        const int pairingX = header.pairingChip()->x();
        EXPECT_EQ(wordmarkX > pairingX, rtl);
        EXPECT_EQ(header.clockChip()->layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(header.livePill()->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);

        // Every control has a name.
        for (QWidget* widget : header.findChildren<QWidget*>()) {
            if (!qobject_cast<QAbstractButton*>(widget) || !widget->isVisible()) continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                << widget->metaObject()->className();
        }
        if (c.picture) {
            EXPECT_FALSE(
                test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(c.picture)).isEmpty());
        }
        EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
    }
    model.setSilenceActive(false);
}

// The timer's digits keep to the chip's trailing end: from "10:00" to "9:59" the last digit stays put.
TEST_F(LiveHeaderView, TheCountdownKeepsToTheChipsTrailingEnd) {
    AppModel& model = makeClockedModel();
    model.setTimerLabel(std::string("Doors"));
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const bool rtl = direction == Qt::RightToLeft;
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        model.setTimerEndsAt(std::nullopt);
        model.setTimerEndsAt(now_ + 600s);
        HeaderWindow ui(model, !rtl, direction);
        ui.show();
        live::Pill* chip = ui.header->timerChip();
        // The outermost column of ink toward the chip's trailing end, inside its rounded ends.
        const auto trailingInk = [&] {
            const QImage image =
                ui.window.grab(QRect(chip->mapTo(&ui.window, QPoint()), chip->size())).toImage();
            const QColor fill = image.pixelColor(image.width() / 2, 1);
            const int inset = image.height() / 2;
            for (int i = inset; i < image.width() - inset; ++i) {
                const int x = rtl ? i : image.width() - 1 - i;
                for (int y = 2; y < image.height() - 2; ++y) {
                    const QColor c = image.pixelColor(x, y);
                    if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                            std::abs(c.blue() - fill.blue()) >
                        90)
                        return x;
                }
            }
            return -1;
        };
        ASSERT_EQ(texts(chip->face()).back(), QStringLiteral("10:00"));
        const int before = trailingInk();
        ASSERT_GE(before, 0);
        now_ += 1s;
        fire(ui.header->ticker());
        ASSERT_EQ(texts(chip->face()).back(), QStringLiteral("9:59"));
        const int after = trailingInk();
        EXPECT_LE(std::abs(after - before), 2) << before << " then " << after;
    }
}

// A focus ring marks a focus the keyboard brought, not the one a window gives its first control.
TEST_F(LiveHeaderView, OnlyAFocusTheKeyboardBroughtIsRinged) {
    AppModel& model = makeClockedModel();
    HeaderWindow ui(model, true);
    ui.show();
    ui.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.window));
    ThemeToggle* toggle = ui.header->themeToggle();
    SilenceArmedButton* silence = ui.header->silenceButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->hasFocus(); }, kLiveWaitMs))
        << "the window gives the focus to its first control";
    const QImage givenByWindow = toggle->grab().toImage();
    toggle->clearFocus();
    const QImage plainToggle = toggle->grab().toImage();
    const QImage plainSilence = silence->grab().toImage();
    EXPECT_EQ(givenByWindow, plainToggle) << "the first focus is not ringed";

    // Tab and Backtab from the keyboard.
    toggle->setFocus(Qt::ActiveWindowFocusReason);
    QTest::keyClick(toggle, Qt::Key_Tab);
    ASSERT_TRUE(silence->hasFocus());
    EXPECT_NE(silence->grab().toImage(), plainSilence) << "ringed after Tab";
    QTest::keyClick(silence, Qt::Key_Backtab);
    ASSERT_TRUE(toggle->hasFocus());
    EXPECT_NE(toggle->grab().toImage(), plainToggle) << "ringed after Backtab";

    // Every other reason, in turn: the window or a pop-up giving the focus back keeps what was shown.
    struct Step {
        const char* name;
        Qt::FocusReason reason;
        bool ringed;
    };
    const Step steps[] = {
        {"a click", Qt::MouseFocusReason, false},
        {"the window given back after a click", Qt::ActiveWindowFocusReason, false},
        {"Tab", Qt::TabFocusReason, true},
        {"the window given back after Tab", Qt::ActiveWindowFocusReason, true},
        {"a pop-up closed after Tab", Qt::PopupFocusReason, true},
        {"a shortcut", Qt::ShortcutFocusReason, false},
        {"a pop-up closed after a shortcut", Qt::PopupFocusReason, false},
        {"Backtab", Qt::BacktabFocusReason, true},
        {"set by the program", Qt::OtherFocusReason, false},
    };
    for (const auto& [control, plain] : {std::pair<QWidget*, QImage>(toggle, plainToggle),
                                         std::pair<QWidget*, QImage>(silence, plainSilence)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            control->clearFocus();
            control->setFocus(step.reason);
            ASSERT_TRUE(control->hasFocus());
            EXPECT_EQ(control->grab().toImage() != plain, step.ringed);
        }
    }
}

// What the row leaves out as it narrows: first the wordmark (whole or not at all), then the theme toggle's
// text, then the pairing chip's caption. Arming the silence button (a longer label) changes none of it.
TEST_F(LiveHeaderView, TheRowLeavesOutTheWordmarkThenTheTogglesTextThenThePairingCaption) {
    const AppLocale previous = LocaleSwitch::shared().current();
    const auto restore = qScopeGuard([previous] { LocaleSwitch::shared().setCurrent(previous); });
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel& model = makeClockedModel();
    std::int64_t clock = 0;

    struct Shown {
        bool wordmark;
        bool toggleText;
        bool pairingCaption;
        bool operator==(const Shown&) const = default;
    };
    const auto shown = [](const LiveHeader& header) {
        return Shown{header.wordmark()->isVisible(), !header.themeToggle()->face().collapsed,
                     !header.pairingChip()->face().collapsed};
    };
    const auto describe = [](const Shown& s) {
        return std::string(s.wordmark ? "wordmark " : "") + (s.toggleText ? "toggle-text " : "") +
               (s.pairingCaption ? "pairing-caption" : "");
    };

    // An idle row (no timer, no silence) at a few widths, the smallest window's among them.
    struct Case {
        AppLocale locale;
        int width;
        Shown expected;
        const char* picture;
    };
    const Case cases[] = {
        {AppLocale::en, 1100, {true, true, true}, nullptr},
        {AppLocale::en, 936, {false, true, true}, "live-header-en-dark-idle"},
        {AppLocale::en, 750, {false, false, true}, nullptr},
        {AppLocale::en, 680, {false, false, false}, nullptr},
        {AppLocale::he, 936, {true, true, true}, "live-header-he-light-idle"},
        {AppLocale::he, 800, {false, true, true}, nullptr},
        {AppLocale::he, 620, {false, false, true}, nullptr},
    };
    for (const Case& c : cases) {
        LocaleSwitch::shared().setCurrent(c.locale);
        const bool rtl = c.locale == AppLocale::he;
        SCOPED_TRACE(std::string(rtl ? "he " : "en ") + std::to_string(c.width));
        HeaderWindow ui(model, !rtl, rtl ? Qt::RightToLeft : Qt::LeftToRight, [&clock] { return clock; });
        ui.show(c.width);
        ASSERT_EQ(ui.header->width(), c.width);
        EXPECT_EQ(shown(*ui.header), c.expected) << describe(shown(*ui.header));
        if (c.picture) {
            EXPECT_FALSE(
                test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(c.picture)).isEmpty());
        }
    }

    // Down the widths in one window, in English and in Hebrew: what is left out stays out, the wordmark is
    // never cut, and arming shows the same row.
    for (const AppLocale locale : {AppLocale::en, AppLocale::he}) {
        LocaleSwitch::shared().setCurrent(locale);
        const bool rtl = locale == AppLocale::he;
        SCOPED_TRACE(rtl ? "he" : "en");
        HeaderWindow ui(model, !rtl, rtl ? Qt::RightToLeft : Qt::LeftToRight, [&clock] { return clock; });
        ui.show(1300);
        LiveHeader& header = *ui.header;
        ASSERT_EQ(shown(header), (Shown{true, true, true})) << "everything in a wide row";
        Shown last = shown(header);
        for (int width = 1300; width >= 600; width -= 4) {
            ui.window.resize(width + 40, 140);
            QCoreApplication::processEvents();
            ASSERT_EQ(header.width(), width);
            SCOPED_TRACE(width);
            const Shown now = shown(header);
            EXPECT_FALSE(now.wordmark && !last.wordmark);
            EXPECT_FALSE(now.toggleText && !last.toggleText);
            EXPECT_FALSE(now.pairingCaption && !last.pairingCaption);
            last = now;
            if (now.wordmark) {
                EXPECT_GE(header.wordmark()->width(), header.wordmark()->sizeHint().width());
            }
            clock += 1000;
            click(header.silenceButton());
            ASSERT_TRUE(header.silenceButton()->armed());
            QCoreApplication::processEvents();
            EXPECT_EQ(shown(header), now)
                << describe(shown(header)) << " armed, " << describe(now) << " idle";
            // Short of the row's minimum even the safety label is squeezed; above it, never.
            if (header.minimumSizeHint().width() <= width) {
                EXPECT_FALSE(header.silenceButton()->isElided());
            }
            header.silenceButton()->disarm();
            QCoreApplication::processEvents();
            EXPECT_EQ(shown(header), now);
        }
    }
}

} // namespace
} // namespace ov::test
