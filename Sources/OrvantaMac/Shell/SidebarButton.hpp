#pragma once

// The main window's sidebar tiles: one per section, and the settings tile. Painted 76 x 60 tiles (icon over
// title) that take clicks on their whole area, light up under the pointer and show the chosen section.

#include "OrvantaMac/Model/PanelSection.hpp"

#include <QAbstractButton>
#include <QFont>
#include <QVariantAnimation>

#include <array>

namespace ov {

// What the sidebar shows of a section, in the sections' order.
struct SectionInfo {
    PanelSection section;
    const char* rawValue;
    const char* titleKey;
    const char* icon;
};

inline constexpr std::array<SectionInfo, 5> panelSections{{
    {PanelSection::live, "live", "p.nav.live", "dot.radiowaves.left.and.right"},
    {PanelSection::setlist, "setlist", "p.nav.setlist", "list.number"},
    {PanelSection::showEditor, "showEditor", "p.nav.show", "slider.horizontal.3"},
    {PanelSection::devices, "devices", "p.nav.devices", "ipad.and.iphone"},
    {PanelSection::history, "history", "p.nav.history", "clock.arrow.circlepath"},
}};

const SectionInfo& sectionInfo(PanelSection section);

// The shared tile: hover eases in and out, the pointer is a hand, the whole rectangle is the button.
class SidebarTile : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr QSize tileSize{76, 60};

    SidebarTile(const QString& title, QString icon, int hoverMs, QWidget* parent = nullptr);

    QSize sizeHint() const override { return tileSize; }
    QSize minimumSizeHint() const override { return tileSize; }
    void setDark(bool dark);
    bool dark() const { return dark_; }
    const QString& title() const { return title_; }
    // Whether the title had to be cut to fit the tile (it condenses and shrinks first).
    bool titleElided() const;
    // 0 outside, 1 under the pointer, in between while it eases.
    double hover() const { return hover_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Colours and the icon's transform of the tile's state.
    virtual QColor foreground() const = 0;
    virtual QColor background() const = 0;
    virtual void transformIcon(QPainter& painter, const QRectF& icon) const = 0;

private:
    void hoverTo(double target);
    QFont titleFace() const;
    int titleWidth() const { return width() - 4; }

    QString title_;
    QString icon_;
    bool dark_ = true;
    double hover_ = 0;
    QVariantAnimation animation_;
};

class SidebarButton final : public SidebarTile {
    Q_OBJECT

public:
    SidebarButton(PanelSection section, QWidget* parent = nullptr);

    PanelSection section() const { return section_; }
    void setSelected(bool selected);
    bool selected() const { return isChecked(); }

protected:
    QColor foreground() const override;
    QColor background() const override;
    void transformIcon(QPainter& painter, const QRectF& icon) const override;

private:
    PanelSection section_;
};

class SettingsGearButton final : public SidebarTile {
    Q_OBJECT

public:
    explicit SettingsGearButton(QWidget* parent = nullptr);

protected:
    QColor foreground() const override;
    QColor background() const override;
    void transformIcon(QPainter& painter, const QRectF& icon) const override;
};

} // namespace ov
