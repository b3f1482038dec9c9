/*
 * Lets the operator edit a private copy of the console bus list and hands it to the console
 * outputs on request. An answered read fills the copy and the cards are matched to it by key. Each
 * card edit is written back into the copy, marks it dirty and refreshes warnings and header
 * buttons. A save sends the copy with the list it was taken from, and its answer replaces the copy
 * or is merged under edits made meanwhile. Model signals only refresh what is shown or start a
 * read, and a read never replaces a copy that is dirty or being saved.
 */
#include "OrvantaMac/Settings/ConsoleSettingsView.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/ScrollColumn.hpp"
#include "OVFoundation/Text.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/Settings/ConsoleBusCard.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

namespace ov::settings {

namespace {

using live::LiveButton;
using live::SymbolView;
using shell::qs;

constexpr int kColumnWidth = 760;

} // namespace

// ---- Warning row
// -------------------------------------------------------------------------------------------

WarningRow::WarningRow(Token severity, QWidget* parent) : QWidget(parent), severity_(severity) {
    // The triangle keeps its own width and the label takes the rest, so a long warning wraps
    // instead of widening the row.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), severity, 13, this), 0,
                   Qt::AlignVCenter);
    label_ = new OVLabel(QString(), OV::label(), Token::text, this);
    label_->setWordWrap(true);
    row->addWidget(label_, 1, Qt::AlignVCenter);
}

QString WarningRow::text() const {
    return label_->text();
}

void WarningRow::setText(const QString& text) {
    // An unchanged text does not touch the label, so repeated refreshes of the warnings cost no
    // new layout.
    if (label_->text() != text) label_->setText(text);
}

void WarningRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at each paint instead of being stored, then thinned to 12 % so that
    // the text on it stays readable.
    QColor wash = Theme::color(this, severity_);
    wash.setAlphaF(0.12);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, wash);
}

// ---- The pane
// ----------------------------------------------------------------------------------------------

ConsoleSettingsView::ConsoleSettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("consoleSettings"));
    build();
    // Single shot: each start() gives the confirmation one full interval, and hideOutcome() stops
    // the timer so that an old timeout cannot hide a later message.
    savedShown_.setSingleShot(true);
    savedShown_.setInterval(savedNoticeTime);
    connect(&savedShown_, &QTimer::timeout, this, [this] { outcome_->hide(); });
    connect(&model_, &AppModel::consoleManagerChanged, this, [this] {
        // A read asked of outputs that went is never answered.
        reads_ = 0;
        showManager();
        if (outputs()) load();
    });
    // A JACK server that started, stopped or changed its rate: the outputs that can play fill the pane, as
    // after a start.
    connect(&model_, &AppModel::consoleJackServerChanged, this, [this] {
        // The controls are brought up to date first, whether or not the outputs can play; only
        // outputs that can play are then read.
        showManager();
        if (outputs()) load();
    });
    connect(&model_, &AppModel::consoleStatusChanged, this, [this] {
        for (ConsoleBusCard* card : cards())
            card->showStatus();
    });
    connect(&model_, &AppModel::feedbackStatusChanged, this, [this] {
        for (ConsoleBusCard* card : cards())
            card->showStatus();
    });
    // One handler serves all three calibration signals, because the speakers card and every bus
    // card show parts of the same calibration state.
    const auto calibration = [this] {
        showSpeakers();
        for (ConsoleBusCard* card : cards())
            card->showCalibration();
    };
    connect(&model_, &AppModel::echoCalibratingChanged, this, calibration);
    connect(&model_, &AppModel::echoCalibrationResultsChanged, this, calibration);
    connect(&model_, &AppModel::echoCalibrationMessageChanged, this, calibration);
    connect(&model_, &AppModel::rolesChanged, this, [this] {
        for (ConsoleBusCard* card : cards())
            card->showRoles();
    });
    // The warnings depend on the show's roles as well as on the copy, so another show can raise or
    // clear them without an edit here.
    connect(&model_, &AppModel::showChanged, this, &ConsoleSettingsView::showWarnings);
    showManager();
    showSpeakers();
    showWarnings();
    // The copy is still empty, so this makes no card; it hides the empty hint, because nothing has
    // been read yet.
    syncCards();
}

// Defined here, where ConsoleBusCard is a complete type; the header only declares it.
ConsoleSettingsView::~ConsoleSettingsView() = default;

void ConsoleSettingsView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const ScrollColumn column =
        makeScrollColumn(this, QStringLiteral("consoleSettings"), kColumnWidth, 20, 16);
    outer->addWidget(column.scroll);
    stack_ = column.stack;
    QWidget* host = column.column;

    // Header: title, add, save.
    auto* header = new QWidget(host);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    auto* title = new OVLabel(live::text("p.console.title"), OV::headline(), Token::text, header);
    headerRow->addWidget(title, 1, Qt::AlignVCenter);
    add_ =
        new LiveButton(live::text("p.console.addChannel"), LiveButton::Look::bordered, std::nullopt, header);
    add_->setObjectName(QStringLiteral("consoleAdd"));
    add_->setSymbol(QStringLiteral("plus"));
    save_ = new LiveButton(live::text("p.console.saveApply"), LiveButton::Look::prominent, Token::okStrong,
                           header);
    save_->setObjectName(QStringLiteral("consoleSave"));
    save_->setSymbol(QStringLiteral("checkmark.circle.fill"));
    headerRow->addWidget(add_, 0, Qt::AlignVCenter);
    headerRow->addWidget(save_, 0, Qt::AlignVCenter);
    stack_->addWidget(header);
    connect(add_, &QAbstractButton::clicked, this, &ConsoleSettingsView::addBus);
    connect(save_, &QAbstractButton::clicked, this, &ConsoleSettingsView::save);

    notice_ = new OVLabel(QString(), OV::label(), Token::warn, host);
    notice_->setObjectName(QStringLiteral("consoleNotice"));
    notice_->setWordWrap(true);
    stack_->addWidget(notice_);
    outcome_ = new OVLabel(QString(), OV::caption(), Token::ok, host);
    outcome_->setObjectName(QStringLiteral("consoleOutcome"));
    outcome_->setWordWrap(true);
    outcome_->hide();
    stack_->addWidget(outcome_);

    // Neither warning has a text yet; showWarnings(), called at the end of the constructor,
    // decides whether they are visible.
    duplicate_ = new WarningRow(Token::danger, host);
    duplicate_->setObjectName(QStringLiteral("consoleDuplicateWarning"));
    uncovered_ = new WarningRow(Token::warn, host);
    uncovered_->setObjectName(QStringLiteral("consoleUncoveredWarning"));
    stack_->addWidget(duplicate_);
    stack_->addWidget(uncovered_);

    // The computer's speakers.
    auto* speakers = new OVCard(live::text("p.console.speakers"), host);
    speakers->setObjectName(QStringLiteral("consoleSpeakers"));
    auto* speakerRow = new QHBoxLayout;
    speakerRow->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* desc1 = hintLabel(live::text("p.console.echoDesc1"), speakers, OV::label());
    auto* desc2 = hintLabel(live::text("p.console.echoDesc2"), speakers);
    texts->addWidget(desc1);
    texts->addWidget(desc2);
    speakerRow->addLayout(texts, 1);
    calibrate_ = new LiveButton(live::text("p.console.calibrateSpeakers"), LiveButton::Look::prominent,
                                std::nullopt, speakers);
    calibrate_->setObjectName(QStringLiteral("consoleCalibrateSpeakers"));
    calibrate_->setSymbol(QStringLiteral("waveform.and.mic"));
    speakerRow->addWidget(calibrate_, 0, Qt::AlignVCenter);
    speakers->contentLayout()->addLayout(speakerRow);
    calibrationMessage_ = new OVLabel(QString(), OV::caption(), Token::warn, speakers);
    calibrationMessage_->setObjectName(QStringLiteral("consoleCalibrationMessage"));
    calibrationMessage_->setWordWrap(true);
    speakers->contentLayout()->addWidget(calibrationMessage_);
    results_ = new QWidget(speakers);
    results_->setObjectName(QStringLiteral("consoleSpeakerResults"));
    auto* resultRows = new QVBoxLayout(results_);
    resultRows->setContentsMargins(0, 0, 0, 0);
    resultRows->setSpacing(3);
    speakers->contentLayout()->addWidget(results_);
    stack_->addWidget(speakers);
    // The click only asks for the calibration. Its progress, message and results come back through
    // the model's signals, which run showSpeakers().
    connect(calibrate_, &QAbstractButton::clicked, this, [this] { model_.startStationEchoCalibration(); });

    empty_ = new OVCard(host);
    empty_->setObjectName(QStringLiteral("consoleEmpty"));
    empty_->contentLayout()->addWidget(live::emptyHint(live::text("p.console.emptyHint"), empty_));
    stack_->addWidget(empty_);
    // Counted instead of written as a number, so that a widget added above moves the cards along.
    // syncCards() hands this index to the card rows as the place of the first card, so whatever
    // belongs above the cards must be in the stack before this line.
    firstCardAt_ = stack_->count();
    // The cards come before this: a short pane keeps its items at their heights, at the top.
    stack_->addStretch(1);
}

QWidget* ConsoleSettingsView::emptyCard() const {
    return empty_;
}

// Before a list has been taken, showing the pane reads nothing here; the first read comes from
// appeared() called from outside or from a model signal. Spontaneous show events come from the
// window system, such as a window restored from the dock, and are not the operator choosing the
// pane again.
void ConsoleSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Chosen again in the window: the copy follows the outputs while it holds no edit.
    if (!event->spontaneous() && loaded_) appeared();
}

bool ConsoleSettingsView::outputs() const {
    return model_.consoleOutputsPlay();
}

QString ConsoleSettingsView::whyNoOutputs() const {
    return qs(AppModel::consoleOutputsWhy(model_.consoleManager() != nullptr, model_.consoleJackServer()));
}

void ConsoleSettingsView::appeared() {
    showManager();
    if (!outputs()) {
        // The devices of outputs that cannot play are no longer offered. The buses stay in the
        // copy, so unsaved edits outlast the outputs going away.
        devices_.clear();
        for (ConsoleBusCard* card : cards())
            card->setDevices(devices_);
        // A server started since the outputs were last read shows at this reading, and fills the pane.
        if (model_.consoleManager()) model_.refreshConsole();
        return;
    }
    load();
}

void ConsoleSettingsView::load() {
    // A read under way answers this coming into view as well: opening the window on this pane shows the
    // pane and the window, and each would ask.
    if (reads_ > 0) return;
    // Whether the buses may be replaced is decided when the answer arrives, not when it is asked.
    // An edit made while the read runs therefore keeps the copy, and only the device list is
    // renewed.
    const bool asked = model_.readConsoleSetup(
        [guard = QPointer<ConsoleSettingsView>(this), this](AppModel::ConsoleSetup setup) {
            // The answer can arrive after the pane is gone; the guard must be tested before any
            // member is touched.
            if (!guard) return;
            --reads_;
            takeSetup(std::move(setup), !dirty_ && !saving_);
        });
    // A read the model refused is not counted. Otherwise reads_ would stay above 0 with no answer
    // to lower it, and load() would return early from then on.
    if (asked) {
        ++reads_;
        ++readsAsked_;
        model_.refreshConsole();
    }
}

// The devices are taken in any case, the buses only when `replaceBuses` is set, so a dirty copy
// still gets a fresh device picker.
void ConsoleSettingsView::takeSetup(AppModel::ConsoleSetup setup, bool replaceBuses) {
    devices_ = std::move(setup.devices);
    if (replaceBuses) {
        // The list as the outputs hold it now (after a restore, say): what was said of the last save is old.
        hideOutcome();
        // Copied first and moved second: both lists start equal, and the next line empties
        // `setup.buses`.
        buses_ = setup.buses;
        loadedBuses_ = std::move(setup.buses);
        loaded_ = true;
        // Cards must exist before they can be filled. A card kept from before still shows its old
        // bus after the sync, so the loop below sets every one.
        syncCards();
        for (std::size_t i = 0; i < buses_.size(); ++i)
            if (ConsoleBusCard* c = card(i)) c->setBus(buses_[i]);
    }
    for (ConsoleBusCard* c : cards())
        c->setDevices(devices_);
    showWarnings();
    showHeader();
}

ConsoleSettingsView::WorkingCopy ConsoleSettingsView::workingCopy() const {
    // Filled by position: the order must follow the fields of WorkingCopy. The two bus lists share
    // a type, as do the two flags, so a swapped pair would still compile.
    return {buses_, loadedBuses_, devices_, loaded_, dirty_};
}

// Taking over a copy is not an edit: `dirty` comes along as it was and edits_ is not raised. With
// a dirty copy, a later read renews only the devices.
void ConsoleSettingsView::adopt(WorkingCopy copy) {
    buses_ = std::move(copy.buses);
    loadedBuses_ = std::move(copy.loadedBuses);
    devices_ = std::move(copy.devices);
    loaded_ = copy.loaded;
    dirty_ = copy.dirty;
    syncCards();
    for (std::size_t i = 0; i < buses_.size(); ++i)
        if (ConsoleBusCard* c = card(i)) {
            c->setBus(buses_[i]);
            c->setDevices(devices_);
        }
    showWarnings();
    showHeader();
}

void ConsoleSettingsView::addBus() {
    // Until the list has been read, a new bus would start a copy that lacks the buses the outputs
    // already hold.
    if (!outputs() || !loaded_) return;
    ConsoleBus bus;
    bus.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // The number is the count after adding: with two buses in the copy the new one gets n = 3. It
    // is only a suggested name; the bus is told apart by its id.
    bus.name = L10n::t("p.console.channelN", {{"n", std::to_string(buses_.size() + 1)}});
    // Without devices the UID stays empty. With one, the bus starts on channel 1 of the first
    // device, so if another enabled bus is already there the duplicate warning shows as soon as
    // markDirty() runs.
    bus.deviceUID = devices_.empty() ? std::string() : devices_.front().uid;
    bus.channel = 1;
    bus.gainDb = -12;
    bus.enabled = true;
    buses_.push_back(std::move(bus));
    syncCards();
    markDirty();
}

void ConsoleSettingsView::busEdited(const std::string& key, const ConsoleBus& bus) {
    // A key's position in keys() is the position of its bus in buses_, which is how the edit finds
    // its place. An edit from a card whose bus has left the copy finds no key and is dropped.
    const std::vector<std::string> all = keys();
    const auto at = std::find(all.begin(), all.end(), key);
    if (at == all.end()) return;
    // The card is not filled again, since it already shows what it reported.
    buses_[static_cast<std::size_t>(at - all.begin())] = bus;
    markDirty();
}

void ConsoleSettingsView::removeBus(const std::string& busId) {
    buses_.erase(
        std::remove_if(buses_.begin(), buses_.end(), [&](const ConsoleBus& b) { return b.id == busId; }),
        buses_.end());
    // The sync comes after the erase, because it works out from buses_ which cards go and whether
    // the empty hint shows.
    syncCards();
    markDirty();
}

void ConsoleSettingsView::hideOutcome() {
    savedShown_.stop();
    outcome_->hide();
}

void ConsoleSettingsView::setSavedNoticeTime(std::chrono::milliseconds shown) {
    savedShown_.setInterval(shown);
}

// Every change by the operator ends here. dirty_ says that a save is due, while edits_ lets a
// running save notice that something changed after it began; the flag alone could not tell, as it
// is already set during the save.
void ConsoleSettingsView::markDirty() {
    dirty_ = true;
    ++edits_;
    hideOutcome();
    showWarnings();
    showHeader();
}

void ConsoleSettingsView::save() {
    // Without outputs nothing would play the list: it is not stored (the model refuses it too).
    if (!dirty_ || saving_ || !outputs()) return;
    // Only the list being sent is trimmed. The copy keeps the name as typed until the answer
    // comes, so a field in use does not change under the operator.
    std::vector<ConsoleBus> edited = buses_;
    // Typed names lose the spaces and tabs around them when stored.
    for (ConsoleBus& bus : edited)
        bus.name = text::trimSpaces(bus.name);
    saving_ = true;
    hideOutcome();
    showHeader();
    // Both values are taken before the save starts: the count to detect later edits, the list as
    // the common base for merging them.
    const std::uint64_t editsAtSave = edits_;
    std::vector<ConsoleBus> loadedAtSave = loadedBuses_;
    // The list the copy was taken from goes along with the edited one, so that a value changed
    // here can be told from one that changed only in the outputs.
    model_.saveConsoleBuses(loadedBuses_, std::move(edited),
                            [guard = QPointer<ConsoleSettingsView>(this), this, editsAtSave,
                             loadedAtSave = std::move(loadedAtSave)](AppModel::ConsoleSave result) {
                                if (!guard) return;
                                saving_ = false;
                                // After a failure the copy, its base and dirty_ stay as they were,
                                // so the save button comes back and the same edits can be sent
                                // again.
                                if (result.failure) {
                                    outcome_->setTone(Token::danger);
                                    outcome_->setText(qs(*result.failure));
                                    outcome_->show();
                                    showHeader();
                                    return;
                                }
                                // Example: a save starts at edits_ 5. If the answer finds 5, the
                                // saved list becomes the copy and it is clean. If it finds 6, the
                                // newer edit is merged over the saved list and dirty_ stays set,
                                // so it still needs a save.
                                if (edits_ == editsAtSave) {
                                    buses_ = result.saved;
                                    dirty_ = false;
                                } else {
                                    // Edits made while the save ran stay; the rest shows what was saved.
                                    buses_ = AppModel::mergeConsoleEdits(loadedAtSave, buses_, result.saved);
                                }
                                // Must follow both branches above, as they read `result.saved` and
                                // this moves it away. From here on, edits are measured against
                                // what was just saved.
                                loadedBuses_ = std::move(result.saved);
                                syncCards();
                                for (std::size_t i = 0; i < buses_.size(); ++i)
                                    if (ConsoleBusCard* c = card(i)) c->setBus(buses_[i]);
                                outcome_->setTone(Token::ok);
                                outcome_->setText(live::text("p.console.saved"));
                                // With edits left over from the time of the save, the copy is not
                                // fully saved, so the confirmation stays hidden and its timer is
                                // not started.
                                outcome_->setVisible(!dirty_);
                                // A confirmation, not a state: it goes after a moment (a failure stays
                                // until the next save or edit).
                                if (!dirty_) savedShown_.start();
                                showWarnings();
                                showHeader();
                            });
}

// One key per bus, in list order. card(), busEdited() and the making of cards all use a key's
// position as an index into buses_, so order and count must match it.
std::vector<std::string> ConsoleSettingsView::keys() const {
    std::vector<std::string> ids;
    ids.reserve(buses_.size());
    for (const ConsoleBus& bus : buses_)
        ids.push_back(bus.id);
    return editor::KeyedRows<ConsoleBusCard>::keysOf(ids);
}

void ConsoleSettingsView::syncCards() {
    const std::vector<std::string> all = keys();
    const bool editable = outputs();
    const QString why = whyNoOutputs();
    // The function makes the card for a key that has none. Cards already there are not refilled
    // here; callers that replaced the list call setBus() afterwards.
    const bool moved = cards_.sync(*stack_, firstCardAt_, all, [&](const std::string& key) {
        const std::size_t at = static_cast<std::size_t>(std::find(all.begin(), all.end(), key) - all.begin());
        auto* made = new ConsoleBusCard(model_, buses_[at]);
        made->setObjectName(QStringLiteral("busCard:") + qs(key));
        made->setDevices(devices_);
        // A new card must be told at once whether it can be edited, because showManager() only
        // reaches the cards that exist when it runs.
        made->setEditable(editable, why);
        // The key is captured by value, as the connection outlives this call and its list of keys.
        connect(made, &ConsoleBusCard::edited, this,
                [this, key](const ConsoleBus& bus) { busEdited(key, bus); });
        connect(made, &ConsoleBusCard::removeAsked, this, &ConsoleSettingsView::removeBus);
        return made;
    });
    // "No channels" only once the list was read: before that (or without console outputs) nothing is known.
    empty_->setVisible(loaded_ && buses_.empty());
    if (!moved) return;
    // Cards made later would otherwise come last in the window's Tab order.
    std::vector<QWidget*> order{add_, save_, calibrate_};
    for (ConsoleBusCard* c : cards()) {
        const auto controls = c->focusOrder();
        order.insert(order.end(), controls.begin(), controls.end());
    }
    // The header buttons and the speakers button come first, then each card's controls in list
    // order.
    chainTabs(*this, order);
}

ConsoleBusCard* ConsoleSettingsView::card(std::size_t index) const {
    const std::vector<std::string> all = keys();
    // An index past the end gives null, and so may a key without a card; callers test the result.
    return index < all.size() ? cards_.find(all[index]) : nullptr;
}

std::vector<ConsoleBusCard*> ConsoleSettingsView::cards() const {
    std::vector<ConsoleBusCard*> shown;
    // Walks the keys instead of the stored rows, so the cards come in the order of the list and a
    // card on its way out is left out.
    for (const std::string& key : keys())
        if (ConsoleBusCard* c = cards_.find(key)) shown.push_back(c);
    return shown;
}

ConsoleSettingsView::Warnings ConsoleSettingsView::warningsFor(const std::vector<ConsoleBus>& buses,
                                                               const std::vector<Role>& showRoles) {
    Warnings warnings;
    // Device and channel together form the entry. Two enabled buses on channel 3 of one device
    // collide, as the second emplace inserts nothing; channel 3 of two different devices does not.
    std::set<std::pair<std::string, std::int64_t>> channels;
    std::set<std::string> carried;
    bool anyEnabled = false;
    bool duplicate = false;
    for (const ConsoleBus& bus : buses) {
        // A bus that is off neither occupies its channel nor covers its roles.
        if (!bus.enabled) continue;
        anyEnabled = true;
        if (!channels.emplace(bus.deviceUID, bus.channel).second) duplicate = true;
        carried.insert(bus.roleIds.begin(), bus.roleIds.end());
    }
    if (duplicate) warnings.duplicateChannel = live::text("p.console.dupChannelWarn");
    QStringList names;
    for (const Role& role : showRoles)
        if (role.id != ShowDefaults::productionRoleId && !carried.contains(role.id))
            names << isolatedText(qs(role.name));
    // With no bus enabled, every role would be listed; the warning is kept for a list that is in
    // use. The names follow the order of the show's roles.
    if (anyEnabled && !names.isEmpty()) {
        const std::string list = listText(names).toStdString();
        warnings.uncoveredRoles = live::text("p.console.uncoveredRoles", {{"roles", list}});
    }
    return warnings;
}

void ConsoleSettingsView::showWarnings() {
    const auto& show = model_.show();
    // Judges the working copy, not the saved list, so the warnings follow each edit before it is
    // saved. Without a show there are no roles and so no uncovered ones.
    const Warnings warnings = warningsFor(buses_, show ? show->roles : std::vector<Role>{});
    duplicate_->setText(warnings.duplicateChannel);
    duplicate_->setVisible(!warnings.duplicateChannel.isEmpty());
    uncovered_->setText(warnings.uncoveredRoles);
    uncovered_->setVisible(!warnings.uncoveredRoles.isEmpty());
}

void ConsoleSettingsView::showHeader() {
    const bool manager = outputs();
    // Adding and saving wait for a running save, but the cards stay editable; edits made in that
    // time are what the save's answer merges.
    add_->setEnabled(manager && loaded_ && !saving_);
    save_->setEnabled(manager && dirty_ && !saving_);
    // While the outputs take the list the button waits.
    save_->setWaiting(saving_);
}

void ConsoleSettingsView::showManager() {
    const bool running = outputs();
    const QString why = whyNoOutputs();
    // Why there is nothing to change here: no console outputs yet, or no JACK server for them.
    notice_->setText(why);
    notice_->setVisible(!running);
    // Covers the cards that already exist; syncCards() gives the same state to those made later.
    for (ConsoleBusCard* c : cards())
        c->setEditable(running, why);
    showHeader();
    showCalibrateButton();
}

QString ConsoleSettingsView::reductionText(double reductionDb) {
    // The minus is written last in the string: 12.34 becomes the mark, "12.3" and "dB-". Changing
    // the order here would break the way the row displays it.
    return QStringLiteral("\u200F") + qs(text::fixed(reductionDb, 1)) + QStringLiteral("dB-");
}

void ConsoleSettingsView::showCalibrateButton() {
    const bool calibrating = model_.echoCalibrating();
    // The calibration plays its noise through the console outputs: without them (or without a JACK server
    // for them) it could only wait for samples that never come. The notice at the top says why; the button
    // says it too, to whoever hovers over it or reads it.
    calibrate_->setEnabled(outputs() && !calibrating);
    calibrate_->setWaiting(calibrating);
    setPlainToolTip(calibrate_, whyNoOutputs());
}

void ConsoleSettingsView::showSpeakers() {
    showCalibrateButton();
    const auto& message = model_.echoCalibrationMessage();
    calibrationMessage_->setVisible(message.has_value());
    // Without a message the label is only hidden and keeps its last text, which cannot be seen.
    if (message) calibrationMessage_->setText(qs(AppModel::echoCalibrationText(*message)));

    // The cast relies on build() having given results_ a QVBoxLayout; another kind of layout there
    // would make it invalid.
    auto* rows = static_cast<QVBoxLayout*>(results_->layout());
    // The rows are built anew each time. takeAt() hands over the layout item but not its widget,
    // so both are disposed of: the widget is hidden at once, so that it does not show among the
    // new rows, and deleted once control is back in the event loop.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    const auto& results = model_.echoCalibrationResults();
    for (const auto& result : results) {
        auto* row = new QWidget(results_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        // The measured value decides, not the rounded text: a reduction of 12.0 gets the tick,
        // 11.9 the triangle.
        const bool good = result.reductionDb >= 12.0;
        line->addWidget(new SymbolView(good ? QStringLiteral("checkmark.circle.fill")
                                            : QStringLiteral("exclamationmark.triangle.fill"),
                                       good ? Token::ok : Token::warn, 10, row),
                        0, Qt::AlignVCenter);
        line->addWidget(new OVLabel(qs(result.deviceName), OV::label(), Token::text, row), 0,
                        Qt::AlignVCenter);
        // The mark makes the text a right-to-left paragraph: it reads "-12.3dB" in a row laid out left to
        // right in every language.
        // A label of the house, so that its colour follows a switch of the scheme like the texts around it.
        auto* reduction =
            new OVLabel(reductionText(result.reductionDb), OV::mono(11, QFont::DemiBold), Token::muted, row);
        reduction->setObjectName(QStringLiteral("consoleReduction"));
        reduction->setLayoutDirection(Qt::LeftToRight);
        reduction->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A figure is never shortened; the row asks for its whole width.
        reduction->setElideMode(Qt::ElideNone);
        line->addWidget(reduction, 0, Qt::AlignVCenter);
        line->addStretch(1);
        rows->addWidget(row);
    }
    // A hidden widget takes no room in the card, so no gap is left under the text while there are
    // no results.
    results_->setVisible(!results.empty());
}

} // namespace ov::settings
