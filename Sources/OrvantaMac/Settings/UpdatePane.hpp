#pragma once

// The settings window's updates pane: the installed version, a button that asks the update server whether a
// newer version exists, the answer, a link that opens the download in the web browser, and the fixed note
// that the system never updates itself. Only the button starts a check; the pane is made afresh each time
// it is chosen, so it always opens without a result.
//
// The check waits on the network, so the model runs it on a worker; the answer comes back to the main
// thread and is shown only while this pane still exists. The manifest's message and notes come from the
// network and are shown as plain text.

#include "OVServerKit/Network/UpdateCheck.hpp"

#include <QWidget>

#include <optional>

namespace ov {
class AppModel;
class OVLabel;
namespace live {
class LiveButton;
class SymbolView;
} // namespace live
} // namespace ov

namespace ov::settings {

class UpdatePane final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdatePane)

public:
    explicit UpdatePane(AppModel& model, QWidget* parent = nullptr);

    // Starts a check: the previous result disappears at once, the button waits until the answer arrives.
    void check();
    bool isChecking() const { return checking_; }
    const std::optional<UpdateCheck::Status>& status() const { return status_; }

private:
    class NotesBox;

    void buildWidgets();
    void showChecking();
    void showStatus();
    void openDownload();

    AppModel& model_;
    bool checking_ = false;
    std::optional<UpdateCheck::Status> status_;

    OVLabel* installed_ = nullptr;
    live::LiveButton* checkButton_ = nullptr;
    QWidget* resultRow_ = nullptr;
    live::SymbolView* stateSymbol_ = nullptr;
    OVLabel* message_ = nullptr;
    live::LiveButton* download_ = nullptr;
    NotesBox* notesBox_ = nullptr;
    OVLabel* notes_ = nullptr;
};

} // namespace ov::settings
