#pragma once

#include <filesystem>
#include <string>

namespace ov {

// The station's data directory: $XDG_DATA_HOME (else ~/.local/share), then "com.tessavane.orvanta2" plus the
// flavour's suffix (".dev" for development). `ensure` creates it, and every missing parent, with mode 0700.
struct DataDirectory {
    static constexpr const char* kBaseName = "com.tessavane.orvanta2";

    static std::filesystem::path applicationSupport();
    static std::filesystem::path path(const std::string& suffix);
    static std::filesystem::path ensure(const std::string& suffix);
};

// Creates `path` and every missing parent with mode 0700, whatever the umask: the store and the secrets
// live inside. A directory that already exists keeps its mode (the user may have chosen it). Throws
// std::filesystem::filesystem_error, also when a component exists but is not a directory.
void createPrivateDirectories(const std::filesystem::path& path);

// Writes a secret file (mode 0600) atomically: a temporary file beside it, fsync, then rename.
void writeSecretFile(const std::filesystem::path& path, const std::string& contents);

// Writes any file atomically with the given mode.
void writeFileAtomically(const std::filesystem::path& path, const std::string& contents,
                         unsigned mode = 0644);

} // namespace ov
