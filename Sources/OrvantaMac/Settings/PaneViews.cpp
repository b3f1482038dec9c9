#include "OrvantaMac/Settings/PaneViews.hpp"

#include "OrvantaMac/Settings/GeneralPane.hpp"
#include "OrvantaMac/Settings/NetworkPane.hpp"
#include "OrvantaMac/Settings/StationDeviceCards.hpp"
#include "OrvantaMac/Shell/ShellStyle.hpp"

#include "OVDesign/OVCard.hpp"
#include "OVLocale/L10n.hpp"

#include <QVBoxLayout>

namespace ov::settings {

namespace {

// Stands for a view that is not in the application yet: a card with the pane's title.
QWidget* placeholderCard(const QString& name, const QString& title, QWidget* parent) {
    auto* card = new OVCard(title, parent);
    card->setObjectName(QStringLiteral("placeholder_") + name);
    return card;
}

QString rawName(SettingsPane pane) {
    const std::string_view raw = rawValue(pane);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

} // namespace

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
    case SettingsPane::transcription: // TranscriptionCard
    case SettingsPane::managers:      // ManagersPane
    case SettingsPane::updates:       // UpdatePane
        return placeholderCard(rawName(pane), shell::qs(title(pane)), parent);
    }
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

QWidget* makeVoiceEqCard(AppModel&, QWidget* parent) {
    // VoiceEqCard
    return placeholderCard(QStringLiteral("voiceEq"), shell::qs(L10n::t("p.veq.title")), parent);
}

ConsoleLayer makeConsoleLayer(AppModel&, QWidget* parent) {
    // ConsoleSettingsView, with `appeared` calling its appeared().
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("consolePlaceholder"));
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->addWidget(
        placeholderCard(QStringLiteral("console"), shell::qs(title(SettingsPane::console)), view));
    stack->addStretch(1);
    return {view, [] {}};
}

} // namespace ov::settings
