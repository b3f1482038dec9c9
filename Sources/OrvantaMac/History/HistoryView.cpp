#include "OrvantaMac/History/HistoryView.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVFoundation/Time.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Devices/DevicesView.hpp"
#include "OrvantaMac/Editor/EditorButtons.hpp"
#include "OrvantaMac/History/HistoryList.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"
#include "OrvantaMac/Live/LiveButton.hpp"
#include "OrvantaMac/Shell/ShellStyle.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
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

// One line of an OVLabel, as the time and speaker columns are.
OVLabel* columnLabel(const QFont& font, Token tone, int width, QWidget* parent) {
    auto* label = new OVLabel(QString(), font, tone, parent);
    label->setFixedWidth(width);
    return label;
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
    return devices::panelTime(*moment, true, now);
}

QString detailString(const std::string& payloadJson, const std::vector<Role>& roles) {
    if (payloadJson.size() > kPayloadLimit) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payloadJson), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    const QJsonObject object = document.object();
    std::vector<std::pair<std::string, QString>> pairs;
    pairs.reserve(static_cast<std::size_t>(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return {};
        pairs.emplace_back(it.key().toStdString(), it.value().toString());
    }
    // UTF-8 bytes compare as their code points do (UTF-16 units would not, beyond the basic plane).
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        const auto known = std::find_if(std::begin(kPayloadLabels), std::end(kPayloadLabels),
                                        [&](const PayloadLabel& label) { return label.key == key; });
        const QString label = known == std::end(kPayloadLabels) ? qs(key) : text(known->labelKey);
        const std::string raw = value.toStdString();
        const auto role =
            std::find_if(roles.begin(), roles.end(), [&](const Role& r) { return r.id == raw; });
        parts << label + QStringLiteral(": ") + (role == roles.end() ? value : qs(role->name));
    }
    return parts.join(kSeparator);
}

QString logLabel(const std::string& type) {
    const auto& labels = ShowEngine::logLabels();
    const auto found = labels.find(type);
    return qs(found == labels.end() ? type : found->second);
}

// ---- TranscriptRow
// ---------------------------------------------------------------------------------------------------

TranscriptRow::TranscriptRow(QWidget* parent)
    : QWidget(parent), time_(columnLabel(OV::mono(11, QFont::DemiBold), Token::muted, 88, this)),
      speaker_(columnLabel(OV::label(), Token::text, 110, this)),
      text_(new OVLabel(QString(), OV::stage(13), Token::text, this)) {
    time_->setObjectName(QStringLiteral("transcriptTime"));
    speaker_->setObjectName(QStringLiteral("transcriptSpeaker"));
    text_->setObjectName(QStringLiteral("transcriptText"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 7, 22, 8);
    row->setSpacing(12);
    // The three columns share their first baseline: the smaller time text starts lower by the difference.
    const int drop = QFontMetrics(OV::stage(13)).ascent() - QFontMetrics(time_->font()).ascent();
    time_->setContentsMargins(0, std::max(0, drop), 0, 0);
    row->addWidget(time_, 0, Qt::AlignTop);
    row->addWidget(speaker_, 0, Qt::AlignTop);
    row->addWidget(text_, 1, Qt::AlignTop);
}

void TranscriptRow::showTranscript(const QString& time, const QString& speaker, const QString& text) {
    time_->setText(time);
    speaker_->setText(speaker);
    if (text_->text() != text) {
        text_->setText(text);
        text_->setAccessibleName(speaker + QStringLiteral(": ") + boundedText(text, 200));
    }
}

void TranscriptRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor line = Theme::color(this, Token::line);
    line.setAlphaF(line.alphaF() * 0.35f);
    p.fillRect(QRect(0, height() - 1, width(), 1), line);
}

// ---- HistoryView
// -----------------------------------------------------------------------------------------------------

HistoryView::HistoryView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("page_history"));
    setAccessibleName(text("p.devices.logTab"));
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
    modePicker_ = new SegmentedPicker(modes, 220, text("p.devices.logTab"), bar);
    modePicker_->setObjectName(QStringLiteral("modePicker"));
    connect(modePicker_, &SegmentedPicker::chosen, this,
            [this](int index) { chooseMode(historyModes[static_cast<std::size_t>(index)]); });
    row->addWidget(modePicker_);

    QStringList filters;
    for (HistoryFilter filter : historyFilters)
        filters << text(titleKey(filter));
    filterPicker_ = new SegmentedPicker(filters, 340, text("p.devices.filterAll"), bar);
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
                                       Token::dangerStrong, logActions_);
    clear_->setObjectName(QStringLiteral("clearHistory"));
    // As wide in both states: arming it moves nothing and never changes where the actions stand.
    const QFontMetrics metrics(clear_->font());
    clear_->setSizeTemplate(metrics.horizontalAdvance(clear_->question()) >
                                    metrics.horizontalAdvance(clear_->restingLabel())
                                ? clear_->question()
                                : clear_->restingLabel());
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
    // The second line stands 10 below the first only while it holds the actions.
    secondRow_->setContentsMargins(0, wrap ? 10 : 0, 0, 0);
    if (mode_ == HistoryMode::log) logActions_->show();
    toolbar_->layout()->invalidate();
}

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
    logList_ = new QListView(page);
    logList_->setObjectName(QStringLiteral("logList"));
    logList_->setAccessibleName(text("p.devices.logTab"));
    logList_->setModel(logModel_);
    logList_->setItemDelegate(logDelegate_);
    logList_->setFrameShape(QFrame::NoFrame);
    logList_->setSelectionMode(QAbstractItemView::NoSelection);
    logList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    logList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    logList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Rows are as tall as their details need at the list's width: laid out again when the width changes.
    logList_->setResizeMode(QListView::Adjust);
    logList_->viewport()->setAutoFillBackground(false);
    logList_->viewport()->installEventFilter(this);
    column->addWidget(logList_, 1);
    return page;
}

QWidget* HistoryView::buildTranscriptPage() {
    auto* scroll = new QScrollArea(stack_);
    scroll->setObjectName(QStringLiteral("transcriptScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("transcriptContent"));
    transcriptLayout_ = new QVBoxLayout(content);
    transcriptLayout_->setContentsMargins(0, 0, 0, 0);
    transcriptLayout_->setSpacing(0);
    transcriptHint_ = hintLabel(QString(), content, OV::stage(13));
    transcriptHint_->setObjectName(QStringLiteral("transcriptHint"));
    transcriptLayout_->addWidget(padded(transcriptHint_, QMargins(22, 22, 22, 22), content));
    transcriptLayout_->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

void HistoryView::tick() {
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
    if (watched == logList_->viewport() && event->type() == QEvent::Resize)
        logDelegate_->setRowWidth(static_cast<QResizeEvent*>(event)->size().width());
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
    std::vector<std::string> ids;
    ids.reserve(model_.transcriptResults().size());
    for (const ShowStore::StoredTranscript& transcript : model_.transcriptResults())
        ids.push_back(transcript.id);
    const std::vector<std::string> keys = editor::KeyedRows<TranscriptRow>::keysOf(ids);
    QWidget* content = transcriptHint_->parentWidget()->parentWidget();
    // The rows stand after the hint and before the closing stretch.
    const bool moved = transcriptRows_.sync(
        *transcriptLayout_, 1, keys, [content](const std::string&) { return new TranscriptRow(content); });
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ShowStore::StoredTranscript& transcript = model_.transcriptResults()[i];
        transcriptRows_.find(keys[i])->showTranscript(timeString(transcript.createdAt, current),
                                                      qs(live::roleName(model_, transcript.fromRoleId)),
                                                      qs(transcript.text));
    }
    if (moved) transcriptOrder_ = keys;
    showTranscriptHint();
}

void HistoryView::showTranscriptHint() {
    const bool none = model_.transcriptResults().empty();
    transcriptHint_->parentWidget()->setVisible(none);
    if (!none) return;
    // Any character at all counts as a search, spaces too: they are quoted as typed.
    transcriptHint_->setText(transcriptQuery_.isEmpty() ? text("p.devices.noTranscripts")
                                                        : text("p.devices.noTranscriptMatch",
                                                               {{"query", transcriptQuery_.toStdString()}}));
}

} // namespace ov::history
