#include "OrvantaMac/Setlist/SetlistPasteSheet.hpp"

#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>

namespace ov::setlist {

using live::LiveButton;

// ---- The editor's frame
// ------------------------------------------------------------------------------------------

PasteFrame::PasteFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pasteFrame"));
}

QColor PasteFrame::strokeColor() const {
    QColor color = Theme::color(this, Token::muted);
    color.setAlphaF(strokeOpacity);
    return color;
}

void PasteFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(strokeColor(), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---- The sheet
// ---------------------------------------------------------------------------------------------------

SetlistPasteSheet::SetlistPasteSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("setlistPasteSheet"));
    // Right to left whatever the panel language: the lists pasted here are mostly Hebrew.
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(live::text("p.setlist.pasteList"));
    setAccessibleName(live::text("p.setlist.pasteList"));
    setWindowModality(Qt::WindowModal);
    buildWidgets();
    connect(editor_, &QTextEdit::textChanged, this, &SetlistPasteSheet::showAddEnabled);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (saving_ || !hasContent(editor_->toPlainText())) return;
        // A new try: what was said of the last one no longer holds.
        refusal_->hide();
        fitHeight();
        Q_EMIT addRequested(editor_->toPlainText());
    });
    showAddEnabled();
}

void SetlistPasteSheet::buildWidgets() {
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);

    title_ = new OVLabel(live::text("p.setlist.pasteList"), OV::headline(), Token::text, this);
    title_->setObjectName(QStringLiteral("pasteTitle"));
    title_->setWordWrap(true);
    column->addWidget(title_);

    hint_ = new OVLabel(live::text("p.setlist.pasteHint"), OV::caption(), Token::muted, this);
    hint_->setObjectName(QStringLiteral("pasteHint"));
    hint_->setWordWrap(true);
    column->addWidget(hint_);

    frame_ = new PasteFrame(this);
    frame_->setFixedSize(sheetWidth - 2 * inset, editorHeight);
    auto* inside = new QVBoxLayout(frame_);
    // Inside the frame's line, so that the editor never paints over it.
    inside->setContentsMargins(2, 2, 2, 2);
    // Plain text only: a paste from a word processor or a web page keeps its words, not its formatting.
    editor_ = new QTextEdit(frame_);
    editor_->setAcceptRichText(false);
    editor_->setObjectName(QStringLiteral("pasteEditor"));
    editor_->setAccessibleName(live::text("p.setlist.pasteList"));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(OV::stage(13));
    editor_->setTabChangesFocus(true);
    // Each line takes its own direction from its first letter and starts at that side: a Hebrew line at
    // the right, an English one at the left (its numbering and parentheses where they were typed).
    QTextOption lines = editor_->document()->defaultTextOption();
    lines.setTextDirection(Qt::LayoutDirectionAuto);
    editor_->document()->setDefaultTextOption(lines);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setAutoFillBackground(false);
    inside->addWidget(editor_);
    column->addWidget(frame_);

    refusal_ = new CapsuleLabel(QString(), Token::danger, Token::danger, 0.12, this);
    refusal_->setObjectName(QStringLiteral("pasteRefusal"));
    refusal_->hide();
    column->addWidget(refusal_);

    auto* row = new QHBoxLayout();
    row->setSpacing(spacing);
    row->addStretch(1);
    cancel_ = new LiveButton(live::text("p.common.cancel"), LiveButton::Look::bordered, std::nullopt, this);
    cancel_->setObjectName(QStringLiteral("pasteCancel"));
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    add_ = new LiveButton(live::text("p.setlist.addToList"), LiveButton::Look::prominent, std::nullopt, this);
    add_->setObjectName(QStringLiteral("pasteAdd"));
    add_->setAutoDefault(false);
    row->addWidget(add_);
    column->addLayout(row);

    fitHeight();
    editor_->setFocus(Qt::OtherFocusReason);
}

void SetlistPasteSheet::fitHeight() {
    // As high as the wrapped hint (and a refusal, when one shows) needs at the sheet's width.
    QLayout* column = layout();
    column->invalidate();
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(sheetWidth)
                                                   : column->totalSizeHint().height();
    resize(sheetWidth, height);
}

void SetlistPasteSheet::showRefusal(const QString& why, std::optional<std::size_t> line) {
    refusal_->setText(why);
    refusal_->show();
    fitHeight();
    if (line && *line >= 1) {
        // Lines are counted in the plain text, where a line break inside a block (Shift+Return) is a '\n'
        // too: the cursor goes just after the (line - 1)-th one. The plain text's positions are the
        // document's, one character for one.
        const QString plain = editor_->toPlainText();
        qsizetype at = 0;
        for (std::size_t n = 1; n < *line && at >= 0; ++n) {
            at = plain.indexOf(QLatin1Char('\n'), at);
            if (at >= 0) ++at;
        }
        if (at >= 0) {
            QTextCursor cursor(editor_->document());
            cursor.setPosition(static_cast<int>(at));
            editor_->setTextCursor(cursor);
            editor_->ensureCursorVisible();
        }
    }
    editor_->setFocus(Qt::OtherFocusReason);
}

void SetlistPasteSheet::setSaving(bool saving) {
    saving_ = saving;
    editor_->setReadOnly(saving);
    showAddEnabled();
}

QString SetlistPasteSheet::text() const {
    return editor_->toPlainText();
}

void SetlistPasteSheet::setText(const QString& pasted) {
    editor_->setPlainText(pasted);
    editor_->moveCursor(QTextCursor::End);
}

bool SetlistPasteSheet::hasContent(const QString& pasted) {
    return !pasted.trimmed().isEmpty();
}

void SetlistPasteSheet::showAddEnabled() {
    add_->setEnabled(!saving_ && hasContent(editor_->toPlainText()));
}

} // namespace ov::setlist
