#pragma once

// The panes of the settings window, in the order of its pane list. A pane is known by its raw value, the
// text of its name; its title is the catalog's "p.set." followed by that raw value.

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ov::settings {

enum class SettingsPane { general, audio, console, transcription, network, managers, updates };

inline constexpr std::array<SettingsPane, 7> allSettingsPanes{
    SettingsPane::general, SettingsPane::audio,    SettingsPane::console, SettingsPane::transcription,
    SettingsPane::network, SettingsPane::managers, SettingsPane::updates};

std::string_view rawValue(SettingsPane pane);
// Exactly one of the seven raw values; none for any other text.
std::optional<SettingsPane> settingsPaneFromRawValue(std::string_view raw);
// The pane's title in the panel language.
std::string title(SettingsPane pane);
// The name of the pane's symbol (OVSymbol).
QString symbolName(SettingsPane pane);

} // namespace ov::settings
