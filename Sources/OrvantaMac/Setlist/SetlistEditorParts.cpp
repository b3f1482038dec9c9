#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <algorithm>

namespace ov::setlist {

using live::text;

namespace {

void paintCapsule(QWidget& widget, const QColor& fill) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(widget.rect());
    // A wrapped line keeps rounded ends without turning into an ellipse.
    const qreal radius = std::min<qreal>(box.height() / 2, 14);
    QPainterPath capsule;
    capsule.addRoundedRect(box, radius, radius);
    painter.fillPath(capsule, fill);
}

} // namespace

void growing(QWidget* cell, int minimum) {
    cell->setMinimumWidth(minimum);
    cell->setSizePolicy(QSizePolicy::Ignored, cell->sizePolicy().verticalPolicy());
}

editor::BoundLineEdit* takeValueEdit(ValueEdits& values, const SetlistField& field) {
    const auto old = std::find_if(values.begin(), values.end(),
                                  [&](const auto& entry) { return entry.first == field.id; });
    if (old == values.end() || !old->second) return nullptr;
    editor::BoundLineEdit* edit = old->second;
    old->second = nullptr;
    const QString label = QString::fromStdString(field.label);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    return edit;
}

// ---- CapsuleLabel
// --------------------------------------------------------------------------------------------------

CapsuleLabel::CapsuleLabel(const QString& text, Token tone, Token fill, qreal fillAlpha, QWidget* parent)
    : QWidget(parent), label_(new OVLabel(text, OV::caption(), tone, this)), tone_(tone), fill_(fill),
      fillAlpha_(fillAlpha) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(label_);
    // A long text (a refusal) wraps onto more lines rather than being cut at the line's end.
    label_->setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

QString CapsuleLabel::text() const {
    return label_->text();
}

void CapsuleLabel::setText(const QString& text) {
    label_->setText(text);
    updateGeometry();
    setAccessibleName(text);
}

QSize CapsuleLabel::sizeHint() const {
    const QMargins margins = layout()->contentsMargins();
    const QFontMetrics metrics(label_->font());
    // As wide as its widest line: a failure's detail stands on a line of its own. Two pixels of slack: the
    // text is measured in fractions and would wrap at an exact fit.
    int widest = 0;
    for (const QString& line : label_->text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return {widest + 2 + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize CapsuleLabel::minimumSizeHint() const {
    // A long text wraps rather than widen what holds it.
    const QSize hint = sizeHint();
    const QMargins margins = layout()->contentsMargins();
    return {
        std::min(hint.width(), 4 * QFontMetrics(label_->font()).height() + margins.left() + margins.right()),
        hint.height()};
}

int CapsuleLabel::heightForWidth(int width) const {
    const QMargins margins = layout()->contentsMargins();
    const int inside = std::max(1, width - margins.left() - margins.right());
    return label_->heightForWidth(inside) + margins.top() + margins.bottom();
}

void CapsuleLabel::setTones(Token tone, Token fill) {
    tone_ = tone;
    fill_ = fill;
    label_->setTone(tone);
    update();
}

void CapsuleLabel::paintEvent(QPaintEvent*) {
    QColor fill = Theme::color(this, fill_);
    fill.setAlphaF(fillAlpha_);
    paintCapsule(*this, fill);
}

// ---- FieldChip
// -----------------------------------------------------------------------------------------------------

FieldChip::FieldChip(std::string fieldId, const QString& label, QWidget* parent,
                     live::TwoStepGuard::Clock guardClock)
    : QWidget(parent), guard_(std::move(guardClock)), fieldId_(std::move(fieldId)), label_(label) {
    setObjectName(QStringLiteral("fieldChip"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 1, 4, 1);
    row->setSpacing(4);
    using Look = live::LiveButton::Look;
    name_ = new live::LiveButton(label, Look::borderless, Token::text, this);
    name_->setObjectName(QStringLiteral("chipName"));
    setPlainToolTip(name_, text("p.setlist.renameColumnHelp"));
    rename_ = new QLineEdit(this);
    rename_->setObjectName(QStringLiteral("chipRename"));
    rename_->setFixedWidth(110);
    rename_->hide();
    remove_ = new live::LiveButton(QString(), Look::borderless, Token::muted, this);
    remove_->setObjectName(QStringLiteral("chipRemove"));
    remove_->setSymbol(QStringLiteral("xmark"));
    remove_->setFixedSize(22, 22);
    confirm_ = new live::LiveButton(text("p.setlist.removeColumnConfirm"), Look::prominent,
                                    Token::dangerStrong, this);
    confirm_->setObjectName(QStringLiteral("chipConfirm"));
    confirm_->hide();
    showAccessibleNames();
    row->addWidget(name_);
    row->addWidget(rename_);
    row->addWidget(remove_);
    row->addWidget(confirm_);
    connect(name_, &QAbstractButton::clicked, this, [this] { Q_EMIT renameClicked(fieldId_); });
    connect(rename_, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT renameCommitted(fieldId_, rename_->text()); });
    // Escape leaves the rename as it came, without a word.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), rename_);
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] { Q_EMIT renameCancelled(fieldId_); });
    // The field gives the keyboard back to the name it stood in for, the question to the "xmark" and back.
    FocusHandOver::link(*rename_, *name_);
    FocusHandOver::link(*remove_, *confirm_);
    FocusHandOver::link(*confirm_, *remove_);
    connect(remove_, &QAbstractButton::clicked, this, [this] { Q_EMIT removeClicked(fieldId_); });
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
        // The question stands where the "xmark" was: a click too soon after it showed is the rest of a
        // double click. A question left showing (a refused removal) counts a further click from this one.
        if (!guard_.confirm()) return;
        guard_.arm();
        Q_EMIT removeConfirmed(fieldId_);
    });
}

void FieldChip::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    name_->setLabel(label);
    showAccessibleNames();
}

void FieldChip::showAccessibleNames() {
    // The question and the buttons say which column they act on: a screen reader reads them alone.
    rename_->setAccessibleName(label_);
    remove_->setAccessibleName(text("p.common.delete") + QStringLiteral(" · ") + label_);
    confirm_->setAccessibleName(text("p.setlist.removeColumnConfirm") + QStringLiteral(" · ") + label_);
}

void FieldChip::setRenaming(bool on) {
    if (on == isRenaming()) return;
    if (on) {
        // A rename starts from the label; text typed for an earlier rename is gone.
        // The field takes the focus before the name hides: the name's focus would go on to the "xmark".
        rename_->setText(label_);
        rename_->show();
        rename_->setFocus(Qt::OtherFocusReason);
        rename_->selectAll();
        name_->hide();
    } else {
        // The name shows before the field hides, so that the keyboard goes straight back to it.
        name_->show();
        rename_->hide();
        rename_->clear();
    }
}

bool FieldChip::isRenaming() const {
    return !rename_->isHidden();
}

void FieldChip::setConfirming(bool on) {
    if (on == isConfirming()) return;
    if (on)
        guard_.arm();
    else
        guard_.disarm();
    // What comes shows before what goes hides: the keyboard goes straight over.
    (on ? confirm_ : remove_)->show();
    (on ? remove_ : confirm_)->hide();
}

bool FieldChip::isConfirming() const {
    return !confirm_->isHidden();
}

void FieldChip::paintEvent(QPaintEvent*) {
    QColor fill = Theme::color(this, Token::accent);
    fill.setAlphaF(0.1);
    paintCapsule(*this, fill);
}

// ---- SurfacePanel
// --------------------------------------------------------------------------------------------------

SurfacePanel::SurfacePanel(QWidget* parent) : QWidget(parent) {}

void SurfacePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), OV::radiusL, OV::radiusL);
    painter.fillPath(shape, Theme::color(this, Token::surface));
}

} // namespace ov::setlist
