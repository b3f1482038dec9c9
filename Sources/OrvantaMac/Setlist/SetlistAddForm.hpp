#pragma once

// The one-line form under the setlist editor's list that adds a song: its title, its duration and one value
// per custom column. "+ Add song" or Return in the title field hands the typed texts to the page, which
// builds the song and appends it; the form then empties itself and gives the title field the focus for the
// next song. Return in the other fields does nothing.

#include "OVProtocol/ShowModel.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <string>
#include <utility>
#include <vector>

class QHBoxLayout;

namespace ov {

namespace live {
class LiveButton;
}
namespace editor {
class BoundLineEdit;
}

namespace setlist {

class SetlistAddForm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistAddForm)

public:
    explicit SetlistAddForm(QWidget* parent = nullptr);

    // One value field per column, in order; the texts typed under columns that stay are kept.
    void setFields(const std::vector<SetlistField>& fields);

    // Adds the typed song: nothing when the title is blank; else `addRequested`, then the form is emptied
    // and the title field takes the focus.
    void add();

    const std::vector<SetlistField>& fields() const { return fields_; }
    // The form's controls in the order Tab walks them.
    void appendTabControls(std::vector<QWidget*>& controls) const;

    editor::BoundLineEdit* titleEdit() const { return title_; }
    editor::BoundLineEdit* durationEdit() const { return duration_; }
    editor::BoundLineEdit* valueEdit(const std::string& fieldId) const;
    live::LiveButton* addButton() const { return add_; }

Q_SIGNALS:
    // The typed texts as they stand (the title not yet trimmed; values under the current columns only).
    void addRequested(const std::string& title, const std::string& duration,
                      const std::map<std::string, std::string>& values);

private:
    void showAddable();

    QHBoxLayout* row_ = nullptr;
    editor::BoundLineEdit* title_ = nullptr;
    editor::BoundLineEdit* duration_ = nullptr;
    std::vector<std::pair<std::string, QPointer<editor::BoundLineEdit>>> values_;
    std::vector<SetlistField> fields_;
    live::LiveButton* add_ = nullptr;
};

} // namespace setlist
} // namespace ov
