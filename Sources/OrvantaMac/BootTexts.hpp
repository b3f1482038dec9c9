#pragma once

// The boot's stage and error texts in the panel's default language (English) until the catalogs arrive.

#include <string>
#include <string_view>

namespace ov::BootTexts {

inline constexpr const char* starting = "Starting…";
inline constexpr const char* openingDb = "Opening the database…";
inline constexpr const char* startingEngine = "Starting the show engine…";
inline constexpr const char* startingServer = "Starting the server and publishing on the network…";
inline constexpr const char* ready = "Ready";

inline constexpr const char* identityGuards = "Identity guards stopped the launch: {error}";
inline constexpr const char* dbFailed = "Opening the database failed: {error}";
inline constexpr const char* serverFailed = "Server startup failed: {error}";
inline constexpr const char* serverFailedShort = "Server startup failed — details in the panel";

inline constexpr const char* transcriptionNotInstalled = "Not installed";

// The text with "{error}" replaced by the error.
inline std::string format(std::string_view text, std::string_view error) {
    std::string out(text);
    if (auto at = out.find("{error}"); at != std::string::npos) out.replace(at, 7, error);
    return out;
}

} // namespace ov::BootTexts
