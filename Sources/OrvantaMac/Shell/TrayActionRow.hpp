#pragma once

// One action row of the tray panel: a symbol and a label on a row that lights up under the pointer. A label
// too long for one line condenses, then wraps to two and the row grows. The whole row, transparent parts
// included, takes clicks; Tab reaches it and Space presses it.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QStringList>
#include <QVariantAnimation>

#include <optional>

namespace ov {

class TrayActionRow final : public QAbstractButton {
    Q_OBJECT

public:
    TrayActionRow(const QString& title, char32_t glyph, const QColor& tint, const QColor& hoverFill,
                  QWidget* parent = nullptr);
    ~TrayActionRow() override;
    Q_DISABLE_COPY_MOVE(TrayActionRow)

    // The label, also the row's accessible name.
    void setTitle(const QString& title);
    QString title() const { return text(); }
    void setTint(const QColor& tint);
    const QColor& tint() const noexcept { return tint_; }
    char32_t glyph() const noexcept { return glyph_; }
    bool hovering() const noexcept { return hovering_; }

    // A face at the glyph's size that has the glyph: the application's own, else the symbol face installed
    // for the glyphs it lacks; none when no installed face has it (the row then paints a plain ring).
    static std::optional<QFont> glyphFont(char32_t glyph);

    // Whether the label had to be cut at the row's current width.
    bool elided() const;
    // The label's lines at the row's current width: one, or two when it does not fit on one.
    QStringList titleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The label as drawn in a width: its face and lines, and whether the last line was cut.
    struct TitleLayout {
        QFont face;
        QStringList lines;
        bool cut = false;
    };
    TitleLayout titleLayout(int titleWidth) const;
    static int titleWidthIn(int rowWidth);
    void setHovering(bool hovering);

    char32_t glyph_;
    std::optional<QFont> glyphFont_;
    QColor tint_;
    QColor hoverFill_;
    bool hovering_ = false;
    // The keyboard brought the focus here: the ring shows.
    bool focusByKey_ = false;
    // 0 (clear) to 1 (hover fill), eased out over 0.12 s.
    double hoverLevel_ = 0;
    QVariantAnimation hoverAnimation_;
};

} // namespace ov
