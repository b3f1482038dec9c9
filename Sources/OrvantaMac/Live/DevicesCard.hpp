#pragma once

// The live page's card of paired crew devices: one row per device, in the model's order, with a dot for
// its connection, its name, its role's name and, while it is connected, a button that makes it stop
// transmitting at once.
//
// Rows are kept by device id. The model may write its device list again without a change, so the card
// compares before it touches a widget: an equal list changes nothing, a changed row only its own parts, and
// the rows are moved only when the order of the ids changed, with Tab then walking the mute buttons in the
// new order. A row paints its own surface, so that a dot that changes repaints the row and not the page
// behind it. Its button keeps its place while hidden: a device that comes or goes has its row laid out
// again (showing or hiding the button asks for it), but the row keeps its size and no other row moves. A
// button that goes with the focus (its device left, went offline or is no longer listed) leaves the focus
// with the card, never with another device's button.

#include "OVDesign/OVCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <map>
#include <string>
#include <vector>

class QVBoxLayout;

namespace ov {
class OVLabel;
class OVStatusDot;
} // namespace ov

namespace ov::live {

class LiveButton;

// One device's row: dot, name over role, and the mute button of a connected device.
class DeviceRowView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceRowView)

public:
    DeviceRowView(const std::string& deviceId, QWidget* parent = nullptr);

    const std::string& deviceId() const { return deviceId_; }
    // Changes only what differs from what the row shows.
    void showRow(const AppModel::DeviceRow& row, const QString& roleName);

    OVStatusDot* dot() const { return dot_; }
    OVLabel* nameLabel() const { return name_; }
    OVLabel* roleLabel() const { return role_; }
    LiveButton* muteButton() const { return mute_; }

Q_SIGNALS:
    void muteRequested(const std::string& deviceId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string deviceId_;
    OVStatusDot* dot_;
    OVLabel* name_;
    OVLabel* role_;
    LiveButton* mute_;
};

class DevicesCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DevicesCard)

public:
    explicit DevicesCard(AppModel& model, QWidget* parent = nullptr);

    // The row of a device; null when the card shows none for it.
    DeviceRowView* row(const std::string& deviceId) const;
    // The device ids of the rows, top to bottom.
    std::vector<std::string> rowOrder() const;
    QWidget* emptyHintWidget() const { return empty_; }

private:
    void showDevices();

    AppModel& model_;
    QWidget* empty_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, DeviceRowView*> byId_;
    // What the rows show now, top to bottom, with the role names they were drawn with.
    struct Shown {
        AppModel::DeviceRow row;
        QString roleName;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> shown_;
    bool built_ = false;
};

} // namespace ov::live
