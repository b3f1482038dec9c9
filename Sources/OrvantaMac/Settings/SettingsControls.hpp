#pragma once

// Controls of the settings panes that Qt does not have as such: an on/off switch with its label, and a
// slider over real values with a resolution of its own. Both report only what the operator does: a pane
// fills the switch from the model under a QSignalBlocker, and the slider's setValue never sends the signal a
// pane writes from.

#include "OVDesign/OVLabel.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QSlider>

#include <functional>

namespace ov::settings {

// A switch: its label on the leading side and a track with a knob on the trailing side (mirrored in a
// right-to-left window). Checkable; Space toggles it. Write from toggled(bool): a click sends it, and so does
// a screen reader's toggle action, which sends no click. Set it from the model under a QSignalBlocker, so
// that the value shown never writes itself back. The accessible name is the label.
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
//
// One format gives the text that tells the value ("3.0dB"): the label beside the slider shows it, and a
// screen reader says it as the slider's value and description instead of the raw slider position.
class ValueSlider final : public QSlider {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ValueSlider)

public:
    using Format = std::function<QString(double)>;

    ValueSlider(double minimum, double maximum, double resolution, QWidget* parent = nullptr);

    // The value as given to setValue(), or as the operator last set it.
    double value() const { return value_; }
    // Clamped to the range; a value that is not a number shows the minimum. Sends nothing.
    void setValue(double value);
    double minimumValue() const { return minimum_; }
    double maximumValue() const { return maximum_; }
    double resolution() const { return resolution_; }

    // The text of the value; the value in the C locale's digits until a format is given.
    void setFormat(Format format);
    QString valueText() const;
    // `label` shows valueText() from now on, whatever sets the value; null ends it.
    void showValueIn(OVLabel* label);

    // What a screen reader asks to set, like a move of the operator's: clamped and reported by moved().
    void setValueByUser(double value);

Q_SIGNALS:
    void moved(double value);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    double toValue(int position) const;
    int toPosition(double value) const;
    void valueShown();

    double minimum_;
    double maximum_;
    double resolution_;
    double value_;
    Format format_;
    QPointer<OVLabel> label_;
};

} // namespace ov::settings
