#pragma once

// Writing a backup file the operator chose: in one step (a temporary file beside the target, renamed over
// it once complete), readable and writable by its owner only, also when it replaces a file others could read.
// Reading a backup file the operator chose to restore, bounded, off the main thread.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace ov::editor {

// None when written, else the system's description of the failure.
std::optional<QString> writePrivately(const QString& path, const std::vector<std::uint8_t>& bytes);

// The bytes of the archive file at `path`; none when it is not a regular file (a pipe or a device would
// block the reading thread) or cannot be read. No more than the largest archive the engine takes and one
// byte over it: a larger file still ends in the engine's own refusal, without gigabytes read.
std::optional<std::vector<std::uint8_t>> readArchiveFile(const QString& path);

// `readArchiveFile(path)` on a worker thread, its result handed to `then` on the main thread, and only while
// `owner` still exists: up to 64 MiB of fresh memory filled from the disk takes longer than the main thread
// may stop for, and the view that asked may have gone by the time the bytes are in. Call it on the main
// thread; `then` may use `owner` freely.
using ArchiveFileRead = std::function<void(std::optional<std::vector<std::uint8_t>>)>;
void readArchiveFileFor(QObject* owner, const QString& path, ArchiveFileRead then);

} // namespace ov::editor
