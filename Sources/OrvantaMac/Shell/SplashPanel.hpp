#pragma once

// The start-up card: the product's name, the loading bar and, along the bottom, the current step and the
// version. Always laid out right to left, whatever the panel language. Painted with fixed colours of its
// own, the same in both schemes.

#include <QWidget>

namespace ov {

class LoadingBar;
class SplashController;

class SplashPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize cardSize{860, 300};

    explicit SplashPanel(SplashController& controller, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SplashPanel)

    QSize sizeHint() const override { return cardSize; }
    QSize minimumSizeHint() const override { return cardSize; }
    LoadingBar* loadingBar() const { return bar_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showState();
    void placeBar();

    SplashController& controller_;
    LoadingBar* bar_;
};

} // namespace ov
