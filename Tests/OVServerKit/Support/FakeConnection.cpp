#include "OVServerKit/Support/FakeConnection.hpp"

#include "OVProtocol/WireCodec.hpp"

namespace ov::test {

FakeConnection::FakeConnection(std::string remoteAddress) : address_(std::move(remoteAddress)) {}

void FakeConnection::sendText(std::string frame) {
    std::lock_guard guard(lock_);
    frames_.push_back(std::move(frame));
    changed_.notify_all();
}

void FakeConnection::close(CloseCode code) {
    std::function<void(const Uuid&)> callback;
    {
        std::lock_guard guard(lock_);
        closes_.push_back(code);
        callback = onClose_;
        changed_.notify_all();
    }
    if (callback) callback(id_);
}

void FakeConnection::onClose(std::function<void(const Uuid&)> callback) {
    std::lock_guard guard(lock_);
    onClose_ = std::move(callback);
}

std::vector<std::string> FakeConnection::frames() const {
    std::lock_guard guard(lock_);
    return frames_;
}

std::vector<ServerMessage> FakeConnection::messages() const {
    std::vector<ServerMessage> out;
    for (const auto& frame : frames())
        out.push_back(WireCodec::decodeServer(frame).message);
    return out;
}

std::vector<std::string> FakeConnection::types() const {
    std::vector<std::string> out;
    for (const auto& m : messages())
        out.emplace_back(m.type());
    return out;
}

std::vector<CloseCode> FakeConnection::closeCodes() const {
    std::lock_guard guard(lock_);
    return closes_;
}

std::optional<CloseCode> FakeConnection::closeCode() const {
    std::lock_guard guard(lock_);
    if (closes_.empty()) return std::nullopt;
    return closes_.back();
}

void FakeConnection::clear() {
    std::lock_guard guard(lock_);
    frames_.clear();
    closes_.clear();
}

bool FakeConnection::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock held(lock_);
    return changed_.wait_for(held, timeout, [&] { return frames_.size() >= count; });
}

} // namespace ov::test
