#include "OrvantaMac/Widgets/EditFields.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>
#include <QtMath>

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

// ---- ChoiceList
// ------------------------------------------------------------------------------------------------------

ChoiceList::ChoiceList(QObject* parent) : QAbstractListModel(parent) {}

void ChoiceList::setChoices(const std::vector<Choice>& choices) {
    if (choices == choices_) return;
    const bool sameIds =
        std::equal(choices.begin(), choices.end(), choices_.begin(), choices_.end(),
                   [](const Choice& next, const Choice& shown) { return next.id == shown.id; });
    if (!sameIds) {
        beginResetModel();
        choices_ = choices;
        endResetModel();
        return;
    }
    // By position: two choices may share an id (a role and a group of the same id in one list), and a
    // rename by id would rewrite the first of them.
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].text == choices_[i].text) continue;
        choices_[i].text = choices[i].text;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
    }
}

bool ChoiceList::rename(const std::string& id, const QString& text) {
    const int row = indexOf(id);
    if (row < 0) return false;
    QString& shown = choices_[static_cast<std::size_t>(row)].text;
    if (shown == text) return true;
    shown = text;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

int ChoiceList::indexOf(const std::string& id) const {
    const auto it =
        std::find_if(choices_.begin(), choices_.end(), [&](const Choice& choice) { return choice.id == id; });
    return it == choices_.end() ? -1 : static_cast<int>(it - choices_.begin());
}

int ChoiceList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(choices_.size());
}

QVariant ChoiceList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(choices_.size())) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole)
        return choices_[static_cast<std::size_t>(index.row())].text;
    return {};
}

// ---- IdPicker
// --------------------------------------------------------------------------------------------------------

namespace {

// What assistive technology reads of a picker: a combo box named by what it picks (its accessible name, the
// words of the label beside it or of its row), whose value is the choice it shows. The toolkit's combo box
// reads its choice as its name on Linux, so that the microphone and the speaker pickers both said
// "Automatic — system default" and a device's role picker said only "FOH". Its list of choices, the open
// and press actions and the focus action stay as the toolkit's.
class IdPickerAccessible final : public QAccessibleWidget {
public:
    explicit IdPickerAccessible(IdPicker* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return picker()->currentText();
        if (kind == QAccessible::Name) {
            const QString name = picker()->accessibleName();
            return name.isEmpty() ? picker()->currentText() : name;
        }
        return QAccessibleWidget::text(kind);
    }

    // The list the choices drop down in.
    int childCount() const override { return picker()->view() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && picker()->view() ? QAccessible::queryAccessibleInterface(picker()->view())
                                              : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && picker()->view() && child->object() == picker()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        names << showMenuAction() << pressAction();
        return names;
    }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!picker()->isEnabled()) return;
        if (picker()->popupOpen())
            picker()->hidePopup();
        else
            picker()->showPopup();
    }

private:
    IdPicker* picker() const { return static_cast<IdPicker*>(widget()); }
};

QAccessibleInterface* idPickerAccessible(const QString&, QObject* object) {
    if (auto* picker = qobject_cast<IdPicker*>(object)) return new IdPickerAccessible(picker);
    return nullptr;
}

} // namespace

IdPicker::IdPicker(int width, const QString& accessibleName, QWidget* parent) : QComboBox(parent) {
    static const bool accessibleInstalled = (QAccessible::installFactory(idPickerAccessible), true);
    Q_UNUSED(accessibleInstalled);
    setAccessibleName(accessibleName);
    // A click or Tab focuses it; a wheel turned over it alone does not (see wheelEvent).
    setFocusPolicy(Qt::StrongFocus);
    if (width > 0)
        setFixedWidth(width);
    else
        setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the operator's choice writes; a fill or a programmatic selection does not.
    connect(this, &QComboBox::activated, this, [this](int index) {
        const std::vector<Option>& shown = choices();
        if (index < 0 || index >= static_cast<int>(shown.size())) return;
        const std::string id = shown[static_cast<std::size_t>(index)].id;
        wanted_ = id;
        emit picked(id);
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

const std::vector<IdPicker::Option>& IdPicker::choices() const {
    static const std::vector<Option> none;
    if (!shared_) return options_;
    return list_ ? list_->choices() : none;
}

void IdPicker::leaveSharedList() {
    if (!shared_) return;
    // Only the picker's own connection: the combo box's are its business.
    disconnect(refilled_);
    shared_ = false;
    list_ = nullptr;
    options_.clear();
    const QSignalBlocker blocker(this);
    // A model of the combo box's own again, which it deletes when it is given another.
    setModel(new QStandardItemModel(0, 1, this));
    ++refills_;
}

void IdPicker::showPopup() {
    // The list's window exists from here on: watched so that choices given while it is open are shown
    // once it has closed, however it closes (a pick, Escape, a click elsewhere).
    if (!popup_) {
        popup_ = view()->window();
        if (popup_ && popup_ != window()) popup_->installEventFilter(this);
    }
    QComboBox::showPopup();
}

bool IdPicker::popupOpen() const {
    return popup_ && popup_ != window() && popup_->isVisible();
}

bool IdPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popup_ && event->type() == QEvent::Hide && pending_) {
        // On a later turn: a pick closes the list before the combo box reports the row picked, and that
        // row must still be one of the choices the operator saw.
        QMetaObject::invokeMethod(this, &IdPicker::applyPending, Qt::QueuedConnection);
    }
    return QComboBox::eventFilter(watched, event);
}

void IdPicker::applyPending() {
    if (!pending_ || popupOpen()) return;
    const std::vector<Option> next = std::move(*pending_);
    pending_.reset();
    setOptions(next);
}

void IdPicker::setOptions(const std::vector<Option>& options) {
    if (popupOpen()) {
        // The rows under the operator's pointer do not move while the list is open.
        pending_ = options;
        return;
    }
    pending_.reset();
    leaveSharedList();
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
    clear();
    options_ = options;
    for (const Option& option : options)
        addItem(option.text);
    ++refills_;
    showWanted();
}

void IdPicker::setChoiceList(ChoiceList* list) {
    if (!list) {
        leaveSharedList();
        setOptions({});
        return;
    }
    // A list shown from now on: choices that waited for the popup to close are no longer wanted.
    pending_.reset();
    if (shared_ && list_ == list) return;
    disconnect(refilled_);
    const QSignalBlocker blocker(this);
    shared_ = true;
    list_ = list;
    options_.clear();
    setModel(list);
    // The combo box has let go of its current row when the list was filled anew: the wanted id is shown
    // again, among the new choices.
    refilled_ = connect(list, &QAbstractItemModel::modelReset, this, [this] {
        ++refills_;
        showWanted();
    });
    ++refills_;
    showWanted();
}

void IdPicker::setCurrentId(const std::string& id) {
    wanted_ = id;
    showWanted();
}

void IdPicker::showWanted() {
    const std::vector<Option>& shown = choices();
    const auto it =
        std::find_if(shown.begin(), shown.end(), [&](const Option& option) { return option.id == wanted_; });
    const int index = it == shown.end() ? -1 : static_cast<int>(it - shown.begin());
    if (currentIndex() == index) return;
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
}

std::optional<std::string> IdPicker::currentId() const {
    const std::vector<Option>& shown = choices();
    const int index = currentIndex();
    if (index < 0 || index >= static_cast<int>(shown.size())) return std::nullopt;
    return shown[static_cast<std::size_t>(index)].id;
}

// ---- ColorSwatchButton
// -----------------------------------------------------------------------------------------------

ColorSwatchButton::ColorSwatchButton(const QString& accessibleName, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent), colour_(OV::production()) {
    setAccessibleName(accessibleName);
    if (!toolTip.isEmpty()) setPlainToolTip(this, toolTip);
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
    if (!toolTip.isEmpty()) setPlainToolTip(this, toolTip);
    setAccessibleName(toolTip.isEmpty() ? live::text("p.common.delete") : toolTip);
}

// ---- describe, makeAddButton
// ----------------------------------------------------------------------------------------------

void describe(const QString& description, std::initializer_list<QWidget*> controls) {
    for (QWidget* control : controls)
        if (control->accessibleDescription() != description) control->setAccessibleDescription(description);
}

live::LiveButton* makeAddButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* add = new live::LiveButton(text, live::LiveButton::Look::bordered, {}, parent);
    add->setObjectName(objectName);
    add->setSymbol(QStringLiteral("plus"));
    return add;
}

} // namespace ov::editor
