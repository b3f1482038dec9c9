#pragma once

// Catches the warnings Qt prints when a connection or a painter is misused or a key is bound twice, for the
// span of one scope. Other warnings (the offscreen platform prints its own) pass through to the previous
// handler.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace ov::test {

class QtWarnings {
public:
    QtWarnings() : previous_(qInstallMessageHandler(&QtWarnings::handle)) { current() = this; }
    ~QtWarnings() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    // The caught messages, joined by line feeds; empty when there were none.
    QString caught() const { return caught_.join(QLatin1Char('\n')); }

private:
    static QtWarnings*& current() {
        static QtWarnings* active = nullptr;
        return active;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtWarnings* self = current();
        if (self && type != QtDebugMsg && type != QtInfoMsg &&
            (message.startsWith(QLatin1String("QPainter::")) ||
             message.startsWith(QLatin1String("QObject::connect")) ||
             message.contains(QLatin1String("Ambiguous shortcut")))) {
            self->caught_.append(message);
            return;
        }
        if (self && self->previous_) self->previous_(type, context, message);
    }

    QtMessageHandler previous_;
    QStringList caught_;
};

} // namespace ov::test
