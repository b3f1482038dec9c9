// The live page's server card over a real model, engine and control server on free loopback ports: the
// status line against the advertiser's real state (with no DNS-SD daemon, then with a daemon of the test's
// own), the address line built from the pairing link's first "host" item, the pairing code's two-step
// rotation with a clock of the test's, the health warnings in order, the pre-show sheet and the QR pop-up
// with the states they reset on closing, keyboard focus, the fit of every text at the left column's real
// width in all six languages, and pictures.

#include "ShellTestSupport.hpp"

#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Live/PreshowCheckView.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/PairingQrView.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Support/AvahiDaemon.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ov::test {
namespace {

using live::LiveButton;
using live::ServerCard;
using live::TwoStepGuard;

// The width of the live page's left column in a window of the default size.
constexpr int kServerColumnWidth = 558;

// The card on a window of its own, with the window's theme and direction, as the live page places it:
// `cardWidth` wide.
struct ServerCardWindow {
    // Added on both sides of the card, so the layout leaves it exactly `cardWidth`: a card of 558
    // gets a window of 558 + 2 * 16 = 590. expectFits compares the card's width with that figure.
    static constexpr int margin = 16;
    QWidget window;
    Theme* theme;
    // The layout makes the card a child of `window`, so it is destroyed with this struct. The card
    // works on the model it was given, so the model has to outlive the struct; the tests make the
    // model first.
    ServerCard* card;

    // The window gets its direction and theme before the card is made, so the card is built under
    // its final look. An empty `clock` is handed on as it is; only the rotation test passes one of
    // its own.
    ServerCardWindow(AppModel& model, bool dark, Qt::LayoutDirection direction,
                     TwoStepGuard::Clock clock = {}, int cardWidth = 728) {
        window.setLayoutDirection(direction);
        theme = new Theme(&window, dark);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(margin, margin, margin, margin);
        stack->addWidget(card = new ServerCard(model, &window, std::move(clock)));
        stack->addStretch(1);
        const int width = cardWidth + 2 * margin;
        // Wrapped texts need more height in a narrow card, so the height is asked for at the final
        // width. 320 is the lower limit when the card needs less.
        window.resize(width, std::max(320, stack->totalHeightForWidth(width)));
        window.show();
    }
};

// Sets an environment variable for a scope and puts the old value (or its absence) back.
class ScopedEnv {
public:
    // The name is kept as a pointer, not copied, so it must outlive the object; a string literal
    // does. The value may be a temporary, because setenv copies it.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, since the pointer from getenv may no longer
        // hold it once the variable has changed.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that did not exist before is removed again. Setting it to an empty string instead
    // would look different to code that only asks whether it is set.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would put the old value back a second time, possibly over a newer one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Empty when the variable was not set at all, which is not the same as set to an empty string.
    std::optional<std::string> old_;
};

// ---- The address line ------------------------------------------------------------------------------------

TEST(ServerCardAddress, TheLineShowsTheFirstHostItemOfTheLinkAndTheModelsPort) {
    // In `shown`, no value means that the address line is hidden, while a string is its exact
    // text.
    struct Case {
        const char* what;
        std::optional<std::string> link;
        std::optional<QString> shown;
    };
    const std::vector<Case> cases{
        {"host and port", "orvanta2://join?host=10.0.0.5&port=1", QStringLiteral("10.0.0.5:47800")},
        {"no link yet", std::nullopt, std::nullopt},
        {"no query", "orvanta2://join", std::nullopt},
        {"no host item", "orvanta2://join?port=1&code=123456", std::nullopt},
        {"host without =", "orvanta2://join?host&port=1", std::nullopt},
        {"host with an empty value", "orvanta2://join?host=&port=1", QStringLiteral(":47800")},
        {"two host items: the first counts", "orvanta2://join?host=10.0.0.5&host=10.0.0.9",
         QStringLiteral("10.0.0.5:47800")},
        {"a first host item without = hides the line", "orvanta2://join?host&host=10.0.0.9", std::nullopt},
        {"a longer name is not the host", "orvanta2://join?hostname=x&host=10.0.0.7",
         QStringLiteral("10.0.0.7:47800")},
        {"an encoded & does not split", "orvanta2://join?name=a%26host%3D1.1.1.1&host=10.0.0.3",
         QStringLiteral("10.0.0.3:47800")},
        {"percent-decoded", "orvanta2://join?host=fe80%3A%3A1&port=1", QStringLiteral("fe80::1:47800")},
        {"an encoded name", "orvanta2://join?%68ost=10.0.0.4", QStringLiteral("10.0.0.4:47800")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ServerCard::addressText(c.link, 47800), c.shown);
    }
}

// Both windows stand over one model that is not booted, so the only differences between the two
// labels can come from the direction of their windows.
TEST(ServerCardAddress, TheAddressReadsTheSameInAHebrewWindow) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model(BootOptions{});
    ServerCardWindow english(model, true, Qt::LeftToRight);
    ServerCardWindow hebrew(model, true, Qt::RightToLeft);
    for (ServerCardWindow* w : {&english, &hebrew}) {
        QLabel* address = w->card->addressLabel();
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->layoutDirection(), Qt::LeftToRight);
        // The host comes out of a link, and a label left to detect the format by itself could take
        // some texts for markup.
        EXPECT_EQ(address->textFormat(), Qt::PlainText);
        // Masks out the one flag of interest, so the label may have other interaction flags as
        // well.
        EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Without a boot there is no link to build an address from, so the text is set by hand.
        // adjustSize then sizes each label by its text instead of its place in the layout, which
        // lets the two pictures be compared pixel by pixel.
        address->setText(QStringLiteral("10.0.0.5:47800"));
        address->adjustSize();
    }
    QCoreApplication::processEvents();
    const QImage left = english.card->addressLabel()->grab().toImage();
    const QImage right = hebrew.card->addressLabel()->grab().toImage();
    // Compared separately, so that a failure tells a label of another size from one with other
    // pixels.
    EXPECT_EQ(left.size(), right.size());
    EXPECT_TRUE(left == right) << "the address is drawn differently in a right-to-left window";
    // The two pictures are written only when they differ, to show where.
    if (left != right) {
        left.save(QStringLiteral(OV_PICTURE_DIR "/server-address-en.png"));
        right.save(QStringLiteral(OV_PICTURE_DIR "/server-address-he.png"));
    }
}

TEST(ServerCardAddress, TheWindowsDirectionDecidesNotTheApplications) {
    // An English window inside an application whose direction is right to left (as while a Hebrew window
    // is up): its confirmation and its address read as in a purely English application.
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model(BootOptions{});
    // Sets the application's direction before the window is built, so that whatever takes its
    // direction from the application would take the wrong one here. The window itself is left to
    // right in both runs. The click arms the rotation, because the confirmation is visible only
    // then.
    const auto grabs = [&](Qt::LayoutDirection application) {
        QGuiApplication::setLayoutDirection(application);
        ServerCardWindow ui(model, true, Qt::LeftToRight);
        click(ui.card->rotateButton());
        ui.card->addressLabel()->setText(QStringLiteral("10.0.0.5:47800"));
        ui.card->addressLabel()->adjustSize();
        QCoreApplication::processEvents();
        return std::pair(ui.card->confirmButton()->grab().toImage(),
                         ui.card->addressLabel()->grab().toImage());
    };
    const auto ltr = grabs(Qt::LeftToRight);
    const auto rtl = grabs(Qt::RightToLeft);
    // The application's direction is shared by the whole process, so it is put back before the
    // results are checked and later tests start from left to right.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_TRUE(ltr.first == rtl.first) << "the confirmation is drawn in the application's direction";
    EXPECT_TRUE(ltr.second == rtl.second) << "the address is drawn in the application's direction";
}

// ---- Keyboard focus --------------------------------------------------------------------------------------

TEST(ServerCardFocus, TheQrTileTakesFocusFromTheKeyboardOnlyAndRingsOnlyThen) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model(BootOptions{});
    ServerCardWindow ui(model, true, Qt::LeftToRight);
    // Keyboard focus exists only in the active window. Without this wait hasFocus would stay false
    // and the cases below would prove nothing.
    ui.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.window));
    live::QrTile* tile = ui.card->qrButton();
    // The picture each case below is compared with, so it has to be taken before the tile has had
    // the focus.
    const QImage unfocused = tile->grab().toImage();

    // A press does not take the focus (released outside, so nothing opens).
    QTest::mousePress(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_FALSE(tile->hasFocus());
    QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(-10, -10));

    // `reason` is how the focus arrives, and `ring` whether the tile must then be drawn
    // differently from its unfocused picture.
    struct Case {
        const char* what;
        Qt::FocusReason reason;
        bool ring;
    };
    for (const Case& c :
         {Case{"Tab", Qt::TabFocusReason, true}, Case{"Backtab", Qt::BacktabFocusReason, true},
          Case{"by the program", Qt::OtherFocusReason, false},
          Case{"by the mouse", Qt::MouseFocusReason, false}}) {
        SCOPED_TRACE(c.what);
        // Qt ignores setFocus on the widget that already has the focus, so without this step the
        // tile would keep the reason of the case before.
        tile->clearFocus();
        tile->setFocus(c.reason);
        ASSERT_TRUE(tile->hasFocus());
        // A ring shows up as a difference from the unfocused picture. Tab and Backtab must change
        // the picture; the other two reasons must leave it identical although the tile has the
        // focus.
        EXPECT_EQ(tile->grab().toImage() != unfocused, c.ring);
    }
    tile->clearFocus();
}

TEST(ServerCardFocus, TheFocusGoesStraightBetweenRotateAndConfirm) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model(BootOptions{});
    ServerCardWindow ui(model, true, Qt::LeftToRight);
    ui.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.window));
    LiveButton* rotate = ui.card->rotateButton();
    LiveButton* confirm = ui.card->confirmButton();
    rotate->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(rotate->hasFocus());
    // Each widget that gains the focus from here on, in order. A null entry would mean that for a
    // moment no widget had it.
    std::vector<QWidget*> path;
    const QMetaObject::Connection watch = QObject::connect(
        qApp, &QApplication::focusChanged, ui.card, [&](QWidget*, QWidget* now) { path.push_back(now); });

    // Space clicks the focused button. When a focused widget is hidden, Qt moves the focus to the
    // next one in the chain, so the card has to hand it to the confirmation before it hides the
    // rotate button; otherwise `path` would hold a further entry.
    QTest::keyClick(rotate, Qt::Key_Space);
    ASSERT_TRUE(ui.card->rotationArmed());
    EXPECT_EQ(path, std::vector<QWidget*>{confirm}) << "the focus passed through another control";
    // Emptied so that the next check sees only the way back.
    path.clear();
    ui.card->disarmRotation();
    EXPECT_EQ(path, std::vector<QWidget*>{rotate}) << "the focus passed through another control";
    // `path` is declared after `ui` and so is destroyed before it. Without the disconnect, a focus
    // change while the window is torn down would write into a dead vector.
    QObject::disconnect(watch);
}

// ---- Over a running server -------------------------------------------------------------------------------

class ServerCardLive : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Changed after the base fixture has set itself up and before a model is made from the
        // options. Tests that need other options change them in the same gap.
        options_.meterLoop = false;
    }

    // Runs once per suite before its first test, so the environment is in place before an engine
    // exists; the fixtures derived from this one inherit it. The process id in the name keeps it
    // from matching a JACK server that really runs on the machine.
    static void SetUpTestSuite() {
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    // Takes the model the test has made, or makes one. Tests that want the card on screen before
    // the boot call makeModel first and get the same model here. Failures go through
    // requireBooted, because the ASSERT macros can only be used in functions that return nothing.
    AppModel& boot() {
        AppModel& model = model_ ? *model_ : makeModel();
        bool finished = false;
        model.boot([&] { finished = true; });
        // The wait keeps the event loop running, so a completion delivered through that loop can
        // arrive.
        requireBooted(QTest::qWaitFor([&] { return finished; }, kWaitMs), "the boot never finished");
        requireBooted(model.serverRunning(), "the server is not running");
        return model;
    }

    // Asks the engine itself rather than the model's copy, so a test can tell whether the two
    // agree. get() blocks without running Qt's event loop, so the engine must not deliver its
    // answer through the loop of the calling thread.
    static std::string engineCode(AppModel& model) {
        std::promise<std::string> read;
        model.engine()->currentPairingCode([&](std::string code) { read.set_value(std::move(code)); });
        return read.get_future().get();
    }

    void sheetAndPopUpCycle(ServerCardWindow& ui);

    // Compares the whole status line in one call: wording in the current language, tone, dot and
    // discovery hint. The pre-show button has to be visible and enabled in each state, even with
    // the server down. isVisible is true only in a window that is shown.
    static void expectStatus(const ServerCard& card, const char* key, Token tone, OVStatusDot::Kind dot,
                             bool hintShown) {
        EXPECT_EQ(card.statusLabel()->text(), catalog(key));
        EXPECT_EQ(card.statusLabel()->tone(), tone) << key;
        EXPECT_EQ(card.statusDot()->kind(), dot) << key;
        EXPECT_EQ(card.discoveryHint()->isVisible(), hintShown) << key;
        EXPECT_TRUE(card.preshowButton()->isVisible() && card.preshowButton()->isEnabled()) << key;
    }
};

TEST_F(ServerCardLive, TheStatusLineClaimsPublishedOnlyWhileTheAdvertiserHasPublished) {
    QtWarnings warnings;
    // An empty reason means that avahi-daemon can run here. Otherwise the text goes into the skip
    // or failure message further down.
    const std::string reason = testing::AvahiDaemon::unavailableReason();
    // Set before the first DNS-SD client of the process: a bus address where nothing answers yet.
    std::unique_ptr<testing::AvahiDaemon> daemon;
    // Exactly one of the two is filled: the daemon object, which is not started until the
    // no-daemon half is over, or the redirected bus address.
    std::optional<ScopedEnv> noBus;
    if (reason.empty())
        daemon = std::make_unique<testing::AvahiDaemon>();
    else
        noBus.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.path().toStdString() + "/no-bus.sock");
    // Has to come before makeModel. With the fixture's options left alone, the model ends at
    // notAdvertising, as the next test shows.
    options_.advertise = true;
    AppModel& model = makeModel();
    ServerCardWindow ui(model, true, Qt::LeftToRight);
    // What the card says at each change of the model (read after the card has redrawn): while the entry is
    // being registered it must not flash "not published"; with no daemon it says so at once.
    struct Seen {
        PublicationState state;
        QString status;
        bool grace;
    };
    std::vector<Seen> seen;
    // Changes before the server runs are left out: the card then says that the server is down, a
    // wording expectNoFlash does not provide for.
    const auto record = [&] {
        if (model.serverRunning())
            seen.push_back({model.publicationState(), ui.card->statusLabel()->text(),
                            ui.card->unpublishedGraceRunning()});
    };
    // Qt calls directly connected slots in the order of their connection, so these two have to be
    // connected after the card has been made. Otherwise `record` would read the text from before
    // the redraw.
    QObject::connect(&model, &AppModel::publicationStateChanged, ui.card, record);
    QObject::connect(&model, &AppModel::serverRunningChanged, ui.card, record);
    // Goes through the whole record from its start. While the state is notPublished the card must
    // still say that the server is up, with the grace running. In each other state the grace must
    // be over, and only `published` may keep that wording.
    const auto expectNoFlash = [&] {
        for (const Seen& s : seen) {
            SCOPED_TRACE(int(s.state));
            if (s.state == PublicationState::notPublished) {
                EXPECT_EQ(s.status, catalog("p.live.serverUp"));
                EXPECT_TRUE(s.grace);
            } else {
                EXPECT_FALSE(s.grace);
                EXPECT_EQ(s.status,
                          catalog(s.state == PublicationState::published ? "p.live.serverUp"
                                                                         : "p.live.serverUnpublished"));
            }
        }
    };
    expectStatus(*ui.card, "p.live.serverDown", Token::danger, OVStatusDot::Kind::offline, true);
    EXPECT_FALSE(ui.card->addressRow()->isVisible()) << "no pairing link before the boot";
    EXPECT_EQ(ui.card->codeLabel()->text(), QString::fromLatin1(AppModel::defaultPairingCode));

    boot();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.publicationState() == PublicationState::noDaemon; }, kWaitMs));
    QCoreApplication::processEvents();
    // Live, but no device finds it by itself: the card says so and drops the discovery hint.
    expectStatus(*ui.card, "p.live.serverUnpublished", Token::warn, OVStatusDot::Kind::connected, false);
    EXPECT_FALSE(ui.card->unpublishedGraceRunning());
    expectNoFlash();
    EXPECT_EQ(ui.card->codeLabel()->text(), QString::fromStdString(model.pairingCode()));
    // The host depends on the machine, so the test fixes none. It demands that the row is visible
    // exactly when addressText finds a host, and that it shows the same text.
    const auto address = ServerCard::addressText(model.pairingLink(), model.controlPort());
    EXPECT_EQ(ui.card->addressRow()->isVisible(), address.has_value());
    if (address) {
        EXPECT_EQ(ui.card->addressLabel()->text(), *address);
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();

    // The half above needs no daemon and has been checked by now. On a CI machine a daemon that
    // cannot run is a failure; elsewhere only the rest of the test is skipped.
    if (!daemon) {
        if (std::getenv("CI") != nullptr) FAIL() << "avahi-daemon cannot run: " << reason;
        GTEST_SKIP() << "avahi-daemon cannot run: " << reason;
    }
    try {
        daemon->start();
    } catch (const std::exception& error) {
        // An earlier test of this process read the system bus already, at its old address: only a process
        // of its own (as ctest runs every test) can reach the daemon.
        const auto* self = ::testing::UnitTest::GetInstance()->current_test_info();
        // Only a filter that is exactly this test's full name counts as a process of its own. With
        // a wildcard or a list of tests the error leads to a skip.
        if (GTEST_FLAG_GET(filter) == std::string(self->test_suite_name()) + "." + self->name())
            FAIL() << error.what();
        GTEST_SKIP() << "the process used the system bus before this test: " << error.what();
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.publicationState() == PublicationState::published; }, kWaitMs))
        << daemon->avahiOutput();
    expectStatus(*ui.card, "p.live.serverUp", Token::ok, OVStatusDot::Kind::connected, true);
    expectNoFlash();

    daemon->stopAvahi();
    // Waits for the loss of `published` and not for one particular state, since what follows
    // depends on how the advertiser notices it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.publicationState() != PublicationState::published; }, kWaitMs));
    // Unpublished while it re-registers: said once the grace has run out.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ui.card->statusLabel()->text() == catalog("p.live.serverUnpublished"); }, kWaitMs));
    expectStatus(*ui.card, "p.live.serverUnpublished", Token::warn, OVStatusDot::Kind::connected, false);
}

TEST_F(ServerCardLive, WithoutAdvertisingTheCardSaysUnpublishedAtOnceAndOffAfterTheStop) {
    AppModel& model = boot();
    ASSERT_EQ(model.publicationState(), PublicationState::notAdvertising);
    // Made after the boot, so the card has to read the model's state when it is built; the signals
    // of the start have already gone by.
    ServerCardWindow ui(model, false, Qt::LeftToRight);
    expectStatus(*ui.card, "p.live.serverUnpublished", Token::warn, OVStatusDot::Kind::connected, false);
    EXPECT_FALSE(ui.card->unpublishedGraceRunning());

    // The stop leaves `serverRunning` as it was and the publication at notPublished: the card must not take
    // that for a live server still registering its entry.
    model.shutdown();
    ASSERT_EQ(model.publicationState(), PublicationState::notPublished);
    // Nothing is left for devices to find: no hint that they find it by themselves.
    expectStatus(*ui.card, "p.live.serverDown", Token::danger, OVStatusDot::Kind::offline, false);
    EXPECT_FALSE(ui.card->unpublishedGraceRunning());
}

TEST_F(ServerCardLive, RotationNeedsASecondClickAfterTheGuardTime) {
    // Both cases share this model. The first must leave the code alone, and the second reads it
    // anew before it rotates.
    AppModel& model = boot();
    struct Case {
        const char* what;
        std::int64_t confirmAtMs;
        bool rotates;
    };
    // Arming happens at 0 on the test's clock, so these figures are also the time between the two
    // clicks. Together they pin the guard time: 200 ms must be too soon and 500 ms must be enough.
    for (const Case& c : {Case{"double click", 200, false}, Case{"confirmed", 500, true}}) {
        SCOPED_TRACE(c.what);
        // Declared before the window because the card's clock reads it by reference for as long as
        // the card lives.
        std::int64_t nowMs = 0;
        ServerCardWindow ui(model, true, Qt::LeftToRight, [&] { return nowMs; });
        ServerCard& card = *ui.card;
        const std::string before = model.pairingCode();
        ASSERT_EQ(engineCode(model), before);
        ASSERT_EQ(card.codeLabel()->text(), QString::fromStdString(before));

        click(card.rotateButton());
        EXPECT_TRUE(card.rotationArmed());
        EXPECT_FALSE(card.rotateButton()->isVisible());
        ASSERT_TRUE(card.confirmButton()->isVisible());
        EXPECT_EQ(card.confirmButton()->look(), LiveButton::Look::prominent);
        EXPECT_EQ(card.confirmButton()->tint(), std::optional<Token>(Token::warnStrong));

        // Time passes only by this assignment, so the result does not depend on how fast the
        // machine runs the two clicks.
        nowMs = c.confirmAtMs;
        click(card.confirmButton());
        if (!c.rotates) {
            // Nothing asked of the engine: what it holds is still the code shown.
            QCoreApplication::processEvents();
            EXPECT_EQ(engineCode(model), before);
            EXPECT_EQ(model.pairingCode(), before);
            EXPECT_TRUE(card.confirmButton()->isVisible()) << "the confirmation went away";
            EXPECT_FALSE(card.rotateButton()->isVisible());
            continue;
        }
        // The buttons change back with the click itself, without waiting for the new code, which
        // arrives later.
        EXPECT_TRUE(card.rotateButton()->isVisible());
        EXPECT_FALSE(card.confirmButton()->isVisible());
        // The wait only establishes that the code is a different one. The checks after it compare
        // engine, card and model with each other, and the store has a wait of its own because it
        // is written separately.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.pairingCode() != before; }, kWaitMs));
        const std::string rotated = model.pairingCode();
        EXPECT_EQ(engineCode(model), rotated);
        EXPECT_EQ(card.codeLabel()->text(), QString::fromStdString(rotated));
        EXPECT_TRUE(QTest::qWaitFor([&] { return readPairingCode(*model.store()) == rotated; }, kWaitMs));
    }
}

TEST_F(ServerCardLive, OneWarningLinePerCriticalWarningInOrder) {
    // A computer on battery at 15 % with 1 GiB free: the battery line, then the disk line.
    const std::filesystem::path sys = std::filesystem::path(dir_.path().toStdString()) / "sys";
    // The layout of Linux's /sys/class/power_supply: one directory per supply, with `type`,
    // `status` and `capacity` as small text files.
    const auto battery = sys / "class" / "power_supply" / "BAT0";
    std::filesystem::create_directories(battery);
    // Opening the file empties it, so a second write replaces the first: 15 becomes 90 below. The
    // stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the next reading.
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text << "\n";
    };
    write(battery / "type", "Battery");
    write(battery / "status", "Discharging");
    write(battery / "capacity", "15");
    LinuxHealth::Sources sources;
    sources.sysRoot = sys;
    // One unit, which the disk line below prints as 1.
    sources.diskFree = [] { return std::optional<std::int64_t>(HealthSnapshot::kDiskFigureUnit); };
    // Keeps the contract of getloadavg: fill `count` entries and return how many were filled. The
    // low load and the permitted microphone add no lines of their own, so exactly two warnings
    // remain.
    sources.loadAverages = [](double* averages, int count) {
        for (int i = 0; i < count; ++i)
            averages[i] = 0.5;
        return count;
    };
    sources.microphone = [] { return MicPermission::authorized; };
    AppModel& model = makeModel();
    ServerCardWindow ui(model, false, Qt::LeftToRight);
    EXPECT_TRUE(ui.card->warningTexts().isEmpty()) << "no snapshot yet";
    // Set before the boot, so that the test's figures rather than the machine's are read once the
    // model runs.
    model.setHealthSources(sources);
    boot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.criticalWarnings().size() == 2; }, kWaitMs));
    const QStringList expected{QString::fromStdString(L10n::t("p.health.batteryLow", {{"percent", "15"}})),
                               QString::fromStdString(L10n::t("p.health.diskLow", {{"gb", "1"}}))};
    EXPECT_EQ(ui.card->warningTexts(), expected);

    // At 90 percent the battery line must go and the disk line stay. The card is read right after
    // healthTick, with no wait, so it has to follow the model within that call.
    write(battery / "capacity", "90");
    model.healthTick();
    EXPECT_EQ(ui.card->warningTexts(), QStringList{expected.back()});
}

TEST_F(ServerCardLive, TheSheetAndThePopUpResetTheirStatesHoweverTheyClose) {
    AppModel& model = boot();
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right-to-left window" : "left-to-right window");
        ServerCardWindow ui(model, true, direction);
        // An ASSERT that fails inside the helper ends only the helper, so the other direction is
        // still tried.
        sheetAndPopUpCycle(ui);
    }
}

void ServerCardLive::sheetAndPopUpCycle(ServerCardWindow& ui) {
    ServerCard& card = *ui.card;
    ui.window.activateWindow();

    struct SheetClose {
        const char* how;
        std::function<void(live::PreshowCheckView&)> close;
    };
    // Each way of closing starts again from a click on the button, so a state left over from the
    // way before would show up in the next pass.
    const std::vector<SheetClose> closes{
        {"Escape", [](live::PreshowCheckView& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"close button", [](live::PreshowCheckView& sheet) { click(sheet.closeButton()); }},
        {"window close", [](live::PreshowCheckView& sheet) { sheet.close(); }},
    };
    for (const SheetClose& c : closes) {
        SCOPED_TRACE(c.how);
        click(card.preshowButton());
        ASSERT_TRUE(card.preshowShown());
        // A QPointer turns null when its object is deleted, which lets the test see that the
        // closed sheet is really gone and not merely hidden.
        QPointer<live::PreshowCheckView> sheet = card.preshowSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), sheet.data());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), &ui.window);
        // Right to left in every window.
        EXPECT_EQ(sheet->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(sheet->closeButton()->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(sheet->titleLabel()->text(), catalog("p.preshow.title"));
        c.close(*sheet);
        // The card's state must change at once, while the sheet itself may be deleted later from
        // the event loop; hence the wait after this line.
        EXPECT_FALSE(card.preshowShown());
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, kWaitMs)) << "the closed sheet stays";
    }

    click(card.qrButton());
    EXPECT_TRUE(card.qrShown());
    ASSERT_NE(card.pairingPopover(), nullptr);
    EXPECT_TRUE(card.pairingPopover()->isVisible());
    // Hidden by the program first and by Escape afterwards. The click in between must open the
    // pop-up again, which it would not do if the card still took it for shown.
    card.pairingPopover()->hide();
    EXPECT_FALSE(card.qrShown());
    click(card.qrButton());
    EXPECT_TRUE(card.qrShown());
    QTest::keyClick(card.pairingPopover(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !card.qrShown(); }, kWaitMs));
}

// ---- Fit at the column's width ---------------------------------------------------------------------------

struct Language {
    // Becomes part of the picture's file name, so it has to be unique and fit for a path.
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

// Each language appears once, with one theme. Hebrew is the only one laid out from right to left.
const std::vector<Language> kLanguages{
    {"en_dark", AppLocale::en, true, Qt::LeftToRight},   {"he_light", AppLocale::he, false, Qt::RightToLeft},
    {"de_dark", AppLocale::de, true, Qt::LeftToRight},   {"es_light", AppLocale::es, false, Qt::LeftToRight},
    {"fr_light", AppLocale::fr, false, Qt::LeftToRight}, {"ru_dark", AppLocale::ru, true, Qt::LeftToRight},
};

// The space at which a label is broken belongs to neither line. "Scan the code" broken after
// "Scan" joins to "Scanthe code", so both sides are compared without spaces, as "Scanthecode".
QString withoutSpaces(QString text) {
    text.remove(QLatin1Char(' '));
    return text;
}

// Nothing in the card is cut, squeezed or pushed out of it.
void expectFits(ServerCard& card, int width) {
    // A minimum width inside the card can push it beyond the width asked for. The checks below
    // would then pass in a card that is too wide, so the width is checked as well.
    EXPECT_EQ(card.width(), width) << "the card is wider than its column";
    for (auto* button : card.findChildren<LiveButton*>()) {
        // Hidden buttons are left out: of rotate and confirm only one is on screen at a time, and
        // the other has no current place in the layout.
        if (!button->isVisible()) continue;
        EXPECT_FALSE(button->isElided()) << button->label().toStdString();
        // Catches a button that is narrower than it asks to be although its text is not yet
        // shortened.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->label().toStdString();
    }
    live::QrTile* tile = card.qrButton();
    EXPECT_FALSE(tile->isElided()) << tile->text().toStdString();
    EXPECT_EQ(withoutSpaces(tile->labelLines().join(QString())), withoutSpaces(tile->text()));
    EXPECT_LE(tile->labelLines().size(), 2);

    OVLabel* status = card.statusLabel();
    EXPECT_GE(status->width(), ServerCard::statusMinWidth) << "the status text is squeezed";
    const QRect button = card.preshowButton()->geometry();
    // geometry() is relative to the parent, so this comparison holds only while the button and the
    // status label have the same parent.
    EXPECT_FALSE(button.intersects(status->geometry())) << "the pre-show button lies over the status text";
    for (auto* label : card.findChildren<OVLabel*>()) {
        if (!label->isVisible()) continue;
        EXPECT_FALSE(label->isElided()) << label->text().toStdString();
        // A wrapping label can be wide enough and still lose its last line, so its height is
        // compared with what the text needs at the label's present width.
        if (label->hasHeightForWidth()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
    for (auto* widget : card.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        // The search also finds widgets nested in others, whose own positions are relative to
        // their parents, so each is mapped to the card first.
        const QRect inCard(widget->mapTo(&card, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(card.rect().contains(inCard)) << widget->objectName().toStdString() << " leaves the card";
    }
}

TEST_F(ServerCardLive, EveryTextAndControlFitsAtTheColumnsWidthInEveryLanguage) {
    // Two warning lines and the longest status wording (advertising off: live but not published).
    LinuxHealth::Sources sources;
    // A directory this test does not create, so the battery of the machine cannot add a line. The
    // two warnings come from the disk and the refused microphone.
    sources.sysRoot = std::filesystem::path(dir_.path().toStdString()) / "no-sys";
    sources.diskFree = [] { return std::optional<std::int64_t>(HealthSnapshot::kDiskFigureUnit); };
    sources.microphone = [] { return MicPermission::denied; };
    AppModel& model = makeModel();
    model.setHealthSources(sources);
    boot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.criticalWarnings().size() == 2; }, kWaitMs));
    // One boot serves all twelve combinations, two widths by six languages; only the window is
    // made anew. 728 is the default width of ServerCardWindow.
    for (const int width : {kServerColumnWidth, 728}) {
        for (const Language& language : kLanguages) {
            SCOPED_TRACE(std::string(language.name) + " at " + std::to_string(width));
            LocaleSwitch::shared().setCurrent(language.locale);
            ServerCardWindow ui(model, language.dark, language.direction, {}, width);
            // The warnings come again in the new language.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto lines = ui.card->findChildren<QWidget*>(QStringLiteral("warningLine"));
                    // all_of is true for an empty list, so the count has to be checked as well. A
                    // list still being rebuilt, or with a line not yet shown, keeps the wait
                    // going.
                    return lines.size() == 2 &&
                           std::all_of(lines.begin(), lines.end(), [](QWidget* w) { return w->isVisible(); });
                },
                kWaitMs));
            QCoreApplication::processEvents();
            // Makes sure that the long wording is really on screen; with a shorter one the fit
            // would prove less.
            ASSERT_EQ(ui.card->statusLabel()->text(), catalog("p.live.serverUnpublished"));
            expectFits(*ui.card, width);
            // The file name does not carry the width, so a picture at the second width would
            // overwrite the first.
            if (width == kServerColumnWidth) {
                EXPECT_FALSE(picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                                     QStringLiteral("server-card-column-") + QLatin1String(language.name))
                                 .isEmpty());
            }
            // Arming puts the confirmation, with a text of its own, in the place of the rotate
            // button, so the whole card is measured a second time.
            click(ui.card->rotateButton());
            QCoreApplication::processEvents();
            expectFits(*ui.card, width);
        }
    }
}

// ---- Pictures --------------------------------------------------------------------------------------------

struct LiveServerCardPictureCase {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

// ServerCardLive is a gtest fixture already, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base.
class ServerCardPictures : public ServerCardLive,
                           public ::testing::WithParamInterface<LiveServerCardPictureCase> {};

TEST_P(ServerCardPictures, StoppedAndRunningWithWarnings) {
    // Each case leaves three pictures from one window: stopped before the boot, running with two
    // warnings, and with the rotation armed.
    const LiveServerCardPictureCase& c = GetParam();
    LinuxHealth::Sources sources;
    sources.sysRoot = std::filesystem::path(dir_.path().toStdString()) / "no-sys";
    sources.diskFree = [] { return std::optional<std::int64_t>(HealthSnapshot::kDiskFigureUnit); };
    sources.microphone = [] { return MicPermission::denied; };
    AppModel& model = makeModel();
    model.setHealthSources(sources);
    LocaleSwitch::shared().setCurrent(c.locale);
    ServerCardWindow ui(model, c.dark, c.direction);
    QCoreApplication::processEvents();
    EXPECT_FALSE(picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("server-card-stopped-") + QLatin1String(c.name))
                     .isEmpty());

    boot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.criticalWarnings().size() == 2; }, kWaitMs));
    QCoreApplication::processEvents();
    for (auto* button : ui.window.findChildren<LiveButton*>())
        if (button->isVisible()) {
            EXPECT_FALSE(button->isElided()) << button->label().toStdString();
        }
    EXPECT_FALSE(picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("server-card-running-") + QLatin1String(c.name))
                     .isEmpty());
    click(ui.card->rotateButton());
    QCoreApplication::processEvents();
    EXPECT_FALSE(picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("server-card-armed-") + QLatin1String(c.name))
                     .isEmpty());
}

// A start that failed: the card says the server is off, and no longer that devices find the show by
// themselves; its QR pop-up says the server is not running rather than that it is still starting.
class ServerCardFailedStart : public ServerCardLive,
                              public ::testing::WithParamInterface<LiveServerCardPictureCase> {};

TEST_P(ServerCardFailedStart, SaysTheServerIsNotRunningInTheCardAndItsQrPopUp) {
    const LiveServerCardPictureCase& c = GetParam();
    // Taken before the model is made from the same options, and held until the end of the test, so
    // that the port is still occupied when the boot tries to start the server.
    const int held = takeControlPort(options_);
    AppModel& model = makeModel();
    // After the model is made: it takes the stored panel language.
    LocaleSwitch::shared().setCurrent(c.locale);
    ServerCardWindow ui(model, c.dark, c.direction);
    // While it starts, the hint stands.
    expectStatus(*ui.card, "p.live.serverDown", Token::danger, OVStatusDot::Kind::offline, true);

    bool finished = false;
    // Not the fixture's boot(), which demands a running server. Here the boot has to finish and
    // leave an error instead.
    model.boot([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
    ASSERT_FALSE(model.serverRunning());
    ASSERT_TRUE(model.startupError());
    QCoreApplication::processEvents();
    expectStatus(*ui.card, "p.live.serverDown", Token::danger, OVStatusDot::Kind::offline, false);
    EXPECT_FALSE(picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("server-card-failed-") + QLatin1String(c.name))
                     .isEmpty());

    click(ui.card->qrButton());
    ASSERT_NE(ui.card->pairingPopover(), nullptr);
    PairingQrView* qr = ui.card->pairingPopover()->card();
    // Found by its object name. That the label is visible does not tell a server still starting
    // from one that failed, so its text is compared too.
    auto* booting = qr->findChild<QLabel*>(QStringLiteral("booting"));
    ASSERT_NE(booting, nullptr);
    EXPECT_TRUE(booting->isVisible());
    EXPECT_EQ(booting->text(), catalog("p.qr.serverNotRunning"));
    EXPECT_FALSE(picture(*ui.card->pairingPopover(), QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("server-card-failed-qr-") + QLatin1String(c.name))
                     .isEmpty());
    ui.card->pairingPopover()->hide();
    // The model is stopped before the port is given back, so the port stays occupied for as long
    // as the model is up.
    model.shutdown();
    ::close(held);
}

// The last argument names each case, so a run reads "Languages/ServerCardFailedStart.…/en_dark"
// instead of ending in an index. gtest accepts only unique names of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Languages, ServerCardFailedStart,
    ::testing::Values(LiveServerCardPictureCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      LiveServerCardPictureCase{"he_light", AppLocale::he, false, Qt::RightToLeft}),
    [](const auto& info) { return std::string(info.param.name); });

// The names also end up in the picture files, where they keep the cases from overwriting one
// another. Both themes and both directions occur among the four.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ServerCardPictures,
    ::testing::Values(LiveServerCardPictureCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      LiveServerCardPictureCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                      LiveServerCardPictureCase{"ru_light", AppLocale::ru, false, Qt::LeftToRight},
                      LiveServerCardPictureCase{"de_dark", AppLocale::de, true, Qt::LeftToRight}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
