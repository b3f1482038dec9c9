#include "OrvantaMac/Live/HandoverDialog.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/SpentKey.hpp"
#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/TextLines.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ov {
namespace {

using shell::qs;

// A name from another device on one line, without direction controls, cut to `longest` characters with the
// ellipsis (never half a surrogate pair).
QString cleanedName(const std::string& name, qsizetype longest) {
    return cleanedRun(qs(name), std::max<qsizetype>(0, longest - 1));
}

// The question with both names as they are given, each in an isolate of its own.
QString question(const QString& device, const QString& role) {
    const std::string deviceText = (QChar(0x2068) + device + QChar(0x2069)).toStdString();
    const std::string roleText = (QChar(0x2068) + role + QChar(0x2069)).toStdString();
    return qs(L10n::t("p.handover.body", {{"device", deviceText}, {"role", roleText}}));
}

// The lines `text` takes at `width` in `font`, broken as the body label breaks them.
int lineCount(const QString& text, const QFont& font, int width) {
    return static_cast<int>(lineSpans(text, font, width, QTextOption::WrapAtWordBoundaryOrAnywhere).size());
}

QFont buttonFont() {
    return OV::stage(17, QFont::Bold);
}

QString digits(int value) {
    return QString::number(value);
}

// The question as assistive technology reads it, from the overlay that has the focus while it is up: a modal
// dialog named by its title, described by the question (who asks for which role, as the card says it, the
// device's name not cut to the card's lines), whose value is the seconds left to answer.
class HandoverAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit HandoverAccessible(HandoverDialog* dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return digits(dialog()->remaining());
        return QAccessibleWidget::text(kind);
    }

    // The countdown is the dialog's to run: a screen reader reads it and cannot set it.
    QVariant currentValue() const override { return dialog()->remaining(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override {
        return std::max(dialog()->remaining(), dialog()->countdownFrom());
    }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    HandoverDialog* dialog() const { return static_cast<HandoverDialog*>(widget()); }
};

QAccessibleInterface* handoverAccessible(const QString&, QObject* object) {
    if (auto* dialog = qobject_cast<HandoverDialog*>(object)) return new HandoverAccessible(dialog);
    return nullptr;
}

} // namespace

// ---- Buttons
// ----------------------------------------------------------------------------------------------------

HandoverButton::HandoverButton(const QString& text, bool prominent, QWidget* parent)
    : QPushButton(parent), label_(text), prominent_(prominent) {
    // The label is drawn here; QPushButton's own text only names the button (with "&" kept as it is).
    QPushButton::setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setAccessibleName(text);
    setFont(buttonFont());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HandoverButton::sizeHint() const {
    const QFontMetricsF metrics(buttonFont(), this);
    // The label's whole ink (its bounding box can reach past its advance) plus the padding.
    const qreal text = std::max(metrics.horizontalAdvance(label_), metrics.boundingRect(label_).width());
    return {int(std::ceil(text)) + 2 + 2 * paddingH, int(std::ceil(metrics.height())) + 2 * paddingV};
}

QString HandoverButton::shownLabel() const {
    // Cut only when the button got less than its label needs; the padding is the last to go.
    const QFontMetrics metrics(buttonFont(), this);
    if (width() >= sizeHint().width()) return label_;
    return metrics.elidedText(label_, Qt::ElideRight, std::max(0, width() - 8));
}

void HandoverButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    else if (isDown())
        painter.setOpacity(0.75);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Dark colours whatever the window's scheme: the card is dark in both.
    if (prominent_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(OV::okStrong());
    } else {
        painter.setPen(QPen(OV::line(true), 1.0));
        painter.setBrush(OV::raised(true));
    }
    painter.drawRoundedRect(frame, radius, radius);
    painter.setFont(buttonFont());
    painter.setPen(prominent_ ? QColor(Qt::white) : OV::text(true));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shownLabel());
    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setPen(QPen(OV::accent(true), 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

// ---- The overlay
// ------------------------------------------------------------------------------------------------

QColor HandoverDialog::cardColor() {
    return OV::hex(0x141924);
}

HandoverDialog::HandoverDialog(AppModel& model, QWidget* host, Clock clock)
    : QWidget(host), model_(model), host_(host) {
    static const bool accessibleInstalled = (QAccessible::installFactory(handoverAccessible), true);
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("handoverDialog"));
    setAccessibleName(qs(L10n::t("p.handover.title")));
    // The overlay takes the focus while it is up, so keys never reach the page under it.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    hide();
    buildWidgets();
    // Each question shown takes no answer during its first second on screen.
    hold_ = new live::QuestionHold(
        *this, [this](bool answerable) { setAnswerable(answerable); }, std::move(clock));

    tick_.setInterval(1000);
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, &HandoverDialog::tick);

    host_->installEventFilter(this);
    connect(&model_, &AppModel::handoverAskChanged, this, &HandoverDialog::follow);
    follow();
}

HandoverDialog::~HandoverDialog() {
    // The host may be on its way out with the overlay; give back only what still exists.
    if (host_) host_->removeEventFilter(this);
    unlockHost();
}

void HandoverDialog::buildWidgets() {
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("handoverCard"));
    // Everything on the card is drawn in the dark scheme, in both schemes.
    new Theme(card_, true);
    card_->setAttribute(Qt::WA_StyledBackground, false);
    card_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    column->setSpacing(cardSpacing);

    title_ = new QLabel(qs(L10n::t("p.handover.title")), card_);
    title_->setObjectName(QStringLiteral("handoverTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(OV::title());
    title_->setAlignment(Qt::AlignCenter);
    QPalette titlePalette = title_->palette();
    QColor titleColour(Qt::white);
    titleColour.setAlphaF(0.85);
    titlePalette.setColor(QPalette::WindowText, titleColour);
    title_->setPalette(titlePalette);
    column->addWidget(title_);

    body_ = new OVLabel(QString(), OV::title(), Token::text, card_);
    body_->setObjectName(QStringLiteral("handoverBody"));
    body_->setAlignment(Qt::AlignCenter);
    body_->setMaximumLines(bodyLines);
    body_->installEventFilter(this);
    column->addWidget(body_);

    countdown_ = new QLabel(card_);
    countdown_->setObjectName(QStringLiteral("handoverCountdown"));
    countdown_->setTextFormat(Qt::PlainText);
    countdown_->setFont(OV::mono(52, QFont::Black));
    countdown_->setAlignment(Qt::AlignCenter);
    QPalette countdownPalette = countdown_->palette();
    countdownPalette.setColor(QPalette::WindowText, OV::warn());
    countdown_->setPalette(countdownPalette);
    column->addWidget(countdown_, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout();
    row->setSpacing(buttonSpacing);
    approve_ = new HandoverButton(qs(L10n::t("p.handover.approve")), true, card_);
    approve_->setObjectName(QStringLiteral("handoverApprove"));
    deny_ = new HandoverButton(qs(L10n::t("p.handover.deny")), false, card_);
    deny_->setObjectName(QStringLiteral("handoverDeny"));
    row->addStretch(1);
    row->addWidget(approve_);
    row->addWidget(deny_);
    row->addStretch(1);
    column->addLayout(row);
    connect(approve_, &QPushButton::clicked, this, [this] { answer(true); });
    connect(deny_, &QPushButton::clicked, this, [this] { answer(false); });

    // Return and Enter approve, Escape denies, wherever the focus is in the window. A line edit does not
    // claim these keys before shortcuts, so they reach the question even from a field. A held key's
    // repeats answer nothing: only a press made for the question does. The key that answered is spent
    // until it is let go: the focus is back on the page by then, and its repeats would press or send
    // what is there.
    const auto addShortcut = [this](int key, std::function<bool()> act) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [key, act = std::move(act)] {
            if (act()) live::SpentKey::spend(key);
        });
        shortcuts_.push_back(shortcut);
    };
    addShortcut(Qt::Key_Return, [this] { return answerReturn(); });
    addShortcut(Qt::Key_Enter, [this] { return answerReturn(); });
    addShortcut(Qt::Key_Escape, [this] { return answer(false); });

    // The card keeps its size as the countdown changes; only its position follows the host.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sideMargin, sideMargin, sideMargin, sideMargin);
    layout->addWidget(card_, 0, Qt::AlignCenter);
}

QString HandoverDialog::questionText(const HandoverAskedPayload& ask, qsizetype deviceLength) {
    return question(cleanedName(ask.deviceName, std::min<qsizetype>(deviceLength, longestName)),
                    cleanedName(ask.roleName, longestName));
}

QString HandoverDialog::fittedQuestion(const HandoverAskedPayload& ask, const QFont& font, int width,
                                       int lines) {
    const QString device = cleanedName(ask.deviceName, longestName);
    const QString role = cleanedName(ask.roleName, longestName);
    const auto withDevice = [&](qsizetype kept) {
        if (kept >= device.size()) return question(device, role);
        // Cut at a space, the ellipsis follows the last word.
        QString cut = boundedText(device, kept);
        cut.chop(1);
        while (cut.endsWith(QLatin1Char(' ')))
            cut.chop(1);
        return question(cut + QChar(0x2026), role);
    };
    const QString whole = withDevice(device.size());
    if (width <= 0 || lineCount(whole, font, width) <= lines) return whole;
    // The longest start of the name that still fits; none of it (only the ellipsis) when even that leaves
    // the role too long for the lines, so that as much of the role as can be is shown.
    qsizetype fits = 0;
    qsizetype tooLong = device.size();
    while (tooLong - fits > 1) {
        const qsizetype middle = fits + (tooLong - fits) / 2;
        if (lineCount(withDevice(middle), font, width) <= lines)
            fits = middle;
        else
            tooLong = middle;
    }
    return withDevice(fits);
}

void HandoverDialog::follow() {
    const auto& ask = model_.handoverAsk();
    if (ask)
        showAsk(*ask);
    else
        hideAsk();
}

void HandoverDialog::showAsk(const HandoverAskedPayload& ask) {
    // Coming up, the whole question first, so that the card is laid out for it.
    if (isHidden()) fitQuestion(0);
    const bool fresh = requestId_ != ask.requestId;
    requestId_ = ask.requestId;
    // A new question (another request) starts its own countdown and its own first second (a click meant
    // for the one it replaces must not answer it); the same one shown again keeps both.
    if (fresh) {
        restartCountdown(ask.expiresInSec);
        hold_->hold();
    }
    // Read by screen readers with the title; set only when it changed (each change is announced).
    const QString spoken = questionText(ask);
    if (accessibleDescription() != spoken) setAccessibleDescription(spoken);
    if (isHidden()) {
        fitToHost();
        show();
        raise();
        lockHost();
        setFocus(Qt::OtherFocusReason);
    }
    // Then fitted to the width the body has; until it is on screen (the window is closed), its first
    // resize fits it.
    fitQuestion(body_->isVisible() ? body_->contentsRect().width() - 2 * body_->margin() : 0);
    if (fresh) Q_EMIT askShown();
}

void HandoverDialog::fitQuestion(int width) {
    const auto& ask = model_.handoverAsk();
    if (!ask) return;
    const QString text = fittedQuestion(*ask, body_->font(), width, bodyLines);
    body_->setText(text);
    // A name cut to fit is there whole (to its bound) in the tool tip.
    const QString whole = questionText(*ask);
    body_->setToolTipText(text == whole ? QString() : whole);
}

void HandoverDialog::hideAsk() {
    tick_.stop();
    requestId_.reset();
    remaining_ = 0;
    countdownFrom_ = 0;
    hold_->stop();
    if (isHidden()) return;
    hide();
    unlockHost();
}

void HandoverDialog::restartCountdown(std::int64_t seconds) {
    tick_.stop();
    remaining_ = static_cast<int>(std::clamp<std::int64_t>(seconds, 0, longestCountdown));
    countdownFrom_ = remaining_;
    // Wide enough for the first value, so each later tick changes the text and never the layout.
    const QFontMetrics metrics(countdown_->font());
    const QString widest(digits(remaining_).size(), QLatin1Char('0'));
    countdown_->setFixedSize(metrics.horizontalAdvance(widest) + 4, metrics.height());
    showRemaining();
    if (remaining_ >= 1) tick_.start();
}

void HandoverDialog::tick() {
    remaining_ = std::max(0, remaining_ - 1);
    // At zero the question stays, both buttons still answer, until the model's expiry clears it.
    if (remaining_ == 0) tick_.stop();
    showRemaining();
}

void HandoverDialog::showRemaining() {
    countdown_->setText(digits(remaining_));
    countdown_->setAccessibleName(digits(remaining_));
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, remaining_);
        QAccessible::updateAccessibility(&changed);
    }
    Q_EMIT remainingChanged(remaining_);
}

bool HandoverDialog::answer(bool approved) {
    if (isHidden() || !answerable_ || !model_.handoverAsk()) return false;
    // The model clears the ask at once, which hides the overlay; the message goes out on its own task.
    model_.answerHandover(approved);
    return true;
}

bool HandoverDialog::answerReturn() {
    // Return presses the focused control; with the focus on the question itself, the default answer.
    return answer(!deny_->hasFocus());
}

void HandoverDialog::setAnswerable(bool answerable) {
    // Keep the focus on the question rather than let it fall onto the other button or out of the overlay.
    if (!answerable && (approve_->hasFocus() || deny_->hasFocus()) && !isHidden())
        setFocus(Qt::OtherFocusReason);
    approve_->setEnabled(answerable);
    deny_->setEnabled(answerable);
    for (QShortcut* shortcut : shortcuts_)
        shortcut->setEnabled(answerable);
    answerable_ = answerable;
}

void HandoverDialog::fitToHost() {
    setGeometry(host_->rect());
    card_->setMaximumWidth(std::max(0, host_->width() - 2 * sideMargin));
}

void HandoverDialog::lockHost() {
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus != this && !isAncestorOf(focus) && host_->window()->isAncestorOf(focus))
        focusBefore_ = focus;
    else
        focusBefore_ = nullptr;
    for (QObject* child : host_->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget == this || widget->isWindow() || !widget->isEnabled()) continue;
        widget->setEnabled(false);
        disabled_.emplace_back(widget);
    }
}

void HandoverDialog::unlockHost() {
    for (const QPointer<QWidget>& widget : disabled_)
        if (widget) widget->setEnabled(true);
    disabled_.clear();
    if (focusBefore_ && focusBefore_->isEnabled() && focusBefore_->isVisible())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    focusBefore_ = nullptr;
}

bool HandoverDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_ && event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        if (width != static_cast<QResizeEvent*>(event)->oldSize().width())
            fitQuestion(width - body_->contentsMargins().left() - body_->contentsMargins().right() -
                        2 * body_->margin());
    }
    if (watched == host_) {
        switch (event->type()) {
        case QEvent::Resize:
            fitToHost();
            break;
        case QEvent::ChildAdded: {
            // A page built while the question is up goes under the overlay and stays out of reach.
            auto* widget = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
            if (!isHidden() && widget && widget != this && !widget->isWindow()) {
                if (widget->isEnabled()) {
                    widget->setEnabled(false);
                    disabled_.emplace_back(widget);
                }
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (!isHidden()) raise();
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// No key reaches the page under the question, answered or not.
void HandoverDialog::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void HandoverDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor scrim(Qt::black);
    scrim.setAlphaF(scrimOpacity);
    painter.fillRect(rect(), scrim);
    QPainterPath card;
    card.addRoundedRect(QRectF(card_->geometry()), cardRadius, cardRadius);
    painter.fillPath(card, cardColor());
}

// Clicks and the wheel on the scrim end here: nothing under the overlay is reached.
void HandoverDialog::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void HandoverDialog::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void HandoverDialog::wheelEvent(QWheelEvent* event) {
    event->accept();
}

// ---- Bringing the window forward
// --------------------------------------------------------------------------------

HandoverAttention::HandoverAttention(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    connect(&model_, &AppModel::handoverAskChanged, this, [this] {
        const auto& ask = model_.handoverAsk();
        if (!ask) {
            lastRequest_.reset();
            return;
        }
        if (lastRequest_ == ask->requestId) return;
        lastRequest_ = ask->requestId;
        Q_EMIT bringForwardRequested();
    });
}

void HandoverAttention::bringForward(QWidget* window) {
    if (window) shell::bringForward(*window);
}

} // namespace ov
