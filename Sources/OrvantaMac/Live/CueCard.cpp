#include "OrvantaMac/Live/CueCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/FlowLayout.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/LiveStepper.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/TrailingRowLayout.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

namespace ov::live {

namespace {

using shell::qs;

// The cue's colour bar: 4 by 26, rounded, in the cue's colour.
class CueColourBar final : public QWidget {
public:
    CueColourBar(const std::string& colour, QWidget* parent)
        : QWidget(parent), colour_(OV::roleColor(colour)) {
        setFixedSize(4, 26);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 2, 2);
        painter.fillPath(path, colour_);
    }

private:
    QColor colour_;
};

const std::vector<Group>& showGroups(const std::optional<ShowConfig>& show) {
    static const std::vector<Group> none;
    return show ? show->groups : none;
}

// The most of a cue's label or target a description carries.
constexpr qsizetype kSpokenCueLimit = 120;

} // namespace

std::vector<CueCard::QuickCountdown> CueCard::quickCountdowns() {
    return {{0, text("p.cards.countdownNone")},
            {30, QStringLiteral("0:30")},
            {60, QStringLiteral("1:00")},
            {120, QStringLiteral("2:00")},
            {300, QStringLiteral("5:00")}};
}

std::vector<StageCue> CueCard::sortedCues(const std::optional<ShowConfig>& show) {
    if (!show || !show->cues) return {};
    std::vector<StageCue> cues = *show->cues;
    std::stable_sort(cues.begin(), cues.end(),
                     [](const StageCue& a, const StageCue& b) { return a.position < b.position; });
    return cues;
}

CueCard::CueCard(AppModel& model, QWidget* parent) : OVCard(text("p.cards.cueTitle"), parent), model_(model) {
    setObjectName(QStringLiteral("cueCard"));
    // The card holds the focus of a control of it that goes (an acknowledged role's button, the panel, a
    // cue's row) without being a Tab stop of its own; a screen reader reads it by its title.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(title());
    empty_ = emptyHint(text("p.cards.cueEmpty"), this);
    contentLayout()->addWidget(empty_);

    body_ = new QWidget(this);
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    contentLayout()->addWidget(body_);

    // Block A: the countdown chooser.
    auto* chooser = new QVBoxLayout;
    chooser->setSpacing(6);
    const QString chooserText = text("p.cards.standbyCountdownLabel");
    auto* chooserLabel = new OVLabel(chooserText, OV::caption(), Token::muted, body_);
    chooserLabel->setWordWrap(true);
    chooser->addWidget(chooserLabel);
    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(5);
    for (const auto& preset : quickCountdowns()) {
        auto* button = new LiveButton(preset.label, LiveButton::Look::bordered, std::nullopt, body_);
        button->setObjectName(QStringLiteral("preset:%1").arg(preset.seconds));
        // Checked while its countdown is the one set, so that a screen reader says which is chosen. A click
        // and a screen reader's toggle (which sends no click) both flip it: either chooses the preset, also
        // the one chosen already, which stays checked.
        button->setCheckable(true);
        // Each preset says its group, as the label above them does: "0:30" alone says nothing of standby.
        button->setAccessibleDescription(chooserText);
        connect(button, &QPushButton::toggled, this, [this, seconds = preset.seconds] {
            setCueCountdown(seconds);
            refreshCountdown();
        });
        presetRow->addWidget(button);
        presets_.emplace_back(preset.seconds, button);
    }
    presetRow->addStretch(1);
    chooser->addLayout(presetRow);

    stepperBlock_ = new QWidget(body_);
    stepperBlock_->setObjectName(QStringLiteral("countdownSteppers"));
    auto* stepperStack = new QVBoxLayout(stepperBlock_);
    stepperStack->setContentsMargins(0, 0, 0, 0);
    stepperStack->setSpacing(6);
    auto* stepperRow = new QHBoxLayout;
    stepperRow->setSpacing(10);
    minutes_ = new LiveStepper(
        0, 30, 1,
        [](int n) {
            return text("p.cards.minutesShort", {{"n", std::to_string(n)}});
        },
        stepperBlock_);
    minutes_->setObjectName(QStringLiteral("minutesStepper"));
    minutes_->setAccessibleName(text("p.cards.minutes"));
    seconds_ = new LiveStepper(
        0, 55, 5,
        [](int n) {
            return text("p.cards.secondsShort",
                        {{"n", QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')).toStdString()}});
        },
        stepperBlock_);
    seconds_->setObjectName(QStringLiteral("secondsStepper"));
    seconds_->setAccessibleName(text("p.devices.labelSeconds"));
    connect(minutes_, &LiveStepper::valueChanged, this,
            [this](int v) { setCueCountdown(v * 60 + cueCountdown_ % 60); });
    connect(seconds_, &LiveStepper::valueChanged, this,
            [this](int v) { setCueCountdown((cueCountdown_ / 60) * 60 + v); });
    stepperRow->addWidget(minutes_);
    stepperRow->addWidget(seconds_);
    stepperRow->addStretch(1);
    stepperStack->addLayout(stepperRow);
    auto* hint = new OVLabel(text("p.cards.standbyHint"), OV::caption(), Token::muted, stepperBlock_);
    hint->setWordWrap(true);
    stepperStack->addWidget(hint);
    chooser->addWidget(stepperBlock_);
    stack->addLayout(chooser);

    // Block B: the cues.
    rows_ = new QWidget(body_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    stack->addWidget(rows_);

    // Block C: the acknowledgement panel.
    ackPanel_ = new QWidget(body_);
    ackPanel_->setObjectName(QStringLiteral("ackPanel"));
    auto* panel = new QVBoxLayout(ackPanel_);
    panel->setContentsMargins(0, 2, 0, 0);
    panel->setSpacing(6);
    // The clear button goes under the count when both do not fit on one line.
    auto* header = new TrailingRowLayout(6, 2);
    ackSymbol_ = new SymbolView(QStringLiteral("hourglass"), Token::warn, 11, ackPanel_);
    header->addWidget(ackSymbol_);
    ackHeader_ = new OVLabel(QString(), OV::caption(), Token::text, ackPanel_);
    ackHeader_->setObjectName(QStringLiteral("ackHeader"));
    header->addWidget(ackHeader_);
    clearButton_ =
        new LiveButton(text("p.cards.clearScreens"), LiveButton::Look::borderless, std::nullopt, ackPanel_);
    clearButton_->setObjectName(QStringLiteral("clearScreens"));
    connect(clearButton_, &QPushButton::clicked, this, [this] { model_.clearCue(); });
    header->addTrailingWidget(clearButton_);
    panel->addLayout(header);
    // Many pending roles wrap onto more rows rather than widening the card (and the window) past the
    // screen; the card grows, and the page's cards scroll.
    pendingRow_ = new QWidget(ackPanel_);
    pendingRow_->setObjectName(QStringLiteral("pendingRow"));
    pendingLayout_ = new FlowLayout(pendingSpacing, pendingSpacing, pendingRow_);
    pendingLayout_->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(pendingRow_);
    stack->addWidget(ackPanel_);

    connect(&model_, &AppModel::showChanged, this, &CueCard::showChanged);
    connect(&model_, &AppModel::rolesChanged, this, [this] {
        refreshTargets();
        refreshAckPanel();
    });
    connect(&model_, &AppModel::alertAcksChanged, this, &CueCard::refreshAckPanel);
    connect(&model_, &AppModel::lastSentAlertIdChanged, this, &CueCard::refreshAckPanel);
    connect(&model_, &AppModel::lastSentAlertTargetsChanged, this, &CueCard::refreshAckPanel);

    showChanged();
    refreshCountdown();
    refreshAckPanel();
}

void CueCard::setCueCountdown(int seconds) {
    seconds = std::clamp(seconds, 0, maxCountdown);
    if (seconds == cueCountdown_) return;
    cueCountdown_ = seconds;
    refreshCountdown();
}

QString CueCard::countdownText() const {
    return formatMinSec(cueCountdown_);
}

QString CueCard::targetName(const std::string& target) const {
    if (target == "__all__") return text("p.cards.everyone");
    static constexpr std::string_view groupPrefix = "group:";
    if (target.starts_with(groupPrefix)) {
        const std::string groupId = target.substr(groupPrefix.size());
        for (const auto& group : showGroups(model_.show()))
            if (group.id == groupId) return qs(group.name);
        return qs(groupId);
    }
    return qs(roleName(model_, target));
}

void CueCard::showChanged() {
    auto cues = sortedCues(model_.show());
    const auto& groups = showGroups(model_.show());
    if (built_ && cues == cues_ && groups == groups_) return;
    cues_ = std::move(cues);
    groups_ = groups;
    built_ = true;
    rebuildCues();
}

void CueCard::rebuildCues() {
    // The old rows stay until the new ones can take their focus.
    std::vector<CueRow> oldRows = std::move(cueRows_);
    cueRows_.clear();
    while (auto* item = rowsLayout_->takeAt(0))
        delete item;
    for (const auto& cue : cues_) {
        auto* row = new QWidget(rows_);
        row->setObjectName(QStringLiteral("cueRow:") + qs(cue.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new CueColourBar(cue.color, row), 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(1);
        auto* label = new OVLabel(qs(cue.label), OV::label(), Token::text, row);
        auto* target = new OVLabel(targetName(cue.target), OV::caption(), Token::muted, row);
        target->setObjectName(QStringLiteral("cueTarget"));
        column->addWidget(label);
        column->addWidget(target);
        line->addLayout(column, 1);
        auto* standby = new LiveButton(QString(), LiveButton::Look::bordered, Token::warn, row);
        standby->setObjectName(QStringLiteral("standby"));
        auto* go = new LiveButton(text("p.cards.go"), LiveButton::Look::prominent, Token::okStrong, row);
        go->setObjectName(QStringLiteral("go"));
        line->addWidget(standby, 0, Qt::AlignVCenter);
        line->addWidget(go, 0, Qt::AlignVCenter);
        const std::string id = cue.id;
        connect(standby, &QPushButton::clicked, this, [this, id] {
            model_.sendCue(id, CueKind::standby,
                           cueCountdown_ >= 1 ? std::optional<std::int64_t>(cueCountdown_) : std::nullopt);
        });
        connect(go, &QPushButton::clicked, this,
                [this, id] { model_.sendCue(id, CueKind::go, std::nullopt); });
        rowsLayout_->addWidget(row);
        cueRows_.push_back(CueRow{cue.id, cue.target, target, standby, go, qs(cue.label)});
        describeRow(cueRows_.back());
    }
    refreshCountdown();

    // A button of an old row that has the focus hands it to the same button of its cue's new row, else of the
    // row now in its place (the last one when it stood further down); with no cue left, the card takes it.
    for (std::size_t i = 0; i < oldRows.size(); ++i) {
        const CueRow& old = oldRows[i];
        QWidget* heir = this;
        if (!cueRows_.empty()) {
            auto same = std::find_if(cueRows_.begin(), cueRows_.end(),
                                     [&](const CueRow& row) { return row.id == old.id; });
            const CueRow& now = same != cueRows_.end() ? *same : cueRows_[std::min(i, cueRows_.size() - 1)];
            heir = window()->focusWidget() == old.go ? now.go : now.standby;
        }
        passFocus(*old.standby->parentWidget(), *heir);
    }
    if (cues_.empty()) passFocus(*body_, *this);
    empty_->setVisible(cues_.empty());
    body_->setVisible(!cues_.empty());
    for (const CueRow& old : oldRows)
        delete old.standby->parentWidget();
    // The new rows were made after everything else in the window.
    chainControls();
}

void CueCard::refreshTargets() {
    for (const auto& row : cueRows_) {
        row.targetLabel->setText(targetName(row.target));
        describeRow(row);
    }
}

void CueCard::describeRow(const CueRow& row) {
    const QString said =
        text("p.cards.cueOf", {{"cue", isolatedArg(row.label, kSpokenCueLimit)},
                               {"target", isolatedArg(row.targetLabel->text(), kSpokenCueLimit)}});
    // Set only when it changed: each description set is announced to a screen reader.
    for (LiveButton* button : {row.standby, row.go})
        if (button->accessibleDescription() != said) button->setAccessibleDescription(said);
}

void CueCard::refreshCountdown() {
    for (const auto& [seconds, button] : presets_) {
        const bool chosen = seconds == cueCountdown_;
        button->setTint(chosen ? std::optional<Token>(Token::accent) : std::nullopt);
        const QSignalBlocker quiet(button);
        button->setChecked(chosen);
    }
    // Setting a stepper to the value it shows emits nothing, so this does not loop back.
    minutes_->setValue(cueCountdown_ / 60);
    seconds_->setValue(cueCountdown_ % 60);
    // Hidden with a focused stepper, the block would hand its focus on to the first cue's Standby: the "None"
    // preset, now chosen, takes it.
    if (cueCountdown_ < 1) passFocus(*stepperBlock_, *presets_.front().second);
    stepperBlock_->setVisible(cueCountdown_ >= 1);
    const QString standby =
        cueCountdown_ >= 1 ? text("p.cards.standbyWithCountdown", {{"time", countdownText().toStdString()}})
                           : text("p.cards.standby");
    for (const auto& row : cueRows_)
        row.standby->setLabel(standby);
}

void CueCard::refreshAckPanel() {
    const auto& alert = model_.lastSentAlertId();
    // Cleared (by its own "Clear from the screens", say): a control of the panel that has the focus leaves it
    // in the card.
    if (!alert) passFocus(*ackPanel_, *this);
    ackPanel_->setVisible(alert.has_value());
    if (!alert) return;
    static const std::vector<std::string> none;
    const auto found = model_.alertAcks().find(*alert);
    const auto& acks = found == model_.alertAcks().end() ? none : found->second;
    const auto& targets = model_.lastSentAlertTargets();
    const std::set<std::string> acked(acks.begin(), acks.end());
    std::vector<std::pair<std::string, std::string>> pending;
    // A role deleted since the cue went out is said to be removed, as a device's role is.
    for (const auto& target : targets)
        if (!acked.contains(target)) pending.emplace_back(target, deviceRoleName(model_.roles(), target));

    if (pending.empty()) {
        ackSymbol_->setSymbol(QStringLiteral("checkmark.circle.fill"), Token::ok);
        ackHeader_->setText(text("p.cards.allAcked"));
        ackHeader_->setTone(Token::ok);
    } else {
        ackSymbol_->setSymbol(QStringLiteral("hourglass"), Token::warn);
        ackHeader_->setText(text("p.cards.ackedCount", {{"done", std::to_string(acks.size())},
                                                        {"total", std::to_string(targets.size())}}));
        ackHeader_->setTone(Token::text);
    }
    if (pending == pending_) {
        pendingRow_->setVisible(!pending_.empty());
        return;
    }
    pending_ = std::move(pending);
    // Keyed by role: a button stays while its role is pending (its name may change), the others go.
    std::vector<LiveButton*> before;
    for (int i = 0; i < pendingLayout_->count(); ++i)
        before.push_back(static_cast<LiveButton*>(pendingLayout_->itemAt(i)->widget()));
    std::map<QString, LiveButton*> kept;
    for (auto* button : pendingRow_->findChildren<LiveButton*>(QString(), Qt::FindDirectChildrenOnly))
        kept.emplace(button->objectName(), button);
    std::vector<LiveButton*> ordered;
    bool made = false;
    for (const auto& [roleId, name] : pending_) {
        const QString key = QStringLiteral("ack:") + qs(roleId);
        LiveButton* button = nullptr;
        if (auto found = kept.find(key); found != kept.end()) {
            button = found->second;
            kept.erase(found);
            button->setLabel(qs(name));
        } else {
            button = new LiveButton(qs(name), LiveButton::Look::bordered, std::nullopt, pendingRow_);
            button->setObjectName(key);
            setPlainToolTip(button, text("p.cards.ackHelp"));
            connect(button, &QPushButton::clicked, this,
                    [this, id = roleId] { model_.panelAcknowledge(id); });
            made = true;
        }
        ordered.push_back(button);
        button->show();
    }
    // The focus of a button that goes (its role acknowledged) passes to the button now in its place in the
    // row, the one before it when it stood last, and to the card when no role is left pending: never to
    // nothing.
    for (auto& [key, button] : kept) {
        const auto at =
            static_cast<std::size_t>(std::find(before.begin(), before.end(), button) - before.begin());
        QWidget* heir =
            ordered.empty() ? static_cast<QWidget*>(this) : ordered[std::min(at, ordered.size() - 1)];
        passFocus(*button, *heir);
        delete button;
    }
    pendingRow_->setVisible(!pending_.empty());
    // In pending order: laid out again only when the order changed.
    bool inOrder = pendingLayout_->count() == static_cast<int>(ordered.size());
    for (int i = 0; inOrder && i < pendingLayout_->count(); ++i)
        inOrder = pendingLayout_->itemAt(i)->widget() == ordered[static_cast<std::size_t>(i)];
    if (!inOrder) {
        for (LiveButton* button : ordered)
            pendingLayout_->removeWidget(button);
        for (LiveButton* button : ordered)
            pendingLayout_->addWidget(button);
    }
    // Buttons made now stand at the end of the window's chain, behind the talk bar.
    if (made || !inOrder) chainControls();
}

void CueCard::chainControls() {
    // As the card reads: the countdown chooser, each cue's Standby and GO, then the acknowledgement panel,
    // its clear button and the pending roles' buttons in their order.
    std::vector<QWidget*> controls;
    for (const auto& [seconds, button] : presets_)
        controls.push_back(button);
    controls.insert(controls.end(), {minutes_, seconds_});
    for (const auto& row : cueRows_)
        controls.insert(controls.end(), {row.standby, row.go});
    controls.push_back(clearButton_);
    for (int i = 0; i < pendingLayout_->count(); ++i)
        controls.push_back(pendingLayout_->itemAt(i)->widget());
    chainTabs(*this, controls);
}

} // namespace ov::live
