/*
 * Edits the voice equalizer settings through a switch and three sliders that share one local copy,
 * `settings_`. A control writes its own field into that copy and then sends the whole copy to the
 * model. In the other direction `load()` fills the copy from the model, and `showSettings()` puts
 * it into the controls. `loaded_` guards both directions: until a load succeeds the controls stay
 * disabled and nothing is sent.
 */
#include "OrvantaMac/Settings/VoiceEqCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVFoundation/Text.hpp"
#include "OrvantaMac/Settings/SettingsControls.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace ov::settings {

namespace {

using shell::qs;

// Gives an empty text when the value yields no whole number.
QString wholeHz(double hz) {
    const auto whole = text::truncated(hz);
    return whole ? QString::number(*whole) + QStringLiteral("Hz") : QString();
}

} // namespace

VoiceEqCard::VoiceEqCard(AppModel& model, QWidget* parent)
    : OVCard(live::text("p.veq.title"), parent), model_(model) {
    setObjectName(QStringLiteral("voiceEqCard"));
    auto* stack = contentLayout();
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* description = hintLabel(live::text("p.veq.desc"), this);
    header->addWidget(description, 1);
    active_ = new OnOffSwitch(live::text("p.common.active"), OV::label(), this);
    active_->setObjectName(QStringLiteral("voiceEqActive"));
    // Its label says only "Active"; a screen reader that reaches it alone hears what it switches.
    active_->setAccessibleName(live::text("p.veq.active"));
    header->addWidget(active_, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    notice_ = new OVLabel(live::text("p.console.noOutputs"), OV::caption(), Token::warn, this);
    notice_->setObjectName(QStringLiteral("voiceEqNotice"));
    notice_->setWordWrap(true);
    stack->addWidget(notice_);

    rows_ = new QWidget(this);
    rows_->setObjectName(QStringLiteral("voiceEqRows"));
    auto* rowStack = new QVBoxLayout(rows_);
    rowStack->setContentsMargins(0, 0, 0, 0);
    rowStack->setSpacing(12);
    stack->addWidget(rows_);
    // The rows have to exist before the widths below are worked out: `addRow` fills `labels_` and
    // gives each value label its first width.
    highPass_ =
        addRow("p.veq.highPass", 0, 300, 0.1, &MediaEngine::VoiceEqSettings::highPassHz, highPassText);
    presence_ = addRow("p.veq.presence", 0, 9, 0.01, &MediaEngine::VoiceEqSettings::presenceDb, presenceText);
    presenceHz_ =
        addRow("p.veq.presenceHz", 1000, 6000, 1, &MediaEngine::VoiceEqSettings::presenceHz, presenceHzText);
    // The labels share one box, 110 wide or as wide as the longest label needs in this language.
    int widest = 110;
    // The 2 added pixels leave a little room beyond the measured text: a longest label of 131
    // makes every label 133 wide, while one of 90 gives 92 and the 110 stays.
    for (OVLabel* label : labels_)
        widest = std::max(widest, QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2);
    for (OVLabel* label : labels_)
        label->setFixedWidth(widest);
    // The values share one box too, so that the sliders line up.
    const int valueWidth = std::max({highPass_.value->minimumWidth(), presence_.value->minimumWidth(),
                                     presenceHz_.value->minimumWidth()});
    // `setFixedWidth` in `addRow` also set the minimum width, which is what was just compared:
    // widths of 64, 70 and 64 all become 70.
    for (const SliderRow* row : {&highPass_, &presence_, &presenceHz_})
        row->value->setFixedWidth(valueWidth);

    connect(active_, &QAbstractButton::toggled, this, [this](bool on) {
        settings_.enabled = on;
        showSettings();
        send();
    });
    // Console outputs that appear while the card lives give it their settings.
    connect(&model_, &AppModel::consoleManagerChanged, this, [this] {
        // After the first successful load the copy held here is kept; a later change of the
        // manager only refreshes what is shown and enabled.
        if (!loaded_) load();
        showSettings();
    });
    load();
    showSettings();
}

// The member pointer `field` lets one handler serve all three rows. `rows_` must already have its
// QVBoxLayout, because the cast below relies on it. The returned struct only points to the
// widgets; their Qt parent owns them.
VoiceEqCard::SliderRow VoiceEqCard::addRow(const char* labelKey, double minimum, double maximum,
                                           double resolution, double MediaEngine::VoiceEqSettings::*field,
                                           ValueSlider::Format format) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    const QString name = live::text(labelKey);
    auto* label = new OVLabel(name, OV::label(), Token::text, rows_);
    label->setElideMode(Qt::ElideNone);
    labels_.push_back(label);
    SliderRow made;
    made.slider = new ValueSlider(minimum, maximum, resolution, rows_);
    made.slider->setAccessibleName(name);
    made.value = new OVLabel(QString(), OV::mono(11, QFont::DemiBold), Token::muted, rows_);
    // As wide as the longest value the row shows: its ends ("Off" at zero is longer than any number in
    // some languages), 64 at least.
    const QFontMetrics metrics(made.value->font());
    int valueWidth = 64;
    // Measured before `format` is moved into the slider below, as it can't be relied on after
    // that.
    for (const double end : {minimum, maximum})
        valueWidth = std::max(valueWidth, metrics.horizontalAdvance(format(end)) + 2);
    made.value->setFixedWidth(valueWidth);
    made.value->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    // The slider tells its value with the text beside it, to the eye and to a screen reader alike.
    made.slider->setFormat(std::move(format));
    made.slider->showValueIn(made.value);
    row->addWidget(label);
    row->addWidget(made.slider, 1);
    row->addWidget(made.value);
    static_cast<QVBoxLayout*>(rows_->layout())->addLayout(row);
    // `field` is captured by value because the handler outlives this call.
    connect(made.slider, &ValueSlider::moved, this, [this, field](double moved) {
        settings_.*field = moved;
        send();
    });
    return made;
}

// Without settings from the model, both the copy and `loaded_` stay as they were, so a later call
// can try again.
void VoiceEqCard::load() {
    const auto current = model_.voiceEq();
    if (!current) return;
    settings_ = *current;
    loaded_ = true;
}

void VoiceEqCard::showSettings() {
    const bool manager = model_.consoleManager() != nullptr;
    notice_->setVisible(!manager);
    active_->setEnabled(manager && loaded_);
    {
        // Shown, never sent back: only the operator's change sends.
        const QSignalBlocker quiet(active_);
        active_->setChecked(settings_.enabled);
    }
    rows_->setVisible(settings_.enabled);
    rows_->setEnabled(manager && loaded_);
    for (const auto& [row, value] :
         {std::pair{&highPass_, settings_.highPassHz}, std::pair{&presence_, settings_.presenceDb},
          std::pair{&presenceHz_, settings_.presenceHz}}) {
        // A slider the operator is holding is left alone, so that a refresh does not pull it from
        // under the hand.
        if (!row->slider->isSliderDown()) row->slider->setValue(value);
    }
}

// The model gets all the fields at once, so sending before a load would replace its settings with
// this card's defaults.
void VoiceEqCard::send() {
    if (!loaded_ || !model_.consoleManager()) return;
    model_.setVoiceEq(settings_);
}

// Only exactly zero, the slider's lower end, reads as off.
QString VoiceEqCard::highPassText(double hz) {
    if (hz == 0) return live::text("p.common.off");
    return wholeHz(hz);
}

// One decimal is shown although the slider's resolution is 0.01.
QString VoiceEqCard::presenceText(double db) {
    if (db == 0) return live::text("p.veq.presenceOff");
    return qs(text::fixed(db, 1) + "dB");
}

// Needs no text for off, since this slider starts at 1000.
QString VoiceEqCard::presenceHzText(double hz) {
    return wholeHz(hz);
}

} // namespace ov::settings
