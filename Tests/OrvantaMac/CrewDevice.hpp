#pragma once

// A crew device for the station's tests: a control link to the station's control server, pinned to the
// station's key, that says hello, joins and waits for the server's messages.

#include "OVProtocol/Messages.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ov::test {

struct CrewDevice {
    TestWsClient link;
    // The media grant, once the station sent it.
    std::optional<MediaGrantPayload> grant;
    // Runs while the device waits for a message. A test that runs the model on its own thread passes what
    // lets the model's queued calls run, so that the model answers while the device waits.
    std::function<void()> whileWaiting;

    CrewDevice(std::uint16_t port, const std::string& pin, std::function<void()> whileWaiting = {})
        : link(port, options(pin)), whileWaiting(std::move(whileWaiting)) {}

    static TestWsClient::Options options(const std::string& pin) {
        TestWsClient::Options o;
        o.pin = pin;
        return o;
    }

    void send(const ClientMessage& message) {
        static std::atomic<std::int64_t> counter{0};
        link.sendText(WireCodec::encode(message, "00000000-0000-4000-8000-" +
                                                     std::to_string(100000000000 + ++counter)));
    }

    // The next message of that kind; the others before it are skipped (a media grant on the way is kept).
    std::optional<ServerMessage> next(ServerMessage::Case kind,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (whileWaiting) whileWaiting();
            // With something to run between waits, wait in short steps.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto message = link.receive(whileWaiting ? std::min(left, std::chrono::milliseconds(50)) : left);
            if (!message || !message->text) continue;
            auto decoded = WireCodec::decodeServer(message->data);
            if (decoded.message.kind() == ServerMessage::Case::mediaGrant)
                grant = *decoded.message.as<MediaGrantPayload>();
            if (decoded.message.kind() == kind) return decoded.message;
        }
        return std::nullopt;
    }

    void hello() {
        send(ClientMessage{HelloPayload{"crew-test", 2, 2, {}}});
        ASSERT_TRUE(next(ServerMessage::Case::hello));
    }

    // Hello and join with the code; the join is answered with a media grant, then the configuration.
    void join(const std::string& code, const std::string& deviceId, const std::string& roleId) {
        hello();
        send(ClientMessage{JoinPayload{code, deviceId, deviceId, roleId, std::nullopt, std::nullopt}});
        ASSERT_TRUE(next(ServerMessage::Case::configSync)) << "no CONFIG_SYNC after joining as " << roleId;
        ASSERT_TRUE(grant) << "no MEDIA_GRANT before CONFIG_SYNC";
    }
};

} // namespace ov::test
