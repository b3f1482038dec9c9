#pragma once

// Technical text (addresses, ports, codes, paths, numbers) shown verbatim and always left to right: inside a
// right-to-left page "10.0.0.5:47800" keeps its order and its lines stay aligned to the left, and a
// Hebrew word inside does not turn the line around. Plain text.

#include "OVDesign/Theme.hpp"

#include <QLabel>

namespace ov {

class OVTechText final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OVTechText)

public:
    explicit OVTechText(QWidget* parent = nullptr);
    explicit OVTechText(const QString& text, QWidget* parent = nullptr);

    QString text() const { return QLabel::text(); }
    void setText(const QString& text);

    Token tone() const { return tone_; }
    void setTone(Token tone);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    using QLabel::setTextFormat;

    void applyTone();

    Token tone_ = Token::text;
};

} // namespace ov
