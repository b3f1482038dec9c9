#pragma once

// The two message sets of the control channel. Each message is a tagged variant whose alternative
// index is its case, in the order in which the codec matches wire types.

#include "OVProtocol/AlertPayloads.hpp"
#include "OVProtocol/ClientConfig.hpp"
#include "OVProtocol/DevicePayloads.hpp"
#include "OVProtocol/HandshakePayloads.hpp"
#include "OVProtocol/ManagerPayloads.hpp"
#include "OVProtocol/TalkPayloads.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace ov {

// Written as {} for the client's two messages that carry nothing; reading accepts any JSON value.
struct EmptyPayload {
    bool operator==(const EmptyPayload&) const = default;
    json::Json toJson() const;
    static EmptyPayload fromJson(const json::Json& j);
};

// Device to station. Build it from its payload (`ClientMessage{PttStopPayload{id}}`); the two cases
// without a payload share EmptyPayload and are built by name.
struct ClientMessage {
    enum class Case : std::uint8_t {
        hello,
        pairingInfo,
        joinDevice,
        heartbeat,
        pttStart,
        pttStop,
        quickMessage,
        ackAlert,
        deviceState,
        speakerTest,
        saveLayout,
        handoverRequest,
        handoverResponse,
        setlistControl,
        managerLogin,
        managerAction,
    };
    using Payload =
        std::variant<HelloPayload, EmptyPayload, JoinPayload, HeartbeatPayload, PttStartPayload,
                     PttStopPayload, QuickMessagePayload, AckAlertPayload, DeviceStatePayload, EmptyPayload,
                     SaveLayoutPayload, HandoverRequestPayload, HandoverResponsePayload,
                     SetlistControlPayload, ManagerLoginPayload, ManagerActionPayload>;

    Payload payload;

    static ClientMessage pairingInfo() {
        return {Payload(std::in_place_index<std::size_t(Case::pairingInfo)>)};
    }
    static ClientMessage speakerTest() {
        return {Payload(std::in_place_index<std::size_t(Case::speakerTest)>)};
    }

    Case kind() const { return static_cast<Case>(payload.index()); }
    // The wire type ("t" of the envelope).
    std::string_view type() const { return wireType(kind()); }
    // The payload when the message carries one of type P; P must not be EmptyPayload.
    template <class P>
    const P* as() const {
        return std::get_if<P>(&payload);
    }

    static std::string_view wireType(Case c);
    // Exact, case-sensitive match in case order.
    static std::optional<Case> caseForWireType(std::string_view type);

    bool operator==(const ClientMessage&) const = default;
};

// Station to device; every case carries its own payload type. No equality: ClientConfig has none.
struct ServerMessage {
    enum class Case : std::uint8_t {
        hello,
        pairingInfo,
        configSync,
        mediaGrant,
        userState,
        pttGranted,
        pttDenied,
        speakerActive,
        forceMute,
        silenceMode,
        quickMessageReceived,
        alertAcknowledged,
        urgentAlert,
        cueCleared,
        setlistSync,
        setlistAlert,
        showTimer,
        networkState,
        transcript,
        handoverAsked,
        handoverResult,
        layoutSaved,
        calibrateMic,
        managerState,
        error,
    };
    using Payload =
        std::variant<HelloPayload, PairingInfoPayload, ClientConfig, MediaGrantPayload, UserStatePayload,
                     PttGrantedPayload, PttDeniedPayload, SpeakerActivePayload, ForceMutePayload,
                     SilenceModePayload, QuickMessageReceivedPayload, AlertAcknowledgedPayload,
                     UrgentAlertPayload, CueClearedPayload, SetlistSyncPayload, SetlistAlertPayload,
                     ShowTimerPayload, NetworkStatePayload, TranscriptPayload, HandoverAskedPayload,
                     HandoverResultPayload, LayoutSavedPayload, CalibrateMicPayload, ManagerStatePayload,
                     ErrorPayload>;

    Payload payload;

    Case kind() const { return static_cast<Case>(payload.index()); }
    std::string_view type() const { return wireType(kind()); }
    template <class P>
    const P* as() const {
        return std::get_if<P>(&payload);
    }

    static std::string_view wireType(Case c);
    static std::optional<Case> caseForWireType(std::string_view type);
};

} // namespace ov
