#pragma once

// The level bar: a 6-high track across the width it is given, filled from the leading edge (the right in a
// right-to-left layout) to the level, green up to 0.7, amber above 0.7, red above 0.9. A level of 0, below
// 0 (minus infinity too) or not a number leaves the track empty; 1 or more (plus infinity too) fills it.
// The meter is opaque: around the track's rounded ends it paints its backdrop, the colour of what it sits on
// (the card surface unless told otherwise), so a level change never repaints the widgets beneath it.

#include "OVDesign/Theme.hpp"

#include <QWidget>

namespace ov {

class OVLevelMeter final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OVLevelMeter)

public:
    explicit OVLevelMeter(QWidget* parent = nullptr);

    float level() const { return level_; }
    // Stores the level (not a number and minus infinity as 0, plus infinity as 1) and repaints; never changes
    // the meter's size.
    void setLevel(float level);

    // The token of the surface the meter sits on, painted around the track. Default Token::surface.
    Token backdrop() const { return backdrop_; }
    void setBackdrop(Token backdrop);

    static constexpr int barHeight = 6;

    // The part of `bar` the level fills, on the leading edge of `direction`; empty for no fill.
    static QRectF fillRect(const QRectF& bar, float level, Qt::LayoutDirection direction);
    // Draws the meter into `bar` (track, then fill), for painted views.
    static void paint(QPainter& painter, const QRectF& bar, float level, bool dark,
                      Qt::LayoutDirection direction);

    QSize sizeHint() const override { return {120, barHeight}; }
    QSize minimumSizeHint() const override { return {barHeight, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_ = 0.0f;
    Token backdrop_ = Token::surface;
};

} // namespace ov
