#pragma once

// A key that answered a question acts on nothing else until it is let go.
//
// A question laid over its window (an overlay, not a window of its own) goes as soon as a key answers it, and
// the focus comes back to what was under it, with the key still down: its repeats would reach that (held
// past the repeat delay, Return would send the announcement field's text). Once `spend` is told the key, it
// takes its repeats, the release and press pairs in which X11 sends a held key, the shortcuts of those
// repeats and the key's release: none reaches a widget.
//
// The key is let go by its real release, as `KeyHold` judges it (a release that no press follows within the
// grace, by the events' own times), and the next press of it acts as always. A press without the repeat
// flag outside the grace is a new one (the release was lost on its way): it acts too. The application
// losing activation lets the key go (its release goes elsewhere).
//
// The filter sits on the application (first of all, from each `spend` on) only while a key is spent. Main
// thread only.

#include "OrvantaMac/Widgets/KeyHold.hpp"

#include <QObject>

namespace ov::live {

class SpentKey final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpentKey)

public:
    // `key` (Qt::Key), which is down now, answered a question: it acts on nothing until it is let go.
    static void spend(int key);
    // The key spent and not yet let go; 0 when none.
    static int spentKey();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SpentKey(QObject* parent);
    void take(int key);
    void letGo();

    int key_ = 0;
    KeyHold hold_{KeyHold::Ending::afterGrace};
};

} // namespace ov::live
