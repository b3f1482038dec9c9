/*
 * Converts console buses to the JSON text ConsoleManager stores and back, checking types but not
 * ranges, which are left to the manager.
 */
#include "OVServerKit/Media/ConsoleBus.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

json::Json ConsoleBus::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "id", id);
    json::put(j, "name", name);
    json::put(j, "deviceUID", deviceUID);
    json::put(j, "channel", channel);
    json::put(j, "roleIds", roleIds);
    json::put(j, "gainDb", gainDb);
    json::put(j, "enabled", enabled);
    return j;
}

ConsoleBus ConsoleBus::fromJson(const json::Json& j) {
    json::expectObject(j, "console bus");
    ConsoleBus bus;
    bus.id = json::required<std::string>(j, "id");
    bus.name = json::required<std::string>(j, "name");
    bus.deviceUID = json::required<std::string>(j, "deviceUID");
    // Any integer passes, 0 included; ConsoleManager::rebuildTables gives no ring to a bus whose
    // channel its output lacks.
    bus.channel = json::required<std::int64_t>(j, "channel");
    bus.roleIds = json::required<std::vector<std::string>>(j, "roleIds");
    // Not clamped: a stored 20 stays 20, and ConsoleManager::gainQ15 caps its factor at 32767.
    bus.gainDb = json::required<double>(j, "gainDb");
    bus.enabled = json::required<bool>(j, "enabled");
    return bus;
}

std::string ConsoleBus::encodeList(const std::vector<ConsoleBus>& buses) {
    // One infinite gain fails the whole list, and persistBuses then writes nothing.
    return json::encodeText(buses);
}

std::optional<std::vector<ConsoleBus>> ConsoleBus::decodeList(std::string_view text) {
    try {
        return json::decodeText<std::vector<ConsoleBus>>(text);
    } catch (const json::DecodeError&) {
        // On none, ConsoleManager's constructor starts without buses; other exceptions pass
        // through.
        return std::nullopt;
    }
}

} // namespace ov
