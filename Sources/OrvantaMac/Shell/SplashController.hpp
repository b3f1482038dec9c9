#pragma once

// The start-up card: it stands in the middle of the screen while the station boots, with the current step
// and a moving loading bar. The main window waits hidden behind it; once the server runs the card stays until
// it has been up for a moment, then fades into the main window and opens the tray panel once. A question
// asked on the main window while the card was up comes up above the window as it fades in, and the tray
// panel stays closed while a question waits. When the start fails it shows the reason in red and closes a
// little later. Main thread only; nothing here waits.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QVariantAnimation;
class QWidget;

namespace ov {

class SplashPanel;

struct SplashTiming {
    using Duration = std::chrono::milliseconds;
    // How long the card stays up at least, counted from begin().
    Duration minimumShown{2600};
    Duration crossFade{700};
    // The pauses between the two activations of the main window and before the tray panel opens.
    Duration secondActivation{500};
    Duration panelOpening{150};
    // From fail() to the closing sequence.
    Duration failureShown{2500};
};

class SplashController final : public QObject {
    Q_OBJECT

public:
    using Duration = SplashTiming::Duration;
    using Timing = SplashTiming;

    explicit SplashController(Timing timing = {}, QObject* parent = nullptr);
    ~SplashController() override;
    Q_DISABLE_COPY_MOVE(SplashController)

    // Opens the card, once; a card that is already up stays as it is.
    void begin();
    // Starts the closing sequence once the card has been up for the minimum time; at most once, and
    // nothing without a card.
    void finish();
    // Shows `text` in the failure colour without the loading bar, then closes the card after a while.
    void fail(const QString& text);
    // The main window: placed and kept hidden while the card is up and not yet closing; shown at once
    // otherwise. The same window again changes nothing.
    void registerMainWindow(QWidget* window);
    // The fade shows no window: the application ends once the card has closed, or is already stopping.
    void releaseMainWindow() { mainWindow_ = nullptr; }
    // Runs once the card has closed and the main window is in front, to open the tray panel; not while a
    // modal question waits for its answer.
    void setOpenTrayPanel(std::function<void()> open) { openTrayPanel_ = std::move(open); }

    const QString& stage() const { return stage_; }
    void setStage(const QString& stage);
    bool failed() const { return failed_; }
    bool finishing() const { return finishing_; }
    // The card while it is up.
    SplashPanel* panel() const { return panel_.get(); }

    // Places `window` centred at 92 % of the screen's usable area, at least its minimum size and at most
    // the usable area.
    static void moveWindowToPrimary(QWidget& window);

Q_SIGNALS:
    void stageChanged();
    void failedChanged();
    // The card has closed and the main window (if any) is shown.
    void closed();

private:
    void fade();
    void fadeEnded();
    void showMainWindow();

    Timing timing_;
    QString stage_;
    bool failed_ = false;
    bool finishing_ = false;
    std::unique_ptr<SplashPanel> panel_;
    QPointer<QWidget> mainWindow_;
    QElapsedTimer shownAt_;
    QPointer<QVariantAnimation> animation_;
    std::function<void()> openTrayPanel_;
};

} // namespace ov
