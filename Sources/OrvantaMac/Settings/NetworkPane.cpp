/*
 * Builds two stacked cards, the pairing code and the address list, and refreshes them on the
 * model's pairing signal and on a theme change. The constructor makes both cards before it reads
 * the addresses, because the refill writes into the list and the warning that the second card
 * creates. Each refill discards the rows and makes new ones from what the system reports at that
 * moment, so a row pointer taken from the pane is good only until the next refill.
 */
#include "OrvantaMac/Settings/NetworkPane.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/NetworkAddresses.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVTechText.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ov::settings {

using shell::qs;

NetworkPane::NetworkPane(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("networkPane"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(buildPairing());
    stack->addWidget(buildAddresses());
    // A click on the rotate button only asks the model; the new code reaches the label through
    // this signal. The pane is the connection's context object, so the lambda is dropped with it
    // and cannot run on a destroyed pane.
    connect(&model_, &AppModel::pairingCodeChanged, this, [this] {
        code_->setText(qs(model_.pairingCode()));
        showAddresses();
    });
    // The signal reports only later changes, so the first fill has to be made here.
    showAddresses();
}

QWidget* NetworkPane::buildPairing() {
    auto* card = new OVCard(qs(L10n::t("p.set.pairingCode")), this);
    card->setObjectName(QStringLiteral("pairingCard"));
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    code_ = new OVLabel(qs(model_.pairingCode()), OV::mono(24, QFont::Bold), Token::text, card);
    code_->setObjectName(QStringLiteral("pairingCode"));
    row->addWidget(code_);
    rotate_ =
        new live::LiveButton(qs(L10n::t("p.set.rotateCode")), live::LiveButton::Look::bordered, {}, card);
    rotate_->setObjectName(QStringLiteral("rotateCode"));
    // At once, without a question: the new code shows when the model has it.
    connect(rotate_, &QAbstractButton::clicked, this, [this] { model_.rotatePairingCode(); });
    row->addWidget(rotate_);
    row->addStretch(1);
    card->contentLayout()->addLayout(row);
    return card;
}

// Leaves the list empty and the warning's visibility undecided: both are settled by showAddresses,
// which must run after this. Where no theme is found for the pane, the addresses are still read
// again when the pairing code changes.
QWidget* NetworkPane::buildAddresses() {
    auto* card = new OVCard(qs(L10n::t("p.set.network2")), this);
    card->setObjectName(QStringLiteral("addressesCard"));
    card->contentLayout()->setSpacing(6);
    list_ = new QWidget(card);
    list_->setObjectName(QStringLiteral("addressList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(6);
    card->contentLayout()->addWidget(list_);
    warning_ = new OVLabel(qs(L10n::t("p.set.multiNetwork")), OV::caption(), Token::warn, card);
    warning_->setObjectName(QStringLiteral("multiNetworkWarning"));
    warning_->setWordWrap(true);
    card->contentLayout()->addWidget(warning_);
    hint_ = hintLabel(qs(L10n::t("p.set.bonjourHint")), card);
    hint_->setObjectName(QStringLiteral("bonjourHint"));
    card->contentLayout()->addWidget(hint_);
    // A new scheme is a redraw: the list is read again with it.
    if (Theme* theme = Theme::of(this)) connect(theme, &Theme::changed, this, &NetworkPane::showAddresses);
    return card;
}

void NetworkPane::showAddresses() {
    const std::vector<NetworkAddress> addresses = NetworkAddresses::list();
    for (const AddressRow& shown : rows_) {
        // Rows hold no control: nothing of theirs can be on the call stack.
        listLayout_->removeWidget(shown.row);
        // deleteLater acts only once control is back in the event loop. Until then the old row is
        // still a child of the list, and hiding it keeps it from being drawn among the new ones.
        shown.row->hide();
        shown.row->deleteLater();
    }
    // These pointers die with the deferred deletes; left in place, the next refill would use them
    // after that.
    rows_.clear();
    for (const NetworkAddress& entry : addresses) {
        auto* row = new QWidget(list_);
        row->setObjectName(QStringLiteral("addressRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        // The name en0 is enough for the wifi symbol, even when the entry is not flagged wireless;
        // eth0 without the flag gets the network symbol. The choice affects the symbol alone, not
        // the warning below.
        const bool wifi = entry.wireless || entry.interface == "en0";
        auto* symbol = new live::SymbolView(wifi ? QStringLiteral("wifi") : QStringLiteral("network"),
                                            Token::muted, 11, row);
        symbol->setObjectName(QStringLiteral("addressSymbol"));
        line->addWidget(symbol, 0, Qt::AlignVCenter);
        // Name and address are bounded separately, 64 each, so a long interface name cannot use up
        // the address's share.
        auto* text = new OVTechText(boundedText(qs(entry.interface), 64) + QStringLiteral(": ") +
                                        boundedText(qs(entry.address), 64),
                                    row);
        text->setObjectName(QStringLiteral("addressText"));
        text->setFont(OV::mono(12, QFont::DemiBold));
        line->addWidget(text, 0, Qt::AlignVCenter);
        line->addStretch(1);
        listLayout_->addWidget(row);
        rows_.push_back({row, symbol, text});
    }
    list_->setVisible(!addresses.empty());
    // Two networks, not two addresses: a container bridge or an alias of the same card is no second one.
    warning_->setVisible(NetworkAddresses::networkCount(addresses) >= 2);
}

} // namespace ov::settings
