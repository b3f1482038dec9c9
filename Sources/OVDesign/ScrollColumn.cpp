#include "ScrollColumn.hpp"

#include <QHBoxLayout>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace ov {
namespace {

// A widget-resizable scroll area makes its content at least as tall as the content's minimum size hint, and
// a vertical box's minimum adds up its parts' minimums, each taken at the part's narrowest width. With parts
// whose height follows their width, the area asks the content's height for the width it gives, so the
// minimum then claims no height of its own.
class Content final : public QWidget {
public:
    using QWidget::QWidget;

    QSize minimumSizeHint() const override {
        const QSize least = QWidget::minimumSizeHint();
        return layout() && layout()->hasHeightForWidth() ? QSize(least.width(), 0) : least;
    }
};

} // namespace

ScrollColumn makeScrollColumn(QWidget* parent, const QString& name, int columnWidth, int padding,
                              int spacing) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);

    auto* content = new Content;
    content->setObjectName(name + QStringLiteral("Content"));
    auto* centred = new QHBoxLayout(content);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    auto* column = new QWidget(content);
    column->setObjectName(name + QStringLiteral("Column"));
    column->setMaximumWidth(columnWidth + 2 * padding);
    centred->addStretch(0);
    centred->addWidget(column, 1);
    centred->addStretch(0);

    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(spacing);

    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return {scroll, column, stack};
}

} // namespace ov
