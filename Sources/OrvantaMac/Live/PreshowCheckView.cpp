#include "OrvantaMac/Live/PreshowCheckView.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::live {

namespace {

constexpr int kPadding = 20;
constexpr int kSheetSpacing = 14;
constexpr int kCheckRowSpacing = 10;
constexpr int kMarkWidth = 18;
constexpr int kTextSpacing = 2;
constexpr int kButtonSpacing = 10;

// A hairline across the sheet.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::color(this, Token::line));
    }
};

// Holds the rows. While they are taller than the room it has, the area is a Tab stop, so that the arrow and
// page keys scroll them (a screen reader reads the rows without it); it then says what it holds and draws the
// focus ring. Otherwise Tab passes it by.
class RowsArea final : public QScrollArea {
public:
    explicit RowsArea(QWidget* parent) : QScrollArea(parent) {
        setFocusPolicy(Qt::NoFocus);
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
            const bool scrolls = maximum > 0;
            setFocusPolicy(scrolls ? Qt::TabFocus : Qt::NoFocus);
            // The ring's room round the rows; the rows scroll already, so it costs them no room they had.
            const int room = scrolls ? ringRoom : 0;
            setViewportMargins(room, room, room, room);
        });
    }

protected:
    bool event(QEvent* event) override {
        const bool handled = QScrollArea::event(event);
        // The viewport and the rows paint only their texts: the ring drawn under them shows.
        if (event->type() == QEvent::Paint && hasFocus() && focusByKey_) {
            const bool dark = Theme::isDark(this);
            QPainter painter(this);
            // Round the rows and the room kept for it, beside the scroll bar.
            const QRect rows = viewport()->geometry().adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom);
            drawFocusRing(painter, QRectF(rows & rect()), OV::radiusS, dark, {OV::bg(dark)}, OV::text(dark));
        }
        return handled;
    }
    void focusInEvent(QFocusEvent* event) override {
        focusByKey_ = focusFromKeyboard(event->reason(), focusByKey_);
        QScrollArea::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QScrollArea::focusOutEvent(event);
        update();
    }

private:
    static constexpr int ringRoom = 4;

    bool focusByKey_ = false;
};

OVLabel* wrappingLabel(const QString& text, const QFont& font, Token tone, QWidget* parent) {
    auto* label = new OVLabel(text, font, tone, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

} // namespace

PreshowCheckView::PreshowCheckView(AppModel& model, QWidget* window)
    : QDialog(window ? window->window() : nullptr), model_(model), card_(qobject_cast<ServerCard*>(window)) {
    setObjectName(QStringLiteral("preshowSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // The check reads right to left in every language.
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(text("p.preshow.title"));
    buildWidgets();

    toneTimer_.setSingleShot(true);
    toneTimer_.setInterval(toneRest);
    connect(&toneTimer_, &QTimer::timeout, this, &PreshowCheckView::endToneRest);
    connect(&model_, &AppModel::consoleStatusChanged, this, &PreshowCheckView::showToneButton);
    showRows();
    showToneButton();
}

void PreshowCheckView::buildWidgets() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack->setSpacing(kSheetSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(kButtonSpacing);
    title_ = new OVLabel(text("p.preshow.title"), OV::headline(), Token::text, this);
    title_->setObjectName(QStringLiteral("preshowTitle"));
    header->addWidget(title_, 1);
    close_ = new LiveButton(text("p.common.close"), LiveButton::Look::bordered, std::nullopt, this);
    close_->setObjectName(QStringLiteral("preshowClose"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close_);
    stack->addLayout(header);

    summary_ = wrappingLabel({}, OV::stage(13, QFont::Bold), Token::ok, this);
    summary_->setObjectName(QStringLiteral("preshowSummary"));
    stack->addWidget(summary_);
    stack->addWidget(new Divider(this));

    scroll_ = new RowsArea(this);
    scroll_->setObjectName(QStringLiteral("preshowRowsArea"));
    scroll_->setAccessibleName(text("p.preshow.title"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows lie on the sheet's own background.
    scroll_->viewport()->setAutoFillBackground(false);
    rows_ = new QWidget;
    rows_->setObjectName(QStringLiteral("preshowRows"));
    rowStack_ = new QVBoxLayout(rows_);
    rowStack_->setContentsMargins(0, 0, 0, 0);
    rowStack_->setSpacing(kSheetSpacing);
    rowStack_->addStretch(1);
    scroll_->setWidget(rows_);
    // (setWidget turns the filling on.)
    rows_->setAutoFillBackground(false);
    stack->addWidget(scroll_, 1);
    stack->addWidget(new Divider(this));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonSpacing);
    recheck_ =
        new LiveButton(text("p.preshow.recheck"), LiveButton::Look::prominent, Token::accentStrong, this);
    recheck_->setObjectName(QStringLiteral("preshowRecheck"));
    connect(recheck_, &QPushButton::clicked, this, &PreshowCheckView::runChecks);
    buttons->addWidget(recheck_);
    tone_ = new LiveButton(text("p.preshow.testTone"), LiveButton::Look::bordered, std::nullopt, this);
    tone_->setObjectName(QStringLiteral("preshowTone"));
    // It keeps its size when the label changes.
    tone_->setSizeTemplates({text("p.preshow.testTone"), text("p.preshow.toneSent")});
    connect(tone_, &QPushButton::clicked, this, &PreshowCheckView::playTestTones);
    buttons->addWidget(tone_);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    setFixedWidth(sheetWidth);
}

void PreshowCheckView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) runChecks();
}

void PreshowCheckView::runChecks() {
    rebuild();
    // The statuses the model holds may never have been read (nothing else asks for them until the devices
    // page does): the rows are built again from the fresh ones once they land.
    const std::uint64_t run = ++runs_;
    refreshesPending_ = 2;
    const QPointer<PreshowCheckView> self(this);
    model_.refreshDevices([self, run] {
        if (self) self->landed(run);
    });
    model_.refreshConsole([self, run] {
        if (self) self->landed(run);
    });
}

void PreshowCheckView::landed(std::uint64_t run) {
    // A newer run waits for its own refreshes.
    if (run != runs_) return;
    if (refreshesPending_ > 0) --refreshesPending_;
    rebuild();
}

void PreshowCheckView::rebuild() {
    PreshowInputs inputs = preshow::inputsFrom(model_);
    // The card alone times how long an entry may be registering before it says so.
    inputs.registrationOverdue = card_ && !card_->unpublishedGraceRunning();
    checks_ = preshow::checks(inputs);
    showRows();
}

void PreshowCheckView::showRows() {
    setUpdatesEnabled(false);
    // Every run's rows are new ones: the old ones go (none of them is on the call stack).
    for (const RowParts& parts : rowParts_)
        delete parts.mark->parentWidget();
    rowParts_.clear();
    for (const PreshowCheck& check : checks_) {
        auto* row = new QWidget(rows_);
        row->setObjectName(QStringLiteral("preshowRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(kCheckRowSpacing);
        // The mark and the title share a font and their tops, so their baselines meet.
        auto* mark = new OVLabel(markFor(check.severity), OV::label(), toneFor(check.severity), row);
        mark->setObjectName(QStringLiteral("preshowMark"));
        // Read out as the severity's word, not as the glyph.
        mark->setAccessibleName(wordFor(check.severity));
        row->setAccessibleDescription(wordFor(check.severity));
        mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        mark->setFixedWidth(kMarkWidth);
        mark->setElideMode(Qt::ElideNone);
        line->addWidget(mark, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(kTextSpacing);
        auto* title = wrappingLabel(QString::fromStdString(check.title), OV::label(), Token::text, row);
        title->setObjectName(QStringLiteral("preshowRowTitle"));
        auto* detail = wrappingLabel(QString::fromStdString(check.detail), OV::caption(), Token::muted, row);
        detail->setObjectName(QStringLiteral("preshowRowDetail"));
        // An empty detail still takes its line.
        detail->setMinimumHeight(QFontMetrics(OV::caption()).height());
        texts->addWidget(title);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        // Above the stretch that keeps the rows at the top.
        rowStack_->insertWidget(rowStack_->count() - 1, row);
        // Made while the sheet may be shown already: shown now, not on a later turn.
        row->show();
        rowParts_.push_back({mark, title, detail});
    }
    showSummary();
    setUpdatesEnabled(true);
    fitHeight();
}

void PreshowCheckView::fitHeight() {
    // The sheet is as tall as its rows need at its width, and no taller than the screen leaves room for:
    // then the rows scroll and the header and the buttons stay in view.
    const int rowsWidth = sheetWidth - 2 * kPadding;
    const int wrapped = rowStack_->totalHeightForWidth(rowsWidth);
    const int rowsHeight = wrapped >= 0 ? wrapped : rows_->sizeHint().height();
    scroll_->setFixedHeight(rowsHeight);
    layout()->activate();
    int height = layout()->totalHeightForWidth(sheetWidth);
    const QWidget* anchor = parentWidget() ? parentWidget() : this;
    if (const QScreen* screen = anchor->screen()) {
        const int room = screen->availableGeometry().height();
        if (height > room) {
            scroll_->setFixedHeight(std::max(0, rowsHeight - (height - room)));
            layout()->activate();
            height = room;
        }
    }
    setMinimumHeight(height);
    resize(sheetWidth, height);
}

void PreshowCheckView::showSummary() {
    switch (preshow::verdict(checks_)) {
    case PreshowCheck::Severity::fail:
        summary_->setText(text("p.preshow.summaryFail"));
        summary_->setTone(Token::danger);
        break;
    case PreshowCheck::Severity::warn:
        summary_->setText(text("p.preshow.summaryWarn"));
        summary_->setTone(Token::warn);
        break;
    case PreshowCheck::Severity::ok:
        summary_->setText(text("p.preshow.summaryOk"));
        summary_->setTone(Token::ok);
        break;
    }
}

void PreshowCheckView::playTestTones() {
    if (!model_.consoleManager()) return;
    const std::vector<std::string> buses = preshow::toneBuses(model_.consoleStatus());
    // With no enabled bus no tone goes anywhere: the button does not say one was sent.
    if (buses.empty()) return;
    for (const std::string& busId : buses)
        model_.playConsoleTest(busId);
    toneSent_ = true;
    toneTimer_.start();
    showToneButton();
}

void PreshowCheckView::endToneRest() {
    toneTimer_.stop();
    toneSent_ = false;
    showToneButton();
}

void PreshowCheckView::showToneButton() {
    tone_->setLabel(text(toneSent_ ? "p.preshow.toneSent" : "p.preshow.testTone"));
    tone_->setEnabled(!preshow::toneBuses(model_.consoleStatus()).empty() && !toneSent_);
}

QString PreshowCheckView::markFor(PreshowCheck::Severity severity) {
    switch (severity) {
    case PreshowCheck::Severity::ok:
        return QString(QChar(0x25CF));
    case PreshowCheck::Severity::warn:
        return QString(QChar(0x26A0));
    case PreshowCheck::Severity::fail:
        return QString(QChar(0x2717));
    }
    return {};
}

QString PreshowCheckView::wordFor(PreshowCheck::Severity severity) {
    switch (severity) {
    case PreshowCheck::Severity::ok:
        return text("p.preshow.severityOk");
    case PreshowCheck::Severity::warn:
        return text("p.preshow.severityWarn");
    case PreshowCheck::Severity::fail:
        return text("p.preshow.severityFail");
    }
    return {};
}

Token PreshowCheckView::toneFor(PreshowCheck::Severity severity) {
    switch (severity) {
    case PreshowCheck::Severity::ok:
        return Token::ok;
    case PreshowCheck::Severity::warn:
        return Token::warn;
    case PreshowCheck::Severity::fail:
        return Token::danger;
    }
    return Token::text;
}

} // namespace ov::live
