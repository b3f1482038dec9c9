#pragma once

// What the shell's tests share: a temporary home for the process (user settings, data and runtime
// directories never touch the real ones), a model on it that boots on free ports, and quick splash timings.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/ModelTestOptions.hpp"
#include "OrvantaMac/Shell/AppShell.hpp"
#include "OrvantaMac/Widgets/QuestionHold.hpp"
#include "OrvantaMac/Widgets/ScreenRoom.hpp"

#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"

#include "Support/Files.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

// The longest a test waits for what the model, the engine or the windows bring about. Tests wait for a
// condition, so only a failing one waits this long.
inline constexpr int kWaitMs = 60000;

// Set before main(), so that the first QSettings and the first standard path already see them.
inline const QTemporaryDir& processHome() {
    static QTemporaryDir home = [] {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ov-shell-XXXXXX"));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const QString path = dir.path() + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(path);
            ::setenv(name, path.toLocal8Bit().constData(), 1);
        }
        const QString runtime = dir.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
        return dir;
    }();
    return home;
}

inline const bool processHomeReady = (processHome(), true);

// The usable area the station's windows fit themselves to: a desktop's 1920 x 1080 (the offscreen platform's
// one screen is 800 x 800, smaller than the windows are made for), unless a test stands them on another.
inline constexpr QRect kDesktopArea{0, 0, 1920, 1080};
inline void standWindowsOn(const QRect& area) {
    shell::setUsableAreaSource([area](const QWidget&) { return area; });
}
inline const bool desktopAreaReady = (standWindowsOn(kDesktopArea), true);

// Holds a listening port on 127.0.0.1 and makes it the control port of `options`, so that the server's
// start fails; returns the descriptor to close afterwards.
inline int takeControlPort(BootOptions& options) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "no port to hold";
    options.controlPort = ntohs(address.sin_port);
    return fd;
}

// The engine's device list as a pull brings it: the station's own talk device connected, `crew` crew
// devices connected and one that went away.
inline void connectCrew(AppModel& model, std::int64_t crew) {
    std::vector<AppModel::DeviceRow> rows{{model.stationDeviceId(), "Production Station", "production", true},
                                          {"gone-tablet", "Gone tablet", "stage", false}};
    for (std::int64_t i = 0; i < crew; ++i)
        rows.push_back({"crew-" + std::to_string(i), "Crew " + std::to_string(i), "foh", true});
    model.setDeviceRows(std::move(rows));
}

// Splash timings short enough for a test, in the same order of events.
inline SplashController::Timing quickSplash() {
    using std::chrono::milliseconds;
    return {milliseconds(0), milliseconds(20), milliseconds(0), milliseconds(0), milliseconds(20)};
}

// A model on a data directory of its own, and a shell whose exits are recorded instead of ending the tests.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        LocaleSwitch::shared().setCurrent(AppLocale::en);
        options_ = quietBootOptions(std::filesystem::path(dir_.path().toStdString()));
    }
    void TearDown() override {
        shell_.reset();
        if (model_) model_->shutdown();
        model_.reset();
        LocaleSwitch::shared().setCurrent(AppLocale::en);
        // A shell in Hebrew turned the whole application right to left; the next tests start left to right.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        standWindowsOn(kDesktopArea);
    }

    AppModel& makeModel() {
        model_ = std::make_unique<AppModel>(options_);
        return *model_;
    }
    AppShell& makeShell(bool trayAvailable = false) {
        if (!model_) makeModel();
        AppShell::Options shellOptions;
        shellOptions.splash = quickSplash();
        shellOptions.trayAvailable = trayAvailable;
        shellOptions.exit = [this](int status) { exits_.push_back(status); };
        shell_ = std::make_unique<AppShell>(*model_, shellOptions);
        return *shell_;
    }

    QTemporaryDir dir_;
    BootOptions options_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<AppShell> shell_;
    std::vector<int> exits_;
};

// A left click in the middle of `widget`, which must be shown.
inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Turns a checkable control as a screen reader does: through the toggle action of its accessible interface
// (over AT-SPI a button's "toggle" calls QAbstractButton::toggle(), which sends `toggled` and no `clicked`).
// An enabled checkable control offers that action. The interface may stand for a part of a painted widget.
inline void toggleAccessibly(QAccessibleInterface* accessible) {
    ASSERT_NE(accessible, nullptr);
    const std::string name = accessible->text(QAccessible::Name).toStdString();
    EXPECT_TRUE(accessible->state().checkable) << name;
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr) << name;
    const QString toggle = QAccessibleActionInterface::toggleAction();
    ASSERT_TRUE(actions->actionNames().contains(toggle))
        << name << " offers " << actions->actionNames().join(u',').toStdString();
    actions->doAction(toggle);
}

inline void toggleAccessibly(QWidget* control) {
    ASSERT_NE(control, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr) << control->metaObject()->className();
    SCOPED_TRACE(control->objectName().toStdString());
    toggleAccessibly(accessible);
}

// The checked state a screen reader reads from the control: "checkable" and "checked", or
// "not checkable".
inline std::string readsCheckState(QAccessibleInterface* accessible) {
    if (!accessible || !accessible->state().checkable) return "not checkable";
    return accessible->state().checked ? "checked" : "unchecked";
}

// Whether a screen reader reads `widget` as unavailable.
inline bool readsUnavailable(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible && accessible->state().disabled;
}

// The checked state a screen reader reads from the control.
inline bool readsChecked(QWidget* control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible && accessible->state().checked;
}

// Runs what was posted (deferred deletions, layout requests) and what that posted in turn, a few rounds.
inline void settleLayouts() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// One key of X's keyboard. Each event goes where X sends it, to the window of the focus widget, which passes
// it on to that widget, and carries the X server's time: the test moves that time itself, so that what the
// station judges by it does not depend on how fast the test runs or how busy the machine is.
class XKey {
public:
    // X's auto-repeat: a held key repeats every 30 ms.
    static constexpr int repeatMs = 30;

    explicit XKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
        : key_(key), modifiers_(modifiers),
          text_(key == Qt::Key_Space                            ? QStringLiteral(" ")
                : key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r")
                                                                : QString()) {
        // Ten seconds after whatever the keys did before: its first press is no pair of an earlier release.
        time += 10'000;
    }

    // The X server's clock, in milliseconds, one for all keys and all tests: it only goes forward (an event
    // stamped 0 would carry no time).
    std::uint64_t& time = serverTime();

    // One event, stamped with `time`, handled now.
    void send(QEvent::Type type, bool autoRepeat = false) const {
        // With no window of the station's holding the keyboard (one closed, the next not active yet), X
        // sends the event elsewhere.
        if (QWindow* window = target()) QCoreApplication::sendEvent(window, make(type, autoRepeat).get());
    }
    // One event, stamped with `time`, queued for the loop to handle (as X's events wait while the main
    // thread is busy).
    void post(QEvent::Type type, bool autoRepeat = false) const {
        if (QWindow* window = target()) QCoreApplication::postEvent(window, make(type, autoRepeat).release());
    }
    void press() const { send(QEvent::KeyPress); }
    void release() const { send(QEvent::KeyRelease); }

    // Held down for `ms` from a press, as X sends a held key on a busy machine: every 30 ms a release and
    // a press without the repeat flag (stamped alike, as X stamps a repeat's pair), the loop running between
    // the pairs; then the real release. `eachPair` runs after each pair (a clock of the test follows X's).
    void hold(int ms, const std::function<void()>& eachPair = {}) {
        press();
        for (int held = repeatMs; held < ms; held += repeatMs) {
            time += repeatMs;
            release();
            press();
            QCoreApplication::processEvents();
            if (eachPair) eachPair();
            if (::testing::Test::HasFatalFailure()) return;
        }
        time += repeatMs;
        release();
        QCoreApplication::processEvents();
    }

private:
    static std::uint64_t& serverTime() {
        static std::uint64_t time = 1'000'000;
        return time;
    }
    // Where X sends a key: the window that has the keyboard.
    static QWindow* target() {
        if (QWidget* focus = QApplication::focusWidget()) return focus->window()->windowHandle();
        return QGuiApplication::focusWindow();
    }
    std::unique_ptr<QKeyEvent> make(QEvent::Type type, bool autoRepeat) const {
        auto event = std::make_unique<QKeyEvent>(type, key_, modifiers_, text_, autoRepeat);
        event->setTimestamp(time);
        return event;
    }

    Qt::Key key_;
    Qt::KeyboardModifiers modifiers_;
    QString text_;
};

// The main thread kept busy for `ms`, as on a loaded machine: nothing is handled meanwhile, so the timers
// that come due wait for the loop together with the input queued before them.
inline void keepMainThreadBusy(int ms) {
    const QDeadlineTimer busyUntil(ms, Qt::PreciseTimer);
    while (!busyUntil.hasExpired()) {
    }
}

// A clock for the confirmation guards of the station's controls, each reading of which is a second after
// the one before: the clicks it times stand apart as an operator's separate, deliberate clicks do. Tests of
// a double click give a clock they move themselves.
inline std::function<std::int64_t()> apartClock() {
    return [read = std::make_shared<std::int64_t>(0)] { return *read += 1000; };
}

// While it lives, the first second of every question that comes up by itself (`QuestionHold`) is timed by a
// clock the test sets; the monotonic clock afterwards.
class QuestionClock {
public:
    QuestionClock() {
        live::QuestionHold::setClockSource([this] { return nowMs; });
        current() = this;
    }
    ~QuestionClock() {
        live::QuestionHold::setClockSource({});
        current() = nullptr;
    }
    // The clock a test holds now, if any.
    static QuestionClock*& current() {
        static QuestionClock* clock = nullptr;
        return clock;
    }
    QuestionClock(const QuestionClock&) = delete;
    QuestionClock& operator=(const QuestionClock&) = delete;

    // Moves the time past the first second of every question held so far.
    void passFirstSecond() { nowMs += live::QuestionHold::answerDelayMs + 200; }

    std::int64_t nowMs = 100'000;
};

// Waits for the next look of the hold of `question` (a question that came up by itself) at the clock: the
// hold looks a second after the question came on screen, and again whenever its first second should be
// over. What the question shows after that look is what the hold made of the test's clock, however busy
// the machine; a fixed wait would prove nothing when the look comes later.
inline ::testing::AssertionResult holdLooked(QObject& question) {
    auto* hold = question.findChild<live::QuestionHold*>();
    if (!hold) return ::testing::AssertionFailure() << "the question has no hold";
    QSignalSpy looked(hold, &live::QuestionHold::looked);
    if (!looked.wait(kWaitMs)) return ::testing::AssertionFailure() << "the hold never looked at its clock";
    return ::testing::AssertionSuccess();
}

// Whether every button of `box` takes answers: the box that came up by itself has been on screen for its
// first second.
inline bool takesAnswers(const QMessageBox& box) {
    const auto buttons = box.buttons();
    return !buttons.isEmpty() && std::all_of(buttons.begin(), buttons.end(),
                                             [](const QAbstractButton* b) { return b->isEnabled(); });
}

// Waits until `box` takes answers (a second at most on the monotonic clock). A test's clock is moved past the
// first second at each look: the box's window may come to the front (which starts its first second again)
// only after the test passed it, later the busier the machine.
inline ::testing::AssertionResult waitTakesAnswers(const QMessageBox* box) {
    if (!box) return ::testing::AssertionFailure() << "no box";
    const auto answers = [&] {
        if (QuestionClock* clock = QuestionClock::current()) clock->passFirstSecond();
        return takesAnswers(*box);
    };
    if (!QTest::qWaitFor(answers, kWaitMs))
        return ::testing::AssertionFailure() << box->objectName().toStdString() << " never took answers";
    return ::testing::AssertionSuccess();
}

// The catalog's text of `key` in the current panel language.
inline QString catalog(const char* key, std::initializer_list<L10n::Arg> args = {}) {
    return QString::fromStdString(L10n::t(key, args));
}

// The language of the texts while it lives; the one before comes back afterwards.
class LanguageScope {
public:
    explicit LanguageScope(AppLocale locale) : saved_(L10n::current()) { L10n::setCurrent(locale); }
    ~LanguageScope() { L10n::setCurrent(saved_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    AppLocale saved_;
};

// While it lives, the process runs in UTC, so that local times are the stored ones.
class UtcZone {
public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Every control a person can reach has a name a screen reader can say: the accessible interface's name, which
// is the accessible name when set, else what the widget shows (a stock button's text).
inline void expectNamedControls(QWidget& root) {
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.push_back(&root);
    for (QWidget* widget : widgets) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || widget->focusPolicy() != Qt::NoFocus;
        if (!control || !widget->isVisibleTo(&root)) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr) << widget->metaObject()->className();
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString() << " in "
            << root.objectName().toStdString();
    }
}

} // namespace ov::test
