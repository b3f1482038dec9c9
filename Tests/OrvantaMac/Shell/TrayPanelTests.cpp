// The tray panel: its texts from the model's state, the silence row's two taps, the copied details, the
// window that closes when it loses focus, its accessibility, its pictures (offscreen, written into the
// build tree for a person to look at) and the snapshot file.

#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVProtocol/PairingLink.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/ModelTestOptions.hpp"
#include "OrvantaMac/Shell/TrayActionRow.hpp"
#include "OrvantaMac/Shell/TrayPanel.hpp"
#include "OrvantaMac/Shell/TrayStyle.hpp"
#include "OrvantaMac/Widgets/SpentKey.hpp"
#include "QtWarnings.hpp"
#include "ShellTestSupport.hpp"
#include "Support/Contrast.hpp"
#include "Support/Pictures.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using State = HealthRing::RingState;
namespace fs = std::filesystem;

// OV_PICTURE_DIR has to be a string literal, because the path is made by joining it to "/tray"
// while compiling. It cannot be a run-time value.
const QString trayPictureDir = QStringLiteral(OV_PICTURE_DIR "/tray");
// 24 * 365 * 50 is 438,000 hours, so this moment lies fifty 365-day years after the clock's epoch.
// Start times are written as kNow minus a duration, which makes each expected uptime independent
// of the day the tests run.
const SystemTime kNow = SystemTime{} + std::chrono::hours(24 * 365 * 50);

// The key is looked up at the moment of the call, so an expectation built with it follows the
// language in force then. Where a test must prove the wording itself, it spells the text out.
QString qtext(const char* key) {
    return QString::fromStdString(L10n::t(key));
}

using test::kWaitMs;
using test::LanguageScope;

// A model that never boots, in a temporary data directory, on a fixed clock.
class ClockedModelHome {
public:
    // The clock lambda holds `this`, so the object must stay where it was built. dir_ and now are
    // declared before model: both exist when this body runs, and both outlive the model, which is
    // destroyed first, before its directory is removed.
    ClockedModelHome() {
        BootOptions o = test::quietBootOptions(fs::path(dir_.path().toStdString()));
        o.clock = [this] { return now; };
        model = std::make_unique<AppModel>(std::move(o));
    }
    // The model's clock reads this field on each call, so assigning to it moves time for the model
    // without any waiting. Nothing is told of the change; whoever needs the new time has to ask
    // again.
    SystemTime now = kNow;
    QTemporaryDir dir_;
    std::unique_ptr<AppModel> model;
};

// Finds a widget anywhere below the parent by both type and object name. A widget with the right
// name but another type gives null too. The failed expectation prints the name before the caller
// uses the pointer, so a renamed widget can be told from a wrong value.
template <class W>
W* child(const QWidget& parent, const char* name) {
    W* found = parent.findChild<W*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << "no " << name;
    return found;
}

// Reads the name through Qt's accessibility interface, the way a screen reader gets it. A widget
// without an interface gives an empty string, so a comparison with an expected text fails instead
// of crashing.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// ASSERT_TRUE needs a function that returns void, and it leaves this helper alone: the calling
// test goes on after a failure here.
void showPanel(TrayPanel& panel) {
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kWaitMs));
}

TrayFacts liveFacts() {
    TrayFacts f;
    f.serverRunning = true;
    f.connectedCount = 5;
    f.activeSpeakers = 2;
    f.serverStartedAt = kNow - 725min;
    f.pairingCode = "482913";
    f.pairingLink = "orvanta2://join?host=192.168.1.20&port=47800&pin=abc&code=482913&name=Hamlet";
    f.controlPort = 47800;
    f.showName = "Hamlet";
    return f;
}

// ---- Texts ----------------------------------------------------------------------------------------

struct StateCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and made of letters,
    // digits or underscores, as GoogleTest demands.
    const char* name;
    bool running;
    bool silence;
    std::int64_t connected;
    std::optional<std::string> error;
    State state;
    const char* titleKey;
    // The detail: a catalog key, or the text itself when `detailIsKey` is false.
    std::string detail;
    // Rows whose detail holds a count or an error message pass false and give the finished English
    // text. The others name a catalog key and leave this at its default.
    bool detailIsKey = true;
};

// GoogleTest finds this by the argument's type, so it has to stay in the type's namespace. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayPanelState : public ::testing::TestWithParam<StateCase> {};

// No panel is built here: the three functions are called on the facts alone. Facts that a row does
// not mention keep their defaults, so the result can depend on just the four that are set.
TEST_P(TrayPanelState, TitleAndDetailFollowTheServer) {
    const StateCase& c = GetParam();
    TrayFacts f;
    f.serverRunning = c.running;
    f.silenceActive = c.silence;
    f.connectedCount = c.connected;
    f.startupError = c.error;
    EXPECT_EQ(TrayPanel::stateOf(f), c.state);
    EXPECT_EQ(TrayPanel::stateTitle(c.state), L10n::t(c.titleKey));
    EXPECT_EQ(TrayPanel::stateDetail(f), c.detailIsKey ? L10n::t(c.detail.c_str()) : c.detail);
}

// The rows pin the order of the choices. A stopped server comes first, whatever the silence flag
// or the count says (3 devices are ignored beside the error), then silence, which hides its 4
// devices. Only a live server shows the count, and there 1 has a wording of its own while 0 and 12
// share the plural.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayPanelState,
    ::testing::Values(StateCase{"downWithoutError", false, false, 0, std::nullopt, State::down,
                                "p.tray.stateDown", "p.tray.notRunning"},
                      StateCase{"downShowsTheErrorAsItIs", false, false, 3, "Port 47800 is taken <b>x</b>",
                                State::down, "p.tray.stateDown", "Port 47800 is taken <b>x</b>", false},
                      // Silence without a server is still down.
                      StateCase{"downOutranksSilence", false, true, 0, std::nullopt, State::down,
                                "p.tray.stateDown", "p.tray.notRunning"},
                      StateCase{"silent", true, true, 4, std::nullopt, State::silent, "p.tray.stateSilent",
                                "p.tray.silentDetail"},
                      StateCase{"liveNone", true, false, 0, std::nullopt, State::live, "p.tray.stateLive",
                                "0 devices connected", false},
                      StateCase{"liveOne", true, false, 1, std::nullopt, State::live, "p.tray.stateLive",
                                "p.tray.oneDeviceConnected"},
                      StateCase{"liveMany", true, false, 12, std::nullopt, State::live, "p.tray.stateLive",
                                "12 devices connected", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct UptimeCase {
    const char* name;
    // No value means the server has not started, which is different from 0s, a start at this very
    // moment. A negative value puts the start ahead of the clock.
    std::optional<std::chrono::seconds> elapsed;
    const char* text;
    // True for the dash and the worded uptime, false for a value made of digits.
    bool isText;
};

void PrintTo(const UptimeCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayPanelUptime : public ::testing::TestWithParam<UptimeCase> {};

TEST_P(TrayPanelUptime, ReadsInMinutesThenHours) {
    const UptimeCase& c = GetParam();
    // Subtracting a negative duration moves the start forward: -7200s gives a start two hours
    // after kNow.
    const std::optional<SystemTime> started =
        c.elapsed ? std::optional<SystemTime>(kNow - *c.elapsed) : std::nullopt;
    const TrayPanel::Uptime up = TrayPanel::uptime(started, kNow);
    EXPECT_EQ(up.text, c.text);
    EXPECT_EQ(up.isText, c.isText);
}

// The rows stand on both sides of each change of form. Parts of a minute are dropped, so 3599 s
// are 59 min and 59 s and read "59 min"; one second more switches to hours and minutes. 725 min
// are 12 * 60 + 5 and read "12:05". Hours run on past a day, so 6000 min read "100:00".
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayPanelUptime,
    ::testing::Values(UptimeCase{"notStarted", std::nullopt, "\u2014", true},
                      UptimeCase{"justStarted", 0s, "Less than a minute", true},
                      UptimeCase{"almostAMinute", 59s, "Less than a minute", true},
                      // A start in the future (the clock went back) is less than a minute, not negative.
                      UptimeCase{"clockWentBack", -7200s, "Less than a minute", true},
                      UptimeCase{"oneMinute", 60s, "1 min", false},
                      UptimeCase{"lastMinutes", 3599s, "59 min", false},
                      UptimeCase{"oneHour", 3600s, "1:00", false},
                      UptimeCase{"hoursAndMinutes", 725min, "12:05", false},
                      UptimeCase{"hundredHours", 6000min, "100:00", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DetailsCase {
    const char* name;
    // Without a show name the first line falls back to the word "Show", as the noShow row expects.
    std::optional<std::string> show;
    std::optional<std::string> link;
    std::string expected;
};

void PrintTo(const DetailsCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayPanelDetails : public ::testing::TestWithParam<DetailsCase> {};

// The port and the code are the same for every row and are set apart from the link. A link with
// port=9 must therefore still give 47800 in the address.
TEST_P(TrayPanelDetails, CopiesShowAddressAndCode) {
    const DetailsCase& c = GetParam();
    TrayFacts f;
    f.showName = c.show;
    f.pairingLink = c.link;
    f.controlPort = 47800;
    f.pairingCode = "482913";
    EXPECT_EQ(TrayPanel::detailsText(f), c.expected);
}

// The address line needs a host that can be read from the link. With no link, an empty host, no
// host item or a link that does not parse (%zz is no valid escape), the whole line goes and the
// other two stay. In the encoded row %30 is the digit 0, so 10.0.%30.7 becomes 10.0.0.7.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayPanelDetails,
    ::testing::Values(
        DetailsCase{"full", "Hamlet", "orvanta2://join?host=10.0.0.5&port=9&code=482913",
                    "Tessavane Orvanta \u2014 Hamlet\nAddress: 10.0.0.5:47800\nPairing code: 482913"},
        // The port comes from the model, the first host item wins, and an encoded host is decoded.
        DetailsCase{"firstHostDecoded", "Hamlet", "orvanta2://join?host=10.0.%30.7&host=10.9.9.9&port=1",
                    "Tessavane Orvanta \u2014 Hamlet\nAddress: 10.0.0.7:47800\nPairing code: 482913"},
        DetailsCase{"noShow", std::nullopt, "orvanta2://join?host=10.0.0.5",
                    "Tessavane Orvanta \u2014 Show\nAddress: 10.0.0.5:47800\nPairing code: 482913"},
        DetailsCase{"noLink", "Hamlet", std::nullopt,
                    "Tessavane Orvanta \u2014 Hamlet\nPairing code: 482913"},
        DetailsCase{"hostWithoutValue", "Hamlet", "orvanta2://join?host=&port=47800",
                    "Tessavane Orvanta \u2014 Hamlet\nPairing code: 482913"},
        DetailsCase{"noHostItem", "Hamlet", "orvanta2://join?port=47800",
                    "Tessavane Orvanta \u2014 Hamlet\nPairing code: 482913"},
        DetailsCase{"notAUrl", "Hamlet", "orvanta2://join?host=1.2.3.4 %zz",
                    "Tessavane Orvanta \u2014 Hamlet\nPairing code: 482913"},
        // A show named like markup or a placeholder is copied as typed.
        DetailsCase{"showNameAsTyped", "<b>{code}</b>", std::nullopt,
                    "Tessavane Orvanta \u2014 <b>{code}</b>\nPairing code: 482913"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The panel ------------------------------------------------------------------------------------

TEST(TrayPanel, NeverBootedModelShowsTheServerOff) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    // The size is written out instead of taken from the panel's constants, so a change to those
    // constants shows up here.
    EXPECT_EQ(panel.size(), QSize(296, 442));
    EXPECT_FALSE(test::picture(panel, trayPictureDir, QStringLiteral("en-never-booted")).isEmpty());

    const auto* ring = child<HealthRing>(panel, "healthRing");
    EXPECT_EQ(ring->state(), State::down);
    EXPECT_EQ(ring->value(), QStringLiteral("0"));
    EXPECT_FALSE(ring->animating());
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "stateTitle")), qtext("p.tray.stateDown"));
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "stateDetail")), qtext("p.tray.notRunning"));
    // A tile is read as one phrase: its caption, a colon and its value. The value must therefore
    // be part of the accessible name and not only be painted.
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "transmissions")),
              qtext("p.tray.activeBroadcasts") + QStringLiteral(": 0"));
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "uptime")),
              qtext("p.tray.uptime") + QStringLiteral(": \u2014"));
    // With no code yet the row keeps its wording and shows six dashes, as many characters as the
    // six-digit codes used in these tests.
    EXPECT_EQ(child<TrayActionRow>(panel, "pairingRow")->title(), QStringLiteral("Pairing code: ------"));
    EXPECT_EQ(child<TrayActionRow>(panel, "silenceRow")->title(), qtext("p.tray.silenceMode"));
    EXPECT_EQ(panel.layoutDirection(), Qt::LeftToRight);
}

// The panel's fixed colours: each text colour on what it stands on, at 4.5:1 (the tray's footer included,
// drawn a shade lighter than the slate it was given), and the footer as drawn.
TEST(TrayPanel, EveryTextColourReadsOnWhatItStandsOn) {
    // The colours are compared as pairs because a text can be readable on the panel and not on a
    // hover fill. A new text colour, or a new ground under an old one, needs a row of its own
    // here.
    const struct {
        const char* name;
        QColor text;
        QColor ground;
    } pairs[] = {
        {"state title", tray::text, tray::background},
        {"state detail", tray::muted, tray::background},
        {"tile value", tray::text, tray::tileFill},
        {"tile caption", tray::caption, tray::tileFill},
        {"row", tray::rowTint, tray::background},
        {"row under the pointer", tray::rowTint, tray::hoverFill},
        {"quit row", tray::quitTint, tray::background},
        {"quit row under the pointer", tray::quitTint, tray::quitHoverFill},
        {"armed silence row", tray::quitTint, tray::hoverFill},
        {"footer", tray::footer, tray::background},
    };
    for (const auto& pair : pairs)
        EXPECT_GE(test::contrastRatio(pair.text, pair.ground), 4.5)
            << pair.name << ": " << pair.text.name().toStdString() << " on "
            << pair.ground.name().toStdString();

    ClockedModelHome home;
    TrayPanel panel(*home.model);
    panel.show();
    // Lets the events posted by show() run, so the layout is settled before the footer's place is
    // read and the picture is taken.
    QApplication::processEvents();
    const QImage image = panel.grab().toImage();
    // The pairs above check the colours as defined. This part measures the pixels, so a footer
    // that is drawn fainter than its colour is caught as well.
    for (const char* name : {"productLine", "makerAddress"}) {
        const auto* footer = child<QWidget>(panel, name);
        // Smoothed letter edges mix the text with its ground, so most pixels have less contrast
        // than the colour itself. The strongest pixel in the box stands for the colour as drawn.
        // The search starts at 1, the ratio of two equal colours.
        double strongest = 1;
        // The footer's box in the panel's coordinates. The loops use these to address image
        // pixels, which fits a device pixel ratio of 1. QRect's bottom() and right() are the last
        // row and column inside the box, hence the <= in both loops.
        const QRect box(footer->mapTo(&panel, QPoint()), footer->size());
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                strongest =
                    std::max(strongest, test::contrastRatio(image.pixelColor(x, y), tray::background));
        EXPECT_GE(strongest, 4.5) << name;
    }
}

TEST(TrayPanel, DrawsEachStateInItsPicture) {
    struct Case {
        const char* name;
        AppLocale locale;
        // Applied to a fresh copy of the live facts, so a case states just what differs from a
        // running show.
        std::function<void(TrayFacts&)> change;
    };
    const std::vector<Case> cases{
        {"en-live-with-devices", AppLocale::en, [](TrayFacts&) {}},
        {"he-live-with-devices", AppLocale::he, [](TrayFacts&) {}},
        {"en-live-no-devices", AppLocale::en,
         [](TrayFacts& f) {
             f.connectedCount = 0;
             f.activeSpeakers = 0;
             f.serverStartedAt = kNow - 20s;
         }},
        {"en-silent", AppLocale::en, [](TrayFacts& f) { f.silenceActive = true; }},
        {"en-server-failed", AppLocale::en,
         [](TrayFacts& f) {
             // Starts again from empty facts, so that no live value, the running server above all,
             // stays beside the error.
             f = TrayFacts{};
             f.startupError =
                 "The control port 47800 is in use by another program; close it and start again.";
         }},
        {"he-server-failed", AppLocale::he,
         [](TrayFacts& f) {
             f = TrayFacts{};
             f.startupError = "The control port 47800 is in use";
         }},
    };
    // Collects Qt's warnings over all the cases and is checked after the loop, so a warning from
    // any one of them fails the test.
    test::QtWarnings warnings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model reads the stored panel language: the test's language comes after it.
        ClockedModelHome home;
        LanguageScope language(c.locale);
        TrayPanel panel(*home.model);
        TrayFacts f = liveFacts();
        c.change(f);
        // The facts go straight to the panel; the model behind it stays unbooted. This is how the
        // tests reach states that would otherwise need a running server.
        panel.setFacts(f);
        const QString path = test::picture(panel, trayPictureDir, QString::fromLatin1(c.name));
        ASSERT_FALSE(path.isEmpty());
        const QImage image = panel.grab().toImage();
        // The panel's own background, whatever the state; the size never changes.
        EXPECT_EQ(image.pixelColor(2, image.height() - 2), QColor(0x0C, 0x12, 0x20));
        EXPECT_EQ(panel.size(), QSize(296, 442));
        // The ring lies on its slot: at the leading edge, mirrored in Hebrew.
        const auto* ring = child<HealthRing>(panel, "healthRing");
        const bool rtl = c.locale == AppLocale::he;
        // The direction is checked before the ring's place: the leading edge is the left half in
        // English and the right half in Hebrew.
        EXPECT_EQ(panel.layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        if (rtl)
            EXPECT_GT(ring->geometry().center().x(), panel.width() / 2);
        else
            EXPECT_LT(ring->geometry().center().x(), panel.width() / 2);
        EXPECT_EQ(ring->geometry().size(), QSize(86, 86));
        // Two geometries can be compared like this only while the ring and its slot have the same
        // parent, since geometry() is relative to the parent.
        EXPECT_EQ(ring->geometry().center(), child<QWidget>(panel, "ringSlot")->geometry().center());
        // The detail has the height of all its wrapped lines.
        auto* detail = child<QWidget>(panel, "stateDetail");
        // Equality catches both a cut text and a block that takes more room than its lines need.
        // The long startup error is the case that wraps.
        EXPECT_EQ(detail->height(), detail->heightForWidth(detail->width())) << "the detail is cut";
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// Every language's longest texts: the state titles, the worded uptime and the silence row in each of its
// words, on a panel at its drawn size. Nothing may be cut; a text that is too long wraps, condenses or
// shrinks, and the panel grows no less than what it needs.
TEST(TrayPanel, LongestTextsFitInEveryLanguage) {
    struct Variant {
        const char* name;
        std::function<void(TrayFacts&)> change;
        bool armed = false;
    };
    // Together the variants put the silence row in its three wordings: idle in the first two, the
    // offer to end it when silent, and the request for a second tap when armed. The 20 s start
    // brings up the worded uptime, which is longer than digits.
    const std::vector<Variant> variants{
        {"down", [](TrayFacts& f) { f = TrayFacts{}; }},
        {"live-first-minute", [](TrayFacts& f) { f.serverStartedAt = kNow - 20s; }},
        {"silent", [](TrayFacts& f) { f.silenceActive = true; }},
        {"armed", [](TrayFacts&) {}, true},
    };
    for (const AppLocale locale : AppLocale::allCases) {
        for (const Variant& v : variants) {
            const std::string name = std::string(locale.rawValue()) + "-" + v.name;
            SCOPED_TRACE(name);
            ClockedModelHome home;
            LanguageScope language(locale);
            TrayPanel panel(*home.model);
            // Time stands still, so the arming cannot run out by this clock while the panel is
            // laid out. It has to be set before the tap, because the arming is timed from what the
            // clock says then.
            panel.setContinuousClock([] { return std::chrono::nanoseconds(0); });
            TrayFacts f = liveFacts();
            v.change(f);
            panel.setFacts(f);
            if (v.armed) panel.tapSilence();
            ASSERT_EQ(panel.silenceArmed(), v.armed);
            // With this attribute show() goes through the full polish and layout without putting a
            // window on the screen.
            panel.setAttribute(Qt::WA_DontShowOnScreen);
            panel.show();
            // Lays the panel out at once instead of when a posted layout request is handled; the
            // sizes below are read without running the event loop.
            panel.layout()->activate();
            // The names of the texts cut with an ellipsis. The list is printed on failure, so the
            // message tells which text of which language is too long.
            EXPECT_TRUE(panel.elidedTexts().isEmpty()) << panel.elidedTexts().join(u',').toStdString();
            EXPECT_EQ(panel.width(), TrayPanel::panelWidth);
            // The width is fixed and the height may grow, so a long language is allowed a taller
            // panel but not a wider one.
            EXPECT_GE(panel.height(), TrayPanel::panelHeight);
            // Each wrapped text has the height of all its lines, and the footer stays inside the panel.
            for (const char* block : {"stateTitle", "stateDetail"}) {
                auto* widget = child<QWidget>(panel, block);
                EXPECT_GE(widget->height(), widget->heightForWidth(widget->width())) << block;
            }
            for (auto* row : panel.findChildren<TrayActionRow*>()) {
                // A long title may wrap once. The height check after it makes sure that the row
                // really gave the second line its room.
                EXPECT_LE(row->titleLines().size(), 2) << row->objectName().toStdString();
                EXPECT_GE(row->height(), row->heightForWidth(row->width()))
                    << row->objectName().toStdString();
            }
            const auto* footer = child<QWidget>(panel, "productLine");
            EXPECT_LE(footer->geometry().bottom(), panel.height());
            EXPECT_FALSE(
                test::picture(panel, trayPictureDir, QStringLiteral("fit-") + QString::fromStdString(name))
                    .isEmpty());
            panel.hide();
        }
    }
}

TEST(TrayPanel, ShowsTheModelAsItChanges) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    // Eight roles connected, one of them the station's own: seven crew devices.
    home.model->setConnectedCount(8);
    test::connectCrew(*home.model, 7);
    home.model->setPairingCode("123456");
    // Read straight after the setters, without running the event loop: a change in the model has
    // to reach the panel before the setter returns.
    EXPECT_EQ(panel.facts().connectedCount, 7);
    EXPECT_EQ(child<HealthRing>(panel, "healthRing")->value(), QStringLiteral("7"));
    EXPECT_EQ(child<TrayActionRow>(panel, "pairingRow")->title(), QStringLiteral("Pairing code: 123456"));
    home.model->setSilenceActive(true);
    // Silence without a server: still down, but the row offers to end it.
    EXPECT_EQ(child<HealthRing>(panel, "healthRing")->state(), State::down);
    EXPECT_EQ(child<TrayActionRow>(panel, "silenceRow")->title(), qtext("p.tray.silenceCancel"));
}

TEST(TrayPanel, UptimeIsReadAgainWhenThePanelOpens) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    TrayFacts f = liveFacts();
    f.serverStartedAt = kNow - 30s;
    panel.setFacts(f);
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "uptime")),
              qtext("p.tray.uptime") + ": Less than a minute");
    // The clock moves but nobody tells the panel, which would go on showing the old text. Opening
    // it must read the time again: from 30 s before kNow to 2 h after it is 2:00:30, shown as
    // 2:00.
    home.now = kNow + 2h;
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "uptime")), qtext("p.tray.uptime") + ": 2:00");
}

TEST(TrayPanel, SilenceNeedsTwoTapsAndOneToEnd) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    panel.setFacts(liveFacts());
    showPanel(panel);
    auto* row = child<TrayActionRow>(panel, "silenceRow");
    // The two tints are spelled out, so the check does not lean on the style constants that the
    // row itself may use.
    const QColor quit(0xFF, 0x8A, 0x97);
    const QColor plain(0xD7, 0xE0, 0xEC);
    std::chrono::nanoseconds now = 1000s;
    // The clock is captured by reference, so adding to `now` moves the panel's time between taps.
    // It is set before the first tap, so that both taps are timed on the same clock.
    panel.setContinuousClock([&now] { return now; });

    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_TRUE(panel.silenceArmed());
    EXPECT_EQ(row->title(), qtext("p.tray.silenceArmed"));
    EXPECT_EQ(row->tint(), quit);
    EXPECT_FALSE(test::picture(panel, trayPictureDir, QStringLiteral("en-silence-armed")).isEmpty());

    // The 8 s run out: back to idle.
    panel.disarmSilence();
    // The end of the arming is brought about by calling disarmSilence() directly, so the test does
    // not wait eight real seconds.
    EXPECT_FALSE(panel.silenceArmed());
    EXPECT_EQ(row->title(), qtext("p.tray.silenceMode"));
    EXPECT_EQ(row->tint(), plain);

    // Two taps: the request goes out and the row is idle at once; the title changes only with the model.
    QTest::mouseClick(row, Qt::LeftButton);
    // The second tap must come a little later than the first. With the clock standing still it
    // would count as the rest of a double press and the row would stay armed.
    now += 1s;
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_FALSE(panel.silenceArmed());
    // The facts still say that silence is off and no server answers here, so the title goes back
    // to the idle wording instead of running ahead of the model.
    EXPECT_EQ(row->title(), qtext("p.tray.silenceMode"));

    // While silence is on one tap ends it, and the row never arms.
    TrayFacts silent = liveFacts();
    silent.silenceActive = true;
    panel.setFacts(silent);
    // The offer to end silence is drawn in the plain tint; the warning tint belongs to the armed
    // row.
    EXPECT_EQ(row->title(), qtext("p.tray.silenceCancel"));
    EXPECT_EQ(row->tint(), plain);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_FALSE(panel.silenceArmed());
}

TEST(TrayPanel, ArmingEndsAfterEightSecondsAlsoAcrossASleep) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    panel.setFacts(liveFacts());
    std::chrono::nanoseconds now = 1000s;
    panel.setContinuousClock([&now] { return now; });

    panel.tapSilence();
    ASSERT_TRUE(panel.silenceArmed());
    // The computer slept through the arming (the awake-time timer has not fired): this tap is a first one.
    now += 8s;
    // Armed at 1000 s and tapped at 1008 s: exactly eight seconds is already too late. The tap
    // therefore starts a new arming, timed from 1008 s.
    panel.tapSilence();
    EXPECT_TRUE(panel.silenceArmed()) << "a tap after the arming ended confirmed it";
    // Within the new arming the next tap confirms.
    now += 7s;
    // At 1015 s the new arming is 7 s old, so this tap confirms. Had the tap before it kept the
    // old start of 1000 s, this one would be 15 s late and the row would be armed again.
    panel.tapSilence();
    EXPECT_FALSE(panel.silenceArmed());
}

TEST(TrayPanel, RowsAskForTheirActions) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    panel.setFacts(liveFacts());
    showPanel(panel);
    // The spies are made before the first click, as they count only what is emitted after that.
    // isValid() is checked because a spy that failed to connect would report a count of zero,
    // which looks like a row that did nothing.
    QSignalSpy open(&panel, &TrayPanel::openMainWindowRequested);
    QSignalSpy quit(&panel, &TrayPanel::quitRequested);
    ASSERT_TRUE(open.isValid());
    ASSERT_TRUE(quit.isValid());
    // The whole row takes clicks, its clear corners too.
    auto* openRow = child<TrayActionRow>(panel, "openRow");
    // Two pixels in from the top right corner, away from the glyph and the title. A click area
    // shaped to the drawn content would miss it.
    QTest::mouseClick(openRow, Qt::LeftButton, {}, QPoint(openRow->width() - 2, 2));
    QTest::mouseClick(child<TrayActionRow>(panel, "pairingRow"), Qt::LeftButton);
    // The pairing row opens the main window too, so the two clicks give two requests and none to
    // quit.
    EXPECT_EQ(open.count(), 2);
    EXPECT_EQ(quit.count(), 0);
    QTest::mouseClick(child<TrayActionRow>(panel, "quitRow"), Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);

    // A known text goes in first, so the comparison below cannot pass on something an earlier test
    // left on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    QTest::mouseClick(child<TrayActionRow>(panel, "copyRow"), Qt::LeftButton);
    EXPECT_EQ(
        QGuiApplication::clipboard()->text(),
        QStringLiteral("Tessavane Orvanta \u2014 Hamlet\nAddress: 192.168.1.20:47800\nPairing code: 482913"));
}

// Return and Enter press the row that has the focus (the space bar may be the talk key), and the silence
// row still needs its second tap after the guard time.
TEST(TrayPanel, ReturnAndEnterPressTheFocusedRowAndSilenceKeepsItsTwoTaps) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    panel.setFacts(liveFacts());
    std::chrono::nanoseconds now = 1000s;
    panel.setContinuousClock([&now] { return now; });
    // An empty rectangle means that the icon's place is not known. Keyboard focus needs an active
    // window, hence the wait for activation and not merely for exposure.
    panel.popUp(QRect());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, kWaitMs));
    QSignalSpy open(&panel, &TrayPanel::openMainWindowRequested);
    ASSERT_TRUE(open.isValid());
    auto* openRow = child<TrayActionRow>(panel, "openRow");
    openRow->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(openRow->hasFocus());
    QTest::keyClick(openRow, Qt::Key_Return);
    EXPECT_EQ(open.count(), 1);
    // The Enter key of the number pad arrives with the keypad modifier. A handler that accepts the
    // key only without modifiers would miss it.
    QTest::keyClick(openRow, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(open.count(), 2);

    auto* silence = child<TrayActionRow>(panel, "silenceRow");
    silence->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(silence->hasFocus());
    QTest::keyClick(silence, Qt::Key_Return);
    EXPECT_TRUE(panel.silenceArmed());
    // At once again: the rest of a double press, not the confirmation.
    QTest::keyClick(silence, Qt::Key_Enter);
    EXPECT_TRUE(panel.silenceArmed());
    // The clock has not moved since the first press, so this one falls inside the guard time. It
    // neither confirms nor cancels: the row still asks for its second tap.
    EXPECT_EQ(silence->title(), qtext("p.tray.silenceArmed"));
    // One second is past the guard time and well within the eight seconds, so the next press
    // confirms.
    now += 1s;
    QTest::keyClick(silence, Qt::Key_Return);
    EXPECT_FALSE(panel.silenceArmed()) << "the confirming press did not send";
}

TEST(TrayPanel, ClosesWhenItLosesTheFocus) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    panel.popUp(QRect());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, kWaitMs));
    // Inside the screen's available area, at its top trailing corner.
    const QRect area = panel.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(panel.frameGeometry())) << "outside the screen";
    // right() is the last column inside the area, so a panel 296 wide that touches it starts 295
    // to its left. With an area from 0 to 799 it starts at 504 and covers 504 to 799.
    EXPECT_EQ(panel.geometry().topLeft(), QPoint(area.right() - 295, area.top()));

    // A second window of the same application takes the activation away, which stands in for a
    // click somewhere else.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, kWaitMs)) << "stayed open without focus";

    // The icon click that took the focus does not reopen it; the next one does.
    panel.toggle(QRect());
    EXPECT_FALSE(panel.isVisible());
    // The first toggle uses up the note that the panel has just closed by losing its focus. That
    // note must last for one click only, or the icon would stop opening the panel.
    panel.toggle(QRect());
    EXPECT_TRUE(panel.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, kWaitMs));
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
}

TEST(TrayPanel, OpensBelowOrAboveTheIconInsideTheScreen) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QRect icon;
        QPoint expected;
    };
    // Half of the width 296 is 148, so the first panel starts 148 left of the icon's centre and
    // right under its 22 pixels. In the second case the same centring would run 136 pixels past
    // the right edge, so the left side is held at right() - 295. Its top is the icon's top less
    // the panel's height of 442.
    const std::vector<Case> cases{
        // An icon in a top bar: the panel hangs below it, centred on it.
        {"top", QRect(area.center().x() - 11, area.top(), 22, 22),
         QPoint(QRect(area.center().x() - 11, area.top(), 22, 22).center().x() - 148, area.top() + 22)},
        // In a bottom bar at the right edge: above it, pushed inside the screen.
        {"bottomRight", QRect(area.right() - 21, area.bottom() - 21, 22, 22),
         QPoint(area.right() - 295, area.bottom() - 21 - 442)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.popUp(c.icon);
        EXPECT_EQ(panel.geometry().topLeft(), c.expected);
        // Closed between the cases, so each one opens from hidden and not from where the last one
        // stood.
        panel.hide();
    }
    // Shown without a place of its own: the top trailing corner.
    panel.move(area.topLeft() + QPoint(40, 40));
    // The panel was moved away from the corner just before, so the place checked next must come
    // from showing it and not from where it already was.
    panel.show();
    EXPECT_EQ(panel.geometry().topLeft(), QPoint(area.right() - 295, area.top()));
}

// How many pixels of `row` change at 3:1 or more when the focus leaves it: its focus ring. The focus comes
// back to it as Tab brings it.
int ringPixels(TrayPanel& panel, TrayActionRow& row) {
    // The row must have the focus on entry: the first picture is taken as it stands. The box is in
    // the panel's coordinates, as the panel is what gets grabbed.
    const QRect box(row.mapTo(&panel, QPoint()), row.size());
    const QImage focused = panel.grab(box).toImage();
    // The focus moves to the panel itself, so no other row draws a ring in its place. Glyph and
    // title are the same in both pictures and cancel out, leaving the ring as the difference.
    panel.setFocus(Qt::OtherFocusReason);
    const QImage unfocused = panel.grab(box).toImage();
    // Given back with the Tab reason, so the row ends as the keyboard would leave it and the
    // caller can go on pressing keys or take a picture with the ring.
    row.setFocus(Qt::TabFocusReason);
    int ring = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (test::contrastRatio(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= 3.0) ++ring;
    return ring;
}

// A screen reader reads the panel as a dialog named by its title. When it opens, the row the focus comes to
// shows its ring at once, since Return presses it: the first row the first time, and the row the keyboard
// left the focus on when the panel opens again. Mirrored in Hebrew.
TEST(TrayPanel, OpensAsADialogWhoseFocusedRowShowsItsRing) {
    for (const AppLocale locale : {AppLocale::en, AppLocale::he}) {
        SCOPED_TRACE(locale.rawValue());
        ClockedModelHome home;
        LanguageScope language(locale);
        TrayPanel panel(*home.model);
        panel.setFacts(liveFacts());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&panel);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Dialog);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Tessavane Orvanta 2.0"));

        auto* openRow = child<TrayActionRow>(panel, "openRow");
        auto* copyRow = child<TrayActionRow>(panel, "copyRow");
        // The order matters. The first round ends with the focus on the copy row, and the second
        // expects the panel to have kept it there while it was closed.
        const struct {
            const char* name;
            TrayActionRow* row;
        } openings[] = {{"first opening", openRow}, {"opened again after Tab went on", copyRow}};
        for (const auto& opening : openings) {
            SCOPED_TRACE(opening.name);
            // The Escape that closed it last time is let go.
            ASSERT_TRUE(QTest::qWaitFor([] { return live::SpentKey::spentKey() == 0; }, kWaitMs));
            panel.popUp(QRect());
            ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, kWaitMs));
            ASSERT_EQ(QApplication::focusWidget(), opening.row);
            // Width plus height is half of the row's outline, and a ring one pixel thick has about
            // twice as many pixels. The limit leaves room for rounded corners and soft edges, but
            // a few changed pixels do not pass.
            EXPECT_GE(ringPixels(panel, *opening.row), opening.row->width() + opening.row->height())
                << "no ring on the row with the focus";
            if (opening.row == openRow) {
                EXPECT_FALSE(test::picture(panel, trayPictureDir,
                                           QStringLiteral("opened-") +
                                               QString::fromStdString(std::string(locale.rawValue())))
                                 .isEmpty());
            }
            // Tab on to the copy row, then Escape, which the row passes on to the panel.
            for (int tab = 0; tab < 5 && QApplication::focusWidget() != copyRow; ++tab)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The loop before this stops after five Tabs, so a broken tab order fails here instead
            // of running on. In the second round the focus is already on the copy row and no Tab
            // is sent.
            ASSERT_EQ(QApplication::focusWidget(), copyRow);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_FALSE(panel.isVisible());
        }
    }
}

TEST(TrayPanel, FollowsALanguageSwitch) {
    ClockedModelHome home;
    LocaleSwitch& locales = LocaleSwitch::shared();
    // Sets the starting language before the panel is built, so the switch below is a real change
    // whatever language was in force before.
    locales.setCurrent(AppLocale::en);
    TrayPanel panel(*home.model);
    panel.setFacts(liveFacts());
    panel.tapSilence();
    ASSERT_TRUE(panel.silenceArmed());

    locales.setCurrent(AppLocale::he);
    // The panel takes up the new language through the event loop and not inside setCurrent(), so
    // the test waits for the direction to turn before it reads any text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.layoutDirection() == Qt::RightToLeft; }, kWaitMs));
    EXPECT_FALSE(panel.silenceArmed()) << "the arming outlived the switch";
    // The Hebrew is written out on purpose. A lookup by key would go through the same catalog as
    // the panel and would agree with it even if the language had not changed.
    EXPECT_EQ(child<TrayActionRow>(panel, "openRow")->title(), QStringLiteral("פתיחת הפאנל"));
    EXPECT_EQ(child<TrayActionRow>(panel, "silenceRow")->title(), QStringLiteral("מצב שקט — השתקת הכול"));
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "stateTitle")), QStringLiteral("המופע באוויר"));

    // Switching back shows that the panel follows more than one change, and it leaves the shared
    // switch in English for the tests that come after.
    locales.setCurrent(AppLocale::en);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.layoutDirection() == Qt::LeftToRight; }, kWaitMs));
    EXPECT_EQ(child<TrayActionRow>(panel, "openRow")->title(), QStringLiteral("Open the panel"));
}

TEST(TrayPanel, IsAToolWindowNotAPopup) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    // windowType() leaves out the hint flags and gives the bare type, so the missing frame has to
    // be checked on its own. Qt::Popup would be a different value here.
    EXPECT_EQ(panel.windowType(), Qt::Tool);
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
}

TEST(TrayPanel, TextsFromOutsideAreNeverMarkup) {
    ClockedModelHome home;
    TrayPanel panel(*home.model);
    // Shows an error on the panel and counts the bright pixels where the detail is drawn. The
    // panel keeps these facts afterwards, and the checks that follow each call rely on that.
    const auto inkOf = [&](const std::string& error) {
        TrayFacts f;
        f.startupError = error;
        f.pairingCode = "<i>1</i>";
        panel.setFacts(f);
        const QImage image = panel.grab(child<QWidget>(panel, "stateDetail")->geometry()).toImage();
        int ink = 0;
        // Lightness runs from 0 to 255. The background 0C1220 has (32 + 12) / 2 = 22, far under
        // the limit of 80, so only letters count. Each comparison adds 0 or 1.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, y).lightness() > 80;
        return ink;
    };
    // Measured and kept first, because the picture, the accessible name and the pairing title
    // below are read from the panel as this call leaves it. The next call replaces the text.
    const int literal = inkOf("<b>x</b>");
    EXPECT_FALSE(test::picture(panel, trayPictureDir, QStringLiteral("en-markup-literal")).isEmpty());
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "stateDetail")), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(child<TrayActionRow>(panel, "pairingRow")->title(), QStringLiteral("Pairing code: <i>1</i>"));
    // Drawn as markup it would be one bold "x": far less ink than eight characters.
    EXPECT_GT(literal, 3 * inkOf("x"));
    // By default a QLabel guesses from its text whether it is rich text, so a label added later
    // without a fixed format fails here even if its present text is harmless.
    for (QLabel* label : panel.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();

    // A huge error keeps the panel's size and takes three lines, the last one elided.
    const std::string huge(1 << 20, 'e');
    // Called just to set the facts; the count is dropped. The text is 1 << 20, or 1,048,576,
    // letters without a single space, so it offers no word end to wrap at.
    inkOf(huge);
    // Pending layout requests are delivered first and the layout is then run, so the sizes below
    // are those after the huge text.
    QApplication::sendPostedEvents();
    panel.layout()->activate();
    auto* detail = child<QWidget>(panel, "stateDetail");
    EXPECT_EQ(panel.size(), QSize(296, 442));
    EXPECT_EQ(detail->height(), 3 * QFontMetrics(detail->font()).height());
}

TEST(TrayPanel, EveryControlHasAnAccessibleName) {
    for (const AppLocale locale : {AppLocale::en, AppLocale::he}) {
        ClockedModelHome home;
        LanguageScope language(locale);
        TrayPanel panel(*home.model);
        panel.setFacts(liveFacts());
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        panel.show();
        EXPECT_FALSE(accessibleName(&panel).isEmpty());
        const QList<QWidget*> widgets = panel.findChildren<QWidget*>();
        int controls = 0;
        for (QWidget* w : widgets) {
            // A control is a button or anything that can take the focus. A new one is therefore
            // covered without being listed, though the count of five below must then change with
            // it.
            const bool control = qobject_cast<QAbstractButton*>(w) || w->focusPolicy() != Qt::NoFocus;
            // These widgets take no focus but show values, so they are picked by object name.
            // Renaming one would drop it from this check without a failure.
            const bool painted = w->objectName() == QLatin1String("healthRing") ||
                                 w->objectName() == QLatin1String("transmissions") ||
                                 w->objectName() == QLatin1String("uptime");
            if (!control && !painted) continue;
            controls += control;
            EXPECT_FALSE(accessibleName(w).isEmpty()) << w->objectName().toStdString();
        }
        EXPECT_EQ(controls, 5) << "five action rows take the focus";
        EXPECT_EQ(accessibleName(child<QWidget>(panel, "silenceRow")), qtext("p.tray.silenceMode"));
    }
}

TEST(TrayActionRow, PointerLightsTheWholeRow) {
    struct Case {
        const char* name;
        QColor tint;
        QColor hoverFill;
    };
    for (const Case& c : {Case{"plain", QColor(0xD7, 0xE0, 0xEC), QColor(0x18, 0x23, 0x3A)},
                          Case{"quit", QColor(0xFF, 0x8A, 0x97), QColor(0x2D, 0x0F, 0x14)}}) {
        SCOPED_TRACE(c.name);
        QWidget host;
        // The host paints the panel's background, so where the row paints nothing the picture
        // shows exactly that colour.
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, QColor(0x0C, 0x12, 0x20));
        host.setPalette(palette);
        // The host is the row's parent and deletes it, so the raw pointer needs no delete.
        auto* row = new TrayActionRow(QStringLiteral("Row"), U'\u25A4', c.tint, c.hoverFill, &host);
        host.resize(260, row->sizeHint().height());
        row->setGeometry(host.rect());
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, kWaitMs));
        EXPECT_EQ(row->cursor().shape(), Qt::PointingHandCursor);
        // Near the right end at half height, clear of the glyph and the short title, so the pixel
        // shows the fill or the ground and never a letter.
        const QPoint clear(row->width() - 20, row->height() / 2);
        EXPECT_EQ(host.grab().toImage().pixelColor(clear), QColor(0x0C, 0x12, 0x20));

        const QPointF at(clear);
        // The event is sent by hand, so the test does not depend on where the real pointer is. The
        // row starts at the host's corner, which is why one point serves as both the local and the
        // window position.
        QEnterEvent enter(at, at, QPointF(row->mapToGlobal(clear)));
        QApplication::sendEvent(row, &enter);
        EXPECT_TRUE(row->hovering());
        // hovering() changes at once, but the colour is waited for with a new picture on each try,
        // so a fill that fades in passes too as long as it ends on the exact colour.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return host.grab().toImage().pixelColor(clear) == c.hoverFill; }, kWaitMs))
            << "the hover fill never covered the row";
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row, &leave);
        EXPECT_FALSE(row->hovering());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return host.grab().toImage().pixelColor(clear) == QColor(0x0C, 0x12, 0x20); }, kWaitMs))
            << "the hover fill stayed";
    }
}

TEST(TrayPanel, EveryRowGlyphHasAFace) {
    // The characters are drawn as text, so the machine needs a font that has them. An empty result
    // means that no face was found, and the message gives the code point in hex.
    for (const char32_t glyph : {U'\u25A4', U'\u25CC', U'\u24D8', U'\u29C9', U'\u23FB', U'\u23F9'})
        EXPECT_TRUE(TrayActionRow::glyphFont(glyph).has_value())
            << "no face for U+" << std::hex << static_cast<unsigned>(glyph);
}

// ---- A running server -----------------------------------------------------------------------------

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // Waits while events keep running. Answers that reach this thread through the event loop could
    // not arrive if it simply slept.
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

TEST(TrayPanel, TwoTapsSwitchSilenceOnTheServer) {
    QTemporaryDir dir;
    BootOptions o = test::quietBootOptions(fs::path(dir.path().toStdString()));
    // Declared after the directory and before the panel. Destruction runs the other way round: the
    // panel goes before the model it reads, and the model before its files.
    AppModel model(std::move(o));
    TrayPanel panel(model);
    bool booted = false;
    // Booting reports back through the callback, so the flag is polled and nothing about the
    // server is read until it is set. The generous 120 s are a limit, not a delay.
    model.boot([&] { booted = true; });
    ASSERT_TRUE(runUntil([&] { return booted; }, 120s));
    ASSERT_TRUE(model.serverRunning()) << model.startupError().value_or("");
    EXPECT_EQ(child<HealthRing>(panel, "healthRing")->state(), State::live);
    EXPECT_EQ(accessibleName(child<QWidget>(panel, "uptime")),
              qtext("p.tray.uptime") + ": Less than a minute");
    EXPECT_FALSE(test::picture(panel, trayPictureDir, QStringLiteral("en-booted")).isEmpty());
    // The link is optional even on a running server, and the address is checked only when there is
    // one. The host is read here with PairingLink, so the panel's own reading of the link is
    // compared with a second one.
    if (model.pairingLink()) {
        const auto link = PairingLink::fromUrl(*model.pairingLink());
        ASSERT_TRUE(link);
        EXPECT_NE(TrayPanel::detailsText(panel.facts())
                      .find("Address: " + link->host + ":" + std::to_string(model.controlPort())),
                  std::string::npos);
    }

    // Asks the engine itself and not the panel or the model, so the answer shows what the two taps
    // did on the server.
    const auto engineSilence = [&] {
        // Shared because std::function needs a callable that can be copied and a promise cannot
        // be. It also keeps the promise alive if the answer comes after this function has
        // returned.
        auto answer = std::make_shared<std::promise<bool>>();
        auto result = answer->get_future();
        model.engine()->silenceActive([answer](bool active) { answer->set_value(active); });
        // Polls the future with a zero wait instead of blocking on it, so this thread goes on
        // handling events while the engine answers.
        EXPECT_TRUE(runUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s));
        return result.get();
    };
    auto* row = child<TrayActionRow>(panel, "silenceRow");
    std::chrono::nanoseconds now = 1000s;
    panel.setContinuousClock([&now] { return now; });
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_FALSE(engineSilence()) << "one tap switched silence on";
    now += 1s;
    QTest::mouseClick(row, Qt::LeftButton);
    // The request takes effect some time after the click, so the engine is asked again and again
    // until it says yes or the minute is over.
    ASSERT_TRUE(runUntil([&] { return engineSilence(); }, 60s)) << "two taps did not switch silence on";
    model.shutdown();
}

// ---- The snapshot file ----------------------------------------------------------------------------

TEST(TrayPanelSnapshot, WritesThePictureOrSaysWhyNot) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    ClockedModelHome home;

    struct Case {
        const char* name;
        fs::path path;
        // Sets the scene on disk just before the snapshot. It returns void, which lets it use
        // ASSERT_TRUE, though a failure there leaves only the lambda.
        std::function<void(const fs::path&)> prepare;
        bool written;
    };
    std::vector<Case> cases{
        {"fresh", base / "tray.png", [](const fs::path&) {}, true},
        {"replacesAnOldFile", base / "old.png",
         [](const fs::path& p) {
             QFile f(QString::fromStdString(p.string()));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The old content is no picture at all, so loading the file afterwards proves that it
             // was replaced. At 100,000 bytes it also gives a write that does not truncate
             // something to leave behind.
             f.write(QByteArray(100000, 'x'));
         },
         true},
        {"missingDirectory", base / "missing" / "tray.png", [](const fs::path&) {}, false},
        {"pathIsADirectory", base / "adir", [](const fs::path& p) { fs::create_directories(p); }, false},
    };
    // Permissions bind only a user other than root.
    if (::geteuid() != 0) {
        cases.push_back({"readOnlyDirectory", base / "locked" / "tray.png",
                         [](const fs::path& p) {
                             // The directory has to be made before its permissions are cut. With
                             // read and execute alone it can be entered and looked into, but no
                             // file can be created in it.
                             fs::create_directories(p.parent_path());
                             fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
                         },
                         false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(c.path);
        const SnapshotResult result = renderTrayPanelSnapshot(*home.model, c.path);
        EXPECT_EQ(result.written, c.written) << result.error;
        if (c.written) {
            EXPECT_TRUE(result.error.empty());
            QImage image;
            // The format is named, so the content has to be a PNG whatever the file is called.
            ASSERT_TRUE(image.load(QString::fromStdString(c.path.string()), "PNG"));
            EXPECT_EQ(image.size(), QSize(296, 442));
            // Row 440 is two above the bottom of the 442, a spot at the edge that shows the plain
            // background. A blank or transparent picture of the right size would fail here.
            EXPECT_EQ(image.pixelColor(2, 440), QColor(0x0C, 0x12, 0x20));
        } else {
            EXPECT_FALSE(result.error.empty());
            // Asks for a regular file and not for mere existence, because in one case the path is
            // a directory that rightly stays. It also fails if a half-written file is left after
            // an error.
            EXPECT_FALSE(fs::is_regular_file(c.path));
        }
    }
    std::error_code ignored;
    // Gives the owner full access again so that the temporary directory can be removed. As root
    // the locked directory was never made; the error code takes that failure, where the other
    // overload would throw.
    fs::permissions(base / "locked", fs::perms::owner_all, ignored);
}

} // namespace
} // namespace ov
