/*
 * Shows the newest transcripts as painted rows, or a hint when there are none. The card turns the
 * model's transcripts and roles into rows and hands them to the list's setRows. The list keeps
 * rows_ together with placed_, the rectangles and broken lines of those rows at the present width
 * and font; setRows, resizeEvent and changeEvent renew placed_, and painting, tool tips and the
 * layout's height read from it. placed_ is held in left-to-right coordinates and mirrored only
 * when read, so every rectangle that leaves it for the screen must go through visualRect.
 */
#include "OrvantaMac/Live/TranscriptsCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::live {

namespace {

using shell::qs;

// The breaks that brokenLines turns into spaces, so that a text wraps by width alone and its own
// line breaks cannot use up the few lines a row has.
bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// `text` broken into at most `maxLines` lines of `width`; when more were needed, the last line holds the
// rest of the text on one line, elided at its end.
QStringList brokenLines(const QString& text, const QFont& font, int width, int maxLines) {
    QString flat = text;
    for (QChar& c : flat)
        if (isLineBreak(c)) c = QLatin1Char(' ');
    const QFontMetrics metrics(font);
    QStringList lines;
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        // On the last allowed line the text is taken from this line's start to the very end. If
        // the line covers characters 25 to 49 of 60, then 50 < 60 and everything from 25 on is
        // elided to the width; if it reaches the end, it is kept as it is.
        if (static_cast<int>(lines.size()) == maxLines - 1) {
            const bool cut = line.textStart() + line.textLength() < flat.size();
            const QString rest = flat.mid(line.textStart()).trimmed();
            lines << (cut ? metrics.elidedText(rest, Qt::ElideRight, width) : rest);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // There is at least one line even for an empty text, so each row keeps a height.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

} // namespace

// ---- The painted rows -----------------------------------------------------------------------------------

TranscriptListView::TranscriptListView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transcriptList"));
    // Qt paints no background behind an opaque widget, so paintEvent must fill all of the exposed
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(OV::caption());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Works out the places without changing the widget, so that heightForWidth can try other widths
// and setRows can compare new places with the old.
std::vector<TranscriptListView::Placed> TranscriptListView::place(const std::vector<Row>& rows,
                                                                  int width) const {
    const QFontMetrics metrics(font());
    std::vector<Placed> placed;
    placed.reserve(rows.size());
    int y = 0;
    for (const Row& row : rows) {
        Placed p;
        // The name takes what it needs, but never more than two fifths of the row: a long name must leave
        // the text its room.
        p.senderWidth = std::min(metrics.horizontalAdvance(row.sender) + 1, width * 2 / 5);
        // At a width of 300 a name that measures 80 takes 81, which leaves 300 - 81 - 6 = 213 for
        // the text; a very long name stops at 120 and leaves 174.
        const int textWidth = std::max(1, width - p.senderWidth - gap);
        p.lines = brokenLines(row.text, font(), textWidth, maxLines);
        const int height = static_cast<int>(p.lines.size()) * metrics.lineSpacing();
        p.row = QRect(0, y, width, std::max(height, metrics.height()));
        // QRect's bottom() is the last pixel inside, hence the + 1: a row 30 high from 0 has its
        // bottom at 29, and the next one starts at 36. totalHeight adds the same 1 but no gap
        // after the last row, so two such rows are 66 high.
        y = p.row.bottom() + 1 + gap;
        placed.push_back(std::move(p));
    }
    return placed;
}

int TranscriptListView::totalHeight(const std::vector<Placed>& placed) const {
    return placed.empty() ? 0 : placed.back().row.bottom() + 1;
}

void TranscriptListView::setRows(std::vector<Row> rows) {
    if (rows == rows_) return;
    // The new rows are placed before the old ones are given up, because both the height and the
    // single places are compared below.
    std::vector<Placed> placed = place(rows, width());
    const bool resized = totalHeight(placed) != totalHeight(placed_);
    // Only the rows whose text or place changed are painted again.
    QRegion dirty;
    // Rows are compared by position, up to the longer of both lists. A changed row marks its new
    // place and its old one, so that a row that is gone or has shrunk is painted over.
    for (std::size_t i = 0; i < std::max(rows.size(), rows_.size()); ++i) {
        const bool same = i < rows.size() && i < rows_.size() && rows[i] == rows_[i] &&
                          placed[i].row == placed_[i].row && placed[i].lines == placed_[i].lines;
        if (same) continue;
        if (i < placed.size()) dirty += placed[i].row;
        if (i < placed_.size()) dirty += placed_[i].row;
    }
    // rows_ and placed_ change together: paintEvent and the tool tip use one index for both.
    rows_ = std::move(rows);
    placed_ = std::move(placed);
    QStringList spoken;
    for (const Row& row : rows_)
        spoken << row.sender + QStringLiteral(": ") + row.text;
    setAccessibleName(spokenList(spoken));
    if (resized) {
        updateGeometry();
        update();
    } else if (!dirty.isEmpty()) {
        // The dirty area is still in left-to-right coordinates and is mirrored here like the rows
        // themselves.
        update(QStyle::visualRect(layoutDirection(), rect(), dirty.boundingRect()));
    }
}

QRect TranscriptListView::rowRect(int index) const {
    if (index < 0 || index >= static_cast<int>(placed_.size())) return {};
    return QStyle::visualRect(layoutDirection(), rect(), placed_[static_cast<std::size_t>(index)].row);
}

QRect TranscriptListView::lineRect(int index, int line) const {
    if (index < 0 || index >= static_cast<int>(placed_.size())) return {};
    const Placed& p = placed_[static_cast<std::size_t>(index)];
    if (line < 0 || line >= p.lines.size()) return {};
    const QFontMetrics metrics(font());
    // Must match the split in place(): the lines were broken for the width that is left after the
    // name and the gap, so another offset here would cut them off or leave a hole.
    const int textLeft = p.row.left() + p.senderWidth + gap;
    const QRect box(textLeft, p.row.top() + line * metrics.lineSpacing(), p.row.right() + 1 - textLeft,
                    metrics.height());
    return QStyle::visualRect(layoutDirection(), rect(), box);
}

QStringList TranscriptListView::shownLines(int index) const {
    if (index < 0 || index >= static_cast<int>(placed_.size())) return {};
    return placed_[static_cast<std::size_t>(index)].lines;
}

QSize TranscriptListView::sizeHint() const {
    // Measured at the present width but at no less than 200, so that a list that is still very
    // narrow does not ask for the height of texts broken into tiny pieces.
    const int width = std::max(this->width(), 200);
    return {200, heightForWidth(width)};
}

QSize TranscriptListView::minimumSizeHint() const {
    // Neither a long name nor a long text may hold the card open, since both are elided to the
    // width they get.
    return {0, 0};
}

int TranscriptListView::heightForWidth(int width) const {
    // The present width is answered from placed_; any other width the layout tries is measured
    // afresh and not kept.
    if (width == this->width()) return totalHeight(placed_);
    return totalHeight(place(rows_, width));
}

void TranscriptListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The line breaks and the limit on the name's width depend on the width, so the old places no
    // longer hold.
    placed_ = place(rows_, width());
}

void TranscriptListView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new font changes breaks and heights, so the layout must ask again. A change of direction
    // needs no new places, because they are mirrored only when read.
    if (event->type() == QEvent::FontChange) {
        placed_ = place(rows_, width());
        updateGeometry();
    }
}

bool TranscriptListView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    showRowToolTip(
        this, static_cast<QHelpEvent*>(event), static_cast<int>(rows_.size()),
        [this](int i) { return rowRect(i); },
        [this](int i) {
            const Row& row = rows_[static_cast<std::size_t>(i)];
            return row.sender + QStringLiteral(": ") + row.text;
        });
    // Returning true ends the event here, so that it does not go on to the parent as unhandled.
    return true;
}

void TranscriptListView::paintEvent(QPaintEvent* event) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.fillRect(event->rect(), OV::surface(dark));
    painter.setLayoutDirection(layoutDirection());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (std::size_t i = 0; i < rows_.size() && i < placed_.size(); ++i) {
        const Placed& p = placed_[i];
        // Rows outside the exposed area are skipped, which is what makes the partial update from
        // setRows cheap.
        if (!event->rect().intersects(QStyle::visualRect(layoutDirection(), rect(), p.row))) continue;
        const QRect sender(p.row.left(), p.row.top(), p.senderWidth, metrics.height());
        // Names and texts come from the crew: each is painted in its own direction, placed as the page reads.
        painter.setPen(OV::accent(dark));
        drawOutsideText(painter, QStyle::visualRect(layoutDirection(), rect(), sender),
                        Qt::AlignLeading | Qt::AlignVCenter, layoutDirection(),
                        metrics.elidedText(rows_[i].sender, Qt::ElideRight, p.senderWidth),
                        ownDirection(rows_[i].sender));
        // Every line in the direction of the whole text, whatever word a line begins with.
        painter.setPen(OV::text(dark));
        const Qt::LayoutDirection own = ownDirection(rows_[i].text);
        for (int line = 0; line < p.lines.size(); ++line)
            drawOutsideText(painter, lineRect(static_cast<int>(i), line), Qt::AlignLeading | Qt::AlignVCenter,
                            layoutDirection(), p.lines[line], own);
    }
}

// ---- The card -------------------------------------------------------------------------------------------

TranscriptsCard::TranscriptsCard(AppModel& model, QWidget* parent)
    : OVCard(text("p.cards.transcriptsTitle"), parent), model_(model) {
    setObjectName(QStringLiteral("transcriptsCard"));
    empty_ = emptyHint(text("p.cards.transcriptsEmpty"), this);
    // Kept so that showEmptyHint can change the words in place without building the hint again.
    emptyLabel_ = empty_->findChild<OVLabel*>();
    contentLayout()->addWidget(empty_);
    list_ = new TranscriptListView(this);
    contentLayout()->addWidget(list_);

    connect(&model_, &AppModel::transcriptionStatusChanged, this, &TranscriptsCard::showTitle);
    connect(&model_, &AppModel::transcriptsChanged, this, &TranscriptsCard::showTranscripts);
    // The rows hold role names already looked up, so a renamed role needs them built again;
    // setRows returns at once when no shown name differs.
    connect(&model_, &AppModel::rolesChanged, this, &TranscriptsCard::showTranscripts);
    // Written often while the engine downloads (its progress): the hint changes only with its text.
    connect(&model_, &AppModel::transcriptionInstallStateChanged, this, &TranscriptsCard::showEmptyHint);
    // The signals tell only of later changes, so what the model already holds is shown here, once
    // all the widgets exist.
    showTitle();
    showEmptyHint();
    showTranscripts();
}

QString TranscriptsCard::emptyHintText() const {
    return emptyLabel_->text();
}

void TranscriptsCard::showTitle() {
    // Starts from the bare title each time, so that an earlier status does not linger when the new
    // one is unset or empty.
    QString title = text("p.cards.transcriptsTitle");
    // The separator only before a status that says something.
    if (const auto& status = model_.transcriptionStatus(); status && !status->empty())
        title += QStringLiteral(" · ") + qs(*status);
    setTitle(title);
}

void TranscriptsCard::showEmptyHint() {
    const bool notInstalled =
        model_.transcriptionInstallState().kind == ModelInstallState::Case::notInstalled;
    // Set even while the hint is hidden, so that its words are right as soon as the last
    // transcript goes.
    emptyLabel_->setText(text(notInstalled ? "p.cards.transcriptsNotInstalled" : "p.cards.transcriptsEmpty"));
}

void TranscriptsCard::showTranscripts() {
    const auto& transcripts = model_.transcripts();
    std::vector<TranscriptListView::Row> rows;
    const std::size_t shown = std::min(transcripts.size(), shownCount);
    rows.reserve(shown);
    // The model's newest transcript is its last, so the walk runs backwards: of ten, those at 9
    // down to 4 are shown. `shown` is never more than the size, which keeps the end of the walk
    // within the list.
    for (auto it = transcripts.rbegin(); it != transcripts.rbegin() + static_cast<std::ptrdiff_t>(shown);
         ++it)
        // Each painted alone, on its own lines: without line breaks or direction controls.
        rows.push_back({it->id, cleanedRun(qs(deviceRoleName(model_.roles(), it->fromRoleId))),
                        cleanedRun(qs(it->text))});
    list_->setRows(std::move(rows));
    // The hint and the list take turns: exactly one of them is set visible, by whether the model
    // has any transcript.
    empty_->setVisible(transcripts.empty());
    list_->setVisible(!transcripts.empty());
}

} // namespace ov::live
