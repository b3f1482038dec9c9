#pragma once

// A scripted control connection: it records every frame the engine sends (decoded back through the wire
// codec, so tests see what a device would) and every close, and can report its end back to the engine as
// the real transport does. Thread-safe: the engine calls it from its strand, tests read from their own.

#include "OVProtocol/Messages.hpp"
#include "OVServerKit/Engine/DeviceConnection.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

class FakeConnection : public DeviceConnection {
public:
    explicit FakeConnection(std::string remoteAddress = "192.168.1.50");

    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return address_; }
    void sendText(std::string frame) override;
    void close(CloseCode code) override;

    // Called once per close(), off the engine's strand's current step (the harness uses it to report the
    // end back to the engine as the transport would).
    void onClose(std::function<void(const Uuid&)> callback);

    std::vector<std::string> frames() const;
    std::vector<ServerMessage> messages() const;
    // Wire types of the messages, in order.
    std::vector<std::string> types() const;
    std::vector<CloseCode> closeCodes() const;
    std::optional<CloseCode> closeCode() const;
    // Forgets what was recorded so far.
    void clear();

    // Every payload of type P received, in order.
    template <class P>
    std::vector<P> payloads() const {
        std::vector<P> out;
        for (const auto& m : messages())
            if (const P* p = m.as<P>()) out.push_back(*p);
        return out;
    }
    template <class P>
    std::optional<P> last() const {
        auto all = payloads<P>();
        if (all.empty()) return std::nullopt;
        return all.back();
    }

    // Waits until at least `count` frames have arrived.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    const Uuid id_ = Uuid::random();
    const std::string address_;
    mutable std::mutex lock_; // guards the fields below
    mutable std::condition_variable changed_;
    std::vector<std::string> frames_;
    std::vector<CloseCode> closes_;
    std::function<void(const Uuid&)> onClose_;
};

} // namespace ov::test
