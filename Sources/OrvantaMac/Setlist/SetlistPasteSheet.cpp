#include "OrvantaMac/Setlist/SetlistPasteSheet.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"

#include <QHBoxLayout>
#include <QPainter>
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
        if (!hasContent(editor_->toPlainText())) return;
        const QString pasted = editor_->toPlainText();
        accept();
        Q_EMIT addRequested(pasted);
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

    // As high as the wrapped hint needs at the sheet's width.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(sheetWidth)
                                                   : column->totalSizeHint().height();
    resize(sheetWidth, height);
    editor_->setFocus(Qt::OtherFocusReason);
}

QString SetlistPasteSheet::text() const {
    return editor_->toPlainText();
}

void SetlistPasteSheet::setText(const QString& pasted) {
    editor_->setPlainText(pasted);
}

bool SetlistPasteSheet::hasContent(const QString& pasted) {
    return !pasted.trimmed().isEmpty();
}

void SetlistPasteSheet::showAddEnabled() {
    add_->setEnabled(hasContent(editor_->toPlainText()));
}

} // namespace ov::setlist
