#include "OrvantaMac/Widgets/BoundedFile.hpp"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::editor {

std::optional<std::vector<std::uint8_t>> readRegularFile(const QString& path, std::uint64_t limit) {
    // The type is checked on the open handle, and the open itself never waits: a path swapped for a pipe
    // between a check and an open would otherwise block the reading thread for good.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const std::uint64_t most = limit >= std::numeric_limits<std::uint64_t>::max() - 1
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : limit + 1;
    // Read to the end or one byte past the limit, whatever the size said: a file may grow meanwhile, and
    // some kernel files report no size at all.
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)), most)));
    std::uint8_t chunk[64 * 1024];
    while (data.size() < most) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, most - data.size()));
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        data.insert(data.end(), chunk, chunk + got);
    }
    ::close(fd);
    return data;
}

} // namespace ov::editor
