#pragma once

// The show editor's quick start: the built-in templates and the lineup wizard, each replacing the running
// show's roles, groups, talk buttons and setlist columns.

#include "OVDesign/OVCard.hpp"

namespace ov {
class AppModel;
}

namespace ov::editor {

class QuickStartCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuickStartCard)

public:
    explicit QuickStartCard(AppModel& model, QWidget* parent = nullptr);

signals:
    // Emitted right before a lineup is sent: the editor saves a pending edit first.
    void aboutToApply();
    // The lineup runs and the model holds it: the editor takes it.
    void applied();

private:
    AppModel& model_;
};

} // namespace ov::editor
