#include "OrvantaMac/Live/ServerCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/TextLines.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Live/PreshowCheckView.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::live {

namespace {

// The status line: the dot, the status text and the pre-show button in one row while the text keeps at
// least `minText` beside the button at its full size; on a narrower row the button goes under the text,
// at the text's start. The text wraps to the width it gets; the button is never narrower than its hint.
class StatusRowLayout final : public QLayout {
public:
    StatusRowLayout(int minText, int spacing, QWidget* parent) : QLayout(parent), minText_(minText) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(spacing);
    }
    ~StatusRowLayout() override { qDeleteAll(items_); }
    Q_DISABLE_COPY_MOVE(StatusRowLayout)

    // In order: the dot, the text, the button.
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override {
        if (items_.size() < 3) return {};
        const int width =
            items_[0]->sizeHint().width() + spacing() + std::max(minText_, items_[2]->sizeHint().width());
        return {width, heightForWidth(width)};
    }
    QSize sizeHint() const override {
        if (items_.size() < 3) return {};
        const int width = items_[0]->sizeHint().width() + items_[1]->sizeHint().width() +
                          items_[2]->sizeHint().width() + 2 * spacing();
        return {width, heightForWidth(width)};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Whether the button stands beside the text at `width`.
    bool buttonBeside(int width) const {
        return width - items_[0]->sizeHint().width() - items_[2]->sizeHint().width() - 2 * spacing() >=
               minText_;
    }

    int arrange(const QRect& rect, bool apply) const {
        if (items_.size() < 3) return 0;
        const int gap = spacing();
        const QSize dot = items_[0]->sizeHint();
        const QSize button = items_[2]->sizeHint();
        const bool beside = buttonBeside(rect.width());
        const int textWidth =
            std::max(0, rect.width() - dot.width() - gap - (beside ? button.width() + gap : 0));
        QLayoutItem* text = items_[1];
        const int textHeight =
            text->hasHeightForWidth() ? text->heightForWidth(textWidth) : text->sizeHint().height();
        const int line = std::max({dot.height(), textHeight, beside ? button.height() : 0});
        if (apply) {
            const Qt::LayoutDirection direction =
                parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
            const auto place = [&](QLayoutItem* item, const QRect& logical) {
                item->setGeometry(QStyle::visualRect(direction, rect, logical));
            };
            const int textX = rect.x() + dot.width() + gap;
            place(items_[0],
                  QRect(rect.x(), rect.y() + (line - dot.height()) / 2, dot.width(), dot.height()));
            place(text, QRect(textX, rect.y() + (line - textHeight) / 2, textWidth, textHeight));
            if (beside)
                place(items_[2],
                      QRect(rect.x() + rect.width() - button.width(), rect.y() + (line - button.height()) / 2,
                            button.width(), button.height()));
            else
                place(items_[2], QRect(textX, rect.y() + line + gap, button.width(), button.height()));
        }
        return line + (beside ? 0 : gap + button.height());
    }

    QList<QLayoutItem*> items_;
    int minText_;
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

QrTile::QrTile(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("qrButton"));
    setText(boundedText(label));
    setAccessibleName(text());
    setPlainToolTip(this, text());
    setFixedSize(tileSize);
    setFont(OV::caption());
    // A click opens the pop-up without taking the focus; the keyboard reaches the tile with Tab.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

bool QrTile::isElided() const {
    QFont font;
    bool cut = false;
    fittedLines(&font, &cut);
    return cut;
}

QStringList QrTile::labelLines() const {
    QFont font;
    bool cut = false;
    return fittedLines(&font, &cut);
}

void QrTile::paintEvent(QPaintEvent*) {
    static constexpr int symbolSize = 26;
    static constexpr int gap = 4;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setLayoutDirection(layoutDirection());
    const bool dark = Theme::isDark(this);
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = OV::raised(dark);
    if (isDown()) fill = fill.darker(dark ? 80 : 110);
    p.setPen(hasFocus() && focusByKey_ ? QPen(OV::accent(dark), 1.5) : QPen(Qt::NoPen));
    p.setBrush(fill);
    p.drawRoundedRect(tile, OV::radiusM, OV::radiusM);

    // On the raised tile: the accent's text shade.
    const QColor colour = Theme::ink(Token::accent, dark);
    QFont font;
    bool cut = false;
    const QStringList lines = fittedLines(&font, &cut);
    const QFontMetrics metrics(font);
    const int textHeight = int(lines.size()) * metrics.lineSpacing();
    int y = (height() - (symbolSize + gap + textHeight)) / 2;
    OVSymbol::paint(p, QStringLiteral("qrcode"),
                    QRectF((width() - symbolSize) / 2.0, y, symbolSize, symbolSize), colour,
                    layoutDirection());
    y += symbolSize + gap;
    p.setPen(colour);
    p.setFont(font);
    for (const QString& line : lines) {
        p.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

void QrTile::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

void QrTile::focusInEvent(QFocusEvent* event) {
    focusByKey_ = focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

// The label in at most two lines of the tile's width less a small margin: in the caption font when it fits
// so, else one or two points smaller, and elided on the second line as a last resort.
QStringList QrTile::fittedLines(QFont* used, bool* cut) const {
    const int room = width() - 4;
    QFont font = this->font();
    QStringList lines;
    const int base = font.pixelSize() > 0 ? font.pixelSize() : 12;
    for (const int size : {base, base - 1, base - 2}) {
        font.setPixelSize(size);
        lines = wrapped(font, room, cut);
        if (!*cut) break;
    }
    *used = font;
    return lines;
}

// `text()` broken where Unicode line breaking allows into two lines of `room` at most; `cut` tells whether a
// line is wider than the room or the text needed more lines (the second line is then elided).
QStringList QrTile::wrapped(const QFont& font, int room, bool* cut) const {
    const QString label = text();
    const std::vector<LineSpan> spans = lineSpans(label, font, room);
    QStringList lines;
    for (std::size_t k = 0; k < spans.size() && k < 2; ++k)
        lines << lineText(label, spans[k]);
    // A third line: the second holds the rest of the text, elided below.
    *cut = spans.size() > 2;
    if (*cut) lines[1] = label.mid(spans[1].start).trimmed();
    const QFontMetrics metrics(font);
    for (QString& line : lines) {
        if (metrics.horizontalAdvance(line) > room) {
            *cut = true;
            line = metrics.elidedText(line, Qt::ElideRight, room);
        }
    }
    return lines;
}

ServerCard::ServerCard(AppModel& model, QWidget* parent, TwoStepGuard::Clock clock)
    : OVCard(text("p.live.serverCard"), parent), model_(model), guard_(std::move(clock)) {
    setObjectName(QStringLiteral("serverCard"));
    grace_.setSingleShot(true);
    grace_.setInterval(unpublishedGrace);
    connect(&grace_, &QTimer::timeout, this, &ServerCard::endUnpublishedGrace);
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
    connect(&model_, &AppModel::startupErrorChanged, this, &ServerCard::showStatus);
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

    auto* statusLine = new QWidget(column);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    auto* statusRow = new StatusRowLayout(statusMinWidth, 6, statusLine);
    dot_ = new OVStatusDot(OVStatusDot::Kind::offline, statusLine);
    dot_->setObjectName(QStringLiteral("serverDot"));
    statusRow->addWidget(dot_);
    status_ = new OVLabel(QString(), OV::label(), Token::danger, statusLine);
    status_->setObjectName(QStringLiteral("serverStatus"));
    status_->setWordWrap(true);
    statusRow->addWidget(status_);
    preshowButton_ =
        new LiveButton(text("p.live.preshowCheck"), LiveButton::Look::bordered, std::nullopt, statusLine);
    preshowButton_->setObjectName(QStringLiteral("preshowButton"));
    preshowButton_->setFont(OV::caption());
    preshowButton_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    connect(preshowButton_, &QPushButton::clicked, this, &ServerCard::openPreshow);
    statusRow->addWidget(preshowButton_);
    stack->addWidget(statusLine);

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
    // The question stands where the button was: the keyboard goes with whichever shows.
    FocusHandOver::link(*rotate_, *confirm_);
    FocusHandOver::link(*confirm_, *rotate_);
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

void ServerCard::endUnpublishedGrace() {
    grace_.stop();
    graceOver_ = true;
    showStatus();
}

void ServerCard::showStatus() {
    // A stopped model keeps `serverRunning` but has let its server go.
    const bool running = model_.serverRunning() && !model_.stopped();
    const PublicationState state = model_.publicationState();
    // notPublished while running is also the time the daemon takes to register the entry (about a second
    // at every start, and again after a name collision): the card waits a few seconds before it says so.
    const bool registering = running && state == PublicationState::notPublished;
    if (!registering) {
        grace_.stop();
        graceOver_ = false;
    } else if (!graceOver_ && !grace_.isActive()) {
        grace_.start();
    }
    // Only the advertiser's word counts for "published": without a DNS-SD daemon (or with advertising
    // off) devices cannot find the station by themselves, and the card says so at once.
    const bool published = state == PublicationState::published || (registering && !graceOver_);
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
    // The hint says that devices find the show by themselves: not while the running server is unpublished,
    // and not once the start failed (or the station stopped): then there is nothing to find, as the status
    // line says.
    const bool over = model_.startupError().has_value() || model_.stopped();
    hint_->setVisible(running ? published : !over);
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
    for (const auto& warning : model_.criticalWarnings()) {
        QWidget* line = warningLine(QString::fromStdString(warning), warnings_);
        warningLines_->addWidget(line);
        // Shown now, not from the event loop as a layout would: the card's height is right at once.
        line->show();
    }
    warnings_->setVisible(!model_.criticalWarnings().empty());
}

void ServerCard::showCode() {
    code_->setText(QString::fromStdString(model_.pairingCode()));
}

void ServerCard::showRotation() {
    const bool armed = guard_.armed();
    LiveButton* shown = armed ? confirm_ : rotate_;
    LiveButton* hidden = armed ? rotate_ : confirm_;
    // The new button shows before the old one hides, so that the focus goes straight over.
    shown->setVisible(true);
    hidden->setVisible(false);
}

PreshowCheckView* ServerCard::preshowSheet() const {
    return sheet_;
}

void ServerCard::openPreshow() {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    sheet_ = new PreshowCheckView(model_, this);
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
