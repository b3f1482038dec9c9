#pragma once

// The pre-show check's findings: what the station's state says about the show about to start, one row per
// finding with a severity, a title and a detail line, in the panel language. The rows are built from a plain
// value (`PreshowInputs`) so that the rules run without widgets; the sheet gathers the value from the model
// and the network and draws the rows.

#include "OVServerKit/Network/LocalNetwork.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/NetworkAddresses.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov {

struct PreshowCheck {
    // Declared from the mildest; a comparison orders them by weight.
    enum class Severity { ok, warn, fail };

    // Fresh for every row of every run; keys the row in the list.
    std::string id;
    Severity severity = Severity::ok;
    std::string title;
    // May be empty; the row shows its line all the same.
    std::string detail;
};

// Everything the checks read, as it was at one moment.
struct PreshowInputs {
    // Running and not let go by a stopped model.
    bool serverRunning = false;
    // Whether devices on the network find the running server.
    PublicationState publicationState = PublicationState::notPublished;
    // A running server's entry has been registering (notPublished) for longer than the server card waits
    // before it says so; until then the entry counts as published.
    bool registrationOverdue = false;
    std::optional<std::string> startupError;
    std::vector<Role> roles;
    AppModel::RolePresence presence;
    std::vector<ShowEngine::DeviceStatus> deviceStatuses;
    std::vector<AppModel::ConsoleBusStatus> consoleStatus;
    // The computer's IPv4 addresses on networks it is really on (see runningIPv4), in the system's order,
    // each with whether its interface is a virtual one (a bridge or tunnel, no network of its own).
    std::vector<NetworkAddress> networks;
    // The primary address when the server came up, and now.
    std::optional<std::string> addressAtStart;
    std::optional<std::string> primaryAddress;
    // None until the first health snapshot; the warnings are the snapshot's, in the panel language.
    std::optional<HealthSnapshot> health;
    std::vector<std::string> criticalWarnings;
};

namespace preshow {

// The production role's id: it is the station itself and never counts as a role without a device.
inline constexpr const char* productionRoleId = "production";
// A link slower than this (in milliseconds of round trip) is worth a warning; exactly this is not.
inline constexpr double slowLinkMs = 120;
// What names in a row are joined with. Each name stands in an isolate of its own (`L10n::isolated`), so that
// names of either direction keep their order in a list of the other.
inline constexpr const char* nameSeparator = " · ";

// The rows in their order: show server, roles, microphones, slow links (only when some), console outputs,
// several networks (only then), a network change (only then), the computer's health (only with a snapshot).
// Texts are looked up in the current panel language. The server row is a fault while the server is off and a
// warning while it runs unpublished; a health row leaves out the disk figure when it could not be read.
std::vector<PreshowCheck> checks(const PreshowInputs& inputs);

// The heaviest severity among the rows; ok for none.
PreshowCheck::Severity verdict(const std::vector<PreshowCheck>& rows);

// The buses a test tone goes to: every enabled bus, in order, whether or not its device was found.
std::vector<std::string> toneBuses(const std::vector<AppModel::ConsoleBusStatus>& consoleStatus);

// The usable IPv4 addresses (as LocalNetwork::allIPv4 keeps them) of interfaces that are also running: an
// interface that is up without a carrier (a bridge for containers or virtual machines with nothing on it, an
// unplugged cable) or a tunnel that is down does not put the computer on a network.
std::vector<LocalAddress> runningIPv4(const std::vector<InterfaceAddress>& interfaces);

// The model's state now, with the computer's addresses read now. `registrationOverdue` stays false: only the
// server card times the registration.
PreshowInputs inputsFrom(const AppModel& model);

} // namespace preshow
} // namespace ov
