#pragma once

// The model's update checks: each asks the update server whether a version newer than the installed one
// exists. The request may wait for seconds (name lookup, TLS, the 8-second limit), so it runs on a worker
// thread of its own and the outcome comes back on the main thread. Only the newest check asked for is
// answered: an older one is dropped (and not even sent when it has not begun yet), and nothing is answered
// once the model has stopped.
//
// One object per model, its child: made on first use, stopped with the model. The stop gives up the request
// under way (it ends within about a second) and waits for the worker only until a deadline: quitting never
// waits for the update server.

#include "OVServerKit/Network/UpdateCheck.hpp"
#include "OrvantaMac/Model/WorkerThread.hpp"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

class AppModel;

class UpdateChecks final : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(UpdateCheck::Status)>;

    // The model's update checks. Main thread only.
    static UpdateChecks& of(AppModel& model);
    ~UpdateChecks() override;
    Q_DISABLE_COPY_MOVE(UpdateChecks)

    // Checks against AppModel::currentVersion(); `answer` runs on the main thread, for the newest check only.
    // False when nothing was asked (the model has stopped): no answer will come.
    bool check(Answer answer);
    // Where the checks ask (the deployment's update server unless set) and how (the HTTPS transport with the
    // endpoint's trust store when `transport` is empty). Tests point it at a server of their own.
    void setSource(UpdateCheck::Endpoint endpoint, UpdateCheck::Transport transport = nullptr);
    // Checks asked for whose outcome has not come back to the main thread yet.
    int pending() const noexcept { return pending_; }
    // Gives up the check under way, drops those not begun and waits at most `deadline` for the worker. True
    // when the worker was joined; false when a request still ran at the deadline: its thread is let go of
    // (it ends on its own and answers nothing). No check is asked or answered afterwards. Safe to call more
    // than once.
    bool stop(std::chrono::milliseconds deadline);

private:
    explicit UpdateChecks(AppModel& model);

    AppModel& model_;
    UpdateCheck::Endpoint endpoint_ = UpdateCheck::deploymentEndpoint();
    UpdateCheck::Transport transport_;
    std::uint64_t generation_ = 0;
    // The newest check asked for, read by the worker to skip the older ones still queued.
    std::shared_ptr<std::atomic<std::uint64_t>> newest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Set by stop(): the request under way ends early, and the worker answers nothing more.
    std::shared_ptr<std::atomic<bool>> givenUp_ = std::make_shared<std::atomic<bool>>(false);
    bool stopped_ = false;
    bool joined_ = true;
    int pending_ = 0;
    // Declared last: joined before anything it could reach is released.
    WorkerThread worker_;
};

} // namespace ov
