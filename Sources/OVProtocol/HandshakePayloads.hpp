#pragma once

// Payloads that open and keep a session: greeting, join, pairing information, heartbeat and its answer,
// media grant, role presence and the error report. Fields initialised with {} may be left out when a record
// is built.

#include "OVProtocol/Codes.hpp"
#include "OVProtocol/ShowModel.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// Sent both ways: the client's announcement and the server's answer.
struct HelloPayload {
    std::string build;
    std::int64_t minV = 0;
    std::int64_t maxV = 0;
    std::vector<std::string> features;

    bool operator==(const HelloPayload&) const = default;
    json::Json toJson() const;
    static HelloPayload fromJson(const json::Json& j);
};

// Texts are carried as sent; the server trims only to test for blanks.
struct JoinPayload {
    std::string pairingCode;
    std::string deviceId;
    std::string deviceName;
    std::string roleId;
    std::optional<bool> takeover{};
    std::optional<bool> chooseRole{};

    bool operator==(const JoinPayload&) const = default;
    json::Json toJson() const;
    static JoinPayload fromJson(const json::Json& j);
};

struct PairingRoleInfo {
    Role role;
    bool occupied = false;

    bool operator==(const PairingRoleInfo&) const = default;
    json::Json toJson() const;
    static PairingRoleInfo fromJson(const json::Json& j);
};

struct PairingInfoPayload {
    std::string showName;
    std::vector<PairingRoleInfo> roles;

    bool operator==(const PairingInfoPayload&) const = default;
    json::Json toJson() const;
    static PairingInfoPayload fromJson(const json::Json& j);
};

struct HeartbeatPayload {
    std::int64_t sequence = 0;
    std::int64_t sentAtMs = 0;

    bool operator==(const HeartbeatPayload&) const = default;
    json::Json toJson() const;
    static HeartbeatPayload fromJson(const json::Json& j);
};

// Both fields absent on a connection that has not joined or belongs to a manager.
struct NetworkStatePayload {
    std::optional<double> rttMs{};
    std::optional<double> packetLossPct{};

    bool operator==(const NetworkStatePayload&) const = default;
    json::Json toJson() const;
    static NetworkStatePayload fromJson(const json::Json& j);
};

// `token` is 16 random bytes in padded standard base64.
struct MediaGrantPayload {
    std::int64_t port = 0;
    std::string token;
    std::int64_t sampleRate = 0;
    std::int64_t frameSamples = 0;

    bool operator==(const MediaGrantPayload&) const = default;
    json::Json toJson() const;
    static MediaGrantPayload fromJson(const json::Json& j);
};

// Role id to "held by at least one connected device".
struct UserStatePayload {
    std::map<std::string, bool> presence;

    bool operator==(const UserStatePayload&) const = default;
    json::Json toJson() const;
    static UserStatePayload fromJson(const json::Json& j);
};

struct ErrorPayload {
    ErrorCode code = ErrorCode::internalError;
    std::string message;
    bool fatal = false;

    bool operator==(const ErrorPayload&) const = default;
    json::Json toJson() const;
    static ErrorPayload fromJson(const json::Json& j);
};

} // namespace ov
