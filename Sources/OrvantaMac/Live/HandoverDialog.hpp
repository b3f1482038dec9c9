#pragma once

// The question another crew device puts when it asks for this station's role: an overlay laid over the whole
// main view while the model holds a hand-over ask. A dark card in the middle of a black scrim names the
// asking device and the role, counts down the seconds the server waits, and offers "approve" and "deny".
// Return and Enter approve (or press "deny" when the keyboard put the focus on it), Escape denies, and so do
// clicks; the answer goes to the model, which clears the ask.
//
// The question comes up under whatever the operator was doing: a Return meant for the announcement field, a
// click meant for a button. So it takes no answer, neither key nor click, during its first second on screen
// (counted again for each new question, and when its window comes on screen or to the front); meanwhile
// both buttons are greyed out and screen readers read them as unavailable (the rule every question that
// comes up by itself keeps, `QuestionHold`). The time is read from a monotonic clock that tests can replace.
//
// While the overlay is up everything under it is disabled and the keyboard focus is inside the overlay, so a
// key meant for the question never reaches a field of the page; when it goes, the focus comes back to where
// it was. A key that answered does nothing more until it is let go: held, its repeats would reach the page.
// Screen readers read the overlay, which has the focus, as a modal dialog: the title is its name, the
// question (who asks for which role) its description, and the seconds left its value.
//
// The device and role names come from another device: they are shown as plain text, each an isolated run
// without line breaks or direction controls, and bounded. The question always names the role: when the whole
// question would take more lines than the card gives it, the device name is cut, never the role.
//
// The overlay is built once with its host (the main view) and shows and hides itself with the model's ask.
// An ask that arrives while the main window is closed or minimised would be left to expire, and an unanswered
// ask lets the asking device take the role: `HandoverAttention` tells the shell to bring the window forward.

#include "OVProtocol/DevicePayloads.hpp"
#include "OrvantaMac/Widgets/QuestionHold.hpp"

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QShortcut;

namespace ov {

class AppModel;
class OVLabel;

// One of the overlay's two buttons: a bold 17 label with 12 above and below and 22 on each side. The approve
// button is filled with the strong good-state green and a white label; the deny button has the dark raised
// fill with a hairline border. The card is dark in both schemes, so they are always drawn with the dark
// colours. The label is plain text and the accessible name.
class HandoverButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HandoverButton)

public:
    HandoverButton(const QString& text, bool prominent, QWidget* parent = nullptr);

    QString text() const { return label_; }
    bool prominent() const { return prominent_; }
    // The label as drawn at the button's present width: the whole label unless the button is too narrow.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int paddingV = 12;
    static constexpr int paddingH = 22;
    static constexpr int radius = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    bool prominent_ = false;
};

class HandoverDialog final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HandoverDialog)

public:
    static constexpr qreal scrimOpacity = 0.72;
    static constexpr int cardPadding = 36;
    static constexpr int cardSpacing = 16;
    static constexpr int cardRadius = 14;
    static constexpr int buttonSpacing = 12;
    // The card keeps this much of the host free on each side, however long the names are.
    static constexpr int sideMargin = 40;
    // The question wraps into at most this many lines; the last is elided.
    static constexpr int bodyLines = 4;
    // Each name from the asking device is cut to this many characters (with an ellipsis) before it goes into
    // the question; the device name is cut further when the question would not fit its lines otherwise.
    static constexpr int longestName = 120;
    // Longer lifetimes than a day are shown as a day, as the model keeps the ask at most that long.
    static constexpr std::int64_t longestCountdown = 24 * 3600;
    static QColor cardColor(); // #141924 in both schemes
    // How long a question is on screen before it takes an answer.
    static constexpr std::int64_t answerDelayMs = live::QuestionHold::answerDelayMs;

    // Milliseconds on a monotonic clock.
    using Clock = live::QuestionHold::Clock;

    // A child of `host`, covering it; hidden until the model holds an ask (shown at once if it already does).
    // `clock` replaces the clock that times the first second (tests).
    HandoverDialog(AppModel& model, QWidget* host, Clock clock = {});
    ~HandoverDialog() override;

    // The seconds shown; 0 while no ask is shown.
    int remaining() const { return remaining_; }
    // The seconds the countdown shown started from.
    int countdownFrom() const { return countdownFrom_; }
    // The request the overlay shows; empty while hidden.
    const std::optional<std::string>& requestId() const { return requestId_; }
    // The question has been on screen long enough to take an answer: its buttons and keys are active.
    bool answerable() const { return answerable_; }

    QWidget* card() const { return card_; }
    QLabel* titleLabel() const { return title_; }
    OVLabel* bodyLabel() const { return body_; }
    QLabel* countdownLabel() const { return countdown_; }
    HandoverButton* approveButton() const { return approve_; }
    HandoverButton* denyButton() const { return deny_; }

    // The question for `ask` in the current language, with both names plain, isolated and bounded, the
    // device name to at most `deviceLength` characters (then with an ellipsis).
    static QString questionText(const HandoverAskedPayload& ask, qsizetype deviceLength = longestName);
    // The question for `ask` with as much of the device name as lets the whole question, role included,
    // wrap into `lines` lines of `width` pixels in `font`; the whole question when `width` is not positive.
    static QString fittedQuestion(const HandoverAskedPayload& ask, const QFont& font, int width, int lines);

Q_SIGNALS:
    // The overlay came up for a new ask (not for the same ask shown again).
    void askShown();
    // The seconds shown changed (a new countdown or one second less).
    void remainingChanged(int remaining);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void buildWidgets();
    void follow();
    void showAsk(const HandoverAskedPayload& ask);
    // The question of the model's ask fitted to the body's lines at `width` (not cut when not positive).
    void fitQuestion(int width);
    void hideAsk();
    void restartCountdown(std::int64_t seconds);
    void tick();
    void showRemaining();
    // Whether the answer went to the model (the question was up and took answers).
    bool answer(bool approved);
    // Return or Enter: the focused button when the keyboard put the focus on one, else approve.
    bool answerReturn();
    // The buttons and keys take answers, or nothing (during the question's first second).
    void setAnswerable(bool answerable);
    void fitToHost();
    void lockHost();
    void unlockHost();

    AppModel& model_;
    QWidget* host_;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    OVLabel* body_ = nullptr;
    QLabel* countdown_ = nullptr;
    HandoverButton* approve_ = nullptr;
    HandoverButton* deny_ = nullptr;
    std::vector<QShortcut*> shortcuts_;
    QTimer tick_;
    live::QuestionHold* hold_ = nullptr;
    bool answerable_ = false;
    int remaining_ = 0;
    int countdownFrom_ = 0;
    std::optional<std::string> requestId_;
    // What was enabled under the overlay and where the focus was, to give back when it goes.
    std::vector<QPointer<QWidget>> disabled_;
    QPointer<QWidget> focusBefore_;
};

// Watches the model for hand-over asks for as long as the shell lives (the main view and its overlay are
// rebuilt on a change of language; this is not). Each new ask (one with another request id) emits
// bringForwardRequested(): the shell shows the main window, restores it when minimised, raises and activates
// it, so the operator sees the question before it expires.
class HandoverAttention final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HandoverAttention)

public:
    explicit HandoverAttention(AppModel& model, QObject* parent = nullptr);

    // Shows `window` if hidden, restores it if minimised, raises and activates it; a question open on it
    // stays above it and is what is activated.
    static void bringForward(QWidget* window);

Q_SIGNALS:
    void bringForwardRequested();

private:
    AppModel& model_;
    std::optional<std::string> lastRequest_;
};

} // namespace ov
