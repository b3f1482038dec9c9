#include "OVDesign/OVCard.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ov {

OVCard::OVCard(QWidget* parent) : OVCard(QString(), parent) {}

OVCard::OVCard(const QString& title, QWidget* parent)
    : QWidget(parent), title_(new OVLabel(QString(), OV::label(), Token::muted, this)),
      content_(new QVBoxLayout) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(OV::cardPadding, OV::cardPadding, OV::cardPadding,
                              OV::cardPadding + shadowReach);
    stack->setSpacing(OV::space3);
    title_->setObjectName(QStringLiteral("title"));
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed); // stretched, elided to the card
    stack->addWidget(title_);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(OV::space3);
    stack->addLayout(content_);
    setTitle(title);
}

QString OVCard::title() const {
    return title_->text();
}

void OVCard::setTitle(const QString& title) {
    title_->setText(title);
    // A hidden item takes no place and no spacing in the stack.
    title_->setVisible(!title.isEmpty());
}

QRectF OVCard::cardRect() const {
    return QRectF(rect()).adjusted(0, 0, 0, -shadowReach);
}

void OVCard::paintBackground(QPainter& painter, const QRectF& card, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Shadow: one down, blurred by about one: a half-strength rim under a full-strength copy.
    const qreal alpha = dark ? 0.35 : 0.08;
    // The copy's own alpha is chosen so that it and the rim beneath compound to exactly `alpha`
    // (1 - (1 - rim)(1 - copy) = alpha), not to the less that two halves would give.
    const qreal rim = alpha / 2;
    QColor shadow(Qt::black);
    shadow.setAlphaF(static_cast<float>(rim));
    painter.setBrush(shadow);
    painter.drawRoundedRect(card.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 1.0), OV::radiusL + 0.5,
                            OV::radiusL + 0.5);
    shadow.setAlphaF(static_cast<float>(1 - (1 - alpha) / (1 - rim)));
    painter.setBrush(shadow);
    painter.drawRoundedRect(card.translated(0, 1), OV::radiusL, OV::radiusL);
    // Surface, then the 1-wide border inside its edge.
    painter.setBrush(OV::surface(dark));
    painter.drawRoundedRect(card, OV::radiusL, OV::radiusL);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(OV::line(dark), 1.0));
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), OV::radiusL - 0.5, OV::radiusL - 0.5);
    painter.restore();
}

void OVCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter, cardRect(), Theme::isDark(this));
}

} // namespace ov
