#include "OrvantaMac/Setlist/SetlistEditorPage.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Setlist/SetlistAddForm.hpp"
#include "OrvantaMac/Setlist/SetlistAlertGroup.hpp"
#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/Setlist/SetlistFileActions.hpp"
#include "OrvantaMac/Setlist/SetlistForecastRow.hpp"
#include "OrvantaMac/Setlist/SetlistGo.hpp"
#include "OrvantaMac/SetlistCore/SetlistEditing.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/FlowLayout.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/PinnedMessage.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/ScrollColumn.hpp"

#include "OVFoundation/Text.hpp"
#include "OVLocale/L10n.hpp"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace ov::setlist {

using live::text;

namespace {

using shell::qs;

const char* advanceId(SetlistAdvanceMode mode) {
    return mode == SetlistAdvanceMode::firstUnplayed ? "firstUnplayed" : "sequential";
}

// A row's key: its id and its kind, so that an item that turns from song to divider gets a row of the
// other kind. A repeated id gets "#2", "#3" ... (the engine refuses those, but a pulled show is drawn as it
// is).
std::vector<std::string> rowKeys(const std::vector<SetlistItem>& items) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    std::map<std::string, int> seen;
    for (const SetlistItem& item : items) {
        std::string key(item.divider.value_or(false) ? "d:" : "s:");
        key += item.id;
        const int n = ++seen[key];
        if (n > 1) key.append("#").append(std::to_string(n));
        keys.push_back(std::move(key));
    }
    return keys;
}

// The new column's field: 210 wide, or as wide as the longest placeholder of the six languages needs with
// the field's frame and text margins, so that the field keeps its width when the language changes and no
// language sees its placeholder cut.
int newFieldWidth(const QFontMetrics& metrics) {
    int widest = 0;
    for (const CatalogDictionary* catalog : L10n::catalogs()) {
        const std::string_view placeholder =
            L10n::resolve(*catalog, *L10n::catalogs()[0], "p.setlist.newColumnPlaceholder");
        widest = std::max(widest, metrics.horizontalAdvance(
                                      QString::fromUtf8(placeholder.data(), qsizetype(placeholder.size()))));
    }
    return std::max(210, widest + 24);
}

// A thin line across the card with 8 above and below.
class CardRule final : public QWidget {
public:
    explicit CardRule(QWidget* parent) : QWidget(parent) {
        setFixedHeight(17);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(0, 8, width(), 1), Theme::color(this, Token::line));
    }
};

} // namespace

SetlistEditorPage::SetlistEditorPage(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), metrics_(SetlistItemRow::Metrics::measured()),
      resetGuard_(guardTime()) {
    since_.start();
    setObjectName(QStringLiteral("page_setlist"));
    setAccessibleName(text("p.setlist.editorTitle"));
    buildWidgets();
    connectFiles();
    connectModel();
    takeRowDrafts();
    refreshNow();
    takeTypedDrafts();
}

void SetlistEditorPage::connectFiles() {
    // The tools report a save's refusal themselves, so their saves leave it off the page's own report:
    // the operator reads it once.
    files_ = new SetlistFileActions(
        model_, this, [this](const QString& t, bool e) { flash(t, e); },
        [this](std::vector<SetlistItem> items, std::optional<std::vector<SetlistField>> fields,
               SetlistFileActions::SaveDone done) {
            storeItems(std::move(items), std::move(fields), std::move(done), Refusal::toCaller);
        },
        [this](const QString& note) { showImportNote(note); });
    connect(this, &SetlistEditorPage::pasteRequested, files_, &SetlistFileActions::openPasteSheet);
    // Export and print write the setlist as the edits on their way leave it, as paste and import build on
    // it: a song added a moment before is in the file.
    connect(this, &SetlistEditorPage::exportRequested, files_, [this] { files_->exportSetlist(); });
    connect(this, &SetlistEditorPage::importRequested, files_, &SetlistFileActions::importSetlist);
    connect(this, &SetlistEditorPage::printRequested, files_, [this] { files_->printSetlist(); });
}

SetlistEditorPage::~SetlistEditorPage() {
    // The view and the status line go after this part of the page: the band no longer watches them.
    pinned_->release();
    if (!draftsLeft_) leaveDrafts();
}

// ---- What the operator typed and did not store
// ------------------------------------------------------------------

void SetlistEditorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    draftsLeft_ = false;
    // Shown again (the window reopened): the page holds what it left, which no other page may take now.
    SetlistDrafts& drafts = SetlistDrafts::of(model_);
    if (drafts.leftBy == this) {
        drafts.rows.reset();
        drafts.addForm = {};
        drafts.newColumn.clear();
        drafts.leftBy = nullptr;
    }
}

void SetlistEditorPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden before it goes, and before the page of the next section or language is made: the drafts are
    // there for it. A minimised window keeps them.
    if (!event->spontaneous()) leaveDrafts();
}

void SetlistEditorPage::leaveDrafts() {
    draftsLeft_ = true;
    SetlistDrafts& drafts = SetlistDrafts::of(model_);
    std::map<std::string, SetlistRowEditor> editors = kept_;
    for (const auto& [key, row] : rows_)
        if (row && row->dirty()) editors.insert_or_assign(key, row->editor());
    // Kept with the show the rows were made for: on another one they are dropped, not saved.
    if (!editors.empty() && rowsShow_)
        drafts.rows = SetlistDrafts::Rows{*rowsShow_, std::move(editors)};
    else
        drafts.rows.reset();
    drafts.addForm = addForm_->unsent();
    // A name on its way becomes a column: it is not typed again.
    drafts.newColumn = columnOnItsWay_ == newField_->text() ? QString() : newField_->text();
    drafts.leftBy = this;
}

void SetlistEditorPage::takeRowDrafts() {
    SetlistDrafts& drafts = SetlistDrafts::of(model_);
    std::optional<SetlistDrafts::Rows> rows = std::exchange(drafts.rows, std::nullopt);
    if (!rows || rows->editors.empty()) return;
    const std::optional<SetlistDrafts::ShowKey> running = SetlistDrafts::runningShow(model_);
    if (running && rows->show == *running) {
        kept_ = std::move(rows->editors);
        return;
    }
    // Made on a show that another show document has replaced since: they cannot follow it.
    flash(text("p.editor.refusedEditDropped"), true);
}

void SetlistEditorPage::takeTypedDrafts() {
    SetlistDrafts& drafts = SetlistDrafts::of(model_);
    if (!drafts.addForm.empty()) addForm_->restore(std::exchange(drafts.addForm, {}));
    if (!drafts.newColumn.isEmpty()) newField_->setText(std::exchange(drafts.newColumn, QString()));
    drafts.leftBy = nullptr;
}

bool SetlistEditorPage::rowsOfRunningShow() {
    const std::optional<SetlistDrafts::ShowKey> running = SetlistDrafts::runningShow(model_);
    if (rowsShow_ == running) return true;
    const bool first = !rowsShow_;
    if (!first) dropEditsOfReplacedShow();
    rowsShow_ = running;
    return first;
}

void SetlistEditorPage::dropEditsOfReplacedShow() {
    bool dropped = !kept_.empty();
    kept_.clear();
    for (const auto& [key, row] : rows_)
        if (row && row->dirty()) {
            row->reload();
            dropped = true;
        }
    if (dropped) flash(text("p.editor.refusedEditDropped"), true);
}

void SetlistEditorPage::showImportNote(const QString& note) {
    if (note.isEmpty()) {
        importNote_->hide();
        return;
    }
    importNote_->setText(note);
    importNote_->show();
    // The answer comes after the file was read or the question answered: the note is brought into view
    // wherever the page was scrolled meanwhile.
    QTimer::singleShot(0, this, [self = QPointer(this)] {
        if (self && self->importNote_->isVisible()) self->scroll_->ensureWidgetVisible(self->importNote_);
    });
}

// ---- Layout
// ------------------------------------------------------------------------------------------------

void SetlistEditorPage::buildWidgets() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const ScrollColumn page =
        makeScrollColumn(this, QStringLiteral("setlist"), columnWidth, padding, spacing);
    scroll_ = page.scroll;
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll_);
    QWidget* column = page.column;
    column_ = column;
    QVBoxLayout* stack = page.stack;
    stack->addWidget(buildHeader(column));
    messageLine_ = new CapsuleLabel(QString(), Token::ok, Token::ok, 0.12, column);
    messageLine_->setObjectName(QStringLiteral("messageLine"));
    messageLine_->hide();
    stack->addWidget(messageLine_, 0, Qt::AlignLeading);
    // Above the view, the band that holds an error of the line in sight while the line is scrolled out of
    // it: a row's refusal or its dropped edits are told where the operator works, far down a long list.
    pinned_ = new PinnedMessage(*scroll_, *messageLine_, columnWidth, padding, this);
    pinned_->setObjectName(QStringLiteral("pinnedMessage"));
    outer->insertWidget(0, pinned_);
    stack->addWidget(buildLiveBar(column));
    stack->addWidget(buildListCard(column));
    stack->addWidget(buildToolsCard(column));
    stack->addStretch(1);
}

QWidget* SetlistEditorPage::buildHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("setlistHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new OVLabel(text("p.setlist.editorTitle"), OV::title(), Token::text, header);
    title->setObjectName(QStringLiteral("setlistTitle"));
    auto* subtitle = new OVLabel(text("p.setlist.editorSubtitle"), OV::body(), Token::muted, header);
    subtitle->setObjectName(QStringLiteral("setlistSubtitle"));
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(4);
    songCount_ = new OVLabel(QString(), OV::label(), Token::text, header);
    songCount_->setObjectName(QStringLiteral("songCount"));
    songCount_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    trailing->addWidget(songCount_, 0, Qt::AlignTrailing);
    forecast_ = new SetlistForecastRow(header);
    forecast_->setObjectName(QStringLiteral("forecastRow"));
    trailing->addWidget(forecast_, 0, Qt::AlignTrailing);
    trailing->addStretch(1);
    row->addLayout(trailing, 0);
    row->setAlignment(titles, Qt::AlignTop);
    return header;
}

QWidget* SetlistEditorPage::buildLiveBar(QWidget* parent) {
    auto* bar = new SurfacePanel(parent);
    bar->setObjectName(QStringLiteral("liveBar"));
    // The bar wraps: a long title on GO, the armed reset's question or a long language moves what does not
    // fit onto the next line instead of widening the page. The rule for what comes next stays one piece.
    auto* flow = new FlowLayout(8, 8, bar);
    flow->setContentsMargins(12, 12, 12, 12);
    using Look = live::LiveButton::Look;
    go_ = new live::LiveButton(QStringLiteral("GO"), Look::prominent, Token::okStrong, bar);
    go_->setObjectName(QStringLiteral("goButton"));
    go_->setSymbol(QStringLiteral("play.fill"));
    go_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    flow->addWidget(go_);
    connect(go_, &QAbstractButton::clicked, this, &SetlistEditorPage::go);

    resetMarks_ = new live::LiveButton(text("p.setlist.resetMarks"), Look::bordered, std::nullopt, bar);
    resetMarks_->setObjectName(QStringLiteral("resetMarksButton"));
    resetMarks_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    flow->addWidget(resetMarks_);
    connect(resetMarks_, &QAbstractButton::clicked, this, &SetlistEditorPage::resetMarksClicked);

    alertGroup_ = new SetlistAlertGroup(model_, bar, guardTime());
    alertGroup_->setObjectName(QStringLiteral("alertGroup"));
    flow->addWidget(alertGroup_);

    auto* advanceGroup = new QWidget(bar);
    advanceGroup->setObjectName(QStringLiteral("advanceGroup"));
    auto* advanceRow = new QHBoxLayout(advanceGroup);
    advanceRow->setContentsMargins(0, 0, 0, 0);
    advanceRow->setSpacing(8);
    auto* computedBy =
        new OVLabel(text("p.setlist.upNextComputedBy"), OV::caption(), Token::muted, advanceGroup);
    computedBy->setObjectName(QStringLiteral("upNextComputedBy"));
    computedBy->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    advanceRow->addWidget(computedBy, 0);
    // 170 wide, or as wide as the language's longer choice needs.
    const QString sequential = text("p.setlist.advanceSequential");
    const QString firstUnplayed = text("p.setlist.advanceFirstUnplayed");
    const QFontMetrics metrics(font());
    const int width = std::max(
        170, std::max(metrics.horizontalAdvance(sequential), metrics.horizontalAdvance(firstUnplayed)) + 44);
    advance_ = new editor::IdPicker(width, text("p.setlist.upNextComputedBy"), advanceGroup);
    advance_->setObjectName(QStringLiteral("advancePicker"));
    advance_->setOptions({{"sequential", sequential}, {"firstUnplayed", firstUnplayed}});
    advanceRow->addWidget(advance_, 0);
    flow->addWidget(advanceGroup);
    connect(advance_, &editor::IdPicker::picked, this, [this](const std::string& id) {
        const SetlistAdvanceMode mode =
            id == "firstUnplayed" ? SetlistAdvanceMode::firstUnplayed : SetlistAdvanceMode::sequential;
        model_.setAdvanceMode(mode, [self = QPointer(this)](std::optional<std::string> failure) {
            if (!self || !failure) return;
            self->flash(qs(*failure), true);
            // The choice was not taken: the picker shows the rule in force again.
            const QSignalBlocker blocker(self->advance_);
            self->advance_->setCurrentId(advanceId(self->progress().advance));
        });
    });
    return bar;
}

OVCard* SetlistEditorPage::buildListCard(QWidget* parent) {
    auto* card = new OVCard(text("p.setlist.listCard"), parent);
    card->setObjectName(QStringLiteral("listCard"));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    list_ = new QWidget(card);
    list_->setObjectName(QStringLiteral("itemList"));
    rowsLayout_ = new QVBoxLayout(list_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    header_ = new QWidget(list_);
    header_->setObjectName(QStringLiteral("listHeader"));
    rowsLayout_->addWidget(header_);
    // The room of rows not built yet, after the rows.
    pendingRows_ = new QWidget(list_);
    pendingRows_->setObjectName(QStringLiteral("pendingRows"));
    pendingRows_->hide();
    rowsLayout_->addWidget(pendingRows_);
    column->addWidget(list_);

    empty_ = new QWidget(card);
    empty_->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 28, 0, 28);
    emptyColumn->setSpacing(6);
    auto* symbol = new live::SymbolView(QStringLiteral("music.note.list"), Token::muted, 28, empty_);
    emptyColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* hint = new OVLabel(text("p.setlist.editorEmpty"), OV::body(), Token::muted, empty_);
    hint->setObjectName(QStringLiteral("emptyText"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(hint);
    column->addWidget(empty_);

    column->addWidget(new CardRule(card));
    addForm_ = new SetlistAddForm(card);
    column->addWidget(addForm_);
    connect(addForm_, &SetlistAddForm::addRequested, this, &SetlistEditorPage::songAdded);
    card->contentLayout()->addLayout(column);
    return card;
}

OVCard* SetlistEditorPage::buildToolsCard(QWidget* parent) {
    auto* card = new OVCard(text("p.setlist.columnsAndTools"), parent);
    card->setObjectName(QStringLiteral("toolsCard"));
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->setContentsMargins(0, 0, 0, 0);

    // The columns row wraps when twelve chips do not fit on one line.
    columnsRow_ = new QWidget(card);
    columnsRow_->setObjectName(QStringLiteral("columnsRow"));
    columnsFlow_ = new FlowLayout(6, 6, columnsRow_);
    columnsFlow_->setContentsMargins(0, 0, 0, 0);
    auto* label = new OVLabel(text("p.setlist.listColumns"), OV::label(), Token::text, columnsRow_);
    label->setObjectName(QStringLiteral("listColumnsLabel"));
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    label->setMinimumHeight(26);
    columnsLabel_ = label;
    for (const char* key : {"p.setlist.songName", "p.setlist.duration"}) {
        auto* chip = new CapsuleLabel(text(key), Token::muted, Token::raised, 1.0, columnsRow_);
        chip->setObjectName(QStringLiteral("fixedChip"));
        // As tall as a column's chip, so the row's texts line up.
        chip->setMinimumHeight(24);
        fixedChips_.push_back(chip);
    }
    newField_ = new QLineEdit(columnsRow_);
    newField_->setObjectName(QStringLiteral("newFieldEdit"));
    newField_->setPlaceholderText(text("p.setlist.newColumnPlaceholder"));
    newField_->setAccessibleName(text("p.setlist.newColumnPlaceholder"));
    newField_->setFixedWidth(newFieldWidth(newField_->fontMetrics()));
    connect(newField_, &QLineEdit::returnPressed, this, &SetlistEditorPage::addField);
    addFieldButton_ = new live::LiveButton(text("p.setlist.addColumn"), live::LiveButton::Look::bordered,
                                           std::nullopt, columnsRow_);
    addFieldButton_->setObjectName(QStringLiteral("addFieldButton"));
    connect(addFieldButton_, &QAbstractButton::clicked, this, &SetlistEditorPage::addField);
    column->addWidget(columnsRow_);

    auto* tools = new QWidget(card);
    tools->setObjectName(QStringLiteral("toolsRow"));
    auto* toolsFlow = new FlowLayout(6, 6, tools);
    toolsFlow->setContentsMargins(0, 0, 0, 0);
    struct Tool {
        const char* key;
        const char* symbol;
        const char* name;
        void (SetlistEditorPage::*signal)();
    };
    static constexpr Tool toolList[] = {
        {"p.setlist.divider", "minus", "dividerButton", &SetlistEditorPage::dividerRequested},
        {"p.setlist.pasteList", "list.clipboard", "pasteButton", &SetlistEditorPage::pasteRequested},
        {"p.setlist.export", "square.and.arrow.down", "exportButton", &SetlistEditorPage::exportRequested},
        {"p.setlist.import", "square.and.arrow.up", "importButton", &SetlistEditorPage::importRequested},
        {"p.setlist.print", "printer", "printButton", &SetlistEditorPage::printRequested},
    };
    for (const Tool& tool : toolList) {
        auto* button =
            new live::LiveButton(text(tool.key), live::LiveButton::Look::bordered, std::nullopt, tools);
        button->setObjectName(QLatin1String(tool.name));
        button->setSymbol(QLatin1String(tool.symbol));
        toolsFlow->addWidget(button);
        tools_.push_back(button);
        // Using a tool is the operator's answer to what the last import's note said.
        connect(button, &QAbstractButton::clicked, this, [this] { importNote_->hide(); });
        connect(button, &QAbstractButton::clicked, this, tool.signal);
    }
    connect(this, &SetlistEditorPage::dividerRequested, this, &SetlistEditorPage::addDivider);
    column->addWidget(tools);
    importNote_ = new CapsuleLabel(QString(), Token::danger, Token::danger, 0.12, card);
    importNote_->setObjectName(QStringLiteral("importNote"));
    importNote_->hide();
    column->addWidget(importNote_, 0, Qt::AlignLeading);
    card->contentLayout()->addLayout(column);
    return card;
}

// ---- Observing the model
// -----------------------------------------------------------------------------------

void SetlistEditorPage::connectModel() {
    connect(&model_, &AppModel::showChanged, this, &SetlistEditorPage::scheduleRefresh);
    connect(&model_, &AppModel::setlistStateChanged, this, &SetlistEditorPage::scheduleRefresh);
}

void SetlistEditorPage::scheduleRefresh() {
    // A pull often changes both the show and the live state: one refresh for both.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, &SetlistEditorPage::refreshNow, Qt::QueuedConnection);
}

SetlistProgress SetlistEditorPage::progress() const {
    return SetlistGo::progressOf(model_);
}

void SetlistEditorPage::refreshNow() {
    refreshQueued_ = false;
    // Another show document runs now: rows with edits made on the one before show the new items plainly.
    rowsOfRunningShow();
    const SetlistProgress now = progress();
    showHeader(now);
    showLiveBar(now);
    showList(now);
    showChips(now.fields);
    if (addForm_->fields() != now.fields) {
        addForm_->setFields(now.fields);
        tabsStale_ = true;
    }
    chainTabs();
    // Many columns need more than the column's width: the page then grows past it (and scrolls sideways in
    // a narrow window) rather than cut the rows off.
    const int rows = metrics_.songRowWidth(static_cast<int>(now.fields.size())) + 2 * OV::cardPadding;
    column_->setMaximumWidth(std::max(columnWidth, rows) + 2 * padding);
}

void SetlistEditorPage::showHeader(const SetlistProgress& progress) {
    songCount_->setText(text("p.setlist.songCount", {{"n", std::to_string(progress.songCount)}}));
    forecast_->setProgress(progress);
}

void SetlistEditorPage::showLiveBar(const SetlistProgress& progress) {
    const GoPlan plan = goPlan(progress);
    go_->setLabel(qs(plan.label()));
    go_->setEnabled(plan.enabled());
    alertGroup_->setTarget(alertTarget(progress));
    const QSignalBlocker blocker(advance_);
    advance_->setCurrentId(advanceId(progress.advance));
}

void SetlistEditorPage::showList(const SetlistProgress& progress, bool force) {
    const bool itemsSame = shownItems_ && *shownItems_ == progress.items;
    const bool fieldsSame = shownFields_ && *shownFields_ == progress.fields;
    const bool stateSame = shownState_ && *shownState_ == progress.state;
    const bool unchanged = itemsSame && fieldsSame && stateSame;
    if (!force && unchanged) return;
    // A later slice of a long list over an unchanged setlist only builds the rows still missing: the rows
    // already there show what they showed.
    const bool continuing = force && unchanged;
    if (!itemsSame) shownItems_ = progress.items;
    if (!fieldsSame) shownFields_ = progress.fields;
    if (!stateSame) shownState_ = progress.state;

    const bool empty = progress.items.empty();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
    showListHeader(progress.fields);

    const std::vector<std::string> keys = rowKeys(progress.items);
    // Rows went, came or moved: what stands under the pointer changed.
    bool shifted = false;
    // Rows of items that went.
    if (!continuing) {
        const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
        // Edits left for items that went have nothing to show.
        std::erase_if(kept_, [&](const auto& entry) { return !wanted.contains(entry.first); });
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (!wanted.contains(it->first)) {
                shifted = true;
                if (it->second) {
                    rowsLayout_->removeWidget(it->second);
                    it->second->hide();
                    it->second->deleteLater();
                    unchained_.erase(it->second.data());
                }
                it = rows_.erase(it);
            } else {
                ++it;
            }
        }
    }
    const std::vector<NumberedItem> numbered = numberedItems(progress.items);
    // A long list is built a part at a time: the rows a window shows at once first, then the rest over the
    // next turns of the event loop, each turn within a few milliseconds, so the page shows at once and stays
    // responsive. The room of the rows still to come is held, so nothing below moves.
    QElapsedTimer clock;
    clock.start();
    const bool opening = rows_.empty();
    // Rows made in list order while the page opens line up at the end of the focus chain by themselves;
    // only what follows the list has to move behind them.
    if (opening) appendingInOrder_ = true;
    int built = 0;
    int missing = 0;
    int placed = 0;
    const auto lookOf = [&](std::size_t i) {
        const SetlistItem& item = progress.items[i];
        return SetlistItemRow::Look{numbered[i].number, progress.status(item), progress.isCued(item)};
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const SetlistItem& item = progress.items[i];
        auto found = rows_.find(keys[i]);
        SetlistItemRow* row = found == rows_.end() ? nullptr : found->second.data();
        if (row) {
            if (!continuing) row->update(item, progress.fields, lookOf(i));
        } else if ((opening && built < firstRows) || clock.elapsed() < buildSliceMs || built == 0) {
            row = makeRow(keys[i], item, progress.fields, lookOf(i));
            rows_[keys[i]] = row;
            ++built;
            if (!appendingInOrder_) unchained_.insert(row);
        } else {
            ++missing;
            continue;
        }
        // Position 0 holds the header row; a row already in its place costs one look at the layout.
        const int at = 1 + placed++;
        const QLayoutItem* there = rowsLayout_->itemAt(at);
        if (!there || there->widget() != row) {
            rowsLayout_->removeWidget(row);
            rowsLayout_->insertWidget(at, row);
            if (!appendingInOrder_) unchained_.insert(row);
            shifted = true;
        }
    }
    // A Delete still asking may have moved under the pointer (the row above it went): the second click of a
    // double click that removed that row must not answer it.
    if (shifted)
        for (const auto& [key, row] : rows_)
            if (row) row->rearmDelete();
    if (built > 0) tabsStale_ = true;
    if (!unchained_.empty()) tabsStale_ = true;
    if (missing == 0) appendingInOrder_ = false;
    if (missing > 0 && rowHeight_ == 0 && !rows_.empty())
        rowHeight_ = rows_.begin()->second->sizeHint().height();
    pendingRows_->setFixedHeight(missing * (rowHeight_ + rowsLayout_->spacing()));
    pendingRows_->setVisible(missing > 0);
    if (missing > 0 && !buildQueued_) {
        buildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            buildQueued_ = false;
            showList(this->progress(), true);
        });
    }
    chainTabs();
}

void SetlistEditorPage::chainTabs() {
    // While a long list is still being built, once at its end.
    if (!tabsStale_ || buildQueued_) return;
    tabsStale_ = false;
    // Tab walks the rows in their order on screen, then the add form, the columns and the tools; the live
    // bar's controls come before them. Only rows made out of order or moved are put in place (each right
    // behind the row above it), so a move costs a few links, not the whole list.
    const std::vector<SetlistItemRow*> ordered = rows();
    std::vector<QWidget*> controls;
    QWidget* previous = advance_;
    for (SetlistItemRow* row : ordered) {
        if (unchained_.contains(row)) {
            controls.clear();
            row->appendTabControls(controls);
            for (QWidget* control : controls) {
                QWidget::setTabOrder(previous, control);
                previous = control;
            }
        }
        previous = row->deleteButton();
    }
    unchained_.clear();
    controls.clear();
    addForm_->appendTabControls(controls);
    for (QWidget* chip : chips_)
        for (QWidget* control : chip->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (control->focusPolicy() != Qt::NoFocus) controls.push_back(control);
    controls.push_back(newField_);
    controls.push_back(addFieldButton_);
    for (QWidget* tool : tools_)
        controls.push_back(tool);
    for (QWidget* control : controls) {
        QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

bool SetlistEditorPage::allRowsBuilt() const {
    return pendingRows_->isHidden() && !buildQueued_;
}

SetlistItemRow* SetlistEditorPage::makeRow(const std::string& key, const SetlistItem& item,
                                           const std::vector<SetlistField>& fields,
                                           SetlistItemRow::Look look) {
    auto* row = new SetlistItemRow(item, fields, look, metrics_, list_, guardTime());
    ++rowsBuilt_;
    connect(row, &SetlistItemRow::saveRequested, this, &SetlistEditorPage::rowSaved);
    // The row's bar and tooltip reach the mouse only: the status line says it once for everyone.
    connect(row, &SetlistItemRow::changedUnderEdits, this,
            [this] { flash(text("p.setlist.changedUnderEdits"), true); });
    connect(row, &SetlistItemRow::setCurrentRequested, this, [this](const std::string& itemId) {
        model_.setlist(SetlistAction::jump, itemId, std::nullopt,
                       [self = QPointer(this)](std::optional<std::string> failure) {
                           if (self && failure) self->flash(qs(*failure), true);
                       });
    });
    // One Delete asks at a time: a row that went would move the next one's question under the pointer.
    connect(row, &SetlistItemRow::deleteAsked, this, [this, row] {
        for (const auto& [key, other] : rows_)
            if (other && other != row) other->dropDeleteQuestion();
    });
    connect(row, &SetlistItemRow::deleteRequested, this, [this](const std::string& itemId) {
        if (!rowsOfRunningShow()) return;
        saveItemsQuietly([&](const std::vector<SetlistItem>& items, const std::vector<SetlistField>&) {
            return SetlistEditing::deleteItem(items, itemId);
        });
    });
    connect(row, &SetlistItemRow::moveRequested, this, [this](const std::string& itemId, int step) {
        if (!rowsOfRunningShow()) return;
        saveItemsQuietly([&](const std::vector<SetlistItem>& items, const std::vector<SetlistField>&) {
            return SetlistEditing::moveItem(items, itemId, step);
        });
    });
    // Edits an earlier page of this item left, once the row tells the page what it shows.
    if (auto kept = kept_.find(key); kept != kept_.end()) {
        row->resume(std::move(kept->second));
        kept_.erase(kept);
    }
    return row;
}

void SetlistEditorPage::showListHeader(const std::vector<SetlistField>& fields) {
    header_->setVisible(!fields.empty());
    if (shownHeaderFields_ && *shownHeaderFields_ == fields) return;
    shownHeaderFields_ = fields;
    delete header_->layout();
    for (QWidget* child : header_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    // The same cells as a row's, so that the names stand over their fields.
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(metrics_.insetX, 0, metrics_.insetX, 0);
    row->setSpacing(metrics_.spacing);
    const auto cell = [&](const QString& label, int width, bool grows) {
        auto* name = new OVLabel(label, OV::caption(), Token::muted, header_);
        name->setObjectName(QStringLiteral("headerCell"));
        if (grows) {
            name->setMinimumWidth(width);
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        } else {
            name->setFixedWidth(width);
        }
        row->addWidget(name, grows ? 1 : 0);
    };
    cell(QString(), metrics_.marker + metrics_.spacing + metrics_.moves, false);
    cell(text("p.setlist.songName"), metrics_.title, true);
    cell(text("p.setlist.duration"), metrics_.duration, false);
    for (const SetlistField& field : fields)
        cell(qs(field.label), metrics_.field, true);
    cell(QString(), metrics_.status + metrics_.spacing + metrics_.trailing, false);
}

void SetlistEditorPage::showChips(const std::vector<SetlistField>& fields) {
    if (shownChipFields_ && *shownChipFields_ == fields) return;
    shownChipFields_ = fields;
    std::vector<FieldChip*> next;
    for (const SetlistField& field : fields) {
        auto same = std::find_if(chips_.begin(), chips_.end(),
                                 [&](FieldChip* chip) { return chip && chip->fieldId() == field.id; });
        FieldChip* chip = nullptr;
        if (same != chips_.end()) {
            chip = *same;
            *same = nullptr;
            chip->setLabel(qs(field.label));
        } else {
            chip = new FieldChip(field.id, qs(field.label), columnsRow_, guardTime());
            connect(chip, &FieldChip::renameClicked, this, &SetlistEditorPage::startRename);
            connect(chip, &FieldChip::renameCommitted, this, &SetlistEditorPage::commitRename);
            connect(chip, &FieldChip::renameCancelled, this, &SetlistEditorPage::cancelRename);
            connect(chip, &FieldChip::removeClicked, this, &SetlistEditorPage::askRemoveField);
            connect(chip, &FieldChip::removeConfirmed, this, &SetlistEditorPage::removeField);
        }
        chip->setRenaming(renamingFieldId_ == field.id);
        chip->setConfirming(confirmRemoveFieldId_ == field.id);
        next.push_back(chip);
    }
    for (FieldChip* gone : chips_)
        if (gone) {
            gone->hide();
            gone->deleteLater();
        }
    chips_ = std::move(next);
    // The row in its order: the caption, the fixed chips, the columns' chips, the new column's field and
    // its button.
    while (QLayoutItem* item = columnsFlow_->takeAt(0))
        delete item;
    columnsFlow_->addWidget(columnsLabel_);
    for (QWidget* chip : fixedChips_)
        columnsFlow_->addWidget(chip);
    for (FieldChip* chip : chips_)
        columnsFlow_->addWidget(chip);
    columnsFlow_->addWidget(newField_);
    columnsFlow_->addWidget(addFieldButton_);
    tabsStale_ = true;
    for (FieldChip* chip : chips_)
        chip->show();
}

std::vector<SetlistItemRow*> SetlistEditorPage::rows() const {
    std::vector<SetlistItemRow*> ordered;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<SetlistItemRow*>(rowsLayout_->itemAt(i)->widget()))
            ordered.push_back(row);
    return ordered;
}

SetlistItemRow* SetlistEditorPage::row(const std::string& itemId) const {
    for (const char* kind : {"s:", "d:"}) {
        const auto it = rows_.find(std::string(kind).append(itemId));
        if (it != rows_.end() && it->second) return it->second;
    }
    return nullptr;
}

// ---- Status line
// ---------------------------------------------------------------------------------------------

void SetlistEditorPage::flash(const QString& text, bool error) {
    message_ = text;
    messageIsError_ = error;
    messageLine_->setText(text);
    messageLine_->setTones(error ? Token::danger : Token::ok, error ? Token::danger : Token::ok);
    messageLine_->show();
    pinned_->hold(error ? std::optional<QString>(text) : std::nullopt);
    // Each message has its own timer; it clears the line only while the line still shows its text, so a
    // newer, different message stays its full time.
    auto fire = [self = QPointer(this), text] {
        if (!self || self->message_ != text) return;
        self->message_.reset();
        self->messageLine_->hide();
        self->pinned_->hold(std::nullopt);
    };
    if (flashTimer_)
        flashTimer_(flashMs, std::move(fire));
    else
        QTimer::singleShot(flashMs, this, std::move(fire));
}

// ---- Edits
// ------------------------------------------------------------------------------------------------

void SetlistEditorPage::apply(ShowEngine::SetlistEdit edit, std::function<void()> succeeded,
                              std::function<void(std::optional<std::string>)> done, Refusal refusal) {
    model_.applySetlistEdit(std::move(edit),
                            [self = QPointer(this), succeeded = std::move(succeeded), done = std::move(done),
                             refusal](std::optional<std::string> failure) {
                                if (!self) return;
                                if (failure) {
                                    if (refusal == Refusal::flashed) self->flash(qs(*failure), true);
                                } else if (succeeded) {
                                    succeeded();
                                }
                                if (done) done(std::move(failure));
                            });
}

void SetlistEditorPage::saveItems(std::vector<SetlistItem> items,
                                  std::optional<std::vector<SetlistField>> fields,
                                  std::function<void(std::optional<std::string>)> done) {
    storeItems(std::move(items), std::move(fields), std::move(done), Refusal::flashed);
}

void SetlistEditorPage::storeItems(std::vector<SetlistItem> items,
                                   std::optional<std::vector<SetlistField>> fields,
                                   std::function<void(std::optional<std::string>)> done, Refusal refusal) {
    auto base = model_.setlistEditBase();
    if (!base) {
        if (done)
            QTimer::singleShot(
                0, this, [done = std::move(done)] { done(text("p.quick.showNotLoaded").toStdString()); });
        return;
    }
    base->setlist = std::move(items);
    if (fields) base->setlistFields = std::move(*fields);
    apply(std::move(*base), {}, std::move(done), refusal);
}

void SetlistEditorPage::saveItemsQuietly(
    const std::function<std::optional<std::vector<SetlistItem>>(
        const std::vector<SetlistItem>& items, const std::vector<SetlistField>& fields)>& change,
    std::function<void()> succeeded) {
    auto base = model_.setlistEditBase();
    if (!base) return;
    auto items = change(base->setlist.value_or(std::vector<SetlistItem>{}),
                        base->setlistFields.value_or(std::vector<SetlistField>{}));
    if (!items) return;
    base->setlist = std::move(*items);
    apply(std::move(*base), std::move(succeeded));
}

void SetlistEditorPage::addField() {
    const std::string typed = newField_->text().toStdString();
    if (ov::text::trimSpaces(typed).empty()) return;
    auto base = model_.setlistEditBase();
    // Without a show the field keeps its text.
    if (!base) return;
    // The same text again while its column is on its way would ask for it twice.
    if (columnOnItsWay_ == newField_->text()) return;
    auto added = SetlistEditing::addField(base->setlistFields.value_or(std::vector<SetlistField>{}), typed);
    if (!added) return;
    base->setlistFields = std::move(added->fields);
    columnOnItsWay_ = newField_->text();
    // The field empties once the column is stored, unless the operator typed on meanwhile; a refusal leaves
    // the text to be corrected.
    apply(
        std::move(*base),
        [self = QPointer(this), label = added->typedLabel, sent = newField_->text()] {
            if (!self) return;
            if (self->newField_->text() == sent) self->newField_->clear();
            self->flash(text("p.setlist.columnAdded", {{"label", L10n::isolated(label)}}), false);
        },
        [self = QPointer(this)](std::optional<std::string>) {
            if (self) self->columnOnItsWay_.reset();
        });
}

void SetlistEditorPage::startRename(const std::string& fieldId) {
    renamingFieldId_ = fieldId;
    // The field that opens takes the keyboard before another closes: a closing one would hand it to its
    // own column's name on the way.
    for (FieldChip* chip : chips_)
        if (chip->fieldId() == fieldId) chip->setRenaming(true);
    for (FieldChip* chip : chips_)
        if (chip->fieldId() != fieldId) chip->setRenaming(false);
}

void SetlistEditorPage::cancelRename(const std::string& fieldId) {
    if (renamingFieldId_ != fieldId) return;
    renamingFieldId_.reset();
    for (FieldChip* chip : chips_)
        if (chip->fieldId() == fieldId) chip->setRenaming(false);
}

void SetlistEditorPage::commitRename(const std::string& fieldId, const QString& typed) {
    // The chip shows the name again whatever the text was.
    renamingFieldId_.reset();
    for (FieldChip* chip : chips_)
        if (chip->fieldId() == fieldId) chip->setRenaming(false);
    auto base = model_.setlistEditBase();
    if (!base) return;
    const std::string label = ov::text::trimSpaces(typed.toStdString());
    auto renamed = SetlistEditing::renameField(base->setlistFields.value_or(std::vector<SetlistField>{}),
                                               fieldId, typed.toStdString());
    if (!renamed) return;
    base->setlistFields = std::move(*renamed);
    apply(std::move(*base), [self = QPointer(this), label] {
        if (self) self->flash(text("p.setlist.columnRenamed", {{"label", L10n::isolated(label)}}), false);
    });
}

void SetlistEditorPage::askRemoveField(const std::string& fieldId) {
    confirmRemoveFieldId_ = fieldId;
    for (FieldChip* chip : chips_)
        chip->setConfirming(chip->fieldId() == fieldId);
}

void SetlistEditorPage::removeField(const std::string& fieldId) {
    confirmRemoveFieldId_.reset();
    for (FieldChip* chip : chips_)
        chip->setConfirming(false);
    auto base = model_.setlistEditBase();
    if (!base) return;
    const auto change =
        SetlistEditing::removeField(base->setlistFields.value_or(std::vector<SetlistField>{}),
                                    base->setlist.value_or(std::vector<SetlistItem>{}), fieldId);
    if (!change) return;
    change->applyTo(*base);
    apply(std::move(*base));
}

void SetlistEditorPage::addDivider() {
    saveItemsQuietly(
        [](const std::vector<SetlistItem>& items, const std::vector<SetlistField>&) {
            const SetlistItem divider = SetlistEditing::newDivider(items);
            return std::optional(SetlistEditing::appendItems(items, std::span(&divider, 1)));
        },
        [self = QPointer(this)] {
            if (self) self->flash(text("p.setlist.dividerAdded"), false);
        });
}

void SetlistEditorPage::songAdded(const std::string& title, const std::string& duration,
                                  const std::map<std::string, std::string>& values) {
    // The form hears the outcome of every add: it empties itself only once the song is stored.
    const auto settled = [self = QPointer(this), title, duration, values](bool stored) {
        if (self) self->addForm_->addSettled(title, duration, values, stored);
    };
    auto base = model_.setlistEditBase();
    if (!base) {
        settled(false);
        return;
    }
    const std::vector<SetlistItem> items = base->setlist.value_or(std::vector<SetlistItem>{});
    const auto song = SetlistEditing::newSong(
        title, duration, values, base->setlistFields.value_or(std::vector<SetlistField>{}), items);
    if (!song) {
        settled(false);
        return;
    }
    base->setlist = SetlistEditing::appendItems(items, std::span(&*song, 1));
    apply(std::move(*base), {}, [settled](std::optional<std::string> failure) { settled(!failure); });
}

void SetlistEditorPage::rowSaved(const SetlistItem& edited) {
    // Made on a show that no longer runs: the item is not put into the one that does.
    if (!rowsOfRunningShow()) return;
    const bool divider = edited.divider.value_or(false);
    saveItemsQuietly(
        [&](const std::vector<SetlistItem>& items, const std::vector<SetlistField>& fields) {
            return SetlistEditing::replaceItems(items, edited, fields);
        },
        [self = QPointer(this), divider] {
            if (self)
                self->flash(text(divider ? "p.setlist.dividerUpdated" : "p.setlist.songUpdated"), false);
        });
}

// ---- Live bar
// ------------------------------------------------------------------------------------------------

void SetlistEditorPage::go() {
    // A second GO within a moment of the first sends nothing; a later one before the first one's song is on
    // stage goes to that song again, as on the live card.
    SetlistGo::of(model_).press([self = QPointer(this)](std::optional<std::string> failure) {
        if (self && failure) self->flash(qs(*failure), true);
    });
}

void SetlistEditorPage::resetMarksClicked() {
    if (!resetGuard_.armed()) {
        resetGuard_.arm();
        showResetMarks();
        return;
    }
    // A click within 0.35 s of arming does nothing; the button stays armed.
    if (!resetGuard_.confirm()) return;
    showResetMarks();
    model_.setlist(SetlistAction::reset, std::nullopt, std::nullopt,
                   [self = QPointer(this)](std::optional<std::string> failure) {
                       if (self && failure) self->flash(qs(*failure), true);
                   });
}

void SetlistEditorPage::showResetMarks() {
    const bool armed = resetGuard_.armed();
    resetMarks_->setLook(armed ? live::LiveButton::Look::prominent : live::LiveButton::Look::bordered);
    resetMarks_->setTint(armed ? std::optional<Token>(Token::dangerStrong) : std::nullopt);
    resetMarks_->setLabel(text(armed ? "p.setlist.resetMarksConfirm" : "p.setlist.resetMarks"));
}

} // namespace ov::setlist
