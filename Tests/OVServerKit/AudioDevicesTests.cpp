// The device list against a real JACK server: physical playback clients, in the server's order.
#include "OVAudioCore/AudioDevices.hpp"
#include "OVServerKit/Media/ConsoleOutput.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace ov {
namespace {

using testing::JackFakeDevice;
using testing::JackServer;

TEST(AudioDevicesWithoutServer, ThereAreNoDevicesAndNoOutputs) {
    std::string nowhere = "ovtest-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", nowhere.c_str(), 1);
    JackServer::isolateProcess();
    EXPECT_TRUE(AudioDevices::outputDevices().empty());
    EXPECT_EQ(ConsoleOutput::create({"system", "system", 2}), nullptr);
}

TEST(AudioDevices, ListsPhysicalPlaybackClientsOnlyInServerOrder) {
    JackServer server;
    JackFakeDevice card(server.name(), "fakecard", 2);
    // A capture-only card and our own console client (plain output ports) are not output devices.
    JackFakeDevice microphone(server.name(), "fakemic", 4, /*playback=*/false);
    auto output = ConsoleOutput::create({"fakecard", "fakecard", 2});
    ASSERT_NE(output, nullptr);

    std::vector<AudioOutputDevice> expected{{"system", "system", 8}, {"fakecard", "fakecard", 2}};
    EXPECT_EQ(AudioDevices::outputDevices(), expected);
}

} // namespace
} // namespace ov
