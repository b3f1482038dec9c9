#include "OrvantaMac/Devices/DevicesView.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/ScrollColumn.hpp"
#include "OVDesign/Theme.hpp"
#include "OVFoundation/Text.hpp"
#include "OrvantaMac/Model/PanelTime.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::devices {

using live::text;
using shell::qs;

namespace {

// Above this round trip the line turns to the warning colour.
constexpr double kSlowRoundTripMs = 120;
// The most of a device's name an accessible name carries.
constexpr qsizetype kSpokenNameLimit = 120;

const QString kSeparator = QStringLiteral(" \u00B7 ");

// The 9-point dot of a row: the good-state green while connected, else the muted colour at half strength.
class RowDot final : public QWidget {
public:
    explicit RowDot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
    void setConnected(bool connected) {
        if (connected == connected_) return;
        connected_ = connected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor colour = connected_ ? OV::ok() : Theme::color(this, Token::muted);
        if (!connected_) colour.setAlphaF(colour.alphaF() * 0.5f);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(rect()));
    }

private:
    bool connected_ = false;
};

} // namespace

QString statusLine(const DeviceStatus& status, const std::vector<Role>& roles, const QDateTime& now) {
    QStringList parts;
    // The role's name stands among the line's other parts: in an isolate of its own, so that neither its
    // direction nor anything in it reorders them.
    const QString role = isolatedText(qs(deviceRoleName(roles, status.roleId)));
    if (!status.connected) {
        parts << text("p.devices.notConnected") << role;
        // The engine's "never" is its distant past (a device read from the store that has not joined since).
        if (status.lastSeen && *status.lastSeen > ShowEngine::distantPast) {
            const std::string time = panelTime(*status.lastSeen, false, now).toStdString();
            parts << text("p.devices.lastSeen", {{"time", time}});
        }
        return parts.join(kSeparator);
    }
    parts << text("p.devices.connected") << role;
    // A round trip that is not a finite number of 64-bit range has no text: the part is left out.
    if (status.rttMs)
        if (const auto ms = text::truncated(*status.rttMs))
            parts << QString::number(*ms) + QStringLiteral("ms");
    if (status.micStatus == MicrophoneStatus::ready) parts << text("p.devices.micReady");
    if (status.micStatus == MicrophoneStatus::blocked) parts << text("p.devices.micBlocked");
    if (status.audioQuality) {
        const std::string pct = text::fixed(status.concealedPct.value_or(0.0), 1);
        switch (*status.audioQuality) {
        case AudioQuality::good:
            parts << text("p.devices.audioGood");
            break;
        case AudioQuality::fair:
            parts << text("p.devices.audioFair", {{"pct", pct}});
            break;
        case AudioQuality::poor:
            parts << text("p.devices.audioPoor", {{"pct", pct}});
            break;
        }
    }
    if (status.disconnectCount >= 1)
        parts << text("p.devices.disconnects", {{"n", std::to_string(status.disconnectCount)}});
    return parts.join(kSeparator);
}

bool warning(const DeviceStatus& status) {
    if (!status.connected) return false;
    // A NaN compares false: no warning for a round trip that has no value.
    return (status.rttMs && *status.rttMs > kSlowRoundTripMs) ||
           status.micStatus == MicrophoneStatus::blocked ||
           status.audioQuality == std::optional<AudioQuality>(AudioQuality::poor);
}

// ---- DeviceRowView
// ---------------------------------------------------------------------------------------------------

DeviceRowView::DeviceRowView(const std::string& deviceId, bool ownDevice, editor::ChoiceList* roles,
                             QWidget* parent, const live::TwoStepGuard::Clock& guardClock)
    : QWidget(parent), deviceId_(deviceId), dot_(new RowDot(this)),
      name_(new OVLabel(QString(), OV::label(), Token::text, this)),
      status_(new OVLabel(QString(), OV::stage(12), Token::muted, this)) {
    setObjectName(QStringLiteral("deviceRow:") + qs(deviceId));
    name_->setObjectName(QStringLiteral("deviceName"));
    status_->setObjectName(QStringLiteral("deviceStatus"));
    // Long names and lines take the room the row leaves them, never widening the page: the name is elided
    // on its line, a full status line wraps to a second one (only what would not fit even there is
    // elided).
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setMaximumLines(2);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    lines->addWidget(name_);
    lines->addWidget(status_);
    row->addLayout(lines, 1);
    if (ownDevice) return;

    picker_ = new editor::IdPicker(150, text("p.devices.labelRole"), this);
    picker_->setObjectName(QStringLiteral("rolePicker"));
    picker_->setChoiceList(roles);
    connect(picker_, &editor::IdPicker::picked, this, [this](const std::string& roleId) {
        // The picker keeps showing the role the model has; the new one shows once the refreshed list
        // arrives. The role the device has already is no change: assigning it again would end its talk.
        picker_->setCurrentId(roleId_);
        if (roleId == roleId_) return;
        Q_EMIT rolePicked(deviceId_, roleId);
    });
    unpair_ = new editor::TwoStepButton(text("p.devices.unpair"), text("p.devices.unpairConfirm"),
                                        Token::dangerStrong, this, guardClock);
    unpair_->setObjectName(QStringLiteral("unpair"));
    // Arming it moves no picker: the pickers of all rows stay lined up.
    unpair_->sizeToLongerLabel();
    connect(unpair_, &editor::TwoStepButton::firstClicked, this, [this] { Q_EMIT unpairArmed(deviceId_); });
    connect(unpair_, &editor::TwoStepButton::confirmed, this, [this] { Q_EMIT unpairConfirmed(deviceId_); });
    row->addWidget(picker_, 0, Qt::AlignVCenter);
    row->addWidget(unpair_, 0, Qt::AlignVCenter);
}

void DeviceRowView::showStatus(const DeviceStatus& status, const QString& line, bool warn) {
    name_->setText(cleanedRun(qs(status.name)));
    status_->setText(line);
    status_->setTone(warn ? Token::warn : Token::muted);
    connected_ = status.connected;
    static_cast<RowDot*>(dot_)->setConnected(status.connected);
    roleId_ = status.roleId;
    // Every accessible name set is announced to a screen reader: only a changed one is set.
    const QString spoken = boundedText(name_->text(), kSpokenNameLimit);
    if (spoken != spokenName_) {
        spokenName_ = spoken;
        setAccessibleName(spoken);
        if (picker_) picker_->setAccessibleName(text("p.devices.labelRole") + QStringLiteral(": ") + spoken);
        // Every row's button reads "Unpair": its description says which device it unpairs.
        if (unpair_)
            unpair_->setAccessibleDescription(text("p.devices.labelDevice") + QStringLiteral(": ") + spoken);
    }
    if (picker_) picker_->setCurrentId(status.roleId);
}

void DeviceRowView::setArmed(bool armed) {
    if (unpair_) unpair_->setArmed(armed);
}

void DeviceRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(this, Token::surface));
    p.drawRoundedRect(QRectF(rect()), OV::radiusL, OV::radiusL);
}

// ---- DevicesView
// -----------------------------------------------------------------------------------------------------

DevicesView::DevicesView(AppModel& model, QWidget* parent, live::TwoStepGuard::Clock guardClock)
    : QWidget(parent), model_(model), guardClock_(std::move(guardClock)) {
    setObjectName(QStringLiteral("page_devices"));
    setAccessibleName(text("p.devices.title"));
    buildWidgets();
    connect(&model_, &AppModel::rolesChanged, this, &DevicesView::showRoles);
    connect(&model_, &AppModel::deviceStatusesChanged, this, &DevicesView::showDevices);
    showRoles();
    // Coming on screen asks for a fresh list; the loop asks again every two seconds while the page lives,
    // without waiting for the previous answer (the model keeps one pull under way).
    refresh_.setInterval(refreshIntervalMs);
    connect(&refresh_, &QTimer::timeout, this, &DevicesView::tick);
    refresh_.start();
    model_.refreshDevices();
}

void DevicesView::buildWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const ScrollColumn page = makeScrollColumn(this, QStringLiteral("devices"), 820, 22, 14);
    page.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(page.scroll);

    auto* title = new OVLabel(text("p.devices.title"), OV::title(), Token::text, page.column);
    title->setObjectName(QStringLiteral("devicesTitle"));
    page.stack->addWidget(title);
    auto* desc = hintLabel(text("p.devices.desc"), page.column, OV::stage(13));
    desc->setObjectName(QStringLiteral("devicesDesc"));
    page.stack->addWidget(desc);

    empty_ = new QWidget(page.column);
    empty_->setObjectName(QStringLiteral("devicesEmpty"));
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(0, 18, 0, 0);
    auto* hint = hintLabel(text("p.devices.empty"), empty_, OV::stage(13));
    hint->setObjectName(QStringLiteral("devicesEmptyText"));
    emptyLayout->addWidget(hint);
    page.stack->addWidget(empty_);

    rows_ = new QWidget(page.column);
    rows_->setObjectName(QStringLiteral("deviceRows"));
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(14);
    page.stack->addWidget(rows_);
    page.stack->addStretch(1);

    roleChoices_ = new editor::ChoiceList(this);
}

DeviceRowView* DevicesView::row(const std::string& deviceId) const {
    const auto found = byId_.find(deviceId);
    return found == byId_.end() ? nullptr : found->second;
}

void DevicesView::tick() {
    // A time of today reads as a time of an earlier day once the date has changed, whether or not the
    // list changes with it.
    if (clockNow().date() != shownDay_) showDevices();
    model_.refreshDevices();
}

QDateTime DevicesView::clockNow() const {
    return (clock_ ? clock_() : QDateTime::currentDateTime()).toLocalTime();
}

void DevicesView::setClock(std::function<QDateTime()> clock) {
    clock_ = std::move(clock);
    showDevices();
}

void DevicesView::showRoles() {
    std::vector<editor::Choice> choices;
    choices.reserve(model_.roles().size());
    for (const Role& role : model_.roles())
        choices.push_back({role.id, qs(role.name)});
    // Same ids: renamed roles change one item of every picker in place; nothing is filled anew.
    roleChoices_->setChoices(choices);
    showDevices();
}

void DevicesView::showDevices() {
    const QDateTime now = clockNow();
    shownDay_ = now.date();
    const std::vector<Role>& roles = model_.roles();
    std::vector<std::string> next;
    next.reserve(model_.deviceStatuses().size());
    std::map<std::string, DeviceRowView*> kept;
    for (const DeviceStatus& status : model_.deviceStatuses()) {
        // Two records of one id (never sent by the engine) would share a row: the first one counts.
        if (kept.contains(status.deviceId)) continue;
        DeviceRowView* view = row(status.deviceId);
        if (!view) {
            const bool own = status.deviceId == model_.stationDeviceId();
            view = new DeviceRowView(status.deviceId, own, roleChoices_, rows_, guardClock_);
            ++rowsMade_;
            connect(view, &DeviceRowView::rolePicked, this,
                    [this](const std::string& deviceId, const std::string& roleId) {
                        model_.assignDevice(deviceId, roleId);
                    });
            connect(view, &DeviceRowView::unpairArmed, this,
                    [this](const std::string& deviceId) { arm(deviceId); });
            connect(view, &DeviceRowView::unpairConfirmed, this, [this](const std::string& deviceId) {
                model_.unpairDevice(deviceId);
                arm(std::nullopt);
            });
            view->setArmed(confirmUnpair_ == status.deviceId);
        }
        view->showStatus(status, statusLine(status, roles, now), warning(status));
        kept.emplace(status.deviceId, view);
        next.push_back(status.deviceId);
    }
    if (next != order_) {
        // Gone rows leave the layout and the screen at once; a row whose button is being clicked is still
        // on the call stack, so it is deleted later. The keyboard in a row that goes stays with the page:
        // Qt would hand it to the next row's controls, where an arrow key would give another device another
        // role and a Return meant for the gone device would unpair another one.
        for (auto& [id, view] : byId_)
            if (!kept.contains(id)) {
                passFocus(*view, *this);
                rowsLayout_->removeWidget(view);
                view->hide();
                view->deleteLater();
            }
        std::vector<QWidget*> controls;
        for (std::size_t i = 0; i < next.size(); ++i) {
            DeviceRowView* view = kept.at(next[i]);
            if (rowsLayout_->indexOf(view) != static_cast<int>(i)) {
                rowsLayout_->removeWidget(view);
                rowsLayout_->insertWidget(static_cast<int>(i), view);
            }
            if (view->isHidden()) view->show();
            if (view->rolePicker()) controls.push_back(view->rolePicker());
            if (editor::TwoStepButton* unpair = view->unpairButton()) {
                // The rows follow the engine's list: a question may have moved under the pointer.
                unpair->rearm();
                controls.push_back(unpair);
            }
        }
        // Tab walks the pickers and buttons as the rows stand on screen, not in the order they were made.
        chainTabs(*this, controls);
        order_ = std::move(next);
    }
    byId_ = std::move(kept);
    if (confirmUnpair_ && !byId_.contains(*confirmUnpair_)) confirmUnpair_.reset();
    empty_->setVisible(order_.empty());
    rows_->setVisible(!order_.empty());
}

void DevicesView::arm(const std::optional<std::string>& deviceId) {
    if (confirmUnpair_ == deviceId) return;
    if (confirmUnpair_)
        if (DeviceRowView* view = row(*confirmUnpair_)) view->setArmed(false);
    confirmUnpair_ = deviceId;
    if (confirmUnpair_)
        if (DeviceRowView* view = row(*confirmUnpair_)) view->setArmed(true);
}

} // namespace ov::devices
