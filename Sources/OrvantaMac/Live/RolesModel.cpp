/*
 * Keeps a cached row of display values for each role and serves views from that cache, so data()
 * doesn't read the app model. Four app model signals lead to three refreshers, which compare fresh
 * state with the cached rows and announce only real differences. showRoles decides which rows
 * exist and then runs the other two, since they fill in state for rows already there. Rows are
 * matched to presence, talks and devices by role id, and a position in rows_ is also the row
 * number that views see.
 */
#include "OrvantaMac/Live/RolesModel.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include "OVDesign/OV.hpp"
#include "OVLocale/L10n.hpp"

#include <QColor>

#include <map>
#include <unordered_set>

namespace ov {

namespace {

// The byte cap comes first, so an enormous name is not converted whole. 4096 bytes of valid UTF-8
// still give at least 1365 UTF-16 units, so a character cut by the cap falls in the part removed
// next. A longer name ends up as 200 units plus the ellipsis, or 199 plus the ellipsis when unit
// 200 is the first half of a surrogate pair.
QString bounded(const std::string& text) {
    QString result = QString::fromUtf8(text.data(), qsizetype(std::min<std::size_t>(text.size(), 4 * 1024)));
    if (result.size() > RolesModel::maxNameLength) {
        int cut = RolesModel::maxNameLength;
        if (result.at(cut - 1).isHighSurrogate()) --cut; // never split a character in two
        result.truncate(cut);
        result.append(QChar(0x2026));
    }
    return result;
}

} // namespace

RolesModel::RolesModel(AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
    connect(&model_, &AppModel::rolesChanged, this, &RolesModel::showRoles);
    connect(&model_, &AppModel::presenceChanged, this, &RolesModel::showLiveState);
    connect(&model_, &AppModel::activeSpeakersChanged, this, &RolesModel::showLiveState);
    connect(&model_, &AppModel::deviceRowsChanged, this, &RolesModel::showDevices);
    showRoles();
}

int RolesModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant RolesModel::data(const QModelIndex& index, int role) const {
    // Rejects an invalid index, one from another model or one past the last row before it is used
    // to subscript rows_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.name;
    case Qt::ToolTipRole:
        return live::text("p.live.openRoleHelp");
    case Qt::AccessibleTextRole:
        return accessibleText(row);
    case Qt::AccessibleDescriptionRole:
        return live::text("p.live.openRoleHelp");
    case RoleIdRole:
        return QString::fromStdString(row.role.id);
    case ColorRole:
        return row.color;
    case PresentRole:
        return row.present;
    case StatusRole:
        return int(row.status);
    case StatusTextRole:
        return statusText(row.status);
    case DeviceNamesRole:
        return row.devices;
    default:
        return {};
    }
}

QHash<int, QByteArray> RolesModel::roleNames() const {
    // Starting from the base names keeps Qt's standard ones, such as "display", available beside
    // the added ones.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(RoleIdRole, "roleId");
    names.insert(ColorRole, "color");
    names.insert(PresentRole, "present");
    names.insert(StatusRole, "status");
    names.insert(StatusTextRole, "statusText");
    names.insert(DeviceNamesRole, "deviceNames");
    return names;
}

int RolesModel::rowOf(const std::string& roleId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].role.id == roleId) return int(i);
    return -1;
}

QString RolesModel::statusText(TileStatus status) {
    switch (status) {
    case TileStatus::speaking:
        return live::text("p.live.speaking");
    case TileStatus::receiving:
        return live::text("p.live.receiving");
    case TileStatus::connected:
        return live::text("p.live.connected");
    // Leaves the switch for the shared return, which also covers a value outside the enum.
    case TileStatus::disconnected:
        break;
    }
    return live::text("p.live.disconnected");
}

// Built on demand from the name, status and devices, so each refresher that changes one of these
// must list Qt::AccessibleTextRole in its dataChanged.
QString RolesModel::accessibleText(const Row& row) const {
    // "Stage left, Speaking, Stage tablet": the role, its state, then the devices that hold it.
    QStringList parts{row.name, statusText(row.status)};
    parts += row.devices;
    return parts.join(QStringLiteral(", "));
}

void RolesModel::showRoles() {
    const std::vector<Role>& roles = model_.roles();
    // Order counts: ids a, b becoming b, a take the reset path. Comparing sizes first keeps
    // rows_[i] in range in the loop.
    bool sameIds = roles.size() == rows_.size();
    for (std::size_t i = 0; sameIds && i < roles.size(); ++i)
        sameIds = roles[i].id == rows_[i].role.id;

    if (sameIds) {
        for (std::size_t i = 0; i < roles.size(); ++i) {
            if (roles[i] == rows_[i].role) continue;
            rows_[i].role = roles[i];
            rows_[i].name = bounded(roles[i].name);
            rows_[i].color = OV::roleColor(roles[i].color);
            const QModelIndex changed = index(int(i));
            Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole, ColorRole, Qt::AccessibleTextRole});
        }
    } else {
        beginResetModel();
        rows_.clear();
        rows_.reserve(roles.size());
        for (const Role& role : roles)
            rows_.push_back(Row{
                role, bounded(role.name), OV::roleColor(role.color), false, TileStatus::disconnected, {}});
        endResetModel();
    }
    // Must follow endResetModel, because dataChanged may not be emitted during a reset. New rows
    // start absent, disconnected and without devices, and these calls bring them up to date.
    showLiveState();
    showDevices();
}

void RolesModel::showLiveState() {
    // The sets are built once per change: a talk to everyone lists every role as a target, and a scan of
    // every talk for every tile would cost tiles x talks x targets.
    std::unordered_set<std::string> speaking;
    std::unordered_set<std::string> receiving;
    for (const auto& [session, talk] : model_.activeSpeakers()) {
        speaking.insert(talk.fromRoleId);
        receiving.insert(talk.targetRoleIds.begin(), talk.targetRoleIds.end());
    }
    const AppModel::RolePresence& presence = model_.presence();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        const auto found = presence.find(row.role.id);
        // A role without a presence entry counts as absent.
        const bool present = found != presence.end() && found->second;
        // Talks outrank presence: a role that is both speaker and target shows speaking, and a
        // speaking role shows so even while its presence is false.
        const TileStatus status = speaking.count(row.role.id)    ? TileStatus::speaking
                                  : receiving.count(row.role.id) ? TileStatus::receiving
                                  : present                      ? TileStatus::connected
                                                                 : TileStatus::disconnected;
        // Both values are compared because either can change alone: a speaking role that becomes
        // present keeps its status.
        if (present == row.present && status == row.status) continue;
        row.present = present;
        row.status = status;
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed,
                           {PresentRole, StatusRole, StatusTextRole, Qt::AccessibleTextRole});
    }
}

void RolesModel::showDevices() {
    // Connected devices are grouped in the order of deviceRows, and that order is what the tile
    // shows. A group whose id matches no row is simply not read.
    std::map<std::string, QStringList> byRole;
    for (const AppModel::DeviceRow& device : model_.deviceRows())
        if (device.connected) byRole[device.roleId].append(bounded(device.name));
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto found = byRole.find(rows_[i].role.id);
        QStringList devices = found == byRole.end() ? QStringList{} : found->second;
        // List comparison is order-sensitive, so the same devices in a new order count as a
        // change.
        if (devices == rows_[i].devices) continue;
        rows_[i].devices = std::move(devices);
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed, {DeviceNamesRole, Qt::AccessibleTextRole});
    }
}

} // namespace ov
