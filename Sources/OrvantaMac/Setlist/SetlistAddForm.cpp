/*
 * Lays out the title, duration, column values and button in one row, and tracks the typed songs
 * that were handed over but not yet answered. Text changes run showAddable, which compares a
 * snapshot from typed with onTheirWay_ to enable the button. add stores such a snapshot and emits
 * it; the receiver must answer through addSettled with the same texts, or they stay blocked as
 * still under way.
 */
#include "OrvantaMac/Setlist/SetlistAddForm.hpp"

#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OVFoundation/Text.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>

#include <algorithm>

namespace ov::setlist {

using live::text;

SetlistAddForm::SetlistAddForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("addForm"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 6, 0, 0);
    row_->setSpacing(8);
    title_ = new editor::BoundLineEdit(text("p.setlist.songName"), 0, this);
    title_->setObjectName(QStringLiteral("addTitle"));
    growing(title_, 150);
    row_->addWidget(title_, 1);
    duration_ = new editor::BoundLineEdit(text("p.setlist.durationFieldPlaceholder"), 0, this);
    duration_->setObjectName(QStringLiteral("addDuration"));
    // 80 wide, or as wide as the language's placeholder needs with the field's frame and text margins.
    duration_->setFixedWidth(
        std::max(80, QFontMetrics(duration_->font()).horizontalAdvance(duration_->placeholderText()) + 24));
    row_->addWidget(duration_);
    add_ = new live::LiveButton(text("p.setlist.addSong"), live::LiveButton::Look::prominent, std::nullopt,
                                this);
    add_->setObjectName(QStringLiteral("addSongButton"));
    row_->addWidget(add_);
    connect(title_, &QLineEdit::textChanged, this, &SetlistAddForm::showAddable);
    connect(duration_, &QLineEdit::textChanged, this, &SetlistAddForm::showAddable);
    connect(title_, &QLineEdit::returnPressed, this, &SetlistAddForm::add);
    connect(add_, &QAbstractButton::clicked, this, &SetlistAddForm::add);
    // No signal has fired yet, so the button's first state is set here.
    showAddable();
}

void SetlistAddForm::setFields(const std::vector<SetlistField>& fields) {
    if (fields == fields_) return;
    fields_ = fields;
    ValueEdits next;
    for (const SetlistField& field : fields) {
        editor::BoundLineEdit* edit = takeValueEdit(values_, field);
        if (!edit) {
            edit = new editor::BoundLineEdit(QString::fromStdString(field.label), 0, this);
            edit->setObjectName(QStringLiteral("addValue"));
            connect(edit, &QLineEdit::textChanged, this, &SetlistAddForm::showAddable);
            growing(edit, 90);
        }
        next.emplace_back(field.id, edit);
    }
    // Fields reused for a column must be out of values_ or null by now, since every edit still
    // found here is deleted. deleteLater waits for the event loop, so a field whose signal is
    // being handled is not destroyed under it.
    for (auto& [id, edit] : values_)
        if (edit) edit->deleteLater();
    values_ = std::move(next);
    // Title and duration first, the button last.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        // Title and duration hold places 0 and 1, so the third column's field goes to 4. A kept
        // field is already in the row and has to leave its old place first.
        row_->removeWidget(values_[i].second);
        row_->insertWidget(2 + static_cast<int>(i), values_[i].second, 1);
    }
}

void SetlistAddForm::appendTabControls(std::vector<QWidget*>& controls) const {
    controls.insert(controls.end(), {title_, duration_});
    for (const auto& [id, edit] : values_)
        controls.push_back(edit);
    controls.push_back(add_);
}

// Null for an id that no present column has.
editor::BoundLineEdit* SetlistAddForm::valueEdit(const std::string& fieldId) const {
    for (const auto& [id, edit] : values_)
        if (id == fieldId) return edit;
    return nullptr;
}

SetlistAddForm::Typed SetlistAddForm::typed() const {
    Typed now{title_->text().toStdString(), duration_->text().toStdString(), {}};
    // With empty texts left out, two snapshots compare equal even when a column without text came
    // or went between them.
    for (const auto& [id, edit] : values_)
        if (!edit->text().isEmpty()) now.values[id] = edit->text().toStdString();
    return now;
}

SetlistAddForm::Typed SetlistAddForm::unsent() const {
    Typed now = typed();
    if (std::find(onTheirWay_.begin(), onTheirWay_.end(), now) != onTheirWay_.end()) return {};
    return now;
}

void SetlistAddForm::restore(const Typed& earlier) {
    title_->setText(QString::fromStdString(earlier.title));
    duration_->setText(QString::fromStdString(earlier.duration));
    for (const auto& [id, edit] : values_) {
        // A column missing from the earlier texts is emptied, so nothing typed since mixes with
        // what is restored.
        const auto it = earlier.values.find(id);
        edit->setText(it == earlier.values.end() ? QString() : QString::fromStdString(it->second));
    }
    showAddable();
}

void SetlistAddForm::add() {
    Typed song = typed();
    if (ov::text::trimSpaces(song.title).empty()) return;
    // The same texts once more while they are on their way would add the song twice.
    if (std::find(onTheirWay_.begin(), onTheirWay_.end(), song) != onTheirWay_.end()) return;
    // Recorded before the signal goes out: a receiver that answers at once calls addSettled during
    // the emit and must find the entry there.
    onTheirWay_.push_back(song);
    showAddable();
    title_->setFocus(Qt::OtherFocusReason);
    // The arguments belong to a local copy, so clearing the fields during the signal does not
    // change them.
    Q_EMIT addRequested(song.title, song.duration, song.values);
}

void SetlistAddForm::addSettled(const std::string& title, const std::string& duration,
                                const std::map<std::string, std::string>& values, bool stored) {
    const Typed song{title, duration, values};
    // add lets no equal texts in twice, so there is at most one match; an answer that matches none
    // removes nothing.
    const auto sent = std::find(onTheirWay_.begin(), onTheirWay_.end(), song);
    if (sent != onTheirWay_.end()) onTheirWay_.erase(sent);
    // Emptied for the next song once this one is stored, unless the operator typed on meanwhile; a refused
    // add leaves the texts for another try.
    if (stored && typed() == song) {
        title_->clear();
        duration_->clear();
        for (const auto& [id, edit] : values_)
            edit->clear();
    }
    showAddable();
}

void SetlistAddForm::showAddable() {
    // While "Intro" with "3:00" is under way the button is off; changing the title to "Intro 2"
    // makes it another song and turns the button on again.
    const Typed now = typed();
    add_->setEnabled(!ov::text::trimSpaces(now.title).empty() &&
                     std::find(onTheirWay_.begin(), onTheirWay_.end(), now) == onTheirWay_.end());
}

} // namespace ov::setlist
