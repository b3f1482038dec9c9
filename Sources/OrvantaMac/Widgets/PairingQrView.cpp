/*
 * Draws a card with a QR code and a typed code, both read from the model. Four model signals lead
 * to showModel, which passes the current link, code and failure state to showPairing; that encodes
 * the link and swaps the code and its hint against a status text. Colours take a separate path:
 * showing the card looks up the window's theme, and followTheme hands its scheme to setDark. The
 * widgets are built first in the constructor, because the colour and model steps write to them
 * without a null check.
 */
#include "OrvantaMac/Widgets/PairingQrView.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <qrencode.h>

#include <memory>

namespace ov {
namespace {

using shell::qs;

QString text(const char* key) {
    return qs(L10n::t(key));
}

// Works on a copy of the label's own palette, so that its other colour roles stay as they are.
void setTextColor(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* plainLabel(QWidget* parent, const char* name, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Plain text keeps characters such as < and & in a string from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

// The code on its white rounded margin, scaled without smoothing so every module stays a crisp square.
class PairingQrView::CodeImage final : public QWidget {
public:
    explicit CodeImage(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("codeImage"));
        // 260 for the code and 10 on both sides make a square of 280, the same width as the hint
        // below it.
        setFixedSize(codeSide + 2 * quietMargin, codeSide + 2 * quietMargin);
    }

    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }
    const QImage& image() const noexcept { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        // Smoothing served the round corners; left on for the code, it would blur the module
        // edges. A code 33 modules wide arrives as 396 pixels and is scaled down to 260.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        if (!image_.isNull()) p.drawImage(QRect(quietMargin, quietMargin, codeSide, codeSide), image_);
    }

private:
    QImage image_;
};

PairingQrView::PairingQrView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("pairingQrView"));
    buildWidgets();
    connect(&model_, &AppModel::pairingLinkChanged, this, &PairingQrView::showModel);
    connect(&model_, &AppModel::pairingCodeChanged, this, &PairingQrView::showModel);
    connect(&model_, &AppModel::startupErrorChanged, this, &PairingQrView::showModel);
    // The failure text depends on the start-up error and on the running state, so a change of
    // either has to refresh the card.
    connect(&model_, &AppModel::serverRunningChanged, this, &PairingQrView::showModel);
    showColors();
    showModel();
}

PairingQrView::~PairingQrView() = default;

void PairingQrView::buildWidgets() {
    setLayoutDirection(Qt::RightToLeft);
    setAccessibleName(text("p.qr.title"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    // Ties the card's size to its layout, so it resizes itself when showPairing swaps the code and
    // hint for the shorter status text.
    column->setSizeConstraint(QLayout::SetFixedSize);

    title_ = plainLabel(this, "title", OV::headline());
    title_->setText(text("p.qr.title"));
    column->addWidget(title_, 0, Qt::AlignHCenter);

    code_ = new CodeImage(this);
    code_->setAccessibleName(text("p.qr.title"));
    column->addWidget(code_, 0, Qt::AlignHCenter);

    hint_ = plainLabel(this, "hint", OV::caption());
    hint_->setText(text("p.qr.scanHint"));
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint_->setFixedWidth(280);
    column->addWidget(hint_, 0, Qt::AlignHCenter);
    code_->setAccessibleDescription(hint_->text());

    booting_ = plainLabel(this, "booting", OV::caption());
    booting_->setWordWrap(true);
    booting_->setAlignment(Qt::AlignCenter);
    booting_->setFixedSize(codeSide, 120);
    column->addWidget(booting_, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    manualLabel_ = plainLabel(this, "manualLabel", OV::label());
    manualLabel_->setText(text("p.qr.manualCode"));
    manualCode_ = plainLabel(this, "manualCode", OV::mono(18, QFont::Bold));
    row->addWidget(manualLabel_, 0, Qt::AlignVCenter);
    row->addWidget(manualCode_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignHCenter);
}

void PairingQrView::setDark(bool dark) {
    // An unchanged scheme needs no work, since the constructor has already applied the colours for
    // the initial value.
    if (dark == dark_) return;
    dark_ = dark;
    showColors();
}

void PairingQrView::showColors() {
    setTextColor(title_, OV::text(dark_));
    setTextColor(hint_, OV::muted(dark_));
    setTextColor(booting_, OV::muted(dark_));
    setTextColor(manualLabel_, OV::muted(dark_));
    setTextColor(manualCode_, OV::text(dark_));
    update();
}

void PairingQrView::followTheme() {
    // The pointer turns null when the theme is destroyed; the card then keeps its last scheme.
    if (theme_) setDark(theme_->dark());
}

void PairingQrView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The scheme of the window the card is shown in, followed while it changes.
    Theme* theme = Theme::of(this);
    // The card can be shown again, or in another window. Connecting on a change of theme alone
    // avoids a second connection to the same one, and dropping the old connections stops the
    // former window's theme from recolouring the card.
    if (theme != theme_) {
        if (theme_) disconnect(theme_, nullptr, this, nullptr);
        theme_ = theme;
        if (theme_) connect(theme_, &Theme::changed, this, &PairingQrView::followTheme);
    }
    followTheme();
}

void PairingQrView::showModel() {
    // A start that failed leaves no server to wait for: the card says it is not running. (A store that
    // could not be opened fails no start: the server runs on without it.)
    const bool failed = model_.startupError().has_value() && !model_.serverRunning();
    showPairing(model_.pairingLink(), model_.pairingCode(), failed);
}

void PairingQrView::showPairing(const std::optional<std::string>& link, const std::string& code,
                                bool serverFailed) {
    // The image decides what is shown: a missing link and a failed encoding both give a null image
    // and so the status text. A link that encodes shows its code even when serverFailed is set,
    // which merely picks the wording of the hidden text.
    QImage image = link ? qrImage(*link) : QImage();
    const bool withCode = !image.isNull();
    booting_->setText(text(serverFailed ? "p.qr.serverNotRunning" : "p.qr.serverBooting"));
    code_->setImage(std::move(image));
    code_->setVisible(withCode);
    hint_->setVisible(withCode);
    booting_->setVisible(!withCode);
    manualCode_->setText(qs(code));
    manualCode_->setAccessibleName(manualLabel_->text() + QLatin1Char(' ') + qs(code));
}

bool PairingQrView::showsCode() const {
    // Asks for the flag set by setVisible rather than isVisible, which would be false for as long
    // as the card itself is not on screen.
    return !code_->isHidden();
}

QImage PairingQrView::qrImage(const std::string& text) {
    // The length is passed along, so the bytes need no terminator and may include zeros. Version 0
    // lets the library pick the smallest symbol that fits. The result belongs to the caller, and
    // the deleter frees it on every return path.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return {};
    const int modules = code->width;
    QImage image(modules * moduleScale, modules * moduleScale, QImage::Format_RGB32);
    // An image that could not be allocated is null and cannot be painted on.
    if (image.isNull()) return {};
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The modules lie row by row, one byte each, and the lowest bit alone says black or
            // white. In a code 21 modules wide, x = 2 and y = 1 is byte 23, painted at (24, 12).
            if (code->data[y * modules + x] & 1)
                p.fillRect(x * moduleScale, y * moduleScale, moduleScale, moduleScale, Qt::black);
        }
    }
    return image;
}

void PairingQrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OV::bg(dark_));
}

} // namespace ov
