#include "OrvantaMac/Model/PanelMeters.hpp"

#include <cmath>

namespace ov {

float PanelMeters::roundedPeak(float peak) {
    // In double, so that a float such as 0.125 lands exactly on its half.
    return static_cast<float>(std::round(static_cast<double>(peak) * 100.0) / 100.0);
}

void PanelMeters::update(float captureLevel, const BusPeaks& busPeaks) {
    const float stored = captureLevel_;
    if (std::fabs(captureLevel - stored) > 0.01f || (captureLevel == 0.0f && stored != 0.0f))
        setCaptureLevel(captureLevel);

    BusPeaks rounded;
    for (const auto& [bus, peak] : busPeaks)
        rounded.emplace_hint(rounded.end(), bus, roundedPeak(peak));
    setBusPeaks(std::move(rounded));
}

} // namespace ov
