#include "OrvantaMac/Shell/SplashController.hpp"

#include "OrvantaMac/Shell/SplashPanel.hpp"
#include "OrvantaMac/Widgets/ScreenRoom.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include "OVLocale/L10n.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace ov {

namespace {

QRect usableArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        if (screens.isEmpty()) return {};
        screen = screens.front();
    }
    return screen->availableGeometry();
}

void recenter(QWidget& window, QSize size) {
    const QRect area = usableArea();
    window.resize(size);
    if (area.isEmpty()) return;
    window.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace

SplashController::SplashController(Timing timing, QObject* parent)
    : QObject(parent), timing_(timing), stage_(shell::qs(L10n::t("p.splash.starting"))) {
    shownAt_.start();
}

SplashController::~SplashController() {
    if (animation_) animation_->stop();
}

void SplashController::setStage(const QString& stage) {
    if (stage == stage_) return;
    stage_ = stage;
    Q_EMIT stageChanged();
}

void SplashController::begin() {
    if (panel_) return;
    shownAt_.restart();
    panel_ = std::make_unique<SplashPanel>(*this);
    recenter(*panel_, SplashPanel::cardSize);
    panel_->show();
    panel_->raise();
    // Some window managers place a window only once it is mapped: centre it again on the next turn.
    QTimer::singleShot(0, this, [this] {
        if (panel_) recenter(*panel_, SplashPanel::cardSize);
    });
}

void SplashController::moveWindowToPrimary(QWidget& window) {
    const QRect area = usableArea();
    if (area.isEmpty()) return;
    // What the area holds inside the window's frame, once the window system has told it.
    const QSize room = shell::contentRoom(window, area);
    const QSize minimum = window.minimumSize();
    const int wantedWidth = std::max(qRound(area.width() * 0.92), minimum.width());
    const int wantedHeight = std::max(qRound(area.height() * 0.92), minimum.height());
    const QPoint origin = area.center() - QPoint(wantedWidth / 2, wantedHeight / 2);
    // A minimum larger than the screen would hold the window beyond it: it gives way to the usable area.
    if (minimum.width() > room.width() || minimum.height() > room.height())
        window.setMinimumSize(minimum.boundedTo(room));
    window.resize(std::min(wantedWidth, room.width()), std::min(wantedHeight, room.height()));
    window.move(origin);
}

void SplashController::registerMainWindow(QWidget* window) {
    if (!window || window == mainWindow_) return;
    mainWindow_ = window;
    moveWindowToPrimary(*window);
    if (panel_ && !finishing_) {
        // Hidden rather than transparent: not every platform can make a window see-through.
        window->hide();
        return;
    }
    showMainWindow();
}

void SplashController::showMainWindow() {
    // Held here: showing may run events, and a quit among them lets go of the window.
    QWidget* window = mainWindow_;
    if (!window) return;
    window->setWindowOpacity(1.0);
    // A question asked while the card was up comes up above the window.
    shell::bringForward(*window);
}

void SplashController::finish() {
    if (!panel_ || finishing_) return;
    finishing_ = true;
    const auto elapsed = Duration(shownAt_.elapsed());
    const auto wait = std::max(Duration(0), timing_.minimumShown - elapsed);
    QTimer::singleShot(wait, this, &SplashController::fade);
}

void SplashController::fail(const QString& text) {
    setStage(text);
    if (!failed_) {
        failed_ = true;
        Q_EMIT failedChanged();
    }
    QTimer::singleShot(timing_.failureShown, this, &SplashController::finish);
}

void SplashController::fade() {
    if (QWidget* window = mainWindow_) {
        moveWindowToPrimary(*window);
        window->setWindowOpacity(0.0);
        shell::bringForward(*window);
    }
    auto* animation = new QVariantAnimation(this);
    animation_ = animation;
    animation->setDuration(int(timing_.crossFade.count()));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double v = value.toDouble();
        if (panel_) panel_->setWindowOpacity(1.0 - v);
        if (mainWindow_) mainWindow_->setWindowOpacity(v);
    });
    connect(animation, &QVariantAnimation::finished, this, &SplashController::fadeEnded);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SplashController::fadeEnded() {
    if (panel_) {
        panel_->hide();
        // The card may be on the stack of its own paint; it goes once the loop comes round.
        panel_.release()->deleteLater();
    }
    showMainWindow();
    Q_EMIT closed();
    QTimer::singleShot(timing_.secondActivation, this, [this] {
        // The newest question open on the window is what is activated again, not the window under it.
        if (mainWindow_ && mainWindow_->isVisible()) shell::keepQuestionsAbove(*mainWindow_);
        QTimer::singleShot(timing_.panelOpening, this, [this] {
            // A question waiting for its answer keeps the front: the panel would open over it.
            if (openTrayPanel_ && !QApplication::activeModalWidget()) openTrayPanel_();
        });
    });
}

} // namespace ov
