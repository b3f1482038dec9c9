#pragma once

// Payloads of a device's state report, the saving of its tile layout and the hand-over of a role.

#include "OVProtocol/Codes.hpp"
#include "OVProtocol/ShowModel.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ov {

enum class MicrophoneStatus { unknown, ready, blocked };

enum class AudioQuality { good, fair, poor };

// A device sends what it knows; an absent field leaves the server's kept value alone.
struct DeviceStatePayload {
    std::optional<double> rttMs;
    std::optional<MicrophoneStatus> micStatus;
    std::optional<AudioQuality> audioQuality;
    std::optional<double> concealedPct;

    bool operator==(const DeviceStatePayload&) const = default;
    json::Json toJson() const;
    static DeviceStatePayload fromJson(const json::Json& j);
};

// The sender role's whole layout; it may be empty.
struct SaveLayoutPayload {
    RoleLayout layout;

    bool operator==(const SaveLayoutPayload&) const = default;
    json::Json toJson() const;
    static SaveLayoutPayload fromJson(const json::Json& j);
};

struct LayoutSavedPayload {
    std::int64_t configEpoch = 0;

    bool operator==(const LayoutSavedPayload&) const = default;
    json::Json toJson() const;
    static LayoutSavedPayload fromJson(const json::Json& j);
};

struct HandoverRequestPayload {
    std::string roleId;
    std::string deviceName;

    bool operator==(const HandoverRequestPayload&) const = default;
    json::Json toJson() const;
    static HandoverRequestPayload fromJson(const json::Json& j);
};

struct HandoverAskedPayload {
    std::string requestId;
    std::string deviceName;
    std::string roleName;
    std::int64_t expiresInSec = 0;

    bool operator==(const HandoverAskedPayload&) const = default;
    json::Json toJson() const;
    static HandoverAskedPayload fromJson(const json::Json& j);
};

struct HandoverResponsePayload {
    std::string requestId;
    bool approved = false;

    bool operator==(const HandoverResponsePayload&) const = default;
    json::Json toJson() const;
    static HandoverResponsePayload fromJson(const json::Json& j);
};

// `reasonCode` is absent when approved, and may be left out when building.
struct HandoverResultPayload {
    bool approved = false;
    std::optional<ErrorCode> reasonCode{};

    bool operator==(const HandoverResultPayload&) const = default;
    json::Json toJson() const;
    static HandoverResultPayload fromJson(const json::Json& j);
};

} // namespace ov

template <>
struct ov::json::EnumTraits<ov::MicrophoneStatus> {
    using E = ov::MicrophoneStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{{
        {E::unknown, "unknown"},
        {E::ready, "ready"},
        {E::blocked, "blocked"},
    }};
};

template <>
struct ov::json::EnumTraits<ov::AudioQuality> {
    using E = ov::AudioQuality;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{{
        {E::good, "good"},
        {E::fair, "fair"},
        {E::poor, "poor"},
    }};
};
