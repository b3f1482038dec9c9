#pragma once

// The audio pane's voice equaliser card: switches the equaliser of the speech sent to the console outputs on
// and off and sets its rumble filter, presence boost and presence frequency. It reads the settings once the
// console outputs exist (at once, or when they appear while the card lives) and hands the whole record to
// the model on every change of the switch or a slider; the model applies and stores it off the main thread.
// Without console outputs the card says so and its controls are disabled: nothing would take effect.

#include "OVDesign/OVCard.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <QString>

#include <functional>
#include <vector>

namespace ov {
class OVLabel;
}

namespace ov::settings {

class OnOffSwitch;
class ValueSlider;

class VoiceEqCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VoiceEqCard)

public:
    explicit VoiceEqCard(AppModel& model, QWidget* parent = nullptr);

    // The texts beside the sliders.
    static QString highPassText(double hz);
    static QString presenceText(double db);
    static QString presenceHzText(double hz);

    const MediaEngine::VoiceEqSettings& settings() const { return settings_; }
    bool loaded() const { return loaded_; }

    OnOffSwitch* activeSwitch() const { return active_; }
    ValueSlider* highPassSlider() const { return highPass_.slider; }
    ValueSlider* presenceSlider() const { return presence_.slider; }
    ValueSlider* presenceHzSlider() const { return presenceHz_.slider; }
    OVLabel* highPassLabel() const { return highPass_.value; }
    OVLabel* presenceLabel() const { return presence_.value; }
    OVLabel* presenceHzLabel() const { return presenceHz_.value; }
    OVLabel* noticeLabel() const { return notice_; }
    QWidget* sliderRows() const { return rows_; }

private:
    struct SliderRow {
        ValueSlider* slider = nullptr;
        OVLabel* value = nullptr;
    };

    SliderRow addRow(const char* labelKey, double minimum, double maximum, double resolution,
                     double MediaEngine::VoiceEqSettings::*field, std::function<QString(double)> format);
    void load();
    void showSettings();
    void send();

    AppModel& model_;
    MediaEngine::VoiceEqSettings settings_;
    bool loaded_ = false;
    OnOffSwitch* active_ = nullptr;
    OVLabel* notice_ = nullptr;
    QWidget* rows_ = nullptr;
    SliderRow highPass_;
    SliderRow presence_;
    SliderRow presenceHz_;
    std::vector<OVLabel*> labels_;
};

} // namespace ov::settings
