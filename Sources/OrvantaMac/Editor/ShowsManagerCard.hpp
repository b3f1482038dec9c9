#pragma once

// The show editor's shows manager: the stored shows (activate, duplicate, rename, delete), a new show, the
// system backup and restore, and the user's templates.

#include "OVDesign/OVCard.hpp"

namespace ov {
class AppModel;
}

namespace ov::editor {

class ShowsManagerCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowsManagerCard)

public:
    explicit ShowsManagerCard(AppModel& model, QWidget* parent = nullptr);

signals:
    // Emitted right before the card asks the model for anything that changes the running show (a new show,
    // an activation, a show from a template, a system restore): the editor saves a pending edit first, so
    // that it lands on the show it was made on.
    void aboutToSwitch();
    // The running show may have changed and the model holds the show that now runs: the editor takes it.
    void showSwitched();

private:
    AppModel& model_;
};

} // namespace ov::editor
