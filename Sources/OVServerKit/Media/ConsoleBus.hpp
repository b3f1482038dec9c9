#pragma once

#include "OVFoundation/JsonTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// One console bus: one output channel of one audio device, carrying the talk of the roles it lists at its
// own gain. Stored in the setting "console_buses" as a JSON array of these records.
struct ConsoleBus {
    std::string id;
    std::string name;
    std::string deviceUID;    // AudioOutputDevice::uid
    std::int64_t channel = 1; // counted from 1
    std::vector<std::string> roleIds;
    double gainDb = 0;   // kept within -60 ... +12 by ConsoleManager::setBusGain
    bool enabled = true; // a disabled bus has no ring, no sink and no feedback suppressor

    bool operator==(const ConsoleBus&) const = default;

    // Exactly the keys "id", "name", "deviceUID", "channel", "roleIds", "gainDb" and "enabled". Reading
    // needs all seven with their types (json::DecodeError otherwise); writing a non-finite gain throws
    // json::EncodeError.
    json::Json toJson() const;
    static ConsoleBus fromJson(const json::Json& j);

    // The stored list. Encoding throws json::EncodeError; decoding gives none when the text is not a JSON
    // array of buses, a single unreadable bus included.
    static std::string encodeList(const std::vector<ConsoleBus>& buses);
    static std::optional<std::vector<ConsoleBus>> decodeList(std::string_view text);
};

} // namespace ov
