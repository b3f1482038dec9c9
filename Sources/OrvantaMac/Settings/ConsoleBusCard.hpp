#pragma once

// One bus of the console pane's working copy: its name, whether it is on, its output device and channel,
// its gain and the roles it carries, with the live status of the bus the console outputs hold under the
// same id, the last echo calibration, the bus's feedback suppressor, a test tone and a calibration.
//
// The card edits a copy of its bus and reports each edit with the whole bus (edited()); the pane writes it
// into its working copy. Nothing reaches the console outputs from here but the test tone and the
// calibration, which act on the saved bus. Filling the card (setBus, setDevices, ...) never reports an edit,
// and a field the operator types in keeps its cursor.

#include "OVAudioCore/AudioDevices.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVServerKit/Media/ConsoleBus.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace ov {
class OVLabel;
}
namespace ov::editor {
class BoundLineEdit;
class ChipLine;
class ChipScroller;
class IdPicker;
class TrashButton;
} // namespace ov::editor
namespace ov::live {
class LiveButton;
class LiveStepper;
class SymbolView;
} // namespace ov::live

namespace ov::settings {

class OnOffSwitch;
class ValueSlider;

// The items of a list on one line of text: "a · b · c".
QString listText(const QStringList& items);

class ConsoleBusCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleBusCard)

public:
    ConsoleBusCard(AppModel& model, const ConsoleBus& bus, QWidget* parent = nullptr);

    static constexpr int channelMinimum = 1;
    static constexpr int channelMaximum = 64;
    static constexpr double gainMinimum = -60;
    static constexpr double gainMaximum = 12;
    // How strongly the chip of a carried role shows the role's colour.
    static constexpr qreal chipOnOpacity = 0.85;

    const ConsoleBus& bus() const { return bus_; }
    // Shows the bus as the working copy holds it.
    void setBus(const ConsoleBus& bus);
    // The output devices the picker offers, in order; a device UID not among them selects nothing.
    void setDevices(const std::vector<AudioOutputDevice>& devices);
    // Reads the status, the feedback state, the calibration and the roles from the model.
    void showModel();
    void showStatus();
    // The feedback line for the bus's suppressor state; hidden for none (a bus the outputs do not run).
    void showFeedback(const AppModel::FeedbackState* state);
    void showCalibration();
    void showRoles();
    // Without console outputs nothing can be edited, tested or calibrated; `why` says so on the test tone
    // and calibrate buttons (their tool tip, and their description after the bus's name).
    void setEditable(bool editable, const QString& why = {});

    // The status entry the card shows: the first of the model's with the bus's id; none for a bus never
    // saved.
    static const AppModel::ConsoleBusStatus* statusOf(const AppModel& model, const std::string& busId);
    static OVStatusDot::Kind dotKind(const AppModel::ConsoleBusStatus* status);
    // "Gain {db}dB" with the gain as whole decibels (printf rounding, "-0" kept).
    static QString gainText(double gainDb);
    // "Echo calibration: {name} cancels {db}dB · ...".
    static QString echoResultsText(const std::vector<AppModel::EchoCalibrationRow>& results);
    // The blocking text with the notch frequencies, or the quiet text without any.
    static QString feedbackText(const AppModel::FeedbackState& state);
    // The duck text, empty when the duck is not above 0.
    static QString duckText(double duckDb);

    // The bus as a screen reader names it: its name, or the name field's placeholder while it has none.
    QString spokenName() const;

    // The card's controls in their Tab order.
    std::vector<QWidget*> focusOrder() const;

    // Parts by name, for the pane's tests and pictures.
    editor::BoundLineEdit* nameField() const { return name_; }
    OnOffSwitch* activeSwitch() const { return active_; }
    live::LiveButton* testToneButton() const { return testTone_; }
    live::LiveButton* calibrateButton() const { return calibrate_; }
    editor::TrashButton* removeButton() const { return remove_; }
    editor::IdPicker* devicePicker() const { return device_; }
    live::LiveStepper* channelStepper() const { return channel_; }
    ValueSlider* gainSlider() const { return gain_; }
    OVLabel* gainLabel() const { return gainText_; }
    editor::ChipLine* chips() const { return chips_; }
    OVStatusDot* dot() const { return dot_; }
    QWidget* deviceRow() const { return deviceRow_; }
    QWidget* gainGroup() const { return gainGroup_; }
    QWidget* echoLine() const { return echoLine_; }
    live::SymbolView* echoSymbol() const { return echoSymbol_; }
    OVLabel* echoLabel() const { return echoText_; }
    QWidget* feedbackLine() const { return feedbackLine_; }
    live::SymbolView* feedbackSymbol() const { return feedbackSymbol_; }
    OVLabel* feedbackLabel() const { return feedbackText_; }
    OVLabel* duckLabel() const { return duck_; }
    OVLabel* messageLabel() const { return message_; }

Q_SIGNALS:
    // The operator changed the bus; `bus` is the whole bus as edited.
    void edited(const ov::ConsoleBus& bus);
    // The operator asked to remove the bus.
    void removeAsked(const std::string& busId);

private:
    void buildHeader();
    void buildDeviceRow();
    void buildLines();
    void buildRolesRow();
    void connectControls();
    void edit();
    void showButtons();
    // The card, its status dot and the controls that act on the bus say which bus they belong to.
    void showNames();
    void toggleRole(const std::string& roleId);

    AppModel& model_;
    ConsoleBus bus_;
    bool editable_ = true;
    QString uneditableWhy_;
    OVStatusDot* dot_ = nullptr;
    editor::BoundLineEdit* name_ = nullptr;
    OnOffSwitch* active_ = nullptr;
    live::LiveButton* testTone_ = nullptr;
    live::LiveButton* calibrate_ = nullptr;
    editor::TrashButton* remove_ = nullptr;
    QWidget* deviceRow_ = nullptr;
    editor::IdPicker* device_ = nullptr;
    live::LiveStepper* channel_ = nullptr;
    QWidget* gainGroup_ = nullptr;
    OVLabel* gainText_ = nullptr;
    ValueSlider* gain_ = nullptr;
    QWidget* echoLine_ = nullptr;
    live::SymbolView* echoSymbol_ = nullptr;
    OVLabel* echoText_ = nullptr;
    OVLabel* message_ = nullptr;
    QWidget* feedbackLine_ = nullptr;
    live::SymbolView* feedbackSymbol_ = nullptr;
    OVLabel* feedbackText_ = nullptr;
    OVLabel* duck_ = nullptr;
    editor::ChipLine* chips_ = nullptr;
    editor::ChipScroller* chipScroller_ = nullptr;
};

} // namespace ov::settings
