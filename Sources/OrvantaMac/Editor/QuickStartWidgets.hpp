#pragma once

// The quick-start card's own pieces: the grid that shares its width among template cards, the painted face
// of one template, the disclosure that opens the lineup wizard, the count stepper of a musician row, the
// colour swatch and the tickable crew row.

#include "OrvantaMac/Widgets/ItemListLayout.hpp"
#include "OrvantaMac/Widgets/Stepper.hpp"

#include <QAbstractButton>
#include <QWidget>

namespace ov {
class OVLabel;
}

namespace ov::live {
class LiveButton;
}

namespace ov::editor {

// Columns of equal width, each at least `minimumColumn` wide, as many as the width holds; items fill them
// row by row in reading order (from the right in a mirrored widget). A row is as tall as its tallest item
// at the column width.
class AdaptiveGridLayout final : public ItemListLayout {
public:
    AdaptiveGridLayout(int minimumColumn, int horizontalSpacing, int verticalSpacing,
                       QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(AdaptiveGridLayout)

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize minimumSize() const override;
    QSize sizeHint() const override;

    // How many columns `width` holds.
    int columnsFor(int width) const;

protected:
    int place(const QRect& rect, bool apply) const override;

private:
    int minimumColumn_;
    int hSpacing_;
    int vSpacing_;
};

// One built-in template as a button without platform chrome: its name (13 semibold) over its description
// (12 semibold, muted, at most two lines, the second elided), both as stored and each in its own direction,
// at the leading edge of a raised rounded rectangle that fills the cell.
class TemplateFace final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TemplateFace)

public:
    TemplateFace(const QString& name, const QString& description, QWidget* parent = nullptr);

    QString name() const { return name_; }
    QString description() const { return description_; }
    // The description's lines as painted at the present width (at most two; the second may be elided).
    QStringList descriptionLines() const { return descriptionLines(width() - 2 * padding); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    static constexpr int padding = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QStringList descriptionLines(int width) const;

    QString name_;
    QString description_;
    bool focusByKey_ = false;
};

// The wizard's disclosure: a triangle that points along the reading direction while closed and down while
// open, the "wand.and.stars" symbol and the label, all in the accent colour. Checkable; `toggled` is the
// operator's toggle (a click sends it, and so does a screen reader's toggle action, which sends no click).
class Disclosure final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Disclosure)

public:
    explicit Disclosure(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool focusByKey_ = false;
};

// A role colour as a 5 x 16 bar with 2-pixel corners.
class ColorBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ColorBar)

public:
    explicit ColorBar(const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {5, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// A count between a minimum and a maximum: the number (13 semibold, at least 20 wide, centred) and a minus
// and a plus button. `stepped` reports the operator's steps only.
class CountStepper final : public live::Stepper {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountStepper)

public:
    // `subject` names what is counted: the stepper's accessible name, and its buttons'.
    CountStepper(int minimum, int maximum, const QString& subject, QWidget* parent = nullptr);

    OVLabel* valueLabel() const { return label_; }
    live::LiveButton* downButton() const { return down_; }
    live::LiveButton* upButton() const { return up_; }

private:
    void showValue() override;

    QString subject_;
    OVLabel* label_;
    live::LiveButton* down_;
    live::LiveButton* up_;
};

// A crew catalogue entry as one check box: the indicator, the colour bar, the name (15 regular, as stored)
// and, when the entry brings a setlist column, a muted hint (12 semibold). The whole row takes the click.
class CrewRow final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CrewRow)

public:
    CrewRow(const QColor& color, const QString& name, const QString& hint, QWidget* parent = nullptr);

    QString name() const { return name_; }
    QString hint() const { return hint_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    int indicatorSize() const;

    QColor color_;
    QString name_;
    QString hint_;
    bool focusByKey_ = false;
};

} // namespace ov::editor
