// Control message dispatch: every received text frame enters here, is decoded, checked against the
// connection's phase and handed to the handler of its concern.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVProtocol/WireCodec.hpp"

namespace ov {

namespace {

using engine_detail::errorMessage;
using Kind = ShowEngine::Phase::Kind;

// The build we announce in every flavour.
constexpr std::string_view kServerBuild = "orvanta2-dev";

// Our version has to lie inside the peer's range, both ends included: with a current version of 2,
// a hello offering 1 to 3 passes and one offering 3 to 4 does not. A reversed range such as 3 to 1
// matches nothing.
bool sharesOurVersion(const HelloPayload& hello) {
    return hello.minV <= ProtocolVersion::current && hello.maxV >= ProtocolVersion::current;
}

ServerMessage networkStateWithoutFields() {
    return ServerMessage{NetworkStatePayload{}};
}

} // namespace

// Picks the handler by phase first and by message kind second, so the same message can be served
// in one phase and refused in another. A frame on a connection we no longer know is dropped
// without an answer.
void ShowEngine::Core::handle(const Uuid& connectionId, std::string_view data) {
    auto it = connections.find(connectionId);
    if (it == connections.end()) return;
    // Stamped before decoding, so a malformed frame still counts as a sign of life.
    it->second.lastFrameAt = monoNow();
    // Held for the whole frame: a handler may remove the entry while it still answers on it.
    const std::shared_ptr<DeviceConnection> connection = it->second.connection;
    // A copy, because the entry may be erased below while the phase and its device id are still
    // read.
    const Phase phase = it->second.phase;

    std::optional<ClientMessage> decoded;
    try {
        decoded = WireCodec::decodeClient(data).message;
    } catch (const WireError& e) {
        // Only a version mismatch ends the connection. After other decoding errors it keeps its
        // phase and may send again.
        if (e.kind() != WireError::Case::versionMismatch) {
            connection->send(errorMessage(ErrorNotices::malformedMessage));
            return;
        }
        connection->send(errorMessage(ErrorCode::protocolMismatch,
                                      ErrorNotices::versionMismatchMessage(e.version()), true));
        connection->close(CloseCode::protocolMismatch);
        connections.erase(connectionId);
        // The device is gone for good on this connection: presence, routes and its talk end now rather
        // than at the heartbeat timeout.
        if (phase.kind == Kind::joined) {
            auto record = devices.find(phase.deviceId);
            // The device may already have joined again over a newer connection. The end of this
            // older one must not mark it disconnected then.
            if (record != devices.end() && record->second.connectionId == connectionId)
                markDisconnected(phase.deviceId);
        }
        return;
    } catch (...) {
        // Whatever else failed (memory included) says nothing about the connection: it stays as it was.
        connection->send(errorMessage(ErrorNotices::malformedMessage));
        return;
    }
    const ClientMessage& message = *decoded;
    using C = ClientMessage::Case;

    switch (phase.kind) {
    case Kind::awaitingHello: {
        const auto* hello = message.as<HelloPayload>();
        if (message.kind() == C::hello && hello && sharesOurVersion(*hello)) {
            connection->send(ServerMessage{HelloPayload{
                std::string(kServerBuild), ProtocolVersion::current, ProtocolVersion::current, {}}});
            // Looked up afresh after the send, so the phase is not written through an iterator
            // whose entry may be gone.
            it = connections.find(connectionId);
            if (it != connections.end()) it->second.phase = Phase::awaitingJoin();
            return;
        }
        // A hello without a common version and a first message that is no hello get different
        // notices, but both end the connection.
        connection->send(errorMessage(message.kind() == C::hello ? ErrorNotices::noCommonVersion
                                                                 : ErrorNotices::firstMessageNotHello));
        connection->close(CloseCode::protocolMismatch);
        connections.erase(connectionId);
        return;
    }
    case Kind::awaitingJoin:
    case Kind::lobby:
        switch (message.kind()) {
        case C::joinDevice:
            // The dereference relies on the case label: the payload type asked for must match the
            // message kind, here and in the cases below.
            handleJoin(connectionId, *message.as<JoinPayload>());
            return;
        case C::heartbeat:
            connection->send(networkStateWithoutFields());
            return;
        case C::handoverRequest:
            handleHandoverRequest(connectionId, *message.as<HandoverRequestPayload>());
            return;
        case C::managerLogin:
            handleManagerLogin(connectionId, *message.as<ManagerLoginPayload>(), connection->remoteAddress(),
                               moment());
            return;
        case C::pairingInfo:
            connection->send(ServerMessage{buildPairingInfo()});
            return;
        default:
            connection->send(errorMessage(ErrorNotices::notJoined));
            return;
        }
    case Kind::joined:
        handleJoined(connectionId, phase.deviceId, message);
        return;
    case Kind::manager:
        switch (message.kind()) {
        case C::heartbeat: {
            auto manager = managers.find(connectionId);
            // Managers keep a heartbeat time of their own besides the connection's last frame. The
            // answer goes out even if the manager entry is missing.
            if (manager != managers.end()) manager->second.lastHeartbeat = monoNow();
            connection->send(networkStateWithoutFields());
            return;
        }
        // Accepted without an answer; the default branch would send back an error.
        case C::ackAlert:
            return;
        case C::setlistControl: {
            auto manager = managers.find(connectionId);
            // Checked on every message against the current entry, and a missing entry counts as no
            // permission.
            if (manager == managers.end() || !manager->second.permissions.contains("configuration")) {
                connection->send(errorMessage(ErrorNotices::managerSetlistDenied));
                return;
            }
            const auto& control = *message.as<SetlistControlPayload>();
            setlistAction(control.action, control.itemId, control.seconds, std::nullopt);
            return;
        }
        case C::managerAction:
            handleManagerAction(connectionId, *message.as<ManagerActionPayload>());
            return;
        default:
            connection->send(errorMessage(ErrorNotices::notForManagers));
            return;
        }
    }
}

// The caller shares ownership with pendingFrame. A further call replaces the pointer held there,
// but the earlier deferral lives on for whoever still holds it.
std::shared_ptr<ShowEngine::Core::FrameDeferral> ShowEngine::Core::deferFrame() {
    pendingFrame = std::make_shared<FrameDeferral>();
    return pendingFrame;
}

// Works in either order with onFinish, and repeated calls do nothing. The flag is set and the
// callback moved out before it runs, so a callback that calls finish again returns at once.
void ShowEngine::Core::FrameDeferral::finish() {
    if (finished_) return;
    finished_ = true;
    if (auto done = std::exchange(done_, nullptr)) done();
}

// Runs the callback immediately if finish came first, otherwise keeps it for finish. Only one is
// kept: a later callback replaces the earlier, while an empty one is ignored and leaves it in
// place.
void ShowEngine::Core::FrameDeferral::onFinish(std::function<void()> done) {
    if (!done) return;
    if (finished_)
        done();
    else
        done_ = std::move(done);
}

} // namespace ov

namespace ov::engine_detail {

// The text is copied, so the view need only last for the call. The fatal flag merely travels in
// the message; closing the connection is up to the caller.
ServerMessage errorMessage(ErrorCode code, std::string_view message, bool fatal) {
    return ServerMessage{ErrorPayload{code, std::string(message), fatal}};
}

ServerMessage errorMessage(const ErrorNotice& notice) {
    return errorMessage(notice.code, notice.message, notice.fatal);
}

bool isLoopbackAddress(std::string_view address) {
    if (address == "::1" || address == "0:0:0:0:0:0:0:1") return true;
    for (std::string_view mapped : {"::ffff:", "::FFFF:"})
        if (address.starts_with(mapped)) address.remove_prefix(mapped.size());
    if (!address.starts_with("127.")) return false;
    // Four decimal parts of at most three digits: "127.evil.example" is a host name, not our interface.
    int parts = 1, digits = 0;
    for (char c : address) {
        if (c == '.') {
            // Refuses an empty part, as in "127..0.1".
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    // The last part has no dot after it to trigger the check above, so it is tested here:
    // "127.0.0." reaches four parts but ends with no digits, and "127.0.1" has only three parts.
    return parts == 4 && digits > 0;
}

} // namespace ov::engine_detail
