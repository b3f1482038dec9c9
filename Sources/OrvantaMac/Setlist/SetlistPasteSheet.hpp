#pragma once

// The sheet in which the operator pastes a plain-text list to append to the setlist: a title, a hint on
// the format, a plain-text editor and the buttons "Cancel" and "Add to the list". It is laid out right to
// left in every language, and is modal for its window only (opened with open(), never a nested loop).
//
// The sheet only collects the text: "Add to the list" (enabled while the text holds more than white space
// and line breaks) emits addRequested() with the text; whoever stores it closes the sheet once the list is
// stored, or shows in the sheet why it was refused, with the text kept to be corrected. "Cancel" and
// Escape close it without a word. Each opening is a new sheet; its owner gives it the text of an earlier
// one that was neither added nor cleared.

#include <QDialog>

#include <cstddef>
#include <optional>

class QTextEdit;

namespace ov {
class OVLabel;
namespace live {
class LiveButton;
}
} // namespace ov

namespace ov::setlist {

class CapsuleLabel;

// The rounded frame around the paste editor: a 1-point line in the muted colour at 30 % opacity.
class PasteFrame final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasteFrame)

public:
    static constexpr qreal radius = 6;
    static constexpr qreal strokeOpacity = 0.3;

    explicit PasteFrame(QWidget* parent = nullptr);

    // The line's colour in the widget's scheme.
    QColor strokeColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SetlistPasteSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistPasteSheet)

public:
    static constexpr int sheetWidth = 460;
    static constexpr int inset = 18;
    static constexpr int spacing = 10;
    static constexpr int editorHeight = 220;

    explicit SetlistPasteSheet(QWidget* parent = nullptr);

    QString text() const;
    // Shows `text` with the cursor at its end, where the operator goes on.
    void setText(const QString& text);

    OVLabel* titleLabel() const { return title_; }
    OVLabel* hintLabel() const { return hint_; }
    QTextEdit* editor() const { return editor_; }
    PasteFrame* editorFrame() const { return frame_; }
    live::LiveButton* cancelButton() const { return cancel_; }
    live::LiveButton* addButton() const { return add_; }
    // Why the last "Add to the list" was refused; hidden until a refusal, and again at the next add.
    CapsuleLabel* refusalLine() const { return refusal_; }

    // Shows why the text was refused, in the error colour, until the operator adds again; with a line (from
    // 1), the text cursor goes to the start of that line and the editor shows it.
    void showRefusal(const QString& why, std::optional<std::size_t> line = std::nullopt);
    // While the list is on its way to be stored: "Add to the list" is off and the text cannot change.
    void setSaving(bool saving);
    bool saving() const { return saving_; }

    // Whether the text holds anything but white space and line breaks.
    static bool hasContent(const QString& text);

Q_SIGNALS:
    // "Add to the list" was pressed with this text.
    void addRequested(const QString& text);

private:
    void buildWidgets();
    void showAddEnabled();
    void fitHeight();

    OVLabel* title_ = nullptr;
    OVLabel* hint_ = nullptr;
    PasteFrame* frame_ = nullptr;
    QTextEdit* editor_ = nullptr;
    live::LiveButton* cancel_ = nullptr;
    live::LiveButton* add_ = nullptr;
    CapsuleLabel* refusal_ = nullptr;
    bool saving_ = false;
};

} // namespace ov::setlist
