#pragma once

// The one-line form under the setlist editor's list that adds a song: its title, its duration and one value
// per custom column. "+ Add song" or Return in the title field hands the typed texts to the page, which
// builds the song and appends it, and the title field keeps the focus. The form empties itself for the next
// song once the page reports the song stored; a refused add leaves the texts to be corrected. Return in the
// other fields does nothing.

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
    // The texts of the form, as typed (values under the current columns only, empty ones left out).
    struct Typed {
        std::string title;
        std::string duration;
        std::map<std::string, std::string> values;
        bool empty() const { return title.empty() && duration.empty() && values.empty(); }
        bool operator==(const Typed&) const = default;
    };

    explicit SetlistAddForm(QWidget* parent = nullptr);

    // One value field per column, in order; the texts typed under columns that stay are kept.
    void setFields(const std::vector<SetlistField>& fields);

    // Adds the typed song: nothing when the title is blank or the same texts are already on their way;
    // else `addRequested`, and the title field takes the focus.
    void add();
    // The page's answer to one `addRequested` with these texts: stored or not. A stored song empties the
    // form when it still shows the song's texts.
    void addSettled(const std::string& title, const std::string& duration,
                    const std::map<std::string, std::string>& values, bool stored);

    const std::vector<SetlistField>& fields() const { return fields_; }
    // What the form holds that is not stored nor on its way to be: its texts, or nothing when they are
    // those of an add still under way (they leave with it).
    Typed unsent() const;
    // Shows texts typed earlier (values only under the columns the form has now).
    void restore(const Typed& typed);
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
    Typed typed() const;
    void showAddable();

    QHBoxLayout* row_ = nullptr;
    editor::BoundLineEdit* title_ = nullptr;
    editor::BoundLineEdit* duration_ = nullptr;
    std::vector<std::pair<std::string, QPointer<editor::BoundLineEdit>>> values_;
    std::vector<SetlistField> fields_;
    live::LiveButton* add_ = nullptr;
    // The adds handed to the page and not yet answered.
    std::vector<Typed> onTheirWay_;
};

} // namespace setlist
} // namespace ov
