#pragma once

// Small pieces of the setlist editor page: a text on a capsule (the fixed column chips and the status
// line), a custom column's chip with its rename field and its removal question, the live bar's rounded
// panel, and the value fields the rows and the add form keep per column.

#include "OVDesign/Theme.hpp"
#include "OVProtocol/ShowModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QPointer>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class QLineEdit;

namespace ov {

class OVLabel;

namespace live {
class LiveButton;
}
namespace editor {
class BoundLineEdit;
}

namespace setlist {

// A cell that grows with its row from a minimum width: the same policy in the header, in every row and in
// the add form, so that the layouts give equal cells equal widths.
void growing(QWidget* cell, int minimum);

// One value field per custom column, kept by the column's id.
using ValueEdits = std::vector<std::pair<std::string, QPointer<editor::BoundLineEdit>>>;
// The field `values` holds for `field`'s column, taken out of `values` (its slot left empty) and showing the
// column's name as its placeholder and accessible name; null when there is none, for a new one to be made.
editor::BoundLineEdit* takeValueEdit(ValueEdits& values, const SetlistField& field);

// A text on a capsule filled with a colour at an opacity; wraps onto more lines when the line is too narrow
// for it.
class CapsuleLabel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CapsuleLabel)

public:
    CapsuleLabel(const QString& text, Token tone, Token fill, qreal fillAlpha, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    Token tone() const { return tone_; }
    // The text's colour and the fill's colour (at the fill's opacity).
    void setTones(Token tone, Token fill);
    OVLabel* label() const { return label_; }

    // One line of the whole text; given less width, as high as the wrapped text needs.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OVLabel* label_;
    Token tone_;
    Token fill_;
    qreal fillAlpha_;
};

// A custom column's chip: its name (a click starts the rename) or the rename field (Return commits, Escape
// leaves it), and its "xmark" (a click asks) or the removal question (a click more than a moment after it
// showed removes: the second click of a double click on the "xmark" is no answer). The page decides which
// column is renamed and which asks; the chip reports the operator's clicks. Whichever part takes another's
// place takes the keyboard with it: the name gets it back from the field, the "xmark" from the question.
class FieldChip final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FieldChip)

public:
    // `guardClock` times the removal's confirmation.
    FieldChip(std::string fieldId, const QString& label, QWidget* parent = nullptr,
              live::TwoStepGuard::Clock guardClock = {});

    const std::string& fieldId() const { return fieldId_; }
    QString label() const { return label_; }
    void setLabel(const QString& label);

    // Shows the rename field with the label in it and the focus (on), or the name again (off).
    void setRenaming(bool on);
    bool isRenaming() const;
    // Shows the removal question (on) or the "xmark" (off).
    void setConfirming(bool on);
    bool isConfirming() const;

    live::LiveButton* nameButton() const { return name_; }
    QLineEdit* renameEdit() const { return rename_; }
    live::LiveButton* removeButton() const { return remove_; }
    live::LiveButton* confirmButton() const { return confirm_; }

Q_SIGNALS:
    void renameClicked(const std::string& fieldId);
    void renameCommitted(const std::string& fieldId, const QString& typed);
    // Escape in the rename field.
    void renameCancelled(const std::string& fieldId);
    void removeClicked(const std::string& fieldId);
    void removeConfirmed(const std::string& fieldId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showAccessibleNames();

    live::TwoStepGuard guard_;
    std::string fieldId_;
    QString label_;
    live::LiveButton* name_;
    QLineEdit* rename_;
    live::LiveButton* remove_;
    live::LiveButton* confirm_;
};

// The live bar's background: the card surface on a rounded rectangle of radius 14.
class SurfacePanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SurfacePanel)

public:
    explicit SurfacePanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace setlist
} // namespace ov
