#pragma once

// The live page's card for a short text announcement to the whole crew: a one-line field (Return sends at
// normal priority) and a button for each of the three priorities. Every send hands the text, as typed, to
// the model, which drops a blank one, and empties the field. The three buttons share the row's width
// equally; where the widest label does not fit a third of it (a long word in some language), they take
// two lines, so no label is ever cut.

#include "OVDesign/OVCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

class QLineEdit;

namespace ov::live {

class LiveButton;

class AnnounceCard : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnnounceCard)

public:
    explicit AnnounceCard(AppModel& model, QWidget* parent = nullptr);

    // The longest announcement the field takes.
    static constexpr int maxTextLength = 500;

    QLineEdit* field() const { return field_; }
    // The buttons by priority (0 normal, 1 important, 2 emergency).
    LiveButton* priorityButton(int priority) const;

private:
    void send(std::int64_t priority);

    AppModel& model_;
    QLineEdit* field_;
    LiveButton* buttons_[3] = {};
};

} // namespace ov::live
