// The sleep guard against a bus of the test's own: a private dbus-daemon on a unix socket in a temporary
// folder, with a stand-in for logind that grants, refuses or holds back its answer. A granted lock is the
// write end of a pipe, as logind hands out; the stand-in keeps the read end and sees it hang up once the
// guard has let go.

#include "OVLocale/L10n.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OrvantaMac/Model/SleepGuard.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ov::sleepguardtest {

constexpr int kWaitMs = 20000;

// Stands in for logind's manager object: answers Inhibit as told, and remembers what it was asked.
class FakeLogind final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    enum class Answer { grant, refuse, noLock, holdBack };

    explicit FakeLogind(Answer answer) : answer_(answer) {}
    ~FakeLogind() override {
        if (readEnd_ >= 0) ::close(readEnd_);
    }

    int calls = 0;
    QString what, who, why, mode;

    // The lock's far end: it hangs up once every copy of the write end is closed.
    bool lockReleased() const {
        if (readEnd_ < 0) return false;
        pollfd watch{readEnd_, POLLIN, 0};
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLIN)) != 0;
    }
    bool lockHandedOut() const { return readEnd_ >= 0; }

    // Sends the answer held back, with a lock.
    void answerNow() {
        QDBusUnixFileDescriptor lock = makeLock();
        QDBusConnection(held_.connection).send(held_.call.createReply(QVariant::fromValue(lock)));
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what_, const QString& who_, const QString& why_,
                                    const QString& mode_) {
        ++calls;
        what = what_, who = who_, why = why_, mode = mode_;
        switch (answer_) {
        case Answer::grant:
            return makeLock();
        case Answer::refuse:
            sendErrorReply(QDBusError::AccessDenied, "Permission denied");
            return {};
        case Answer::noLock:
            // A reply of another kind: a text where the lock's descriptor belongs.
            setDelayedReply(true);
            connection().send(message().createReply(QVariant(QStringLiteral("granted"))));
            return {};
        case Answer::holdBack:
            setDelayedReply(true);
            held_ = {connection().name(), message()};
            return {};
        }
        return {};
    }

private:
    QDBusUnixFileDescriptor makeLock() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        // Only the newest lock is watched.
        if (readEnd_ >= 0) ::close(readEnd_);
        readEnd_ = ends[0];
        QDBusUnixFileDescriptor lock(ends[1]); // takes its own copy
        ::close(ends[1]);
        return lock;
    }

    struct Held {
        QString connection;
        QDBusMessage call;
    };

    Answer answer_;
    int readEnd_ = -1;
    Held held_;
};

} // namespace ov::sleepguardtest

namespace ov {
namespace {

using sleepguardtest::FakeLogind;
using sleepguardtest::kWaitMs;
using test::TempDir;

// One application object for every Qt test of the process, made by whichever test needs it first.
void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "OrvantaMacTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

// A dbus-daemon of our own, reachable only through its socket in a temporary folder.
class PrivateBus {
public:
    PrivateBus() {
        const auto config = dir_.path / "bus.conf";
        std::ofstream(config)
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
            << (dir_.path / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--nofork", "--nopidfile", "--print-address=1",
                              "--config-file=" + QString::fromStdString(config.string())});
        daemon_.start();
        if (!daemon_.waitForStarted(kWaitMs)) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kWaitMs)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const auto& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        if (!daemon_.waitForFinished(kWaitMs)) daemon_.kill(), daemon_.waitForFinished(kWaitMs);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address_.isEmpty(); }
    // A connection of its own to the bus, under a name no other test uses.
    QDBusConnection connect(const QString& role) {
        static std::atomic<int> serial{0};
        const QString name = role + QString::number(++serial);
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    TempDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// A private bus with a fake logind on a connection of its own; the guard talks over another.
class SleepGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        L10n::setCurrent(AppLocale::en);
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus_->running()) << "dbus-daemon did not start";
    }
    void TearDown() override {
        fake_.reset();
        bus_.reset();
        L10n::setCurrent(saved_);
    }

    // Puts the fake logind on the bus.
    FakeLogind& serve(FakeLogind::Answer answer) {
        fake_ = std::make_unique<FakeLogind>(answer);
        QDBusConnection service = bus_->connect("logind");
        EXPECT_TRUE(
            service.registerObject("/org/freedesktop/login1", fake_.get(), QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(service.registerService("org.freedesktop.login1"));
        return *fake_;
    }
    SleepGuard::BusProvider guardBus() {
        return [bus = bus_.get()] { return bus->connect("guard"); };
    }
    // Begins and waits until the request has ended.
    static bool beginAndSettle(SleepGuard& guard) {
        bool settled = false;
        guard.begin([&settled] { settled = true; });
        return QTest::qWaitFor([&] { return settled; }, kWaitMs);
    }

    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<FakeLogind> fake_;

private:
    AppLocale saved_ = L10n::current();
};

TEST_F(SleepGuardTest, HoldsTheLockUntilReleasedOrDestroyed) {
    FakeLogind& logind = serve(FakeLogind::Answer::grant);
    // Every request starts by asking for the bus: counting that counts the requests.
    int connections = 0;
    auto guard = std::make_unique<SleepGuard>([&] {
        ++connections;
        return bus_->connect("guard");
    });
    EXPECT_EQ(guard->state(), SleepGuard::State::idle);
    ASSERT_TRUE(beginAndSettle(*guard));
    ASSERT_TRUE(guard->active()) << guard->failureReason();
    EXPECT_EQ(logind.what, "sleep");
    EXPECT_EQ(logind.who, "Tessavane Orvanta — live show");
    EXPECT_EQ(logind.why, "Tessavane Orvanta — live show");
    EXPECT_EQ(logind.mode, "block");

    // Let the reply's own copies go; the lock must still be ours.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_FALSE(logind.lockReleased());

    // A second begin asks nothing more.
    guard->begin();
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(logind.calls, 1);
    EXPECT_TRUE(guard->active());

    guard.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.lockReleased(); }, kWaitMs));
}

TEST_F(SleepGuardTest, ReleaseLetsGoAndAllowsANewLock) {
    FakeLogind& logind = serve(FakeLogind::Answer::grant);
    SleepGuard guard(guardBus());
    ASSERT_TRUE(beginAndSettle(guard));
    ASSERT_TRUE(guard.active());
    guard.release();
    EXPECT_EQ(guard.state(), SleepGuard::State::idle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.lockReleased(); }, kWaitMs));

    // The lock is named in the language of the moment it is taken.
    L10n::setCurrent(AppLocale::de);
    ASSERT_TRUE(beginAndSettle(guard));
    EXPECT_TRUE(guard.active());
    EXPECT_EQ(logind.calls, 2);
    EXPECT_EQ(logind.who, "Tessavane Orvanta — Live-Show");
    EXPECT_FALSE(logind.lockReleased());
}

struct FailureCase {
    const char* name;
    std::optional<FakeLogind::Answer> logind; // none: no logind on the bus
    const char* reasonContains;
};

TEST_F(SleepGuardTest, AFailureLeavesItInactiveWithTheReason) {
    const FailureCase cases[] = {
        {"no logind on the bus", std::nullopt, "ServiceUnknown"},
        {"polkit refuses", FakeLogind::Answer::refuse, "Permission denied"},
        {"answer without a lock", FakeLogind::Answer::noLock, "InvalidSignature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.reset();
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus_->running());
        if (c.logind) serve(*c.logind);

        int connections = 0;
        SleepGuard guard([&] {
            ++connections;
            return bus_->connect("guard");
        });
        ASSERT_TRUE(beginAndSettle(guard));
        EXPECT_EQ(guard.state(), SleepGuard::State::failed);
        EXPECT_FALSE(guard.active());
        EXPECT_NE(guard.failureReason().find(c.reasonContains), std::string::npos) << guard.failureReason();

        // Nothing retried on its way to failing; a new begin asks once more, and only once.
        EXPECT_EQ(connections, 1);
        if (fake_) {
            EXPECT_EQ(fake_->calls, 1);
        }
        ASSERT_TRUE(beginAndSettle(guard));
        EXPECT_EQ(connections, 2);
        if (fake_) {
            EXPECT_EQ(fake_->calls, 2);
        }
        EXPECT_EQ(guard.state(), SleepGuard::State::failed);
        EXPECT_NE(guard.failureReason().find(c.reasonContains), std::string::npos) << guard.failureReason();
    }
}

TEST_F(SleepGuardTest, WithoutABusItFailsAtOnce) {
    bool settled = false;
    SleepGuard guard(
        [] { return QDBusConnection::connectToBus("unix:path=/nonexistent/orvanta-bus", "nowhere"); });
    guard.begin([&settled] { settled = true; });
    EXPECT_TRUE(settled);
    EXPECT_EQ(guard.state(), SleepGuard::State::failed);
    EXPECT_FALSE(guard.failureReason().empty());
    QDBusConnection::disconnectFromBus("nowhere");
}

TEST_F(SleepGuardTest, ALateGrantAfterTheGuardIsGoneIsNotKept) {
    FakeLogind& logind = serve(FakeLogind::Answer::holdBack);
    bool settled = false;
    auto guard = std::make_unique<SleepGuard>(guardBus());
    guard->begin([&settled] { settled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.calls == 1; }, kWaitMs));
    EXPECT_EQ(guard->state(), SleepGuard::State::asking);
    guard.reset();

    logind.answerNow();
    ASSERT_TRUE(logind.lockHandedOut());
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.lockReleased(); }, kWaitMs));
    EXPECT_FALSE(settled);
}

} // namespace
} // namespace ov

#include "SleepGuardTests.moc"
