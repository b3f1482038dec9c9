#pragma once

// The operator's main window, "Tessavane Orvanta": its content is a MainView, built anew on every language
// switch. Closing it asks the shell first.

#include <QMainWindow>

#include <functional>

namespace ov {

class AppModel;
class MainView;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(MainWindow)

    MainView* view() const { return view_; }
    // Replaces the content with a new one (a language switch); the old one goes once the loop comes round.
    void rebuild();
    // Asked when the operator closes the window: true lets it close (hide).
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }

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
};

} // namespace ov
