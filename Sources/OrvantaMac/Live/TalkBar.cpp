#include "OrvantaMac/Live/TalkBar.hpp"

#include "OrvantaMac/Live/HeaderControls.hpp"
#include "OrvantaMac/Live/SpaceTalk.hpp"
#include "OrvantaMac/Live/TalkControls.hpp"
#include "OrvantaMac/Widgets/FlowLayout.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVLevelMeter.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/Live/BusMeters.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace ov {
namespace {

QPointer<SpaceTalk>& monitorSlot() {
    static QPointer<SpaceTalk> slot;
    return slot;
}

QPointer<TalkBar>& monitorOwner() {
    static QPointer<TalkBar> owner;
    return owner;
}

} // namespace

// A flow of chips that shows at most a few rows and scrolls the rest, so a large show neither widens the
// window nor pushes the talk button off the page.
class TalkChipArea final : public QScrollArea {
public:
    TalkChipArea(int hSpacing, int vSpacing, QWidget* parent) : QScrollArea(parent), vSpacing_(vSpacing) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        setAlignment(Qt::AlignLeading | Qt::AlignTop);
        setFocusPolicy(Qt::NoFocus);
        viewport()->setAutoFillBackground(false);
        auto* content = new QWidget;
        content->setAutoFillBackground(false);
        flow_ = new FlowLayout(hSpacing, vSpacing, content);
        setWidget(content);
        // The bar's surface shows through: no fill of the viewport or of the chips' host.
        content->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    }

    FlowLayout* flow() const { return flow_; }

    int visibleRows() const { return visibleRows_; }
    void setVisibleRows(int rows) {
        rows = std::max(1, rows);
        if (rows == visibleRows_) return;
        visibleRows_ = rows;
        updateGeometry();
    }

    QSize sizeHint() const override { return {flow_->sizeHint().width(), shownHeight()}; }
    QSize minimumSizeHint() const override {
        return {flow_->minimumSize().width() + verticalScrollBar()->sizeHint().width(), flow_->rowHeight()};
    }

    // Called after chips were added or removed.
    void contentChanged() {
        widget()->updateGeometry();
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        if (shownHeight() != height()) updateGeometry();
    }

private:
    int shownHeight() const {
        const int width = std::max(1, viewport()->width());
        const int full = flow_->heightForWidth(width);
        const int row = flow_->rowHeight();
        return std::min(full, visibleRows_ * row + (visibleRows_ - 1) * vSpacing_);
    }

    FlowLayout* flow_;
    int vSpacing_;
    int visibleRows_ = 2;
};

TalkBar::TalkBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_StyledBackground, false);
    // The bar takes the height of its rows; extra height of the page goes elsewhere.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(OV::cardPadding, OV::cardPadding, OV::cardPadding, OV::cardPadding);
    column->setSpacing(OV::space3);

    // Target row.
    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(OV::space2);
    auto* talkingTo = new OVLabel(live::text("p.live.talkingTo"), OV::label(), Token::muted, this);
    talkingTo->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    targetRow->addWidget(talkingTo, 0, Qt::AlignTop);
    targetArea_ = new TalkChipArea(OV::space2, OV::space2, this);
    targetArea_->setObjectName(QStringLiteral("talkTargets"));
    targetFlow_ = targetArea_->flow();
    targetRow->addWidget(targetArea_, 1, Qt::AlignTop);
    override_ = new QCheckBox(live::text("p.live.override"), this);
    override_->setFont(OV::caption());
    override_->setFocusPolicy(Qt::TabFocus);
    override_->setAccessibleName(override_->text());
    setPlainToolTip(override_, live::text("p.live.overrideHelp"));
    override_->setChecked(model_.talkOverride());
    targetRow->addWidget(override_, 0, Qt::AlignTop);
    // The warning takes the width the chips leave it, up to its text's own, on as many lines as it needs:
    // what it says (the station lost its role, nobody hears it) is read whole.
    warning_ = new OVLabel(QString(), OV::label(), Token::warn, this);
    warning_->setWordWrap(true);
    warning_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    warning_->hide();
    targetRow->addWidget(warning_, 0, Qt::AlignTop);
    column->addLayout(targetRow);

    // Quick-message row.
    quickRow_ = new TalkChipArea(6, 6, this);
    quickRow_->setObjectName(QStringLiteral("quickMessages"));
    quickFlow_ = quickRow_->flow();
    quickRow_->hide();
    column->addWidget(quickRow_, 0, Qt::AlignTop);

    // Talk row.
    auto* talkRow = new QHBoxLayout;
    talkRow->setSpacing(14);
    talkButton_ = new TalkButton(this);
    talkRow->addWidget(talkButton_, 1);
    // The meter and the state line, centred beside the talk button.
    auto* side = new QVBoxLayout;
    side->setSpacing(6);
    side->addStretch(1);
    meter_ = new live::StationMicMeter(model_.meters(), this);
    meter_->setFixedWidth(sideWidth);
    side->addWidget(meter_);
    state_ = new OVLabel(QString(), OV::caption(), Token::muted, this);
    state_->setElideMode(Qt::ElideRight);
    state_->setMaximumLines(2);
    state_->setFixedWidth(sideWidth);
    side->addWidget(state_);
    // While the link has stopped for good, the way to try again, under its state.
    reconnect_ = new live::LiveButton(live::text("p.live.reconnect"), live::LiveButton::Look::borderless,
                                      std::nullopt, this);
    reconnect_->setObjectName(QStringLiteral("reconnectStation"));
    // Its label starts where the state line's text does.
    reconnect_->setFlushLeading(true);
    reconnect_->setMaximumWidth(sideWidth);
    reconnect_->hide();
    side->addWidget(reconnect_, 0, Qt::AlignLeading);
    // While another device holds the production role, what a crew device would do: ask for the role, and
    // once the holder let the question run out, take it over.
    const auto sideButton = [&](const char* key, const char* name) {
        auto* button =
            new live::LiveButton(live::text(key), live::LiveButton::Look::borderless, std::nullopt, this);
        button->setObjectName(QLatin1String(name));
        button->setFlushLeading(true);
        button->setMaximumWidth(sideWidth);
        button->hide();
        side->addWidget(button, 0, Qt::AlignLeading);
        return button;
    };
    requestRole_ = sideButton("p.live.requestRole", "requestRole");
    takeOver_ = sideButton("p.live.takeOverRole", "takeOverRole");
    // The three stand in one place under the state line: a press on one that another follows leaves the
    // keyboard on that one, and on the bar while none shows.
    FocusHandOver::link(*reconnect_, *requestRole_);
    FocusHandOver::link(*reconnect_, *takeOver_);
    FocusHandOver::link(*requestRole_, *takeOver_);
    FocusHandOver::link(*takeOver_, *requestRole_);
    side->addStretch(1);
    talkRow->addLayout(side);
    column->addLayout(talkRow);

    connect(talkButton_, &TalkButton::holdStarted, this, [this] { holdStarted(Input::button); });
    connect(talkButton_, &TalkButton::holdEnded, this, [this] { holdEnded(Input::button); });
    connect(override_, &QCheckBox::toggled, this, [this](bool on) { model_.setTalkOverride(on); });
    connect(reconnect_, &QAbstractButton::clicked, this, [this] { model_.reconnectStation(); });
    connect(requestRole_, &QAbstractButton::clicked, this, [this] { model_.askForProductionRole(); });
    connect(takeOver_, &QAbstractButton::clicked, this, [this] { model_.takeOverProductionRole(); });

    connect(&model_, &AppModel::rolesChanged, this, [this] {
        rebuildTargets();
        refreshState();
    });
    connect(&model_, &AppModel::showChanged, this, [this] {
        rebuildTargets();
        rebuildQuick();
    });
    connect(&model_, &AppModel::talkTargetsChanged, this, [this] {
        refreshChips();
        refreshState();
    });
    connect(&model_, &AppModel::talkOverrideChanged, this, [this] {
        const QSignalBlocker block(override_);
        override_->setChecked(model_.talkOverride());
    });
    connect(&model_, &AppModel::talkingChanged, this, [this] {
        refreshTalking();
        refreshState();
    });
    connect(&model_, &AppModel::stationStateChanged, this, [this] { refreshState(); });
    connect(&model_, &AppModel::stationSeatChanged, this, [this] { refreshState(); });
    connect(&model_, &AppModel::stationAskChanged, this, [this] { refreshState(); });
    connect(&model_, &AppModel::statusMessageChanged, this, [this] { refreshWarning(); });
    if (Theme* theme = Theme::of(this)) connect(theme, &Theme::changed, this, [this] { update(); });

    rebuildTargets();
    rebuildQuick();
    refreshTalking();
    refreshState();
    refreshWarning();
}

TalkBar::~TalkBar() {
    if (monitorOwner() == this) removeSpaceMonitor();
}

AppModel::RoleIdSet TalkBar::everyoneSet(const std::vector<Role>& roles) {
    return AppModel::everyoneTargets(roles);
}

QString TalkBar::stateText(const AppModel& model) {
    const ControlLinkState& state = model.stationState();
    switch (state.kind()) {
    case ControlLinkState::Case::reconnecting:
        return QString::fromStdString(
            L10n::t("p.live.reconnecting", {{"n", std::to_string(state.attempt())}}));
    case ControlLinkState::Case::terminal:
        return live::text("p.live.connectionClosed");
    case ControlLinkState::Case::idle:
        return live::text("p.live.notConnected");
    case ControlLinkState::Case::connecting:
        return live::text("p.live.connecting");
    case ControlLinkState::Case::connected:
        break;
    }
    // The link is up; only a station that joined is the production role's device.
    switch (model.stationSeat()) {
    case AppModel::StationSeat::out:
    case AppModel::StationSeat::joining:
        return live::text("p.live.connecting");
    case AppModel::StationSeat::waiting:
        return live::text("p.live.waitingForRole");
    case AppModel::StationSeat::joined:
        break;
    }
    // Counted as the chips show them: only roles of the running show.
    if (model.talking())
        return QString::fromStdString(
            L10n::t("p.live.transmittingToN", {{"n", std::to_string(model.talkTargetsInShow().size())}}));
    return live::text("p.live.stationConnected");
}

QAbstractButton* TalkBar::reconnectButton() const {
    return reconnect_;
}

QAbstractButton* TalkBar::requestRoleButton() const {
    return requestRole_;
}

QAbstractButton* TalkBar::takeOverButton() const {
    return takeOver_;
}

QWidget* TalkBar::quickRow() const {
    return quickRow_;
}

QWidget* TalkBar::targetArea() const {
    return targetArea_;
}

int TalkBar::chipRows() const {
    return targetArea_->visibleRows();
}

void TalkBar::setChipRows(int rows) {
    targetArea_->setVisibleRows(rows);
    quickRow_->setVisibleRows(rows);
}

// ---- Space bar -----------------------------------------------------------------------------------------

SpaceTalk* TalkBar::spaceMonitor() {
    return monitorSlot().data();
}

void TalkBar::installSpaceMonitor() {
    if (monitorSlot()) return;
    auto* monitor = new SpaceTalk(this);
    // The bar greyed out under the hand-over question is no place to talk from.
    monitor->setTalkControl(this);
    connect(monitor, &SpaceTalk::pressed, this, [this] { holdStarted(Input::space); });
    connect(monitor, &SpaceTalk::released, this, [this] { holdEnded(Input::space); });
    monitor->install();
    monitorSlot() = monitor;
    monitorOwner() = this;
}

void TalkBar::removeSpaceMonitor() {
    SpaceTalk* monitor = monitorSlot().data();
    if (!monitor) return;
    // Removing it ends a hold it has (its release comes through its own signal, to its own bar).
    monitor->remove();
    monitorSlot() = nullptr;
    monitorOwner() = nullptr;
    monitor->deleteLater();
}

void TalkBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) installSpaceMonitor();
}

void TalkBar::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) removeSpaceMonitor();
    QWidget::hideEvent(event);
}

// ---- Holding the talk ----------------------------------------------------------------------------------

void TalkBar::holdStarted(Input input) {
    const bool idle = holds_ == 0;
    holds_ |= input;
    // A second input going down while the first holds, or while the model still waits for a grant, must
    // not send a second start.
    if (idle && !model_.talking()) model_.startTalk();
}

void TalkBar::holdEnded(Input input) {
    // Whichever input lets go first ends the talk; stopping is safe also when nothing runs.
    holds_ &= ~static_cast<unsigned>(input);
    if (holds_ != 0) holds_ = 0;
    model_.stopTalk();
}

// ---- Chips ---------------------------------------------------------------------------------------------

void TalkBar::rebuildTargets() {
    const std::vector<Role>& roles = model_.roles();
    std::vector<Group> groups;
    if (model_.show()) groups = model_.show()->groups;
    if (built_ && roles == builtRoles_ && groups == builtGroups_) return;
    built_ = true;
    builtRoles_ = roles;
    builtGroups_ = groups;

    while (QLayoutItem* item = targetFlow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    everyone_ = nullptr;
    groupChips_.clear();
    groupMembers_.clear();
    roleChips_.clear();
    roleIds_.clear();
    QWidget* host = targetFlow_->parentWidget();

    // A click and a screen reader's toggle (which sends no click) both flip a chip and send `toggled`: the
    // chip's new state is the operator's choice. The targets written (or left as they were), every chip is
    // set again from them, so that a chip the choice did not move (everyone while on, an empty group) reads
    // as it did.
    everyone_ = new TalkChip(TalkChip::Kind::everyone, live::text("p.live.everyone"), host);
    connect(everyone_, &TalkChip::toggled, this, [this] {
        const auto all = everyoneSet(model_.roles());
        if (model_.talkTargets() != all || all.empty()) model_.setTalkTargets(all);
        refreshChips();
    });
    targetFlow_->addWidget(everyone_);

    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto* chip = new TalkChip(TalkChip::Kind::group, QString::fromStdString(groups[i].name), host);
        groupChips_.push_back(chip);
        groupMembers_.emplace_back(groups[i].memberRoleIds.begin(), groups[i].memberRoleIds.end());
        connect(chip, &TalkChip::toggled, this, [this, i](bool on) { turnTargets(groupMembers_[i], on); });
        targetFlow_->addWidget(chip);
    }

    for (const Role& role : roles) {
        if (role.id == ShowDefaults::productionRoleId) continue;
        auto* chip = new TalkChip(TalkChip::Kind::role, QString::fromStdString(role.name), host);
        chip->setRoleColor(OV::roleColor(role.color));
        roleChips_.push_back(chip);
        roleIds_.push_back(role.id);
        connect(chip, &TalkChip::toggled, this, [this, id = role.id](bool on) { turnTargets({id}, on); });
        targetFlow_->addWidget(chip);
    }
    targetArea_->contentChanged();
    refreshChips();
    orderTabs();
}

void TalkBar::rebuildQuick() {
    std::vector<PttButton> buttons = model_.productionQuickButtons();
    if (buttons == quickButtons_ && (!buttons.empty() || quickChips_.empty())) {
        quickRow_->setVisible(!buttons.empty());
        return;
    }
    quickButtons_ = std::move(buttons);
    while (QLayoutItem* item = quickFlow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    quickChips_.clear();
    for (const PttButton& button : quickButtons_) {
        // The button sends its message itself and shows its own tick.
        auto* chip = new live::StationQuickButton(model_, button, quickFlow_->parentWidget());
        quickChips_.push_back(chip);
        quickFlow_->addWidget(chip);
    }
    quickRow_->contentChanged();
    quickRow_->setVisible(!quickButtons_.empty());
    orderTabs();
}

void TalkBar::orderTabs() {
    std::vector<QWidget*> order{everyone_};
    order.insert(order.end(), groupChips_.begin(), groupChips_.end());
    order.insert(order.end(), roleChips_.begin(), roleChips_.end());
    order.push_back(override_);
    order.insert(order.end(), quickChips_.begin(), quickChips_.end());
    order.insert(order.end(), {talkButton_, reconnect_, requestRole_, takeOver_});
    // The chain is logical: in a right-to-left window the same order runs from the right.
    chainTabs(*this, order);
}

void TalkBar::turnTargets(const std::set<std::string>& roleIds, bool on) {
    // An empty group changes nothing; its chip is put back below like any other.
    if (!roleIds.empty()) {
        AppModel::RoleIdSet targets = model_.talkTargets();
        for (const std::string& id : roleIds) {
            if (on)
                targets.insert(id);
            else
                targets.erase(id);
        }
        model_.setTalkTargets(std::move(targets));
    }
    refreshChips();
}

void TalkBar::refreshChips() {
    // A kept id of a role the show no longer has turns no chip: "Everyone" reads as the roles there are.
    const AppModel::RoleIdSet targets = model_.talkTargetsInShow();
    const auto all = everyoneSet(model_.roles());
    if (everyone_) everyone_->setOn(!all.empty() && targets == all);
    for (std::size_t i = 0; i < groupChips_.size(); ++i) {
        const auto& members = groupMembers_[i];
        groupChips_[i]->setOn(!members.empty() &&
                              std::all_of(members.begin(), members.end(),
                                          [&](const std::string& id) { return targets.count(id) > 0; }));
    }
    for (std::size_t i = 0; i < roleChips_.size(); ++i)
        roleChips_[i]->setOn(targets.count(roleIds_[i]) > 0);
    talkButton_->setAccessibleDescription(targetsText());
}

QString TalkBar::targetsText() const {
    QStringList names;
    if (everyone_ && everyone_->isOn()) {
        names << everyone_->label();
    } else {
        // Group and role names come from the show: each stands in an isolate of its own.
        for (const std::vector<TalkChip*>* chips : {&groupChips_, &roleChips_})
            for (const TalkChip* chip : *chips)
                if (chip->isOn()) names << isolatedText(chip->label());
    }
    if (names.isEmpty()) return live::text("p.station.noTargetsChosen");
    return live::text("p.live.talkingTo") + QLatin1Char(' ') + names.join(QStringLiteral(", "));
}

void TalkBar::refreshTalking() {
    const bool talking = model_.talking();
    talkButton_->setTalking(talking);
    talkButton_->setLabel(live::text(talking ? "p.live.transmittingEllipsis" : "p.live.holdToTalk"));
}

void TalkBar::refreshState() {
    const QString text = stateText(model_);
    state_->setText(text);
    state_->setToolTipText(text);
    state_->setTone(model_.talking() ? Token::speaking : Token::muted);
    reconnect_->setVisible(model_.stationState().kind() == ControlLinkState::Case::terminal);
    const bool waiting = model_.stationState().kind() == ControlLinkState::Case::connected &&
                         model_.stationSeat() == AppModel::StationSeat::waiting;
    const AppModel::StationAsk ask = model_.stationAsk();
    requestRole_->setVisible(waiting &&
                             (ask == AppModel::StationAsk::none || ask == AppModel::StationAsk::declined));
    takeOver_->setVisible(waiting && ask == AppModel::StationAsk::unanswered);
    meter_->meter()->setAccessibleName(text);
}

void TalkBar::refreshWarning() {
    const auto& message = model_.statusMessage();
    if (!message) {
        warning_->hide();
        warning_->setText(QString());
        return;
    }
    const QString text = boundedText(QString::fromStdString(*message));
    warning_->setText(text);
    warning_->setToolTipText(text);
    warning_->show();
}

// ---- Drawing -------------------------------------------------------------------------------------------

void TalkBar::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(OV::line(dark), 1));
    painter.setBrush(OV::surface(dark));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), OV::radiusL, OV::radiusL);
}

} // namespace ov
