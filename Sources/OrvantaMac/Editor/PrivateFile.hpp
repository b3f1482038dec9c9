#pragma once

// Files the operator picks. Writing one in one step (a temporary file beside the target, renamed over it
// once complete), readable and writable by its owner only, also when it replaces a file others could read;
// reading one without letting a pipe, a device or a huge file stall the main thread.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ov::editor {

// None when written, else the system's description of the failure.
std::optional<QString> writePrivately(const QString& path, const std::vector<std::uint8_t>& bytes);

// The bytes of a regular file, at most `limit` + 1 of them, so that a caller sees a larger file as one
// byte over its limit without reading the rest. None when the path is not a regular file (a pipe or a
// device would block) or cannot be read.
std::optional<std::vector<std::uint8_t>> readRegularFile(const QString& path, std::uint64_t limit);

} // namespace ov::editor
