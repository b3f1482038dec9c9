#pragma once

// The one way the model talks to the show engine. A call is queued on the engine's strand; its answer is
// carried back to the main thread by a queued call and runs there only while the model still lives.
// Strand jobs and queued calls both keep their order, so answers arrive in the order the calls were
// made. An engine that drops a callback without calling it (it is shutting down), or a call that throws
// before it was queued, brings a failure to the main thread instead: the caller always hears back.
//
// Callable from the main thread only: the guard is made there and tested only there.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace ov {

// Held by a thread while it queues a call for the main thread, and taken by that call before it runs. Qt's
// queue already runs the call after it was queued, but under locks of Qt's own that the race check
// (ThreadSanitizer) cannot see, as Qt is not built with it: without this lock, every answer's captures
// would look written on one thread and read or freed on another without order. Held only for the queueing.
inline std::mutex& mainHandOverLock() {
    static std::mutex lock;
    return lock;
}

// Runs `step` on the main thread, after whatever was queued there before it, if `guard` still lives then.
// Any thread. The application object outlives every thread that posts here (the model stops them first).
template <class T, class Step>
void postToMain(QPointer<T> guard, Step step) {
    std::lock_guard queueing(mainHandOverLock());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard = std::move(guard), step = std::move(step)]() mutable {
            // Waits, if need be, until the thread that queued this call has let go of it.
            { std::lock_guard queued(mainHandOverLock()); }
            if (guard) step();
        },
        Qt::QueuedConnection);
}

// What an engine call reports when the engine let go of its callback without answering.
inline constexpr const char* kEngineSilent = "the show engine did not answer";

// `ask` hands the engine a callback taking R...; `then` gets the answer on the main thread, `failed` the
// reason when none comes. Both run only while `owner` lives.
template <class... R, class Owner>
void callEngine(Owner* owner, const std::type_identity_t<std::function<void(std::function<void(R...)>)>>& ask,
                std::type_identity_t<std::function<void(R...)>> then,
                std::function<void(const std::string&)> failed) {
    // Shared by every copy of the engine's callback: when the last copy goes unanswered, the owner hears
    // of it. The engine answers on its strand while the main thread may read the flag.
    struct Reply {
        Reply(QPointer<Owner> guard, std::function<void(const std::string&)> failed)
            : guard(std::move(guard)), failed(std::move(failed)) {}
        ~Reply() {
            if (answered.load()) return;
            postToMain(std::move(guard), [failed = std::move(failed)] { failed(kEngineSilent); });
        }
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;

        QPointer<Owner> guard;
        std::function<void(const std::string&)> failed;
        std::atomic<bool> answered = false;
    };
    QPointer<Owner> guard(owner);
    auto reply = std::make_shared<Reply>(guard, failed);
    std::string error;
    try {
        ask([reply, then = std::move(then)](R... values) {
            reply->answered = true;
            postToMain(reply->guard,
                       [then, ... values = std::move(values)]() mutable { then(std::move(values)...); });
        });
        return;
    } catch (const std::exception& thrown) {
        error = thrown.what();
    } catch (...) {
        error = "unknown error";
    }
    // The throw is what is reported, not the silence of the callback it left unanswered; reported on a
    // later turn like any answer, so the caller never runs inside its own call.
    reply->answered = true;
    postToMain(guard, [failed = std::move(failed), error = std::move(error)] { failed(error); });
}

} // namespace ov
