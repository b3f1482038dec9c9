#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace ov::shell {

namespace {

// How far the shown modal `dialog` stands from `window`: 1 for a question of the window itself, 2 for a
// question of one of its questions, and so on; 0 for a question of the whole application that belongs to no
// window; -1 when it does not hold the window.
int questionDepth(const QWidget& dialog, const QWidget& window) {
    if (&dialog == &window) return -1;
    int depth = 1;
    for (const QWidget* parent = dialog.parentWidget(); parent; ++depth) {
        const QWidget* owner = parent->window();
        if (owner == &window) return depth;
        parent = owner->parentWidget();
    }
    return dialog.windowModality() == Qt::ApplicationModal ? 0 : -1;
}

} // namespace

QList<QWidget*> openQuestions(const QWidget& window) {
    QList<QWidget*> questions;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->isModal() && questionDepth(*widget, window) >= 0)
            questions.append(widget);
    // A question of a question goes above the one it belongs to, and the newest (the top of the
    // application's modal stack) above the others.
    const QWidget* newest = QApplication::activeModalWidget();
    std::stable_sort(questions.begin(), questions.end(), [&](const QWidget* a, const QWidget* b) {
        const int depthA = questionDepth(*a, window);
        const int depthB = questionDepth(*b, window);
        if (depthA != depthB) return depthA < depthB;
        return b == newest && a != newest;
    });
    return questions;
}

void keepQuestionsAbove(QWidget& window) {
    const QList<QWidget*> questions = openQuestions(window);
    for (QWidget* question : questions)
        question->raise();
    QWidget& active = questions.isEmpty() ? window : *questions.back();
    active.activateWindow();
}

void bringForward(QWidget& window) {
    if (window.isMinimized()) window.showNormal();
    window.show();
    window.raise();
    keepQuestionsAbove(window);
}

void bringBack(QWidget& window) {
    if (!window.isHidden() && !window.isMinimized()) return;
    if (auto* forwarding = dynamic_cast<ForwardingWindow*>(&window))
        forwarding->bringForward();
    else
        bringForward(window);
}

bool holdsQuestions(const QWidget& window) {
    const Qt::WindowType type = window.windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

} // namespace ov::shell
