#pragma once

// Writing a backup file the operator chose: in one step (a temporary file beside the target, renamed over
// it once complete), readable and writable by its owner only, also when it replaces a file others could read.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ov::editor {

// None when written, else the system's description of the failure.
std::optional<QString> writePrivately(const QString& path, const std::vector<std::uint8_t>& bytes);

} // namespace ov::editor
