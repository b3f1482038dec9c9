// The console output: the render cycle on a fake port table, then a real JACK server with a fake card
// that records what reaches its ports.
#include "OVServerKit/Media/ConsoleOutput.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::JackFakeDevice;
using testing::JackServer;

// Ramp samples offset ... offset + count - 1 arrived unaltered and in order, each once. Each ramp value
// names its index, so an altered, repeated or reordered sample fails. Silence may sit between them where
// the writer fell behind; and the card may still miss a whole cycle (a server gives up waiting for a client
// after seconds), so the ramp may jump by whole cycles of 480, at most a tenth of it in all.
::testing::AssertionResult playedInOrder(const std::vector<std::int16_t>& got, size_t offset, size_t count) {
    size_t matched = 0;
    long previous = static_cast<long>(offset) - 1;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == 0) continue;
        const long index = static_cast<long>(got[i]) + 30000;
        if (index < static_cast<long>(offset) || index >= static_cast<long>(offset + count))
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << got[i] << ", not one we wrote";
        if (index <= previous)
            return ::testing::AssertionFailure() << "sample " << i << " repeats or goes back";
        if ((index - previous - 1) % 480 != 0)
            return ::testing::AssertionFailure()
                   << "sample " << i << " skips " << index - previous - 1 << " samples";
        previous = index;
        ++matched;
    }
    if (matched * 10 < count * 9)
        return ::testing::AssertionFailure() << "only " << matched << " of " << count << " samples arrived";
    return ::testing::AssertionSuccess() << matched << " of " << count;
}

using test::eventually;

std::int16_t rampSample(size_t i) {
    return static_cast<std::int16_t>(static_cast<int>(i % 60000) - 30000);
}

// ---- Render cycle -------------------------------------------------------------------------------------

struct RenderCase {
    const char* what;
    size_t queued;
    std::uint32_t frames;
    size_t dropped;
    size_t played;
};

TEST(ConsoleRender, BacklogRuleAndCycleLength) {
    const RenderCase cases[] = {
        {"a backlog above 1920 drops to 1440", 1921, 512, 481, 512},
        {"exactly 1920 is kept", 1920, 512, 0, 512},
        {"a short ring plays out, then silence", 100, 512, 0, 100},
        {"a long cycle reads at most 4096", 5000, 5000, 0, 4096},
        {"a 2048 period keeps up to period + 960", 3008, 2048, 0, 2048},
        {"... and trims beyond to period + 480", 3100, 2048, 3100 - 2528, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRenderContext context(1);
        auto ring = SpscRing::create(16384);
        std::vector<std::int16_t> queued(c.queued);
        for (size_t i = 0; i < queued.size(); ++i)
            queued[i] = rampSample(i);
        ASSERT_EQ(ring->write(queued), static_cast<std::int64_t>(c.queued));
        context.channelRings[0].store(ring->raw);

        std::vector<float> out(c.frames, 7.0f);
        float* buffers[] = {out.data()};
        consoleRenderCallback(context, buffers, c.frames);

        for (size_t j = 0; j < c.frames; ++j) {
            float want = j < c.played ? static_cast<float>(rampSample(c.dropped + j)) / 32768.0f : 0.0f;
            ASSERT_EQ(out[j], want) << "frame " << j;
        }
        EXPECT_EQ(ring->readableSamples(), static_cast<std::int64_t>(c.queued - c.dropped - c.played));
    }
}

TEST(ConsoleRender, ExtremesMapExactlyAndChannelsWithoutRingAreSilent) {
    ConsoleRenderContext context(3);
    auto ring = SpscRing::create(4096);
    const std::vector<std::int16_t> samples{-32768, 32767, 0, 1, -1};
    ring->write(samples);
    context.channelRings[1].store(ring->raw);

    std::vector<float> a(5, 7.0f), b(5, 7.0f), c(5, 7.0f);
    float* buffers[] = {a.data(), b.data(), c.data()};
    EXPECT_EQ(context.lastRenderNs.load(), 0u);
    consoleRenderCallback(context, buffers, 5);

    EXPECT_NE(context.lastRenderNs.load(), 0u);
    EXPECT_EQ(a, std::vector<float>(5, 0.0f));
    EXPECT_EQ(c, std::vector<float>(5, 0.0f));
    EXPECT_EQ(b, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f, 1.0f / 32768.0f, -1.0f / 32768.0f}));
}

// ---- On a JACK server ---------------------------------------------------------------------------------

class ConsoleOutputTest : public ::testing::Test {
protected:
    // The server waits for every client in each cycle: a test that follows the samples one by one must not
    // lose a cycle to a machine too loaded to run the card in time.
    JackServer server{JackServer::Options{.synchronous = true}};
    std::optional<JackFakeDevice> card{std::in_place, server.name(), "fakecard", 2};
    const AudioOutputDevice device{"fakecard", "fakecard", 2};

    // Writes `count` ramp samples into the ring as a mix thread would, a frame at a time, keeping as much
    // ahead as the backlog rule lets through uncut (at most 1900 of 1920).
    static void feed(SpscRing& ring, size_t offset, size_t count) {
        std::vector<std::int16_t> chunk(480);
        for (size_t done = 0; done < count;) {
            if (ring.readableSamples() > 1420) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            size_t n = std::min<size_t>(480, count - done);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = rampSample(offset + done + i);
            ring.write(std::span(chunk.data(), n));
            done += n;
        }
    }

    // What the card recorded on the channel until ramp sample `last` arrived (or 5 s passed).
    std::vector<std::int16_t> recordUntil(int channel, size_t last) {
        std::vector<std::int16_t> all;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            auto more = card->take(channel);
            all.insert(all.end(), more.begin(), more.end());
            bool done = std::find(more.begin(), more.end(), rampSample(last)) != more.end();
            if (done || std::chrono::steady_clock::now() >= deadline) return all;
            std::this_thread::sleep_for(5ms);
        }
    }
};

TEST_F(ConsoleOutputTest, PlaysEachChannelSampleForSample) {
    auto output = ConsoleOutput::create(device);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->ring(0), nullptr);
    EXPECT_EQ(output->ring(3), nullptr);
    auto ring = output->ring(2);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(output->ring(2), ring);
    EXPECT_TRUE(eventually([&] { return output->isRendering(); }));

    card->clear();
    constexpr size_t kSamples = 9600; // 200 ms over twenty cycles
    std::thread writer([&] { feed(*ring, 1, kSamples); });
    auto got = recordUntil(2, kSamples);
    writer.join();
    EXPECT_TRUE(playedInOrder(got, 1, kSamples));
    for (std::int16_t s : card->take(1))
        ASSERT_EQ(s, 0);
}

TEST_F(ConsoleOutputTest, DeviceThatLeavesStopsRenderingAndIsReconnectedWhenItReturns) {
    auto output = ConsoleOutput::create(device);
    ASSERT_NE(output, nullptr);
    auto ring = output->ring(1);
    ASSERT_TRUE(eventually([&] { return output->isRendering(); }));

    // The graph keeps running, so our cycles go on: only the lost connections tell.
    card.reset();
    EXPECT_TRUE(eventually([&] { return !output->isRendering(); }, 200ms));
    EXPECT_FALSE(output->reconnect());

    card.emplace(server.name(), "fakecard", 2);
    EXPECT_FALSE(output->isRendering());
    EXPECT_TRUE(output->reconnect());
    EXPECT_TRUE(eventually([&] { return output->isRendering(); }));

    card->clear();
    std::thread writer([&] { feed(*ring, 100, 1920); });
    auto got = recordUntil(1, 100 + 1920 - 1);
    writer.join();
    EXPECT_TRUE(playedInOrder(got, 100, 1920));

    // A card that comes back with another channel count cannot be reconnected.
    card.reset();
    card.emplace(server.name(), "fakecard", 4);
    EXPECT_FALSE(output->reconnect());
}

TEST_F(ConsoleOutputTest, ServerShutdownAndStopEndRendering) {
    auto output = ConsoleOutput::create(device);
    ASSERT_NE(output, nullptr);
    auto ring = output->ring(1);
    ASSERT_TRUE(eventually([&] { return output->isRendering(); }));

    card.reset();
    server.stop();
    EXPECT_TRUE(eventually([&] { return output->isShutDown(); }));
    EXPECT_FALSE(output->isRendering());
    EXPECT_FALSE(output->reconnect());

    output->stop();
    output->stop();
    EXPECT_EQ(output->ring(1), ring);
    EXPECT_FALSE(output->isRendering());
}

TEST_F(ConsoleOutputTest, DevicesThatDoNotMatchGiveNoOutput) {
    EXPECT_EQ(ConsoleOutput::create({"nosuchcard", "nosuchcard", 2}), nullptr);
    EXPECT_EQ(ConsoleOutput::create({"fakecard", "fakecard", 3}), nullptr);
    EXPECT_EQ(ConsoleOutput::create({"fakecard", "fakecard", 0}), nullptr);
}

TEST(ConsoleOutputAtOtherRate, ServerNotAt48kHzGivesNoOutput) {
    JackServer server(JackServer::Options{.rate = 44100});
    JackFakeDevice card(server.name(), "fakecard", 2);
    EXPECT_EQ(ConsoleOutput::create({"fakecard", "fakecard", 2}), nullptr);
    EXPECT_EQ(ConsoleOutput::create({"system", "system", 8}), nullptr);
}

} // namespace
} // namespace ov
