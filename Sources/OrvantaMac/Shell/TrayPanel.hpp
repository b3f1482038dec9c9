#pragma once

// The tray icon's panel: what remains of the station on screen once its windows are closed. At a glance it
// tells whether the show server runs, whether silence mode is on, how many devices are online, how many
// transmissions are under way and how long the server has been up; its rows open the main window, switch
// silence mode (two taps within 8 s, not a double tap, to switch it on), show the pairing code, copy the
// connection details and quit.
//
// The panel is a frameless tool window, not a popup, so that screen readers reach it (they read it as a
// dialog); it closes when it loses focus and on Escape. When it opens, the row that takes the focus shows
// its ring, as Return presses that row. It is always dark in its own fixed colours and mirrored in Hebrew. It
// reads the app model and calls only its silence command; opening the main window and quitting are the
// application's, asked for through signals.

#include "OVFoundation/Time.hpp"
#include "OrvantaMac/Shell/HealthRing.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ov {

class AppModel;
class TrayActionRow;

// What the panel shows, as read from the model.
struct TrayFacts {
    bool serverRunning = false;
    bool silenceActive = false;
    // Crew devices connected, as the quit question counts them: the station's own talk device is none.
    std::int64_t connectedCount = 0;
    std::optional<std::string> startupError;
    std::size_t activeSpeakers = 0;
    std::optional<SystemTime> serverStartedAt;
    std::string pairingCode = "------";
    std::optional<std::string> pairingLink;
    std::uint16_t controlPort = 0;
    // The active show's name; none without an active show.
    std::optional<std::string> showName;

    static TrayFacts of(const AppModel& model);
    bool operator==(const TrayFacts&) const = default;
};

class TrayPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 296;
    // The panel's height while every text fits on its lines; texts that wrap grow it.
    static constexpr int panelHeight = 442;
    // An armed silence row waits this long for its confirming tap.
    static constexpr int disarmMs = 8000;
    // A toggle this soon after the panel closed itself on losing focus is the click that closed it.
    static constexpr int reopenGuardMs = 300;

    struct Uptime {
        std::string text;
        // Drawn in the text style rather than the number style.
        bool isText = true;
        bool operator==(const Uptime&) const = default;
    };

    // The panel's texts, from the facts, in the current language.
    static HealthRing::RingState stateOf(const TrayFacts& facts);
    static std::string stateTitle(HealthRing::RingState state);
    static std::string stateDetail(const TrayFacts& facts);
    static Uptime uptime(const std::optional<SystemTime>& startedAt, SystemTime now);
    // The lines the copy row puts on the clipboard, joined by line feeds.
    static std::string detailsText(const TrayFacts& facts);

    explicit TrayPanel(AppModel& model, QWidget* parent = nullptr);
    ~TrayPanel() override;
    Q_DISABLE_COPY_MOVE(TrayPanel)

    // Draws these facts; the model's changes replace them.
    void setFacts(TrayFacts facts);
    const TrayFacts& facts() const noexcept { return facts_; }

    // Shows the panel next to `anchor` (the tray icon's geometry; empty: the top trailing corner of the
    // screen), inside the screen's available area, and gives it the focus.
    void popUp(const QRect& anchor);
    // Closes the panel when it is open, else opens it at `anchor`; ignored right after the panel closed
    // itself because the click on the icon took its focus. A panel shown without either stands at the top
    // trailing corner of the screen.
    void toggle(const QRect& anchor);

    // Follows the panel language: direction and every text again, and an arming is dropped. The panel
    // calls it itself after each switch of the language.
    void applyLanguage();

    // The silence row: the first tap arms it, a tap while armed (more than a moment after the arming one: the
    // second tap of a double tap changes nothing) or while silence is on (more than a moment after the tap
    // that switched it on) asks the model to switch silence mode. An arming lasts 8 s of a clock that also
    // runs while the computer sleeps: a tap after a sleep longer than what was left arms the row again rather
    // than confirming.
    void tapSilence();
    // The clock of the arming (time since boot, suspended time included); tests replace it.
    void setContinuousClock(std::function<std::chrono::nanoseconds()> clock);
    bool silenceArmed() const noexcept { return silenceArmed_; }
    // Ends an arming; the disarm timer calls it when its 8 s are over.
    void disarmSilence();
    // Puts the show, address and pairing code on the clipboard as plain text.
    void copyDetails();
    // Computes the uptime tile again from the model's clock (the panel runs no timer for it).
    void showUptime();
    // The names of the texts drawn cut short at the panel's current size; empty when every text fits.
    QStringList elidedTexts() const;

Q_SIGNALS:
    void openMainWindowRequested();
    void quitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class StatTile;
    class TextBlock;

    void buildWidgets();
    void connectModel();
    void showModel();
    void showHeader();
    void showTiles();
    void showRows();
    void placeRing();
    // Makes the panel as tall as its texts need, never less than `panelHeight`.
    void fitHeight();
    void showStaticTexts();
    // Where the panel stands next to `anchor`, inside the available area of its screen.
    QPoint placement(const QRect& anchor) const;
    // Gives the focus the opening gave to a row again, as the keyboard gives it: the row shows its ring.
    void ringOpeningFocus();

    AppModel& model_;
    TrayFacts facts_;
    bool silenceArmed_ = false;
    std::chrono::nanoseconds armedAt_{};
    std::function<std::chrono::nanoseconds()> continuousClock_;
    // Counts from the last tap that armed the row or switched silence: a tap too soon after it is the rest
    // of that tap.
    live::TwoStepGuard confirmGuard_;
    QTimer disarmTimer_;
    QElapsedTimer closedByFocusLoss_;
    // popUp() is showing the panel where it placed it.
    bool poppingUp_ = false;
    // Shown and not yet active: the focus its activation gives is the opening's.
    bool opening_ = false;
    std::uint64_t localeListener_ = 0;

    QWidget* ringSlot_ = nullptr;
    HealthRing* ring_ = nullptr;
    TextBlock* title_ = nullptr;
    TextBlock* detail_ = nullptr;
    StatTile* transmissions_ = nullptr;
    StatTile* uptime_ = nullptr;
    TrayActionRow* openRow_ = nullptr;
    TrayActionRow* silenceRow_ = nullptr;
    TrayActionRow* pairingRow_ = nullptr;
    TrayActionRow* copyRow_ = nullptr;
    TrayActionRow* quitRow_ = nullptr;
};

// Renders a panel of `model` (as it stands; the snapshot's model never boots) into a PNG file at `path`,
// replacing it. `written` is true only when the whole file was written; otherwise `error` says why.
struct SnapshotResult {
    bool written = false;
    std::string error;
};
SnapshotResult renderTrayPanelSnapshot(AppModel& model, const std::filesystem::path& path);

} // namespace ov
