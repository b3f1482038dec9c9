#pragma once

// The level meters, kept apart from the model so that their twenty updates a second redraw only the views
// that draw meters. Main thread only, like the model.

#include "OrvantaMac/Model/ModelField.hpp"

#include <map>
#include <string>

namespace ov {

class PanelMeters final : public QObject {
    Q_OBJECT

public:
    // Console bus id to its peak level.
    using BusPeaks = std::map<std::string, float>;

    // Peak level of the station microphone, 0 to 1.
    OV_MODEL_FIELD(float, captureLevel, setCaptureLevel, private, 0.0f)
    OV_MODEL_FIELD(BusPeaks, busPeaks, setBusPeaks, private, {})

public:
    explicit PanelMeters(QObject* parent = nullptr) : QObject(parent) {}
    Q_DISABLE_COPY_MOVE(PanelMeters)

    // The only writer. The capture level moves when it changed by more than 0.01, or when it fell to
    // exactly 0 (so the meter always comes back to rest); the bus peaks are rounded to hundredths and
    // replace the stored ones only when they differ. Flicker below a step redraws nothing.
    void update(float captureLevel, const BusPeaks& busPeaks);

    // A peak rounded to hundredths, halves away from zero.
    static float roundedPeak(float peak);
};

} // namespace ov
