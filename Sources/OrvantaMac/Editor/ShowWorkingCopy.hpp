#pragma once

// The show editor's working copy: the running show's roles, groups, talk buttons and stage cues as the
// operator edits them, with the show id and generation they were taken from (the engine refuses an edit of a
// show that no longer runs). The editor page owns it and saves it; the cards read it and change it only
// through `modify`, so that every change reaches the autosave and every card sees it.
//
// Cards never replace their rows on `changed`: they look their elements up by id, create or delete rows only
// where an element came or went, and set values in place (a field under the cursor keeps its text).

#include "OVServerKit/Engine/ShowEngine.hpp"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace ov::editor {

class ShowWorkingCopy final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShowWorkingCopy)

public:
    using Copy = ShowEngine::ShowEdit;

    explicit ShowWorkingCopy(QObject* parent = nullptr);

    // None until the page took a copy (before the model first read the show).
    const std::optional<Copy>& copy() const noexcept { return copy_; }

    // A fresh copy from the model (the page's own decision when): `replaced` then `changed`. No `edited`.
    void take(std::optional<Copy> copy);

    // Runs `change` on the copy. It returns whether the operator's edit counts (a value written, an element
    // added or deleted); then `changed` and `edited` follow. Without a copy nothing runs and `edited` follows
    // only when `editsWithoutCopy` is set (an add always counts as an edit, also without a copy).
    bool modify(const std::function<bool(Copy&)>& change, bool editsWithoutCopy = false);

    // The role row to highlight (the focus request); none when no row is highlighted.
    const std::optional<std::string>& flashRoleId() const noexcept { return flashRoleId_; }
    void setFlashRoleId(std::optional<std::string> id);

signals:
    // The copy was taken anew: cards rebuild what they show from it.
    void replaced();
    // The copy changed (an edit or a new copy): cards update in place.
    void changed();
    // The operator edited: the page schedules the save.
    void edited();
    void flashRoleIdChanged();

private:
    std::optional<Copy> copy_;
    std::optional<std::string> flashRoleId_;
};

} // namespace ov::editor
