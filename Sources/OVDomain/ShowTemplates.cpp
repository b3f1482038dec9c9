#include "OVDomain/ShowTemplates.hpp"

#include "OVFoundation/Text.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace ov {

namespace {

using CatalogEntry = ShowTemplates::CatalogEntry;

constexpr std::int64_t kMaxRoleCount = 12;

const CatalogEntry* findEntry(const std::vector<CatalogEntry>& catalog, const std::string& id) {
    for (const auto& entry : catalog)
        if (entry.id == id) return &entry;
    return nullptr;
}

std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The first custom colour no role wears yet (case-insensitively); when all are taken, cycle by j.
std::string pickColor(const std::vector<Role>& roles, std::int64_t j) {
    std::set<std::string> used;
    for (const auto& role : roles)
        used.insert(asciiLower(role.color));
    const auto& colors = ShowTemplates::customColors();
    for (const auto& color : colors)
        if (!used.contains(asciiLower(color))) return color;
    return colors[static_cast<std::size_t>(j % static_cast<std::int64_t>(colors.size()))];
}

Role makeRole(std::string id, std::string name, std::string color) {
    return Role{std::move(id), std::move(name), std::move(color), std::nullopt, std::nullopt};
}

} // namespace

const std::vector<CatalogEntry>& ShowTemplates::musicianCatalog() {
    static const std::vector<CatalogEntry> catalog{
        {"vocals", "סולן", "#F43F5E", std::nullopt},
        {"guitar", "גיטרה", "#F59E0B", std::nullopt},
        {"bass", "בס", "#84CC16", std::nullopt},
        {"drums", "תופים", "#06B6D4", std::nullopt},
        {"keys", "קלידים", "#8B5CF6", std::nullopt},
        {"winds", "נשיפה", "#14B8A6", std::nullopt},
        {"strings", "כלי מיתר", "#E879F9", std::nullopt},
        {"percussion", "כלי הקשה", "#FB923C", std::nullopt},
        {"backing-vocals", "שירת ליווי", "#F472B6", std::nullopt},
    };
    return catalog;
}

const std::vector<CatalogEntry>& ShowTemplates::crewCatalog() {
    static const std::vector<CatalogEntry> catalog{
        {"foh", "סאונדמן", "#10B981", "סאונד"},         {"monitors", "מוניטורים", "#22D3EE", "מוניטורים"},
        {"lighting", "תאורן", "#EAB308", "תאורה"},      {"video", "וידאו", "#3B82F6", "וידאו"},
        {"backline", "בקליינר", "#A3A3A3", "בקליין"},   {"photo", "צילום", "#C084FC", "צילום"},
        {"stage", "מנהל במה", "#0EA5E9", std::nullopt},
    };
    return catalog;
}

const std::vector<SetlistField>& ShowTemplates::baseSetlistFields() {
    static const std::vector<SetlistField> fields{{"key", "סולם"}, {"notes", "הערות"}};
    return fields;
}

const std::vector<std::string>& ShowTemplates::customColors() {
    static const std::vector<std::string> colors{"#EF4444", "#F97316", "#EAB308", "#22C55E", "#14B8A6",
                                                 "#0EA5E9", "#6366F1", "#A855F7", "#EC4899", "#64748B"};
    return colors;
}

const std::vector<ShowTemplates::Template>& ShowTemplates::builtin() {
    static const std::vector<Template> templates{
        {"band-full",
         "להקה מלאה + צוות טכני",
         "סולן, גיטרה, בס, תופים, קלידים · סאונד, מוניטורים, תאורה, וידאו, בקליין, מנהל במה",
         {{{"vocals", 1}, {"guitar", 2}, {"bass", 1}, {"drums", 1}, {"keys", 1}},
          {"foh", "monitors", "lighting", "video", "backline", "stage"},
          {},
          {}}},
        {"band-small",
         "הופעה קטנה",
         "סולן, גיטרה, קלידים · סאונדמן ומנהל במה",
         {{{"vocals", 1}, {"guitar", 1}, {"keys", 1}}, {"foh", "stage"}, {}, {}}},
        {"conference",
         "כנס והרצאות",
         "בלי נגנים · סאונד, תאורה, וידאו, צילום ומנהל במה",
         {{}, {"foh", "lighting", "video", "photo", "stage"}, {}, {}}},
        {"rehearsal",
         "חזרות",
         "כל הלהקה · סאונדמן בלבד",
         {{{"vocals", 1}, {"guitar", 1}, {"bass", 1}, {"drums", 1}, {"keys", 1}}, {"foh"}, {}, {}}},
    };
    return templates;
}

ShowTemplates::BuildResult ShowTemplates::build(const Blueprint& blueprint) {
    std::vector<Role> roles;
    std::vector<std::string> bandIds, crewIds;
    std::vector<SetlistField> customFields;
    std::int64_t j = 0;

    for (const auto& [id, requested] : blueprint.musicians) {
        const CatalogEntry* entry = findEntry(musicianCatalog(), id);
        if (!entry || requested <= 0) continue;
        const std::int64_t count = std::min(requested, kMaxRoleCount);
        for (std::int64_t n = 1; n <= count; ++n) {
            if (count == 1)
                roles.push_back(makeRole(entry->id, entry->name, entry->color));
            else
                roles.push_back(makeRole(entry->id + "-" + std::to_string(n),
                                         entry->name + " " + std::to_string(n), entry->color));
            bandIds.push_back(roles.back().id);
        }
    }

    for (const auto& choice : blueprint.customMusicians) {
        const std::string name = text::trimWhitespaceAndNewlines(choice.name);
        const std::int64_t count = std::clamp<std::int64_t>(choice.count, 0, kMaxRoleCount);
        if (name.empty() || count == 0) continue;
        for (std::int64_t n = 1; n <= count; ++n) {
            ++j;
            auto color = pickColor(roles, j);
            roles.push_back(makeRole("custom-m-" + std::to_string(j),
                                     count == 1 ? name : name + " " + std::to_string(n), std::move(color)));
            bandIds.push_back(roles.back().id);
        }
    }

    for (const auto& id : blueprint.crew) {
        const CatalogEntry* entry = findEntry(crewCatalog(), id);
        if (!entry) continue;
        if (std::any_of(roles.begin(), roles.end(), [&](const Role& r) { return r.id == entry->id; }))
            continue;
        roles.push_back(makeRole(entry->id, entry->name, entry->color));
        crewIds.push_back(entry->id);
    }

    for (const auto& choice : blueprint.customCrew) {
        const std::string name = text::trimWhitespaceAndNewlines(choice.name);
        if (name.empty()) continue;
        ++j;
        auto color = pickColor(roles, j);
        roles.push_back(makeRole("custom-c-" + std::to_string(j), name, std::move(color)));
        crewIds.push_back(roles.back().id);
        if (choice.setlistColumn) {
            std::string column = text::trimWhitespaceAndNewlines(*choice.setlistColumn);
            if (!column.empty()) customFields.push_back({"col-" + roles.back().id, std::move(column)});
        }
    }

    std::vector<Group> groups;
    if (bandIds.size() >= 2) groups.push_back({"band", "כל הלהקה", bandIds});
    if (crewIds.size() >= 2) groups.push_back({"crew", "צוות טכני", crewIds});
    if (bandIds.size() + crewIds.size() >= 2) {
        std::vector<std::string> everyone = bandIds;
        everyone.insert(everyone.end(), crewIds.begin(), crewIds.end());
        groups.push_back({"all-call", "כולם", std::move(everyone)});
    }

    std::vector<PttButton> buttons;
    for (const auto& role : roles) {
        std::int64_t position = 0;
        for (const auto& group : groups) {
            const auto& members = group.memberRoleIds;
            if (std::find(members.begin(), members.end(), role.id) == members.end()) continue;
            buttons.push_back({"btn-" + role.id + "-" + group.id, role.id, group.name, PttButtonKind::group,
                               group.id, 0, ++position});
        }
    }

    std::vector<SetlistField> fields = baseSetlistFields();
    for (const auto& id : crewIds)
        if (const CatalogEntry* entry = findEntry(crewCatalog(), id); entry && entry->setlistColumn)
            fields.push_back({"col-" + entry->id, *entry->setlistColumn});
    fields.insert(fields.end(), customFields.begin(), customFields.end());
    if (fields.size() > static_cast<std::size_t>(setlistFieldCap)) fields.resize(setlistFieldCap);

    return {std::move(roles), std::move(groups), std::move(buttons), std::move(fields)};
}

ShowConfig ShowTemplates::apply(const BuildResult& result, const ShowConfig& show) {
    ShowConfig out = show;
    out.roles = result.roles;
    out.groups = result.groups;
    out.buttons = result.buttons;
    out.setlistFields = result.setlistFields;
    if (out.setlist) {
        std::unordered_set<std::string> fieldIds;
        for (const auto& field : result.setlistFields)
            fieldIds.insert(field.id);
        for (auto& item : *out.setlist) {
            if (!item.values) continue;
            std::erase_if(*item.values, [&](const auto& entry) { return !fieldIds.contains(entry.first); });
            if (item.values->empty()) item.values.reset();
        }
    }
    // Layouts were saved for the old roles' tiles.
    out.layouts.reset();
    return out;
}

} // namespace ov
