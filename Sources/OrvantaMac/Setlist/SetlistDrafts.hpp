#pragma once

// What the operator typed on the setlist editor and has not stored yet, held by the model for the editor's
// next page: the page is made afresh each time its section is chosen and whenever the language changes, and
// the paste sheet afresh at each opening, so nothing typed may live only in them.
//
// The rows' unsaved edits belong to the show they were made on (its id and the engine's generation): they
// come back only while that document still runs, never onto a show that took its place. The song typed in
// the add form, the new column's name and the paste sheet's text come back whatever runs. Nothing of it is
// written to disk.

#include "OrvantaMac/Setlist/SetlistAddForm.hpp"
#include "OrvantaMac/SetlistCore/SetlistRowDraft.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ov {

class AppModel;

namespace setlist {

class SetlistDrafts final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistDrafts)

public:
    // The model's store, made the first time it is asked for; it goes with the model.
    static SetlistDrafts& of(AppModel& model);

    // A show document as the engine runs it: edits made on one never land on another.
    struct ShowKey {
        std::string showId;
        std::uint64_t generation = 0;
        bool operator==(const ShowKey&) const = default;
    };
    // The running show of `model`; none before it was first read.
    static std::optional<ShowKey> runningShow(const AppModel& model);

    // Rows with unsaved edits when their page went, by the page's row key, with the show they were made on.
    struct Rows {
        ShowKey show;
        std::map<std::string, SetlistRowEditor> editors;
    };
    std::optional<Rows> rows;
    // The add form's texts, the new column's name and the paste sheet's text; empty when nothing waits.
    SetlistAddForm::Typed addForm;
    QString newColumn;
    QString pasteText;
    // The page that left the rows, the add form and the new column's name, while it lives: shown again, it
    // still holds them itself.
    QPointer<QObject> leftBy;

private:
    explicit SetlistDrafts(QObject* parent);
};

} // namespace setlist
} // namespace ov
