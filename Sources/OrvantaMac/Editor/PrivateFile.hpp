#pragma once

// Writing a backup file the operator chose: in one step (a temporary file beside the target, renamed over
// it once complete), readable and writable by its owner only, also when it replaces a file others could read.
// Reading a backup file the operator chose to restore, bounded.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ov::editor {

// None when written, else the system's description of the failure.
std::optional<QString> writePrivately(const QString& path, const std::vector<std::uint8_t>& bytes);

// The bytes of the archive file at `path`; none when it is not a regular file (a pipe or a device would
// block the reading thread) or cannot be read. No more than the largest archive the engine takes and one
// byte over it: a larger file still ends in the engine's own refusal, without gigabytes read.
std::optional<std::vector<std::uint8_t>> readArchiveFile(const QString& path);

} // namespace ov::editor
