#pragma once

#include "OVDomain/ShowConfig.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// Turns a short description of a production into roles, talk groups, one group button per role and
// group, and the setlist columns; holds the standard role catalogues and the built-in starting
// templates.
struct ShowTemplates {
    ShowTemplates() = delete;

    struct CatalogEntry {
        std::string id;
        std::string name;
        std::string color;
        std::optional<std::string> setlistColumn;

        bool operator==(const CatalogEntry&) const = default;
    };

    struct CustomRoleChoice {
        std::string name;
        std::int64_t count = 0;
        std::optional<std::string> setlistColumn;

        bool operator==(const CustomRoleChoice&) const = default;
    };

    // A catalogue musician and how many of them.
    struct MusicianCount {
        std::string id;
        std::int64_t count = 0;

        bool operator==(const MusicianCount&) const = default;
    };

    struct Blueprint {
        std::vector<MusicianCount> musicians;
        std::vector<std::string> crew;
        std::vector<CustomRoleChoice> customMusicians;
        std::vector<CustomRoleChoice> customCrew;

        bool operator==(const Blueprint&) const = default;
    };

    struct BuildResult {
        std::vector<Role> roles;
        std::vector<Group> groups;
        std::vector<PttButton> buttons;
        std::vector<SetlistField> setlistFields;

        bool operator==(const BuildResult&) const = default;
    };

    struct Template {
        std::string id;
        std::string name;
        std::string description;
        Blueprint blueprint;

        bool operator==(const Template&) const = default;
    };

    static constexpr std::int64_t setlistFieldCap = 12;

    static const std::vector<CatalogEntry>& musicianCatalog();
    static const std::vector<CatalogEntry>& crewCatalog();
    static const std::vector<SetlistField>& baseSetlistFields();
    static const std::vector<std::string>& customColors();
    static const std::vector<Template>& builtin();

    static BuildResult build(const Blueprint& blueprint);
    // The result's roles, groups, buttons and columns replace the show's; cells of dropped columns and
    // saved layouts go; id, name, cues and live setlist stay.
    static ShowConfig apply(const BuildResult& result, const ShowConfig& show);
};

} // namespace ov
