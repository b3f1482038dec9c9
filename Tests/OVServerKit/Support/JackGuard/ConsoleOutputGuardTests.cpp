// The console output's JACK process callback in steady state makes no allocation: its process thread marks
// itself real-time on its first cycle, and the allocation guard's interposer counts every allocation made
// on it. Built without sanitizers, with the interposer, against a JACK server of the test's own.
#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/JackClient.hpp"
#include "OVServerKit/Media/ConsoleOutput.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::JackFakeDevice;
using testing::JackServer;

void* (*volatile doMalloc)(size_t) = std::malloc;
void (*volatile doFree)(void*) = std::free;

// A JACK client that marks its process thread the way the console output does and allocates when told:
// proof that the guard sees allocations on a JACK process thread marked from inside its callback.
class AllocatingClient {
public:
    AllocatingClient() : client_(JackClient::open("allocating")) {
        if (!client_) return;
        client_->setProcessCallback(&AllocatingClient::onProcess, this);
        client_->activate();
    }
    bool opened() const { return client_ != nullptr; }
    void allocateOnce() { allocate_.store(true); }
    bool allocated() const { return !allocate_.load(); }

private:
    static int onProcess(jack_nframes_t, void* arg) {
        auto* self = static_cast<AllocatingClient*>(arg);
        if (!self->marked_) {
            ac_rtguard_enter_rt();
            self->marked_ = true;
        }
        if (self->allocate_.load()) {
            doFree(doMalloc(64));
            self->allocate_.store(false);
        }
        return 0;
    }

    std::unique_ptr<JackClient> client_;
    bool marked_ = false;
    std::atomic<bool> allocate_{false};
};

TEST(ConsoleOutputGuard, ProcessCallbackMakesNoAllocationInSteadyState) {
    JackServer server;
    constexpr int kChannels = 8;
    JackFakeDevice card(server.name(), "fakecard", kChannels);
    ac_rtguard_install();

    {
        AllocatingClient probe;
        ASSERT_TRUE(probe.opened());
        const std::uint64_t beforeProbe = ac_rtguard_violations();
        probe.allocateOnce();
        ASSERT_TRUE(eventually([&] { return probe.allocated(); }));
        ASSERT_GE(ac_rtguard_violations(), beforeProbe + 1)
            << "the guard does not see JACK's process threads";
    }

    auto output = ConsoleOutput::create({"fakecard", "fakecard", kChannels});
    ASSERT_NE(output, nullptr);
    std::vector<std::shared_ptr<SpscRing>> rings;
    for (int c = 1; c <= kChannels; ++c)
        rings.push_back(output->ring(c));
    ASSERT_TRUE(eventually([&] { return output->isRendering(); }));
    // Past the first cycles: ten more of the server's, counted.
    const std::uint64_t warm = card.cycles();
    ASSERT_TRUE(eventually([&] { return card.cycles() >= warm + 10; }));

    // Steady state for fifty of the server's cycles, counted (a loaded machine runs fewer of them in a given
    // time): channels fed at the pace of the mix, one starving, one flooded beyond the backlog threshold so
    // that trims happen too. The deadline only ends a server that stopped cycling.
    const std::uint64_t before = ac_rtguard_violations();
    const std::uint64_t cyclesBefore = card.cycles();
    std::vector<std::int16_t> frame(480, 1000);
    std::vector<std::int16_t> burst(2400, -1000);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (card.cycles() - cyclesBefore < 50 && std::chrono::steady_clock::now() < deadline) {
        for (int c = 0; c < kChannels - 2; ++c)
            if (rings[c]->readableSamples() < 960) rings[c]->write(frame);
        if (rings[kChannels - 1]->readableSamples() < 1000) rings[kChannels - 1]->write(burst);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(ac_rtguard_violations(), before);
    EXPECT_GE(card.cycles() - cyclesBefore, 50u);
    EXPECT_TRUE(output->isRendering());
}

} // namespace
} // namespace ov
