/*
 * Builds the whole dialog in its constructor, a title at the top and a button at the bottom; a
 * click on the button runs QDialog::reject, which hides the dialog and emits finished with the
 * Rejected code.
 */
#include "OrvantaMac/Live/PreshowSheet.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"
#include "OrvantaMac/Live/LiveButton.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ov::live {

PreshowSheet::PreshowSheet(QWidget* window)
    : QDialog(window ? window->window() : nullptr), title_(nullptr), close_(nullptr) {
    setObjectName(QStringLiteral("preshowSheet"));
    // Needs an instance created with new, and pointers to it or its children dangle after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // The check reads right to left in every language.
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(text("p.preshow.title"));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(OV::space5, OV::space5, OV::space5, OV::space5);
    stack->setSpacing(OV::space4);
    title_ = new OVLabel(text("p.preshow.title"), OV::headline(), Token::text, this);
    title_->setObjectName(QStringLiteral("preshowTitle"));
    stack->addWidget(title_);
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // The stretch comes first and takes the spare width, so in this right-to-left row the button
    // ends up at the left edge.
    buttons->addStretch(1);
    close_ = new LiveButton(text("p.common.close"), LiveButton::Look::bordered, std::nullopt, this);
    close_->setObjectName(QStringLiteral("preshowClose"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close_);
    stack->addLayout(buttons);
    resize(560, 420);
}

} // namespace ov::live
