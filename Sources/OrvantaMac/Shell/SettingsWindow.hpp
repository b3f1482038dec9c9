#pragma once

// The settings window, opened with Ctrl+, or the sidebar's settings tile. Its panes come later; until then it
// shows its title. Its content is built anew on every language switch.

#include <QWidget>

namespace ov {

class AppModel;

class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SettingsWindow)

    QWidget* content() const { return content_; }
    void rebuild();

private:
    void buildContent();

    AppModel& model_;
    QWidget* content_ = nullptr;
};

} // namespace ov
