#include "OrvantaMac/Live/ConsoleBusesCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVLevelMeter.hpp"
#include "OVDesign/PlainText.hpp"
#include "OrvantaMac/Live/BusMeters.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ov::live {

namespace {

using shell::qs;

constexpr double kLowestGainDb = -60.0;

// A gain slider that the page's scrolling passes over: the wheel moves it only once the keyboard has put
// the focus on it, so scrolling with the pointer over the card never changes a live gain. A click does not
// take the focus from a text field either.
class GainSlider final : public QSlider {
public:
    explicit GainSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setFocusPolicy(Qt::TabFocus); }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (!hasFocus()) {
            // Left to the widgets beneath: the page scrolls.
            event->ignore();
            return;
        }
        QSlider::wheelEvent(event);
    }
};

} // namespace

ConsoleBusesCard::ConsoleBusesCard(AppModel& model, QWidget* parent)
    : OVCard(text("p.cards.busesTitle"), parent), model_(model), stack_(new QVBoxLayout) {
    setObjectName(QStringLiteral("consoleBusesCard"));
    // The card holds the focus of a row whose bus goes, without being a Tab stop of its own; a screen reader
    // reads it by its title.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(title());
    stack_->setSpacing(8);
    contentLayout()->addLayout(stack_);
    refresh_.setInterval(refreshIntervalMs);
    connect(&refresh_, &QTimer::timeout, this, &ConsoleBusesCard::refreshTick);
    connect(&model_, &AppModel::consoleStatusChanged, this, &ConsoleBusesCard::showBuses);
    // Hidden until a status brings an enabled bus.
    hide();
    showBuses();
}

QString ConsoleBusesCard::gainText(double gainDb) {
    if (!std::isfinite(gainDb) || gainDb <= kLowestGainDb) return QStringLiteral("-∞");
    // The C library's rounding (halves to even, -12.5 reads -12dB), as the format is defined; Qt's own
    // formatting would round halves away from zero.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%+.0fdB", gainDb);
    return QString::fromLatin1(buffer);
}

int ConsoleBusesCard::sliderValue(double gainDb) {
    if (!std::isfinite(gainDb)) return sliderMinimum;
    // Clamped before the conversion: a gain far outside the range must not overflow the int.
    const double tenths = std::clamp(gainDb * 10.0, double(sliderMinimum), double(sliderMaximum));
    return static_cast<int>(std::lround(tenths));
}

bool ConsoleBusesCard::isMuted(const std::string& busId) const {
    const auto found = rows_.find(busId);
    return found != rows_.end() && found->second.muted;
}

std::vector<std::string> ConsoleBusesCard::shownBuses() const {
    return order_;
}

QWidget* ConsoleBusesCard::row(const std::string& busId) const {
    const auto found = rows_.find(busId);
    return found == rows_.end() ? nullptr : found->second.widget;
}

void ConsoleBusesCard::refreshTick() {
    // Only with console outputs (without them the status is empty anyway), and not on top of bus work
    // still queued: each gain change brings a fresh status of its own.
    if (!model_.consoleManager() || model_.consoleWorkPending()) return;
    model_.refreshConsole();
}

void ConsoleBusesCard::showEvent(QShowEvent* event) {
    OVCard::showEvent(event);
    if (refresh_.isActive()) return;
    refresh_.start();
    // The first reading now, not a whole interval after the card appeared.
    refreshTick();
}

void ConsoleBusesCard::hideEvent(QHideEvent* event) {
    OVCard::hideEvent(event);
    refresh_.stop();
}

void ConsoleBusesCard::showBuses() {
    // The status notifies on every write, also with nothing changed, and also from inside a slider's own
    // signal (a gain change refreshes it): rows stay in place and are updated, never made anew.
    std::vector<const AppModel::ConsoleBusStatus*> shown;
    for (const auto& status : model_.consoleStatus())
        if (status.bus.enabled) shown.push_back(&status);

    std::vector<std::string> order;
    order.reserve(shown.size());
    for (const auto* status : shown) {
        // A bus listed twice is shown once, where it first appears.
        if (std::find(order.begin(), order.end(), status->bus.id) != order.end()) continue;
        order.push_back(status->bus.id);
        auto found = rows_.find(status->bus.id);
        if (found == rows_.end()) found = rows_.emplace(status->bus.id, makeRow(*status)).first;
        showRow(found->second, *status);
    }

    // Rows whose bus went: the row may hold the control whose signal is running, so it goes later. Its
    // focused slider or mute leaves the focus with the card: Qt would give it to the next bus's slider, whose
    // gain the arrow keys would then change.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (std::find(order.begin(), order.end(), it->first) != order.end()) {
            ++it;
            continue;
        }
        passFocus(*it->second.widget, *this);
        stack_->removeWidget(it->second.widget);
        it->second.widget->hide();
        it->second.widget->deleteLater();
        it = rows_.erase(it);
    }

    if (order != order_) {
        for (const auto& id : order)
            stack_->removeWidget(rows_.at(id).widget);
        for (const auto& id : order)
            stack_->addWidget(rows_.at(id).widget);
        // The keyboard goes through the rows as they stand: each row's slider, then its mute.
        std::vector<QWidget*> controls;
        controls.reserve(order.size() * 2);
        for (const auto& id : order)
            controls.insert(controls.end(), {static_cast<QWidget*>(rows_.at(id).gain), rows_.at(id).mute});
        chainTabs(*this, controls);
        order_ = std::move(order);
    }
    showPresence();
}

void ConsoleBusesCard::showPresence() {
    const bool present = !order_.empty();
    // Never a window of its own: without a parent the card only hides, and shows once a page takes it.
    if (isWindow()) {
        if (!present) hide();
        return;
    }
    setVisible(present);
}

bool ConsoleBusesCard::event(QEvent* event) {
    const bool handled = OVCard::event(event);
    if (event->type() == QEvent::ParentChange) showPresence();
    return handled;
}

ConsoleBusesCard::Row ConsoleBusesCard::makeRow(const AppModel::ConsoleBusStatus& status) {
    const std::string id = status.bus.id;
    Row row;
    row.widget = new QWidget(this);
    row.widget->setObjectName(QStringLiteral("busRow:") + qs(id));
    auto* line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);

    row.dot = new OVStatusDot(OVStatusDot::Kind::offline, row.widget);
    row.dot->setObjectName(QStringLiteral("busDot"));
    line->addWidget(row.dot);

    auto* titles = new QWidget(row.widget);
    titles->setFixedWidth(90);
    auto* titleStack = new QVBoxLayout(titles);
    titleStack->setContentsMargins(0, 0, 0, 0);
    titleStack->setSpacing(1);
    row.name = new OVLabel(QString(), OV::label(), Token::text, titles);
    row.name->setObjectName(QStringLiteral("busName"));
    row.channel = new OVLabel(QString(), OV::mono(10, QFont::DemiBold), Token::muted, titles);
    row.channel->setObjectName(QStringLiteral("busChannel"));
    titleStack->addWidget(row.name);
    titleStack->addWidget(row.channel);
    line->addWidget(titles);

    // The console's mute state, not a blank one: a card made anew while the console mutes a bus shows it
    // muted, and its first press unmutes it.
    row.muted = model_.isBusMuted(id);
    row.meter = new BusPeakMeter(model_.meters(), id, row.muted, row.widget);
    row.meter->setObjectName(QStringLiteral("busMeter"));
    line->addWidget(row.meter, 1);

    row.gain = new GainSlider(row.widget);
    row.gain->setObjectName(QStringLiteral("busGain"));
    row.gain->setRange(sliderMinimum, sliderMaximum);
    row.gain->setSingleStep(10);
    row.gain->setPageStep(60);
    row.gain->setFixedWidth(110);
    row.gain->setValue(sliderValue(status.bus.gainDb));
    connect(row.gain, &QSlider::valueChanged, this, [this, id](int value) { gainMoved(id, value); });
    line->addWidget(row.gain);

    row.gainText = new OVLabel(QString(), OV::mono(10, QFont::DemiBold), Token::muted, row.widget);
    row.gainText->setObjectName(QStringLiteral("busGainText"));
    row.gainText->setFixedWidth(42);
    // "+6dB" and "-∞" read left to right in every language.
    row.gainText->setLayoutDirection(Qt::LeftToRight);
    row.gainText->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    line->addWidget(row.gainText);

    row.mute = new LiveButton(QString(), LiveButton::Look::bordered, std::nullopt, row.widget);
    row.mute->setObjectName(QStringLiteral("busMute"));
    row.mute->setFont(OV::stage(15, QFont::DemiBold)); // sizes the symbol: about 18 wide
    // Checked while the bus is muted. A click and a screen reader's toggle (which sends no click) both flip
    // it: the new state is the mute the operator asks for.
    row.mute->setCheckable(true);
    connect(row.mute, &QPushButton::toggled, this, [this, id](bool muted) { mutePressed(id, muted); });
    line->addWidget(row.mute);
    showMute(row);
    showGainValue(row);
    return row;
}

void ConsoleBusesCard::showRow(Row& row, const AppModel::ConsoleBusStatus& status) {
    const ConsoleBus& bus = status.bus;
    const OVStatusDot::Kind kind = busDotKind(status.rendering, status.deviceFound);
    const bool kindChanged = row.dot->kind() != kind;
    row.dot->setKind(kind);
    // Compared with the name as the console gave it: the label may hold it shortened.
    const bool nameChanged = row.rawName != bus.name;
    if (nameChanged) {
        row.rawName = bus.name;
        row.name->setText(qs(bus.name));
        const QString shown = boundedText(qs(bus.name));
        row.meter->meter()->setAccessibleName(shown);
        row.gain->setAccessibleName(shown);
        showMute(row);
    }
    if (nameChanged || kindChanged)
        row.dot->setAccessibleName(boundedText(qs(bus.name)) + QStringLiteral(", ") + busDotStateText(kind));
    row.channel->setText(text("p.cards.channel", {{"n", std::to_string(bus.channel)}}));
    row.gainText->setText(gainText(bus.gainDb));
    // Never under the operator's hand, and not while bus work is still queued (a status read before the
    // last gain change would pull the slider back); the last reading sets it once the work is done.
    if (!row.gain->isSliderDown() && !model_.consoleWorkPending()) {
        const QSignalBlocker quiet(row.gain);
        row.gain->setValue(sliderValue(bus.gainDb));
        showGainValue(row);
    }
}

void ConsoleBusesCard::showGainValue(Row& row) {
    // The slider counts tenths of a dB; a screen reader reads the gain as the card writes it.
    const QString said = gainText(row.gain->value() / 10.0);
    if (row.gain->accessibleDescription() != said) row.gain->setAccessibleDescription(said);
}

void ConsoleBusesCard::showMute(Row& row) {
    {
        const QSignalBlocker quiet(row.mute);
        row.mute->setChecked(row.muted);
    }
    row.mute->setSymbol(row.muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2"));
    row.mute->setTint(row.muted ? std::optional<Token>(Token::danger) : std::nullopt);
    const QString tip = text(row.muted ? "p.cards.unmuteBus" : "p.cards.muteBus");
    setPlainToolTip(row.mute, tip);
    // Each row's button says which bus it mutes.
    row.mute->setAccessibleName(boundedText(qs(row.rawName.value_or(std::string()))) + QStringLiteral(", ") +
                                tip);
    row.meter->setMuted(row.muted);
}

void ConsoleBusesCard::gainMoved(const std::string& busId, int value) {
    const double gainDb = value / 10.0;
    if (const auto found = rows_.find(busId); found != rows_.end()) showGainValue(found->second);
    // The model sets the gain on its console worker and reads the status back there; without console
    // outputs it only refreshes the (empty) status.
    if (model_.consoleManager())
        model_.setBusGain(busId, gainDb);
    else
        model_.refreshConsole();
}

void ConsoleBusesCard::mutePressed(const std::string& busId, bool muted) {
    const auto found = rows_.find(busId);
    if (found == rows_.end()) return;
    Row& row = found->second;
    row.muted = muted;
    showMute(row);
    model_.setBusMuted(busId, row.muted);
}

} // namespace ov::live
