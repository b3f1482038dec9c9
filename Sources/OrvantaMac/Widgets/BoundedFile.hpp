#pragma once

// Reading a file the operator picked without letting a pipe, a device or a huge file stall the thread that
// reads it.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ov::editor {

// The bytes of a regular file, at most `limit` + 1 of them, so that a caller sees a larger file as one
// byte over its limit without reading the rest. None when the path is not a regular file (a pipe or a
// device would block) or cannot be read.
std::optional<std::vector<std::uint8_t>> readRegularFile(const QString& path, std::uint64_t limit);

} // namespace ov::editor
