#pragma once

// The operator's main window, "Tessavane Orvanta": its content is a MainView, built anew on every language
// switch. Closing it asks the shell first, and so does bringing it forward for a question that comes while it
// is closed or minimised. Its minimum is the content's comfortable size, lowered to what its screen holds.

#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include <QMainWindow>

#include <functional>

namespace ov {

class AppModel;
class MainView;

class MainWindow final : public QMainWindow, public shell::ForwardingWindow {
    Q_OBJECT

public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(MainWindow)

    MainView* view() const { return view_; }
    // Replaces the content with a new one (a language switch); the old one goes once the loop comes round.
    void rebuild();
    // Asked when the operator closes the window: true lets it close (hide).
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }
    // Shows the window (restored when minimised) and raises it with its open questions above it, before a
    // question of its own opens while it is closed or minimised. The shell's handler does it when set: behind
    // the start-up card the window waits for the fade.
    void bringForward() override;
    void setForwardHandler(std::function<void()> handler) { forwardHandler_ = std::move(handler); }
    // Makes the minimum MainView::minimumContent, lowered to the room `area` (a screen's usable area) leaves
    // the window inside its frame. Done with the window's own screen when it is shown, framed or moved, when
    // it goes to another screen and when that screen's panels change (then a window larger than the room is
    // also made to fit).
    void fitScreen(const QRect& area, bool resize = false);

Q_SIGNALS:
    void settingsRequested();
    void rebuilt();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildView();

    AppModel& model_;
    MainView* view_ = nullptr;
    std::function<bool()> closeHandler_;
    std::function<void()> forwardHandler_;
};

} // namespace ov
