#include "OVFoundation/DataDirectory.hpp"

#include "OVFoundation/Crypto.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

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

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// A rename or a new name is only durable once the directory holding it is flushed too.
void syncDirectory(const fs::path& directory) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throwFileError("cannot open directory", directory, errno);
    // Some file systems cannot flush a directory at all (EINVAL); there is nothing more we can do there.
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        throwFileError("cannot flush directory", directory, errno);
}

} // namespace

UniqueFd createNewFile(const fs::path& path, unsigned mode) {
    // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says the same once more.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
    if (!file) throwFileError("cannot create", path, errno);
    // The umask may have narrowed the mode (it never widens it); the owner still needs it exactly.
    if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        throwFileError("cannot set the mode of", path, err);
    }
    return file;
}

void writeFileDurably(const fs::path& path, ByteView contents, unsigned mode, ExistingFile existing) {
    fs::path directory = path.parent_path();
    if (directory.empty()) directory = ".";
    // A random name: nobody can plant anything where the temporary file will be, and two writers of the
    // same file never share one.
    fs::path temp = path;
    temp += ".tmp-" + hexLower(randomBytes(8));
    UniqueFd file = createNewFile(temp, mode);
    const auto fail = [&](const char* what, const fs::path& at, int err) {
        ::unlink(temp.c_str());
        throwFileError(what, at, err);
    };
    const std::uint8_t* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t n = ::write(file.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write", temp, errno);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) fail("cannot flush", temp, errno);
    if (::close(file.release()) != 0) fail("cannot flush", temp, errno);

    if (existing == ExistingFile::replace) {
        if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
    } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the no-replace rename still refuse to link over an existing name.
        if (errno != EINVAL && errno != ENOSYS) fail("cannot create", path, errno);
        if (::link(temp.c_str(), path.c_str()) != 0) fail("cannot create", path, errno);
        ::unlink(temp.c_str());
    }
    syncDirectory(directory);
}

void writeFileAtomically(const fs::path& path, const std::string& contents, unsigned mode) {
    writeFileDurably(path, asBytes(contents), mode);
}

void writeSecretFile(const fs::path& path, const std::string& contents) {
    writeFileDurably(path, asBytes(contents), 0600);
}

PrivateFile readPrivateFile(const fs::path& path, const PrivateFileRules& rules) {
    using Status = PrivateFileStatus;
    PrivateFile result;
    const auto refuse = [&](Status status, int error = 0) {
        result.status = status;
        result.error = error;
        return std::move(result);
    };

    struct stat st {};
    // Looked at before opening: a missing file is an answer of its own, and a directory that cannot be
    // searched says "cannot examine" rather than a misleading "cannot open".
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? refuse(Status::absent) : refuse(Status::cannotExamine, errno);
    // Without blocking, so that a pipe in the file's place cannot hang the caller.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return errno == ELOOP ? refuse(Status::symbolicLink) : refuse(Status::cannotOpen, errno);
    if (::fstat(file.get(), &st) != 0) return refuse(Status::cannotExamine, errno);
    result.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (!S_ISREG(st.st_mode)) return refuse(Status::notRegularFile);
    if (st.st_uid != ::geteuid()) return refuse(Status::otherOwner);
    if (rules.exactMode ? result.mode != *rules.exactMode : (result.mode & 077) != 0)
        return refuse(Status::tooWide);
    if (static_cast<std::uintmax_t>(st.st_size) > rules.maxSize) return refuse(Status::tooLarge);

    // Read straight into the result; a buffer that has to grow is wiped before it is let go, so no copy
    // of a secret stays behind in freed memory.
    std::string buffer(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), rules.maxSize) + 1, '\0');
    std::size_t got = 0;
    const auto wipe = [](std::string& s) { OPENSSL_cleanse(s.data(), s.size()); };
    for (;;) {
        if (got == buffer.size()) {
            if (got > rules.maxSize) {
                wipe(buffer);
                return refuse(Status::tooLarge);
            }
            std::string larger(std::min(buffer.size() * 2, rules.maxSize + 1), '\0');
            std::copy_n(buffer.data(), got, larger.data());
            wipe(buffer);
            buffer.swap(larger);
        }
        const ssize_t n = ::read(file.get(), buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            wipe(buffer);
            return refuse(Status::cannotRead, err);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buffer.resize(got);
    result.contents.swap(buffer);
    return result;
}

} // namespace ov
