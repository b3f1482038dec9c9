#include "OrvantaMac/Settings/ConsoleBusCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVFoundation/Text.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Settings/SettingsControls.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ChipLine.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/LiveStepper.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/Spinner.hpp"
#include "OrvantaMac/Widgets/TrailingRowLayout.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace ov::settings {

namespace {

using live::LiveButton;
using live::SymbolView;
using shell::qs;

// Digits of equal width, for values that change under the eye.
QFont digits(int pixels) {
    return OV::mono(pixels, QFont::DemiBold);
}

// A text beside a symbol that wraps only where its row is narrower than the whole text. A wrapping label
// would ask for a few short lines (its own guess at a pleasing shape); this one asks for one line as wide
// as the text, so the row it stands in is never taller than what it draws. The text starts at the top,
// beside its symbol.
class LineText final : public OVLabel {
public:
    LineText(const QFont& font, Token tone, QWidget* parent) : OVLabel(QString(), font, tone, parent) {
        setWordWrap(true);
        setAlignment(Qt::AlignLeading | Qt::AlignTop);
    }

    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        // One pixel more than the advance: the line breaker must not find the text a fraction too wide.
        const int width =
            fontMetrics().horizontalAdvance(QLabel::text()) + 1 + m.left() + m.right() + 2 * margin();
        return {width, heightForWidth(width)};
    }
};

// A symbol centred on the first line of a text in `font` beside it, however many lines the text takes.
QVBoxLayout* besideFirstLine(SymbolView* symbol, const QFont& font) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, std::max(0, (QFontMetrics(font).height() - symbol->height()) / 2), 0, 0);
    column->setSpacing(0);
    // Held at the top without a stretch: an expanding spacer would let the line, and so the card, take any
    // height the column has to spare.
    column->addWidget(symbol, 0, Qt::AlignTop);
    return column;
}

} // namespace

QString listText(const QStringList& items) {
    return items.join(QStringLiteral(" · "));
}

ConsoleBusCard::ConsoleBusCard(AppModel& model, const ConsoleBus& bus, QWidget* parent)
    : OVCard(parent), model_(model), bus_(bus) {
    contentLayout()->setSpacing(10);
    buildHeader();
    buildDeviceRow();
    buildLines();
    buildRolesRow();
    connectControls();
    setBus(bus);
    showNames();
    showModel();
}

void ConsoleBusCard::buildHeader() {
    // Status, name, active, test tone, calibration, removal.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    dot_ = new OVStatusDot(OVStatusDot::Kind::offline, this);
    dot_->setObjectName(QStringLiteral("dot"));
    name_ = new editor::BoundLineEdit(live::text("p.console.channelNamePlaceholder"), 160, this);
    name_->setObjectName(QStringLiteral("name"));
    active_ = new OnOffSwitch(live::text("p.common.active"), OV::label(), this);
    active_->setObjectName(QStringLiteral("active"));
    testTone_ =
        new LiveButton(live::text("p.console.testTone"), LiveButton::Look::bordered, std::nullopt, this);
    testTone_->setObjectName(QStringLiteral("testTone"));
    testTone_->setSymbol(QStringLiteral("speaker.wave.2"));
    testTone_->setFont(OV::caption());
    calibrate_ =
        new LiveButton(live::text("p.console.calibrateEcho"), LiveButton::Look::bordered, std::nullopt, this);
    calibrate_->setObjectName(QStringLiteral("calibrate"));
    calibrate_->setFont(OV::caption());
    calibrate_->setSymbol(QStringLiteral("waveform.and.mic"));
    calibrate_->setSpinnerSize(live::Spinner::miniSize);
    remove_ = new editor::TrashButton(11, live::text("p.common.delete"), this);
    remove_->setObjectName(QStringLiteral("remove"));
    header->addWidget(dot_);
    header->addWidget(name_, 1);
    header->addStretch(0);
    header->addWidget(active_);
    header->addWidget(testTone_);
    header->addWidget(calibrate_);
    header->addWidget(remove_);
    contentLayout()->addLayout(header);
}

void ConsoleBusCard::buildDeviceRow() {
    // The device and the channel from the leading edge, the gain at the trailing edge; where a language's
    // texts need more room than the row has, the gain goes under them, still at the trailing edge.
    deviceRow_ = new QWidget(this);
    deviceRow_->setObjectName(QStringLiteral("deviceRow"));
    auto* row = new live::TrailingRowLayout(10, 8);
    deviceRow_->setLayout(row);
    auto* deviceGroup = new QWidget(deviceRow_);
    auto* deviceLine = new QHBoxLayout(deviceGroup);
    deviceLine->setContentsMargins(0, 0, 0, 0);
    deviceLine->setSpacing(10);
    auto* deviceLabel = new OVLabel(live::text("p.console.card"), OV::label(), Token::text, deviceGroup);
    deviceLabel->setElideMode(Qt::ElideNone);
    device_ = new editor::IdPicker(0, live::text("p.console.card"), deviceGroup);
    device_->setObjectName(QStringLiteral("device"));
    device_->setFixedWidth(120);
    deviceLine->addWidget(deviceLabel);
    deviceLine->addWidget(device_);
    channel_ = new live::LiveStepper(channelMinimum, channelMaximum, 1, [](int n) {
        return live::text("p.console.channelN", {{"n", std::to_string(n)}});
    });
    channel_->setParent(deviceRow_);
    channel_->setObjectName(QStringLiteral("channel"));
    channel_->setAccessibleName(live::text("p.console.physicalChannel"));
    channel_->valueLabel()->setFont(digits(13));
    gainGroup_ = new QWidget(deviceRow_);
    gainGroup_->setObjectName(QStringLiteral("gainGroup"));
    auto* gainLine = new QHBoxLayout(gainGroup_);
    gainLine->setContentsMargins(0, 0, 0, 0);
    gainLine->setSpacing(10);
    gainText_ = new OVLabel(QString(), digits(12), Token::muted, gainGroup_);
    gainText_->setObjectName(QStringLiteral("gainText"));
    gainText_->setElideMode(Qt::ElideNone);
    // Beside its slider however wide the box it keeps for its widest gain.
    gainText_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    // As wide as its widest gain, so that moving the slider never moves the slider.
    gainText_->setMinimumWidth(QFontMetrics(gainText_->font()).horizontalAdvance(gainText(-60.0)) + 4);
    gain_ = new ValueSlider(gainMinimum, gainMaximum, 0.1, gainGroup_);
    gain_->setObjectName(QStringLiteral("gain"));
    gain_->setFixedWidth(140);
    gain_->setFormat(gainText);
    gain_->showValueIn(gainText_);
    // The label names the slider for a screen reader.
    gainText_->setBuddy(gain_);
    gainLine->addWidget(gainText_);
    gainLine->addWidget(gain_);
    row->addWidget(deviceGroup);
    row->addWidget(channel_);
    row->addTrailingWidget(gainGroup_);
    contentLayout()->addWidget(deviceRow_);
}

void ConsoleBusCard::buildLines() {
    // The last echo calibration: the symbol beside the first line of a text that may wrap.
    echoLine_ = new QWidget(this);
    echoLine_->setObjectName(QStringLiteral("echoLine"));
    auto* echo = new QHBoxLayout(echoLine_);
    echo->setContentsMargins(0, 0, 0, 0);
    echo->setSpacing(6);
    echoSymbol_ = new SymbolView(QStringLiteral("waveform.and.mic"), Token::ok, 10, echoLine_);
    echoSymbol_->setObjectName(QStringLiteral("echoSymbol"));
    echoText_ = new LineText(OV::caption(), Token::ok, echoLine_);
    echoText_->setObjectName(QStringLiteral("echoText"));
    echoText_->setToolTipText(live::text("p.console.echoCalibHelp"));
    echo->addLayout(besideFirstLine(echoSymbol_, echoText_->font()));
    echo->addWidget(echoText_, 1);
    contentLayout()->addWidget(echoLine_);
    message_ = new OVLabel(QString(), OV::caption(), Token::warn, this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    contentLayout()->addWidget(message_);

    // The feedback suppressor. Twelve notches make a long text, and the duck comes on top of it: both wrap,
    // the duck under the notches, so that the whole of both is read in every language.
    feedbackLine_ = new QWidget(this);
    feedbackLine_->setObjectName(QStringLiteral("feedbackLine"));
    auto* feedback = new QHBoxLayout(feedbackLine_);
    feedback->setContentsMargins(0, 0, 0, 0);
    feedback->setSpacing(6);
    feedbackSymbol_ = new SymbolView(QStringLiteral("waveform.badge.minus"), Token::muted, 10, feedbackLine_);
    feedbackSymbol_->setObjectName(QStringLiteral("feedbackSymbol"));
    auto* feedbackTexts = new QVBoxLayout;
    feedbackTexts->setContentsMargins(0, 0, 0, 0);
    feedbackTexts->setSpacing(2);
    feedbackText_ = new LineText(OV::caption(), Token::muted, feedbackLine_);
    feedbackText_->setObjectName(QStringLiteral("feedbackText"));
    duck_ = new LineText(OV::caption(), Token::danger, feedbackLine_);
    duck_->setObjectName(QStringLiteral("duck"));
    duck_->setToolTipText(live::text("p.console.duckHelp"));
    feedbackTexts->addWidget(feedbackText_);
    feedbackTexts->addWidget(duck_);
    feedback->addLayout(besideFirstLine(feedbackSymbol_, feedbackText_->font()));
    feedback->addLayout(feedbackTexts, 1);
    contentLayout()->addWidget(feedbackLine_);
}

void ConsoleBusCard::buildRolesRow() {
    // Who is heard.
    auto* roles = new QHBoxLayout;
    roles->setSpacing(6);
    auto* caption = new OVLabel(live::text("p.console.whoIsHeard"), OV::caption(), Token::muted, this);
    caption->setElideMode(Qt::ElideNone);
    chips_ = new editor::ChipLine;
    chips_->setObjectName(QStringLiteral("chips"));
    chips_->setOnOpacity(chipOnOpacity);
    // A role on a bus is heard on its channel, not in a group.
    chips_->setNameTexts("p.console.chipIn", "p.console.chipOut");
    chipScroller_ = new editor::ChipScroller(chips_, this);
    chipScroller_->setObjectName(QStringLiteral("chipScroller"));
    roles->addWidget(caption, 0, Qt::AlignVCenter);
    roles->addWidget(chipScroller_, 1);
    contentLayout()->addLayout(roles);
}

void ConsoleBusCard::connectControls() {
    // Every edit comes from the operator's own signals; fills are silent.
    connect(name_, &editor::BoundLineEdit::edited, this, [this](const QString& text) {
        bus_.name = text.toStdString();
        showNames();
        edit();
    });
    connect(active_, &QAbstractButton::toggled, this, [this](bool on) {
        bus_.enabled = on;
        edit();
    });
    connect(device_, &editor::IdPicker::picked, this, [this](const std::string& uid) {
        bus_.deviceUID = uid;
        edit();
    });
    connect(channel_, &live::LiveStepper::stepped, this, [this](int value) {
        bus_.channel = value;
        edit();
    });
    connect(gain_, &ValueSlider::moved, this, [this](double value) {
        bus_.gainDb = value;
        edit();
    });
    connect(chips_, &editor::ChipLine::chipToggled, this, &ConsoleBusCard::toggleRole);
    connect(testTone_, &QAbstractButton::clicked, this, [this] { model_.playConsoleTest(bus_.id); });
    connect(calibrate_, &QAbstractButton::clicked, this, [this] { model_.startEchoCalibration(bus_.id); });
    // The pane removes the card later, never inside this click.
    connect(remove_, &QAbstractButton::clicked, this, [this] { Q_EMIT removeAsked(bus_.id); });
}

void ConsoleBusCard::edit() {
    Q_EMIT edited(bus_);
}

void ConsoleBusCard::setBus(const ConsoleBus& bus) {
    const bool rolesChanged = bus.roleIds != bus_.roleIds;
    const bool renamed = bus.name != bus_.name;
    bus_ = bus;
    name_->setTextIfChanged(qs(bus_.name));
    {
        const QSignalBlocker quiet(active_);
        active_->setChecked(bus_.enabled);
    }
    device_->setCurrentId(bus_.deviceUID);
    {
        const QSignalBlocker quiet(channel_);
        channel_->setValue(
            static_cast<int>(std::clamp<std::int64_t>(bus_.channel, channelMinimum, channelMaximum)));
    }
    if (!gain_->isSliderDown()) gain_->setValue(bus_.gainDb);
    if (rolesChanged) showRoles();
    if (renamed) showNames();
}

QString ConsoleBusCard::spokenName() const {
    const QString name = boundedText(qs(text::trimSpaces(bus_.name)), 200);
    return name.isEmpty() ? live::text("p.console.channelNamePlaceholder") : name;
}

void ConsoleBusCard::showNames() {
    const QString spoken = spokenName();
    if (accessibleName() != spoken) setAccessibleName(spoken);
    dot_->setAccessibleName(spoken + QStringLiteral(", ") + live::busDotStateText(dot_->kind()));
    remove_->setSpokenName(listText({live::text("p.common.delete"), spoken}));
    editor::describe(spoken, {active_, device_, channel_, channel_->downButton(), channel_->upButton()});
    // The buttons that cannot play say why after the bus they belong to.
    editor::describe(uneditableWhy_.isEmpty() ? spoken : listText({spoken, uneditableWhy_}),
                     {testTone_, calibrate_});
}

void ConsoleBusCard::setDevices(const std::vector<AudioOutputDevice>& devices) {
    std::vector<editor::Choice> choices;
    choices.reserve(devices.size());
    for (const AudioOutputDevice& device : devices)
        choices.push_back({device.uid, live::text("p.console.deviceChannels",
                                                  {{"name", L10n::isolated(device.name)},
                                                   {"n", std::to_string(device.outputChannels)}})});
    device_->setOptions(choices);
    device_->setCurrentId(bus_.deviceUID);
    // As wide as its longest entry, within the row's bound.
    const QFontMetrics metrics(device_->font());
    int widest = 0;
    for (const editor::Choice& choice : choices)
        widest = std::max(widest, metrics.horizontalAdvance(choice.text));
    device_->setFixedWidth(std::clamp(widest + 44, 120, 320));
}

void ConsoleBusCard::showModel() {
    showStatus();
    showCalibration();
    showRoles();
}

const AppModel::ConsoleBusStatus* ConsoleBusCard::statusOf(const AppModel& model, const std::string& busId) {
    for (const auto& status : model.consoleStatus())
        if (status.bus.id == busId) return &status;
    return nullptr;
}

OVStatusDot::Kind ConsoleBusCard::dotKind(const AppModel::ConsoleBusStatus* status) {
    if (!status) return OVStatusDot::Kind::offline;
    return live::busDotKind(status->rendering, status->deviceFound);
}

void ConsoleBusCard::showStatus() {
    const auto* status = statusOf(model_, bus_.id);
    const OVStatusDot::Kind kind = dotKind(status);
    if (dot_->kind() != kind) {
        dot_->setKind(kind);
        showNames();
    }
    const auto& feedback = model_.feedbackStatus();
    const auto found = feedback.find(bus_.id);
    showFeedback(found != feedback.end() ? &found->second : nullptr);
    showButtons();
}

void ConsoleBusCard::showFeedback(const AppModel::FeedbackState* state) {
    feedbackLine_->setVisible(state != nullptr);
    if (!state) return;
    const bool blocking = !state->notchesHz.empty();
    feedbackSymbol_->setSymbol(QStringLiteral("waveform.badge.minus"), blocking ? Token::warn : Token::muted);
    feedbackText_->setText(feedbackText(*state));
    feedbackText_->setTone(blocking ? Token::warn : Token::muted);
    feedbackText_->setToolTipText(blocking ? live::text("p.console.feedbackHelp") : QString());
    const QString duck = duckText(state->duckDb);
    duck_->setText(duck);
    duck_->setVisible(!duck.isEmpty());
}

void ConsoleBusCard::showCalibration() {
    const auto& results = model_.echoCalibrationResults();
    echoLine_->setVisible(!results.empty());
    if (!results.empty()) echoText_->setText(echoResultsText(results));
    const auto& message = model_.echoCalibrationMessage();
    message_->setVisible(message.has_value());
    if (message) message_->setText(qs(AppModel::echoCalibrationText(*message)));
    showButtons();
}

void ConsoleBusCard::showButtons() {
    const auto* status = statusOf(model_, bus_.id);
    const bool playing = editable_ && status && status->rendering;
    const bool calibrating = model_.echoCalibrating();
    testTone_->setEnabled(playing);
    calibrate_->setEnabled(playing && !calibrating);
    setPlainToolTip(testTone_, uneditableWhy_);
    setPlainToolTip(calibrate_, uneditableWhy_);
    // While any calibration runs the button shows that it waits instead of its label, at the same width.
    calibrate_->setWaiting(calibrating);
}

void ConsoleBusCard::showRoles() {
    std::vector<editor::ChipLine::Chip> chips;
    const auto& roles = model_.roles();
    chips.reserve(roles.size());
    for (const Role& role : roles) {
        const bool member =
            std::find(bus_.roleIds.begin(), bus_.roleIds.end(), role.id) != bus_.roleIds.end();
        chips.push_back({role.id, qs(role.name), role.color, member});
    }
    chips_->setChips(chips);
}

void ConsoleBusCard::toggleRole(const std::string& roleId) {
    edit::toggleId(bus_.roleIds, roleId);
    showRoles();
    edit();
}

void ConsoleBusCard::setEditable(bool editable, const QString& why) {
    editable_ = editable;
    uneditableWhy_ = editable ? QString() : why;
    for (QWidget* control :
         std::initializer_list<QWidget*>{name_, active_, remove_, device_, channel_, gain_, chips_})
        control->setEnabled(editable);
    showButtons();
    showNames();
}

std::vector<QWidget*> ConsoleBusCard::focusOrder() const {
    return {name_,
            active_,
            testTone_,
            calibrate_,
            remove_,
            device_,
            channel_,
            channel_->downButton(),
            channel_->upButton(),
            gain_,
            chips_};
}

QString ConsoleBusCard::gainText(double gainDb) {
    return live::text("p.console.gain", {{"db", text::fixed(gainDb, 0)}});
}

QString ConsoleBusCard::echoResultsText(const std::vector<AppModel::EchoCalibrationRow>& results) {
    QStringList items;
    for (const auto& row : results) {
        const std::string db = text::fixed(row.reductionDb, 0);
        items << live::text("p.console.echoCancelItem",
                            {{"name", L10n::isolated(row.deviceName)}, {"db", db}});
    }
    const std::string list = listText(items).toStdString();
    return live::text("p.console.echoCalibResult", {{"results", list}});
}

QString ConsoleBusCard::feedbackText(const AppModel::FeedbackState& state) {
    if (state.notchesHz.empty()) return live::text("p.console.feedbackQuiet");
    QStringList freqs;
    for (const float hz : state.notchesHz)
        freqs << qs(text::fixed(hz, 0) + "Hz");
    const std::string list = listText(freqs).toStdString();
    return live::text("p.console.feedbackBlocking",
                      {{"n", std::to_string(state.notchesHz.size())}, {"freqs", list}});
}

QString ConsoleBusCard::duckText(double duckDb) {
    if (!(duckDb > 0)) return {};
    return live::text("p.console.duck", {{"db", text::fixed(duckDb, 1)}});
}

} // namespace ov::settings
