#include "OrvantaMac/Live/ServerCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"
#include "OrvantaMac/Live/LiveButton.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Live/PreshowSheet.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

namespace ov::live {

namespace {

// The QR button: a 76 x 60 tile on the raised surface with the "qrcode" symbol over its label, both in the
// accent colour. The label wraps into two lines at most and is elided after that, so that every language
// keeps the tile's size.
class QrTile final : public QAbstractButton {
public:
    static constexpr QSize tileSize{76, 60};
    static constexpr int symbolSize = 26;
    static constexpr int spacing = 4;

    QrTile(const QString& label, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("qrButton"));
        setText(boundedText(label));
        setAccessibleName(text());
        setToolTip(plainToolTip(text()));
        setFixedSize(tileSize);
        setFont(OV::caption());
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

    QSize sizeHint() const override { return tileSize; }
    QSize minimumSizeHint() const override { return tileSize; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setLayoutDirection(layoutDirection());
        const bool dark = Theme::isDark(this);
        const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = OV::raised(dark);
        if (isDown()) fill = fill.darker(dark ? 80 : 110);
        p.setPen(hasFocus() ? QPen(OV::accent(dark), 1.5) : QPen(Qt::NoPen));
        p.setBrush(fill);
        p.drawRoundedRect(tile, OV::radiusM, OV::radiusM);

        const QColor colour = OV::accent(dark);
        QFont font;
        const QStringList lines = labelLines(&font);
        const QFontMetrics metrics(font);
        const int textHeight = int(lines.size()) * metrics.lineSpacing();
        const int total = symbolSize + spacing + textHeight;
        int y = (height() - total) / 2;
        OVSymbol::paint(p, QStringLiteral("qrcode"),
                        QRectF((width() - symbolSize) / 2.0, y, symbolSize, symbolSize), colour,
                        layoutDirection());
        y += symbolSize + spacing;
        p.setPen(colour);
        p.setFont(font);
        for (const QString& line : lines) {
            p.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignHCenter | Qt::AlignVCenter,
                       line);
            y += metrics.lineSpacing();
        }
    }

    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) update();
    }

private:
    // The label in at most two lines of the tile's width less a small margin: in the caption font when it
    // fits so, else one or two points smaller, and elided on the second line as a last resort.
    QStringList labelLines(QFont* used) const {
        const int room = width() - 4;
        QFont font = this->font();
        QStringList lines;
        const int base = font.pixelSize() > 0 ? font.pixelSize() : 12;
        for (const int size : {base, base - 1, base - 2}) {
            font.setPixelSize(size);
            bool cut = false;
            lines = wrapped(font, room, &cut);
            if (!cut) break;
        }
        *used = font;
        return lines;
    }

    // `text()` wrapped at word boundaries into two lines of `room` at most; `cut` tells whether a word or
    // the rest did not fit (the second line is then elided).
    QStringList wrapped(const QFont& font, int room, bool* cut) const {
        const QFontMetrics metrics(font);
        QStringList lines;
        QString current;
        const QStringList words = text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        *cut = false;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString candidate = current.isEmpty() ? words[i] : current + QLatin1Char(' ') + words[i];
            if (current.isEmpty() || metrics.horizontalAdvance(candidate) <= room) {
                current = candidate;
                continue;
            }
            lines.append(current);
            current = words[i];
        }
        if (!current.isEmpty()) lines.append(current);
        if (lines.size() > 2) {
            *cut = true;
            lines = {lines[0], lines.mid(1).join(QLatin1Char(' '))};
        }
        for (QString& line : lines) {
            if (metrics.horizontalAdvance(line) > room) {
                *cut = true;
                line = metrics.elidedText(line, Qt::ElideRight, room);
            }
        }
        return lines;
    }
};

// One line of the health warnings: the warning symbol and the text, both in the warning colour.
QWidget* warningLine(const QString& warning, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("warningLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Token::warn, 12, line), 0,
                   Qt::AlignTop);
    auto* label = new OVLabel(warning, OV::caption(), Token::warn, line);
    label->setObjectName(QStringLiteral("warningText"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    line->setAccessibleName(label->text());
    return line;
}

} // namespace

ServerCard::ServerCard(AppModel& model, QWidget* parent, TwoStepGuard::Clock clock)
    : OVCard(text("p.live.serverCard"), parent), model_(model), guard_(std::move(clock)) {
    setObjectName(QStringLiteral("serverCard"));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(buildStatusColumn(), 1, Qt::AlignVCenter);
    row->addWidget(buildCodeColumn(), 0, Qt::AlignVCenter);
    qrButton_ = new QrTile(text("p.live.qrPairing"), this);
    connect(qrButton_, &QAbstractButton::clicked, this, &ServerCard::openQr);
    row->addWidget(qrButton_, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(row);

    connect(&model_, &AppModel::serverRunningChanged, this, &ServerCard::showStatus);
    connect(&model_, &AppModel::publicationStateChanged, this, &ServerCard::showStatus);
    connect(&model_, &AppModel::pairingLinkChanged, this, &ServerCard::showAddress);
    connect(&model_, &AppModel::controlPortChanged, this, &ServerCard::showAddress);
    connect(&model_, &AppModel::criticalWarningsChanged, this, &ServerCard::showWarnings);
    connect(&model_, &AppModel::pairingCodeChanged, this, &ServerCard::showCode);
    showStatus();
    showAddress();
    showWarnings();
    showCode();
    showRotation();
}

ServerCard::~ServerCard() {
    // The sheet belongs to the main window, which outlives the card: it goes with the card.
    if (sheet_) {
        sheet_->disconnect(this);
        delete sheet_.data();
    }
}

QWidget* ServerCard::buildStatusColumn() {
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("statusColumn"));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    dot_ = new OVStatusDot(OVStatusDot::Kind::offline, column);
    dot_->setObjectName(QStringLiteral("serverDot"));
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    status_ = new OVLabel(QString(), OV::label(), Token::danger, column);
    status_->setObjectName(QStringLiteral("serverStatus"));
    status_->setWordWrap(true);
    statusRow->addWidget(status_, 1, Qt::AlignVCenter);
    preshowButton_ =
        new LiveButton(text("p.live.preshowCheck"), LiveButton::Look::bordered, std::nullopt, column);
    preshowButton_->setObjectName(QStringLiteral("preshowButton"));
    preshowButton_->setFont(OV::caption());
    connect(preshowButton_, &QPushButton::clicked, this, &ServerCard::openPreshow);
    statusRow->addWidget(preshowButton_, 0, Qt::AlignVCenter);
    stack->addLayout(statusRow);

    addressRow_ = new QWidget(column);
    addressRow_->setObjectName(QStringLiteral("addressRow"));
    auto* addressLine = new QHBoxLayout(addressRow_);
    addressLine->setContentsMargins(0, 0, 0, 0);
    addressLine->setSpacing(5);
    auto* caption = new OVLabel(text("p.live.address"), OV::label(), Token::muted, addressRow_);
    caption->setObjectName(QStringLiteral("addressCaption"));
    addressLine->addWidget(caption, 0, Qt::AlignVCenter);
    // The address reads left to right in every language (a right-to-left paragraph would show
    // "10.0.0.5:47800" as "47800:10.0.0.5"), and the operator can select and copy it. A plain label in the
    // window's text colour: the theme's palette gives that colour and the selection's.
    address_ = new QLabel(addressRow_);
    address_->setObjectName(QStringLiteral("addressText"));
    address_->setTextFormat(Qt::PlainText);
    address_->setLayoutDirection(Qt::LeftToRight);
    address_->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    address_->setFont(OV::mono(13, QFont::DemiBold));
    addressLine->addWidget(address_, 0, Qt::AlignVCenter);
    addressLine->addStretch(1);
    stack->addWidget(addressRow_);

    hint_ = new OVLabel(text("p.live.discoveryHint"), OV::caption(), Token::muted, column);
    hint_->setObjectName(QStringLiteral("discoveryHint"));
    hint_->setWordWrap(true);
    stack->addWidget(hint_);

    warnings_ = new QWidget(column);
    warnings_->setObjectName(QStringLiteral("warnings"));
    warningLines_ = new QVBoxLayout(warnings_);
    warningLines_->setContentsMargins(0, 0, 0, 0);
    warningLines_->setSpacing(6);
    stack->addWidget(warnings_);
    return column;
}

QWidget* ServerCard::buildCodeColumn() {
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("codeColumn"));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    auto* caption = new OVLabel(text("p.live.pairingCode"), OV::caption(), Token::muted, column);
    caption->setObjectName(QStringLiteral("codeCaption"));
    caption->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    stack->addWidget(caption, 0, Qt::AlignHCenter);
    code_ = new OVLabel(QString(), OV::mono(26, QFont::Bold), Token::text, column);
    code_->setObjectName(QStringLiteral("pairingCode"));
    code_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    stack->addWidget(code_, 0, Qt::AlignHCenter);

    rotate_ = new LiveButton(text("p.live.rotateCode"), LiveButton::Look::borderless, std::nullopt, column);
    rotate_->setObjectName(QStringLiteral("rotateCode"));
    rotate_->setFont(OV::caption());
    connect(rotate_, &QPushButton::clicked, this, [this] {
        guard_.arm();
        showRotation();
    });
    confirm_ =
        new LiveButton(text("p.live.rotateConfirm"), LiveButton::Look::prominent, Token::warnStrong, column);
    confirm_->setObjectName(QStringLiteral("rotateConfirm"));
    confirm_->setFont(OV::caption());
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // A click within the guard's time of the arming one (a double click) does nothing.
        if (!guard_.confirm()) return;
        model_.rotatePairingCode();
        showRotation();
    });
    stack->addWidget(rotate_, 0, Qt::AlignHCenter);
    stack->addWidget(confirm_, 0, Qt::AlignHCenter);
    return column;
}

std::optional<QString> ServerCard::linkHost(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery()) return std::nullopt;
    // Split by hand: QUrlQuery reads "host" and "host=" alike, and the first item counts, not the last.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (name != QLatin1String("host")) continue;
        if (equals < 0) return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

std::optional<QString> ServerCard::addressText(const std::optional<std::string>& link, std::uint16_t port) {
    if (!link) return std::nullopt;
    const auto host = linkHost(QString::fromStdString(*link));
    if (!host) return std::nullopt;
    return *host + QLatin1Char(':') + QString::number(port);
}

QStringList ServerCard::warningTexts() const {
    QStringList texts;
    for (auto* label : warnings_->findChildren<OVLabel*>(QStringLiteral("warningText")))
        texts.append(label->text());
    return texts;
}

void ServerCard::disarmRotation() {
    guard_.disarm();
    showRotation();
}

void ServerCard::showStatus() {
    const bool running = model_.serverRunning();
    // Only the advertiser's word counts for "published": without a DNS-SD daemon (or with advertising
    // off) devices cannot find the station by themselves, and the card says so instead.
    const bool published = model_.publicationState() == PublicationState::published;
    dot_->setKind(running ? OVStatusDot::Kind::connected : OVStatusDot::Kind::offline);
    if (!running) {
        status_->setText(text("p.live.serverDown"));
        status_->setTone(Token::danger);
    } else if (published) {
        status_->setText(text("p.live.serverUp"));
        status_->setTone(Token::ok);
    } else {
        status_->setText(text("p.live.serverUnpublished"));
        status_->setTone(Token::warn);
    }
    dot_->setAccessibleName(status_->text());
    // The hint says that devices find the show by themselves: not while the running server is unpublished.
    hint_->setVisible(!running || published);
}

void ServerCard::showAddress() {
    const auto shown = addressText(model_.pairingLink(), model_.controlPort());
    if (shown) {
        address_->setText(boundedText(*shown));
        address_->setAccessibleName(address_->text());
    }
    addressRow_->setVisible(shown.has_value());
}

void ServerCard::showWarnings() {
    // A handful of lines at most, rebuilt when the list changes (every 30 s at the most).
    while (QLayoutItem* item = warningLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& warning : model_.criticalWarnings())
        warningLines_->addWidget(warningLine(QString::fromStdString(warning), warnings_));
    warnings_->setVisible(!model_.criticalWarnings().empty());
}

void ServerCard::showCode() {
    code_->setText(QString::fromStdString(model_.pairingCode()));
}

void ServerCard::showRotation() {
    const bool armed = guard_.armed();
    const bool focusFollows = (armed ? rotate_ : confirm_)->hasFocus();
    rotate_->setVisible(!armed);
    confirm_->setVisible(armed);
    if (focusFollows) (armed ? confirm_ : rotate_)->setFocus(Qt::OtherFocusReason);
}

void ServerCard::openPreshow() {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    sheet_ = new PreshowSheet(this);
    connect(sheet_, &QDialog::finished, this, [this] { setPreshowShown(false); });
    setPreshowShown(true);
    sheet_->open();
}

void ServerCard::openQr() {
    if (!popover_) {
        popover_ = new PairingPopover(model_, qrButton_);
        connect(popover_, &PairingPopover::closed, this, [this] { setQrShown(false); });
    }
    setQrShown(true);
    popover_->open();
}

void ServerCard::setQrShown(bool shown) {
    if (shown == qrShown_) return;
    qrShown_ = shown;
    Q_EMIT qrShownChanged(shown);
}

void ServerCard::setPreshowShown(bool shown) {
    if (shown == preshowShown_) return;
    preshowShown_ = shown;
    Q_EMIT preshowShownChanged(shown);
}

} // namespace ov::live
