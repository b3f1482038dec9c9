#include "OrvantaMac/Live/QuickFeedCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QDateTime>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <set>

namespace ov::live {

namespace {

using shell::qs;

constexpr int kBarWidth = 3;
constexpr int kBarHeight = 26;
constexpr int kSpacing = 8;     // bar to text
constexpr int kLineSpacing = 4; // within the first line
constexpr int kArrowSize = 8;

QFont timeFont() {
    return OV::mono(10, QFont::DemiBold);
}

// The feed cards on screen, so that a count stored by one of them reaches all (main thread only).
std::set<QuickFeedCard*>& liveCards() {
    static std::set<QuickFeedCard*> cards;
    return cards;
}

} // namespace

// ---- The painted entries --------------------------------------------------------------------------------

FeedListView::FeedListView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("feedList"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

Token FeedListView::priorityTone(std::int64_t priority) {
    if (priority >= 2) return Token::danger;
    if (priority == 1) return Token::warn;
    return Token::muted;
}

QString FeedListView::route(const Row& row, Qt::LayoutDirection direction) {
    // The arrow as the entry paints it, from the sender to the targets; the sender's name in an isolate, as
    // each target's is. No arrow is mirrored by the text's direction: right to left the text runs from the
    // right (the mark says so, whatever the names are), and "←" points on to the targets.
    const bool rightToLeft = direction == Qt::RightToLeft;
    return QString(QChar(rightToLeft ? 0x200F : 0x200E)) + QChar(0x2068) + row.sender + QChar(0x2069) +
           (rightToLeft ? QStringLiteral(" \u2190 ") : QStringLiteral(" \u2192 ")) + row.targets;
}

int FeedListView::rowHeight() const {
    return parts(Row{}, 0).label.bottom() + 1;
}

FeedListView::Parts FeedListView::parts(const Row& row, int top) const {
    const QFontMetrics first(OV::caption());
    const QFontMetrics time(timeFont());
    const QFontMetrics label(OV::label());
    const int width = this->width();
    Parts p;
    // The entry stands on the first line's baseline: the bar ends there, the way a shape aligned on the
    // first baseline does, and reaches above the text.
    p.baseline = top + kBarHeight;
    p.bar = QRect(0, top, kBarWidth, kBarHeight);
    const int left = kBarWidth + kSpacing;
    const int lineTop = p.baseline - first.ascent();
    const int timeWidth = time.horizontalAdvance(row.time) + 1;
    p.time = QRect(width - timeWidth, p.baseline - time.ascent(), timeWidth, time.height());
    // Sender and targets share what the arrow and the time leave; the sender's name yields first to the
    // targets only down to half of it.
    const int room = std::max(0, p.time.left() - kLineSpacing - left - 2 * kLineSpacing - kArrowSize);
    const int senderWant = first.horizontalAdvance(row.sender) + 1;
    const int targetsWant = first.horizontalAdvance(row.targets) + 1;
    const int senderWidth = std::min(senderWant, std::max(room / 2, room - targetsWant));
    p.sender = QRect(left, lineTop, senderWidth, first.height());
    const int arrowLeft = p.sender.right() + 1 + kLineSpacing;
    p.arrow = QRect(arrowLeft, lineTop + (first.height() - kArrowSize) / 2, kArrowSize, kArrowSize);
    const int targetsLeft = p.arrow.right() + 1 + kLineSpacing;
    p.targets =
        QRect(targetsLeft, lineTop, std::max(0, std::min(targetsWant, room - senderWidth)), first.height());
    p.label = QRect(left, lineTop + first.height() + 1, std::max(0, width - left), label.height());
    return p;
}

void FeedListView::setRows(std::vector<Row> rows) {
    if (rows == rows_) return;
    const bool resized = rows.size() != rows_.size();
    QRegion dirty;
    for (std::size_t i = 0; i < std::min(rows.size(), rows_.size()); ++i)
        if (!(rows[i] == rows_[i])) dirty += rowRect(static_cast<int>(i));
    rows_ = std::move(rows);
    nameRows();
    if (resized) {
        // Every entry has the same height: only their number changes the list's.
        updateGeometry();
        update();
    } else if (!dirty.isEmpty()) {
        update(dirty);
    }
}

void FeedListView::nameRows() {
    QStringList spoken;
    for (const Row& row : rows_)
        spoken << row.time + QLatin1Char(' ') + route(row, layoutDirection()) + QStringLiteral(": ") +
                      row.label;
    setAccessibleName(spokenList(spoken));
}

QRect FeedListView::rowRect(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return {};
    return QRect(0, index * (rowHeight() + gap), width(), rowHeight());
}

QRect FeedListView::barRect(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return {};
    const auto p = parts(rows_[static_cast<std::size_t>(index)], rowRect(index).top());
    return QStyle::visualRect(layoutDirection(), rect(), p.bar);
}

QRect FeedListView::labelRect(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return {};
    const auto p = parts(rows_[static_cast<std::size_t>(index)], rowRect(index).top());
    return QStyle::visualRect(layoutDirection(), rect(), p.label);
}

QRect FeedListView::arrowRect(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return {};
    const auto p = parts(rows_[static_cast<std::size_t>(index)], rowRect(index).top());
    return QStyle::visualRect(layoutDirection(), rect(), p.arrow);
}

QSize FeedListView::sizeHint() const {
    const int count = static_cast<int>(rows_.size());
    return {200, count == 0 ? 0 : count * rowHeight() + (count - 1) * gap};
}

QSize FeedListView::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void FeedListView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        // The arrows turn with the page.
        nameRows();
        update();
    }
}

bool FeedListView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    showRowToolTip(
        this, static_cast<QHelpEvent*>(event), static_cast<int>(rows_.size()),
        [this](int i) { return rowRect(i); },
        [this](int i) {
            const Row& row = rows_[static_cast<std::size_t>(i)];
            return route(row, layoutDirection()) + QLatin1Char('\n') + row.label;
        });
    return true;
}

void FeedListView::paintEvent(QPaintEvent* event) {
    const bool dark = Theme::isDark(this);
    const Qt::LayoutDirection direction = layoutDirection();
    QPainter painter(this);
    painter.fillRect(event->rect(), OV::surface(dark));
    painter.setLayoutDirection(direction);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto mirrored = [&](const QRect& r) { return QStyle::visualRect(direction, rect(), r); };
    // Names and labels come from the show and the crew: each is painted in its own direction, placed as the
    // page reads.
    const auto drawLine = [&](const QRect& box, const QFont& font, const QColor& colour, const QString& text,
                              Qt::LayoutDirection own) {
        if (box.width() <= 0) return;
        painter.setFont(font);
        painter.setPen(colour);
        drawOutsideText(painter, mirrored(box), Qt::AlignLeading | Qt::AlignVCenter, direction,
                        QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()), own);
    };
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        const QRect row = rowRect(i);
        if (!event->rect().intersects(row)) continue;
        const Row& entry = rows_[static_cast<std::size_t>(i)];
        const Parts p = parts(entry, row.top());
        QPainterPath bar;
        bar.addRoundedRect(QRectF(mirrored(p.bar)), 1.5, 1.5);
        painter.fillPath(bar, Theme::color(priorityTone(entry.priority), dark));
        drawLine(p.sender, OV::caption(), OV::text(dark), entry.sender, ownDirection(entry.sender));
        // From the sender to the targets, as the page reads.
        OVSymbol::paint(painter, QStringLiteral("arrow.forward"), QRectF(mirrored(p.arrow)), OV::muted(dark),
                        direction);
        // The list of targets is the page's: it reads in the page's direction, each name in its own.
        drawLine(p.targets, OV::caption(), OV::muted(dark), entry.targets, direction);
        // The time is digits and a colon: always left to right.
        painter.setFont(timeFont());
        painter.setPen(OV::muted(dark));
        painter.drawText(mirrored(p.time), Qt::AlignCenter | Qt::TextSingleLine, entry.time);
        drawLine(p.label, OV::label(), OV::text(dark), entry.label, ownDirection(entry.label));
    }
}

// ---- The count chooser ----------------------------------------------------------------------------------

FeedCountButton::FeedCountButton(int count, QWidget* parent) : QAbstractButton(parent), count_(count) {
    setObjectName(QStringLiteral("showCount:%1").arg(count));
    setText(QString::number(count));
    // Said with what it counts: a bare number means nothing to a screen reader.
    setAccessibleName(live::text("p.cards.showCount") + QLatin1Char(' ') + text());
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(OV::stage(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FeedCountButton::setSelected(bool selected) {
    // A click or a screen reader's toggle has flipped the checked state already: it is set again here,
    // whatever it is, without a signal.
    {
        const QSignalBlocker quiet(this);
        setChecked(selected);
    }
    if (selected == selected_) return;
    selected_ = selected;
    QFont f = font();
    f.setWeight(selected ? QFont::Bold : QFont::Normal);
    setFont(f);
    update();
}

QSize FeedCountButton::sizeHint() const {
    // Measured bold, so that the selection changes no size.
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    const QFontMetrics metrics(bold);
    return {std::max(24, metrics.horizontalAdvance(text()) + 8), std::max(24, metrics.height())};
}

void FeedCountButton::focusInEvent(QFocusEvent* event) {
    focusByKey_ = focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void FeedCountButton::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    if (isDown()) painter.setOpacity(0.6);
    painter.setFont(font());
    painter.setPen(selected_ ? OV::accent(dark) : OV::muted(dark));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    // The ring marks a focus the keyboard moved here, not the one a window gives its first control.
    if (hasFocus() && focusByKey_) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(OV::selection(dark), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), OV::radiusS, OV::radiusS);
    }
}

// ---- The card -------------------------------------------------------------------------------------------

int QuickFeedCard::storedShowCount() {
    const QVariant stored = QSettings().value(QLatin1String(showCountKey));
    bool ok = false;
    const qlonglong count = stored.toLongLong(&ok);
    if (!stored.isValid() || !ok || count < 0) return defaultShowCount;
    return static_cast<int>(std::min<qlonglong>(count, INT_MAX));
}

void QuickFeedCard::storeShowCount(int count) {
    QSettings().setValue(QLatin1String(showCountKey), count);
    for (QuickFeedCard* card : liveCards())
        card->showCountChanged(count);
}

QString QuickFeedCard::feedTime(SystemTime at) {
    return QDateTime::fromMSecsSinceEpoch(toEpochMs(at), Qt::LocalTime).toString(QStringLiteral("HH:mm"));
}

QuickFeedCard::QuickFeedCard(AppModel& model, QWidget* parent)
    : OVCard(text("p.cards.feedTitle"), parent), model_(model), showCount_(storedShowCount()) {
    setObjectName(QStringLiteral("quickFeedCard"));
    liveCards().insert(this);
    empty_ = emptyHint(text("p.cards.feedEmpty"), this);
    contentLayout()->addWidget(empty_);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(6);
    list_ = new FeedListView(this);
    body->addWidget(list_);
    countRow_ = new QWidget(this);
    countRow_->setObjectName(QStringLiteral("countRow"));
    auto* counts = new QHBoxLayout(countRow_);
    counts->setContentsMargins(0, 0, 0, 0);
    counts->setSpacing(4);
    counts->addWidget(new OVLabel(text("p.cards.showCount"), OV::caption(), Token::muted, countRow_), 0,
                      Qt::AlignVCenter);
    for (const int count : countChoices) {
        auto* button = new FeedCountButton(count, countRow_);
        button->setSelected(count == showCount_);
        // A press flips the checked state, and so does a screen reader's toggle (which sends no click):
        // either chooses the count, also the one shown already, which stays checked.
        connect(button, &QAbstractButton::toggled, this, [count] { storeShowCount(count); });
        counts->addWidget(button, 0, Qt::AlignVCenter);
        countButtons_.push_back(button);
    }
    counts->addStretch(1);
    body->addWidget(countRow_);
    contentLayout()->addLayout(body);

    connect(&model_, &AppModel::quickFeedChanged, this, &QuickFeedCard::showFeed);
    connect(&model_, &AppModel::rolesChanged, this, &QuickFeedCard::showFeed);
    showFeed();
}

QuickFeedCard::~QuickFeedCard() {
    liveCards().erase(this);
}

FeedCountButton* QuickFeedCard::countButton(int count) const {
    for (FeedCountButton* button : countButtons_)
        if (button->count() == count) return button;
    return nullptr;
}

QString QuickFeedCard::roleText(const std::string& roleId) const {
    if (roleId == ShowDefaults::productionRoleId) return text("p.cards.production");
    return qs(deviceRoleName(model_.roles(), roleId));
}

void QuickFeedCard::showCountChanged(int count) {
    // The button pressed toggled itself: every button is set again, also when the count stays.
    for (FeedCountButton* button : countButtons_)
        button->setSelected(button->count() == count);
    if (count == showCount_) return;
    showCount_ = count;
    showFeed();
}

void QuickFeedCard::showFeed() {
    const auto& feed = model_.quickFeed();
    const std::size_t shown = std::min(feed.size(), static_cast<std::size_t>(std::max(showCount_, 0)));
    std::vector<FeedListView::Row> rows;
    rows.reserve(shown);
    for (auto it = feed.rbegin(); it != feed.rbegin() + static_cast<std::ptrdiff_t>(shown); ++it) {
        // The targets are a list of names: each stands in an isolate of its own, so that names of either
        // direction keep their places in it. The sender and the label stand alone, on one line each.
        QStringList targets;
        for (const auto& target : it->targetRoleIds)
            targets << isolatedText(roleText(target));
        rows.push_back({it->id, cleanedRun(roleText(it->fromRoleId)),
                        boundedText(targets.join(QStringLiteral(", "))), feedTime(it->at),
                        cleanedRun(qs(it->label)), it->priority});
    }
    list_->setRows(std::move(rows));
    empty_->setVisible(feed.empty());
    list_->setVisible(!feed.empty());
    countRow_->setVisible(!feed.empty());
}

} // namespace ov::live
