/*
 * Creates a uniquely named temporary folder with mkdtemp, which fills in the X's in place, and
 * deletes it again without throwing.
 */
#include "OVTranscribe/TestFiles.hpp"

#include <cstdlib>
#include <stdexcept>

namespace ov::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ov-transcribe-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace ov::test
