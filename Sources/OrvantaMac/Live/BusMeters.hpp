#pragma once

// The two level bars that follow the model's meters: the peak level of one console bus, and the level of the
// station's own microphone. They observe the meters alone (never the app model), so the twenty updates a
// second repaint these bars and nothing around them: each is opaque, and each repaints only when its own
// value, rounded as the meters round it, changed.

#include "OrvantaMac/Model/PanelMeters.hpp"

#include <QMetaObject>
#include <QWidget>

#include <string>

namespace ov {

class OVLevelMeter;

namespace live {

// The level bar of one console bus, 8 high with the 6-high bar centred in it, taking the width it is given.
// Its level is the bus's entry in the meters' peaks (0 when the bus has none); a muted bus shows an empty
// bar and does not follow the peaks at all, so the meter updates never reach it.
class BusPeakMeter final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusPeakMeter)

public:
    BusPeakMeter(PanelMeters* meters, std::string busId, bool muted, QWidget* parent = nullptr);

    static constexpr int meterHeight = 8;

    const std::string& busId() const { return busId_; }
    bool muted() const { return muted_; }
    // Stops or resumes following the peaks; a muted meter empties at once.
    void setMuted(bool muted);

    // The bar itself (its accessible name names the bus).
    OVLevelMeter* meter() const { return meter_; }
    float level() const;

    QSize sizeHint() const override { return {120, meterHeight}; }
    QSize minimumSizeHint() const override { return {meterHeight, meterHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPeak();

    PanelMeters* meters_;
    std::string busId_;
    bool muted_ = false;
    OVLevelMeter* meter_;
    QMetaObject::Connection peaks_;
};

// The level bar of the station's microphone: the meters' capture level across the width it is given, 6 high.
class StationMicMeter final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationMicMeter)

public:
    explicit StationMicMeter(PanelMeters* meters, QWidget* parent = nullptr);

    // The bar itself, for its accessible name.
    OVLevelMeter* meter() const { return meter_; }
    float level() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PanelMeters* meters_;
    OVLevelMeter* meter_;
};

} // namespace live
} // namespace ov
