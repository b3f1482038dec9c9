#include "OrvantaMac/Editor/EditFields.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtMath>
#include <QWheelEvent>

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

QSize BoundLineEdit::sizeHint() const {
    const QSize own = QLineEdit::sizeHint();
    if (maximumWidth() >= QWIDGETSIZE_MAX) return own;
    return {maximumWidth(), own.height()};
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
    // A click or Tab focuses it; a wheel turned over it alone does not (see wheelEvent).
    setFocusPolicy(Qt::StrongFocus);
    if (width > 0)
        setFixedWidth(width);
    else
        setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the operator's choice writes; a fill or a programmatic selection does not.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(options_.size()))
            emit picked(options_[static_cast<std::size_t>(index)].id);
    });
}

QSize IdPicker::sizeHint() const {
    if (minimumWidth() != maximumWidth()) return QComboBox::sizeHint();
    // A picker of a fixed width: its height is that of a line of its font in the style's frame, as a combo
    // box without icons computes it, without measuring each choice's name the first time it is asked (a
    // target picker holds every role of the show, and every row's layout asks).
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize line(maximumWidth(), std::max(qCeil(QFontMetricsF(fontMetrics()).height()), 14) + 2);
    return {maximumWidth(), style()->sizeFromContents(QStyle::CT_ComboBox, &option, line, this).height()};
}

QSize IdPicker::minimumSizeHint() const {
    if (minimumWidth() != maximumWidth()) return QComboBox::minimumSizeHint();
    return sizeHint();
}

void IdPicker::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        // Left to the widgets beneath: the page scrolls and the show stays as it is.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void IdPicker::setOptions(const std::vector<Option>& options) {
    if (options == options_) return;
    const QSignalBlocker blocker(this);
    const bool sameIds =
        std::equal(options.begin(), options.end(), options_.begin(), options_.end(),
                   [](const Option& next, const Option& shown) { return next.id == shown.id; });
    if (sameIds) {
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].text != options_[i].text) setItemText(static_cast<int>(i), options[i].text);
        options_ = options;
        return;
    }
    const std::optional<std::string> shown = currentId();
    clear();
    options_ = options;
    for (const Option& option : options)
        addItem(option.text);
    ++refills_;
    setCurrentId(shown.value_or(std::string()));
}

void IdPicker::setCurrentId(const std::string& id) {
    const auto it =
        std::find_if(options_.begin(), options_.end(), [&](const Option& option) { return option.id == id; });
    const int index = it == options_.end() ? -1 : static_cast<int>(it - options_.begin());
    if (currentIndex() == index) return;
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
}

std::optional<std::string> IdPicker::currentId() const {
    const int index = currentIndex();
    if (index < 0 || index >= static_cast<int>(options_.size())) return std::nullopt;
    return options_[static_cast<std::size_t>(index)].id;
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

// The face is 22 x 22; the two pixels around it hold the focus ring.
QSize ColorSwatchButton::sizeHint() const {
    return {26, 26};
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

// ---- targetsFingerprint
// ----------------------------------------------------------------------------------------------

std::string targetsFingerprint(const ShowWorkingCopy::Copy& copy) {
    std::string print;
    const auto add = [&](const std::string& id, const std::string& name) {
        // Lengths first: no two different lists give the same text.
        print += std::to_string(id.size()) + ':' + id + std::to_string(name.size()) + ':' + name;
    };
    for (const Role& role : copy.roles)
        add(role.id, role.name);
    print += '|';
    for (const Group& group : copy.groups)
        add(group.id, group.name);
    return print;
}

void describe(const QString& description, std::initializer_list<QWidget*> controls) {
    for (QWidget* control : controls)
        if (control->accessibleDescription() != description) control->setAccessibleDescription(description);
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
