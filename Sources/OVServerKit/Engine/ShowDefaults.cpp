/*
 * Fills a show with the production role and a direct talk button to it for each other role, and
 * builds a small sample show. The sample is assembled as plain tables first and then handed to the
 * same filling step, so it gets its production role and buttons just as a show passed in by a
 * caller does. Texts people read go through the shared translation hook; ids are fixed literals or
 * built from role ids, so references between tables hold in any language.
 */
#include "OVServerKit/Engine/ShowDefaults.hpp"

#include <algorithm>
#include <set>

namespace ov {

namespace {

constexpr const char* kProductionName = "הפקה";
constexpr const char* kProductionColor = "#8B5CF6";
constexpr const char* kTalkToProduction = "דבר עם ההפקה";

// Reads the hook anew on each call, so a text gets the hook in force when it is built. With no
// hook set, the built-in text comes back unchanged.
std::string tr(const std::string& text) {
    const auto& hook = ShowDefaults::translate;
    return hook ? hook(text) : text;
}

// "btn-<role>-production", or with "-2", "-3", ... when another button already has that id: a second
// button under one id would be unreachable (lookups take the first) and makes the show invalid.
std::string freeButtonId(const std::set<std::string>& taken, const std::string& roleId) {
    const std::string base = "btn-" + roleId + "-production";
    if (!taken.contains(base)) return base;
    for (int n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!taken.contains(candidate)) return candidate;
    }
}

} // namespace

// Running it again on its own result changes nothing: the role is found, and each other role
// already has its direct button.
void ShowDefaults::applyBuiltinDefaults(ShowConfig& show) {
    const std::string production(productionRoleId);
    auto existing =
        std::find_if(show.roles.begin(), show.roles.end(), [&](const Role& r) { return r.id == production; });
    // An existing production role keeps its name, colour and place in the list; only the flag is
    // forced on.
    if (existing == show.roles.end())
        show.roles.push_back(Role{production, tr(kProductionName), kProductionColor, std::nullopt, true});
    else
        existing->canFreeTarget = true;

    // Holds the ids of all roles' buttons, not one role's. If the button "btn-foh-production" was
    // pointed elsewhere, foh no longer reaches production and its new button becomes
    // "btn-foh-production-2".
    std::set<std::string> taken;
    for (const auto& b : show.buttons)
        taken.insert(b.id);

    // Index-based: appending buttons must not disturb the walk over the roles.
    for (std::size_t i = 0; i < show.roles.size(); ++i) {
        const std::string roleId = show.roles[i].id;
        if (roleId == production) continue;
        bool reachesProduction = false;
        // Stays empty for a role without buttons, so its first button gets position 0, while
        // negative positions still count as existing ones.
        std::optional<std::int64_t> highest;
        for (const auto& b : show.buttons) {
            if (b.roleId != roleId) continue;
            // A group or quick button aimed at production does not count; the role still gets a
            // direct one.
            if (b.kind == PttButtonKind::direct && b.targetId == production) reachesProduction = true;
            highest = highest ? std::max(*highest, b.position) : b.position;
        }
        if (reachesProduction) continue;
        std::string id = freeButtonId(taken, roleId);
        // Must come before the id is moved into the button below.
        taken.insert(id);
        show.buttons.push_back(PttButton{std::move(id), roleId, tr(kTalkToProduction), PttButtonKind::direct,
                                         production, 1, highest ? *highest + 1 : 0});
    }
}

ShowConfig ShowDefaults::demoShow() {
    // Texts are built in the order of the tables, each through the hook at the moment it is built.
    ShowConfig show;
    show.id = "demo-show";
    show.name = tr("מופע דמו");

    std::string monitors = tr("מוניטורים");
    std::string stage = tr("במה");
    show.roles = {
        Role{"foh", "FOH", "#3B82F6", std::nullopt, std::nullopt},
        Role{"monitors", std::move(monitors), "#22C55E", std::nullopt, std::nullopt},
        Role{"stage", std::move(stage), "#F97316", std::nullopt, std::nullopt},
    };
    show.groups = {Group{"crew", tr("צוות"), {"foh", "monitors", "stage"}}};

    std::string toMonitors = tr("דבר עם מוניטורים");
    std::string toFoh = tr("דבר עם FOH");
    std::string toCrew = tr("דבר עם הצוות");
    std::string upInFive = tr("עולים בעוד 5");
    std::string readyForSoundcheck = tr("מוכנים לסאונדצ'ק");
    show.buttons = {
        PttButton{"b-foh-monitors", "foh", std::move(toMonitors), PttButtonKind::direct, "monitors", 0, 0},
        PttButton{"b-monitors-foh", "monitors", std::move(toFoh), PttButtonKind::direct, "foh", 0, 0},
        PttButton{"b-stage-crew", "stage", std::move(toCrew), PttButtonKind::group, "crew", 0, 0},
        PttButton{"b-foh-quick-5", "foh", std::move(upInFive), PttButtonKind::quick, "monitors", 0, 1},
        PttButton{"b-monitors-quick-ready", "monitors", std::move(readyForSoundcheck), PttButtonKind::quick,
                  "foh", 0, 1},
    };

    std::string lights = tr("מעבר תאורה");
    std::string afterVerse = tr("אחרי הבית השני");
    std::string encoreUp = tr("עולים לאנקור");
    show.cues = std::vector<StageCue>{
        StageCue{"cue-lights", std::move(lights), std::move(afterVerse), "__all__", "#7C53FF", false, 0},
        StageCue{"cue-encore", std::move(encoreUp), std::nullopt, "stage", "#F97316", true, 1},
    };

    // The field's id is the key under which the items below store their notes.
    show.setlistFields = std::vector<SetlistField>{SetlistField{"f-notes", tr("הערות")}};

    using Values = std::map<std::string, std::string>;
    std::vector<SetlistItem> items;
    {
        std::string title = tr("שיר פתיחה");
        std::string notes = tr("אורות מלאים");
        items.push_back(SetlistItem{"s-open", std::move(title), 260, Values{{"f-notes", std::move(notes)}},
                                    std::nullopt, std::nullopt});
    }
    {
        std::string title = tr("בלדה");
        std::string notes = tr("תאורה חמה");
        items.push_back(SetlistItem{"s-ballad", std::move(title), 215, Values{{"f-notes", std::move(notes)}},
                                    std::nullopt, std::nullopt});
    }
    items.push_back(
        SetlistItem{"s-medley", tr("מדלי ריקודים"), 320, std::nullopt, std::nullopt, std::nullopt});
    items.push_back(SetlistItem{"s-break", tr("הפסקה"), std::nullopt, std::nullopt, true, std::nullopt});
    items.push_back(SetlistItem{"s-encore", tr("אנקור"), 190, std::nullopt, std::nullopt, std::nullopt});
    show.setlist = std::move(items);
    // The first value must be the id of an item in the setlist above.
    show.setlistLive = SetlistLiveState{"s-open", std::nullopt, {}, {}, 0};

    // Runs last because it reads the finished roles and buttons: foh and monitors use positions 0
    // and 1 and get their production button at 2, stage uses only 0 and gets it at 1. The
    // production role is added here, so it is not in the crew group.
    applyBuiltinDefaults(show);
    return show;
}

} // namespace ov
