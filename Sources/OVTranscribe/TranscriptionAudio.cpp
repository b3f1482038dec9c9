#include "OVTranscribe/TranscriptionAudio.hpp"

#include <stdexcept>

namespace ov::TranscriptionAudio {

std::vector<std::int16_t> downsample48to16(std::span<const std::int16_t> samples) {
    const std::size_t count = samples.size() / 3;
    std::vector<std::int16_t> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::int32_t sum = std::int32_t{samples[3 * k]} + samples[3 * k + 1] + samples[3 * k + 2];
        // C++ integer division truncates toward zero, and the mean of three 16-bit values fits 16 bits.
        out[k] = static_cast<std::int16_t>(sum / 3);
    }
    return out;
}

namespace {

void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putTag(Bytes& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

Bytes wav(std::span<const std::int16_t> samples, int sampleRate) {
    if (sampleRate < 0) throw std::invalid_argument("negative sample rate");
    constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFull;
    const std::uint64_t dataSize = 2ull * samples.size();
    if (dataSize + 36 > kMaxRiffSize) throw std::length_error("clip too long for a WAV header");

    Bytes out;
    out.reserve(static_cast<std::size_t>(44 + dataSize));
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(36 + dataSize));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1); // integer PCM
    put16(out, 1); // mono
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(sampleRate) * 2u);
    put16(out, 2);
    put16(out, 16);
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(dataSize));
    for (std::int16_t s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

} // namespace ov::TranscriptionAudio
