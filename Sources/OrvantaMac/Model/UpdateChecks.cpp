#include "OrvantaMac/Model/UpdateChecks.hpp"

#include "OVFoundation/Log.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"

#include <QPointer>

#include <exception>
#include <optional>
#include <utility>

namespace ov {

UpdateChecks& UpdateChecks::of(AppModel& model) {
    if (auto* checks = model.findChild<UpdateChecks*>(QString(), Qt::FindDirectChildrenOnly)) return *checks;
    return *new UpdateChecks(model);
}

UpdateChecks::UpdateChecks(AppModel& model) : QObject(&model), model_(model) {}

// The worker is joined here: a request under way ends within its time-out.
UpdateChecks::~UpdateChecks() = default;

void UpdateChecks::setSource(UpdateCheck::Endpoint endpoint, UpdateCheck::Transport transport) {
    endpoint_ = std::move(endpoint);
    transport_ = std::move(transport);
}

bool UpdateChecks::check(Answer answer) {
    if (model_.stopped()) return false;
    const std::uint64_t generation = ++generation_;
    newest_->store(generation);
    ++pending_;
    const bool queued = worker_.run([guard = QPointer<UpdateChecks>(this), this, generation, newest = newest_,
                                     version = AppModel::currentVersion(), endpoint = endpoint_,
                                     transport = transport_, answer = std::move(answer)]() mutable {
        std::optional<UpdateCheck::Status> status;
        // A newer check asked for meanwhile makes this one pointless: it is not sent at all.
        if (newest->load() == generation) {
            try {
                status = UpdateCheck::check(version, transport, endpoint);
            } catch (const std::exception& error) {
                // Only when memory ran out: the check itself reports every failure as a status.
                log::engine()->warn("the update check failed: {}", error.what());
                status.emplace();
                status->currentVersion = version;
            }
        }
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
