#pragma once

// The setlist's time forecast on one line: a clock with the total running time, the time still to play and
// the estimated end (in bold), in small semibold muted text. Without a forecast (no item has a duration)
// the row hides and takes no room. Shared by the live setlist card and the setlist editor: the host hands
// it the forecast of the progress it has just built.
//
// When the parts do not fit the width they wrap onto a second line instead of being cut.

#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <QWidget>

#include <optional>

namespace ov {

class OVLabel;

class SetlistForecastRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistForecastRow)

public:
    explicit SetlistForecastRow(QWidget* parent = nullptr);

    // Shows `forecast`, or hides the row without one. Texts that did not change are not set again.
    void setForecast(const std::optional<SetlistForecast>& forecast);
    void setProgress(const SetlistProgress& progress) { setForecast(progress.forecast); }

    const std::optional<SetlistForecast>& forecast() const { return forecast_; }
    OVLabel* totalLabel() const { return total_; }
    OVLabel* remainingLabel() const { return remaining_; }
    OVLabel* etaLabel() const { return eta_; }

private:
    std::optional<SetlistForecast> forecast_;
    bool set_ = false;
    OVLabel* total_;
    OVLabel* remaining_;
    OVLabel* eta_;
};

} // namespace ov
