/*
 * Pins down the conversion from 48 kHz samples to a 16 kHz WAV file: the rounding and leftovers of
 * the downsampling, the exact bytes of a small file, and the header fields that depend on sample
 * count and rate.
 */
#include "OVTranscribe/TranscriptionAudio.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

using Samples = std::vector<std::int16_t>;

// Reads a little-endian number; the caller must make sure that four bytes exist at the offset. The
// cast keeps a top byte of 128 or more out of int's sign bit.
std::uint32_t read32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(TranscriptionAudio, DownsamplesByAveragingRunsOfThree) {
    struct Case {
        Samples in;
        Samples out;
    };
    // An incomplete last run is dropped: 1 to 5 gives (1 + 2 + 3) / 3 = 2. Three times 32767 is
    // 98301, so the sum needs more than 16 bits.
    const std::vector<Case> cases{
        {{3, 3, 4}, {3}},
        {{-1, -1, -2}, {-1}}, // -4 / 3 truncates toward zero
        {{1, 2, 3, 4, 5}, {2}},
        {{1, 2}, {}},
        {{}, {}},
        {{32767, 32767, 32767}, {32767}},
        {{-32768, -32768, -32768}, {-32768}},
        {{-32768, 32767, 32767, 0, 0, 1}, {10922, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptionAudio::downsample48to16(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(TranscriptionAudio::downsample48to16(Samples(48000, 7)).size(), 16000u);
}

TEST(TranscriptionAudio, WritesAMono16BitWavFile) {
    const Bytes expected{
        'R',  'I',  'F',  'F',  42,   0,    0, 0, 'W', 'A', 'V', 'E', // 36 + 2 × 3
        'f',  'm',  't',  ' ',  16,   0,    0, 0, 1,   0,   1,   0,   // PCM, mono
        0x80, 0x3E, 0,    0,    0x00, 0x7D, 0, 0, 2,   0,   16,  0,   // 16000 Hz, 32000 bytes/s
        'd',  'a',  't',  'a',  6,    0,    0, 0,                     // 2 × 3
        0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12,                           // 1, -2, 0x1234
    };
    EXPECT_EQ(TranscriptionAudio::wav(Samples{1, -2, 0x1234}, 16000), expected);
}

TEST(TranscriptionAudio, SizeFieldsFollowTheSampleCount) {
    auto oneSecond = TranscriptionAudio::wav(TranscriptionAudio::downsample48to16(Samples(48000, -3)), 16000);
    // 48000 samples become 16000, or 32000 bytes, after a 44-byte header. The RIFF size at offset
    // 4 leaves out its first 8 bytes: 32036.
    ASSERT_EQ(oneSecond.size(), 32044u);
    EXPECT_EQ(read32(oneSecond, 4), 32036u);
    EXPECT_EQ(read32(oneSecond, 28), 32000u);
    EXPECT_EQ(read32(oneSecond, 40), 32000u);

    auto empty = TranscriptionAudio::wav(Samples{}, 16000);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(read32(empty, 4), 36u);
    EXPECT_EQ(read32(empty, 40), 0u);

    auto other = TranscriptionAudio::wav(Samples{0}, 44100);
    EXPECT_EQ(read32(other, 24), 44100u);
    EXPECT_EQ(read32(other, 28), 88200u);
    EXPECT_THROW(TranscriptionAudio::wav(Samples{0}, -1), std::invalid_argument);
}

} // namespace
} // namespace ov
