#pragma once

// The audio pane's cards for the computer's own talk station: its microphone and its speaker. Each holds a
// 320-wide picker, "Automatic — system default" first and then the model's devices by name, and a hint.
// The picker shows the stored device, or nothing when the stored one is not listed (it is then left as
// stored: a refill never writes); a choice applies at once, and "Automatic" stores no device. Each time a
// card comes into view the model reads the device lists again.

#include "OVDesign/OVCard.hpp"

#include <optional>
#include <string>

namespace ov {
class AppModel;
namespace editor {
class IdPicker;
}
} // namespace ov

namespace ov::settings {

class StationDeviceCard : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationDeviceCard)

public:
    static constexpr int pickerWidth = 320;

    editor::IdPicker* picker() const { return picker_; }

protected:
    enum class Kind { microphone, speaker };
    StationDeviceCard(Kind kind, AppModel& model, QWidget* parent);

    void showEvent(QShowEvent* event) override;

private:
    void showDevices();

    Kind kind_;
    AppModel& model_;
    editor::IdPicker* picker_;
};

class StationMicCard final : public StationDeviceCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationMicCard)

public:
    explicit StationMicCard(AppModel& model, QWidget* parent = nullptr);
};

class StationSpeakerCard final : public StationDeviceCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationSpeakerCard)

public:
    explicit StationSpeakerCard(AppModel& model, QWidget* parent = nullptr);
};

} // namespace ov::settings
