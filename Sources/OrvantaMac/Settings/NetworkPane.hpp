#pragma once

// The network pane of the settings window: the pairing code with its rotate button, and the computer's
// IPv4 addresses, one line each ("eth0: 10.0.0.5", always left to right) with a wifi symbol for a wireless
// interface, a warning when they are on two or more networks (hardware interfaces: bridges, tunnels and an
// interface's aliases do not count), and a hint. The addresses are read again whenever the
// pane is built or redrawn for a change (the pairing code, the scheme); there is no timer.

#include <QWidget>

#include <vector>

namespace ov {
class AppModel;
class OVLabel;
class OVTechText;
namespace live {
class LiveButton;
class SymbolView;
} // namespace live
} // namespace ov

class QVBoxLayout;

namespace ov::settings {

class NetworkPane final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkPane)

public:
    NetworkPane(AppModel& model, QWidget* parent = nullptr);

    OVLabel* code() const { return code_; }
    live::LiveButton* rotateButton() const { return rotate_; }
    // One per address shown, in order.
    struct AddressRow {
        QWidget* row;
        live::SymbolView* symbol;
        OVTechText* text;
    };
    const std::vector<AddressRow>& addressRows() const { return rows_; }
    OVLabel* warning() const { return warning_; }
    OVLabel* hint() const { return hint_; }

    // Reads the addresses again and shows them.
    void showAddresses();

private:
    QWidget* buildPairing();
    QWidget* buildAddresses();

    AppModel& model_;
    OVLabel* code_ = nullptr;
    live::LiveButton* rotate_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<AddressRow> rows_;
    OVLabel* warning_ = nullptr;
    OVLabel* hint_ = nullptr;
};

} // namespace ov::settings
