#include "OVFoundation/DataDirectory.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov {

namespace fs = std::filesystem;

fs::path DataDirectory::applicationSupport() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (!home || !*home) throw std::runtime_error("no home directory for the data directory");
    return fs::path(home) / ".local" / "share";
}

fs::path DataDirectory::path(const std::string& suffix) {
    return applicationSupport() / (kBaseName + suffix);
}

fs::path DataDirectory::ensure(const std::string& suffix) {
    auto dir = path(suffix);
    createPrivateDirectories(dir);
    return dir;
}

void createPrivateDirectories(const fs::path& path) {
    const auto fail = [&](int err, const fs::path& at) {
        throw fs::filesystem_error("cannot create directory", at,
                                   std::error_code(err, std::generic_category()));
    };
    fs::path prefix;
    for (const auto& part : path.lexically_normal()) {
        prefix /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            // The umask may have taken bits away (never added any), and a set-group-id parent passes its
            // bit on; the owner needs all three and nothing else.
            struct stat made {};
            if (::stat(prefix.c_str(), &made) != 0) fail(errno, prefix);
            if ((made.st_mode & 07777) != 0700 && ::chmod(prefix.c_str(), 0700) != 0) fail(errno, prefix);
            continue;
        }
        const int err = errno;
        struct stat st {};
        // An existing directory (or a link to one) is the user's and stays as it is.
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        fail(err == EEXIST ? ENOTDIR : err, prefix);
    }
}

void writeFileAtomically(const fs::path& path, const std::string& contents, unsigned mode) {
    auto tmp = path;
    tmp += ".tmp-" + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + tmp.string());
    ::fchmod(fd, mode);
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::system_error(err, std::generic_category(), "cannot write " + tmp.string());
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "cannot flush " + tmp.string());
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "cannot replace " + path.string());
    }
}

void writeSecretFile(const fs::path& path, const std::string& contents) {
    writeFileAtomically(path, contents, 0600);
}

} // namespace ov
