#pragma once

#include <filesystem>
#include <string>

namespace ov::test {

// Writes a speech model of a few hundred kilobytes in whisper.cpp's ggml file format. Its weights are zero
// apart from a handful chosen so that the decoder answers any clip with the one vocabulary entry `word`
// followed by the end of the text, which lets a test expect an exact transcript from the real server.
void writeTinyWhisperModel(const std::filesystem::path& path, const std::string& word);

} // namespace ov::test
