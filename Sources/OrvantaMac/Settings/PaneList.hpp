#pragma once

// The settings window's list of panes down its leading side: 210 wide on the surface colour, one row per
// pane 2 apart, 10 of padding around them. A row is a painted button whose whole rounded rectangle takes
// the click: the pane's symbol in an 18-wide box and its title in 13 semibold, white on the accent while it
// is the chosen pane. A title too long for one line (some languages' "Network & Pairing") breaks onto a
// second one and the row grows with it; the type never shrinks. Tab reaches every row (they are not one
// exclusive group, which Tab would pass as a single stop); Space chooses the row that has the focus, and so
// do Return and Enter (the settings window's ReturnPress).

#include "OrvantaMac/Settings/SettingsPane.hpp"

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace ov::settings {

class PaneRow final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaneRow)

public:
    static constexpr int symbolBox = 18;
    static constexpr int gap = 8;
    static constexpr int paddingX = 10;
    static constexpr int paddingY = 7;
    static constexpr int radius = 6;
    static constexpr int maxTitleLines = 2;

    explicit PaneRow(SettingsPane pane, QWidget* parent = nullptr);

    SettingsPane pane() const { return pane_; }
    const QString& title() const { return title_; }
    // The title's lines as drawn, at most two; the second one ends in an ellipsis when even two were too
    // few (no catalog title needs that).
    QStringList titleLines() const;
    // Whether the title had to be cut to fit the row.
    bool titleElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // A press chooses the row's pane: it never unchecks the chosen row.
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The room beside the symbol.
    int titleRoom() const;
    // The title broken into lines at `room` (all of them), without the spaces at the breaks.
    QStringList wrapTitle(int room) const;

    SettingsPane pane_;
    QString title_;
    bool focusByKey_ = false;
};

class PaneList final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaneList)

public:
    static constexpr int listWidth = 210;
    static constexpr int padding = 10;
    static constexpr int spacing = 2;

    explicit PaneList(SettingsPane chosen, QWidget* parent = nullptr);

    // Marks `pane`'s row as the chosen one; emits nothing.
    void setChosen(SettingsPane pane);
    SettingsPane chosen() const { return chosen_; }
    PaneRow* row(SettingsPane pane) const;
    const std::vector<PaneRow*>& rows() const { return rows_; }

Q_SIGNALS:
    // The operator pressed the row of `pane` (also the one already chosen).
    void paneChosen(SettingsPane pane);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PaneRow*> rows_;
    SettingsPane chosen_;
};

} // namespace ov::settings
