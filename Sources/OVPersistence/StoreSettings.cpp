#include "OVPersistence/StoreSettings.hpp"

#include "OVPersistence/ShowStore.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace ov {

namespace {

// Every reader of a setting takes a failed read as a missing row.
std::optional<std::string> read(ShowStore& store, const char* key) {
    try {
        return store.setting(key);
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
}

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

void writeOrDelete(ShowStore& store, const char* key, const std::optional<std::string>& value) {
    if (value)
        store.setSetting(key, *value);
    else
        store.deleteSetting(key);
}

} // namespace

std::optional<std::string> readActiveShowId(ShowStore& store) {
    return read(store, SettingKey::activeShowId);
}

std::optional<std::int64_t> parseConfigEpoch(std::string_view digits) {
    // A sign may lead, "+" as well as "-" ("+12" is 12); from_chars takes only "-".
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    std::int64_t epoch = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), epoch);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return epoch;
}

std::optional<std::int64_t> readConfigEpoch(ShowStore& store) {
    auto text = read(store, SettingKey::configEpoch);
    if (!text) return std::nullopt;
    return parseConfigEpoch(*text);
}

std::optional<std::string> readPairingCode(ShowStore& store) {
    return read(store, SettingKey::pairingCode);
}

std::string readPanelTheme(ShowStore& store) {
    return read(store, SettingKey::panelTheme) == std::optional<std::string>("light")
               ? "light"
               : SettingDefault::panelTheme;
}

std::optional<std::string> readStationMicUid(ShowStore& store) {
    return nonEmpty(read(store, SettingKey::stationMicUid));
}

std::optional<std::string> readStationSpeakerUid(ShowStore& store) {
    return nonEmpty(read(store, SettingKey::stationSpeakerUid));
}

bool readTranscriptionEnabled(ShowStore& store) {
    return read(store, SettingKey::transcriptionEnabled) != std::optional<std::string>("0");
}

std::string readTranscriptionLanguage(ShowStore& store) {
    auto code = read(store, SettingKey::transcriptionLanguage);
    const auto& known = SettingDefault::transcriptionLanguages;
    if (code && std::find(known.begin(), known.end(), *code) != known.end()) return *code;
    return SettingDefault::transcriptionLanguage;
}

std::optional<std::string> readConsoleBuses(ShowStore& store) {
    return read(store, SettingKey::consoleBuses);
}

std::optional<std::string> readVoiceEq(ShowStore& store) {
    return read(store, SettingKey::voiceEq);
}

void writeConfigEpoch(ShowStore& store, std::int64_t epoch) {
    store.setSetting(SettingKey::configEpoch, std::to_string(epoch));
}

void writeTranscriptionEnabled(ShowStore& store, bool enabled) {
    store.setSetting(SettingKey::transcriptionEnabled, enabled ? "1" : "0");
}

void writeStationMicUid(ShowStore& store, const std::optional<std::string>& uid) {
    writeOrDelete(store, SettingKey::stationMicUid, nonEmpty(uid));
}

void writeStationSpeakerUid(ShowStore& store, const std::optional<std::string>& uid) {
    writeOrDelete(store, SettingKey::stationSpeakerUid, nonEmpty(uid));
}

} // namespace ov
