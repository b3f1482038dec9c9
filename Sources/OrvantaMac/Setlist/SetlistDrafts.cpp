/*
 * Finds or creates the draft store as a named child of the model, and derives the key that ties
 * row edits to one show document.
 */
#include "OrvantaMac/Setlist/SetlistDrafts.hpp"

#include "OrvantaMac/Model/AppModel.hpp"

namespace ov::setlist {

namespace {
constexpr const char* kName = "ov.setlist.drafts";
}

SetlistDrafts::SetlistDrafts(QObject* parent) : QObject(parent) {
    // of() searches by this name; without it every call would make another, empty store.
    setObjectName(QLatin1String(kName));
}

SetlistDrafts& SetlistDrafts::of(AppModel& model) {
    if (auto* found = model.findChild<SetlistDrafts*>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
        return *found;
    return *new SetlistDrafts(&model);
}

std::optional<SetlistDrafts::ShowKey> SetlistDrafts::runningShow(const AppModel& model) {
    const std::optional<ShowConfig>& show = model.show();
    // A show present at generation 0 still gives no key.
    if (!show || model.showGeneration() == 0) return std::nullopt;
    return ShowKey{show->id, model.showGeneration()};
}

} // namespace ov::setlist
