#pragma once

// The rows of the live setlist card's list, painted: a live row per song (and per divider that plays like a
// song), clickable, with its number or a play glyph, its title, its column values and a status badge on a
// tinted rounded background; and a divider row, a rule with the divider's title, not clickable. Both mirror
// in a right-to-left window (the number column at the right of the title). Their sizes never depend on the
// texts, so restyling a row repaints it and lays nothing out.

#include "OVDesign/Theme.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

namespace ov {

// What one live row shows.
struct LiveRowLook {
    QString title;   // the item's title, "" when it has none
    QString details; // the column values joined, "" when none
    std::optional<int> number;
    SetlistItemStatus status = SetlistItemStatus::pending;
    bool cued = false;

    bool operator==(const LiveRowLook&) const = default;
};

class SetlistLiveRow final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistLiveRow)

public:
    explicit SetlistLiveRow(QWidget* parent = nullptr);

    // Stores and repaints; false (nothing done) when the look is the one shown.
    bool setLook(const LiveRowLook& look);
    const LiveRowLook& look() const { return look_; }

    // The cued fill's opacity while it pulses (0.06 to 0.16); repaints only a cued row that is not current.
    void setCueFill(double alpha);
    double cueFill() const { return cueFill_; }

    // The badge's text for a look; empty for a pending row that is not cued.
    static QString badgeText(const LiveRowLook& look);
    // What a screen reader says of a row: its number, title and badge, and " · Next" for a cued row whose
    // badge names another status.
    static QString spokenName(const LiveRowLook& look, const QString& title);
    // The badge's and the border's colours.
    static Token badgeTone(const LiveRowLook& look);

    static constexpr double kCueFillLow = 0.06;
    static constexpr double kCueFillHigh = 0.16;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    LiveRowLook look_;
    QString title_;   // bounded to what a window shows
    QString details_; // likewise
    QString badge_;
    double cueFill_ = kCueFillLow;
    bool styled_ = false;
    bool focusByKey_ = false;
};

class SetlistDividerRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistDividerRow)

public:
    explicit SetlistDividerRow(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return title_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

} // namespace ov
