/*
 * Declares the talk payloads as aggregates with value equality and a JSON pair each. They have no
 * constructors, and the readers in the source file depend on that: they fill the fields by
 * position, so inserting or reordering a field here means changing the matching return list there.
 * Default member values serve default-constructed objects only, since the readers supply every
 * field.
 */
#pragma once

// Payloads of push-to-talk, quick messages, speaker announcements, forced muting, silence mode and the
// echo-calibration request.

#include "OVProtocol/AlertPayloads.hpp"
#include "OVProtocol/Codes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// Free talk when `targetRoleIds` is present (then `buttonId` is ignored), else a button talk.
struct PttStartPayload {
    std::optional<std::string> buttonId;
    // Presence is what selects free talk, so an empty list is not the same as an absent one, in
    // that rule or in equality.
    std::optional<std::vector<std::string>> targetRoleIds;
    std::optional<std::int64_t> priority;

    bool operator==(const PttStartPayload&) const = default;
    json::Json toJson() const;
    static PttStartPayload fromJson(const json::Json& j);
};

struct PttStopPayload {
    std::string sessionId;

    bool operator==(const PttStopPayload&) const = default;
    json::Json toJson() const;
    static PttStopPayload fromJson(const json::Json& j);
};

struct QuickMessagePayload {
    std::string buttonId;

    bool operator==(const QuickMessagePayload&) const = default;
    json::Json toJson() const;
    static QuickMessagePayload fromJson(const json::Json& j);
};

struct PttGrantedPayload {
    std::string sessionId;
    std::vector<std::string> targetRoleIds;
    // Absent means the grant carries no warning; the talk is granted either way.
    std::optional<PttWarningCode> warning;

    bool operator==(const PttGrantedPayload&) const = default;
    json::Json toJson() const;
    static PttGrantedPayload fromJson(const json::Json& j);
};

struct PttDeniedPayload {
    // Gives a default-constructed payload a definite value; it is not a fallback for decoding,
    // which requires the code.
    PttDenialCode code = PttDenialCode::targetBusy;

    bool operator==(const PttDeniedPayload&) const = default;
    json::Json toJson() const;
    static PttDeniedPayload fromJson(const json::Json& j);
};

struct SpeakerActivePayload {
    std::string sessionId;
    std::string fromRoleId;
    // Order counts in equality: the same roles listed differently make unequal payloads.
    std::vector<std::string> targetRoleIds;
    bool active = false;

    bool operator==(const SpeakerActivePayload&) const = default;
    json::Json toJson() const;
    static SpeakerActivePayload fromJson(const json::Json& j);
};

struct ForceMutePayload {
    ForceMuteReason reason = ForceMuteReason::adminMute;

    bool operator==(const ForceMutePayload&) const = default;
    json::Json toJson() const;
    static ForceMutePayload fromJson(const json::Json& j);
};

struct SilenceModePayload {
    bool active = false;

    bool operator==(const SilenceModePayload&) const = default;
    json::Json toJson() const;
    static SilenceModePayload fromJson(const json::Json& j);
};

struct QuickMessageReceivedPayload {
    std::string alertId;
    std::string fromRoleId;
    std::vector<std::string> targetRoleIds;
    std::string label;
    std::int64_t priority = 0;
    AlertStatus status = AlertStatus::open;
    // A list rather than a set, so neither uniqueness nor order is enforced by the type.
    std::vector<std::string> acknowledgedByRoleIds;

    bool operator==(const QuickMessageReceivedPayload&) const = default;
    json::Json toJson() const;
    static QuickMessageReceivedPayload fromJson(const json::Json& j);
};

struct CalibrateMicPayload {
    // Signed and unbounded by the type; the zero default only keeps a fresh payload from holding
    // an indeterminate value.
    std::int64_t durationMs = 0;

    bool operator==(const CalibrateMicPayload&) const = default;
    json::Json toJson() const;
    static CalibrateMicPayload fromJson(const json::Json& j);
};

} // namespace ov
