#include "OrvantaMac/Editor/EditFields.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

#include <algorithm>

namespace ov::editor {

// ---- BoundLineEdit
// ---------------------------------------------------------------------------------------------------

BoundLineEdit::BoundLineEdit(const QString& placeholder, int maxWidth, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    if (maxWidth > 0) setMaximumWidth(maxWidth);
    connect(this, &QLineEdit::textEdited, this, &BoundLineEdit::edited);
}

void BoundLineEdit::setTextIfChanged(const QString& text) {
    if (this->text() == text) return;
    // Another card changed the value: show it, keeping the cursor where it was as far as the text allows.
    const int cursor = cursorPosition();
    setText(text);
    // A field the operator is not in shows the start of a long text, not its end.
    setCursorPosition(hasFocus() ? std::min(cursor, static_cast<int>(text.size())) : 0);
}

// ---- IdPicker
// --------------------------------------------------------------------------------------------------------

IdPicker::IdPicker(int width, const QString& accessibleName, QWidget* parent) : QComboBox(parent) {
    setAccessibleName(accessibleName);
    if (width > 0)
        setFixedWidth(width);
    else
        setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the operator's choice writes; a fill or a programmatic selection does not.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(ids_.size()))
            emit picked(ids_[static_cast<std::size_t>(index)]);
    });
}

void IdPicker::setOptions(const std::vector<Option>& options) {
    const QSignalBlocker blocker(this);
    const bool sameIds =
        std::equal(options.begin(), options.end(), ids_.begin(), ids_.end(),
                   [](const Option& option, const std::string& id) { return option.id == id; });
    if (sameIds) {
        for (int i = 0; i < count(); ++i) {
            const QString& text = options[static_cast<std::size_t>(i)].text;
            if (itemText(i) != text) setItemText(i, text);
        }
        return;
    }
    const std::optional<std::string> shown = currentId();
    clear();
    ids_.clear();
    for (const Option& option : options) {
        addItem(option.text);
        ids_.push_back(option.id);
    }
    ++refills_;
    setCurrentId(shown.value_or(std::string()));
}

void IdPicker::setCurrentId(const std::string& id) {
    const QSignalBlocker blocker(this);
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    const int index = it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
    if (currentIndex() != index) setCurrentIndex(index);
}

std::optional<std::string> IdPicker::currentId() const {
    const int index = currentIndex();
    if (index < 0 || index >= static_cast<int>(ids_.size())) return std::nullopt;
    return ids_[static_cast<std::size_t>(index)];
}

// ---- ColorSwatchButton
// -----------------------------------------------------------------------------------------------

ColorSwatchButton::ColorSwatchButton(const QString& accessibleName, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent), colour_(OV::production()) {
    setAccessibleName(accessibleName);
    if (!toolTip.isEmpty()) setToolTip(toolTip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ColorSwatchButton::setColor(const std::string& color) {
    const QColor next = OV::roleColor(std::string_view(color));
    if (next == colour_) return;
    colour_ = next;
    update();
}

QSize ColorSwatchButton::sizeHint() const {
    return {22, 22};
}

void ColorSwatchButton::focusInEvent(QFocusEvent* event) {
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void ColorSwatchButton::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) painter.setOpacity(0.75);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
    painter.fillPath(shape, colour_);
    if (hasFocus() && focusByKey_) {
        painter.setPen(QPen(OV::selection(dark), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

// ---- TrashButton
// -----------------------------------------------------------------------------------------------------

TrashButton::TrashButton(int symbolSize, const QString& toolTip, QWidget* parent)
    : LiveButton(QString(), Look::bordered, Token::danger, parent) {
    setSymbol(QStringLiteral("trash"));
    // The symbol is as tall as a line of the button's font.
    QFont small = font();
    small.setPixelSize(std::max(8, symbolSize));
    setFont(small);
    if (!toolTip.isEmpty()) setToolTip(toolTip);
    setAccessibleName(toolTip.isEmpty() ? live::text("p.common.delete") : toolTip);
}

// ---- orderTabs
// ------------------------------------------------------------------------------------------------------

void orderTabs(QWidget& card, const std::vector<QWidget*>& controls, QWidget* last) {
    // The run starts after the nearest focusable widget before the card's controls, outside the card.
    QWidget* anchor = nullptr;
    for (QWidget* w = last->previousInFocusChain(); w && w != last; w = w->previousInFocusChain())
        if (w->focusPolicy() != Qt::NoFocus && w != &card && !card.isAncestorOf(w)) {
            anchor = w;
            break;
        }
    QWidget* previous = anchor;
    for (QWidget* control : controls) {
        if (previous) QWidget::setTabOrder(previous, control);
        previous = control;
    }
    if (previous) QWidget::setTabOrder(previous, last);
}

} // namespace ov::editor
