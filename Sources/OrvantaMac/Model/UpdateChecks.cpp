#include "OrvantaMac/Model/UpdateChecks.hpp"

#include "OVFoundation/Log.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"

#include <QPointer>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace ov {

UpdateChecks& UpdateChecks::of(AppModel& model) {
    if (auto* checks = model.findChild<UpdateChecks*>(QString(), Qt::FindDirectChildrenOnly)) return *checks;
    return *new UpdateChecks(model);
}

UpdateChecks::UpdateChecks(AppModel& model) : QObject(&model), model_(model) {}

// The model's stop has normally stopped the checks already; this is for a model that never stopped.
UpdateChecks::~UpdateChecks() {
    stop(std::chrono::seconds(2));
}

bool UpdateChecks::stop(std::chrono::milliseconds deadline) {
    if (stopped_) return joined_;
    stopped_ = true;
    givenUp_->store(true);
    // The checks still queued find the flag set and end at once; only a request under way can hold the
    // worker, and the default transport gives it up within about a second.
    joined_ = worker_.finish(deadline);
    if (!joined_)
        log::engine()->warn("the update check did not end within {} ms; the stop goes on", deadline.count());
    return joined_;
}

void UpdateChecks::setSource(UpdateCheck::Endpoint endpoint, UpdateCheck::Transport transport) {
    endpoint_ = std::move(endpoint);
    transport_ = std::move(transport);
}

bool UpdateChecks::check(Answer answer) {
    if (stopped_ || model_.stopped()) return false;
    const std::uint64_t generation = ++generation_;
    newest_->store(generation);
    ++pending_;
    // The default transport watches the stop's flag, so that a quit does not wait for the server.
    UpdateCheck::Transport transport =
        transport_ ? transport_
                   : UpdateCheck::defaultTransport(endpoint_.caFile, UpdateCheck::requestTimeout, givenUp_);
    const bool queued =
        worker_.run([guard = QPointer<UpdateChecks>(this), this, generation, newest = newest_,
                     givenUp = givenUp_, version = AppModel::currentVersion(), endpoint = endpoint_,
                     transport = std::move(transport), answer = std::move(answer)]() mutable {
            std::optional<UpdateCheck::Status> status;
            // A newer check asked for meanwhile makes this one pointless: it is not sent at all; nor is any
            // once the checks have stopped.
            if (!givenUp->load() && newest->load() == generation) {
                try {
                    status = UpdateCheck::check(version, transport, endpoint);
                } catch (const std::exception& error) {
                    // Only when memory ran out: the check itself reports every failure as a status.
                    log::engine()->warn("the update check failed: {}", error.what());
                    status.emplace();
                    status->currentVersion = version;
                }
            }
            // After the stop nothing is answered, and a worker let go of at the stop's deadline must not
            // reach for the application, which may be gone by then.
            if (givenUp->load()) return;
            postToMain(guard, [this, generation, status = std::move(status), answer = std::move(answer)] {
                --pending_;
                if (model_.stopped() || !status || generation != generation_ || !answer) return;
                answer(*status);
            });
        });
    if (!queued) --pending_;
    return queued;
}

} // namespace ov
