#include "OrvantaMac/Widgets/FocusInSight.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace ov {
namespace {

// Room kept around the control: its focus ring and a little of what surrounds it.
constexpr int ringMargin = 6;

// The part of `control` the focus is on, in its own coordinates: the current item of a list or grid, else
// the whole control.
QRect focusTarget(QWidget& control) {
    if (auto* view = qobject_cast<QAbstractItemView*>(&control)) {
        const QModelIndex current = view->currentIndex();
        const QRect item = current.isValid() ? view->visualRect(current) : QRect();
        if (!item.isEmpty()) {
            const QRect inControl(view->viewport()->mapTo(&control, item.topLeft()), item.size());
            if (inControl.intersects(control.rect())) return inControl.intersected(control.rect());
        }
    }
    return control.rect();
}

// How far the view must move along one axis (positive: toward the end) so that [from, to) lies within
// [0, room), with the margin where there is room for it. A span longer than the room is left alone while part
// of it shows; otherwise its start comes in (its end where `fromEnd`: the start of a right-to-left line).
int shiftToShow(int from, int to, int room, bool fromEnd) {
    if (to - from > room) {
        if (to > 0 && from < room) return 0;
        return fromEnd ? to - room : from;
    }
    const int margin = std::min(ringMargin, (room - (to - from)) / 2);
    if (from - margin < 0) return from - margin;
    if (to + margin > room) return to + margin - room;
    return 0;
}

// Scrolls `area` so that `box` (in its viewport's coordinates) shows.
void scrollToShow(QScrollArea& area, const QRect& box) {
    const QWidget* port = area.viewport();
    const bool rtl = area.layoutDirection() == Qt::RightToLeft;
    const int dy = shiftToShow(box.top(), box.top() + box.height(), port->height(), false);
    const int dx = shiftToShow(box.left(), box.left() + box.width(), port->width(), rtl);
    if (dy != 0) area.verticalScrollBar()->setValue(area.verticalScrollBar()->value() + dy);
    // The horizontal bar counts from the leading edge: from the right in a right-to-left area.
    if (dx != 0) area.horizontalScrollBar()->setValue(area.horizontalScrollBar()->value() + (rtl ? -dx : dx));
}

// Follows the focus for the whole application: a focus change scrolls, unless a window that becomes active
// again or a pop-up that closes gives the focus back to the control that had it, or a mouse press gives it
// (the page must not move between a press and its release, or the release misses what was pressed); and so
// does a move of the current item of the list that has the focus, by key.
class FocusKeeper final : public QObject {
public:
    explicit FocusKeeper(QApplication& app) : QObject(&app) {
        app.installEventFilter(this);
        connect(&app, &QApplication::focusChanged, this, &FocusKeeper::focusMoved);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::FocusIn || type == QEvent::FocusOut) && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Seen before the widget takes it, so the reason is known when focusChanged follows.
            if (type == QEvent::FocusIn) {
                stayPut_ =
                    (reason == Qt::ActiveWindowFocusReason && left_.value(widget->window()) == widget) ||
                    reason == Qt::PopupFocusReason || reason == Qt::MouseFocusReason;
            } else if (reason == Qt::ActiveWindowFocusReason) {
                // The window goes to the background: a screen reader may move its focus meanwhile.
                left_.removeIf([](const auto& entry) { return entry.value().isNull(); });
                left_.insert(widget->window(), widget);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void focusMoved(QWidget*, QWidget* now) {
        QObject::disconnect(currentMoved_);
        const bool stayPut = stayPut_;
        stayPut_ = false;
        if (!now) return;
        if (!stayPut) bringIntoSight(*now);
        auto* view = qobject_cast<QAbstractItemView*>(now);
        if (view && view->selectionModel())
            currentMoved_ =
                connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                        [view = QPointer<QAbstractItemView>(view)] {
                            if (view && view->hasFocus() && QGuiApplication::mouseButtons() == Qt::NoButton)
                                bringIntoSight(*view);
                        });
    }

    bool stayPut_ = false;
    // The control that had the focus when its window last went to the background, by window.
    QHash<const QWidget*, QPointer<QWidget>> left_;
    QMetaObject::Connection currentMoved_;
};

} // namespace

void keepFocusInSight() {
    static QPointer<FocusKeeper> keeper;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Owned by the application: a later application gets a keeper of its own.
    if (!keeper && app) keeper = new FocusKeeper(*app);
}

void bringIntoSight(QWidget& control) {
    if (!control.isVisible()) return;
    QRect target = focusTarget(control);
    for (QWidget* w = control.parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area && area->widget() && area->widget()->isAncestorOf(&control)) {
            QWidget* port = area->viewport();
            scrollToShow(*area, QRect(control.mapTo(port, target.topLeft()), target.size()));
            // The areas around this one have to show what it shows of the control.
            const QRect shown =
                QRect(control.mapTo(port, target.topLeft()), target.size()).intersected(port->rect());
            if (shown.isEmpty()) return;
            target = QRect(control.mapFrom(port, shown.topLeft()), shown.size());
        }
        if (w->isWindow()) break;
    }
}

} // namespace ov
