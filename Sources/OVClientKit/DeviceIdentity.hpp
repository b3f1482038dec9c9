#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The id a client device brings when it joins a show, kept from one launch to the next in the file
// "device-identity" (mode 0600) of the data directory. An id that an earlier version kept in the user
// settings is taken over. The station itself joins as "mac-station" and does not use this.
class DeviceIdentity {
public:
    DeviceIdentity() = delete;

    // Reads one user setting; none when it is not set. The user settings live above this library.
    using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;

    static constexpr std::string_view fileName = "device-identity";
    static constexpr std::string_view legacySettingKey = "ov2.deviceId";

    // The stored id; else the legacy setting's id, stored now (the setting stays); else a new random UUID in
    // upper case, stored now. Never fails: a store that cannot be read counts as empty, and one that cannot
    // be written leaves the id unsaved, so a later call may draw another. Kept in the data directory of the
    // release flavour, whatever the flavour, so that a device keeps one id.
    static std::string stableId(const SettingReader& readSetting = {});
    // The same, kept in `directory`, which is created (mode 0700) when missing.
    static std::string stableId(const std::filesystem::path& directory, const SettingReader& readSetting);

private:
    static std::optional<std::string> read(const std::filesystem::path& directory);
    static void write(const std::filesystem::path& directory, const std::string& id);
};

} // namespace ov
