#include "OrvantaMac/Setlist/SetlistAddForm.hpp"

#include "OrvantaMac/Editor/EditFields.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"
#include "OrvantaMac/Live/LiveButton.hpp"

#include "OVFoundation/Text.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>

#include <algorithm>

namespace ov::setlist {

using live::text;

namespace {

void growing(QWidget* cell, int minimum) {
    cell->setMinimumWidth(minimum);
    cell->setSizePolicy(QSizePolicy::Ignored, cell->sizePolicy().verticalPolicy());
}

} // namespace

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
    // 80 wide, or as wide as the language's placeholder needs.
    duration_->setFixedWidth(
        std::max(80, QFontMetrics(duration_->font()).horizontalAdvance(duration_->placeholderText()) + 14));
    row_->addWidget(duration_);
    add_ = new live::LiveButton(text("p.setlist.addSong"), live::LiveButton::Look::prominent, std::nullopt,
                                this);
    add_->setObjectName(QStringLiteral("addSongButton"));
    row_->addWidget(add_);
    connect(title_, &QLineEdit::textChanged, this, &SetlistAddForm::showAddable);
    connect(title_, &QLineEdit::returnPressed, this, &SetlistAddForm::add);
    connect(add_, &QAbstractButton::clicked, this, &SetlistAddForm::add);
    showAddable();
}

void SetlistAddForm::setFields(const std::vector<SetlistField>& fields) {
    if (fields == fields_) return;
    fields_ = fields;
    std::vector<std::pair<std::string, QPointer<editor::BoundLineEdit>>> next;
    for (const SetlistField& field : fields) {
        const QString label = QString::fromStdString(field.label);
        const auto old = std::find_if(values_.begin(), values_.end(),
                                      [&](const auto& entry) { return entry.first == field.id; });
        editor::BoundLineEdit* edit = nullptr;
        if (old != values_.end() && old->second) {
            edit = old->second;
            old->second = nullptr;
            edit->setPlaceholderText(label);
            edit->setAccessibleName(label);
        } else {
            edit = new editor::BoundLineEdit(label, 0, this);
            edit->setObjectName(QStringLiteral("addValue"));
            growing(edit, 90);
        }
        next.emplace_back(field.id, edit);
    }
    for (auto& [id, edit] : values_)
        if (edit) edit->deleteLater();
    values_ = std::move(next);
    // Title and duration first, the button last.
    for (std::size_t i = 0; i < values_.size(); ++i) {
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

editor::BoundLineEdit* SetlistAddForm::valueEdit(const std::string& fieldId) const {
    for (const auto& [id, edit] : values_)
        if (id == fieldId) return edit;
    return nullptr;
}

void SetlistAddForm::add() {
    const std::string title = title_->text().toStdString();
    if (ov::text::trimSpaces(title).empty()) return;
    std::map<std::string, std::string> values;
    for (const auto& [id, edit] : values_)
        if (!edit->text().isEmpty()) values[id] = edit->text().toStdString();
    Q_EMIT addRequested(title, duration_->text().toStdString(), values);
    title_->clear();
    duration_->clear();
    for (const auto& [id, edit] : values_)
        edit->clear();
    title_->setFocus(Qt::OtherFocusReason);
}

void SetlistAddForm::showAddable() {
    add_->setEnabled(!ov::text::trimSpaces(title_->text().toStdString()).empty());
}

} // namespace ov::setlist
