#pragma once

// The keyboard stays where the operator was when a control is replaced by another in the same place: a start
// button by the cancel button of what it started and back, a name by its rename field and back, a button by
// its question, a panel of buttons by the next one. Qt passes the focus of a control that hides on to the
// next control of its window's chain, which may be in another card (the timer's start button gave it to the
// talk bar) or be another control of the row (a rename field gave it to its column's delete button).
//
// `FocusHandOver::link(from, to)` ties a control to one that may take its place. From then on, whenever
// `from` hides in its place (hidden itself while what holds it stays on screen) with the focus on it or
// inside it, the focus goes to `to`, as Tab would bring it there. A control may be tied to several (each face
// that may follow it): the first of them on screen takes the focus. When none shows yet, the widget that
// holds `from` keeps the focus until the event loop has run what is waiting: a face shown by then takes it,
// otherwise it stays there, in the card it was in. A page or window that hides as a whole moves nothing. Show
// the coming control before hiding the going one, so that the focus goes straight over. Main thread only.

#include <QObject>
#include <QPointer>

#include <vector>

class QWidget;

namespace ov {

class FocusHandOver final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusHandOver)

public:
    // Ties `from` to `to` (the hand-over lives as long as `from`); tying them again changes nothing.
    static void link(QWidget& from, QWidget& to);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusHandOver(QWidget& from);
    // The first of the controls tied to `from` that is on screen and takes the focus.
    QWidget* shownTarget() const;
    void fromHidden();

    QWidget& from_;
    std::vector<QPointer<QWidget>> targets_;
};

} // namespace ov
