/*
 * Looks for a device id in the stored file, then in the legacy setting, then draws a fresh UUID,
 * and writes either of the latter two back so that the next call finds it in the file. Failures to
 * read or write never reach the caller.
 */
#include "OVClientKit/DeviceIdentity.hpp"

#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Log.hpp"
#include "OVFoundation/Text.hpp"
#include "OVFoundation/Uuid.hpp"

#include <exception>

namespace ov {

std::string DeviceIdentity::stableId(const SettingReader& readSetting) {
    std::filesystem::path directory;
    try {
        directory = DataDirectory::path("");
    } catch (const std::exception& e) {
        // No home to keep it in: an id for this launch only.
        log::engine()->warn("device identity cannot be kept: {}", e.what());
    }
    // After a failure above, `directory` is still empty: read() then finds nothing and write()
    // does nothing, but the legacy setting is still consulted.
    return stableId(directory, readSetting);
}

std::string DeviceIdentity::stableId(const std::filesystem::path& directory,
                                     const SettingReader& readSetting) {
    if (auto stored = read(directory)) return *stored;
    if (readSetting) {
        if (auto legacy = readSetting(legacySettingKey)) {
            write(directory, *legacy);
            return *legacy;
        }
    }
    std::string fresh = newUuidString();
    write(directory, fresh);
    return fresh;
}

std::optional<std::string> DeviceIdentity::read(const std::filesystem::path& directory) {
    if (directory.empty()) return std::nullopt;
    PrivateFile file = readPrivateFile(directory / fileName);
    if (file.status != PrivateFileStatus::ok) return std::nullopt;
    // Invalid UTF-8 counts as no id, so stableId() goes on to overwrite the file.
    if (!text::isValidUtf8(file.contents)) return std::nullopt;
    return std::move(file.contents);
}

void DeviceIdentity::write(const std::filesystem::path& directory, const std::string& id) {
    if (directory.empty()) return;
    try {
        createPrivateDirectories(directory);
        // Replaced in one rename: a crash leaves the old id or the new one, never none.
        writeSecretFile(directory / fileName, id);
    } catch (const std::exception& e) {
        log::engine()->warn("device identity not saved: {}", e.what());
    }
}

} // namespace ov
