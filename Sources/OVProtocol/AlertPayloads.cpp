#include "OVProtocol/AlertPayloads.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

Json AckAlertPayload::toJson() const {
    Json j = Json::object();
    put(j, "alertId", alertId);
    return j;
}

AckAlertPayload AckAlertPayload::fromJson(const Json& j) {
    json::expectObject(j, "AckAlertPayload");
    return {required<std::string>(j, "alertId")};
}

Json AlertAcknowledgedPayload::toJson() const {
    Json j = Json::object();
    put(j, "alertId", alertId);
    put(j, "acknowledgedByRoleId", acknowledgedByRoleId);
    put(j, "status", status);
    put(j, "acknowledgedByRoleIds", acknowledgedByRoleIds);
    return j;
}

AlertAcknowledgedPayload AlertAcknowledgedPayload::fromJson(const Json& j) {
    json::expectObject(j, "AlertAcknowledgedPayload");
    return {required<std::string>(j, "alertId"), required<std::string>(j, "acknowledgedByRoleId"),
            required<AlertStatus>(j, "status"),
            required<std::vector<std::string>>(j, "acknowledgedByRoleIds")};
}

Json UrgentAlertPayload::toJson() const {
    Json j = Json::object();
    put(j, "alertId", alertId);
    put(j, "fromRoleId", fromRoleId);
    put(j, "targetRoleIds", targetRoleIds);
    put(j, "label", label);
    put(j, "sublabel", sublabel);
    put(j, "priority", priority);
    put(j, "cue", cue);
    put(j, "color", color);
    put(j, "requiresAck", requiresAck);
    put(j, "countdownSec", countdownSec);
    return j;
}

UrgentAlertPayload UrgentAlertPayload::fromJson(const Json& j) {
    json::expectObject(j, "UrgentAlertPayload");
    return {required<std::string>(j, "alertId"),
            required<std::string>(j, "fromRoleId"),
            required<std::vector<std::string>>(j, "targetRoleIds"),
            required<std::string>(j, "label"),
            optional<std::string>(j, "sublabel"),
            required<std::int64_t>(j, "priority"),
            optional<CueKind>(j, "cue"),
            optional<std::string>(j, "color"),
            optional<bool>(j, "requiresAck"),
            optional<std::int64_t>(j, "countdownSec")};
}

Json CueClearedPayload::toJson() const {
    Json j = Json::object();
    put(j, "alertId", alertId);
    return j;
}

CueClearedPayload CueClearedPayload::fromJson(const Json& j) {
    json::expectObject(j, "CueClearedPayload");
    return {required<std::string>(j, "alertId")};
}

Json SetlistControlPayload::toJson() const {
    Json j = Json::object();
    put(j, "action", action);
    put(j, "itemId", itemId);
    put(j, "seconds", seconds);
    return j;
}

SetlistControlPayload SetlistControlPayload::fromJson(const Json& j) {
    json::expectObject(j, "SetlistControlPayload");
    return {required<SetlistAction>(j, "action"), optional<std::string>(j, "itemId"),
            optional<std::int64_t>(j, "seconds")};
}

Json SetlistSyncPayload::toJson() const {
    Json j = Json::object();
    put(j, "fields", fields);
    put(j, "items", items);
    put(j, "state", state);
    return j;
}

SetlistSyncPayload SetlistSyncPayload::fromJson(const Json& j) {
    json::expectObject(j, "SetlistSyncPayload");
    return {required<std::vector<SetlistField>>(j, "fields"), required<std::vector<SetlistItem>>(j, "items"),
            required<SetlistLiveState>(j, "state")};
}

Json SetlistAlertPayload::toJson() const {
    Json j = Json::object();
    put(j, "itemId", itemId);
    put(j, "title", title);
    put(j, "seconds", seconds);
    put(j, "message", message);
    put(j, "cancel", cancel);
    return j;
}

SetlistAlertPayload SetlistAlertPayload::fromJson(const Json& j) {
    json::expectObject(j, "SetlistAlertPayload");
    return {optional<std::string>(j, "itemId"), required<std::string>(j, "title"),
            required<std::int64_t>(j, "seconds"), optional<std::string>(j, "message"),
            optional<bool>(j, "cancel")};
}

Json ShowTimerPayload::toJson() const {
    Json j = Json::object();
    put(j, "label", label);
    put(j, "endsAtMs", endsAtMs);
    put(j, "serverNowMs", serverNowMs);
    put(j, "blinkAtSec", blinkAtSec);
    put(j, "cancel", cancel);
    return j;
}

ShowTimerPayload ShowTimerPayload::fromJson(const Json& j) {
    json::expectObject(j, "ShowTimerPayload");
    return {required<std::string>(j, "label"), required<std::int64_t>(j, "endsAtMs"),
            required<std::int64_t>(j, "serverNowMs"), required<std::int64_t>(j, "blinkAtSec"),
            optional<bool>(j, "cancel")};
}

Json TranscriptPayload::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "sessionId", sessionId);
    put(j, "fromRoleId", fromRoleId);
    put(j, "targetRoleIds", targetRoleIds);
    put(j, "text", text);
    put(j, "confidence", confidence);
    put(j, "language", language);
    put(j, "status", status);
    return j;
}

TranscriptPayload TranscriptPayload::fromJson(const Json& j) {
    json::expectObject(j, "TranscriptPayload");
    return {required<std::string>(j, "id"),         required<std::string>(j, "sessionId"),
            required<std::string>(j, "fromRoleId"), required<std::vector<std::string>>(j, "targetRoleIds"),
            required<std::string>(j, "text"),       optional<double>(j, "confidence"),
            optional<std::string>(j, "language"),   required<TranscriptStatus>(j, "status")};
}

} // namespace ov
