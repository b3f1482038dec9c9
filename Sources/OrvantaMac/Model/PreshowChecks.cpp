/*
 * Turns a snapshot of the station's state into a list of findings and sums them up in one
 * severity. inputsFrom() fills the snapshot from the model and the computer's network interfaces.
 * checks() hands it read-only to one helper per topic, and each helper appends its own rows to the
 * same vector. The helpers share nothing else, so the order in which checks() calls them is the
 * order of the rows. verdict() then looks at nothing but the severities of the finished rows.
 */
#include "OrvantaMac/Model/PreshowChecks.hpp"

#include "OVLocale/L10n.hpp"

#include <QUuid>

#include <algorithm>
#include <iterator>
#include <net/if.h>

namespace ov::preshow {

namespace {

using Severity = PreshowCheck::Severity;

// The id is drawn anew on each call, so two runs over the same inputs give rows that differ in
// their ids; compare severity and texts instead.
PreshowCheck row(Severity severity, std::string title, std::string detail) {
    return {QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), severity, std::move(title),
            std::move(detail)};
}

// The separator goes in only once there is text before it, so one name comes out without any and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += nameSeparator;
        text += L10n::isolated(name);
    }
    return text;
}

std::string count(std::size_t n) {
    return std::to_string(n);
}

// Adds exactly one row. While the server runs, notPublished gives ok until registrationOverdue is
// set and a warning from then on; a state that is neither published nor notPublished warns at
// once.
void serverRow(const PreshowInputs& in, std::vector<PreshowCheck>& rows) {
    const std::string title = L10n::t("p.preshow.serverTitle");
    if (in.serverRunning) {
        // Without an advertiser or its daemon devices cannot find the server by themselves; an entry being
        // registered counts as published until the card's wait is over.
        const bool published =
            in.publicationState == PublicationState::published ||
            (in.publicationState == PublicationState::notPublished && !in.registrationOverdue);
        if (published)
            rows.push_back(row(Severity::ok, title, L10n::t("p.preshow.serverOk")));
        else
            rows.push_back(row(Severity::warn, title, L10n::t("p.live.serverUnpublished")));
        return;
    }
    // The model's own start-up error says more than the general "off" text, so it wins when there
    // is one.
    rows.push_back(
        row(Severity::fail, title, in.startupError ? *in.startupError : L10n::t("p.preshow.serverOff")));
}

void rolesRow(const PreshowInputs& in, std::vector<PreshowCheck>& rows) {
    std::vector<std::string> missing;
    for (const Role& role : in.roles) {
        if (role.id == productionRoleId) continue;
        // A role with no entry in the presence map counts the same as one whose entry says it is
        // absent. With no roles besides production nothing is missing, and the row is ok.
        const auto found = in.presence.find(role.id);
        if (found == in.presence.end() || !found->second) missing.push_back(role.name);
    }
    if (!missing.empty()) {
        rows.push_back(row(Severity::warn, L10n::t("p.preshow.rolesMissing", {{"n", count(missing.size())}}),
                           joined(missing)));
        return;
    }
    rows.push_back(
        row(Severity::ok, L10n::t("p.preshow.rolesAllTitle"), L10n::t("p.preshow.rolesAllDetail")));
}

void devicesRows(const PreshowInputs& in, std::vector<PreshowCheck>& rows) {
    std::vector<std::string> blocked;
    std::vector<std::string> slow;
    for (const auto& device : in.deviceStatuses) {
        // Devices that are not connected are left out of both lists, so an old microphone state or
        // round trip of theirs raises nothing.
        if (!device.connected) continue;
        if (device.micStatus == MicrophoneStatus::blocked) blocked.push_back(device.name);
        // A device without a measured round trip is not called slow. One that is blocked and slow
        // lands in both lists and is named in two rows.
        if (device.rttMs && *device.rttMs > slowLinkMs) slow.push_back(device.name);
    }
    // The microphone row appears either way, and is ok with no device connected; the slow-link row
    // below has no ok counterpart.
    if (!blocked.empty())
        rows.push_back(row(Severity::fail, L10n::t("p.preshow.micBlocked", {{"names", joined(blocked)}}),
                           L10n::t("p.preshow.micBlockedDetail")));
    else
        rows.push_back(row(Severity::ok, L10n::t("p.preshow.micsTitle"), L10n::t("p.preshow.micsOk")));
    if (!slow.empty())
        rows.push_back(row(Severity::warn, L10n::t("p.preshow.slowLink", {{"names", joined(slow)}}),
                           L10n::t("p.preshow.slowLinkDetail")));
}

void consoleRow(const PreshowInputs& in, std::vector<PreshowCheck>& rows) {
    const std::string title = L10n::t("p.preshow.consoleTitle");
    if (in.consoleStatus.empty()) {
        rows.push_back(row(Severity::ok, title, L10n::t("p.preshow.consoleNone")));
        return;
    }
    std::vector<std::string> missing;
    // A disabled bus may lack its device without a finding, so a list of disabled buses only still
    // ends in the ok row.
    for (const auto& entry : in.consoleStatus)
        if (entry.bus.enabled && !entry.deviceFound) missing.push_back(entry.bus.name);
    if (!missing.empty()) {
        rows.push_back(row(Severity::fail, L10n::t("p.preshow.consoleMissing", {{"names", joined(missing)}}),
                           L10n::t("p.preshow.consoleMissingDetail")));
        return;
    }
    rows.push_back(row(Severity::ok, title, L10n::t("p.preshow.consoleOk")));
}

void networkRows(const PreshowInputs& in, std::vector<PreshowCheck>& rows) {
    // Networks, not addresses: a container bridge or a second address of the same card is no second one.
    if (const std::size_t networks = NetworkAddresses::networkCount(in.networks); networks >= 2) {
        // The list shows every address that is not on a virtual interface, while the title gives
        // the number of networks. It can therefore be longer than that number when one network has
        // several addresses.
        std::vector<std::string> entries;
        for (const NetworkAddress& entry : in.networks)
            if (!entry.isVirtual) entries.push_back(entry.interface + ": " + entry.address);
        rows.push_back(row(Severity::warn, L10n::t("p.preshow.multiNetwork", {{"n", count(networks)}}),
                           L10n::t("p.preshow.multiNetworkDetail", {{"list", joined(entries)}})));
    }
    // Both addresses must be known: a computer that had none at the start, or has none now, gives
    // no row here.
    if (in.addressAtStart && in.primaryAddress && *in.addressAtStart != *in.primaryAddress)
        rows.push_back(row(Severity::warn, L10n::t("p.preshow.networkChanged"),
                           L10n::t("p.preshow.networkChangedDetail",
                                   {{"start", *in.addressAtStart}, {"now", *in.primaryAddress}})));
}

void healthRows(const PreshowInputs& in, std::vector<PreshowCheck>& rows) {
    // Without a snapshot the warnings are not looked at either, so no health row appears at all.
    if (!in.health) return;
    const std::string title = L10n::t("p.preshow.healthTitle");
    // Each warning becomes a row of its own, and the early return leaves out the battery and disk
    // line: the ok row exists only when there are no warnings.
    if (!in.criticalWarnings.empty()) {
        for (const std::string& warning : in.criticalWarnings)
            rows.push_back(row(Severity::warn, title, warning));
        return;
    }
    const HealthSnapshot& health = *in.health;
    std::string detail;
    if (health.batteryPercent) {
        detail = L10n::t("p.preshow.battery", {{"percent", std::to_string(*health.batteryPercent)}});
        if (health.charging) {
            detail += ' ';
            detail += L10n::t("p.preshow.charging");
        }
    }
    // An unreadable disk figure is unknown, not zero: the row then says nothing of the disk.
    if (!health.diskFreeUnreadable) {
        // A negative figure is raised to 0 before the division, which then rounds down to whole
        // units: 2.9 units are shown as 2.
        const std::int64_t gb = std::max<std::int64_t>(health.diskFree, 0) / HealthSnapshot::kDiskFigureUnit;
        if (!detail.empty()) detail += nameSeparator;
        detail += L10n::t("p.preshow.healthOkDetail", {{"gb", std::to_string(gb)}});
    }
    // With no battery figure and an unreadable disk the detail stays empty, and the row is added
    // all the same.
    rows.push_back(row(Severity::ok, title, detail));
}

} // namespace

std::vector<PreshowCheck> checks(const PreshowInputs& inputs) {
    std::vector<PreshowCheck> rows;
    serverRow(inputs, rows);
    rolesRow(inputs, rows);
    devicesRows(inputs, rows);
    consoleRow(inputs, rows);
    networkRows(inputs, rows);
    healthRows(inputs, rows);
    return rows;
}

PreshowCheck::Severity verdict(const std::vector<PreshowCheck>& rows) {
    Severity worst = Severity::ok;
    // std::max relies on the declaration order ok, warn, fail: rows of ok, fail and warn give
    // fail.
    for (const PreshowCheck& check : rows)
        worst = std::max(worst, check.severity);
    return worst;
}

std::vector<std::string> toneBuses(const std::vector<AppModel::ConsoleBusStatus>& consoleStatus) {
    std::vector<std::string> ids;
    for (const auto& entry : consoleStatus)
        if (entry.bus.enabled) ids.push_back(entry.bus.id);
    return ids;
}

std::vector<LocalAddress> runningIPv4(const std::vector<InterfaceAddress>& interfaces) {
    // The running flag is tested on the raw interface entries, before allIPv4() turns them into
    // LocalAddress values; the copy keeps the order it was given.
    std::vector<InterfaceAddress> running;
    std::copy_if(interfaces.begin(), interfaces.end(), std::back_inserter(running),
                 [](const InterfaceAddress& entry) { return (entry.flags & IFF_RUNNING) != 0; });
    return LocalNetwork::allIPv4(running);
}

PreshowInputs inputsFrom(const AppModel& model) {
    PreshowInputs in;
    // A stopped model keeps `serverRunning` but has let its server go.
    in.serverRunning = model.serverRunning() && !model.stopped();
    in.publicationState = model.publicationState();
    in.startupError = model.startupError();
    in.roles = model.roles();
    in.presence = model.presence();
    in.deviceStatuses = model.deviceStatuses();
    in.consoleStatus = model.consoleStatus();
    // Described from the running interfaces only, so networkRows() does not count one that is up
    // without a carrier as a second network.
    in.networks = NetworkAddresses::describe(runningIPv4(LocalNetwork::interfaceAddresses()));
    in.addressAtStart = model.addressAtStart();
    in.primaryAddress = LocalNetwork::primaryIPv4();
    in.health = model.health();
    in.criticalWarnings = model.criticalWarnings();
    return in;
}

} // namespace ov::preshow
