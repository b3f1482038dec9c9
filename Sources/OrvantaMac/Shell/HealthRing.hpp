#pragma once

// The animated status ring of the tray panel: a number in the middle of a glowing, turning ring whose
// colours and motion follow the station's state. Live and silent turn and pulse; down stands still.
//
// The ring's frame is 74 x 74; its glow reaches 6 beyond that frame on every side, so the widget is
// 86 x 86 with the frame in its middle and the host places it over a 74 x 74 slot of its layout.
// The motion is a function of the clock only: nothing is kept between frames, and the widget repaints
// itself at most 30 times a second, only while it is shown and not down.

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class QPainter;

namespace ov {

class HealthRing final : public QWidget {
    Q_OBJECT

public:
    enum class RingState { live, silent, down };

    // Three gradient stops, the glow colour and the value's colour of a state.
    struct Colors {
        std::array<QColor, 3> stops;
        QColor glow;
        QColor text;
    };

    // Where the motion stands at one moment.
    struct Pose {
        // 0..1 and back every 3.4 s; 0.5 when still.
        double pulse = 0.5;
        double glowScale = 1.0;
        double glowOpacity = 0.775;
        // Degrees, positive clockwise on screen.
        double orbitAngle = 0;
        double mainAngle = 0;
        double innerAngle = 0;
        // The part of the main arc's circle it covers.
        double mainTrim = 0.568;
    };

    static constexpr int frameSize = 74;
    static constexpr int glowOverhang = 6;
    static constexpr int frameIntervalMs = 33;
    static const QColor trackColor;

    explicit HealthRing(QWidget* parent = nullptr);
    ~HealthRing() override;
    Q_DISABLE_COPY_MOVE(HealthRing)

    void setValue(const QString& value);
    void setState(RingState state);
    const QString& value() const noexcept { return value_; }
    RingState state() const noexcept { return state_; }
    // The frame timer runs: the ring is shown and not down.
    bool animating() const { return frameTimer_.isActive(); }

    // Seconds since 1 January 2001, 00:00 UTC: the moment the ring draws. The system clock unless set.
    void setClock(std::function<double()> clock);

    static Colors colors(RingState state);
    static Pose pose(double t, bool animated, RingState state);
    // The seconds since 1 January 2001, 00:00 UTC of the system clock.
    static double referenceSeconds();

    // The 74 x 74 frame inside the widget.
    QRectF ringFrame() const;
    // Draws the ring at the moment `t` around the centre of `frame` (74 x 74), glow included.
    void paintRing(QPainter& painter, const QRectF& frame, double t) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();
    void updateAccessibleName();
    // The value in the text colour over its blurred glow, cached per value, state and pixel ratio.
    const QImage& valueImage(qreal ratio) const;

    QString value_;
    RingState state_ = RingState::down;
    std::function<double()> clock_;
    QTimer frameTimer_;

    mutable QImage valueImage_;
    mutable QString valueImageText_;
    mutable RingState valueImageState_ = RingState::down;
    mutable qreal valueImageRatio_ = 0;
};

} // namespace ov
