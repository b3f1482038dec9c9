#include "OrvantaMac/Widgets/EditorButtons.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/PlainText.hpp"

#include <QPainter>
#include <QPainterPath>

namespace ov::editor {

TwoStepButton::TwoStepButton(const QString& label, const QString& question, Token questionTint,
                             QWidget* parent, live::TwoStepGuard::Clock clock)
    : LiveButton(label, Look::bordered, std::nullopt, parent), guard_(std::move(clock)), restingLabel_(label),
      question_(question), questionTint_(questionTint) {
    connect(this, &QPushButton::clicked, this, &TwoStepButton::clickedOnce);
}

void TwoStepButton::clickedOnce() {
    if (!armed_) {
        Q_EMIT firstClicked();
        return;
    }
    // The question took the place of the label under the pointer: a click that follows the arming one too
    // closely is the rest of a double click, not an answer.
    if (!guard_.confirm()) return;
    // Still showing the question until the owner says otherwise (a refused action): a further click counts
    // from this one.
    guard_.arm();
    Q_EMIT confirmed();
}

void TwoStepButton::setArmed(bool armed) {
    if (armed == armed_) return;
    armed_ = armed;
    if (armed)
        guard_.arm();
    else
        guard_.disarm();
    setLook(armed ? Look::prominent : Look::bordered);
    setTint(armed ? std::optional<Token>(questionTint_) : std::nullopt);
    setSymbol(armed ? QString() : restingSymbol_);
    setLabel(armed ? question_ : restingLabel_);
}

void TwoStepButton::rearm() {
    if (armed_) guard_.arm();
}

void TwoStepButton::setRestingSymbol(const QString& name) {
    restingSymbol_ = name;
    if (!armed_) setSymbol(name);
}

void TwoStepButton::sizeToLongerLabel() {
    setSizeTemplates({restingLabel_, question_});
}

CapsuleTag::CapsuleTag(const QString& text, Token tone, QWidget* parent) : QWidget(parent), tone_(tone) {
    setFont(OV::caption());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(text);
}

void CapsuleTag::setText(const QString& text) {
    const QString bounded = boundedText(text);
    if (bounded == text_) return;
    text_ = bounded;
    setAccessibleName(text_);
    updateGeometry();
    update();
}

QSize CapsuleTag::sizeHint() const {
    const QFontMetrics metrics(font());
    // One pixel of slack: the text is measured in fractions and would be clipped at an exact fit.
    return {metrics.horizontalAdvance(text_) + 2 * insetX + 1, metrics.height() + 2 * insetY};
}

void CapsuleTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const qreal radius = box.height() / 2;
    QColor wash = Theme::color(this, tone_);
    wash.setAlphaF(0.15);
    QPainterPath capsule;
    capsule.addRoundedRect(box, radius, radius);
    painter.fillPath(capsule, wash);
    painter.setPen(Theme::ink(this, tone_));
    painter.setFont(font());
    const int own = text_.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | own, text_);
}

} // namespace ov::editor
