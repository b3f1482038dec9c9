#include "OrvantaMac/Live/AnnounceCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"
#include "OrvantaMac/Live/LiveButton.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ov::live {

AnnounceCard::AnnounceCard(AppModel& model, QWidget* parent)
    : OVCard(text("p.cards.announceTitle"), parent), model_(model) {
    setObjectName(QStringLiteral("announceCard"));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(text("p.cards.announcePlaceholder"));
    field_->setAccessibleName(field_->placeholderText());
    field_->setMaxLength(maxTextLength);
    field_->setFont(OV::stage(13));
    connect(field_, &QLineEdit::returnPressed, this, [this] { send(0); });
    stack->addWidget(field_);

    struct Priority {
        const char* key;
        const char* symbol;
        std::optional<Token> tint;
    };
    const Priority priorities[3] = {
        {"p.cards.priorityNormal", "text.bubble", std::nullopt},
        {"p.cards.priorityImportant", "megaphone.fill", Token::warn},
        {"p.cards.priorityEmergency", "exclamationmark.octagon.fill", Token::danger}};
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (int i = 0; i < 3; ++i) {
        auto* button =
            new LiveButton(text(priorities[i].key), LiveButton::Look::bordered, priorities[i].tint, this);
        button->setSymbol(QString::fromLatin1(priorities[i].symbol));
        button->setObjectName(QStringLiteral("priority:%1").arg(i));
        // Equal widths whatever the labels: each takes a third of the row and may shrink below its text.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, [this, i] { send(i); });
        row->addWidget(button, 1);
        buttons_[i] = button;
    }
    stack->addLayout(row);

    auto* hint = new OVLabel(text("p.cards.emergencyHint"), OV::caption(), Token::muted, this);
    hint->setWordWrap(true);
    stack->addWidget(hint);
    contentLayout()->addLayout(stack);
}

LiveButton* AnnounceCard::priorityButton(int priority) const {
    return priority >= 0 && priority < 3 ? buttons_[priority] : nullptr;
}

void AnnounceCard::send(std::int64_t priority) {
    model_.announce(field_->text().toStdString(), priority);
    field_->clear();
}

} // namespace ov::live
