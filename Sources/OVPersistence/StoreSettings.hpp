#pragma once

// Every key of the store's settings table, with its default and the rule for reading it. Code reads and
// writes settings only through these names, so that no component can misspell a key. A reader here takes
// a failed read as a missing row and a value it cannot use like a missing row, and never rewrites the row
// on that account.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

class ShowStore;

namespace SettingKey {

// The value each key holds, and what a missing row means.
// A shows.id; without it the show server keeps the show it was started with and stores that show's id.
inline constexpr const char* activeShowId = "active_show_id";
// Decimal 64-bit integer; without a usable one the show server keeps its own initial epoch.
inline constexpr const char* configEpoch = "config_epoch";
// The six-digit pairing code; without it the application draws one and stores it (release flavour). A
// stored value is used as it is, six digits or not.
inline constexpr const char* pairingCode = "pairing_code";
// "dark" or "light"; anything else reads as "dark".
inline constexpr const char* panelTheme = "panel_theme";
// The station's audio input and output devices; without them the system's default devices.
inline constexpr const char* stationMicUid = "station_mic_uid";
inline constexpr const char* stationSpeakerUid = "station_speaker_uid";
// "1" or "0"; on unless exactly "0".
inline constexpr const char* transcriptionEnabled = "transcription_enabled";
// One of the recogniser's language codes; anything else reads as "he".
inline constexpr const char* transcriptionLanguage = "transcription_language";
// JSON list of the console output buses (the console manager's format); no buses when missing or unreadable.
inline constexpr const char* consoleBuses = "console_buses";
// JSON of the voice-equaliser settings (the console manager's format); the engine's defaults otherwise.
inline constexpr const char* voiceEq = "voice_eq";

inline constexpr std::array<const char*, 10> all{
    activeShowId,      configEpoch,          pairingCode,           panelTheme,   stationMicUid,
    stationSpeakerUid, transcriptionEnabled, transcriptionLanguage, consoleBuses, voiceEq,
};

} // namespace SettingKey

namespace SettingDefault {

inline constexpr const char* panelTheme = "dark";
inline constexpr bool transcriptionEnabled = true;
inline constexpr const char* transcriptionLanguage = "he";
inline constexpr std::array<const char*, 10> transcriptionLanguages{"auto", "he", "en", "ar", "ru",
                                                                    "fr",   "es", "de", "pt", "zh"};

} // namespace SettingDefault

// Readers: absent means "no usable row", and the caller applies its own behaviour for that.
std::optional<std::string> readActiveShowId(ShowStore& store);
// The stored epoch's text rule, for callers that read the row themselves.
std::optional<std::int64_t> parseConfigEpoch(std::string_view text);
std::optional<std::int64_t> readConfigEpoch(ShowStore& store); // a whole int64 in decimal, "+" or "-" too
std::optional<std::string> readPairingCode(ShowStore& store);
std::string readPanelTheme(ShowStore& store);                   // "light" only for exactly "light"
std::optional<std::string> readStationMicUid(ShowStore& store); // an empty text names no device
std::optional<std::string> readStationSpeakerUid(ShowStore& store);
bool readTranscriptionEnabled(ShowStore& store);               // false only for exactly "0"
std::string readTranscriptionLanguage(ShowStore& store);       // one of the known codes, else "he"
std::optional<std::string> readConsoleBuses(ShowStore& store); // JSON text; its owner decodes it
std::optional<std::string> readVoiceEq(ShowStore& store);      // JSON text; its owner decodes it

// Writers for the values with a format of their own; they throw DatabaseError like setSetting.
void writeConfigEpoch(ShowStore& store, std::int64_t epoch);
void writeTranscriptionEnabled(ShowStore& store, bool enabled);
// No particular device (absent) deletes the row.
void writeStationMicUid(ShowStore& store, const std::optional<std::string>& uid);
void writeStationSpeakerUid(ShowStore& store, const std::optional<std::string>& uid);

} // namespace ov
