#pragma once

// Keeps the computer from suspending while the station runs a show: a "sleep" inhibitor lock taken from
// logind (org.freedesktop.login1) over the system bus, held as long as its file descriptor stays open. The
// screen may still blank; only suspend is blocked.
//
// One guard per model, on the model's thread, which must run a Qt event loop: logind's answer arrives
// through it, so the thread never waits on the bus (polkit may take its time before it refuses).

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <string>

class QDBusPendingCallWatcher;

namespace ov {

class SleepGuard final {
public:
    enum class State {
        idle,   // nothing asked, or released
        asking, // the request is on its way to logind
        held,   // logind granted the lock and we hold it
        failed, // no bus, no logind, or logind (polkit) refused: the computer may sleep when idle
    };

    // The bus logind is reached on; called once per begin().
    using BusProvider = std::function<QDBusConnection()>;

    // On the system bus.
    SleepGuard();
    explicit SleepGuard(BusProvider bus);
    // Releases the lock when held, and forgets a request still on its way (a late grant is closed unused).
    ~SleepGuard();
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

    // Asks logind for the lock, named after "p.health.sleepAssertion" in the current panel language, and
    // returns at once. Does nothing while a request is on its way or the lock is held. A failure is not
    // retried: the guard stays failed, with failureReason() telling why, until begin() is called again.
    // `settled` runs on this thread once the request has ended, held or failed (at once for a bus that cannot
    // be reached); it may call release() but must not destroy the guard.
    void begin(std::function<void()> settled = {});
    // Gives the lock back (or forgets the request on its way); the guard is idle afterwards.
    void release();

    State state() const { return state_; }
    // The lock is held.
    bool active() const { return state_ == State::held; }
    // Why the last request failed, as the bus or logind told it; empty unless failed.
    const std::string& failureReason() const { return failureReason_; }

private:
    void settle(QDBusPendingCallWatcher& answer);
    void fail(std::string reason);

    BusProvider bus_;
    State state_ = State::idle;
    std::string failureReason_;
    // Our own duplicate of the descriptor logind handed out; closing it ends the lock.
    int lockFd_ = -1;
    std::unique_ptr<QDBusPendingCallWatcher> request_;
    std::function<void()> settled_;
};

} // namespace ov
