#pragma once

#include "OVFoundation/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace ov {

// The station's data directory: $XDG_DATA_HOME (else ~/.local/share), then "com.tessavane.orvanta2" plus the
// flavour's suffix (".dev" for development). `ensure` creates it, and every missing parent, with mode 0700.
struct DataDirectory {
    static constexpr const char* kBaseName = "com.tessavane.orvanta2";

    static std::filesystem::path applicationSupport();
    static std::filesystem::path path(const std::string& suffix);
    static std::filesystem::path ensure(const std::string& suffix);
};

// Creates `path` and every missing parent with mode 0700, whatever the umask: the store and the secrets
// live inside. A directory that already exists keeps its mode (the user may have chosen it). Throws
// std::filesystem::filesystem_error, also when a component exists but is not a directory.
void createPrivateDirectories(const std::filesystem::path& path);

// An open file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Creates `path` as a new file open for writing, with exactly `mode` from the first moment, whatever the
// umask. Anything already there, a link (even a dangling one) included, makes it fail with EEXIST: a link
// planted at the name is never followed. Throws std::filesystem::filesystem_error.
UniqueFd createNewFile(const std::filesystem::path& path, unsigned mode);

// Whether a durable write may replace a file that already has the target's name.
enum class ExistingFile : std::uint8_t { replace, keep };

// Writes `path` so that a crash leaves either the old file or the whole new one: a new temporary file beside
// it under a random name (made by createNewFile, so never through a link and never wider than `mode`),
// written, flushed, renamed into place, and the directory flushed so that the rename itself is on disk.
// With ExistingFile::keep an existing file (or link) of that name stays untouched and the write fails with
// EEXIST. A link at `path` is replaced, not followed. Throws std::filesystem::filesystem_error; the
// temporary file is removed on every failure.
void writeFileDurably(const std::filesystem::path& path, ByteView contents, unsigned mode,
                      ExistingFile existing = ExistingFile::replace);

// Writes a secret file (mode 0600) durably, replacing any earlier one.
void writeSecretFile(const std::filesystem::path& path, const std::string& contents);

// Writes any file durably with the given mode, replacing any earlier one.
void writeFileAtomically(const std::filesystem::path& path, const std::string& contents,
                         unsigned mode = 0644);

// What became of reading a private file.
enum class PrivateFileStatus : std::uint8_t {
    ok,
    absent,         // nothing has that name
    cannotExamine,  // the name or the open file cannot be examined (error)
    symbolicLink,   // the name is a link, which is never followed
    cannotOpen,     // the file cannot be opened (error)
    notRegularFile, // a directory, a pipe, a device...
    otherOwner,     // another user owns it
    tooWide,        // its permission bits are wider than allowed (mode)
    cannotRead,     // reading failed (error)
    tooLarge,       // larger than the limit
};

struct PrivateFileRules {
    // Secrets are small; anything far larger is not one of ours and is never read into memory whole.
    std::size_t maxSize = 64 * 1024;
    // When set, the permission bits must be exactly these; otherwise only group and other bits are refused.
    std::optional<unsigned> exactMode;
};

struct PrivateFile {
    PrivateFileStatus status = PrivateFileStatus::ok;
    int error = 0;        // errno for cannotExamine, cannotOpen, cannotRead
    unsigned mode = 0;    // the permission bits, once the file is open
    std::string contents; // only when ok
};

// Reads a file that must be ours alone: a regular file (not a link, which is never followed) owned by the
// effective user and readable by nobody else, within the size limit. Every check is made on the open
// descriptor, so what is read is what was checked; a pipe in its place cannot block. What was read of a
// file that is then refused is wiped. Never throws for the file's own state; the caller words the status.
PrivateFile readPrivateFile(const std::filesystem::path& path, const PrivateFileRules& rules = {});

} // namespace ov
