#pragma once

#include "OVFoundation/JsonTypes.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// Which ports, service type and data directory a running station uses. The release and development
// flavours keep apart, and neither may reuse the previous generation's ports or service type.
struct DeploymentIdentity {
    enum class Flavor { release, dev };

    // The start-up check's refusal. Printed as the case name with its value, e.g. legacyPort(8787).
    struct GuardViolation : std::exception {
        enum class Kind {
            legacyPort,
            devDataDirectoryWithoutSuffix,
            releaseDataDirectoryWithDevSuffix,
            legacyBonjourService,
        };

        Kind kind = Kind::legacyBonjourService;
        std::uint16_t port = 0;    // legacyPort only
        std::string directoryName; // the two data-directory cases only

        static GuardViolation legacyPort(std::uint16_t port);
        static GuardViolation devDataDirectoryWithoutSuffix(std::string name);
        static GuardViolation releaseDataDirectoryWithDevSuffix(std::string name);
        static GuardViolation legacyBonjourService();

        std::string description() const;
        const char* what() const noexcept override { return text_.c_str(); }
        bool operator==(const GuardViolation& other) const {
            return kind == other.kind && port == other.port && directoryName == other.directoryName;
        }

    private:
        std::string text_;
    };

    Flavor flavor = Flavor::release;
    std::uint16_t controlPort = 0;
    std::uint16_t mediaPort = 0;
    std::string bonjourService;
    std::optional<std::string> dataDirectorySuffix;

    bool operator==(const DeploymentIdentity&) const = default;

    static const DeploymentIdentity release;
    static const DeploymentIdentity dev;

    static constexpr std::array<std::uint16_t, 6> legacyForbiddenPorts{8787, 8788, 8789, 8790, 5173, 5174};
    static constexpr std::string_view legacyBonjourService = "_orvanta._tcp";

    static bool isLegacyPort(std::uint16_t port);

    // Throws GuardViolation when the identity reuses legacy values or the directory belongs to the
    // other flavour (judged by its last path component).
    void validate(const std::filesystem::path& dataDirectory) const;

    // This flavour's data directory (see DataDirectory); not created here.
    std::filesystem::path dataDirectory() const;
};

inline const DeploymentIdentity DeploymentIdentity::release{DeploymentIdentity::Flavor::release, 47800, 47801,
                                                            "_orvanta2._tcp", std::nullopt};
inline const DeploymentIdentity DeploymentIdentity::dev{DeploymentIdentity::Flavor::dev, 48800, 48801,
                                                        "_orvanta2-dev._tcp", ".dev"};

} // namespace ov

template <>
struct ov::json::EnumTraits<ov::DeploymentIdentity::Flavor> {
    using E = ov::DeploymentIdentity::Flavor;
    static constexpr std::array<std::pair<E, std::string_view>, 2> table{{
        {E::release, "release"},
        {E::dev, "dev"},
    }};
};
