// The show library: listing, creating, running, copying, renaming and deleting stored shows, the
// operator's own templates, and cutting every device off when the running show changes.

#include "OVServerKit/ShowEngineCore.hpp"

namespace ov {

void ShowEngine::Core::disconnectAllDevices(CloseCode code) {
    // Each device is marked disconnected here and now, not when its socket's end arrives: the presence
    // sent below must show the roles free, and a talk of the old show must not run on into the new one.
    const auto now = std::chrono::system_clock::now();
    for (const auto& status : deviceStatuses()) {
        if (!status.connected) continue;
        auto it = devices.find(status.deviceId);
        if (it == devices.end()) continue;
        DeviceRecord& record = it->second;
        if (record.connectionId) closeAndForget(*record.connectionId, code);
        record.connectionId.reset();
        record.disconnectCount += 1;
        record.lastSeen = now;
        stopSessions(record.deviceId, SessionEnd::showChanged);
    }
    broadcastPresence();
}

std::vector<ShowEngine::ShowSummary> ShowEngine::Core::listShows() {
    return {};
}

ShowEngine::ShowCreation ShowEngine::Core::createShow(const std::string&) {
    return {};
}

std::optional<std::string> ShowEngine::Core::activateShow(const std::string&) {
    return std::nullopt;
}

std::optional<std::string> ShowEngine::Core::duplicateShow(const std::string&) {
    return std::nullopt;
}

void ShowEngine::Core::renameShow(const std::string&, const std::string&) {}

bool ShowEngine::Core::deleteShow(const std::string&) {
    return false;
}

std::vector<ShowStore::UserTemplate> ShowEngine::Core::listUserTemplates() {
    return {};
}

void ShowEngine::Core::saveCurrentAsTemplate(const std::string&) {}

ShowEngine::ShowCreation ShowEngine::Core::createShowFromTemplate(const std::string&, const std::string&) {
    return {};
}

void ShowEngine::Core::deleteUserTemplate(const std::string&) {}

} // namespace ov
