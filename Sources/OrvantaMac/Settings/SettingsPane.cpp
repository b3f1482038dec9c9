/*
 * Maps each settings pane to its stable text name, its title and its symbol, and finds a pane
 * again from its text name. The text name is the base: both the lookup and the title's catalog key
 * are built from rawValue(), so a renamed pane changes in one place.
 */
#include "OrvantaMac/Settings/SettingsPane.hpp"

#include "OVLocale/L10n.hpp"

namespace ov::settings {

std::string_view rawValue(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "general";
    case SettingsPane::audio:
        return "audio";
    case SettingsPane::console:
        return "console";
    case SettingsPane::transcription:
        return "transcription";
    case SettingsPane::network:
        return "network";
    case SettingsPane::managers:
        return "managers";
    case SettingsPane::updates:
        return "updates";
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new pane is left out of the switch.
    return "general";
}

std::optional<SettingsPane> settingsPaneFromRawValue(std::string_view raw) {
    // The match is exact and case-sensitive: "audio" finds its pane, "Audio" does not.
    for (const SettingsPane pane : allSettingsPanes)
        if (rawValue(pane) == raw) return pane;
    return std::nullopt;
}

std::string title(SettingsPane pane) {
    return L10n::t("p.set." + std::string(rawValue(pane)));
}

QString symbolName(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("gearshape");
    case SettingsPane::audio:
        return QStringLiteral("speaker.wave.2");
    case SettingsPane::console:
        return QStringLiteral("hifispeaker.2");
    case SettingsPane::transcription:
        return QStringLiteral("text.bubble");
    case SettingsPane::network:
        return QStringLiteral("wifi");
    case SettingsPane::managers:
        return QStringLiteral("person.2.badge.key");
    case SettingsPane::updates:
        return QStringLiteral("arrow.triangle.2.circlepath");
    }
    return {};
}

} // namespace ov::settings
