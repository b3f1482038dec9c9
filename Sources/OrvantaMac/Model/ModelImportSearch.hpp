#pragma once

// Whether the model is looking for a copy of the speech model to load: from the operator's "load from a
// drive or file" until a copy was handed to the installer, the file dialog was answered, or the search came
// to nothing. Reading the media may take long (a hung mount blocks), so views keep the control that starts
// a search disabled meanwhile, and the model starts no second search beside the first.
//
// One object per model, its child, made on first use. Main thread only.

#include <QObject>

namespace ov {

class AppModel;

class ModelImportSearch final : public QObject {
    Q_OBJECT

public:
    static ModelImportSearch& of(AppModel& model);
    Q_DISABLE_COPY_MOVE(ModelImportSearch)

    bool running() const noexcept { return running_; }
    void setRunning(bool running);

Q_SIGNALS:
    void runningChanged();

private:
    explicit ModelImportSearch(AppModel& model);

    bool running_ = false;
};

} // namespace ov
