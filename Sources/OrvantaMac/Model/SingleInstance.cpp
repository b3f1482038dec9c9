#include "OrvantaMac/Model/SingleInstance.hpp"

#include "OVFoundation/DataDirectory.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ov {

SingleInstance::SingleInstance(const std::filesystem::path& dataDirectory) {
    createPrivateDirectories(dataDirectory);
    const auto path = dataDirectory / "station.lock";
    // Close-on-exec: the speech server child must not inherit the lock and keep it after we are gone.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        throw std::filesystem::filesystem_error("cannot open the station lock", path,
                                                std::error_code(errno, std::generic_category()));
    // The kernel lets go of the lock when the process ends, however it ends.
    held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace ov
