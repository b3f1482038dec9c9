#pragma once

// The live page's card for firing the active show's stage cues. Above the cues, the standby countdown
// (presets and minute and second steppers); one row per cue with its target, a Standby and a GO button
// (which every row has alike: screen readers read which cue each fires from its description);
// under them, while the model has a last sent alert, who has acknowledged it, buttons to acknowledge on a
// role's behalf (as many rows of them as the roles need) and a button that clears the alert from every
// screen.
//
// The card reads the model and calls it; it keeps no copy of the model's values beyond what tells it
// whether a part must be rebuilt. The cue rows are rebuilt only when the cues or groups change, their
// target texts when the roles change, the acknowledgement panel when the alert, its targets or its
// acknowledgements change. Controls made later take their place in the window's Tab order as the card reads.
// A control that goes while it has the focus hands it on, never to nothing nor to a control that would send a
// cue: an acknowledged role's button to the button now in its place, a rebuilt row's button to the same
// button of the new row, the hidden steppers to the "None" preset, and what is left of nothing to the card.

#include "OVDesign/OVCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <QPointer>

#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace ov {
class FlowLayout;
class OVLabel;
} // namespace ov

namespace ov::live {

class LiveButton;
class LiveStepper;
class SymbolView;

class CueCard : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CueCard)

public:
    explicit CueCard(AppModel& model, QWidget* parent = nullptr);

    struct QuickCountdown {
        int seconds;
        QString label;
    };
    // The presets, in their order ("None" in the current language).
    static std::vector<QuickCountdown> quickCountdowns();

    // Seconds of the standby countdown; 0 is none.
    int cueCountdown() const { return cueCountdown_; }
    // Clamped to what the steppers can show (0 to 30:55).
    void setCueCountdown(int seconds);
    QString countdownText() const;

    // The display text of a cue's target.
    QString targetName(const std::string& target) const;

    // The active show's cues, stable-sorted by position.
    static std::vector<StageCue> sortedCues(const std::optional<ShowConfig>& show);

    static constexpr int maxCountdown = 30 * 60 + 55;
    // Between the pending roles' buttons, along a row and between rows.
    static constexpr int pendingSpacing = 5;

private:
    void showChanged();
    void rebuildCues();
    void refreshTargets();
    void refreshCountdown();
    void refreshAckPanel();
    // Puts the card's controls, made at different times, in its reading order in the window's Tab order.
    void chainControls();

    AppModel& model_;
    int cueCountdown_ = 0;

    // What the rows were built from.
    std::vector<StageCue> cues_;
    std::vector<Group> groups_;
    bool built_ = false;

    QWidget* empty_ = nullptr;
    QWidget* body_ = nullptr;
    std::vector<std::pair<int, LiveButton*>> presets_;
    QWidget* stepperBlock_ = nullptr;
    LiveStepper* minutes_ = nullptr;
    LiveStepper* seconds_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    struct CueRow {
        std::string id;
        std::string target;
        OVLabel* targetLabel;
        LiveButton* standby;
        LiveButton* go;
        QString label;
    };
    // Gives the row's buttons the description that tells them from every other row's.
    void describeRow(const CueRow& row);
    std::vector<CueRow> cueRows_;

    QWidget* ackPanel_ = nullptr;
    SymbolView* ackSymbol_ = nullptr;
    OVLabel* ackHeader_ = nullptr;
    LiveButton* clearButton_ = nullptr;
    QWidget* pendingRow_ = nullptr;
    FlowLayout* pendingLayout_ = nullptr;
    // The pending role ids and the names their buttons show.
    std::vector<std::pair<std::string, std::string>> pending_;
};

} // namespace ov::live
