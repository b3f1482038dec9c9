#include "OrvantaMac/Model/SleepGuard.hpp"

#include "OVLocale/L10n.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace ov {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

std::string describe(const QDBusError& error) {
    if (!error.isValid()) return {};
    const std::string name = error.name().toStdString();
    const std::string message = error.message().toStdString();
    if (name.empty()) return message;
    return message.empty() ? name : name + ": " + message;
}

} // namespace

SleepGuard::SleepGuard() : SleepGuard([] { return QDBusConnection::systemBus(); }) {}

SleepGuard::SleepGuard(BusProvider bus) : bus_(std::move(bus)) {}

SleepGuard::~SleepGuard() {
    release();
}

void SleepGuard::begin(std::function<void()> settled) {
    if (state_ == State::asking || state_ == State::held) return;
    failureReason_.clear();
    settled_ = std::move(settled);

    QDBusConnection bus = bus_();
    if (!bus.isConnected()) {
        const std::string reason = describe(bus.lastError());
        fail(reason.empty() ? "the system bus cannot be reached" : reason);
        return;
    }

    // Who and why are both the lock's name: that is what `systemd-inhibit --list` shows the operator.
    const QString name = QString::fromStdString(L10n::t("p.health.sleepAssertion"));
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << name << name << QStringLiteral("block");
    state_ = State::asking;
    request_ = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call));
    QObject::connect(request_.get(), &QDBusPendingCallWatcher::finished, request_.get(),
                     [this](QDBusPendingCallWatcher* answer) { settle(*answer); });
}

void SleepGuard::settle(QDBusPendingCallWatcher& answer) {
    // The watcher is inside its own signal here: it goes once the event loop is back, and until then
    // release() finds no request to drop.
    request_.release()->deleteLater();

    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
    if (reply.isError()) {
        const std::string reason = describe(reply.error());
        fail(reason.empty() ? "logind refused the sleep lock" : reason);
        return;
    }
    const QDBusUnixFileDescriptor lock = reply.value();
    // The reply's copy closes with the watcher; we keep a duplicate of our own for as long as we hold it.
    const int fd = lock.isValid() ? ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        fail("logind answered without a lock");
        return;
    }
    lockFd_ = fd;
    state_ = State::held;
    if (auto settled = std::exchange(settled_, {})) settled();
}

void SleepGuard::fail(std::string reason) {
    state_ = State::failed;
    failureReason_ = std::move(reason);
    if (auto settled = std::exchange(settled_, {})) settled();
}

void SleepGuard::release() {
    // Dropping a request on its way drops its reply too, with any descriptor a late grant brings.
    request_.reset();
    settled_ = {};
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    state_ = State::idle;
    failureReason_.clear();
}

} // namespace ov
