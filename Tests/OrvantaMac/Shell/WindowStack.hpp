#pragma once

// The stacking order of the application's windows as a desktop without a window manager keeps it: a window
// goes to the top when it is shown or raised, and nothing else moves it (no manager keeps a dialog above the
// window it belongs to). The offscreen platform the tests run on keeps no order of its own, so it is read
// from the windows' Show and ZOrderChange events while the stack lives; a spontaneous Show only reports what
// the window system did (a window it restored), which asks for no place. With the active window, this is
// what tells whether the operator sees a question and can answer it.

#include "ShellTestSupport.hpp"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace ov::test {

class WindowStack : public QObject {
public:
    WindowStack() { qApp->installEventFilter(this); }
    ~WindowStack() override { qApp->removeEventFilter(this); }
    WindowStack(const WindowStack&) = delete;
    WindowStack& operator=(const WindowStack&) = delete;

    // The shown windows, the bottom one first.
    QList<QWidget*> shown() const {
        QList<QWidget*> windows;
        for (const QPointer<QWidget>& window : order_)
            if (window && window->isVisible()) windows.append(window.data());
        return windows;
    }
    QWidget* top() const {
        const QList<QWidget*> windows = shown();
        return windows.isEmpty() ? nullptr : windows.back();
    }
    // The shown windows from the bottom, by object name (for failure messages).
    QString names() const {
        QStringList names;
        for (const QWidget* window : shown())
            names << (window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                                     : window->objectName());
        return names.join(QStringLiteral(" < "));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool shown = event->type() == QEvent::Show && !event->spontaneous();
        if (!shown && event->type() != QEvent::ZOrderChange) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow()) return false;
        order_.removeAll(widget);
        order_.append(widget);
        return false;
    }

private:
    QList<QPointer<QWidget>> order_;
};

// `question` is what the operator sees and answers: shown, on top of every shown window, active, the modal
// widget that takes the input, and above its own window, which is shown and not minimised.
inline void expectAnswerable(const WindowStack& stack, QWidget* question) {
    ASSERT_NE(question, nullptr) << "no question";
    // The platform tells of activations on a later turn: the last one told is the one that counts.
    const bool active = QTest::qWaitFor([&] { return QApplication::activeWindow() == question; }, kWaitMs);
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(active && QApplication::activeWindow() == question)
        << "active: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), question);
    EXPECT_EQ(stack.top(), question) << stack.names().toStdString();
    ASSERT_NE(question->parentWidget(), nullptr) << "a question on no window is kept above none";
    QWidget* owner = question->parentWidget()->window();
    EXPECT_TRUE(owner->isVisible()) << owner->objectName().toStdString();
    EXPECT_FALSE(owner->isMinimized()) << owner->objectName().toStdString();
    const QList<QWidget*> shown = stack.shown();
    EXPECT_LT(shown.indexOf(owner), shown.indexOf(question)) << stack.names().toStdString();
}

} // namespace ov::test
