#include "OrvantaMac/Setlist/SetlistItemRow.hpp"

#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::setlist {

using live::text;

namespace {

using shell::qs;

// The room a painted button needs for a label: its padding and two pixels of slack (LiveButton).
int buttonWidth(const QString& label) {
    return QFontMetrics(OV::caption()).horizontalAdvance(label) + 22;
}

// A short horizontal rule in the muted colour at 30 %.
class Rule final : public QWidget {
public:
    explicit Rule(QWidget* parent) : QWidget(parent) {
        setFixedSize(24, 1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QColor colour = Theme::color(this, Token::muted);
        colour.setAlphaF(0.3);
        QPainter(this).fillRect(rect(), colour);
    }
};

// The narrowest a title or a column's field gets in a row whose Delete asks its question.
constexpr int squeezedTitle = 48;
constexpr int squeezedField = 32;

// A button's label as a screen reader should say it: without the "▶" it starts with.
QString spokenLabel(const QString& label) {
    QString spoken = label;
    spoken.remove(QChar(0x25B6));
    return spoken.trimmed();
}

live::LiveButton* moveButton(const char* symbol, const QString& name, QWidget* parent) {
    auto* button = new live::LiveButton(QString(), live::LiveButton::Look::borderless, Token::muted, parent);
    button->setSymbol(QLatin1String(symbol));
    button->setFont(OV::stage(10));
    button->setFixedSize(24, 20);
    button->setAccessibleName(name);
    setPlainToolTip(button, name);
    return button;
}

} // namespace

SetlistItemRow::Metrics SetlistItemRow::Metrics::measured() {
    Metrics m;
    // Three-digit song numbers fit the marker.
    m.marker = std::max(
        m.marker, QFontMetrics(OV::mono(11, QFont::DemiBold)).horizontalAdvance(QStringLiteral("300")) + 2);
    const QFontMetrics caption(OV::caption());
    for (const char* key : {"p.setlist.statusCurrent", "p.setlist.statusDone", "p.setlist.statusSkipped"})
        m.status = std::max(m.status, caption.horizontalAdvance(text(key)) + 2);
    // Room for the buttons at rest only: a row whose Delete asks its question takes the room for it from its
    // own fields while it asks (see SetlistItemRow::showArmed).
    m.trailing = buttonWidth(text("p.common.save")) + buttonWidth(text("p.setlist.setCurrentNow")) +
                 buttonWidth(text("p.common.delete")) + 2 * m.spacing;
    return m;
}

int SetlistItemRow::Metrics::songRowWidth(int fieldCount) const {
    // Marker, moves, title, duration, the columns, status and the buttons, with the room between them.
    const int cells = 6 + fieldCount;
    return 2 * insetX + marker + moves + title + duration + fieldCount * field + status + trailing +
           (cells - 1) * spacing;
}

SetlistItemRow::SetlistItemRow(const SetlistItem& item, const std::vector<SetlistField>& fields, Look look,
                               const Metrics& metrics, QWidget* parent,
                               const live::TwoStepGuard::Clock& guardClock)
    : QWidget(parent), editor_(item), fields_(fields), look_(look), metrics_(metrics),
      divider_(item.divider.value_or(false)) {
    setObjectName(QStringLiteral("setlistRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    cells_ = new QHBoxLayout(this);
    cells_->setContentsMargins(metrics_.insetX, metrics_.insetY, metrics_.insetX, metrics_.insetY);
    cells_->setSpacing(metrics_.spacing);

    auto* marker = new QWidget(this);
    marker->setFixedWidth(metrics_.marker);
    auto* markerLayout = new QHBoxLayout(marker);
    markerLayout->setContentsMargins(0, 0, 0, 0);
    if (divider_) {
        dividerMark_ = new live::SymbolView(QStringLiteral("minus"), Token::muted, 9, marker);
        markerLayout->addWidget(dividerMark_, 0, Qt::AlignCenter);
    } else {
        number_ = new OVLabel(QString(), OV::mono(11, QFont::DemiBold), Token::muted, marker);
        number_->setObjectName(QStringLiteral("rowNumber"));
        number_->setAlignment(Qt::AlignCenter);
        markerLayout->addWidget(number_);
    }
    cells_->addWidget(marker);

    auto* moves = new QWidget(this);
    moves->setFixedWidth(metrics_.moves);
    auto* movesLayout = new QVBoxLayout(moves);
    movesLayout->setContentsMargins(0, 0, 0, 0);
    movesLayout->setSpacing(4);
    up_ = moveButton("chevron.up", text("p.setlist.moveUp"), moves);
    up_->setObjectName(QStringLiteral("moveUp"));
    down_ = moveButton("chevron.down", text("p.setlist.moveDown"), moves);
    down_->setObjectName(QStringLiteral("moveDown"));
    movesLayout->addWidget(up_);
    movesLayout->addWidget(down_);
    cells_->addWidget(moves);
    connect(up_, &QAbstractButton::clicked, this, [this] { Q_EMIT moveRequested(editor_.item().id, -1); });
    connect(down_, &QAbstractButton::clicked, this, [this] { Q_EMIT moveRequested(editor_.item().id, +1); });

    if (divider_)
        buildDivider(cells_);
    else
        buildSong(cells_);
    buildTrailing(cells_, guardClock);
    showDraft();
    showLook();
    showDirty();
}

void SetlistItemRow::buildTitle(QHBoxLayout* row, const QString& placeholder) {
    title_ = new editor::BoundLineEdit(placeholder, 0, this);
    title_->setObjectName(QStringLiteral("titleEdit"));
    growing(title_, metrics_.title);
    row->addWidget(title_, 1);
    connect(title_, &editor::BoundLineEdit::edited, this, [this](const QString& typed) {
        editor_.draft.title = typed.toStdString();
        showDirty();
    });
}

void SetlistItemRow::buildSong(QHBoxLayout* row) {
    buildTitle(row, text("p.setlist.songName"));
    duration_ = new editor::BoundLineEdit(text("p.setlist.durationPlaceholder"), 0, this);
    duration_->setObjectName(QStringLiteral("durationEdit"));
    duration_->setAccessibleName(text("p.setlist.duration"));
    duration_->setFixedWidth(metrics_.duration);
    row->addWidget(duration_);
    connect(duration_, &editor::BoundLineEdit::edited, this, [this](const QString& typed) {
        editor_.draft.duration = typed.toStdString();
        showDirty();
    });
    firstValueAt_ = row->count();
    syncValueFields(fields_);
    status_ = new OVLabel(QString(), OV::caption(), Token::muted, this);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setFixedWidth(metrics_.status);
    row->addWidget(status_);
}

void SetlistItemRow::buildDivider(QHBoxLayout* row) {
    row->addWidget(new Rule(this));
    buildTitle(row, text("p.setlist.dividerTextPlaceholder"));
    playable_ = new QCheckBox(text("p.setlist.behavesLikeSong"), this);
    playable_->setObjectName(QStringLiteral("playableSwitch"));
    playable_->setFont(OV::caption());
    setPlainToolTip(playable_, text("p.setlist.behavesLikeSongHelp"));
    row->addWidget(playable_);
    // The operator's change, a click or a screen reader's toggle (which sends no click); a reload under a
    // blocker sends nothing.
    connect(playable_, &QCheckBox::toggled, this, [this](bool on) {
        editor_.draft.playable = on;
        dividerMark_->setSymbol(on ? QStringLiteral("play.fill") : QStringLiteral("minus"), Token::muted);
        showDirty();
    });
    row->addWidget(new Rule(this));
}

void SetlistItemRow::buildTrailing(QHBoxLayout* row, const live::TwoStepGuard::Clock& guardClock) {
    auto* trailing = new QWidget(this);
    trailing_ = trailing;
    trailing->setFixedWidth(metrics_.trailing);
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(metrics_.spacing);
    using Look = live::LiveButton::Look;
    save_ = new live::LiveButton(text("p.common.save"), Look::prominent, Token::okStrong, trailing);
    save_->setObjectName(QStringLiteral("saveButton"));
    buttons->addWidget(save_);
    connect(save_, &QAbstractButton::clicked, this, &SetlistItemRow::save);
    if (!divider_) {
        now_ = new live::LiveButton(text("p.setlist.setCurrentNow"), Look::bordered, std::nullopt, trailing);
        now_->setObjectName(QStringLiteral("nowButton"));
        now_->setAccessibleName(spokenLabel(now_->label()));
        buttons->addWidget(now_);
        connect(now_, &QAbstractButton::clicked, this,
                [this] { Q_EMIT setCurrentRequested(editor_.item().id); });
    }
    delete_ = new editor::TwoStepButton(
        text("p.common.delete"),
        text(divider_ ? "p.setlist.removeDividerConfirm" : "p.setlist.removeItemConfirm"),
        Token::dangerStrong, trailing, guardClock);
    delete_->setObjectName(QStringLiteral("deleteButton"));
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    connect(delete_, &editor::TwoStepButton::firstClicked, this, [this] {
        editor_.confirmDelete = true;
        showArmed();
        Q_EMIT deleteAsked(editor_.item().id);
    });
    connect(delete_, &editor::TwoStepButton::confirmed, this,
            [this] { Q_EMIT deleteRequested(editor_.item().id); });
    row->addWidget(trailing);
}

void SetlistItemRow::syncValueFields(const std::vector<SetlistField>& fields) {
    if (divider_) return;
    // Kept by column id, so that a field the operator types in survives a column added or renamed elsewhere.
    ValueEdits next;
    next.reserve(fields.size());
    for (const SetlistField& field : fields) {
        editor::BoundLineEdit* edit = takeValueEdit(values_, field);
        if (!edit) {
            edit = new editor::BoundLineEdit(qs(field.label), 0, this);
            edit->setObjectName(QStringLiteral("valueEdit"));
            growing(edit, metrics_.field);
            const std::string id = field.id;
            connect(edit, &editor::BoundLineEdit::edited, this, [this, id](const QString& typed) {
                editor_.draft.values[id] = typed.toStdString();
                showDirty();
            });
            const auto it = editor_.draft.values.find(field.id);
            if (it != editor_.draft.values.end()) edit->setText(qs(it->second));
        }
        next.emplace_back(field.id, edit);
    }
    for (auto& [id, edit] : values_)
        if (edit) edit->deleteLater();
    values_ = std::move(next);
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const int at = firstValueAt_ + static_cast<int>(i);
        if (cells_->indexOf(values_[i].second) == at) continue;
        cells_->removeWidget(values_[i].second);
        cells_->insertWidget(at, values_[i].second, 1);
    }
    // A new field gets the squeezed width while the question asks.
    if (delete_ && delete_->isArmed()) showArmed();
}

editor::BoundLineEdit* SetlistItemRow::valueEdit(const std::string& fieldId) const {
    for (const auto& [id, edit] : values_)
        if (id == fieldId) return edit;
    return nullptr;
}

void SetlistItemRow::appendTabControls(std::vector<QWidget*>& controls) const {
    controls.insert(controls.end(), {up_, down_, title_});
    if (duration_) controls.push_back(duration_);
    for (const auto& [id, edit] : values_)
        controls.push_back(edit);
    if (playable_) controls.push_back(playable_);
    controls.push_back(save_);
    if (now_) controls.push_back(now_);
    controls.push_back(delete_);
}

QString SetlistItemRow::markerText() const {
    return number_ ? number_->text() : QString();
}

bool SetlistItemRow::dirty() const {
    return editor_.dirty(fields_);
}

void SetlistItemRow::update(const SetlistItem& item, const std::vector<SetlistField>& fields, Look look) {
    const bool fieldsChanged = fields != fields_;
    if (fieldsChanged) {
        fields_ = fields;
        syncValueFields(fields_);
    }
    // A reload shows the new item; kept edits show any field the operator left alone that followed it.
    if (editor_.itemChanged(item, fields_) != SetlistRowEditor::Update::unchanged) showDraft();
    if (look != look_) {
        look_ = look;
        showLook();
    }
    showDirty();
}

void SetlistItemRow::save() {
    const std::optional<SetlistItem> saved = editor_.save(fields_);
    if (saved) Q_EMIT saveRequested(*saved);
    // A save that stores exactly the item shows the stored form at once.
    showDraft();
    showDirty();
}

void SetlistItemRow::resume(SetlistRowEditor earlier) {
    const SetlistItem now = editor_.item();
    earlier.confirmDelete = false;
    editor_ = std::move(earlier);
    editor_.itemChanged(now, fields_);
    showDraft();
    showDirty();
}

void SetlistItemRow::reload() {
    editor_.reload();
    showDraft();
    showDirty();
}

void SetlistItemRow::dropDeleteQuestion() {
    if (!editor_.confirmDelete) return;
    editor_.confirmDelete = false;
    showArmed();
}

void SetlistItemRow::rearmDelete() {
    delete_->rearm();
}

void SetlistItemRow::showDraft() {
    const RowDraft& draft = editor_.draft;
    title_->setTextIfChanged(qs(draft.title));
    if (duration_) duration_->setTextIfChanged(qs(draft.duration));
    for (const auto& [id, edit] : values_) {
        const auto it = draft.values.find(id);
        edit->setTextIfChanged(it == draft.values.end() ? QString() : qs(it->second));
    }
    if (playable_) {
        const QSignalBlocker blocker(playable_);
        playable_->setChecked(draft.playable);
        dividerMark_->setSymbol(draft.playable ? QStringLiteral("play.fill") : QStringLiteral("minus"),
                                Token::muted);
    }
    showArmed();
    showAccessibleNames();
}

void SetlistItemRow::showArmed() {
    const bool armed = editor_.confirmDelete;
    delete_->setArmed(armed);
    // At rest the buttons fit the room every row keeps for them. The question is longer: the row's title and
    // column fields give it the room (down to a narrow minimum), so the row needs no more width than the
    // others and its cells line up again once the question goes.
    int room = metrics_.trailing;
    if (armed) {
        int needed = save_->sizeHint().width() + delete_->sizeHint().width() + metrics_.spacing;
        if (now_) needed += now_->sizeHint().width() + metrics_.spacing;
        room = std::max(room, needed);
    }
    int extra = room - metrics_.trailing;
    const int titleGives = std::min(extra, metrics_.title - squeezedTitle);
    title_->setMinimumWidth(metrics_.title - std::max(0, titleGives));
    extra -= std::max(0, titleGives);
    for (const auto& [id, edit] : values_) {
        const int gives = std::clamp(extra, 0, metrics_.field - squeezedField);
        edit->setMinimumWidth(metrics_.field - gives);
        extra -= gives;
    }
    // What the fields cannot give (a divider has none) the row still finds when it is wider than its minimum.
    trailing_->setFixedWidth(room);
    showAccessibleNames();
}

void SetlistItemRow::showAccessibleNames() {
    // Three hundred rows have three hundred Save buttons: each button says which item it acts on.
    const std::string& title = editor_.item().title.value_or(std::string());
    QString described;
    if (look_.number)
        described = QStringLiteral("%1. %2").arg(*look_.number).arg(qs(title));
    else
        described = title.empty() ? text("p.setlist.divider") : qs(title);
    if (described == describedAs_) return;
    describedAs_ = described;
    for (QWidget* control : {static_cast<QWidget*>(save_), static_cast<QWidget*>(delete_),
                             static_cast<QWidget*>(up_), static_cast<QWidget*>(down_)})
        control->setAccessibleDescription(described);
    if (now_) now_->setAccessibleDescription(described);
}

void SetlistItemRow::showLook() {
    if (number_) number_->setText(look_.number ? QString::number(*look_.number) : QString());
    if (status_) {
        switch (look_.status) {
        case SetlistItemStatus::current:
            status_->setText(text("p.setlist.statusCurrent"));
            status_->setTone(Token::ok);
            break;
        case SetlistItemStatus::done:
            status_->setText(text("p.setlist.statusDone"));
            status_->setTone(Token::muted);
            break;
        case SetlistItemStatus::skipped:
            status_->setText(text("p.setlist.statusSkipped"));
            status_->setTone(Token::muted);
            break;
        case SetlistItemStatus::pending:
            status_->setText(QString());
            break;
        }
    }
    if (now_) now_->setEnabled(look_.status != SetlistItemStatus::current);
    showAccessibleNames();
    QWidget::update();
}

void SetlistItemRow::showDirty() {
    save_->setEnabled(editor_.dirty(fields_));
    // The row kept the operator's edits while its item changed elsewhere: a bar on its leading edge, with
    // the note as the row's tooltip and accessible description, until a reload shows the item again.
    const bool changed = editor_.changedUnderEdits();
    if (changed == changedUnderEditsShown_) return;
    changedUnderEditsShown_ = changed;
    const QString note = changed ? text("p.setlist.changedUnderEdits") : QString();
    setPlainToolTip(this, note);
    QWidget::update();
    // The bar and the tooltip reach the mouse only: the owner also says it where everyone reads it.
    if (changed) Q_EMIT changedUnderEdits(editor_.item().id);
}

void SetlistItemRow::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    if (look_.status == SetlistItemStatus::current) {
        fill = OV::ok();
        fill.setAlphaF(0.1);
    } else if (look_.cued) {
        fill = OV::warn();
        fill.setAlphaF(0.08);
    } else {
        fill = dark ? QColor(20, 25, 36) : QColor(Qt::white);
    }
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, OV::radiusS, OV::radiusS);
    painter.fillPath(shape, fill);
    if (look_.cued) {
        painter.setPen(QPen(OV::warn(), 1));
        painter.drawPath(shape);
    }
    if (changedUnderEditsShown_) {
        painter.save();
        painter.setClipPath(shape);
        const qreal barWidth = 3;
        const qreal x = layoutDirection() == Qt::RightToLeft ? box.right() - barWidth : box.left();
        painter.fillRect(QRectF(x, box.top(), barWidth, box.height()), OV::warn());
        painter.restore();
    }
}

} // namespace ov::setlist
