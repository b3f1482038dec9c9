#include "OrvantaMac/Live/LiveHeader.hpp"

#include "OrvantaMac/Live/HeaderControls.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/PlainText.hpp"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>

#include <chrono>

namespace ov::live {

namespace {

const QString kProductTitle = QStringLiteral("Tessavane Orvanta");
const QString kLive = QStringLiteral("LIVE");
constexpr int kRowSpacing = 14;
constexpr int kMinutesDigitsAtLeast = 1;

QFont chipFont() {
    return OV::label(); // 13 semibold: the row's texts and the size of its symbols
}

std::int64_t millisecondsOf(SystemTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

} // namespace

// ---- Wordmark ------------------------------------------------------------------------------------------

Wordmark::Wordmark(QWidget* parent) : QWidget(parent), text_(kProductTitle) {
    setObjectName(QStringLiteral("wordmark"));
    setFont(OV::title());
    setAccessibleName(kProductTitle);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Wordmark::setImage(const QImage& image) {
    if (image.isNull() && image_.isNull()) return;
    image_ = image;
    updateGeometry();
    update();
}

QSize Wordmark::sizeHint() const {
    if (!image_.isNull() && image_.height() > 0)
        return {qRound(qreal(image_.width()) * imageHeight / image_.height()), imageHeight};
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 1, std::max(imageHeight, metrics.height())};
}

QSize Wordmark::minimumSizeHint() const {
    // The name gives way first when the row is short of room: the header leaves it out (never shortened), so
    // the row's minimum does not count it.
    return {0, sizeHint().height()};
}

void Wordmark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image_.isNull()) {
        QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
        QRect box(QPoint(0, (height() - size.height()) / 2), size);
        painter.drawImage(QStyle::visualRect(layoutDirection(), rect(), box), image_);
        return;
    }
    // Whole or not at all: a cut name is not the product's name.
    if (width() < sizeHint().width()) return;
    painter.setLayoutDirection(layoutDirection());
    painter.setFont(font());
    painter.setPen(Theme::color(this, Token::text));
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text_);
}

// ---- Header --------------------------------------------------------------------------------------------

LiveHeader::LiveHeader(AppModel& model, QWidget* parent, std::function<std::int64_t()> silenceClock)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("liveHeader"));
    dark_ = Theme::isDark(this);
    buildWidgets(std::move(silenceClock));
    connectModel();
    schemeChanged();
    showLive();
    showTimer();
    showSilence();
    showPairingCode();
    tick();
}

QImage LiveHeader::brandWordmark(bool day, const QString& directory) {
    const QString name =
        day ? QStringLiteral("brand-wordmark-day.png") : QStringLiteral("brand-wordmark.png");
    QImageReader reader(QDir(directory).filePath(name), "png");
    return reader.read();
}

QString LiveHeader::clockText(const QTime& time, const QLocale& locale) {
    // The separator the locale puts after the hour; the order hour, minute, second is every locale's.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    QString separator = QStringLiteral(":");
    const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hour >= 0) {
        qsizetype at = hour;
        while (at < format.size() && (format[at] == QLatin1Char('h') || format[at] == QLatin1Char('H')))
            ++at;
        const qsizetype minute = format.indexOf(QLatin1Char('m'), at);
        if (minute > at) {
            // One punctuation mark ("." or ":"), else ":": a quoted word ("HH 'h' mm") is no separator
            // between three numbers.
            const QString between = format.mid(at, minute - at).remove(QLatin1Char('\'')).trimmed();
            if (between.size() == 1 && between.front().isPunct()) separator = between;
        }
    }
    auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return two(time.hour()) + separator + two(time.minute()) + separator + two(time.second());
}

void LiveHeader::buildWidgets(std::function<std::int64_t()> silenceClock) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kRowSpacing);

    wordmark_ = new Wordmark(this);
    row->addWidget(wordmark_, 0, Qt::AlignVCenter);

    livePill_ = new Pill(this);
    livePill_->setObjectName(QStringLiteral("livePill"));
    livePill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(livePill_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    timerChip_ = new Pill(this);
    timerChip_->setObjectName(QStringLiteral("timerChip"));
    row->addWidget(timerChip_, 0, Qt::AlignVCenter);

    clockChip_ = new Pill(this);
    clockChip_->setObjectName(QStringLiteral("clockChip"));
    clockChip_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Digits read left to right in every language.
    clockChip_->setLayoutDirection(Qt::LeftToRight);
    {
        PillFace face;
        face.paddingX = 12;
        PillPart time = PillPart::text(QString(), OV::mono(13, QFont::Bold), Tone(Token::text));
        // Every digit of the typeface is as wide as "0": the widest time is any time.
        time.sizeTemplate = clockText(QTime(0, 0, 0));
        face.parts = {time};
        clockChip_->setFace(std::move(face));
    }
    row->addWidget(clockChip_, 0, Qt::AlignVCenter);

    themeToggle_ = new ThemeToggle(
        dark_, [this] { model_.setPanelTheme(dark_ ? "light" : "dark"); }, this);
    row->addWidget(themeToggle_, 0, Qt::AlignVCenter);

    silencePill_ = new Pill(this);
    silencePill_->setObjectName(QStringLiteral("silencePill"));
    silencePill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(silencePill_, 0, Qt::AlignVCenter);

    silenceButton_ = new SilenceArmedButton(model_, this, std::move(silenceClock));
    // A safety control: its text is never shortened.
    silenceButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(silenceButton_, 0, Qt::AlignVCenter);

    pairingChip_ = new PillButton(this);
    pairingChip_->setObjectName(QStringLiteral("pairingChip"));
    connect(pairingChip_, &QAbstractButton::clicked, this, [this] { setQrShown(true); });
    row->addWidget(pairingChip_, 0, Qt::AlignVCenter);

    ticker_.setObjectName(QStringLiteral("ticker"));
    ticker_.setSingleShot(true);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        tick();
        scheduleTick();
    });
}

void LiveHeader::connectModel() {
    connect(&model_, &AppModel::serverRunningChanged, this, &LiveHeader::showLive);
    connect(&model_, &AppModel::timerEndsAtChanged, this, &LiveHeader::showTimer);
    connect(&model_, &AppModel::timerLabelChanged, this, &LiveHeader::showTimer);
    connect(&model_, &AppModel::silenceActiveChanged, this, &LiveHeader::showSilence);
    connect(&model_, &AppModel::pairingCodeChanged, this, &LiveHeader::showPairingCode);
}

bool LiveHeader::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A part's size changed or the row was resized: decide again what the row leaves out. The layout has
    // already run; a change made here asks for one more pass, which decides the same and changes nothing.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) fitRow();
    return handled;
}

void LiveHeader::fitRow() {
    // Whatever the row lacks is taken, in this order, from: the wordmark (left out whole), the theme toggle's
    // text, the pairing chip's caption, and last the timer's label (shortened by the layout). The safety
    // controls, the clock and the code keep their full width. The silence button counts at its widest, so
    // arming it (a longer label) changes none of these choices.
    int others = 0;
    int shown = 1; // the wordmark
    for (QWidget* widget : {static_cast<QWidget*>(livePill_), static_cast<QWidget*>(timerChip_),
                            static_cast<QWidget*>(clockChip_), static_cast<QWidget*>(silencePill_),
                            static_cast<QWidget*>(silenceButton_)}) {
        if (widget->isHidden()) continue;
        if (widget == timerChip_)
            others += timerChip_->face().fullSizeHint().width();
        else if (widget == silenceButton_)
            others += silenceButton_->widestWidth();
        else
            others += widget->sizeHint().width();
        ++shown;
    }
    const int toggleFull = themeToggle_->face().fullSizeHint().width();
    const int toggleShort = themeToggle_->face().minimumSizeHint().width();
    const int pairingFull = pairingChip_->face().fullSizeHint().width();
    shown += 2;

    int room = width() - others - toggleFull - pairingFull - kRowSpacing * (shown - 1);
    const bool showWordmark = room >= wordmark_->sizeHint().width();
    if (!showWordmark) room += kRowSpacing;
    const bool toggleShortNow = room < 0;
    if (toggleShortNow) room += toggleFull - toggleShort;
    const bool pairingShortNow = room < 0;

    if (wordmark_->isHidden() != showWordmark && themeToggle_->face().collapsed == toggleShortNow &&
        pairingChip_->face().collapsed == pairingShortNow)
        return;
    wordmark_->setVisible(showWordmark);
    themeToggle_->setCollapsed(toggleShortNow);
    pairingChip_->setCollapsed(pairingShortNow);
    // Lay the row out with these choices now, not on a later pass: a picture taken meanwhile would show
    // the parts squeezed by the choices made for the previous width.
    layout()->activate();
}

void LiveHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) schemeChanged();
}

void LiveHeader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    schemeChanged();
    tick();
    scheduleTick();
}

void LiveHeader::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_.stop();
}

void LiveHeader::schemeChanged() {
    const bool dark = Theme::isDark(this);
    if (dark == dark_ && schemeShown_) return;
    schemeShown_ = true;
    dark_ = dark;
    // Read once per scheme, not on every repaint.
    wordmark_->setImage(brandWordmark(!dark_));
    themeToggle_->setDark(dark_);
}

void LiveHeader::scheduleTick() {
    if (!isVisible()) return;
    // The next tick comes just after the wall clock's next whole second.
    const std::int64_t ms = millisecondsOf(model_.now());
    ticker_.start(static_cast<int>(1000 - ((ms % 1000) + 1000) % 1000) + 5);
}

void LiveHeader::tick() {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(millisecondsOf(model_.now()));
    clockChip_->setPartText(0, clockText(now.time()));

    const auto& end = model_.timerEndsAt();
    if (!end || !model_.timerLabel() || timerChip_->face().parts.size() < 3) return;
    const std::int64_t remaining = remainingSeconds(*end, model_.now());
    const Token tone = remaining > 10 ? Token::warn : Token::danger;
    PillFace face = timerChip_->face();
    face.parts[2].value = formatMinSec(remaining);
    for (PillPart& part : face.parts)
        part.tone = Tone(tone);
    face.fill = Tone(tone, 0.14);
    timerChip_->setFace(std::move(face));
}

void LiveHeader::showLive() {
    const bool running = model_.serverRunning();
    const Tone tone{running ? Token::ok : Token::danger};
    PillFace face;
    face.spacing = 6;
    face.parts = {PillPart::dot(8, tone),
                  PillPart::text(running ? kLive : live::text("p.live.stopped"), chipFont(), tone)};
    livePill_->setFace(std::move(face));
}

void LiveHeader::showTimer() {
    const auto& end = model_.timerEndsAt();
    const auto& label = model_.timerLabel();
    timerChip_->setVisible(end && label);
    if (!end || !label) return;
    // Measured on as many minute digits as the timer starts with: the countdown never widens the chip.
    const std::int64_t first = remainingSeconds(*end, model_.now());
    const int digits =
        std::max<int>(kMinutesDigitsAtLeast, static_cast<int>(QString::number(first / 60).size()));
    PillFace face;
    face.spacing = 6;
    face.minimumTextWidth = 30;
    PillPart caption =
        PillPart::text(QString::fromStdString(*label) + QStringLiteral(" ·"), OV::caption(), {});
    caption.elides = true;
    PillPart time = PillPart::text(QString(), OV::mono(12, QFont::DemiBold), {});
    time.sizeTemplate = QString(digits, QLatin1Char('0')) + QStringLiteral(":00");
    // One space after the "·", and the digits held to the chip's end: "10:00" to "9:59" moves no digit.
    time.gapBefore = QFontMetrics(caption.font).horizontalAdvance(QLatin1Char(' '));
    time.alignment = Qt::AlignTrailing;
    face.parts = {PillPart::symbol(QStringLiteral("hourglass"), chipFont(), {}), caption, time};
    timerChip_->setFace(std::move(face));
    tick();
}

void LiveHeader::showSilence() {
    const bool on = model_.silenceActive();
    if (on) {
        const Tone tone{Token::danger};
        PillFace face;
        face.spacing = 6;
        face.fill = Tone(Token::danger, 0.15);
        face.parts = {PillPart::symbol(QStringLiteral("speaker.slash.fill"), chipFont(), tone),
                      PillPart::text(live::text("p.live.silentMode"), chipFont(), tone)};
        silencePill_->setFace(std::move(face));
    }
    silencePill_->setVisible(on);
}

void LiveHeader::showPairingCode() {
    PillFace face;
    face.spacing = 5;
    // In a short row the chip may show the symbol and the code alone.
    face.collapsible = true;
    face.collapsed = pairingChip_->face().collapsed;
    PillPart caption = PillPart::text(live::text("p.live.pairingCodeColon"), chipFont(), Tone(Token::muted));
    caption.elides = true;
    face.parts = {PillPart::symbol(QStringLiteral("qrcode"), chipFont(), Tone(Token::muted)), caption,
                  PillPart::text(QString::fromStdString(model_.pairingCode()), OV::mono(14, QFont::DemiBold),
                                 Tone(Token::text))};
    pairingChip_->setFace(std::move(face));
}

void LiveHeader::setQrShown(bool shown) {
    if (shown == qrShown_) return;
    if (shown) {
        if (!popover_) {
            popover_ = new PairingPopover(model_, pairingChip_);
            connect(popover_, &PairingPopover::closed, this, [this] {
                if (!qrShown_) return;
                qrShown_ = false;
                Q_EMIT qrShownChanged(false);
            });
        }
        qrShown_ = true;
        popover_->open();
        Q_EMIT qrShownChanged(true);
    } else if (popover_) {
        popover_->close(); // `closed` clears the flag
    } else {
        qrShown_ = false;
        Q_EMIT qrShownChanged(false);
    }
}

} // namespace ov::live
