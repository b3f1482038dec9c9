#pragma once

// Controls of the settings panes that Qt does not have as such: an on/off switch with its label, and a
// slider over real values with a resolution of its own. Both report only what the operator does: filling
// them from the model (setChecked, setValue) never sends the signal a pane writes from.

#include <QAbstractButton>
#include <QSlider>

namespace ov::settings {

// A switch: its label on the leading side and a track with a knob on the trailing side (mirrored in a
// right-to-left window). Checkable; Space toggles it. Write from clicked(bool), which setChecked() never
// sends. The accessible name is the label.
class OnOffSwitch final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnOffSwitch)

public:
    OnOffSwitch(const QString& label, const QFont& font, QWidget* parent = nullptr);

    QString label() const { return text(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int trackWidth = 34;
    static constexpr int trackHeight = 20;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool focusByKey_ = false;
};

// A horizontal slider over [minimum, maximum] in steps of `resolution` (0.1 Hz lets 99.7 exist). moved()
// reports each value the operator gives it (drag, click on the track, keys, the wheel while it has the
// focus); setValue() shows a value without a signal. The wheel over an unfocused slider scrolls the page.
class ValueSlider final : public QSlider {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ValueSlider)

public:
    ValueSlider(double minimum, double maximum, double resolution, QWidget* parent = nullptr);

    double value() const;
    // Clamped to the range; a value that is not a number shows the minimum. Sends nothing.
    void setValue(double value);
    double minimumValue() const { return minimum_; }
    double maximumValue() const { return maximum_; }

Q_SIGNALS:
    void moved(double value);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    double toValue(int position) const;
    int toPosition(double value) const;

    double minimum_;
    double maximum_;
    double resolution_;
};

} // namespace ov::settings
