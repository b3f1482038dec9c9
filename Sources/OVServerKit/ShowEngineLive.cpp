// Live control: applying an edited show, stage cues, announcements, the show timer and forced mute.

#include "OVServerKit/ShowEngineCore.hpp"

namespace ov {

void ShowEngine::Core::updateShow(const ShowConfig&) {}

std::vector<std::string> ShowEngine::Core::resolveCueTargets(const std::string&) const {
    return {};
}

std::optional<std::string> ShowEngine::Core::sendCue(const std::string&, CueKind,
                                                     const std::optional<std::int64_t>&) {
    return std::nullopt;
}

void ShowEngine::Core::clearCue(const std::string&) {}

std::string ShowEngine::Core::announce(const std::string&, const std::optional<std::string>&, std::int64_t,
                                       const std::optional<std::vector<std::string>>&) {
    return {};
}

void ShowEngine::Core::startShowTimer(const std::string&, std::int64_t, std::int64_t) {}

void ShowEngine::Core::cancelShowTimer() {}

void ShowEngine::Core::forceMute(const std::string&) {}

} // namespace ov
