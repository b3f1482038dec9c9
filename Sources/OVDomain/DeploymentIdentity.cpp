#include "OVDomain/DeploymentIdentity.hpp"

#include "OVFoundation/DataDirectory.hpp"

#include <algorithm>
#include <string_view>

namespace ov {

namespace {

using GuardViolation = DeploymentIdentity::GuardViolation;

constexpr std::string_view kDevSuffix = ".dev";

// The last component of a path, as a file URL names it: trailing separators do not make it empty.
std::string lastComponent(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return std::filesystem::path(text).filename().string();
}

} // namespace

GuardViolation GuardViolation::legacyPort(std::uint16_t port) {
    GuardViolation v;
    v.kind = Kind::legacyPort;
    v.port = port;
    v.text_ = v.description();
    return v;
}

GuardViolation GuardViolation::devDataDirectoryWithoutSuffix(std::string name) {
    GuardViolation v;
    v.kind = Kind::devDataDirectoryWithoutSuffix;
    v.directoryName = std::move(name);
    v.text_ = v.description();
    return v;
}

GuardViolation GuardViolation::releaseDataDirectoryWithDevSuffix(std::string name) {
    GuardViolation v;
    v.kind = Kind::releaseDataDirectoryWithDevSuffix;
    v.directoryName = std::move(name);
    v.text_ = v.description();
    return v;
}

GuardViolation GuardViolation::legacyBonjourService() {
    GuardViolation v;
    v.kind = Kind::legacyBonjourService;
    v.text_ = v.description();
    return v;
}

std::string GuardViolation::description() const {
    switch (kind) {
    case Kind::legacyPort:
        return "legacyPort(" + std::to_string(port) + ")";
    case Kind::devDataDirectoryWithoutSuffix:
        return "devDataDirectoryWithoutSuffix(\"" + directoryName + "\")";
    case Kind::releaseDataDirectoryWithDevSuffix:
        return "releaseDataDirectoryWithDevSuffix(\"" + directoryName + "\")";
    case Kind::legacyBonjourService:
        return "legacyBonjourService";
    }
    return {};
}

bool DeploymentIdentity::isLegacyPort(std::uint16_t port) {
    return std::find(legacyForbiddenPorts.begin(), legacyForbiddenPorts.end(), port) !=
           legacyForbiddenPorts.end();
}

void DeploymentIdentity::validate(const std::filesystem::path& dataDirectory) const {
    if (isLegacyPort(controlPort)) throw GuardViolation::legacyPort(controlPort);
    if (isLegacyPort(mediaPort)) throw GuardViolation::legacyPort(mediaPort);
    if (bonjourService == legacyBonjourService) throw GuardViolation::legacyBonjourService();
    // The fixed ".dev" text, not this identity's suffix: the test is about which flavour owns the directory.
    const std::string name = lastComponent(dataDirectory);
    const bool devNamed = std::string_view(name).ends_with(kDevSuffix);
    if (flavor == Flavor::dev && !devNamed) throw GuardViolation::devDataDirectoryWithoutSuffix(name);
    if (flavor == Flavor::release && devNamed) throw GuardViolation::releaseDataDirectoryWithDevSuffix(name);
}

std::filesystem::path DeploymentIdentity::dataDirectory() const {
    return DataDirectory::path(dataDirectorySuffix.value_or(""));
}

} // namespace ov
