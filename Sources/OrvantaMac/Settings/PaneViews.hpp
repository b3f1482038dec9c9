#pragma once

// What the settings window shows for each pane: the one place where the panes' views are made.

#include "OrvantaMac/Settings/SettingsPane.hpp"

#include <functional>

class QWidget;

namespace ov {
class AppModel;
}

namespace ov::settings {

// The content of `pane` under its title in the scrolling area, made afresh each time the pane is chosen;
// null for the console pane, whose view is the window's console layer.
QWidget* makePaneView(SettingsPane pane, AppModel& model, QWidget* parent);

// The audio pane: the station microphone and speaker cards and the voice equaliser card, 12 apart.
QWidget* makeAudioPane(AppModel& model, QWidget* parent);
// The voice equaliser card of the audio pane.
QWidget* makeVoiceEqCard(AppModel& model, QWidget* parent);

// The console pane's view: made with the window's content and kept as long as it. `appeared` runs each
// time the window comes into view (and when the content is made anew while the window is shown).
struct ConsoleLayer {
    QWidget* view = nullptr;
    std::function<void()> appeared;
};
ConsoleLayer makeConsoleLayer(AppModel& model, QWidget* parent);

} // namespace ov::settings
