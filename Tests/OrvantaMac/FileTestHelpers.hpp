#pragma once

// Small file helpers for the tests of what the station writes to disk.

#include "OVFoundation/Time.hpp"
#include "Support/Files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace ov::test {

inline SystemTime at(const char* iso) {
    return *iso8601::parse(iso);
}

// The permission bits of the file itself (a link is not followed).
inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode & 07777);
}

} // namespace ov::test
