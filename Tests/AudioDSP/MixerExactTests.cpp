// The mixer against the plain clamp, bit for bit. Runs on the build's own copy of the kernels and, in
// programs of their own, on the copies compiled as the release build compiles them (vectorised).
#include "AudioDSP/AudioDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Finalize clamps several samples at once where the processor allows; it must give exactly what the plain
// clamp gives, at every length and alignment, for every kind of value.
TEST(Mixer, FinalizeMatchesThePlainClampAtAnyLengthAndAlignment) {
    std::mt19937 rng(11);
    const std::vector<int32_t> edges{std::numeric_limits<int32_t>::min(),
                                     -1'000'000,
                                     -32769,
                                     -32768,
                                     -32767,
                                     -1,
                                     0,
                                     1,
                                     32766,
                                     32767,
                                     32768,
                                     1'000'000,
                                     std::numeric_limits<int32_t>::max()};
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                         size_t{17}, size_t{479}, size_t{480}, size_t{481}}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            std::vector<int32_t> acc(count + offset + 4);
            for (size_t i = 0; i < acc.size(); ++i) {
                acc[i] = rng() % 3 == 0 ? edges[rng() % edges.size()]
                                        : static_cast<int32_t>(rng() % 200001) - 100000;
            }
            std::vector<int32_t> accAfter = acc;
            std::vector<int16_t> expected(acc.size(), 0x2A2A);
            for (size_t i = offset; i < offset + count; ++i) {
                expected[i] = static_cast<int16_t>(std::clamp<int32_t>(acc[i], -32768, 32767));
                accAfter[i] = 0;
            }
            std::vector<int16_t> out(acc.size(), 0x2A2A);
            ac_mix_finalize(acc.data() + offset, out.data() + offset, count);
            ASSERT_EQ(out, expected) << "count " << count << " offset " << offset;
            ASSERT_EQ(acc, accAfter) << "count " << count << " offset " << offset;
        }
    }
}

} // namespace
