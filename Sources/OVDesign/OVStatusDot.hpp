#pragma once

// The connection and talk indicator: a small dot whose drawing says connected, speaking, receiving,
// offline or warning.
//
// The widget is one fixed 16 x 16 box for every kind, the size of the speaking ring, so that a change of
// kind (which happens whenever someone talks) never lays its row out again and nothing is drawn outside
// the widget. (The nominal sizes of layoutSize() would move the row's text by two pixels each time someone
// starts or stops talking.) Painted views (tiles, list rows) draw the dot themselves with paint(), which
// keeps the nominal layout sizes of layoutSize() and lets the ring reach beyond them.
//
// To assistive technology the dot is an indicator whose name its owner sets with setAccessibleName() (the
// person or line and its state); a change of kind is announced as a change of that name, a repeated kind is
// not.

#include <QWidget>

namespace ov {

class OVStatusDot final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OVStatusDot)

public:
    enum class Kind { connected, speaking, receiving, offline, warning };
    Q_ENUM(Kind)

    explicit OVStatusDot(Kind kind = Kind::offline, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);

    // The size a kind takes in a row: 8 x 8, or 10 x 10 while speaking; the warning symbol's own size.
    static QSize layoutSize(Kind kind);
    // How far the speaking ring reaches beyond the speaking dot's layout size on every side.
    static constexpr int ringReach = 3;
    static constexpr int boxSize = 16;

    // Draws the dot of `kind` centred on `centre`: the drawing of the widget, for painted views.
    static void paint(QPainter& painter, const QPointF& centre, Kind kind, bool dark);

    QSize sizeHint() const override { return {boxSize, boxSize}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // Sent when the kind changes (never for the kind the dot already has).
    void kindChanged(ov::OVStatusDot::Kind kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
};

} // namespace ov
