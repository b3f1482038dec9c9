#pragma once

// Payloads of urgent alerts and stage cues with their acknowledgement, setlist control and
// synchronisation, setlist countdowns, the show timer and live transcripts.

#include "OVProtocol/ShowModel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov {

enum class AlertStatus { open, acknowledged, done };

enum class CueKind { standby, go };

enum class SetlistAction { advance, skip, jump, reset, alert, alertCancel };

enum class TranscriptStatus { partial, final, failed };

struct AckAlertPayload {
    std::string alertId;

    bool operator==(const AckAlertPayload&) const = default;
    json::Json toJson() const;
    static AckAlertPayload fromJson(const json::Json& j);
};

struct AlertAcknowledgedPayload {
    std::string alertId;
    std::string acknowledgedByRoleId;
    AlertStatus status = AlertStatus::open;
    std::vector<std::string> acknowledgedByRoleIds;

    bool operator==(const AlertAcknowledgedPayload&) const = default;
    json::Json toJson() const;
    static AlertAcknowledgedPayload fromJson(const json::Json& j);
};

// An alert or a stage cue; the four cue fields are present only on stage cues.
struct UrgentAlertPayload {
    std::string alertId;
    std::string fromRoleId;
    std::vector<std::string> targetRoleIds;
    std::string label;
    std::optional<std::string> sublabel;
    std::int64_t priority = 0;
    std::optional<CueKind> cue;
    std::optional<std::string> color;
    std::optional<bool> requiresAck;
    std::optional<std::int64_t> countdownSec;

    bool operator==(const UrgentAlertPayload&) const = default;
    json::Json toJson() const;
    static UrgentAlertPayload fromJson(const json::Json& j);
};

struct CueClearedPayload {
    std::string alertId;

    bool operator==(const CueClearedPayload&) const = default;
    json::Json toJson() const;
    static CueClearedPayload fromJson(const json::Json& j);
};

// `itemId` counts for jump and alert, `seconds` for alert only (the server reads absent as 30).
struct SetlistControlPayload {
    SetlistAction action = SetlistAction::advance;
    std::optional<std::string> itemId;
    std::optional<std::int64_t> seconds;

    bool operator==(const SetlistControlPayload&) const = default;
    json::Json toJson() const;
    static SetlistControlPayload fromJson(const json::Json& j);
};

struct SetlistSyncPayload {
    std::vector<SetlistField> fields;
    std::vector<SetlistItem> items;
    SetlistLiveState state;

    bool operator==(const SetlistSyncPayload&) const = default;
    json::Json toJson() const;
    static SetlistSyncPayload fromJson(const json::Json& j);
};

struct SetlistAlertPayload {
    std::optional<std::string> itemId;
    std::string title;
    std::int64_t seconds = 0;
    std::optional<std::string> message;
    std::optional<bool> cancel;

    bool operator==(const SetlistAlertPayload&) const = default;
    json::Json toJson() const;
    static SetlistAlertPayload fromJson(const json::Json& j);
};

// Receivers place the end on their own clock (local now - serverNowMs + endsAtMs), so clock skew cancels.
struct ShowTimerPayload {
    std::string label;
    std::int64_t endsAtMs = 0;
    std::int64_t serverNowMs = 0;
    std::int64_t blinkAtSec = 0;
    std::optional<bool> cancel;

    bool operator==(const ShowTimerPayload&) const = default;
    json::Json toJson() const;
    static ShowTimerPayload fromJson(const json::Json& j);
};

struct TranscriptPayload {
    std::string id;
    std::string sessionId;
    std::string fromRoleId;
    std::vector<std::string> targetRoleIds;
    std::string text;
    std::optional<double> confidence;
    std::optional<std::string> language;
    TranscriptStatus status = TranscriptStatus::partial;

    bool operator==(const TranscriptPayload&) const = default;
    json::Json toJson() const;
    static TranscriptPayload fromJson(const json::Json& j);
};

} // namespace ov

template <>
struct ov::json::EnumTraits<ov::AlertStatus> {
    using E = ov::AlertStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{{
        {E::open, "open"},
        {E::acknowledged, "acknowledged"},
        {E::done, "done"},
    }};
};

template <>
struct ov::json::EnumTraits<ov::CueKind> {
    using E = ov::CueKind;
    static constexpr std::array<std::pair<E, std::string_view>, 2> table{{
        {E::standby, "standby"},
        {E::go, "go"},
    }};
};

template <>
struct ov::json::EnumTraits<ov::SetlistAction> {
    using E = ov::SetlistAction;
    static constexpr std::array<std::pair<E, std::string_view>, 6> table{{
        {E::advance, "advance"},
        {E::skip, "skip"},
        {E::jump, "jump"},
        {E::reset, "reset"},
        {E::alert, "alert"},
        {E::alertCancel, "alert-cancel"},
    }};
};

template <>
struct ov::json::EnumTraits<ov::TranscriptStatus> {
    using E = ov::TranscriptStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{{
        {E::partial, "partial"},
        {E::final, "final"},
        {E::failed, "failed"},
    }};
};
