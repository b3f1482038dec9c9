/*
 * Reads a regular file into memory, never taking more than one byte past the caller's limit.
 */
#include "OrvantaMac/Editor/BoundedFile.hpp"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace ov::editor {

std::optional<std::vector<std::uint8_t>> readRegularFile(const QString& path, std::uint64_t limit) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The extra byte lets a caller tell a file that is too large: with a limit of 10, a file of 25
    // bytes gives 11.
    const qint64 most = limit >= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                            ? std::numeric_limits<qint64>::max()
                            : static_cast<qint64>(limit) + 1;
    const qint64 wanted = std::clamp<qint64>(file.size(), 0, most);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(wanted));
    const qint64 got = file.read(reinterpret_cast<char*>(data.data()), wanted);
    if (got < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(got));
    return data;
}

} // namespace ov::editor
