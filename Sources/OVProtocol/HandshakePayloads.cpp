/*
 * Converts the messages that open and keep a session between their structs and JSON objects:
 * greeting, join, pairing information, heartbeat, network state, media grant, presence and errors.
 * Each toJson and fromJson pair shares one set of keys, which have to change together. Decoding
 * fills the structs by position, so a member added or moved in the header needs the same change in
 * the list of reads. These functions check shape and type, while the meaning of the values is left
 * to whoever uses the payload.
 */
#include "OVProtocol/HandshakePayloads.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

Json HelloPayload::toJson() const {
    Json j = Json::object();
    put(j, "build", build);
    put(j, "minV", minV);
    put(j, "maxV", maxV);
    put(j, "features", features);
    return j;
}

// The two versions are taken as they come and not compared with each other: minV 3 with maxV 1
// still decodes. Both are 64-bit integers, so exchanging their reads would compile and turn the
// range round.
HelloPayload HelloPayload::fromJson(const Json& j) {
    json::expectObject(j, "HelloPayload");
    return {required<std::string>(j, "build"), required<std::int64_t>(j, "minV"),
            required<std::int64_t>(j, "maxV"), required<std::vector<std::string>>(j, "features")};
}

Json JoinPayload::toJson() const {
    Json j = Json::object();
    put(j, "pairingCode", pairingCode);
    put(j, "deviceId", deviceId);
    put(j, "deviceName", deviceName);
    put(j, "roleId", roleId);
    put(j, "takeover", takeover);
    put(j, "chooseRole", chooseRole);
    return j;
}

// Four strings in a row are matched to members by position alone, so a new string must be inserted
// at the same place here and in the struct. The two flags stay optional, which keeps a flag that
// was not sent distinct from one sent as false.
JoinPayload JoinPayload::fromJson(const Json& j) {
    json::expectObject(j, "JoinPayload");
    return {required<std::string>(j, "pairingCode"), required<std::string>(j, "deviceId"),
            required<std::string>(j, "deviceName"),  required<std::string>(j, "roleId"),
            optional<bool>(j, "takeover"),           optional<bool>(j, "chooseRole")};
}

Json PairingRoleInfo::toJson() const {
    Json j = Json::object();
    put(j, "role", role);
    put(j, "occupied", occupied);
    return j;
}

PairingRoleInfo PairingRoleInfo::fromJson(const Json& j) {
    json::expectObject(j, "PairingRoleInfo");
    return {required<Role>(j, "role"), required<bool>(j, "occupied")};
}

Json PairingInfoPayload::toJson() const {
    Json j = Json::object();
    put(j, "showName", showName);
    put(j, "roles", roles);
    return j;
}

PairingInfoPayload PairingInfoPayload::fromJson(const Json& j) {
    json::expectObject(j, "PairingInfoPayload");
    return {required<std::string>(j, "showName"), required<std::vector<PairingRoleInfo>>(j, "roles")};
}

Json HeartbeatPayload::toJson() const {
    Json j = Json::object();
    put(j, "sequence", sequence);
    put(j, "sentAtMs", sentAtMs);
    return j;
}

HeartbeatPayload HeartbeatPayload::fromJson(const Json& j) {
    json::expectObject(j, "HeartbeatPayload");
    return {required<std::int64_t>(j, "sequence"), required<std::int64_t>(j, "sentAtMs")};
}

Json NetworkStatePayload::toJson() const {
    Json j = Json::object();
    put(j, "rttMs", rttMs);
    put(j, "packetLossPct", packetLossPct);
    return j;
}

// An object with neither field is valid and gives two empty optionals, the form used before a
// join.
NetworkStatePayload NetworkStatePayload::fromJson(const Json& j) {
    json::expectObject(j, "NetworkStatePayload");
    return {optional<double>(j, "rttMs"), optional<double>(j, "packetLossPct")};
}

Json MediaGrantPayload::toJson() const {
    Json j = Json::object();
    put(j, "port", port);
    put(j, "token", token);
    put(j, "sampleRate", sampleRate);
    put(j, "frameSamples", frameSamples);
    return j;
}

// The numbers are read as 64-bit integers without a range check here, so a port has to be checked
// against 65535 before it is narrowed to 16 bits.
MediaGrantPayload MediaGrantPayload::fromJson(const Json& j) {
    json::expectObject(j, "MediaGrantPayload");
    return {required<std::int64_t>(j, "port"), required<std::string>(j, "token"),
            required<std::int64_t>(j, "sampleRate"), required<std::int64_t>(j, "frameSamples")};
}

Json UserStatePayload::toJson() const {
    Json j = Json::object();
    put(j, "presence", presence);
    return j;
}

UserStatePayload UserStatePayload::fromJson(const Json& j) {
    json::expectObject(j, "UserStatePayload");
    return {required<std::map<std::string, bool>>(j, "presence")};
}

Json ErrorPayload::toJson() const {
    Json j = Json::object();
    put(j, "code", code);
    put(j, "message", message);
    put(j, "fatal", fatal);
    return j;
}

// The default values in the struct serve only records built in code. A decoded report must name
// all three fields, so a missing fatal is not taken as false.
ErrorPayload ErrorPayload::fromJson(const Json& j) {
    json::expectObject(j, "ErrorPayload");
    return {required<ErrorCode>(j, "code"), required<std::string>(j, "message"), required<bool>(j, "fatal")};
}

} // namespace ov
