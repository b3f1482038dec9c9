#pragma once

// Small file helpers for the tests of what the station writes to disk.

#include "OVFoundation/Time.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

namespace ov::test {

inline SystemTime at(const char* iso) {
    return *iso8601::parse(iso);
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The permission bits of the file itself (a link is not followed).
inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode & 07777);
}

} // namespace ov::test
