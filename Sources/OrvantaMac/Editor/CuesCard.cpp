/*
 * Draws the stage cues of the working copy as rows above an add button and turns the operator's
 * actions into edits of that copy. Data goes round in one loop: a control signals, the handler
 * connected by the card edits the copy by cue id, and the copy's changed signal runs showCopy,
 * which syncs the rows and hands each one its cue. A row remembers the cue it last showed, so an
 * unchanged one is skipped.
 */
#include "OrvantaMac/Editor/CuesCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OrvantaMac/Editor/CopyEdits.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QSignalBlocker>

#include <algorithm>

namespace ov::editor {

using shell::qs;

// ---- CueRow
// ----------------------------------------------------------------------------------------------------------

CueRow::CueRow(std::string cueId, QWidget* parent)
    : QWidget(parent), cueId_(std::move(cueId)),
      swatch_(new ColorSwatchButton(live::text("p.editor.changeColor"), {}, this)),
      title_(new BoundLineEdit(live::text("p.editor.cueTitlePlaceholder"), 150, this)),
      target_(new IdPicker(130, live::text("p.editor.target"), this)),
      ack_(new QCheckBox(live::text("p.editor.requiresAck"), this)), trash_(new TrashButton(10, {}, this)) {
    swatch_->setObjectName(QStringLiteral("swatch"));
    title_->setObjectName(QStringLiteral("title"));
    target_->setObjectName(QStringLiteral("target"));
    ack_->setObjectName(QStringLiteral("ack"));
    trash_->setObjectName(QStringLiteral("trash"));
    ack_->setFont(OV::caption());
    ack_->setAccessibleName(ack_->text());
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    for (QWidget* control : std::initializer_list<QWidget*>{swatch_, title_, target_, ack_, trash_})
        line->addWidget(control, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the controls stay together at the start of the line.
    line->addStretch(1);
    // What the operator does may be refused by the copy: the next redraw then shows the stored values again.
    const auto forget = [this] { shown_.reset(); };
    // Connected in the constructor, so it runs before the handlers makeRow connects later: a
    // redraw set off by their write finds shown_ empty and does not return early.
    connect(title_, &BoundLineEdit::edited, this, forget);
    connect(target_, &IdPicker::picked, this, forget);
    connect(ack_, &QAbstractButton::toggled, this, forget);
}

void CueRow::showCue(const StageCue& cue, ChoiceList* targets) {
    // Only the list's address is compared, not its choices: new choices in the same shared list do
    // not get past this return.
    if (shown_ && *shown_ == cue && shownTargets_ == targets) return;
    shown_ = cue;
    shownTargets_ = targets;
    swatch_->setColor(cue.color);
    const QString title = qs(cue.label);
    title_->setTextIfChanged(title);
    // Every row has the same controls: the title tells a screen reader whose colour, target or trash it is.
    describe(title, {swatch_, target_, ack_, trash_});
    // The list goes in before the id, because the id is looked up among the list's choices.
    target_->setChoiceList(targets);
    target_->setCurrentId(cue.target);
    if (ack_->isChecked() != cue.requiresAck) {
        // Without the blocker, setChecked would emit toggled, which clears shown_ and makes the
        // card write the value back to the copy.
        const QSignalBlocker blocker(ack_);
        ack_->setChecked(cue.requiresAck);
    }
}

// ---- CuesCard
// --------------------------------------------------------------------------------------------------------

CuesCard::CuesCard(ShowWorkingCopy& copy, QWidget* parent)
    : QWidget(parent), copy_(copy), stack_(new QVBoxLayout(this)),
      add_(makeAddButton(live::text("p.editor.addCue"), QStringLiteral("add"), this)),
      targets_(new ChoiceList(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(8);
    stack_->addWidget(add_, 0, Qt::AlignLeft);
    writeOnClick(*add_, *this, copy_,
                 [](ShowWorkingCopy::Copy& show) { edit::addCue(show, L10n::t("p.editor.newCue")); });
    connect(&copy_, &ShowWorkingCopy::changed, this, &CuesCard::showCopy);
    // The signal reports later changes only, so what the copy holds already is drawn here.
    showCopy();
}

std::vector<CueRow*> CuesCard::rows() const {
    std::vector<CueRow*> rows;
    // Reads the layout and not rows_, because the layout has the order shown. The add button
    // stands in the same layout; the cast gives null for it and leaves it out.
    for (int i = 0; i < stack_->count(); ++i)
        if (auto* row = qobject_cast<CueRow*>(stack_->itemAt(i)->widget())) rows.push_back(row);
    return rows;
}

CueRow* CuesCard::makeRow(const std::string& cueId) {
    auto* row = new CueRow(cueId);
    // The handlers keep the cue's id by value and find the cue at the time of the write, so a row
    // that has moved still edits its own cue.
    connect(row->swatch(), &QAbstractButton::clicked, this, [this, cueId] {
        copy_.modify([&](ShowWorkingCopy::Copy& show) { return edit::stepCueColor(show, cueId); });
    });
    connect(row->titleField(), &BoundLineEdit::edited, this, [this, cueId](const QString& text) {
        copy_.modify(
            [&](ShowWorkingCopy::Copy& show) { return edit::setCueLabel(show, cueId, text.toStdString()); });
    });
    connect(row->targetPicker(), &IdPicker::picked, this, [this, cueId](const std::string& id) {
        copy_.modify([&](ShowWorkingCopy::Copy& show) { return edit::setCueTarget(show, cueId, id); });
    });
    // The operator's change writes, a click or a screen reader's toggle alike; the check mark set from the
    // copy does not (it is set without a signal). A cue gone meanwhile takes no write: the mark goes back.
    QCheckBox* ack = row->ackBox();
    connect(ack, &QAbstractButton::toggled, this, [this, cueId, ack](bool checked) {
        const bool wrote = copy_.modify(
            [&](ShowWorkingCopy::Copy& show) { return edit::setCueRequiresAck(show, cueId, checked); });
        if (wrote) return;
        // Setting the mark back must stay silent: a second toggled would try another write, be
        // refused again and flip the mark without end.
        const QSignalBlocker quiet(ack);
        ack->setChecked(!checked);
    });
    writeOnClick(*row->trashButton(), *this, copy_,
                 [cueId](ShowWorkingCopy::Copy& show) { edit::deleteCue(show, cueId); });
    return row;
}

void CuesCard::showCopy() {
    const std::optional<ShowWorkingCopy::Copy>& copy = copy_.copy();
    std::vector<std::string> ids;
    // A missing copy and a copy without cues both leave the ids empty, so the sync below is given
    // no keys.
    if (copy && copy->cues)
        for (const StageCue& cue : *copy->cues)
            ids.push_back(cue.id);
    const std::vector<std::string> keys = KeyedRows<CueRow>::keysOf(ids);
    // Rows are looked up by key, but a row edits by cue id, so the key is turned back into its id
    // before the row is made.
    const bool moved = rows_.sync(*stack_, 0, keys, [&](const std::string& key) {
        return makeRow(KeyedRows<CueRow>::idOfKey(keys, ids, key));
    });
    if (moved) {
        // Tab walks the rows in the order shown, also through rows added later, then the add button.
        std::vector<QWidget*> controls;
        for (CueRow* row : rows())
            controls.insert(controls.end(), {row->swatch(), row->titleField(), row->targetPicker(),
                                             row->ackBox(), row->trashButton()});
        controls.push_back(add_);
        chainTabs(*this, controls);
    }
    // Past this line there is at least one cue, so the copy and its cues can be dereferenced
    // below.
    if (keys.empty()) return;

    // One list of choices for every cue: made anew only when a role or group changed.
    const std::string everyone = L10n::t("p.editor.everyone");
    // The "everyone" text is part of the print, since it is a choice name too: a change of
    // language alone then also makes the choices anew.
    std::string print = everyone + '|' + targetsFingerprint(*copy);
    if (print != targetsPrint_) {
        targetsPrint_ = std::move(print);
        std::vector<Choice> choices;
        for (const edit::TargetOption& option : edit::cueTargetOptions(*copy, everyone))
            choices.push_back({option.id, qs(option.name)});
        targets_->setChoices(choices);
    }
    // Keys and cues are matched by position, as the ids were gathered in cue order. The choices
    // are up to date by now, so each row selects its target from the new list.
    for (std::size_t i = 0; i < keys.size(); ++i)
        rows_.find(keys[i])->showCue((*copy->cues)[i], targets_);
}

} // namespace ov::editor
