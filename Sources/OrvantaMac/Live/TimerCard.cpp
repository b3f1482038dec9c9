/*
 * Builds the countdown card and keeps its two faces in step with the model. The widgets of both
 * faces are made once, in the constructor, and afterwards only shown or hidden. A press calls
 * startTimer or cancelTimer on the model; the face itself changes when timerEndsAtChanged leads to
 * timerChanged, which picks the button to show and runs or stops the one-second ticker. Start and
 * cancel share the one guard sent_, so a press of either also counts against the other.
 */
#include "OrvantaMac/Live/TimerCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/LiveStepper.hpp"
#include "OrvantaMac/Widgets/TrailingRowLayout.hpp"

#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::live {

TimerCard::TimerCard(AppModel& model, QWidget* parent, TwoStepGuard::Clock clock)
    : OVCard(text("p.cards.timerTitle"), parent), model_(model), sent_(std::move(clock)) {
    setObjectName(QStringLiteral("timerCard"));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(8);

    label_ = new QLineEdit(text("p.cards.timerDefaultLabel"), this);
    label_->setPlaceholderText(text("p.cards.timerLabelPlaceholder"));
    label_->setAccessibleName(label_->placeholderText());
    label_->setMaxLength(maxLabelLength);
    label_->setFont(OV::stage(13));
    stack->addWidget(label_);

    auto* row = new TrailingRowLayout(10, 8);
    minutes_ = new LiveStepper(
        0, 180, 1,
        [](int n) {
            return text("p.cards.minutesShort", {{"n", std::to_string(n)}});
        },
        this);
    minutes_->setObjectName(QStringLiteral("timerMinutes"));
    minutes_->setAccessibleName(text("p.cards.minutes"));
    minutes_->setValue(15);
    seconds_ = new LiveStepper(
        0, 55, 5,
        [](int n) {
            return text("p.cards.secondsShort",
                        {{"n", QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')).toStdString()}});
        },
        this);
    seconds_->setObjectName(QStringLiteral("timerSeconds"));
    seconds_->setAccessibleName(text("p.devices.labelSeconds"));
    for (auto* stepper : {minutes_, seconds_}) {
        stepper->valueLabel()->setFont(OV::mono(14, QFont::DemiBold));
        // Connected only after the first values are set: refreshStart uses start_, which is
        // created further down, so a change signalled earlier would reach an unset pointer.
        connect(stepper, &LiveStepper::valueChanged, this, &TimerCard::refreshStart);
        row->addWidget(stepper);
    }

    start_ = new LiveButton(text("p.cards.start"), LiveButton::Look::prominent, std::nullopt, this);
    start_->setObjectName(QStringLiteral("timerStart"));
    connect(start_, &QPushButton::clicked, this, &TimerCard::start);
    row->addTrailingWidget(start_);

    cancel_ = new LiveButton(QString(), LiveButton::Look::prominent, Token::warnStrong, this);
    cancel_->setObjectName(QStringLiteral("timerCancel"));
    cancel_->setSymbol(QStringLiteral("stop.fill"));
    cancel_->setFont(OV::mono(12, QFont::DemiBold));
    connect(cancel_, &QPushButton::clicked, this, &TimerCard::cancel);
    row->addTrailingWidget(cancel_);
    // Each face's button stands where the other's was: the keyboard stays on the one that shows.
    FocusHandOver::link(*start_, *cancel_);
    FocusHandOver::link(*cancel_, *start_);
    stack->addLayout(row);
    contentLayout()->addLayout(stack);

    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &TimerCard::tick);
    connect(&model_, &AppModel::timerEndsAtChanged, this, &TimerCard::timerChanged);
    refreshStart();
    // The model may already have a running timer and its signal tells only of changes, so the face
    // is set once here, when both buttons exist.
    timerChanged();
}

QString TimerCard::cancelText(std::int64_t remaining) {
    return text("p.cards.cancelWithTime", {{"time", formatMinSec(remaining).toStdString()}});
}

void TimerCard::start() {
    const std::int64_t total = std::int64_t(minutes_->value()) * 60 + seconds_->value();
    // Minutes and seconds make one total: 1 and 30 give 90. The zero test comes first, so that a
    // press that sends nothing never reaches the guard and cannot hold back the next one.
    if (total > 0 && sent_.acceptPress()) model_.startTimer(total, label_->text().toStdString());
}

void TimerCard::cancel() {
    if (sent_.acceptPress()) model_.cancelTimer();
}

void TimerCard::refreshStart() {
    start_->setEnabled(minutes_->value() != 0 || seconds_->value() != 0);
}

void TimerCard::timerChanged() {
    const auto& end = model_.timerEndsAt();
    if (end) {
        // The widest label this timer can show is its first: measure on that many minute digits (at least
        // three; the typeface's digits are all of one width), so the countdown never changes the button's
        // size.
        const std::int64_t first = remainingSeconds(*end, model_.now());
        // A timer with 7200 seconds left gives 7200 / 60 = 120, three digits, so the template's
        // time is 000:00; one with 60000 gives 1000 and gets 0000:00.
        const int digits = std::max<int>(3, static_cast<int>(QString::number(first / 60).size()));
        cancel_->setSizeTemplate(
            text("p.cards.cancelWithTime",
                 {{"time", (QString(digits, QLatin1Char('0')) + QStringLiteral(":00")).toStdString()}}));
        // Labels the button at once, since the ticker's first timeout comes a full second later.
        tick();
        ticker_.start();
    } else {
        ticker_.stop();
    }
    // The coming face shows before the other hides, so that the focus goes straight from one to the other.
    LiveButton* shown = end ? cancel_ : start_;
    LiveButton* hidden = end ? start_ : cancel_;
    shown->setVisible(true);
    hidden->setVisible(false);
}

void TimerCard::tick() {
    const auto& end = model_.timerEndsAt();
    if (!end) return;
    // Worked out anew from the end and the model's clock each time, so late or missed ticks do not
    // add up to an error.
    cancel_->setLabel(cancelText(remainingSeconds(*end, model_.now())));
}

} // namespace ov::live
