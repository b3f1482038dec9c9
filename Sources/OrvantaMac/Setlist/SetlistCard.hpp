#pragma once

// The live setlist card: how many songs are done, the time forecast, what is on stage and what comes next,
// the countdown of a running setlist alert, the list with each item's status (a click cues an item, a click
// on the cued one removes the cue, but not the rest of a double click that cued it), GO, Skip, a two-step
// Reset and the next-song alert control.
//
// The card keeps no copy of the setlist: on the model's show or live-state change it builds a new progress
// (once per turn of the event loop, however many of those changes came together) and brings its widgets in
// line with it. Rows are kept by item id: only added items get a row, removed ones lose theirs, and a row
// is repainted only when what it shows changed. While the list is collapsed it shows 11 rows around the cue
// (or the song on stage). The cued row pulses while the card is on screen.
//
// GO plays exactly the item it names: a playable cue (marking the song on stage done), else the progress's
// next item, cued first when the engine's own advance would land elsewhere. A second GO before the first
// one's item is seen on stage goes to that item again, rather than on to the one after; the setlist page's
// GO shares that hold (SetlistGo). The done count counts the songs of the list marked done.

#include "OVDesign/OVCard.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QTimer>
#include <QVariantAnimation>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace ov {

class OVLabel;
class SetlistAlertGroup;
class SetlistForecastRow;
class SetlistLiveRow;

namespace live {
class LiveButton;
}

// One of the two slots above the list: a title, the item's title in the slot's tint ("—" without an item),
// and the item's column values when it has any.
class SetlistNowSlot final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistNowSlot)

public:
    explicit SetlistNowSlot(QWidget* parent = nullptr);

    void showItem(const QString& title, const std::optional<SetlistItem>& item,
                  const std::vector<SetlistField>& fields, Token tint);

    OVLabel* titleLabel() const { return title_; }
    OVLabel* itemLabel() const { return item_; }
    OVLabel* detailsLabel() const { return details_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OVLabel* title_;
    OVLabel* item_;
    OVLabel* details_;
};

class SetlistCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistCard)

public:
    // `clock` times Reset's confirmation and tells presses of Skip, of a row and of the alert's buttons apart
    // (milliseconds, monotonic); tests replace it.
    explicit SetlistCard(AppModel& model, QWidget* parent = nullptr, live::TwoStepGuard::Clock clock = {});

    // Brings the card in line with the model now (the model's changes do it on the next turn).
    void refresh();

    // ---- What the card shows, for tests and the benchmark ----
    QWidget* emptyHintWidget() const { return emptyHint_; }
    QWidget* contentWidget() const { return content_; }
    OVLabel* doneLabel() const { return done_; }
    SetlistForecastRow* forecastRow() const { return forecast_; }
    SetlistNowSlot* nowSlot() const { return nowSlot_; }
    SetlistNowSlot* nextSlot() const { return nextSlot_; }
    QWidget* alertBanner() const { return banner_; }
    OVLabel* alertBannerCount() const { return bannerCount_; }
    OVLabel* alertBannerText() const { return bannerText_; }
    OVLabel* hiddenAboveHint() const { return above_; }
    OVLabel* hiddenBelowHint() const { return below_; }
    live::LiveButton* listToggle() const { return toggle_; }
    live::LiveButton* goButton() const { return go_; }
    live::LiveButton* skipButton() const { return skip_; }
    live::LiveButton* resetButton() const { return reset_; }
    SetlistAlertGroup* alertGroup() const { return alertGroup_; }
    // The row widget of an item shown in the list (a live row or a divider row); null when not shown.
    QWidget* rowWidget(const std::string& itemId) const;
    SetlistLiveRow* liveRow(const std::string& itemId) const;
    // The ids of the rows shown, top to bottom.
    std::vector<std::string> shownIds() const;
    bool listExpanded() const { return expanded_; }
    bool resetArmed() const { return resetGuard_.armed(); }
    // The cued row pulses.
    bool blinking() const { return blink_.state() == QAbstractAnimation::Running; }
    const GoPlan& plan() const { return plan_; }
    // The item a GO went to while its commands are still out (from this card or the setlist page).
    const std::optional<std::string>& pendingGoTarget() const;
    // Rows made since the card was built.
    int rowsCreated() const { return rowsCreated_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Row {
        QWidget* widget = nullptr;
        bool divider = false;
    };

    void buildWidgets();
    void connectModel();
    void scheduleRefresh();
    void showAlert();
    void syncRows(const SetlistProgress& progress, const SetlistListWindow& window);
    QWidget* makeRow(const std::string& id, bool divider);
    void dropRow(std::map<std::string, Row>::iterator it);
    void setBlink(bool on);
    void applyCueFill(double alpha);
    void chainControls();
    void pressGo();
    void pressRow(const std::string& id, bool cued);
    void pressReset();
    void showReset();

    AppModel& model_;
    live::TwoStepGuard::Clock clock_;
    live::TwoStepGuard resetGuard_;
    // Each press of Skip skips a song: the second click of a double click is part of the first.
    live::TwoStepGuard skipGuard_;
    // Likewise a row's: the row turns cued under the pointer once the engine answered, and the rest of the
    // press would take the cue away again. It counts for the row last pressed.
    live::TwoStepGuard cueGuard_;
    std::optional<std::string> cuePressedId_;
    bool refreshQueued_ = false;
    bool expanded_ = false;
    bool blinkWanted_ = false;
    // The cue the card last drew; none before the content was first shown.
    std::optional<std::optional<std::string>> lastCue_;
    GoPlan plan_;
    int rowsCreated_ = 0;

    QWidget* emptyHint_;
    QWidget* content_;
    OVLabel* done_;
    SetlistForecastRow* forecast_;
    SetlistNowSlot* nowSlot_;
    SetlistNowSlot* nextSlot_;
    QWidget* banner_;
    OVLabel* bannerCount_;
    OVLabel* bannerText_;
    OVLabel* above_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    OVLabel* below_;
    live::LiveButton* toggle_;
    live::LiveButton* go_;
    live::LiveButton* skip_;
    live::LiveButton* reset_;
    SetlistAlertGroup* alertGroup_;

    std::map<std::string, Row> rows_;
    std::vector<QWidget*> order_;
    std::optional<std::string> cuedRowId_;
    QVariantAnimation blink_;
    double cueFill_;
    // The estimated end moves with the clock: the forecast is redrawn while the card is on screen.
    QTimer forecastClock_;
};

} // namespace ov
