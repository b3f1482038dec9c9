/*
 * Keeps the search flag in an object looked up among the model's direct children.
 */
#include "OrvantaMac/Model/ModelImportSearch.hpp"

#include "OrvantaMac/Model/AppModel.hpp"

namespace ov {

ModelImportSearch& ModelImportSearch::of(AppModel& model) {
    if (auto* search = model.findChild<ModelImportSearch*>(QString(), Qt::FindDirectChildrenOnly))
        return *search;
    // The model, as parent, deletes it and lets the next call find it.
    return *new ModelImportSearch(model);
}

ModelImportSearch::ModelImportSearch(AppModel& model) : QObject(&model) {}

void ModelImportSearch::setRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    Q_EMIT runningChanged();
}

} // namespace ov
