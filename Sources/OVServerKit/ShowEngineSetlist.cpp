// Setlist control: the actions, the cue from the panel, the setlist alert and its countdown to auto-go.

#include "OVServerKit/ShowEngineCore.hpp"

namespace ov {

void ShowEngine::Core::setlistAction(SetlistAction, const std::optional<std::string>&,
                                     const std::optional<std::int64_t>&, const std::optional<std::string>&,
                                     DeviceConnection*) {}

void ShowEngine::Core::emitSetlistAlert(const std::optional<std::string>&, std::int64_t,
                                        const std::optional<std::string>&) {}

void ShowEngine::Core::cancelSetlistAlert() {}

void ShowEngine::Core::setlistAutoGo(const std::optional<std::string>&) {}

void ShowEngine::Core::cueSetlistItem(const std::optional<std::string>&) {}

void ShowEngine::Core::broadcastSetlist() {}

void ShowEngine::Core::cancelSetlistCountdown() {
    ++setlistGeneration;
    if (auto cancel = std::exchange(cancelSetlistTimer, nullptr)) cancel();
}

} // namespace ov
