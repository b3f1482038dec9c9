#pragma once

// The roles of the running show as a list for the roles grid: one row per role in the show's order, each
// with whether the role is present, speaking or receiving right now and which devices hold it.
//
// The list follows the app model's `roles`, `presence`, `activeSpeakers` and `deviceRows`. A change of
// presence, talk or devices rewrites only the rows whose state changed (one dataChanged each), so a view
// keeps its scroll position, hover and current item and repaints only the tiles that changed. The rows are
// reset only when the sequence of role ids changes (a new show configuration); a renamed or recoloured role
// is rewritten in place.

#include "OrvantaMac/Model/AppModel.hpp"

#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ov {

class RolesModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolesModel)

public:
    // What a tile shows under the role's name; the first that applies wins.
    enum class TileStatus { speaking, receiving, connected, disconnected };
    Q_ENUM(TileStatus)

    enum ItemRole {
        RoleIdRole = Qt::UserRole + 1, // QString: the role's id
        ColorRole,       // QColor: the role's colour (an unreadable one gives the production colour)
        PresentRole,     // bool: the role is present
        StatusRole,      // TileStatus, as int
        StatusTextRole,  // QString: the status in the current language
        DeviceNamesRole, // QStringList: the names of the devices connected as this role
    };

    // Longest role or device name kept, in UTF-16 units: the tile has room for far less, and a name from a
    // show file or a device may be enormous.
    static constexpr int maxNameLength = 200;

    explicit RolesModel(AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a role id, or -1.
    int rowOf(const std::string& roleId) const;

    static QString statusText(TileStatus status);

private:
    struct Row {
        Role role;
        QString name;
        QColor color;
        bool present = false;
        TileStatus status = TileStatus::disconnected;
        QStringList devices;
    };

    void showRoles();
    void showLiveState();
    void showDevices();
    QString accessibleText(const Row& row) const;

    AppModel& model_;
    std::vector<Row> rows_;
};

} // namespace ov
