/*
 * Maps a pane's enum value to a newly made widget, so that the caller needs none of the pane
 * classes. The audio pane is assembled here from three cards in one column, while the console view
 * comes from a function of its own, paired with a callback to run when it appears.
 */
#include "OrvantaMac/Settings/PaneViews.hpp"

#include "OrvantaMac/Settings/ConsoleSettingsView.hpp"
#include "OrvantaMac/Settings/GeneralPane.hpp"
#include "OrvantaMac/Settings/ManagersPane.hpp"
#include "OrvantaMac/Settings/NetworkPane.hpp"
#include "OrvantaMac/Settings/StationDeviceCards.hpp"
#include "OrvantaMac/Settings/TranscriptionCard.hpp"
#include "OrvantaMac/Settings/UpdatePane.hpp"
#include "OrvantaMac/Settings/VoiceEqCard.hpp"

#include <QVBoxLayout>

namespace ov::settings {

QWidget* makePaneView(SettingsPane pane, AppModel& model, QWidget* parent) {
    switch (pane) {
    case SettingsPane::general:
        return new GeneralPane(model, parent);
    case SettingsPane::audio:
        return makeAudioPane(model, parent);
    case SettingsPane::console:
        return nullptr;
    case SettingsPane::network:
        return new NetworkPane(model, parent);
    case SettingsPane::transcription:
        return new TranscriptionCard(model, parent);
    case SettingsPane::managers:
        return new ManagersPane(model, parent);
    case SettingsPane::updates:
        return new UpdatePane(model, parent);
    }
    // Reached only by a value that matches no case. The switch has no default label, so a compiler
    // that checks enum switches can point out a pane added without one.
    return nullptr;
}

QWidget* makeAudioPane(AppModel& model, QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("audioPane"));
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new StationMicCard(model, pane));
    stack->addWidget(new StationSpeakerCard(model, pane));
    stack->addWidget(makeVoiceEqCard(model, pane));
    return pane;
}

QWidget* makeVoiceEqCard(AppModel& model, QWidget* parent) {
    return new VoiceEqCard(model, parent);
}

ConsoleLayer makeConsoleLayer(AppModel& model, QWidget* parent) {
    auto* view = new ConsoleSettingsView(model, parent);
    // The callback holds a bare pointer and does not keep the view alive: it must not be called
    // after the view is deleted.
    return {view, [view] { view->appeared(); }};
}

} // namespace ov::settings
