#pragma once

// The card container: content on the card surface with a 16 padding, a 14-radius rounded rectangle with a
// hairline border and a soft shadow, spanning the width it is offered. With a title, the title (13
// semibold, secondary text colour) comes first, then 12 of space, then the content; without one the content
// starts 16 below the card's top edge.
//
// The shadow (black at 35 % in the dark scheme, 8 % in the light one, one point down) is painted inside the
// widget's bottom 2 pixels: no graphics effect, which would re-render the whole card each time a meter in
// it moves.

#include <QWidget>

class QVBoxLayout;

namespace ov {

class OVLabel;

class OVCard : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OVCard)

public:
    explicit OVCard(QWidget* parent = nullptr);
    explicit OVCard(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    // An empty title removes the title row and its spacing.
    void setTitle(const QString& title);

    // Where the card's content goes (spacing 12 between items, no margins of its own).
    QVBoxLayout* contentLayout() const { return content_; }
    OVLabel* titleLabel() const { return title_; }

    // Rows reserved under the card's shape for its shadow.
    static constexpr int shadowReach = 2;
    // The card's own rounded rectangle inside the widget.
    QRectF cardRect() const;

    // Draws a card's background (shadow, fill, border) into `card`, for painted views.
    static void paintBackground(QPainter& painter, const QRectF& card, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OVLabel* title_;
    QVBoxLayout* content_;
};

} // namespace ov
