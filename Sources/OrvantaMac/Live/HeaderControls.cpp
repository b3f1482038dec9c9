#include "OrvantaMac/Live/HeaderControls.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/PlainText.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QFontMetrics>
#include <QVariantAnimation>

#include <algorithm>

namespace ov::live {

// ---- Silence -------------------------------------------------------------------------------------------

SilenceArmedButton::SilenceArmedButton(AppModel& model, QWidget* parent, TwoStepGuard::Clock clock)
    : LiveButton(QString(), Look::bordered, std::nullopt, parent), model_(model), guard_(clock),
      sent_(std::move(clock)) {
    setObjectName(QStringLiteral("silenceButton"));
    disarmTimer_.setObjectName(QStringLiteral("disarmTimer"));
    disarmTimer_.setSingleShot(true);
    disarmTimer_.setInterval(disarmAfterMs);
    connect(&disarmTimer_, &QTimer::timeout, this, &SilenceArmedButton::disarm);
    connect(this, &QPushButton::clicked, this, &SilenceArmedButton::clickedOnce);
    // Whoever changed the mode (this button, the tray panel, another client of the server), an armed
    // button must not fire on a state the operator did not see when arming it.
    connect(&model_, &AppModel::silenceActiveChanged, this, &SilenceArmedButton::disarm);
    refresh();
}

void SilenceArmedButton::disarm() {
    disarmTimer_.stop();
    guard_.disarm();
    refresh();
}

void SilenceArmedButton::clickedOnce() {
    if (model_.silenceActive()) {
        // The second click of a double click that switched silence on leaves it on.
        if (!sent_.acceptPress()) return;
        model_.toggleSilence();
        disarm();
        return;
    }
    if (!guard_.armed()) {
        guard_.arm();
        disarmTimer_.start();
        refresh();
        return;
    }
    // A second click inside the guard time is ignored: armed still, the 8 s still counted from the arming.
    if (!guard_.confirm()) return;
    sent_.arm();
    model_.toggleSilence();
    disarm();
}

namespace {

enum class SilenceState { idle, armed, on };

QFont silenceFont(SilenceState state) {
    return OV::stage(13, state == SilenceState::armed ? QFont::Bold : QFont::Normal);
}

QString silenceLabel(SilenceState state) {
    switch (state) {
    case SilenceState::idle:
        return live::text("p.live.silentMode");
    case SilenceState::armed:
        return live::text("p.live.silenceArmed");
    case SilenceState::on:
        return live::text("p.live.cancelSilence");
    }
    return {};
}

} // namespace

int SilenceArmedButton::widestWidth() const {
    // The width beside the label (padding, symbol) is the same in every state; only the label differs.
    int widest = 0;
    for (SilenceState state : {SilenceState::idle, SilenceState::armed, SilenceState::on})
        widest = std::max(widest, QFontMetrics(silenceFont(state)).horizontalAdvance(silenceLabel(state)));
    return sizeHint().width() - QFontMetrics(font()).horizontalAdvance(label()) + widest;
}

void SilenceArmedButton::refresh() {
    const bool on = model_.silenceActive();
    const bool armedNow = !on && guard_.armed();
    const SilenceState state = on ? SilenceState::on : armedNow ? SilenceState::armed : SilenceState::idle;
    setFont(silenceFont(state));
    setLabel(silenceLabel(state));
    setSymbol(on ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash"));
    setTint(armedNow ? std::optional<Token>(Token::danger) : std::nullopt);
}

// ---- Theme toggle --------------------------------------------------------------------------------------

ThemeToggle::ThemeToggle(bool dark, std::function<void()> action, QWidget* parent)
    : PillButton(parent), dark_(dark), action_(std::move(action)), fade_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("themeToggle"));
    setAttribute(Qt::WA_Hover);
    fade_->setDuration(140);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hover_ = value.toReal();
        refresh();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
    refresh();
}

void ThemeToggle::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    refresh();
}

void ThemeToggle::changeEvent(QEvent* event) {
    PillButton::changeEvent(event);
    // The window's scheme changed: the colours are blended ones, not tokens, so they are made again.
    if (event->type() == QEvent::PaletteChange) refresh();
}

void ThemeToggle::enterEvent(QEnterEvent* event) {
    PillButton::enterEvent(event);
    setHovering(true);
}

void ThemeToggle::leaveEvent(QEvent* event) {
    PillButton::leaveEvent(event);
    setHovering(false);
}

void ThemeToggle::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    fade_->stop();
    fade_->setStartValue(hover_);
    fade_->setEndValue(hovering ? 1.0 : 0.0);
    fade_->start();
}

void ThemeToggle::refresh() {
    // The colours are those of the scheme the toggle is drawn in, blended by the hover.
    const bool scheme = Theme::isDark(this);
    const auto blend = [this](QColor from, QColor to) {
        const auto mix = [this](float a, float b) { return a + (b - a) * static_cast<float>(hover_); };
        return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                                mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
    };
    QColor hoverFill = OV::text(scheme);
    hoverFill.setAlphaF(0.1f);
    const QColor ink = blend(OV::muted(scheme), OV::text(scheme));
    const QColor fill = blend(OV::raised(scheme), hoverFill);

    const QFont font = OV::label();
    PillFace face;
    face.paddingX = 10;
    face.paddingY = 5;
    face.spacing = 6;
    face.fill = Tone(fill);
    // In a short row the toggle may show its symbol alone; its name stays the text.
    face.collapsible = true;
    face.collapsed = this->face().collapsed;
    face.parts = {PillPart::symbol(dark_ ? QStringLiteral("sun.max.fill") : QStringLiteral("moon.fill"), font,
                                   Tone(ink)),
                  PillPart::text(live::text(dark_ ? "p.live.dayMode" : "p.live.nightMode"), font, Tone(ink))};
    face.parts.back().elides = true;
    setFace(std::move(face));
}

// ---- Station quick button ------------------------------------------------------------------------------

StationQuickButton::StationQuickButton(AppModel& model, PttButton button, QWidget* parent)
    : PillButton(parent), model_(model), button_(std::move(button)) {
    setObjectName(QStringLiteral("quick:") + QString::fromStdString(button_.id));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &StationQuickButton::send);
    refresh();
}

QList<QTimer*> StationQuickButton::tickTimers() const {
    return findChildren<QTimer*>(QStringLiteral("tickTimer"), Qt::FindDirectChildrenOnly);
}

void StationQuickButton::send() {
    // A station that has not joined sends nothing and says why: no tick.
    if (!model_.sendStationQuick(button_.id)) return;
    sent_ = true;
    refresh();
    // Every click has its own timer; the first to run out clears the tick.
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("tickTimer"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        timer->setObjectName(QString());
        sent_ = false;
        refresh();
    });
    timer->start(tickMs);
}

void StationQuickButton::refresh() {
    const QString label = QString::fromStdString(button_.label);
    PillFace face;
    face.paddingX = 10;
    face.paddingY = 4;
    face.minimumTextWidth = minimumWidth - 2 * face.paddingX;
    face.fill = sent_ ? Tone(Token::ok) : Tone(Token::raised);
    const QString ticked = QStringLiteral("✓ ") + label;
    PillPart text = PillPart::text(sent_ ? ticked : label, OV::caption(),
                                   sent_ ? Tone(OV::textOn(OV::ok())) : Tone(Token::text));
    // Measured ticked in both states: a click neither widens the button nor lays the bar out again (in the
    // flow of chips a wider button could wrap onto the next line under the pointer).
    text.sizeTemplate = boundedText(ticked);
    text.alignment = Qt::AlignHCenter;
    text.elides = true;
    face.parts = {text};
    setFace(std::move(face));
    // The name stays the label's, tick or not.
    setAccessibleName(boundedText(label));
}

} // namespace ov::live
