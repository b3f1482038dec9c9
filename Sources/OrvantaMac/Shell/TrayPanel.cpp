/*
 * Builds the tray panel, a frameless window, and keeps it in step with the model. The model's
 * signals lead to showModel, which reads the model into facts_ and fills header, tiles and rows
 * from there; fitHeight comes last because it measures the texts just set. Switching silence on
 * takes two taps, a state spread over silenceArmed_, armedAt_, disarmTimer_ and confirmGuard_,
 * which have to change together. The panel hides itself when it loses activation, and toggle uses
 * the time since then to tell a closing click from an opening one.
 */
#include "OrvantaMac/Shell/TrayPanel.hpp"

#include "OVDesign/PlainText.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Shell/TrayActionRow.hpp"
#include "OrvantaMac/Shell/TrayStyle.hpp"
#include "OrvantaMac/Widgets/EscapeCloses.hpp"
#include "OrvantaMac/Widgets/ReturnPress.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QTextLayout>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include <time.h>

namespace ov {
namespace {

const char* const productLine = "Tessavane Orvanta 2.0";
const char* const makerAddress = "tessavane.example";
// Below the footer: a margin it always keeps, and room that texts which wrap may take before the panel grows.
constexpr int footerMargin = 6;
// Used twice: as the spacer at the foot of the layout, which can shrink to 0, and as the amount
// fitHeight takes off the layout's height. The two have to stay equal.
constexpr int bottomSpare = 8;

// Time since the computer booted, suspended time included.
std::chrono::nanoseconds sinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

using shell::qs;

std::string t(const char* key) {
    return L10n::t(key);
}

QString qt(const char* key) {
    return qs(L10n::t(key));
}

Qt::Alignment leading(const QWidget& widget) {
    return (widget.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}

// A screen reader reads the panel as a dialog named by its title: a window that came up to be answered, and
// that Escape closes.
QAccessibleInterface* trayPanelAccessible(const QString& className, QObject* object) {
    // Null tells Qt to go on to other factories and to the object's base class, so all other
    // objects keep their usual interfaces.
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(TrayPanel::staticMetaObject.className()))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
}

// A one-line text that never interprets markup: eliding, in the panel's fixed colours.
QLabel* footerLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(tray::font(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tray::footer);
    label->setPalette(palette);
    label->setText(text);
    return label;
}

} // namespace

// ---- Plain painted texts ----------------------------------------------------------------------------

// Text painted as it is (never markup), wrapped to the width at most `maxLines` lines, the last one elided.
class TrayPanel::TextBlock final : public QWidget {
public:
    TextBlock(const char* name, const QFont& face, QColor colour, int maxLines, QWidget* parent)
        : QWidget(parent), colour_(std::move(colour)), maxLines_(maxLines) {
        setObjectName(QLatin1String(name));
        setFont(face);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The cut and flattened form is what is stored, compared, drawn and read out, so setting the
    // same text again asks for no new layout.
    void setText(const QString& text) {
        // Texts from outside (a start-up error can be any size) are cut before layout.
        QString shown = boundedText(text);
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (shown == text_) return;
        text_ = shown;
        setAccessibleName(text_);
        updateGeometry();
        update();
    }
    const QString& text() const noexcept { return text_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return std::max<int>(1, static_cast<int>(lines(width).size())) * QFontMetrics(font()).height();
    }
    QSize sizeHint() const override { return {0, heightForWidth(maxLines_ > 1 ? 200 : 10000)}; }
    // A layout may squeeze a wrapped text down to this one line, which is why fitHeight checks the
    // heights given out.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

    // Whether the text as drawn at the current width had to be cut.
    bool elided() const {
        bool cut = false;
        lines(width(), &cut);
        return cut;
    }

    // The lines as drawn at `width`; `cut` tells whether the last one was elided.
    QStringList lines(int width, bool* cut = nullptr) const {
        QStringList out;
        if (cut) *cut = false;
        // An empty text, or a widget with no width yet, has no lines and does not count as cut.
        if (text_.isEmpty() || width <= 0) return out;
        const QFontMetrics metrics(font());
        QTextLayout layout(text_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(layoutDirection());
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            // The last line allowed takes everything from its start on and elides it. With
            // maxLines_ at 3, two lines are kept as broken and the third pass, where 2 + 1 == 3,
            // holds the rest.
            if (static_cast<int>(out.size()) + 1 == maxLines_) {
                const QString rest = text_.mid(line.textStart());
                const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
                if (cut) *cut = shown != rest;
                out.append(shown);
                break;
            }
            out.append(text_.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setLayoutDirection(layoutDirection());
        p.setPen(colour_);
        const int lineHeight = QFontMetrics(font()).height();
        int y = 0;
        for (const QString& line : lines(width())) {
            p.drawText(QRect(0, y, width(), lineHeight), leading(*this) | Qt::AlignVCenter, line);
            y += lineHeight;
        }
    }

private:
    QString text_;
    QColor colour_;
    int maxLines_;
};

// One figure over its caption on a rounded tile.
class TrayPanel::StatTile final : public QWidget {
public:
    StatTile(const char* name, QWidget* parent) : QWidget(parent) {
        setObjectName(QLatin1String(name));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void display(const QString& value, const QString& caption, bool isText) {
        if (value == value_ && caption == caption_ && isText == isText_) return;
        // Only the kind of value changes the tile's height, because it picks the value's font; new
        // words or digits leave sizeHint as it was.
        const bool resized = isText != isText_;
        value_ = value;
        caption_ = caption;
        isText_ = isText;
        setAccessibleName(caption_ + QStringLiteral(": ") + value_);
        if (resized) updateGeometry();
        update();
    }
    const QString& value() const noexcept { return value_; }
    bool isText() const noexcept { return isText_; }
    // Whether the figure or the caption had to be cut at the tile's width.
    bool elided() const {
        const int width = innerWidth();
        return QFontMetrics(valueFace(width)).horizontalAdvance(value_) > width ||
               QFontMetrics(captionFace(width)).horizontalAdvance(caption_) > width;
    }

    QSize sizeHint() const override {
        // Taken from the full-size fonts, not from the fitted faces: with font heights of 23 and
        // 14 the tile is 9 + 23 + 1 + 14 + 9 = 56 high, however long its texts are.
        return {0,
                padV + QFontMetrics(valueFont()).height() + 1 + QFontMetrics(captionFont()).height() + padV};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setLayoutDirection(layoutDirection());
        p.setPen(QPen(tray::tileBorder, 1));
        p.setBrush(tray::tileFill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

        const QRect inner = rect().adjusted(padH, padV, -padH, -padV);
        // The two lines are placed by the full-size metrics and only the drawing uses the fitted
        // faces, so a long value does not move the caption.
        const QFontMetrics valueMetrics(valueFont());
        const QFontMetrics captionMetrics(captionFont());
        const QFont valueFace = this->valueFace(inner.width());
        p.setFont(valueFace);
        p.setPen(tray::text);
        p.drawText(QRect(inner.left(), inner.top(), inner.width(), valueMetrics.height()),
                   leading(*this) | Qt::AlignVCenter,
                   QFontMetrics(valueFace).elidedText(value_, Qt::ElideRight, inner.width()));
        const QFont captionFace = this->captionFace(inner.width());
        p.setFont(captionFace);
        p.setPen(tray::caption);
        p.drawText(QRect(inner.left(), inner.top() + valueMetrics.height() + 1, inner.width(),
                         captionMetrics.height()),
                   leading(*this) | Qt::AlignVCenter,
                   QFontMetrics(captionFace).elidedText(caption_, Qt::ElideRight, inner.width()));
    }

private:
    static constexpr int padV = 9;
    static constexpr int padH = 11;

    QFont valueFont() const { return isText_ ? tray::font(14, QFont::Bold) : tray::font(19, QFont::Black); }
    static QFont captionFont() { return tray::font(11); }
    int innerWidth() const { return width() - 2 * padH; }
    // A worded value and the caption are never cut: condensed, then smaller. A figure only condenses.
    QFont valueFace(int width) const {
        return isText_ ? shell::shrunkToFit(valueFont(), value_, width)
                       : tray::fitted(valueFont(), value_, width);
    }
    QFont captionFace(int width) const { return shell::shrunkToFit(captionFont(), caption_, width); }

    QString value_;
    QString caption_;
    bool isText_ = false;
};

// ---- Facts and texts ----------------------------------------------------------------------------------

TrayFacts TrayFacts::of(const AppModel& model) {
    // A fact added here also needs its change signal in connectModel, or the panel keeps the old
    // value until some other signal arrives.
    TrayFacts facts;
    facts.serverRunning = model.serverRunning();
    facts.silenceActive = model.silenceActive();
    facts.connectedCount = model.crewDevicesConnected();
    facts.startupError = model.startupError();
    facts.activeSpeakers = model.activeSpeakers().size();
    facts.serverStartedAt = model.serverStartedAt();
    facts.pairingCode = model.pairingCode();
    facts.pairingLink = model.pairingLink();
    facts.controlPort = model.controlPort();
    if (model.show()) facts.showName = model.show()->name;
    return facts;
}

HealthRing::RingState TrayPanel::stateOf(const TrayFacts& facts) {
    // Down wins over silent: a stopped server shows as down even while silence is on. showRows
    // looks at silenceActive by itself and still offers to cancel.
    if (!facts.serverRunning) return HealthRing::RingState::down;
    if (facts.silenceActive) return HealthRing::RingState::silent;
    return HealthRing::RingState::live;
}

std::string TrayPanel::stateTitle(HealthRing::RingState state) {
    switch (state) {
    case HealthRing::RingState::live:
        return t("p.tray.stateLive");
    case HealthRing::RingState::silent:
        return t("p.tray.stateSilent");
    case HealthRing::RingState::down:
        break;
    }
    return t("p.tray.stateDown");
}

std::string TrayPanel::stateDetail(const TrayFacts& facts) {
    switch (stateOf(facts)) {
    case HealthRing::RingState::live:
        // Only 1 has a wording of its own; 0 and numbers from 2 up share the one that takes the
        // number.
        if (facts.connectedCount == 1) return t("p.tray.oneDeviceConnected");
        return L10n::t("p.tray.devicesConnected", {{"n", std::to_string(facts.connectedCount)}});
    case HealthRing::RingState::silent:
        return t("p.tray.silentDetail");
    case HealthRing::RingState::down:
        break;
    }
    return facts.startupError ? *facts.startupError : t("p.tray.notRunning");
}

// Whole minutes, rounded down: 59 s is less than a minute, 59 min 59 s is 59 minutes, 60 min is
// 1:00 and 125 min is 2:05. Hours do not roll over into days, so 1500 min is 25:00. A start later
// than now, as after the clock was set back, counts as less than a minute. The flag marks wording,
// which StatTile sets in a smaller face than a figure.
TrayPanel::Uptime TrayPanel::uptime(const std::optional<SystemTime>& startedAt, SystemTime now) {
    if (!startedAt) return {"\u2014", true};
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *startedAt).count();
    const long long minutes = elapsed / 60;
    if (minutes < 1) return {t("p.tray.lessThanMinute"), true};
    if (minutes < 60) return {L10n::t("p.tray.minutesShort", {{"n", std::to_string(minutes)}}), false};
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld", minutes / 60, minutes % 60);
    return {clock, false};
}

std::string TrayPanel::detailsText(const TrayFacts& facts) {
    std::string out = "Tessavane Orvanta \u2014 ";
    out += facts.showName ? *facts.showName : t("p.tray.showFallback");
    if (facts.pairingLink) {
        // A link that strict parsing rejects, or one without a host, costs only the address line;
        // the code line below is written either way.
        const QUrl url(qs(*facts.pairingLink), QUrl::StrictMode);
        if (url.isValid()) {
            const QUrlQuery query(url);
            const QString host = query.hasQueryItem(QStringLiteral("host"))
                                     ? query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded)
                                     : QString();
            if (!host.isEmpty()) {
                out += '\n';
                out += L10n::t("p.tray.addressLine",
                               {{"host", host.toStdString()}, {"port", std::to_string(facts.controlPort)}});
            }
        }
    }
    out += '\n';
    out += L10n::t("p.tray.pairingCode", {{"code", facts.pairingCode}});
    return out;
}

// ---- The panel --------------------------------------------------------------------------------------

TrayPanel::TrayPanel(AppModel& model, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), model_(model), confirmGuard_([this] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(continuousClock_()).count();
      }) {
    // A static, so the factory is installed once however many panels are made.
    static const bool accessibleInstalled = (QAccessible::installFactory(trayPanelAccessible), true);
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("trayPanel"));
    setLayoutDirection(L10n::current().isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    setWindowTitle(QString::fromLatin1(productLine));
    setFixedSize(panelWidth, panelHeight);
    // The guard's clock calls through this member, so it has to be set before anything arms or
    // asks the guard.
    continuousClock_ = sinceBoot;
    disarmTimer_.setSingleShot(true);
    disarmTimer_.setInterval(disarmMs);
    connect(&disarmTimer_, &QTimer::timeout, this, &TrayPanel::disarmSilence);
    // Return and Enter press the focused row, also while the space bar talks; Escape closes the panel.
    new live::ReturnPress(*this);
    new live::EscapeCloses(*this);
    // The order matters: the slot that connectModel attaches and showModel itself both use the
    // widgets made first, and showModel fills in what no signal has announced yet.
    buildWidgets();
    connectModel();
    showModel();
    // A switch may come from any thread; the panel follows it on its own, on a later turn.
    localeListener_ = LocaleSwitch::shared().addListener([self = QPointer<TrayPanel>(this)](std::int64_t) {
        // The call goes to qApp and not to the panel, which may be gone by now. self is looked at
        // only once the call runs in the application's thread, and is null if the panel was
        // deleted meanwhile.
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self) self->applyLanguage();
            },
            Qt::QueuedConnection);
    });
}

TrayPanel::~TrayPanel() {
    LocaleSwitch::shared().removeListener(localeListener_);
}

void TrayPanel::applyLanguage() {
    setLayoutDirection(L10n::current().isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    // A row armed in the old language goes back to unarmed, so the next tap arms again instead of
    // confirming words just replaced. showRows below redraws it.
    disarmTimer_.stop();
    silenceArmed_ = false;
    confirmGuard_.disarm();
    showStaticTexts();
    showHeader();
    showTiles();
    showRows();
    fitHeight();
}

void TrayPanel::showStaticTexts() {
    openRow_->setTitle(qt("p.tray.openPanel"));
    copyRow_->setTitle(qt("p.tray.copyDetails"));
    quitRow_->setTitle(qt("p.tray.quit"));
}

void TrayPanel::buildWidgets() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(18, 20, 18, 14);
    content->setSpacing(0);
    outer->addLayout(content);

    auto* header = new QHBoxLayout;
    header->setSpacing(15);
    // Holds the ring's place in the layout. The ring itself is a sibling laid over it, so the
    // event filter is what tells when the slot has moved.
    ringSlot_ = new QWidget(this);
    ringSlot_->setObjectName(QStringLiteral("ringSlot"));
    ringSlot_->setFixedSize(HealthRing::frameSize, HealthRing::frameSize);
    ringSlot_->installEventFilter(this);
    header->addWidget(ringSlot_, 0, Qt::AlignVCenter);
    // The title and detail stand centred beside the ring; the stretches (not an alignment, which would
    // size the detail by its hint instead of its wrapped height) keep them there.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    title_ = new TextBlock("stateTitle", tray::font(16, QFont::Black), tray::text, 2, this);
    detail_ = new TextBlock("stateDetail", tray::font(12.5), tray::muted, 3, this);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    texts->addStretch(1);
    header->addLayout(texts, 1);
    content->addLayout(header);
    content->addSpacing(18);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    transmissions_ = new StatTile("transmissions", this);
    uptime_ = new StatTile("uptime", this);
    tiles->addWidget(transmissions_, 1, Qt::AlignVCenter);
    tiles->addWidget(uptime_, 1, Qt::AlignVCenter);
    content->addLayout(tiles);
    content->addSpacing(16);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    const auto addRow = [&](const char* name, char32_t glyph, const QColor& tint, const QColor& hover) {
        // Made without a title: showStaticTexts gives three rows theirs further down, and showRows
        // the other two once the facts are in.
        auto* row = new TrayActionRow(QString(), glyph, tint, hover, this);
        row->setObjectName(QLatin1String(name));
        rows->addWidget(row);
        return row;
    };
    const auto addDivider = [&] {
        auto* line = new QWidget(this);
        line->setObjectName(QStringLiteral("divider"));
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, tray::divider);
        line->setPalette(palette);
        auto* box = new QHBoxLayout;
        box->setContentsMargins(2, 9, 2, 9);
        box->addWidget(line);
        rows->addLayout(box);
    };
    // The order of these calls is the order on screen and, as Qt chains widgets in the order they
    // are made, the order Tab takes.
    openRow_ = addRow("openRow", U'\u25A4', tray::rowTint, tray::hoverFill);
    silenceRow_ = addRow("silenceRow", U'\u25CC', tray::rowTint, tray::hoverFill);
    addDivider();
    pairingRow_ = addRow("pairingRow", U'\u24D8', tray::rowTint, tray::hoverFill);
    copyRow_ = addRow("copyRow", U'\u29C9', tray::rowTint, tray::hoverFill);
    addDivider();
    quitRow_ = addRow("quitRow", U'\u23FB', tray::quitTint, tray::quitHoverFill);
    content->addLayout(rows);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(18, 0, 18, footerMargin);
    footer->setSpacing(8);
    footer->addWidget(footerLabel(this, "productLine", QString::fromLatin1(productLine)));
    footer->addStretch(1);
    footer->addWidget(footerLabel(this, "makerAddress", QString::fromLatin1(makerAddress)));
    outer->addLayout(footer);
    // The room below the footer, which texts that wrap may take before the panel grows.
    outer->addSpacerItem(new QSpacerItem(0, bottomSpare, QSizePolicy::Minimum, QSizePolicy::Expanding));

    showStaticTexts();
    connect(openRow_, &QAbstractButton::clicked, this, &TrayPanel::openMainWindowRequested);
    connect(pairingRow_, &QAbstractButton::clicked, this, &TrayPanel::openMainWindowRequested);
    connect(silenceRow_, &QAbstractButton::clicked, this, &TrayPanel::tapSilence);
    connect(copyRow_, &QAbstractButton::clicked, this, &TrayPanel::copyDetails);
    connect(quitRow_, &QAbstractButton::clicked, this, &TrayPanel::quitRequested);

    // The ring's glow reaches beyond its slot: it lies over the panel, placed on its slot.
    ring_ = new HealthRing(this);
    ring_->raise();
}

void TrayPanel::connectModel() {
    // Whichever signal comes, everything is refreshed; the texts' setters return early on an
    // unchanged value, so it is not set again. The signals need one common signature to stand in
    // this list.
    for (auto changed :
         {&AppModel::serverRunningChanged, &AppModel::silenceActiveChanged, &AppModel::deviceRowsChanged,
          &AppModel::startupErrorChanged, &AppModel::activeSpeakersChanged, &AppModel::serverStartedAtChanged,
          &AppModel::pairingCodeChanged, &AppModel::pairingLinkChanged, &AppModel::controlPortChanged,
          &AppModel::showChanged})
        connect(&model_, changed, this, &TrayPanel::showModel);
}

void TrayPanel::showModel() {
    setFacts(TrayFacts::of(model_));
}

void TrayPanel::setFacts(TrayFacts facts) {
    facts_ = std::move(facts);
    showHeader();
    showTiles();
    showRows();
    fitHeight();
}

QStringList TrayPanel::elidedTexts() const {
    QStringList cut;
    for (const TextBlock* block : {title_, detail_})
        if (block->elided()) cut << block->objectName();
    for (const StatTile* tile : {transmissions_, uptime_})
        if (tile->elided()) cut << tile->objectName();
    for (const TrayActionRow* row : {openRow_, silenceRow_, pairingRow_, copyRow_, quitRow_})
        if (row->elided()) cut << row->objectName();
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
            cut << label->objectName();
    return cut;
}

// To be called after a change of text. With a panelHeight of 500, a layout that needs 508 stays at
// 500, the spare 8 being used up, and one that needs 520 makes the panel 512. The height is worked
// out afresh each time, so shorter texts shrink the panel again.
void TrayPanel::fitHeight() {
    // Texts that wrap take the room below the footer first; the panel grows only past it.
    int height = std::max(panelHeight, layout()->totalHeightForWidth(panelWidth) - bottomSpare);
    // The layout may still squeeze a wrapped text: the panel grows by what is missing until none is.
    for (int round = 0; round < 4; ++round) {
        if (height != this->height()) setFixedSize(panelWidth, height);
        // activate does nothing on a layout it takes for up to date, so the cached sizes are
        // dropped first; the heights read below are then the ones really given out.
        layout()->invalidate();
        layout()->activate();
        // Shortages are added up, and none is set off against another text's spare room: two texts
        // 16 and 15 short raise the height by 31. The tiles are left out because their height is
        // fixed. The rounds are limited, so a layout that does not settle cannot keep the loop
        // going.
        int missing = 0;
        for (const QWidget* text : std::initializer_list<const QWidget*>{
                 title_, detail_, openRow_, silenceRow_, pairingRow_, copyRow_, quitRow_})
            missing += std::max(0, text->heightForWidth(text->width()) - text->height());
        if (missing == 0) return;
        height += missing;
    }
}

void TrayPanel::showHeader() {
    const HealthRing::RingState state = stateOf(facts_);
    title_->setText(qs(stateTitle(state)));
    detail_->setText(qs(stateDetail(facts_)));
    ring_->setState(state);
    ring_->setValue(QString::number(facts_.connectedCount));
    ring_->setAccessibleName(title_->text() + QStringLiteral(", ") + detail_->text());
}

void TrayPanel::showTiles() {
    transmissions_->display(QString::number(static_cast<qulonglong>(facts_.activeSpeakers)),
                            qt("p.tray.activeBroadcasts"), false);
    showUptime();
}

void TrayPanel::showUptime() {
    // Runs when the facts or the language change and when the panel is shown; between those the
    // figure stands still.
    const Uptime up = uptime(facts_.serverStartedAt, model_.now());
    uptime_->display(qs(up.text), qt("p.tray.uptime"), up.isText);
}

void TrayPanel::showRows() {
    // Active comes before armed, so silence switched on elsewhere during an arming offers the
    // cancel at once. Each branch sets both title and tint, as the row keeps what the last one
    // left.
    if (facts_.silenceActive) {
        silenceRow_->setTitle(qt("p.tray.silenceCancel"));
        silenceRow_->setTint(tray::rowTint);
    } else if (silenceArmed_) {
        silenceRow_->setTitle(qt("p.tray.silenceArmed"));
        silenceRow_->setTint(tray::quitTint);
    } else {
        silenceRow_->setTitle(qt("p.tray.silenceMode"));
        silenceRow_->setTint(tray::rowTint);
    }
    pairingRow_->setTitle(qs(L10n::t("p.tray.pairingCode", {{"code", facts_.pairingCode}})));
}

void TrayPanel::setContinuousClock(std::function<std::chrono::nanoseconds()> clock) {
    // An empty function brings back sinceBoot, so the clock stays callable. armedAt_ is a reading
    // of the old clock, so change clocks only while nothing is armed.
    continuousClock_ = clock ? std::move(clock) : std::function<std::chrono::nanoseconds()>(sinceBoot);
}

// A tap at 0 s arms; one at 3 s goes to the guard as a confirmation; one at 9 s finds the arming
// over, clears it and arms afresh, even if the computer slept and the timer has not fired.
void TrayPanel::tapSilence() {
    // The timer counts only while the computer is awake; the arming ends after 8 s of any kind.
    if (silenceArmed_ && continuousClock_() - armedAt_ >= std::chrono::milliseconds(disarmMs))
        disarmSilence();
    // With silence off and nothing armed, the tap only arms and the model is left alone. With
    // silence on this is skipped, so a single tap can switch it off.
    if (!facts_.silenceActive && !silenceArmed_) {
        silenceArmed_ = true;
        armedAt_ = continuousClock_();
        confirmGuard_.arm();
        disarmTimer_.start();
        showRows();
        fitHeight();
        return;
    }
    // The second tap of a double tap is no confirmation (the row stays armed from the first), and does not
    // switch silence straight back off after the tap that switched it on.
    if (!(facts_.silenceActive ? confirmGuard_.acceptPress() : confirmGuard_.confirm())) return;
    model_.toggleSilence();
    disarmTimer_.stop();
    silenceArmed_ = false;
    // A tap right after this one is the rest of it.
    confirmGuard_.arm();
    showRows();
    fitHeight();
}

void TrayPanel::disarmSilence() {
    disarmTimer_.stop();
    if (!silenceArmed_) return;
    silenceArmed_ = false;
    confirmGuard_.disarm();
    showRows();
    fitHeight();
}

void TrayPanel::copyDetails() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(qs(detailsText(facts_)));
    }
}

QPoint TrayPanel::placement(const QRect& anchor) const {
    QScreen* screen = anchor.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Hides the constant of the same name: a panel grown by fitHeight is placed by its real
    // height.
    const int panelHeight = height();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, panelWidth, panelHeight);
    QPoint at;
    if (anchor.isEmpty()) {
        at = isRightToLeft() ? area.topLeft() : QPoint(area.right() - panelWidth + 1, area.top());
    } else {
        // Opens towards the middle of the screen: an anchor in the upper half gets the panel under
        // it, one in the lower half above it. QRect::bottom is the last row inside, hence the + 1.
        const bool below = anchor.center().y() < area.center().y();
        at = QPoint(anchor.center().x() - panelWidth / 2,
                    below ? anchor.bottom() + 1 : anchor.top() - panelHeight);
    }
    // The inner max keeps the upper bound from falling below the lower, which std::clamp does not
    // allow; a panel larger than the area then starts at its left or top edge. In an area from 0
    // to 1919, a panel 300 wide goes no further right than 1919 - 300 + 1 = 1620.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - panelWidth + 1)));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - panelHeight + 1)));
    return at;
}

void TrayPanel::popUp(const QRect& anchor) {
    move(placement(anchor));
    // show runs showEvent before it returns; the flag tells it that the place is already chosen.
    poppingUp_ = true;
    show();
    poppingUp_ = false;
    raise();
    activateWindow();
}

void TrayPanel::toggle(const QRect& anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    // A click on the tray icon can first take activation from the panel, which hides, and only
    // then arrive here. Within reopenGuardMs it is taken as the closing click and nothing opens;
    // the timer is invalidated so that the next click does open.
    if (closedByFocusLoss_.isValid() && closedByFocusLoss_.elapsed() < reopenGuardMs) {
        closedByFocusLoss_.invalidate();
        return;
    }
    popUp(anchor);
}

void TrayPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), tray::background);
}

void TrayPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show that did not come through popUp gets the place used without an anchor; a snapshot is
    // not put on screen and needs none.
    if (!poppingUp_ && !testAttribute(Qt::WA_DontShowOnScreen)) move(placement(QRect()));
    if (!event->spontaneous()) opening_ = true;
    showUptime();
    placeRing();
}

void TrayPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Hiding takes activation away as well. Without the isVisible test a panel closed by Escape or
    // by toggle would start closedByFocusLoss_, and a quick click to open it again would be
    // swallowed.
    if (event->type() != QEvent::ActivationChange || !isVisible()) return;
    if (!isActiveWindow()) {
        closedByFocusLoss_.start();
        hide();
        return;
    }
    if (opening_) {
        opening_ = false;
        ringOpeningFocus();
    }
}

void TrayPanel::ringOpeningFocus() {
    // The panel is worked from the keyboard from the moment it opens: Return presses the row with the
    // focus. So the row the opening gives the focus to (the one that had it last time, else the first)
    // shows its ring at once, as if Tab had brought the focus there. The window becoming active comes
    // before the focus it gives, which then finds the row focused already.
    TrayActionRow* row = qobject_cast<TrayActionRow*>(focusWidget());
    if (!row || !row->isVisibleTo(this)) row = openRow_;
    // setFocus does nothing on a widget that already has the focus, so it is cleared first to make
    // focusInEvent run with the Tab reason.
    if (row->hasFocus()) row->clearFocus();
    row->setFocus(Qt::TabFocusReason);
}

bool TrayPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ringSlot_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeRing();
    return QWidget::eventFilter(watched, event);
}

void TrayPanel::placeRing() {
    if (!ring_) return;
    const QPoint origin = ringSlot_->mapTo(this, QPoint(0, 0));
    // The ring widget reaches past the slot by the glow: a slot at 18,40 with an overhang of 12
    // puts the ring at 6,28.
    ring_->move(origin - QPoint(HealthRing::glowOverhang, HealthRing::glowOverhang));
    ring_->raise();
}

SnapshotResult renderTrayPanelSnapshot(AppModel& model, const std::filesystem::path& path) {
    TrayPanel panel(model);
    // Has to be set before show: showEvent reads it, and the window is to be laid out without
    // appearing.
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    const QImage image = panel.grab().toImage();
    panel.hide();
    if (image.isNull()) return {false, "the panel could not be drawn"};

    const QString target = QString::fromStdString(path.string());
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failure on the
    // way leaves an existing picture as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return {false, "cannot write " + path.string() + ": " + file.errorString().toStdString()};
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return {false,
                "cannot encode the picture for " + path.string() + ": " + writer.errorString().toStdString()};
    }
    if (!file.commit())
        return {false, "cannot write " + path.string() + ": " + file.errorString().toStdString()};
    return {true, {}};
}

} // namespace ov
