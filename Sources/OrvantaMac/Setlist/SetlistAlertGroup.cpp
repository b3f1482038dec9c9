#include "OrvantaMac/Setlist/SetlistAlertGroup.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/FlowLayout.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QLineEdit>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ov {

namespace {

constexpr int kFieldWidth = 52;
constexpr int kSpacing = 6;

} // namespace

SetlistAlertGroup::SetlistAlertGroup(AppModel& model, QWidget* parent, live::TwoStepGuard::Clock clock)
    : QWidget(parent), model_(model), sent_(std::move(clock)) {
    setObjectName(QStringLiteral("alertGroup"));
    faces_ = new QStackedLayout(this);
    faces_->setContentsMargins(0, 0, 0, 0);

    ready_ = new QWidget(this);
    ready_->setObjectName(QStringLiteral("alertReady"));
    auto* column = new QVBoxLayout(ready_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The field and the button side by side; the button goes under the field where a language's text
    // does not fit beside it.
    auto* row = new FlowLayout(kSpacing, kSpacing);
    row->setContentsMargins(0, 0, 0, 0);
    seconds_ = new QLineEdit(ready_);
    seconds_->setObjectName(QStringLiteral("alertSeconds"));
    seconds_->setFixedWidth(kFieldWidth);
    seconds_->setAlignment(Qt::AlignCenter);
    seconds_->setPlaceholderText(QStringLiteral("30"));
    seconds_->setFont(OV::stage(13));
    // Room for any whole number a person types; what is sent is checked on sending.
    seconds_->setMaxLength(24);
    seconds_->setAccessibleName(live::text("p.devices.labelSeconds"));
    row->addWidget(seconds_);
    send_ = new live::LiveButton(live::text("p.setlist.alertNextSong"), live::LiveButton::Look::bordered,
                                 std::nullopt, ready_);
    send_->setObjectName(QStringLiteral("alertSend"));
    send_->setSymbol(QStringLiteral("megaphone"));
    connect(send_, &QPushButton::clicked, this, &SetlistAlertGroup::send);
    row->addWidget(send_);
    column->addLayout(row);
    // Under the field and the button, so that neither moves when it shows.
    refusal_ = new OVLabel(QString(), OV::caption(), Token::danger, ready_);
    refusal_->setObjectName(QStringLiteral("alertRefusal"));
    refusal_->setWordWrap(true);
    refusal_->hide();
    column->addWidget(refusal_);
    // The note stays until the operator changes the text it is about.
    connect(seconds_, &QLineEdit::textEdited, this, [this] { showRefusal(false); });
    faces_->addWidget(ready_);

    cancel_ = new live::LiveButton(QString(), live::LiveButton::Look::prominent, Token::warnStrong, this);
    cancel_->setObjectName(QStringLiteral("alertCancel"));
    // Measured on the longest count, so the once-a-second label never lays the card out again.
    cancel_->setSizeTemplate(cancelText(888));
    cancel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A screen reader hears the button's words; the seconds left are its description.
    cancel_->setSpokenName(cancelName());
    connect(cancel_, &QPushButton::clicked, this, &SetlistAlertGroup::cancel);
    faces_->addWidget(cancel_);

    connect(&model_, &AppModel::setlistAlertRemainingChanged, this, &SetlistAlertGroup::showCountdown);
    showCountdown();
}

QString SetlistAlertGroup::cancelText(std::int64_t remaining) {
    return live::text("p.setlist.cancelAlert", {{"n", std::to_string(remaining)}});
}

QString SetlistAlertGroup::cancelName() {
    // The label without its count and without the stop sign.
    QString words = live::text("p.setlist.cancelAlert", {{"n", std::string()}});
    words.remove(QChar(0x23F9));
    words = words.trimmed();
    if (words.endsWith(QChar(0x00B7))) words.chop(1);
    return words.trimmed();
}

bool SetlistAlertGroup::counting() const {
    return model_.setlistAlertRemaining() >= 1;
}

void SetlistAlertGroup::showCountdown() {
    const std::int64_t remaining = model_.setlistAlertRemaining();
    if (remaining >= 1 && cancel_->label() != cancelText(remaining)) {
        cancel_->setLabel(cancelText(remaining));
        cancel_->setAccessibleDescription(
            live::text("p.cards.secondsShort", {{"n", std::to_string(remaining)}}));
    }
    faces_->setCurrentWidget(remaining >= 1 ? static_cast<QWidget*>(cancel_) : ready_);
}

void SetlistAlertGroup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen, not a window brought back from the task bar.
    if (event->spontaneous()) return;
    seconds_->setText(QString::number(AppModel::savedAlertSeconds()));
    showRefusal(false);
}

void SetlistAlertGroup::send() {
    const std::optional<std::int64_t> seconds = alertSecondsFromText(seconds_->text().toStdString());
    if (!seconds) {
        showRefusal(true);
        return;
    }
    if (!sent_.acceptPress()) return;
    showRefusal(false);
    seconds_->setText(QString::number(*seconds));
    AppModel::setSavedAlertSeconds(*seconds);
    model_.setlist(SetlistAction::alert, target_, *seconds);
}

void SetlistAlertGroup::cancel() {
    if (sent_.acceptPress()) model_.setlist(SetlistAction::alertCancel, std::nullopt, std::nullopt);
}

void SetlistAlertGroup::showRefusal(bool shown) {
    if (shown)
        refusal_->setText(
            live::text("p.setlist.alertSecondsRefused", {{"min", std::to_string(kSetlistAlertSecondsMin)},
                                                         {"max", std::to_string(kSetlistAlertSecondsMax)}}));
    refusal_->setVisible(shown);
    // A screen reader hears it with the field it is about.
    seconds_->setAccessibleDescription(shown ? refusal_->text() : QString());
}

} // namespace ov
