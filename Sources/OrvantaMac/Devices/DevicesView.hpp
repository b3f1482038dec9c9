#pragma once

// The main window's devices section: every device the show server knows as paired, with a live status line
// each (wrapped to a second line when long), a role picker that moves it to another role of the running
// show and a two-step unpair.
//
// The page keeps no copy of the data: it draws the model's device statuses and roles, asks the model for a
// fresh list when it is built and every two seconds while it lives, and hands each action to the model,
// whose next list redraws the rows. Rows are kept by device id and updated in place, so that a refresh
// neither closes a picker's open list nor moves the keyboard focus; all pickers show one shared list of the
// roles. When a row goes (an unpaired device) with the keyboard in it, the keyboard stays with the page,
// never on another device's controls. The station's own device is listed without a picker or an unpair
// button: moving or unpairing it would cut the panel's own talk.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace ov {
class OVLabel;
namespace editor {
class ChoiceList;
class IdPicker;
class TwoStepButton;
} // namespace editor
} // namespace ov

namespace ov::devices {

using DeviceStatus = ShowEngine::DeviceStatus;

// The status text of a device's row, parts joined with " · ", as of `now` (for its last-seen time).
QString statusLine(const DeviceStatus& status, const std::vector<Role>& roles, const QDateTime& now);
// Whether the status line is drawn in the warning colour: a connected device with a slow round trip, a
// blocked microphone or choppy audio.
bool warning(const DeviceStatus& status);

// One device: a dot, its name over its status line, its role picker and its unpair button.
class DeviceRowView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceRowView)

public:
    // `roles` is the list every row's picker shows; `ownDevice` rows get neither picker nor unpair.
    // `guardClock` times the unpair question's confirmation.
    DeviceRowView(const std::string& deviceId, bool ownDevice, editor::ChoiceList* roles,
                  QWidget* parent = nullptr, const live::TwoStepGuard::Clock& guardClock = {});

    const std::string& deviceId() const { return deviceId_; }
    // Changes only what differs from what the row shows.
    void showStatus(const DeviceStatus& status, const QString& line, bool warn);
    void setArmed(bool armed);

    OVLabel* nameLabel() const { return name_; }
    OVLabel* statusLabel() const { return status_; }
    bool connected() const { return connected_; }
    // Null on the station's own row.
    editor::IdPicker* rolePicker() const { return picker_; }
    editor::TwoStepButton* unpairButton() const { return unpair_; }

Q_SIGNALS:
    void rolePicked(const std::string& deviceId, const std::string& roleId);
    void unpairArmed(const std::string& deviceId);
    void unpairConfirmed(const std::string& deviceId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string deviceId_;
    std::string roleId_;
    bool connected_ = false;
    QString spokenName_;
    QWidget* dot_;
    OVLabel* name_;
    OVLabel* status_;
    editor::IdPicker* picker_ = nullptr;
    editor::TwoStepButton* unpair_ = nullptr;
};

class DevicesView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DevicesView)

public:
    static constexpr int refreshIntervalMs = 2000;

    // `guardClock` times the confirmation of the unpair questions (tests give their own).
    DevicesView(AppModel& model, QWidget* parent = nullptr, live::TwoStepGuard::Clock guardClock = {});

    // The row of a device; null when the page shows none for it.
    DeviceRowView* row(const std::string& deviceId) const;
    // The device ids of the rows, top to bottom.
    const std::vector<std::string>& rowOrder() const { return order_; }
    // The device whose unpair question shows; none at start.
    const std::optional<std::string>& confirmUnpair() const { return confirmUnpair_; }
    QWidget* emptyHint() const { return empty_; }
    editor::ChoiceList* roleChoices() const { return roleChoices_; }
    QTimer& refreshTimer() { return refresh_; }
    // One tick of the refresh loop (the timer's slot): asks for a fresh list, and redraws the lines at
    // once when the date changed since they were drawn.
    void tick();
    // How many row widgets were ever made (tests and benchmarks: a refresh makes none).
    int rowsMade() const { return rowsMade_; }

    // The clock the status lines are read against; the wall clock when unset (tests fix it).
    void setClock(std::function<QDateTime()> clock);

private:
    void buildWidgets();
    void showRoles();
    void showDevices();
    void arm(const std::optional<std::string>& deviceId);
    // The local time of the clock the lines are read against.
    QDateTime clockNow() const;

    AppModel& model_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* empty_ = nullptr;
    editor::ChoiceList* roleChoices_ = nullptr;
    std::map<std::string, DeviceRowView*> byId_;
    std::vector<std::string> order_;
    std::optional<std::string> confirmUnpair_;
    std::function<QDateTime()> clock_;
    live::TwoStepGuard::Clock guardClock_;
    // The local day the lines were drawn on.
    QDate shownDay_;
    QTimer refresh_;
    int rowsMade_ = 0;
};

} // namespace ov::devices
