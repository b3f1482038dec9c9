#pragma once

// The next-song alert control, shared by the live setlist card and the setlist editor. Ready (no alert
// counting): a seconds field and the "alert for the next song" button; counting: one cancel button with the
// seconds left. The face follows only the model's countdown, so after a send the group stays ready until
// the alert came back from the engine.
//
// The alert names the item the host's GO would play (setTarget), so that the song announced, and played
// when the countdown ends, is the one the operator sees as next; without a target the engine chooses.
// The field takes the saved lead time each time the group comes on screen; a send takes the typed whole
// number when it lies within 1..600, shows the number sent and saves it. Any other text sends nothing and
// the note under the field says why, until the text is edited: the alert's end moves every device on to
// the next song, so it never goes out with a lead time the operator did not type.
//
// The cancel button comes where the send button was as soon as the alert is back from the engine, often
// within a double click: a press of either that follows the last one that went out within a moment
// (TwoStepGuard's) is the rest of that press and does nothing.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QWidget>

#include <optional>
#include <string>

class QLineEdit;
class QStackedLayout;

namespace ov {

class OVLabel;

namespace live {
class LiveButton;
}

class SetlistAlertGroup final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistAlertGroup)

public:
    // `clock` tells the presses of send and cancel apart (milliseconds, monotonic); tests replace it.
    explicit SetlistAlertGroup(AppModel& model, QWidget* parent = nullptr,
                               live::TwoStepGuard::Clock clock = {});

    // The item id the alert names; none lets the engine choose.
    void setTarget(std::optional<std::string> itemId) { target_ = std::move(itemId); }
    const std::optional<std::string>& target() const { return target_; }

    QLineEdit* secondsField() const { return seconds_; }
    live::LiveButton* sendButton() const { return send_; }
    live::LiveButton* cancelButton() const { return cancel_; }
    // The note that the seconds typed were not sent; hidden otherwise.
    OVLabel* refusalNote() const { return refusal_; }
    // True while an alert counts down (the cancel face).
    bool counting() const;

    // The cancel button's text for `remaining` seconds.
    static QString cancelText(std::int64_t remaining);
    // The cancel button's name for screen readers: its words, without the count or the stop sign.
    static QString cancelName();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void send();
    void cancel();
    void showCountdown();
    void showRefusal(bool shown);

    AppModel& model_;
    std::optional<std::string> target_;
    // Counts from the last press that sent an alert or its cancel.
    live::TwoStepGuard sent_;
    QStackedLayout* faces_;
    QWidget* ready_;
    QLineEdit* seconds_;
    live::LiveButton* send_;
    OVLabel* refusal_;
    live::LiveButton* cancel_;
};

} // namespace ov
