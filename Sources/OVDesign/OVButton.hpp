#pragma once

// The station's buttons in three tiers:
// - primary: 50 high, filling its row, white 17 semibold label on the strong accent (danger when
//   destructive);
// - secondary: 44 high, filling its row, 13 semibold label in the text colour (danger when destructive) on
//   the raised surface with a hairline border;
// - quiet: 44 high, as wide as its label and 12 of padding on each side (however short the label), 13
//   semibold label in the accent (danger when destructive), no background.
// A disabled button is drawn at 40 % opacity, a pressed one at 75 %. The whole rectangle reacts to the
// pointer. The label is plain text: "&" is shown as it is and makes no keyboard mnemonic. The accessible
// name is the label. An icon goes on the leading side of the label: a QIcon as it is, or a named symbol
// drawn in the label's colour, so it follows the scheme and turns red with a destructive label.

#include <QPushButton>

class QPainter;

namespace ov {

struct OVButtonStyle {
    enum class Tier { primary, secondary, quiet };

    Tier tier = Tier::secondary;
    bool destructive = false;

    OVButtonStyle() = default;
    explicit OVButtonStyle(Tier tier, bool destructive = false) : tier(tier), destructive(destructive) {}
    friend bool operator==(const OVButtonStyle&, const OVButtonStyle&) = default;

    QFont font() const;
    int height() const;
    bool fillsRow() const { return tier != Tier::quiet; }
    QColor labelColor(bool dark) const;

    static constexpr int horizontalPadding = 12;
    static constexpr qreal disabledOpacity = 0.4;
    static constexpr qreal pressedOpacity = 0.75;

    // Draws a button of this style into `rect`: background, then the icon (if any) and label centred. A
    // known `symbol` is drawn instead of `icon`, in the label's colour.
    void paint(QPainter& painter, const QRectF& rect, const QString& label, const QIcon& icon, bool dark,
               bool enabled, bool pressed, Qt::LayoutDirection direction, const QString& symbol = {}) const;
};

class OVButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OVButton)

public:
    explicit OVButton(QWidget* parent = nullptr);
    explicit OVButton(const QString& text, OVButtonStyle style = {}, QWidget* parent = nullptr);

    // The label exactly as given (QAbstractButton::text() holds it with "&" doubled).
    QString text() const { return label_; }
    void setText(const QString& text);

    // The symbol drawn as the button's icon, in the label's colour; an empty name draws none (a QIcon set
    // with setIcon() is drawn then).
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& name);

    // A tool tip shown as the plain text it is (markup included), its spaces and line breaks kept; an empty
    // text removes it.
    void setToolTipText(const QString& tip);

    OVButtonStyle buttonStyle() const { return style_; }
    void setButtonStyle(OVButtonStyle style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void applyStyle();

    bool hasIcon() const;

    QString label_;
    QString symbol_;
    OVButtonStyle style_;
};

} // namespace ov
