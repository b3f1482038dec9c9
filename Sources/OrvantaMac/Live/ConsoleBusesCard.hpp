#pragma once

// The live page's mixing strip for the console speaker buses: one row per enabled bus, in the console's
// order, with its output state, name and channel, live level, gain slider, gain text and a mute switch. With
// no enabled bus the card hides itself and takes no room on the page.
//
// The rows are kept by bus id: a new console status updates them in place, and only a bus that came or went
// adds or removes a row, so a slider being dragged is never deleted under the drag nor set while held.
// Each row's mute state is the console's when the row is made (also when the card is made anew, say after
// a section switch, and with a mute still queued on the console) and follows the card's own presses after
// that. While the card is shown it asks the model for the console status at once and then once a second,
// so the output state dots follow whether the outputs play.
//
// The gain sliders take the focus from the keyboard only, in the rows' order, and the wheel moves one only
// while it has the focus: scrolling the page with the pointer over the card never changes a live gain. A row
// whose bus goes while one of its controls has the focus leaves the focus with the card.

#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <QTimer>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QSlider;
class QVBoxLayout;

namespace ov {
class OVLabel;
}

namespace ov::live {

class BusPeakMeter;
class LiveButton;

class ConsoleBusesCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleBusesCard)

public:
    explicit ConsoleBusesCard(AppModel& model, QWidget* parent = nullptr);

    // The gain slider works in tenths of a dB over the bus gain range.
    static constexpr int sliderMinimum = -600;
    static constexpr int sliderMaximum = 120;
    static constexpr int refreshIntervalMs = 1000;

    // "-∞" at -60 dB or less, else the gain with its sign and no decimals, then "dB".
    static QString gainText(double gainDb);
    // The slider position of a gain, within the slider's range (an unreadable gain is the lowest).
    static int sliderValue(double gainDb);

    // The card's own mute state of a shown bus (false for a bus it does not show).
    bool isMuted(const std::string& busId) const;
    // The shown bus ids, top to bottom.
    std::vector<std::string> shownBuses() const;
    // The row of a bus (named "busRow:<id>"; its parts are "busDot", "busName", "busChannel", "busMeter",
    // "busGain", "busGainText" and "busMute"), null for a bus not shown.
    QWidget* row(const std::string& busId) const;

    // One turn of the once-a-second status refresh, as the timer runs it.
    void refreshTick();
    bool refreshing() const { return refresh_.isActive(); }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Row {
        QWidget* widget = nullptr;
        OVStatusDot* dot = nullptr;
        OVLabel* name = nullptr;
        OVLabel* channel = nullptr;
        BusPeakMeter* meter = nullptr;
        QSlider* gain = nullptr;
        OVLabel* gainText = nullptr;
        LiveButton* mute = nullptr;
        bool muted = false;
        // The name as the console gave it (the label may show it shortened).
        std::optional<std::string> rawName;
    };

    void showBuses();
    void showPresence();
    Row makeRow(const AppModel::ConsoleBusStatus& status);
    void showRow(Row& row, const AppModel::ConsoleBusStatus& status);
    void showMute(Row& row);
    void showGainValue(Row& row);
    void gainMoved(const std::string& busId, int value);
    void mutePressed(const std::string& busId, bool muted);

    AppModel& model_;
    QVBoxLayout* stack_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
    QTimer refresh_;
};

} // namespace ov::live
