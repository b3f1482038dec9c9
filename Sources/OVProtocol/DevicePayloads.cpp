/*
 * Converts device state reports, layout saves and role hand-over messages between their structs
 * and JSON objects. Each toJson writes the members under fixed keys and its fromJson reads the
 * same keys, so a key renamed on one side must be renamed on the other. Each fromJson calls
 * expectObject before it reads a field, then fills the struct by position, so the reads must stay
 * in the order in which the header declares the members.
 */
#include "OVProtocol/DevicePayloads.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

Json DeviceStatePayload::toJson() const {
    Json j = Json::object();
    put(j, "rttMs", rttMs);
    put(j, "micStatus", micStatus);
    put(j, "audioQuality", audioQuality);
    put(j, "concealedPct", concealedPct);
    return j;
}

// All four fields are read as optional, so a report may carry just some of them. The first and
// last are both optional doubles: swapping those two reads would still compile and would exchange
// round-trip time and concealment.
DeviceStatePayload DeviceStatePayload::fromJson(const Json& j) {
    json::expectObject(j, "DeviceStatePayload");
    return {optional<double>(j, "rttMs"), optional<MicrophoneStatus>(j, "micStatus"),
            optional<AudioQuality>(j, "audioQuality"), optional<double>(j, "concealedPct")};
}

Json SaveLayoutPayload::toJson() const {
    Json j = Json::object();
    put(j, "layout", layout);
    return j;
}

SaveLayoutPayload SaveLayoutPayload::fromJson(const Json& j) {
    json::expectObject(j, "SaveLayoutPayload");
    return {required<RoleLayout>(j, "layout")};
}

Json LayoutSavedPayload::toJson() const {
    Json j = Json::object();
    put(j, "configEpoch", configEpoch);
    return j;
}

LayoutSavedPayload LayoutSavedPayload::fromJson(const Json& j) {
    json::expectObject(j, "LayoutSavedPayload");
    return {required<std::int64_t>(j, "configEpoch")};
}

Json HandoverRequestPayload::toJson() const {
    Json j = Json::object();
    put(j, "roleId", roleId);
    put(j, "deviceName", deviceName);
    return j;
}

HandoverRequestPayload HandoverRequestPayload::fromJson(const Json& j) {
    json::expectObject(j, "HandoverRequestPayload");
    return {required<std::string>(j, "roleId"), required<std::string>(j, "deviceName")};
}

Json HandoverAskedPayload::toJson() const {
    Json j = Json::object();
    put(j, "requestId", requestId);
    put(j, "deviceName", deviceName);
    put(j, "roleName", roleName);
    put(j, "expiresInSec", expiresInSec);
    return j;
}

// The first three reads are all strings, so the compiler cannot catch a wrong order; exchanging
// the last two of them would show the role's name as the device's.
HandoverAskedPayload HandoverAskedPayload::fromJson(const Json& j) {
    json::expectObject(j, "HandoverAskedPayload");
    return {required<std::string>(j, "requestId"), required<std::string>(j, "deviceName"),
            required<std::string>(j, "roleName"), required<std::int64_t>(j, "expiresInSec")};
}

Json HandoverResponsePayload::toJson() const {
    Json j = Json::object();
    put(j, "requestId", requestId);
    put(j, "approved", approved);
    return j;
}

HandoverResponsePayload HandoverResponsePayload::fromJson(const Json& j) {
    json::expectObject(j, "HandoverResponsePayload");
    return {required<std::string>(j, "requestId"), required<bool>(j, "approved")};
}

Json HandoverResultPayload::toJson() const {
    Json j = Json::object();
    put(j, "approved", approved);
    put(j, "reasonCode", reasonCode);
    return j;
}

// Only approved is required. The two fields are read independently, so a refusal that carries no
// reasonCode still decodes, and readers have to handle the empty optional.
HandoverResultPayload HandoverResultPayload::fromJson(const Json& j) {
    json::expectObject(j, "HandoverResultPayload");
    return {required<bool>(j, "approved"), optional<ErrorCode>(j, "reasonCode")};
}

} // namespace ov
