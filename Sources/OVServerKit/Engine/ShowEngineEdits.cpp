// Show edits: whole-show updates for imports and templates, and the operator's editors' edits merged into
// the running show on the strand, so that what changed meanwhile (the live setlist, tile layouts devices
// saved) stays. Every one is stored before it runs; one that cannot be stored does not run (the save's
// warning stays).

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/SetlistLogic.hpp"
#include "OVDomain/ShowTexts.hpp"
#include "OVDomain/ShowValidation.hpp"
#include "OVFoundation/Time.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"

#include <string_view>
#include <utility>

namespace ov {

namespace {

using Core = ShowEngine::Core;
using Failure = ShowEngine::ShowEditFailure;
using Result = ShowEngine::ShowEditResult;

constexpr std::string_view kShowChanged = "המופע הפעיל השתנה — העריכה לא נשמרה";

// Checks `document` and gives it the built-in defaults (engine_detail::readyToRun), stores it and runs it.
Result commit(Core& core, ShowConfig document) {
    try {
        engine_detail::readyToRun(document);
    } catch (const ValidationFault& fault) {
        return Failure{Failure::Kind::validationFault, fault.message, fault.code};
    }
    if (auto error = core.commitShowUpdate(std::move(document)))
        return Failure{Failure::Kind::saveFailed, std::move(*error), std::nullopt};
    return std::nullopt;
}

// An edit lands only on the show it was made from: the same id is not enough, since a restore or another
// activation can bring that id back with other content.
bool madeFromRunningShow(const Core& core, const std::string& showId, std::uint64_t generation) {
    return showId == core.show.id && generation == core.showGeneration;
}

Failure showChanged() {
    return Failure{Failure::Kind::showChanged, std::string(kShowChanged), std::nullopt};
}

// The live state is the engine's own (setlist actions, the cue, auto-go write it); a setlist edit, the only
// edit that can take rows away, takes away only what names rows that are gone.
void keepOnlyExistingItems(ShowConfig& merged) {
    if (!merged.setlistLive) return;
    static const std::vector<SetlistItem> none;
    SetlistLiveState kept =
        SetlistLogic::withoutMissingItems(*merged.setlistLive, merged.setlist ? *merged.setlist : none);
    if (kept == *merged.setlistLive) return;
    kept.updatedAtMs = nowMs();
    merged.setlistLive = std::move(kept);
}

bool sameSetlist(const ShowConfig& a, const ShowConfig& b) {
    return a.setlistFields == b.setlistFields && a.setlist == b.setlist && a.setlistLive == b.setlistLive;
}

// A show with the setlist editor's part merged in: stored and run as a whole update is, and then the
// setlist sent as setlist changes send it, since managers learn of it only that way.
Result commitSetlistEdit(Core& core, ShowConfig merged) {
    // Cleaned before it is compared: a list that differs only by what cleaning leaves out is no change.
    ShowTexts::clean(merged);
    keepOnlyExistingItems(merged);
    const bool setlistChanged = !sameSetlist(core.show, merged);
    const bool hadSetlist = core.show.setlist.has_value();
    if (auto failure = commit(core, std::move(merged))) return failure;
    if (setlistChanged) {
        if (core.show.setlist)
            core.broadcastSetlist();
        else if (hadSetlist)
            // The list is gone: an empty one takes its place on the devices and the managers' panels.
            core.broadcast(ServerMessage{
                SetlistSyncPayload{{}, {}, core.show.setlistLive.value_or(SetlistLiveState{})}});
    }
    return std::nullopt;
}

} // namespace

// ---- Edit records
// ---------------------------------------------------------------------------------------------------

ShowEngine::ShowEdit ShowEngine::ShowEdit::of(const RunningShow& running) {
    const ShowConfig& show = running.show;
    return ShowEdit{.showId = show.id,
                    .generation = running.generation,
                    .name = std::nullopt, // set only by an editor that renames the show
                    .roles = show.roles,
                    .groups = show.groups,
                    .buttons = show.buttons,
                    .cues = show.cues};
}

ShowEngine::SetlistEdit ShowEngine::SetlistEdit::of(const RunningShow& running) {
    const ShowConfig& show = running.show;
    return SetlistEdit{show.id, running.generation, show.setlistFields, show.setlist, show.setlistAdvance};
}

// ---- Whole shows
// ----------------------------------------------------------------------------------------------------

ShowEngine::ShowEditResult ShowEngine::Core::updateShow(const ShowConfig& edited) {
    auto failure = commit(*this, edited);
    // Another document runs now: edits made from the one before must not land on it.
    if (!failure) showGeneration += 1;
    return failure;
}

// ---- The editors' edits
// ---------------------------------------------------------------------------------------------

ShowEngine::ShowEditResult ShowEngine::Core::applyShowEdit(const ShowEdit& edit) {
    if (!madeFromRunningShow(*this, edit.showId, edit.generation)) return showChanged();
    ShowConfig merged = show;
    // The name only when the editor renamed the show: a copy of the name it read would undo a renameShow
    // made since.
    if (edit.name) merged.name = *edit.name;
    merged.roles = edit.roles;
    merged.groups = edit.groups;
    merged.buttons = edit.buttons;
    merged.cues = edit.cues;
    // The setlist and its live state stay as they run: nothing of them to prune, nothing to send.
    return commit(*this, std::move(merged));
}

ShowEngine::ShowEditResult ShowEngine::Core::applySetlistEdit(const SetlistEdit& edit) {
    if (!madeFromRunningShow(*this, edit.showId, edit.generation)) return showChanged();
    ShowConfig merged = show;
    merged.setlistFields = edit.setlistFields;
    merged.setlist = edit.setlist;
    merged.setlistAdvance = edit.setlistAdvance;
    return commitSetlistEdit(*this, std::move(merged));
}

// A lineup replaces roles, groups, buttons and setlist columns as a template does, but on the show as it
// runs now: the live setlist position devices moved since the lineup was chosen stays. The tile layouts go
// with the old roles, so this is another document, and edits made before it must not land on it.
ShowEngine::ShowEditResult ShowEngine::Core::applyLineup(const std::string& showId, std::uint64_t generation,
                                                         const ShowTemplates::BuildResult& lineup) {
    if (!madeFromRunningShow(*this, showId, generation)) return showChanged();
    auto failure = commitSetlistEdit(*this, ShowTemplates::apply(lineup, show));
    if (!failure) showGeneration += 1;
    return failure;
}

// ---- Shared with the show library and the archives
// ------------------------------------------------------------------

namespace engine_detail {

void readyToRun(ShowConfig& show) {
    // Every way a show comes in passes here, so every source is held to the same text rules.
    ShowTexts::clean(show);
    // Checked before the defaults, so that they cannot hide a fault of the document itself (they never make
    // a sound show unsound).
    ShowValidation::validate(show);
    ShowDefaults::applyBuiltinDefaults(show);
}

} // namespace engine_detail

} // namespace ov
