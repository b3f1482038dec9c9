#include "OrvantaMac/Live/DevicesCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::live {

using shell::qs;

namespace {

// The most of a device's name an accessible name carries.
constexpr qsizetype kSpokenNameLimit = 120;

} // namespace

DeviceRowView::DeviceRowView(const std::string& deviceId, QWidget* parent)
    : QWidget(parent), deviceId_(deviceId), dot_(new OVStatusDot(OVStatusDot::Kind::offline, this)),
      name_(new OVLabel(QString(), OV::label(), Token::text, this)),
      role_(new OVLabel(QString(), OV::caption(), Token::muted, this)),
      mute_(new LiveButton(QString(), LiveButton::Look::bordered, Token::warn, this)) {
    setObjectName(QStringLiteral("deviceRow"));
    // The row fills its own surface: a dot or a label that changes repaints the row, not the card and the
    // page beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    name_->setObjectName(QStringLiteral("deviceName"));
    role_->setObjectName(QStringLiteral("deviceRole"));
    // Long names are elided to the room the row leaves them, not widening the card.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    role_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    mute_->setObjectName(QStringLiteral("muteDevice"));
    mute_->setSymbol(QStringLiteral("mic.slash.fill"));
    mute_->setFont(OV::stage(11));
    // The tool tip says what the button does; its accessible name also says which device (set with the name).
    setPlainToolTip(mute_, text("p.cards.muteDeviceHelp"));
    // Hidden while the device is offline, in its place: a device that comes or goes leaves the row's size,
    // and every other row, as they are.
    QSizePolicy keep = mute_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    mute_->setSizePolicy(keep);
    mute_->hide();
    connect(mute_, &QPushButton::clicked, this, [this] { Q_EMIT muteRequested(deviceId_); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    lines->addWidget(name_);
    lines->addWidget(role_);
    row->addLayout(lines, 1);
    row->addWidget(mute_, 0, Qt::AlignVCenter);
}

void DeviceRowView::showRow(const AppModel::DeviceRow& row, const QString& roleName) {
    dot_->setKind(row.connected ? OVStatusDot::Kind::connected : OVStatusDot::Kind::offline);
    // Names from the devices and the show, each on its own line: without line breaks or direction controls,
    // so that none is drawn turned around or runs into the line beside it.
    name_->setText(cleanedRun(qs(row.name)));
    role_->setText(cleanedRun(roleName));
    // Every accessible name set is announced to a screen reader: only a changed one is set.
    const QString name = boundedText(name_->text(), kSpokenNameLimit);
    const QString state = text(row.connected ? "p.live.connected" : "p.live.disconnected");
    const QString dotName = name + QStringLiteral(", ") + state;
    if (dot_->accessibleName() != dotName) dot_->setAccessibleName(dotName);
    // The button's name says which device it mutes, so that one row's button is told from the others.
    const QString help = text("p.cards.muteDeviceHelp");
    const QString muteName = name.isEmpty() ? help : help + QStringLiteral(": ") + name;
    if (mute_->accessibleName() != muteName) mute_->setAccessibleName(muteName);
    if (mute_->isVisibleTo(this) != row.connected) mute_->setVisible(row.connected);
}

void DeviceRowView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Theme::color(this, Token::surface));
}

DevicesCard::DevicesCard(AppModel& model, QWidget* parent)
    : OVCard(text("p.cards.devicesTitle"), parent), model_(model) {
    setObjectName(QStringLiteral("devicesCard"));
    // The card holds the focus of a mute button whose device leaves, without being a Tab stop of its own; a
    // screen reader reads it by its title.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(title());
    empty_ = emptyHint(text("p.cards.devicesEmpty"), this);
    contentLayout()->addWidget(empty_);
    rows_ = new QWidget(this);
    rows_->setObjectName(QStringLiteral("deviceRows"));
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    contentLayout()->addWidget(rows_);

    connect(&model_, &AppModel::deviceRowsChanged, this, &DevicesCard::showDevices);
    connect(&model_, &AppModel::rolesChanged, this, &DevicesCard::showDevices);
    showDevices();
}

DeviceRowView* DevicesCard::row(const std::string& deviceId) const {
    const auto found = byId_.find(deviceId);
    return found == byId_.end() ? nullptr : found->second;
}

std::vector<std::string> DevicesCard::rowOrder() const {
    std::vector<std::string> order;
    order.reserve(shown_.size());
    for (const auto& shown : shown_)
        order.push_back(shown.row.deviceId);
    return order;
}

void DevicesCard::showDevices() {
    std::vector<Shown> next;
    next.reserve(model_.deviceRows().size());
    for (const auto& row : model_.deviceRows()) {
        // Two rows of one id (never sent by the engine) would share a widget: the first one counts.
        if (std::any_of(next.begin(), next.end(),
                        [&](const Shown& shown) { return shown.row.deviceId == row.deviceId; }))
            continue;
        next.push_back({row, qs(deviceRoleName(model_.roles(), row.roleId))});
    }
    // The list is written again on every import and pull that found a change anywhere: an equal list
    // touches no widget.
    if (built_ && next == shown_) return;
    built_ = true;

    const bool reordered =
        next.size() != shown_.size() ||
        !std::equal(next.begin(), next.end(), shown_.begin(),
                    [](const Shown& a, const Shown& b) { return a.row.deviceId == b.row.deviceId; });
    std::map<std::string, DeviceRowView*> kept;
    for (const auto& shown : next) {
        DeviceRowView* view = row(shown.row.deviceId);
        if (!view) {
            view = new DeviceRowView(shown.row.deviceId, rows_);
            connect(view, &DeviceRowView::muteRequested, this,
                    [this](const std::string& deviceId) { model_.muteDevice(deviceId); });
        }
        // A device that goes offline takes its button away: its focus stays in the card, where Qt would hand
        // it to the next device's button (a later Return would mute another device).
        if (!shown.row.connected) passFocus(*view->muteButton(), *this);
        view->showRow(shown.row, shown.roleName);
        kept.emplace(shown.row.deviceId, view);
    }
    if (reordered) {
        // Gone rows leave at once from the layout and the screen; a row whose button is being clicked is
        // still on the call stack, so it is deleted later.
        for (auto& [id, view] : byId_)
            if (!kept.contains(id)) {
                passFocus(*view, *this);
                rowsLayout_->removeWidget(view);
                view->hide();
                view->deleteLater();
            }
        for (std::size_t i = 0; i < next.size(); ++i) {
            DeviceRowView* view = kept.at(next[i].row.deviceId);
            if (rowsLayout_->indexOf(view) != static_cast<int>(i)) {
                rowsLayout_->removeWidget(view);
                rowsLayout_->insertWidget(static_cast<int>(i), view);
            }
            if (view->isHidden()) view->show();
        }
        // Tab walks the mute buttons as the rows stand on screen, not in the order they were made. A hidden
        // button is passed over by Tab, and keeps its place for when its device connects.
        std::vector<QWidget*> buttons;
        buttons.reserve(next.size());
        for (const auto& shown : next)
            buttons.push_back(kept.at(shown.row.deviceId)->muteButton());
        chainTabs(*this, buttons);
    }
    byId_ = std::move(kept);
    shown_ = std::move(next);
    empty_->setVisible(shown_.empty());
    rows_->setVisible(!shown_.empty());
}

} // namespace ov::live
