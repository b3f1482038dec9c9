/*
 * Paints the start-up card and keeps it in step with its controller. A change of stage or failure
 * reaches showState(), which updates the bar and the accessible description and asks for a
 * repaint; paintEvent() then reads the current values from the controller. The loading bar is a
 * child widget placed by hand, while the name, version and stage are painted, so both share the
 * same inset constants.
 */
#include "OrvantaMac/Shell/SplashPanel.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Shell/LoadingBar.hpp"
#include "OrvantaMac/Shell/SplashController.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ov {

namespace {

constexpr int inset = 26;
constexpr int bottomInset = 18;
constexpr int barGap = 10;
constexpr int stageRowHeight = 18;

const QColor stageColour(143, 160, 186);
const QColor failureColour(255, 90, 104);

} // namespace

SplashPanel::SplashPanel(SplashController& controller, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      controller_(controller), bar_(new LoadingBar(this)) {
    setObjectName(QStringLiteral("splashPanel"));
    // Leaves the corners outside the rounded shape see-through instead of filling them with a
    // window background.
    setAttribute(Qt::WA_TranslucentBackground);
    setLayoutDirection(Qt::RightToLeft);
    // Has to come before placeBar(), which works from the widget's width and height.
    setFixedSize(cardSize);
    setAccessibleName(QStringLiteral("Tessavane Orvanta"));
    connect(&controller_, &SplashController::stageChanged, this, &SplashPanel::showState);
    connect(&controller_, &SplashController::failedChanged, this, &SplashPanel::showState);
    placeBar();
    showState();
}

void SplashPanel::showState() {
    bar_->setVisible(!controller_.failed());
    // The stage is painted rather than held in a label, so a screen reader gets it from here.
    setAccessibleDescription(controller_.stage());
    update();
}

void SplashPanel::placeBar() {
    // Counted up from the lower edge: in a card 300 high, 18 + 18 + 10 leave the bar's bottom at
    // 254, just above the text row, which starts at 264.
    const int y = height() - bottomInset - stageRowHeight - barGap - bar_->height();
    bar_->setGeometry(inset, y, width() - 2 * inset, bar_->height());
}

void SplashPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBar();
}

void SplashPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setLayoutDirection(layoutDirection());
    const QRectF card(rect());
    QPainterPath shape;
    shape.addRoundedRect(card, 14, 14);
    p.fillPath(shape, QColor(11, 14, 19));
    // From the top leading corner (the right one: the card is right to left) to the bottom trailing one.
    QLinearGradient sheen(card.topRight(), card.bottomLeft());
    sheen.setColorAt(0.0, QColor(27, 39, 64, qRound(0.7 * 255)));
    sheen.setColorAt(0.5, QColor(0, 0, 0, 0));
    sheen.setColorAt(1.0, QColor(16, 24, 38, qRound(0.5 * 255)));
    p.fillPath(shape, sheen);

    p.setFont(OV::stage(40, QFont::Black));
    p.setPen(Qt::white);
    p.drawText(card, Qt::AlignCenter, QStringLiteral("Tessavane Orvanta"));

    const QRectF row(inset, height() - bottomInset - stageRowHeight, width() - 2 * inset, stageRowHeight);
    p.setFont(OV::mono(13));
    p.setPen(stageColour);
    const QString versionText = shell::qs(AppModel::currentVersion());
    // Measured while the version's own font is still set; the stage text below uses another one.
    const int versionWidth = p.fontMetrics().horizontalAdvance(versionText);
    // Right to left: the step at the right end, the version at the left. Each text reads in its own
    // direction ("Starting…", not "…Starting"); only its place follows the card's.
    p.setLayoutDirection(Qt::LeftToRight);
    p.drawText(row, Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter, versionText);

    p.setFont(OV::stage(13.5));
    p.setPen(controller_.failed() ? failureColour : stageColour);
    // Starts 16 past the version, so a long stage is cut short instead of running into it: a
    // version 60 wide leaves 808 - 76 = 732.
    const QRectF stageRow = row.adjusted(versionWidth + 16, 0, 0, 0);
    const QString text =
        p.fontMetrics().elidedText(controller_.stage(), Qt::ElideRight, int(stageRow.width()));
    // Direction is taken from the text itself, while AlignAbsolute below keeps it at the right end
    // either way.
    p.setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    p.drawText(stageRow, Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter, text);
}

} // namespace ov
