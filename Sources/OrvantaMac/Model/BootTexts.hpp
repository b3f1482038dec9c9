#pragma once

// Catalog keys of the boot's stage and error texts; the model looks them up in the panel language when it
// sets them.

namespace ov::BootTexts {

inline constexpr const char* starting = "p.boot.starting";
inline constexpr const char* openingDb = "p.boot.openingDb";
inline constexpr const char* startingEngine = "p.boot.startingEngine";
inline constexpr const char* startingServer = "p.boot.startingServer";
inline constexpr const char* ready = "p.boot.ready";

// The failed step's sentence; the failure's own words are kept apart (AppModel::startupErrorDetail).
inline constexpr const char* identityGuards = "p.boot.identityGuards";
inline constexpr const char* dbFailed = "p.boot.dbFailed";
inline constexpr const char* serverFailed = "p.boot.serverFailed";
inline constexpr const char* serverFailedShort = "p.boot.serverFailedShort";
// With "{error}" (the system's reason, first: the card cuts a long text at its end) and "{path}".
inline constexpr const char* dataDirectoryFailed = "p.boot.dataDirFailed";

inline constexpr const char* transcriptionNotInstalled = "p.transcribe.notInstalled";

} // namespace ov::BootTexts
