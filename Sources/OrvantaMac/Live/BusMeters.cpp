#include "OrvantaMac/Live/BusMeters.hpp"

#include "OVDesign/OVLevelMeter.hpp"
#include "OVDesign/Theme.hpp"

#include <QPainter>

namespace ov::live {

BusPeakMeter::BusPeakMeter(PanelMeters* meters, std::string busId, bool muted, QWidget* parent)
    : QWidget(parent), meters_(meters), busId_(std::move(busId)), meter_(new OVLevelMeter(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(meterHeight);
    // The strips above and below the bar are the card's surface, painted here: nothing beneath the meter
    // is ever repainted for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMuted(muted);
}

void BusPeakMeter::setMuted(bool muted) {
    if (muted == muted_ && (muted || peaks_)) return;
    muted_ = muted;
    if (muted_) {
        QObject::disconnect(peaks_);
        peaks_ = {};
        meter_->setLevel(0.0f);
        return;
    }
    if (meters_) peaks_ = connect(meters_, &PanelMeters::busPeaksChanged, this, &BusPeakMeter::showPeak);
    showPeak();
}

float BusPeakMeter::level() const {
    return meter_->level();
}

void BusPeakMeter::showPeak() {
    if (muted_ || !meters_) return;
    const auto& peaks = meters_->busPeaks();
    const auto found = peaks.find(busId_);
    // The meters store peaks already rounded; rounding again keeps a peak set by hand to the same steps,
    // and the bar repaints only when its own value moved (another bus's peak changes nothing here).
    meter_->setLevel(found == peaks.end() ? 0.0f : PanelMeters::roundedPeak(found->second));
}

void BusPeakMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(this, Token::surface));
}

void BusPeakMeter::resizeEvent(QResizeEvent*) {
    const int top = (height() - OVLevelMeter::barHeight) / 2;
    meter_->setGeometry(0, top, width(), OVLevelMeter::barHeight);
}

StationMicMeter::StationMicMeter(PanelMeters* meters, QWidget* parent)
    : QWidget(parent), meters_(meters), meter_(new OVLevelMeter(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(OVLevelMeter::barHeight);
    setAttribute(Qt::WA_OpaquePaintEvent); // the bar covers the whole widget
    if (meters_) {
        connect(meters_, &PanelMeters::captureLevelChanged, this,
                [this] { meter_->setLevel(meters_->captureLevel()); });
        meter_->setLevel(meters_->captureLevel());
    }
}

float StationMicMeter::level() const {
    return meter_->level();
}

QSize StationMicMeter::sizeHint() const {
    return meter_->sizeHint();
}

QSize StationMicMeter::minimumSizeHint() const {
    return meter_->minimumSizeHint();
}

void StationMicMeter::resizeEvent(QResizeEvent*) {
    meter_->setGeometry(rect());
}

} // namespace ov::live
