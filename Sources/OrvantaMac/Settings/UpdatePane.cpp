#include "OrvantaMac/Settings/UpdatePane.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/UpdateChecks.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace ov::settings {

using live::LiveButton;
using live::text;
using shell::qs;

namespace {

// More lines than the longest notes the update check passes take at the narrowest pane: never reached.
constexpr int kNotesLines = 64;

QFont smallSemibold() {
    return OV::stage(11, QFont::DemiBold);
}

// The state's symbol and colour.
std::pair<QString, Token> stateSymbol(UpdateCheck::State state) {
    switch (state) {
    case UpdateCheck::State::current:
        return {QStringLiteral("checkmark.circle.fill"), Token::ok};
    case UpdateCheck::State::available:
        return {QStringLiteral("arrow.down.circle.fill"), Token::warn};
    case UpdateCheck::State::unknown:
        break;
    }
    return {QStringLiteral("questionmark.circle"), Token::muted};
}

// The address the link opens: only an absolute URL that parses.
std::optional<QUrl> downloadLink(const UpdateCheck::Status& status) {
    if (!status.downloadUrl) return std::nullopt;
    const QUrl url(qs(*status.downloadUrl), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    return url;
}

} // namespace

// The notes from the server, as high as their lines at the width they get. A word longer than the line (an
// address) breaks anywhere instead of widening the pane. The label wraps itself (a plain word-wrapped label
// breaks only between words) but does not ask its layout for a height by its width: this box does.
class UpdatePane::NotesBox final : public QWidget {
public:
    explicit NotesBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("notesBox"));
        label_ = new OVLabel(QString(), smallSemibold(), Token::muted, this);
        label_->setObjectName(QStringLiteral("notes"));
        label_->setMaximumLines(kNotesLines);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    OVLabel* label() const { return label_; }
    QSize sizeHint() const override { return label_->sizeHint(); }
    QSize minimumSizeHint() const override { return label_->minimumSizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return label_->heightForWidth(width); }

protected:
    void resizeEvent(QResizeEvent*) override { label_->setGeometry(rect()); }

private:
    OVLabel* label_;
};

UpdatePane::UpdatePane(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("updatePane"));
    buildWidgets();
    showChecking();
    showStatus();
}

void UpdatePane::buildWidgets() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* card = new OVCard(text("p.set.version"), this);
    card->setObjectName(QStringLiteral("versionCard"));
    column->addWidget(card);
    column->addStretch(1);
    QVBoxLayout* content = card->contentLayout();

    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(8);
    installed_ = new OVLabel(text("p.set.installed", {{"v", AppModel::currentVersion()}}), OV::label(),
                             Token::text, card);
    installed_->setObjectName(QStringLiteral("installed"));
    versionRow->addWidget(installed_, 1);
    checkButton_ = new LiveButton(text("p.set.checkNow"), LiveButton::Look::bordered, {}, card);
    checkButton_->setObjectName(QStringLiteral("checkNow"));
    checkButton_->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
    connect(checkButton_, &LiveButton::clicked, this, [this] { check(); });
    versionRow->addWidget(checkButton_);
    content->addLayout(versionRow);

    resultRow_ = new QWidget(card);
    resultRow_->setObjectName(QStringLiteral("result"));
    auto* result = new QVBoxLayout(resultRow_);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(6);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(8);
    stateSymbol_ = new live::SymbolView(QStringLiteral("questionmark.circle"), Token::muted, 16, resultRow_);
    stateSymbol_->setObjectName(QStringLiteral("stateSymbol"));
    statusLine->addWidget(stateSymbol_);
    message_ = new OVLabel(QString(), OV::label(), Token::text, resultRow_);
    message_->setObjectName(QStringLiteral("message"));
    statusLine->addWidget(message_);
    download_ = new LiveButton(text("p.set.downloadNew"), LiveButton::Look::borderless, {}, resultRow_);
    download_->setObjectName(QStringLiteral("download"));
    download_->setFont(OV::label());
    download_->setFlushLeading(true);
    connect(download_, &LiveButton::clicked, this, &UpdatePane::openDownload);
    statusLine->addWidget(download_);
    statusLine->addStretch(1);
    result->addLayout(statusLine);
    notesBox_ = new NotesBox(resultRow_);
    notes_ = notesBox_->label();
    result->addWidget(notesBox_);
    content->addWidget(resultRow_);

    auto* note = hintLabel(text("p.set.noAutoUpdate"), card, smallSemibold());
    note->setObjectName(QStringLiteral("noAutoUpdate"));
    content->addWidget(note);
}

void UpdatePane::check() {
    if (checking_) return;
    checking_ = true;
    status_.reset();
    showChecking();
    showStatus();
    // The pane may be gone when the answer comes (another pane was chosen): the answer is then dropped.
    const bool asked =
        UpdateChecks::of(model_).check([pane = QPointer<UpdatePane>(this)](UpdateCheck::Status status) {
            if (!pane) return;
            pane->status_ = std::move(status);
            pane->checking_ = false;
            pane->showChecking();
            pane->showStatus();
        });
    if (asked) return;
    // The station is stopping: no answer will come, so the button is not left waiting.
    checking_ = false;
    showChecking();
}

void UpdatePane::showChecking() {
    // The spinner takes the label's place; the button keeps its width, so the row does not move.
    checkButton_->setEnabled(!checking_);
    checkButton_->setWaiting(checking_);
}

void UpdatePane::showStatus() {
    resultRow_->setVisible(status_.has_value());
    if (!status_) return;
    const auto [symbol, tone] = stateSymbol(status_->state);
    stateSymbol_->setSymbol(symbol, tone);
    message_->setText(qs(status_->message.value_or(std::string())));
    download_->setVisible(downloadLink(*status_).has_value());
    const bool hasNotes = status_->notes && !status_->notes->empty();
    notes_->setText(hasNotes ? qs(*status_->notes) : QString());
    notesBox_->updateGeometry();
    notesBox_->setVisible(hasNotes);
}

void UpdatePane::openDownload() {
    if (!status_) return;
    if (const auto url = downloadLink(*status_)) QDesktopServices::openUrl(*url);
}

} // namespace ov::settings
