/*
 * Converts the talk payloads to and from JSON objects, one toJson and fromJson pair per struct.
 * Each reader first insists on an object, then looks up its keys by name and brace-initialises the
 * struct by position. The order of values in a return must therefore follow the order of fields in
 * the header, while the key strings must match between the two halves of a pair. No state is
 * shared, and rules that span several fields are not applied here.
 */
#include "OVProtocol/TalkPayloads.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

// The order of the put calls does not show in the encoded message, because the JSON writer sorts
// the keys.
Json PttStartPayload::toJson() const {
    Json j = Json::object();
    put(j, "buttonId", buttonId);
    put(j, "targetRoleIds", targetRoleIds);
    put(j, "priority", priority);
    return j;
}

// All three fields are read as optional, so an object with neither a button nor targets is still
// accepted here. Choosing between free talk and button talk is left to the code that uses the
// payload.
PttStartPayload PttStartPayload::fromJson(const Json& j) {
    json::expectObject(j, "PttStartPayload");
    return {optional<std::string>(j, "buttonId"), optional<std::vector<std::string>>(j, "targetRoleIds"),
            optional<std::int64_t>(j, "priority")};
}

Json PttStopPayload::toJson() const {
    Json j = Json::object();
    put(j, "sessionId", sessionId);
    return j;
}

// The object check comes first and is given the struct's name; the key lookup after it relies on
// having an object.
PttStopPayload PttStopPayload::fromJson(const Json& j) {
    json::expectObject(j, "PttStopPayload");
    return {required<std::string>(j, "sessionId")};
}

Json QuickMessagePayload::toJson() const {
    Json j = Json::object();
    put(j, "buttonId", buttonId);
    return j;
}

QuickMessagePayload QuickMessagePayload::fromJson(const Json& j) {
    json::expectObject(j, "QuickMessagePayload");
    return {required<std::string>(j, "buttonId")};
}

Json PttGrantedPayload::toJson() const {
    Json j = Json::object();
    put(j, "sessionId", sessionId);
    put(j, "targetRoleIds", targetRoleIds);
    put(j, "warning", warning);
    return j;
}

// Only the warning may be missing; a grant without its session id or target list is not a valid
// payload.
PttGrantedPayload PttGrantedPayload::fromJson(const Json& j) {
    json::expectObject(j, "PttGrantedPayload");
    return {required<std::string>(j, "sessionId"), required<std::vector<std::string>>(j, "targetRoleIds"),
            optional<PttWarningCode>(j, "warning")};
}

Json PttDeniedPayload::toJson() const {
    Json j = Json::object();
    put(j, "code", code);
    return j;
}

// The code is required, so the member's default in the header never stands in for a missing one.
PttDeniedPayload PttDeniedPayload::fromJson(const Json& j) {
    json::expectObject(j, "PttDeniedPayload");
    return {required<PttDenialCode>(j, "code")};
}

Json SpeakerActivePayload::toJson() const {
    Json j = Json::object();
    put(j, "sessionId", sessionId);
    put(j, "fromRoleId", fromRoleId);
    put(j, "targetRoleIds", targetRoleIds);
    put(j, "active", active);
    return j;
}

// The session id and the role id are neighbours of the same type: swapping them in this list would
// still compile and would silently exchange their values.
SpeakerActivePayload SpeakerActivePayload::fromJson(const Json& j) {
    json::expectObject(j, "SpeakerActivePayload");
    return {required<std::string>(j, "sessionId"), required<std::string>(j, "fromRoleId"),
            required<std::vector<std::string>>(j, "targetRoleIds"), required<bool>(j, "active")};
}

Json ForceMutePayload::toJson() const {
    Json j = Json::object();
    put(j, "reason", reason);
    return j;
}

ForceMutePayload ForceMutePayload::fromJson(const Json& j) {
    json::expectObject(j, "ForceMutePayload");
    return {required<ForceMuteReason>(j, "reason")};
}

Json SilenceModePayload::toJson() const {
    Json j = Json::object();
    put(j, "active", active);
    return j;
}

SilenceModePayload SilenceModePayload::fromJson(const Json& j) {
    json::expectObject(j, "SilenceModePayload");
    return {required<bool>(j, "active")};
}

Json QuickMessageReceivedPayload::toJson() const {
    Json j = Json::object();
    put(j, "alertId", alertId);
    put(j, "fromRoleId", fromRoleId);
    put(j, "targetRoleIds", targetRoleIds);
    put(j, "label", label);
    put(j, "priority", priority);
    put(j, "status", status);
    put(j, "acknowledgedByRoleIds", acknowledgedByRoleIds);
    return j;
}

// Braces evaluate left to right, so the fields are checked in declaration order and the first bad
// one ends the read. Several of the seven share a type, so the compiler would not notice a changed
// order among those.
QuickMessageReceivedPayload QuickMessageReceivedPayload::fromJson(const Json& j) {
    json::expectObject(j, "QuickMessageReceivedPayload");
    return {required<std::string>(j, "alertId"),
            required<std::string>(j, "fromRoleId"),
            required<std::vector<std::string>>(j, "targetRoleIds"),
            required<std::string>(j, "label"),
            required<std::int64_t>(j, "priority"),
            required<AlertStatus>(j, "status"),
            required<std::vector<std::string>>(j, "acknowledgedByRoleIds")};
}

Json CalibrateMicPayload::toJson() const {
    Json j = Json::object();
    put(j, "durationMs", durationMs);
    return j;
}

// Asks only for a 64-bit integer and applies no bounds, so whoever uses the duration has to allow
// for zero and negative values.
CalibrateMicPayload CalibrateMicPayload::fromJson(const Json& j) {
    json::expectObject(j, "CalibrateMicPayload");
    return {required<std::int64_t>(j, "durationMs")};
}

} // namespace ov
