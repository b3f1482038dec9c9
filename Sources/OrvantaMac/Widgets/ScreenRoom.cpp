#include "OrvantaMac/Widgets/ScreenRoom.hpp"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ov::shell {

namespace {

// Where a span of `length` at `at` lies once moved into [from, from + room): the start wins when it does not
// fit.
int into(int at, int length, int from, int room) {
    return std::max(from, std::min(at, from + room - length));
}

AreaSource& areaSource() {
    static AreaSource source;
    return source;
}

// Watches a window's show and move events, its screen and that screen's usable area.
class ScreenFollower final : public QObject {
public:
    ScreenFollower(QWidget& window, ScreenFit fit) : QObject(&window), window_(window), fit_(std::move(fit)) {
        window_.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return false;
        if (event->type() == QEvent::Show) {
            followHandle();
            fit_(usableArea(window_), false);
        } else if (event->type() == QEvent::Move && window_.isVisible()) {
            fit_(usableArea(window_), false);
        }
        return false;
    }

private:
    // The window's handle exists once it is shown.
    void followHandle() {
        QWindow* handle = window_.windowHandle();
        if (!handle || handle == handle_) return;
        handle_ = handle;
        connect(handle, &QWindow::screenChanged, this, [this] {
            followArea();
            fit_(usableArea(window_), true);
        });
        followArea();
    }
    void followArea() {
        disconnect(area_);
        if (QScreen* screen = window_.screen())
            area_ = connect(screen, &QScreen::availableGeometryChanged, this,
                            [this](const QRect& area) { fit_(area, true); });
    }

    QWidget& window_;
    ScreenFit fit_;
    QPointer<QWindow> handle_;
    QMetaObject::Connection area_;
};

} // namespace

void setUsableAreaSource(AreaSource source) {
    areaSource() = std::move(source);
}

QRect usableArea(const QWidget& window) {
    if (areaSource()) return areaSource()(window);
    const QScreen* screen = window.screen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize contentRoom(const QWidget& window, const QRect& area) {
    // The frame is known once the window system has framed the window; until then the window counts as
    // frameless, and its owner fits it again when it is shown or moved.
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    return (area.size() - frame).expandedTo(QSize(1, 1));
}

void fitMinimum(QWidget& window, QSize wanted, const QRect& area, bool resize) {
    if (area.isEmpty()) return;
    const QSize room = contentRoom(window, area);
    const QSize minimum = wanted.boundedTo(room);
    if (window.minimumSize() != minimum) window.setMinimumSize(minimum);
    if (!resize || (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room));
    if (!window.isVisible()) return;
    const QRect frame = window.frameGeometry();
    if (area.contains(frame)) return;
    window.move(into(frame.x(), frame.width(), area.left(), area.width()),
                into(frame.y(), frame.height(), area.top(), area.height()));
}

QRect popupPlace(const QRect& anchor, QSize size, const QRect& area, int gap) {
    const int x = anchor.left() + anchor.width() / 2 - size.width() / 2;
    const int below = anchor.bottom() + 1 + gap;
    if (area.isEmpty()) return {QPoint(x, below), size};
    const int above = anchor.top() - gap - size.height();
    const int y = below + size.height() > area.bottom() + 1 && above >= area.top() ? above : below;
    return {QPoint(into(x, size.width(), area.left(), area.width()),
                   into(y, size.height(), area.top(), area.height())),
            size};
}

void followScreen(QWidget& window, ScreenFit fit) {
    new ScreenFollower(window, std::move(fit));
}

} // namespace ov::shell
