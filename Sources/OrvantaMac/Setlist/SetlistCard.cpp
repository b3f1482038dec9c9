/*
 * Draws the running setlist as a card and passes the operator's presses on. Show and state
 * changes, and a timer, go through scheduleRefresh, which merges a burst into one refresh; that
 * takes one SetlistProgress and sets the slots, the rows, GO and the alert's target from it, so
 * that they agree. syncRows keeps row widgets by item id and notes the cued one in cuedRowId_,
 * where the blink animation finds it. The alert banner stands apart and is updated straight from
 * its own two signals.
 */
#include "OrvantaMac/Setlist/SetlistCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/Setlist/SetlistAlertGroup.hpp"
#include "OrvantaMac/Setlist/SetlistForecastRow.hpp"
#include "OrvantaMac/Setlist/SetlistGo.hpp"
#include "OrvantaMac/Setlist/SetlistLiveMetrics.hpp"
#include "OrvantaMac/Setlist/SetlistRows.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ItemListLayout.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

namespace ov {

namespace {

using namespace setlistlive;

// A rounded rectangle (radius 10) behind a widget's content, in a colour of its own.
void paintPlate(QWidget* widget, const QColor& colour) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget->rect()), OV::radiusM, OV::radiusM);
    painter.fillPath(shape, colour);
}

// The countdown banner: the seconds left and the song they lead to, on a light wash of the warning colour.
class AlertBanner final : public QWidget {
public:
    explicit AlertBanner(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QColor wash = OV::warn();
        wash.setAlphaF(0.12);
        paintPlate(this, wash);
    }
};

// GO, Skip and Reset on one line while they fit, GO taking the width the others leave; what does not fit
// goes on the next line at its own width. So no label is ever cut to keep the row on one line: the row's
// minimum width is the widest button's whole label (GO alone may shorten the title it names, never its
// "GO": its minimum width keeps that whole).
class GoRowLayout final : public ItemListLayout {
public:
    GoRowLayout(int horizontal, int vertical) : h_(horizontal), v_(vertical) {}
    Q_DISABLE_COPY_MOVE(GoRowLayout)

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    // The narrowest width is that of the widest single item, and place then tells the height at
    // that width. Without margins, needs of 60, 90 and 70 give a width of 90, where each item
    // takes a line of its own.
    QSize minimumSize() const override {
        int width = 0;
        for (int i = 0; i < count(); ++i)
            if (!items().at(i)->isEmpty()) width = std::max(width, need(i));
        const QMargins m = contentsMargins();
        return {width + m.left() + m.right(), place(QRect(0, 0, width, 0), false)};
    }
    // Asks for one line with whole labels: hints of 100, 80 and 60 with a gap of 8 give 256.
    // Hidden items count neither for width nor for gaps.
    QSize sizeHint() const override {
        int width = 0;
        int visible = 0;
        for (QLayoutItem* item : items())
            if (!item->isEmpty()) {
                width += item->sizeHint().width();
                ++visible;
            }
        width += std::max(0, visible - 1) * h_;
        return {width, place(QRect(0, 0, width, 0), false)};
    }

protected:
    // Measures and lays out with the same steps, so the height promised is the height used; only
    // with `apply` are items moved. The first pass breaks the items into lines, the second adds up
    // the line heights. In a width of 200 with a gap of 8, needs of 60 and 90 make 158 and share a
    // line; a third of 70 would reach 236 and starts the next one. Returns the height with
    // margins.
    int place(const QRect& rect, bool apply) const override {
        const QRect area = rect.marginsRemoved(contentsMargins());
        std::vector<std::vector<int>> lines(1);
        int used = 0;
        for (int i = 0; i < count(); ++i) {
            if (items().at(i)->isEmpty()) continue;
            const int w = need(i);
            if (!lines.back().empty() && used + h_ + w > area.width()) {
                lines.emplace_back();
                used = 0;
            }
            used += (lines.back().empty() ? 0 : h_) + w;
            lines.back().push_back(i);
        }
        int y = area.y();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto& line = lines[l];
            // Only the first line can be empty, when no item is visible; the height is then just
            // the margins.
            if (line.empty()) continue;
            int height = 0;
            int fixed = 0;
            for (int i : line) {
                height = std::max(height, items().at(i)->sizeHint().height());
                if (i != 0) fixed += items().at(i)->sizeHint().width();
            }
            if (apply) {
                int x = area.x();
                for (int i : line) {
                    // GO gets what its neighbours leave: in 200 with one neighbour of 90 and a gap
                    // of 8 it is 102 wide, and alone on a line it fills all 200. A line without GO
                    // keeps its items at their own widths.
                    int w = i == 0 ? area.width() - fixed - h_ * int(line.size() - 1) : need(i);
                    // QRect::right() is the last pixel inside, so one more gives the outer edge.
                    // An item wider than the room left is cut to it, and a negative rest becomes
                    // zero in the box.
                    w = std::min(w, area.right() + 1 - x);
                    const QRect box(x, y, std::max(0, w), height);
                    // Positions are reckoned from left to right; visualRect mirrors them within
                    // the area when the layout runs right to left, which puts GO at the right end.
                    items().at(i)->setGeometry(QStyle::visualRect(direction(), area, box));
                    x += w + h_;
                }
            }
            y += height + (l + 1 < lines.size() ? v_ : 0);
        }
        return y - area.y() + contentsMargins().top() + contentsMargins().bottom();
    }

private:
    // The width an item needs whole: GO (the first) its shortest form, the others their whole labels.
    int need(int index) const {
        const QLayoutItem* item = items().at(index);
        return index == 0 ? item->minimumSize().width() : item->sizeHint().width();
    }

    int h_;
    int v_;
};

OVLabel* edgeHint(QWidget* parent, const char* name) {
    auto* label = new OVLabel(QString(), OV::caption(), Token::muted, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return label;
}

} // namespace

// ---- Slot ----------------------------------------------------------------------------------------------

SetlistNowSlot::SetlistNowSlot(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    title_ = new OVLabel(QString(), OV::caption(), Token::muted, this);
    title_->setObjectName(QStringLiteral("slotTitle"));
    // The station's own words show whole: a long one takes a second line.
    title_->setWordWrap(true);
    column->addWidget(title_);
    item_ = new OVLabel(QString(), OV::stage(14, QFont::Bold), Token::muted, this);
    item_->setObjectName(QStringLiteral("slotItem"));
    column->addWidget(item_);
    details_ = new OVLabel(QString(), OV::stage(12), Token::muted, this);
    details_->setObjectName(QStringLiteral("slotDetails"));
    details_->hide();
    column->addWidget(details_);
    column->addStretch(1);
    // The two slotRow share the row's width equally, whatever their texts.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// No item and an item without a title both show a dash, but only the first is muted; an untitled
// item keeps the slot's tint.
void SetlistNowSlot::showItem(const QString& title, const std::optional<SetlistItem>& item,
                              const std::vector<SetlistField>& fields, Token tint) {
    title_->setText(title);
    const QString dash = QStringLiteral("—");
    if (!item) {
        item_->setText(dash);
        item_->setTone(Token::muted);
    } else {
        const QString name = item->title ? QString::fromStdString(*item->title) : QString();
        item_->setText(name.isEmpty() ? dash : name);
        item_->setTone(tint);
    }
    const QString details = item ? QString::fromStdString(SetlistFormat::details(*item, fields)) : QString();
    // The values are a list, each in an isolate of its own; the mark makes the line read as the page does.
    const QChar pageMark(layoutDirection() == Qt::RightToLeft ? 0x200F : 0x200E);
    details_->setText(details.isEmpty() ? details : pageMark + details);
    details_->setVisible(!details.isEmpty());
    // Read from the labels once both are set, so a screen reader hears slot and song as one
    // phrase, with the dash when there is no song.
    setAccessibleName(title_->text() + QStringLiteral(": ") + item_->text());
}

void SetlistNowSlot::paintEvent(QPaintEvent*) {
    paintPlate(this, OV::raised(Theme::isDark(this)));
}

// ---- Card ----------------------------------------------------------------------------------------------

SetlistCard::SetlistCard(AppModel& model, QWidget* parent, live::TwoStepGuard::Clock clock)
    : OVCard(live::text("p.setlist.title"), parent), model_(model), clock_(std::move(clock)),
      resetGuard_(clock_), skipGuard_(clock_), cueGuard_(clock_), cueFill_(SetlistLiveRow::kCueFillLow) {
    setObjectName(QStringLiteral("setlistCard"));
    // The widgets must exist before refresh and showAlert write to them. Both are called here
    // because the signals report later changes only, not the state the model already has.
    buildWidgets();
    connectModel();
    refresh();
    showAlert();
}

void SetlistCard::buildWidgets() {
    emptyHint_ = live::emptyHint(live::text("p.setlist.liveEmpty"), this);
    contentLayout()->addWidget(emptyHint_);

    // Holds everything except the empty hint, so refresh switches between the two by showing one
    // and hiding the other.
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("setlistContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kContentSpacing);

    done_ = new OVLabel(QString(), OV::caption(), Token::muted, content_);
    done_->setObjectName(QStringLiteral("doneCount"));
    column->addWidget(done_);

    forecast_ = new SetlistForecastRow(content_);
    column->addWidget(forecast_);

    auto* slotRow = new QHBoxLayout;
    slotRow->setSpacing(kGap);
    nowSlot_ = new SetlistNowSlot(content_);
    nowSlot_->setObjectName(QStringLiteral("nowSlot"));
    nextSlot_ = new SetlistNowSlot(content_);
    nextSlot_->setObjectName(QStringLiteral("nextSlot"));
    slotRow->addWidget(nowSlot_, 1);
    slotRow->addWidget(nextSlot_, 1);
    column->addLayout(slotRow);

    banner_ = new AlertBanner(content_);
    banner_->setObjectName(QStringLiteral("alertBanner"));
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(8, 8, 8, 8);
    bannerRow->setSpacing(8);
    const QFont countFont = OV::mono(22, QFont::Bold);
    bannerCount_ = new OVLabel(QString(), countFont, Token::warn, banner_);
    bannerCount_->setObjectName(QStringLiteral("alertBannerCount"));
    // As wide as the longest count: the once-a-second number lays nothing out again.
    bannerCount_->setFixedSize(QFontMetrics(countFont).horizontalAdvance(QStringLiteral("888")) + 2,
                               QFontMetrics(countFont).height());
    bannerRow->addWidget(bannerCount_, 0, Qt::AlignVCenter);
    bannerText_ = new OVLabel(QString(), OV::stage(13), Token::text, banner_);
    bannerText_->setObjectName(QStringLiteral("alertBannerText"));
    // The words show whole on up to two lines; a long song title is shortened at the end.
    bannerText_->setMaximumLines(2);
    bannerRow->addWidget(bannerText_, 1, Qt::AlignVCenter);
    banner_->hide();
    column->addWidget(banner_);

    auto* list = new QVBoxLayout;
    list->setSpacing(kListSpacing);
    above_ = edgeHint(content_, "hiddenAbove");
    list->addWidget(above_);
    rowsHost_ = new QWidget(content_);
    rowsHost_->setObjectName(QStringLiteral("setlistRows"));
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(kListSpacing);
    list->addWidget(rowsHost_);
    below_ = edgeHint(content_, "hiddenBelow");
    list->addWidget(below_);
    toggle_ = new live::LiveButton(QString(), live::LiveButton::Look::borderless, Token::accent, content_);
    toggle_->setObjectName(QStringLiteral("listToggle"));
    toggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(toggle_, &QPushButton::clicked, this, [this] {
        // listWindow takes expanded_ as an input, so the refresh brings the rows, the edge hints
        // and this button's own label in line with it.
        expanded_ = !expanded_;
        refresh();
    });
    list->addWidget(toggle_);
    column->addLayout(list);

    auto* controls = new GoRowLayout(kGap, kGap);
    go_ = new live::LiveButton(QStringLiteral("GO"), live::LiveButton::Look::prominent, Token::okStrong,
                               content_);
    go_->setObjectName(QStringLiteral("goButton"));
    go_->setSymbol(QStringLiteral("play.fill"));
    connect(go_, &QPushButton::clicked, this, &SetlistCard::pressGo);
    // GO has to be added first: GoRowLayout treats the item at index 0 as the one that stretches
    // and may shrink.
    controls->addWidget(go_);
    skip_ = new live::LiveButton(live::text("p.setlist.skipCurrent"), live::LiveButton::Look::bordered,
                                 std::nullopt, content_);
    skip_->setObjectName(QStringLiteral("skipButton"));
    connect(skip_, &QPushButton::clicked, this, [this] {
        // A press that follows the last accepted one within a moment is dropped, so a double click
        // does not skip two songs.
        if (skipGuard_.acceptPress()) model_.setlist(SetlistAction::skip, std::nullopt, std::nullopt);
    });
    controls->addWidget(skip_);
    reset_ = new live::LiveButton(QString(), live::LiveButton::Look::bordered, std::nullopt, content_);
    reset_->setObjectName(QStringLiteral("resetButton"));
    connect(reset_, &QPushButton::clicked, this, &SetlistCard::pressReset);
    controls->addWidget(reset_);
    // The button was made without a label; this gives it its first one, with the look that goes
    // with it.
    showReset();
    column->addLayout(controls);

    // Gets the same clock as the card's own guards, so a test that replaces it drives them
    // together.
    alertGroup_ = new SetlistAlertGroup(model_, content_, clock_);
    column->addWidget(alertGroup_);
    contentLayout()->addWidget(content_);

    // The animation is a member and has a parent as well. Members are destroyed before the QObject
    // base deletes its children, and the animation leaves the parent's list as it goes, so it is
    // not deleted twice. The same holds for forecastClock_.
    blink_.setParent(this);
    // One loop is two halves, low to high and back to low. Start and end values are equal, so the
    // endless repeat shows no jump.
    blink_.setDuration(2 * kBlinkHalfMs);
    blink_.setStartValue(SetlistLiveRow::kCueFillLow);
    blink_.setKeyValueAt(0.5, SetlistLiveRow::kCueFillHigh);
    blink_.setEndValue(SetlistLiveRow::kCueFillLow);
    blink_.setEasingCurve(QEasingCurve::InOutSine);
    blink_.setLoopCount(-1);
    connect(&blink_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyCueFill(value.toDouble()); });

    forecastClock_.setParent(this);
    forecastClock_.setInterval(kForecastClockMs);
    // Asks for a refresh even when no model signal comes.
    connect(&forecastClock_, &QTimer::timeout, this, &SetlistCard::scheduleRefresh);
}

// The two alert signals update the banner alone, so a running countdown does not go through the
// whole list at each step.
void SetlistCard::connectModel() {
    connect(&model_, &AppModel::showChanged, this, &SetlistCard::scheduleRefresh);
    connect(&model_, &AppModel::setlistStateChanged, this, &SetlistCard::scheduleRefresh);
    connect(&model_, &AppModel::setlistAlertRemainingChanged, this, &SetlistCard::showAlert);
    connect(&model_, &AppModel::setlistAlertTitleChanged, this, &SetlistCard::showAlert);
}

// Several signals handled before the event loop comes round lead to a single refresh. The queued
// call looks at the flag again because a direct refresh, such as the list toggle's, may have done
// the work meanwhile. With the card as its context, the call is dropped if the card is destroyed
// first.
void SetlistCard::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (refreshQueued_) refresh();
        },
        Qt::QueuedConnection);
}

void SetlistCard::refresh() {
    refreshQueued_ = false;
    const auto& show = model_.show();
    // Without a show, a setlist or items only the hint is seen. The rows stay in rows_ behind the
    // hidden content, and the next syncRows reuses or drops them.
    if (!show || !show->setlist || show->setlist->empty()) {
        emptyHint_->show();
        content_->hide();
        lastCue_.reset();
        setBlink(false);
        return;
    }
    emptyHint_->hide();
    const SetlistProgress progress = SetlistGo::progressOf(model_);

    done_->setText(live::text("p.setlist.doneCount", {{"done", std::to_string(doneCount(progress))},
                                                      {"total", std::to_string(progress.songCount)}}));
    forecast_->setProgress(progress);
    nowSlot_->showItem(live::text("p.setlist.nowOnStage"), progress.current, progress.fields, Token::ok);
    if (progress.cued)
        nextSlot_->showItem(live::text("p.setlist.cuedForNext"), progress.cued, progress.fields, Token::warn);
    else
        nextSlot_->showItem(live::text("p.setlist.upNext"), progress.next, progress.fields, Token::accent);

    // The rows, the two edge hints and the toggle all use this one window, so the rows shown and
    // the counts of hidden items add up to the list.
    const SetlistListWindow window = listWindow(progress.items, progress.state, expanded_);
    syncRows(progress, window);
    const auto hint = [](OVLabel* label, std::size_t count) {
        if (count >= 1) label->setText(live::text("p.setlist.moreItems", {{"n", std::to_string(count)}}));
        label->setVisible(count >= 1);
    };
    hint(above_, window.hiddenAbove);
    hint(below_, window.hiddenBelow);
    toggle_->setLabel(live::text(expanded_ ? "p.setlist.collapseList" : "p.setlist.expandList"));
    // An expanded list may hide nothing, yet the button has to stay so that the list can be
    // collapsed again.
    toggle_->setVisible(expanded_ || window.hiddenAbove + window.hiddenBelow > 0);

    // Label and enabled state come from one plan, so GO cannot name a song of one state while
    // being enabled for another.
    plan_ = goPlan(progress);
    const QString goLabel = QString::fromStdString(plan_.label());
    go_->setLabel(goLabel);
    // The row wraps before GO's own word is cut: only the title it names may shorten.
    const QString goWord = QStringLiteral("GO");
    go_->setShortestLabel(goLabel.size() > goWord.size() ? goWord + QStringLiteral(" — …") : goWord);
    go_->setEnabled(plan_.enabled());
    skip_->setVisible(progress.current.has_value());
    alertGroup_->setTarget(alertTarget(progress));
    content_->show();

    // The pulse follows the cue: started when one appears, stopped when it goes.
    const std::optional<std::string>& cue = progress.state.cuedItemId;
    // There are two levels here: an empty outer value means no cue has been looked at since the
    // list was last empty, an empty inner one means that nothing is cued. A refresh with the same
    // cue therefore leaves the animation alone.
    if (!lastCue_ || *lastCue_ != cue) {
        lastCue_ = cue;
        setBlink(cue.has_value());
    }
    // syncRows may have made the cued row anew or found another one cued; it takes the present
    // fill now instead of waiting for the next animation step.
    applyCueFill(cueFill_);
}

QWidget* SetlistCard::makeRow(const std::string& id, bool divider) {
    ++rowsCreated_;
    QWidget* widget = nullptr;
    if (divider) {
        widget = new SetlistDividerRow(rowsHost_);
    } else {
        auto* row = new SetlistLiveRow(rowsHost_);
        // The id is captured by value because the row outlives this call. Whether it is cued is
        // read at the click, since later refreshes change the row's look.
        connect(row, &QAbstractButton::clicked, this, [this, row, id] { pressRow(id, row->look().cued); });
        widget = row;
    }
    // shownIds reads the id back out of this name, so the prefix must be the same in both places.
    widget->setObjectName(QStringLiteral("setlistRow:") + QString::fromStdString(id));
    return widget;
}

// The iterator is invalid afterwards, so a caller steps past it first or sets it anew. The widget
// itself lives on until the event loop deletes it, and syncRows needs that: order_ still names it
// while the old order is taken out of the layout.
void SetlistCard::dropRow(std::map<std::string, Row>::iterator it) {
    rowsLayout_->removeWidget(it->second.widget);
    it->second.widget->hide();
    // The row may be the one whose click is being handled.
    it->second.widget->deleteLater();
    rows_.erase(it);
}

// Brings the row widgets in line with the window: a row is reused by item id, made when missing,
// given its look, and dropped when its item is no longer in view. Reuse lets a row keep the
// keyboard focus and a click under way across refreshes.
void SetlistCard::syncRows(const SetlistProgress& progress, const SetlistListWindow& window) {
    const std::size_t n = progress.items.size();
    const std::size_t begin = window.hiddenAbove;
    // Of 20 items with 5 hidden above and 7 below, begin is 5 and end 13, so items 5 to 12 get
    // rows. The two hidden counts together must not exceed the number of items, as these
    // differences are unsigned.
    const std::size_t end = n - window.hiddenBelow;
    std::vector<QWidget*> wanted;
    wanted.reserve(end - begin);
    // The views point into the ids of progress.items, which stay in place for the whole call.
    std::unordered_set<std::string_view> seen;
    seen.reserve(end - begin);
    // Set again below when the cued item has a row in the window; otherwise it stays empty and
    // applyCueFill has no row to paint.
    cuedRowId_.reset();

    int number = 0;
    // Starts at the first item and not at the window, because hidden songs count for the
    // numbering: with a song, a divider and a song hidden above, the first song shown is number 3.
    for (std::size_t i = 0; i < end; ++i) {
        const SetlistItem& item = progress.items[i];
        if (!item.isDivider()) ++number;
        if (i < begin) continue;
        // One row per id: an id given twice keeps its first row.
        if (!seen.insert(item.id).second) continue;
        // A divider that plays like a song is a clickable row with a play glyph.
        const bool divider = item.isDivider() && item.playable != true;
        auto it = rows_.find(item.id);
        // An item can change its kind under the same id. The two kinds are different widget
        // classes and the casts below rely on the stored flag, so the old widget is replaced.
        if (it != rows_.end() && it->second.divider != divider) {
            dropRow(it);
            it = rows_.end();
        }
        if (it == rows_.end()) it = rows_.emplace(item.id, Row{makeRow(item.id, divider), divider}).first;
        QWidget* widget = it->second.widget;
        const QString title = item.title ? QString::fromStdString(*item.title) : QString();
        if (divider) {
            static_cast<SetlistDividerRow*>(widget)->setTitle(title);
        } else {
            LiveRowLook look;
            look.title = title;
            look.details = QString::fromStdString(SetlistFormat::details(item, progress.fields));
            // A playable divider has a live row but no number, in step with the count above, which
            // passes over it.
            if (!item.isDivider()) look.number = number;
            look.status = progress.status(item);
            look.cued = progress.isCued(item);
            if (look.cued) cuedRowId_ = item.id;
            static_cast<SetlistLiveRow*>(widget)->setLook(look);
        }
        wanted.push_back(widget);
    }
    // Rows of items no longer shown go.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (seen.contains(it->first))
            ++it;
        else
            dropRow(it++);
    }
    // Comparing pointers is enough: a dropped row is not yet deleted, so a new row cannot have its
    // address and pass for it.
    if (wanted == order_) return;
    // A new order (rows added, removed or moved): the rows are put in the layout again, in list order.
    for (QWidget* widget : order_)
        rowsLayout_->removeWidget(widget);
    for (QWidget* widget : wanted) {
        rowsLayout_->addWidget(widget);
        widget->setVisible(true);
    }
    order_ = std::move(wanted);
    // The Tab order depends on which rows there are and in what order, so it is set here and not
    // at every refresh.
    chainControls();
}

void SetlistCard::chainControls() {
    // Rows are made after the buttons (and later ones as the window moves or the list opens), so Qt would
    // put them behind the buttons, or behind the rest of the window, in the order they were made.
    std::vector<QWidget*> controls(order_.begin(), order_.end());
    // Buttons that are hidden at the moment are chained as well. Qt passes over hidden widgets on
    // Tab, so the chain need not be rebuilt when one of them shows or hides.
    controls.insert(controls.end(), {toggle_, go_, skip_, reset_, alertGroup_->secondsField(),
                                     alertGroup_->sendButton(), alertGroup_->cancelButton()});
    chainTabs(*this, controls);
}

// Null for an item outside the window, since only shown items have a row.
QWidget* SetlistCard::rowWidget(const std::string& itemId) const {
    const auto it = rows_.find(itemId);
    return it == rows_.end() ? nullptr : it->second.widget;
}

// Null for a plain divider as well as for an unknown id; testing the stored flag is what makes the
// cast valid.
SetlistLiveRow* SetlistCard::liveRow(const std::string& itemId) const {
    const auto it = rows_.find(itemId);
    return it == rows_.end() || it->second.divider ? nullptr
                                                   : static_cast<SetlistLiveRow*>(it->second.widget);
}

// The ids in list order, taken from the object names by cutting the prefix: "setlistRow:a1" gives
// "a1".
std::vector<std::string> SetlistCard::shownIds() const {
    std::vector<std::string> ids;
    ids.reserve(order_.size());
    for (QWidget* widget : order_)
        ids.push_back(
            widget->objectName().mid(int(std::char_traits<char>::length("setlistRow:"))).toStdString());
    return ids;
}

// Either alert signal leads here and both values are read afresh, so the order in which they
// arrive does not matter. Without a title the seconds still show; below 1 the banner is hidden and
// its old texts stay unseen.
void SetlistCard::showAlert() {
    const std::int64_t remaining = model_.setlistAlertRemaining();
    if (remaining >= 1) {
        bannerCount_->setText(QString::number(remaining));
        bannerText_->setText(
            live::text("p.setlist.secondsToSong",
                       {{"title", L10n::isolated(model_.setlistAlertTitle().value_or(std::string()))}}));
    }
    banner_->setVisible(remaining >= 1);
}

// blinkWanted_ keeps the wish apart from the animation's state: a cue that comes while the card is
// hidden starts nothing here, and showEvent starts the pulse once the card appears.
void SetlistCard::setBlink(bool on) {
    blinkWanted_ = on;
    if (on) {
        if (isVisible() && blink_.state() != QAbstractAnimation::Running) blink_.start();
        return;
    }
    // Stopping leaves the fill at whatever the last step gave, so the low value is put back by
    // hand.
    blink_.stop();
    applyCueFill(SetlistLiveRow::kCueFillLow);
}

// The value is kept even when no cued row is in view, so that a row coming into the window later
// joins the pulse at its present strength.
void SetlistCard::applyCueFill(double alpha) {
    cueFill_ = alpha;
    if (!cuedRowId_) return;
    if (SetlistLiveRow* row = liveRow(*cuedRowId_)) row->setCueFill(alpha);
}

void SetlistCard::showEvent(QShowEvent* event) {
    OVCard::showEvent(event);
    if (blinkWanted_ && blink_.state() != QAbstractAnimation::Running) blink_.start();
    // The first tick comes a full interval from now; the refresh asked for below covers the time
    // until then.
    forecastClock_.start();
    // What changed while the card was off screen.
    scheduleRefresh();
}

// blinkWanted_ is left as it is, so the next showEvent resumes the pulse. Model signals still
// refresh a hidden card; only the timer's share stops.
void SetlistCard::hideEvent(QHideEvent* event) {
    OVCard::hideEvent(event);
    blink_.stop();
    forecastClock_.stop();
}

void SetlistCard::pressGo() {
    // A second GO within a moment of the first sends nothing; a later one before the first one's song is on
    // stage goes to that song again.
    SetlistGo::of(model_).press();
}

// The second click of a double click may find the row already cued by the first and would take the
// cue away again; the guard drops it.
void SetlistCard::pressRow(const std::string& id, bool cued) {
    if (cuePressedId_ != id) {
        // The guard is for repeats on one row. A quick press on another row is a choice of its
        // own, so it starts with the guard disarmed.
        cueGuard_.disarm();
        cuePressedId_ = id;
    }
    if (!cueGuard_.acceptPress()) return;
    // A click on the cued row removes the cue; on any other row it cues that item.
    model_.cueSetlistItem(cued ? std::nullopt : std::optional<std::string>(id));
}

// Refers to the state kept by the same SetlistGo that pressGo uses; the card holds no copy of it.
const std::optional<std::string>& SetlistCard::pendingGoTarget() const {
    return SetlistGo::of(model_).heldTarget();
}

// The first press only arms the guard and the second sends the reset, provided the guard confirms
// it. showReset runs in either case, so the button shows the state the guard is in after the
// press.
void SetlistCard::pressReset() {
    if (!resetGuard_.armed()) {
        resetGuard_.arm();
    } else if (resetGuard_.confirm()) {
        model_.setlist(SetlistAction::reset, std::nullopt, std::nullopt);
    }
    showReset();
}

// Both branches set the same four properties, because one button serves both states and would
// otherwise keep the tint or the missing symbol of the other.
void SetlistCard::showReset() {
    if (resetGuard_.armed()) {
        reset_->setLook(live::LiveButton::Look::prominent);
        reset_->setTint(Token::dangerStrong);
        reset_->setSymbol(QString());
        reset_->setLabel(live::text("p.setlist.resetAllConfirm"));
    } else {
        reset_->setLook(live::LiveButton::Look::bordered);
        reset_->setTint(std::nullopt);
        reset_->setSymbol(QStringLiteral("arrow.counterclockwise"));
        reset_->setLabel(live::text("p.setlist.reset"));
    }
}

} // namespace ov
