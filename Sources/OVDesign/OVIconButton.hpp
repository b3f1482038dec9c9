#pragma once

// A button that shows only a symbol. Its tool tip (plain text) is also its accessible name, so a screen
// reader has something to say for it. The symbol takes a token colour (accent by default, danger when
// destructive) and mirrors with the layout where the symbol has a direction.

#include "OVDesign/Theme.hpp"

#include <QAbstractButton>

namespace ov {

class OVIconButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OVIconButton)

public:
    OVIconButton(const QString& symbol, const QString& toolTip, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);

    // Sets the tool tip (shown literally) and the accessible name together.
    void setToolTipText(const QString& text);
    QString toolTipText() const { return accessibleName(); }

    Token tone() const { return tone_; }
    void setTone(Token tone);

    // The side of the drawn symbol; the button's hit area is at least 28 x 28 around it.
    void setSymbolSize(int size);
    int symbolSize() const { return symbolSize_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    Token tone_ = Token::accent;
    int symbolSize_ = 17;
};

} // namespace ov
