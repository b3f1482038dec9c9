#pragma once

// The indicator of work under way: a short arc that turns one step at a time. It turns only while it is
// shown, so a spinner in a hidden pane or window keeps no timer running. Its colour is asked at each paint
// and so follows the window's scheme; it takes no click (the control under it does).

#include <QTimer>
#include <QWidget>

#include <functional>

namespace ov::live {

class Spinner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Spinner)

public:
    // The sizes in use: beside a pane's texts, and in a card's smaller buttons.
    static constexpr int smallSize = 14;
    static constexpr int miniSize = 11;
    static constexpr int steps = 12;
    static constexpr int stepMs = 80;

    explicit Spinner(int size = smallSize, QWidget* parent = nullptr);

    // The arc's colour; without one, the scheme's muted colour.
    void setColour(std::function<QColor()> colour);

    bool isTurning() const { return timer_.isActive(); }
    // The step shown, 0 to steps - 1.
    int step() const { return step_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    std::function<QColor()> colour_;
    int step_ = 0;
};

} // namespace ov::live
