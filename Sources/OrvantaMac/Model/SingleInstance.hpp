#pragma once

// One station per data directory: two would share one database and fight over the same ports.

#include <filesystem>

namespace ov {

class SingleInstance {
public:
    // Takes the directory's station lock, creating the directory (0700) when needed. Throws
    // std::filesystem::filesystem_error, naming the path that failed, when the directory cannot be created
    // or the lock file cannot be opened; `held()` is false when another process holds it.
    explicit SingleInstance(const std::filesystem::path& dataDirectory);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool held() const { return fd_ >= 0 && held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace ov
