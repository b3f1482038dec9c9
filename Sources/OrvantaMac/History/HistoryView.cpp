#include "OrvantaMac/History/HistoryView.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Time.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/History/HistoryList.hpp"
#include "OrvantaMac/Model/PanelTime.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>

namespace ov::history {

using live::text;
using shell::qs;

namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

// The most characters a payload is read from: an entry the engine wrote is far shorter.
constexpr std::size_t kPayloadLimit = 64 * 1024;

struct PayloadLabel {
    std::string_view key;
    std::string_view labelKey;
};
constexpr PayloadLabel kPayloadLabels[] = {
    {"device", "p.devices.labelDevice"},   {"role", "p.devices.labelRole"},
    {"targets", "p.devices.labelTargets"}, {"label", "p.devices.labelContent"},
    {"from", "p.devices.labelFrom"},       {"seconds", "p.devices.labelSeconds"},
    {"title", "p.devices.labelSong"},      {"priority", "p.devices.labelPriority"},
    {"kind", "p.devices.labelKind"},       {"action", "p.devices.labelAction"},
    {"itemId", "p.devices.labelItem"},
};

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or "+HH:MM"/"-HH:MM", nothing else (no fraction).
bool isInternetTime(std::string_view text) {
    const auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        return true;
    };
    if (text.size() != 20 && text.size() != 25) return false;
    if (!digits(0, 4) || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2) ||
        text[10] != 'T' || !digits(11, 2) || text[13] != ':' || !digits(14, 2) || text[16] != ':' ||
        !digits(17, 2))
        return false;
    if (text.size() == 20) return text[19] == 'Z';
    return (text[19] == '+' || text[19] == '-') && digits(20, 2) && text[22] == ':' && digits(23, 2);
}

// `label` in a box of its own with `margins` around it; the box is what shows and hides.
QWidget* padded(OVLabel* label, const QMargins& margins, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(label->objectName() + QStringLiteral("Box"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(label);
    return box;
}

} // namespace

std::string_view rawValue(HistoryMode mode) {
    return mode == HistoryMode::log ? "log" : "transcripts";
}

std::string_view rawValue(HistoryFilter filter) {
    switch (filter) {
    case HistoryFilter::all:
        return "all";
    case HistoryFilter::connections:
        return "connections";
    case HistoryFilter::ptt:
        return "ptt";
    case HistoryFilter::messages:
        return "messages";
    case HistoryFilter::mute:
        return "mute";
    }
    return "all";
}

std::string_view titleKey(HistoryMode mode) {
    return mode == HistoryMode::log ? "p.devices.logTab" : "p.devices.transcriptsTab";
}

std::string_view titleKey(HistoryFilter filter) {
    switch (filter) {
    case HistoryFilter::all:
        return "p.devices.filterAll";
    case HistoryFilter::connections:
        return "p.devices.filterConnections";
    case HistoryFilter::ptt:
        return "p.devices.filterPtt";
    case HistoryFilter::messages:
        return "p.devices.filterMessages";
    case HistoryFilter::mute:
        return "p.devices.filterMute";
    }
    return "p.devices.filterAll";
}

std::optional<HistoryFilter> historyFilter(std::string_view raw) {
    for (HistoryFilter filter : historyFilters)
        if (rawValue(filter) == raw) return filter;
    return std::nullopt;
}

const std::set<std::string>* filterTypes(HistoryFilter filter) {
    static const std::set<std::string> connections{"DEVICE_CONNECTED",     "DEVICE_DISCONNECTED",
                                                   "DEVICE_ROLE_ASSIGNED", "DEVICE_UNPAIRED",
                                                   "PAIRING_REJECTED",     "PAIRING_CODE_ROTATED"};
    static const std::set<std::string> ptt{"PTT_START", "PTT_STOP", "PTT_WATCHDOG_STOP"};
    static const std::set<std::string> messages{"QUICK_MESSAGE",      "ALERT_ACKNOWLEDGED",
                                                "ADMIN_ANNOUNCEMENT", "STAGE_CUE",
                                                "SETLIST_ALERT",      "SETLIST_ALERT_CANCELLED"};
    static const std::set<std::string> mute{"FORCE_MUTE", "SILENCE_MODE_ON", "SILENCE_MODE_OFF"};
    switch (filter) {
    case HistoryFilter::all:
        return nullptr;
    case HistoryFilter::connections:
        return &connections;
    case HistoryFilter::ptt:
        return &ptt;
    case HistoryFilter::messages:
        return &messages;
    case HistoryFilter::mute:
        return &mute;
    }
    return nullptr;
}

bool keeps(HistoryFilter filter, const std::string& type) {
    const std::set<std::string>* types = filterTypes(filter);
    return !types || types->contains(type);
}

QString timeString(const std::string& stored, const QDateTime& now) {
    if (!isInternetTime(stored)) return qs(stored);
    const std::optional<SystemTime> moment = iso8601::parse(stored);
    if (!moment) return qs(stored);
    return panelTime(*moment, true, now);
}

QString detailString(const std::string& payloadJson, const std::vector<Role>& roles) {
    if (payloadJson.size() > kPayloadLimit) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payloadJson), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    const QJsonObject object = document.object();
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(static_cast<std::size_t>(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return {};
        pairs.emplace_back(it.key().toStdString(), it.value().toString().toStdString());
    }
    // UTF-8 bytes compare as their code points do (UTF-16 units would not, beyond the basic plane).
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        const auto known = std::find_if(std::begin(kPayloadLabels), std::end(kPayloadLabels),
                                        [&](const PayloadLabel& label) { return label.key == key; });
        const QString label = known == std::end(kPayloadLabels) ? qs(key) : text(known->labelKey);
        // The value comes from a device or the show (a name, a title): isolated among the other parts.
        parts << label + QStringLiteral(": ") + isolatedText(qs(shownRoleName(roles, value)));
    }
    return parts.join(kSeparator);
}

QString logLabel(const std::string& type) {
    const auto& labels = ShowEngine::logLabels();
    const auto found = labels.find(type);
    return qs(found == labels.end() ? type : found->second);
}

// ---- HistoryView
// -----------------------------------------------------------------------------------------------------

HistoryView::HistoryView(AppModel& model, QWidget* parent, live::TwoStepGuard::Clock guardClock)
    : QWidget(parent), model_(model), guardClock_(std::move(guardClock)) {
    setObjectName(QStringLiteral("page_history"));
    // Named after what it shows: the event log or the transcripts.
    setAccessibleName(text(titleKey(mode_)));
    buildWidgets();
    connect(&model_, &AppModel::logEntriesChanged, this, &HistoryView::showLog);
    connect(&model_, &AppModel::transcriptResultsChanged, this, &HistoryView::showTranscripts);
    connect(&model_, &AppModel::rolesChanged, this, [this] {
        texts_.clear();
        showLog();
        showTranscripts();
    });
    showLog();
    showTranscripts();
    // Coming on screen loads both lists at once; the loop reloads the event log while it is shown.
    refresh_.setInterval(refreshIntervalMs);
    connect(&refresh_, &QTimer::timeout, this, &HistoryView::tick);
    refresh_.start();
    model_.refreshHistory();
    model_.searchTranscripts({});
}

void HistoryView::buildWidgets() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildToolbar());
    failure_ = new OVLabel(QString(), OV::stage(12), Token::warn, this);
    failure_->setObjectName(QStringLiteral("exportFailure"));
    failure_->setWordWrap(true);
    QWidget* failureBox = padded(failure_, QMargins(22, 0, 22, 10), this);
    failureBox->hide();
    column->addWidget(failureBox);
    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("historyDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    divider->setBackgroundRole(QPalette::Mid);
    column->addWidget(divider);
    stack_ = new QStackedWidget(this);
    stack_->addWidget(buildLogPage());
    stack_->addWidget(buildTranscriptPage());
    column->addWidget(stack_, 1);
}

QWidget* HistoryView::buildToolbar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("historyToolbar"));
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(22, 14, 22, 14);
    rows->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    rows->addLayout(row);
    secondRow_ = new QHBoxLayout;
    secondRow_->setContentsMargins(0, 0, 0, 0);
    secondRow_->setSpacing(10);
    secondRow_->addStretch(1);
    rows->addLayout(secondRow_);

    QStringList modes;
    for (HistoryMode mode : historyModes)
        modes << text(titleKey(mode));
    // Each picker is named as a whole (which history, which kind of event), each segment by its title.
    modePicker_ = new SegmentedPicker(modes, 220, text("p.nav.history"), bar);
    modePicker_->setObjectName(QStringLiteral("modePicker"));
    connect(modePicker_, &SegmentedPicker::chosen, this,
            [this](int index) { chooseMode(historyModes[static_cast<std::size_t>(index)]); });
    row->addWidget(modePicker_);

    QStringList filters;
    for (HistoryFilter filter : historyFilters)
        filters << text(titleKey(filter));
    filterPicker_ = new SegmentedPicker(filters, 340, text("p.devices.labelKind"), bar);
    filterPicker_->setObjectName(QStringLiteral("filterPicker"));
    connect(filterPicker_, &SegmentedPicker::chosen, this,
            [this](int index) { chooseFilter(historyFilters[static_cast<std::size_t>(index)]); });
    row->addWidget(filterPicker_);

    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("transcriptSearch"));
    search_->setPlaceholderText(text("p.devices.searchTranscripts"));
    search_->setAccessibleName(search_->placeholderText());
    search_->setMaximumWidth(320);
    search_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only what the operator typed searches; every edit searches, Return searches again.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        transcriptQuery_ = typed;
        model_.searchTranscripts(typed.toStdString());
        showTranscriptHint();
    });
    connect(search_, &QLineEdit::returnPressed, this,
            [this] { model_.searchTranscripts(transcriptQuery_.toStdString()); });
    search_->hide();
    row->addWidget(search_, 1);
    row->addStretch(0);

    // The report and the clear control stand at the trailing end of the line, or of a second line when
    // the language's texts leave them no room on the first.
    logActions_ = new QWidget(bar);
    logActions_->setObjectName(QStringLiteral("logActions"));
    auto* actions = new QHBoxLayout(logActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    export_ = new live::LiveButton(text("p.devices.exportReport"), live::LiveButton::Look::bordered,
                                   std::nullopt, logActions_);
    export_->setObjectName(QStringLiteral("exportReport"));
    connect(export_, &QPushButton::clicked, this, &HistoryView::exportReport);
    actions->addWidget(export_);
    clear_ = new editor::TwoStepButton(text("p.devices.clear"), text("p.devices.clearConfirm"),
                                       Token::dangerStrong, logActions_, guardClock_);
    clear_->setObjectName(QStringLiteral("clearHistory"));
    // Arming it never changes where the actions stand.
    clear_->sizeToLongerLabel();
    connect(clear_, &editor::TwoStepButton::firstClicked, this, [this] { clear_->setArmed(true); });
    connect(clear_, &editor::TwoStepButton::confirmed, this, [this] {
        model_.clearHistory();
        clear_->setArmed(false);
    });
    actions->addWidget(clear_);
    firstRow_ = row;
    row->addStretch(1);
    row->addWidget(logActions_);
    bar->installEventFilter(this);
    toolbar_ = bar;
    return bar;
}

void HistoryView::placeActions() {
    const QMargins margins = toolbar_->layout()->contentsMargins();
    const int room = toolbar_->width() - margins.left() - margins.right();
    const int line =
        modePicker_->width() + 10 + filterPicker_->width() + 10 + logActions_->sizeHint().width();
    const bool wrap = line > room;
    const bool wrapped = secondRow_->indexOf(logActions_) >= 0;
    if (wrap == wrapped) return;
    (wrapped ? static_cast<QBoxLayout*>(secondRow_) : firstRow_)->removeWidget(logActions_);
    (wrap ? static_cast<QBoxLayout*>(secondRow_) : firstRow_)->addWidget(logActions_);
    if (mode_ == HistoryMode::log) logActions_->show();
    spaceSecondLine();
}

void HistoryView::spaceSecondLine() {
    // The second line stands 10 below the first only while it shows the actions: in the transcripts it
    // holds them hidden, and takes no room.
    const bool shown = mode_ == HistoryMode::log && secondRow_->indexOf(logActions_) >= 0;
    secondRow_->setContentsMargins(0, shown ? 10 : 0, 0, 0);
    toolbar_->layout()->invalidate();
}

namespace {

// A list of painted rows, one per item of `model`, scrolled by pixel. Rows are as tall as their texts need at
// the list's width: laid out again when the width changes.
QListView* rowList(QWidget* page, const char* name, const QString& accessibleName, QAbstractItemModel* model,
                   QAbstractItemDelegate* delegate) {
    auto* list = new QListView(page);
    list->setObjectName(QLatin1String(name));
    list->setAccessibleName(accessibleName);
    list->setModel(model);
    list->setItemDelegate(delegate);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setResizeMode(QListView::Adjust);
    list->viewport()->setAutoFillBackground(false);
    return list;
}

} // namespace

QWidget* HistoryView::buildLogPage() {
    auto* page = new QWidget(stack_);
    page->setObjectName(QStringLiteral("logPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    logHint_ = hintLabel(text("p.devices.noEvents"), page, OV::stage(13));
    logHint_->setObjectName(QStringLiteral("noEvents"));
    column->addWidget(padded(logHint_, QMargins(22, 22, 22, 22), page));

    logModel_ = new LogListModel(this);
    logDelegate_ = new LogRowDelegate(this);
    logList_ = rowList(page, "logList", text("p.devices.logTab"), logModel_, logDelegate_);
    logList_->viewport()->installEventFilter(this);
    column->addWidget(logList_, 1);
    return page;
}

QWidget* HistoryView::buildTranscriptPage() {
    auto* page = new QWidget(stack_);
    page->setObjectName(QStringLiteral("transcriptPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    transcriptHint_ = hintLabel(QString(), page, OV::stage(13));
    transcriptHint_->setObjectName(QStringLiteral("transcriptHint"));
    column->addWidget(padded(transcriptHint_, QMargins(22, 22, 22, 22), page));

    transcriptModel_ = new TranscriptListModel(this);
    transcriptDelegate_ = new TranscriptRowDelegate(this);
    transcriptList_ = rowList(page, "transcriptList", text("p.devices.transcriptsTab"), transcriptModel_,
                              transcriptDelegate_);
    // The row under the pointer (or the current one, for the keyboard) carries the selectable text.
    transcriptList_->setMouseTracking(true);
    connect(transcriptList_, &QAbstractItemView::entered, this, &HistoryView::openSelectableText);
    connect(transcriptList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { openSelectableText(current); });
    transcriptList_->viewport()->installEventFilter(this);
    transcriptList_->installEventFilter(this);
    column->addWidget(transcriptList_, 1);
    return page;
}

void HistoryView::openSelectableText(const QModelIndex& index) {
    if (index == QModelIndex(selectableRow_)) return;
    if (selectableRow_.isValid()) transcriptList_->closePersistentEditor(selectableRow_);
    selectableRow_ = index;
    transcriptDelegate_->setLiveRow(selectableRow_);
    if (index.isValid()) transcriptList_->openPersistentEditor(index);
}

QWidget* HistoryView::selectableText() const {
    return selectableRow_.isValid() ? transcriptList_->indexWidget(selectableRow_) : nullptr;
}

void HistoryView::tick() {
    // Times of today read as times of an earlier day once the date has changed, whether or not the lists
    // change with it.
    const QDate today = now().toLocalTime().date();
    if (today != textsDay_) showLog();
    if (today != transcriptsDay_) showTranscripts();
    if (mode_ == HistoryMode::log) model_.refreshHistory();
}

void HistoryView::setClock(std::function<QDateTime()> clock) {
    clock_ = std::move(clock);
    texts_.clear();
    showLog();
    showTranscripts();
}

QDateTime HistoryView::now() const {
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
    // Moved after the layout pass that resized the toolbar, not inside it.
    if (watched == toolbar_ && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &HistoryView::placeActions, Qt::QueuedConnection);
    // The rows' heights follow the list's width: the delegate learns it before the list lays them out.
    // (The lists are made one after the other: events come to the first before the second exists.)
    if (!logList_ || !transcriptList_) return QWidget::eventFilter(watched, event);
    if (watched == logList_->viewport() && event->type() == QEvent::Resize)
        logDelegate_->setRowWidth(static_cast<QResizeEvent*>(event)->size().width());
    if (watched == transcriptList_->viewport() && event->type() == QEvent::Resize)
        transcriptDelegate_->setRowWidth(static_cast<QResizeEvent*>(event)->size().width());
    if (watched == transcriptList_->viewport() && event->type() == QEvent::Leave &&
        !transcriptList_->hasFocus())
        openSelectableText(transcriptList_->currentIndex());
    // Copy on the list copies the current transcript's text.
    if (watched == transcriptList_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        const QModelIndex current = transcriptList_->currentIndex();
        if (current.isValid()) {
            QGuiApplication::clipboard()->setText(current.data(TranscriptListModel::TextRole).toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryView::chooseMode(HistoryMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    // The clear control keeps its state while hidden: back in the event log it shows as it was.
    filterPicker_->setVisible(mode_ == HistoryMode::log);
    logActions_->setVisible(mode_ == HistoryMode::log);
    search_->setVisible(mode_ == HistoryMode::transcripts);
    stack_->setCurrentIndex(mode_ == HistoryMode::log ? 0 : 1);
    setAccessibleName(text(titleKey(mode_)));
    spaceSecondLine();
    if (mode_ == HistoryMode::transcripts) search_->setFocus(Qt::OtherFocusReason);
}

void HistoryView::chooseFilter(HistoryFilter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    // The entries already loaded, filtered anew; no reload.
    showLog();
}

void HistoryView::exportReport() {
    if (exporting_) return;
    exporting_ = true;
    export_->setEnabled(false);
    failure_->parentWidget()->hide();
    const QPointer<HistoryView> self(this);
    // The model asks for the file and writes it off the main thread; its outcome comes back here.
    model_.exportHistoryCSV([self](std::optional<std::string> failure) {
        if (!self) return;
        self->exporting_ = false;
        self->export_->setEnabled(true);
        if (failure) {
            self->failure_->setText(qs(*failure));
            self->failure_->parentWidget()->show();
        }
    });
}

void HistoryView::showLog() {
    const QDateTime current = now();
    const QDate today = current.toLocalTime().date();
    if (today != textsDay_) {
        // Entries of yesterday now read with their date: every time text is made anew.
        texts_.clear();
        textsDay_ = today;
    }
    const std::vector<Role>& roles = model_.roles();
    // Texts of every loaded entry stay made, also of those another filter hides; those no longer loaded go.
    std::map<std::int64_t, EntryTexts> made;
    std::vector<LogLine> lines;
    lines.reserve(model_.logEntries().size());
    for (const ShowStore::LogEntry& entry : model_.logEntries()) {
        // Ids are unique in the store; a repeated one would confuse the rows' identity, so it is shown once.
        if (made.contains(entry.id)) continue;
        auto cached = texts_.find(entry.id);
        const bool fresh = cached != texts_.end() && cached->second.type == entry.type &&
                           cached->second.at == entry.at && cached->second.payload == entry.payloadJson;
        auto& texts = made[entry.id];
        if (fresh) {
            texts = std::move(cached->second);
        } else {
            texts = EntryTexts{LogLine{entry.id, timeString(entry.at, current), logLabel(entry.type),
                                       detailString(entry.payloadJson, roles)},
                               entry.type, entry.at, entry.payloadJson};
        }
        if (keeps(filter_, entry.type)) lines.push_back(texts.line);
    }
    texts_ = std::move(made);
    logModel_->setLines(std::move(lines));
    logHint_->parentWidget()->setVisible(logModel_->rowCount() == 0);
}

void HistoryView::showTranscripts() {
    const QDateTime current = now();
    transcriptsDay_ = current.toLocalTime().date();
    const std::vector<Role>& roles = model_.roles();
    std::vector<TranscriptLine> lines;
    lines.reserve(model_.transcriptResults().size());
    std::unordered_set<std::string> listed;
    for (const ShowStore::StoredTranscript& transcript : model_.transcriptResults()) {
        // Ids are unique in the store; a repeated one would confuse the rows' identity: shown once.
        if (!listed.insert(transcript.id).second) continue;
        lines.push_back({transcript.id, timeString(transcript.createdAt, current),
                         boundedText(qs(shownRoleName(roles, transcript.fromRoleId))),
                         boundedText(qs(transcript.text))});
    }
    transcriptModel_->setLines(std::move(lines));
    transcriptOrder_.clear();
    transcriptOrder_.reserve(transcriptModel_->lines().size());
    for (const TranscriptLine& line : transcriptModel_->lines())
        transcriptOrder_.push_back(line.id);
    showTranscriptHint();
}

void HistoryView::showTranscriptHint() {
    const bool none = model_.transcriptResults().empty();
    transcriptHint_->parentWidget()->setVisible(none);
    if (!none) return;
    // Any character at all counts as a search, spaces too: they are quoted as typed.
    transcriptHint_->setText(transcriptQuery_.isEmpty() ? text("p.devices.noTranscripts")
                                                        : text("p.devices.noTranscriptMatch",
                                                               {{"query", isolatedArg(transcriptQuery_)}}));
}

} // namespace ov::history
