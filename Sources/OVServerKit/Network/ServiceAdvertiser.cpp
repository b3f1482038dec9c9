#include "OVServerKit/Network/ServiceAdvertiser.hpp"

namespace ov {

const char* publicationStateName(PublicationState state) noexcept {
    switch (state) {
    case PublicationState::notPublished:
        return "not published";
    case PublicationState::published:
        return "published";
    case PublicationState::noDaemon:
        return "no daemon";
    case PublicationState::notAdvertising:
        return "not advertising";
    }
    return "unknown";
}

PublicationState ServiceAdvertiser::publicationState() const {
    return state_.load();
}

ServiceAdvertiser::ObserverId ServiceAdvertiser::addStateObserver(StateObserver observer) {
    std::lock_guard lock(observersMutex_);
    const ObserverId id = nextObserverId_++;
    if (observer) observers_.emplace(id, std::move(observer));
    return id;
}

void ServiceAdvertiser::removeStateObserver(ObserverId id) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void ServiceAdvertiser::reportState(PublicationState state) {
    std::lock_guard lock(observersMutex_);
    if (state_.load() == state) return;
    state_.store(state);
    const std::uint64_t change = ++changes_;
    std::vector<ObserverId> ids;
    ids.reserve(observers_.size());
    for (const auto& [id, observer] : observers_)
        ids.push_back(id);
    for (const ObserverId id : ids) {
        // An observer may have removed another one, or itself, in the meantime.
        const auto it = observers_.find(id);
        if (it == observers_.end()) continue;
        const StateObserver observer = it->second;
        observer(state);
        // An observer that made the state change again has had everyone told of the newer state.
        if (changes_ != change) return;
    }
}

} // namespace ov
