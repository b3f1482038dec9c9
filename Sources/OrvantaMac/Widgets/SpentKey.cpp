#include "OrvantaMac/Widgets/SpentKey.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

namespace ov::live {
namespace {

QPointer<SpentKey>& instance() {
    static QPointer<SpentKey> filter;
    return filter;
}

} // namespace

SpentKey::SpentKey(QObject* parent) : QObject(parent) {
    connect(&hold_, &KeyHold::released, this, &SpentKey::letGo);
}

void SpentKey::spend(int key) {
    if (!qApp || key == 0) return;
    if (!instance()) instance() = new SpentKey(qApp);
    instance()->take(key);
}

int SpentKey::spentKey() {
    return instance() ? instance()->key_ : 0;
}

void SpentKey::take(int key) {
    key_ = key;
    // Its press went to the shortcut that answered: the hold begins without one.
    hold_.begin(key);
    // Installed again, so that it comes before every filter installed since (they would see the repeats).
    qApp->installEventFilter(this);
}

void SpentKey::letGo() {
    key_ = 0;
    hold_.clear();
    if (qApp) qApp->removeEventFilter(this);
}

bool SpentKey::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto& key = static_cast<QKeyEvent&>(*event);
        if (key_ == 0 || key.key() != key_) return false;
        if (event->type() == QEvent::KeyRelease) {
            // The key may still be down (a pair's release): only the grace tells.
            hold_.release(key);
            return true;
        }
        const bool repeat =
            event->type() == QEvent::ShortcutOverride ? hold_.continues(key) : hold_.press(key);
        if (!repeat) {
            // A new press: the key's release got lost, or came long before. It acts as any press does.
            letGo();
            return false;
        }
        // A repeat. Its shortcut override is taken, so that no shortcut acts on it, and then the press
        // itself goes nowhere.
        if (event->type() == QEvent::ShortcutOverride) key.accept();
        return true;
    }
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) letGo();
        return false;
    case QEvent::ApplicationDeactivate:
        // Its release goes to another application.
        letGo();
        return false;
    default:
        return false;
    }
}

} // namespace ov::live
