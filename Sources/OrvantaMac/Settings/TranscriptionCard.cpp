/*
 * Shows the speech model's install state and lets the operator download, import, remove, enable
 * and set the language of transcription. Clicks go straight to AppModel, and the model's change
 * signals call the show methods, which read the model afresh and refill the widgets. The widgets
 * for every install state are built once; showStateArea() then shows the area that matches the
 * state and hides the others. The card's own state is little more than whether removal waits for
 * its second click. The widgets must exist before the model is connected or anything is shown.
 */
#include "OrvantaMac/Settings/TranscriptionCard.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVFoundation/Text.hpp"
#include "OrvantaMac/Model/ModelImportSearch.hpp"
#include "OrvantaMac/Settings/SettingsControls.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/Pill.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <string>
#include <utility>
#include <vector>

namespace ov::settings {

using live::LiveButton;
using live::text;
using shell::qs;
using State = AppModel::TranscriptionState;
using Install = ModelInstallState::Case;

namespace {

constexpr int kPickerWidth = 200;
// The bar counts in thousandths, finer than the whole percent in the text below it: a progress of
// 0.25 is step 250.
constexpr int kProgressSteps = 1000;

QFont stateFont() {
    return OV::stage(13, QFont::DemiBold);
}

// Puts the widgets side by side in a new area that becomes their parent, so callers may pass
// widgets made without one. With stretchAtEnd they gather at the leading side, and a widget the
// caller appends later lands beyond the stretch, at the trailing edge.
QWidget* row(QWidget* parent, int spacing, std::initializer_list<QWidget*> widgets, bool stretchAtEnd) {
    auto* area = new QWidget(parent);
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) {
        widget->setParent(area);
        layout->addWidget(widget);
    }
    if (stretchAtEnd) layout->addStretch(1);
    return area;
}

// A symbol and a text, 13 semibold, both in the warning colour.
QWidget* busyLine(const QString& symbol, const QString& line, QWidget* parent) {
    auto* label = new OVLabel(line, stateFont(), Token::warn);
    label->setObjectName(QStringLiteral("line"));
    return row(parent, 6, {new live::SymbolView(symbol, Token::warn, 15), label}, true);
}

} // namespace

// ---- The card ------------------------------------------------------------------------------------------

TranscriptionCard::Tag TranscriptionCard::tagFor(const ModelInstallState& install, State state) {
    // The installer's state comes first and the engine's counts only when nothing is installed. A
    // running engine during a download therefore still reads as downloading.
    switch (install.kind) {
    case Install::downloading:
        return {"p.transcribe.tagDownloading", Token::warn};
    case Install::verifying:
        return {"p.transcribe.tagVerifying", Token::warn};
    case Install::importing:
        return {"p.transcribe.tagImporting", Token::warn};
    case Install::installed:
        return {"p.transcribe.tagInstalled", Token::ok};
    case Install::failed:
        return {"p.transcribe.tagFailed", Token::danger};
    case Install::notInstalled:
        // Leaves the switch rather than returning, since the engine's state decides between the
        // two remaining tags.
        break;
    }
    // The engine runs with a model found outside the installer's folder.
    if (state == State::active) return {"p.transcribe.tagLegacyActive", Token::ok};
    return {"p.transcribe.tagNotInstalled", Token::muted};
}

bool TranscriptionCard::isInstalled(const ModelInstallState& install, State state) {
    // A starting or active engine proves that a model is there, even when the installer reports
    // notInstalled. Without this the switch would be disabled while the engine runs, and the
    // operator could not turn it off.
    return install.kind == Install::installed || state == State::starting || state == State::active;
}

QString TranscriptionCard::percentText(double progress) {
    // The conversion may give no number, which is shown as 0. A number outside the scale is held
    // to it: a progress of 1.2 gives 120 and is shown as 100.
    const auto percent = text::truncated(progress * 100);
    return QString::number(percent ? std::clamp<std::int64_t>(*percent, 0, 100) : 0);
}

TranscriptionCard::TranscriptionCard(AppModel& model, QWidget* parent, live::TwoStepGuard::Clock guardClock)
    : OVCard(text("p.transcribe.cardTitle"), parent), model_(model), guardClock_(std::move(guardClock)) {
    setObjectName(QStringLiteral("transcriptionCard"));
    // The order matters: the model's signals and the show methods all use widgets made here. The
    // signals tell only of later changes, so each part is also shown once by hand below.
    // guardClock_ is already set, as the remove button takes it while being built.
    buildWidgets();
    connectModel();
    showTag();
    showSwitch();
    showLanguage();
    showStateArea();
    showImport();
}

void TranscriptionCard::buildWidgets() {
    QVBoxLayout* content = contentLayout();
    content->setSpacing(10);
    content->addWidget(buildHeader());
    auto* about = hintLabel(text("p.transcribe.about"), this);
    about->setFont(OV::stage(12));
    about->setObjectName(QStringLiteral("about"));
    content->addWidget(about);
    // Built last because it appends its areas to the card's layout, below the header and the
    // description.
    buildStateArea();
}

QWidget* TranscriptionCard::buildHeader() {
    // The state tag and the switch share the first line; the language block, which needs the room of a
    // caption and a 200-wide picker in every language, takes the line below it.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    tag_ = new live::Pill(header);
    tag_->setObjectName(QStringLiteral("stateTag"));
    top->addWidget(tag_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    enable_ = new OnOffSwitch(text("p.transcribe.enableToggle"), OV::stage(13), header);
    enable_->setObjectName(QStringLiteral("enable"));
    // The switch then shows what the model holds: a change the model refused (it is stopping) goes back.
    connect(enable_, &OnOffSwitch::toggled, this, [this](bool on) {
        // When the model accepts the change, its signal may already have refreshed the switch.
        // showSwitch() sets the value with signals blocked, so going back to the model's value
        // does not come through this handler again.
        model_.setTranscriptionEnabled(on);
        showSwitch();
    });
    top->addWidget(enable_, 0, Qt::AlignVCenter);
    lines->addLayout(top);

    auto* block = new QWidget(header);
    block->setObjectName(QStringLiteral("languageBlock"));
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(4);
    auto* caption = new OVLabel(text("p.transcribe.language"), OV::stage(13), Token::text);
    caption->setObjectName(QStringLiteral("languageCaption"));
    // 200 wide, or as wide as its longest choice in this language ("automatic" is longer in every one).
    language_ = new editor::IdPicker(0, text("p.transcribe.language"));
    language_->setMinimumWidth(kPickerWidth);
    language_->setObjectName(QStringLiteral("language"));
    std::vector<editor::IdPicker::Option> options;
    // The language code serves both as the option's id and as the end of its catalog key: "he" is
    // labelled by "p.transcribe.lang.he". A code added to the model's list needs such a text too.
    for (const char* code : AppModel::transcriptionLanguages)
        options.push_back({code, text(std::string("p.transcribe.lang.") + code)});
    language_->setOptions(options);
    // Only the model is written here; the hint below the picker follows when the model signals the
    // new language.
    connect(language_, &editor::IdPicker::picked, this,
            [this](const std::string& code) { model_.setTranscriptionLanguage(code); });
    blockLayout->addWidget(row(block, 10, {caption, language_}, true));
    languageHint_ = hintLabel(QString(), block, OV::stage(12));
    languageHint_->setObjectName(QStringLiteral("languageHint"));
    blockLayout->addWidget(languageHint_);
    lines->addWidget(block);
    return header;
}

void TranscriptionCard::buildStateArea() {
    QVBoxLayout* content = contentLayout();
    // Called once for the not-installed area and once for the failed one, since a widget can sit
    // in only one of them. Both buttons are collected in importButtons_ so that showImport() can
    // switch them together.
    const auto importButton = [this] {
        auto* button = new LiveButton(text("p.transcribe.importFromDisk"), LiveButton::Look::bordered);
        button->setObjectName(QStringLiteral("import"));
        connect(button, &LiveButton::clicked, this, [this] { model_.importModelFromDisk(); });
        importButtons_.push_back(button);
        return button;
    };

    auto* download =
        new LiveButton(text("p.transcribe.download"), LiveButton::Look::prominent, Token::accentStrong);
    download->setObjectName(QStringLiteral("download"));
    // Nothing is shown from here: the downloading area appears when the model reports its new
    // install state. The retry button starts a download by the same call.
    connect(download, &LiveButton::clicked, this, [this] { model_.startModelDownload(); });
    notInstalledArea_ = row(this, 8, {download, importButton()}, true);
    notInstalledArea_->setObjectName(QStringLiteral("notInstalledArea"));

    downloadingArea_ = new QWidget(this);
    downloadingArea_->setObjectName(QStringLiteral("downloadingArea"));
    auto* downloading = new QVBoxLayout(downloadingArea_);
    downloading->setContentsMargins(0, 0, 0, 0);
    downloading->setSpacing(6);
    progress_ = new QProgressBar(downloadingArea_);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, kProgressSteps);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    // The bar draws no text, so a screen reader needs a name to tell what is progressing.
    progress_->setAccessibleName(text("p.transcribe.tagDownloading"));
    downloading->addWidget(progress_);
    downloadingText_ = new OVLabel(QString(), OV::stage(12), Token::muted);
    downloadingText_->setObjectName(QStringLiteral("downloadingText"));
    auto* stop = new LiveButton(text("p.transcribe.stop"), LiveButton::Look::bordered);
    stop->setObjectName(QStringLiteral("stop"));
    connect(stop, &LiveButton::clicked, this, [this] { model_.cancelModelDownload(); });
    QWidget* downloadLine = row(downloadingArea_, 8, {downloadingText_}, true);
    // Added after the row's stretch, which pushes the button to the trailing edge while the text
    // stays at the leading one. The cast relies on row() giving its area a QHBoxLayout.
    static_cast<QHBoxLayout*>(downloadLine->layout())->addWidget(stop);
    stop->setParent(downloadLine);
    downloading->addWidget(downloadLine);

    verifyingArea_ = busyLine(QStringLiteral("checkmark.shield"), text("p.transcribe.verifyingFile"), this);
    verifyingArea_->setObjectName(QStringLiteral("verifyingArea"));
    importingArea_ = busyLine(QStringLiteral("externaldrive"), text("p.transcribe.importing"), this);
    importingArea_->setObjectName(QStringLiteral("importingArea"));

    engineState_ = new OVLabel(QString(), stateFont(), Token::text);
    engineState_->setObjectName(QStringLiteral("engineState"));
    engineState_->setWordWrap(true);
    // Removal takes two clicks. The first only sets confirmRemove_ and arms the button; the model
    // is touched when the button reports confirmed. The clock handed to the card goes on to this
    // button.
    remove_ = new editor::TwoStepButton(text("p.transcribe.remove"), text("p.transcribe.confirmRemove"),
                                        Token::dangerStrong, nullptr, guardClock_);
    remove_->setObjectName(QStringLiteral("remove"));
    connect(remove_, &editor::TwoStepButton::firstClicked, this, [this] {
        confirmRemove_ = true;
        showRemove();
    });
    connect(remove_, &editor::TwoStepButton::confirmed, this, [this] {
        // The model may signal its new state during this call and make the card refresh while
        // confirmRemove_ is still set. Clearing the flag and showing the button afterwards leaves
        // it disarmed in any case.
        model_.removeModel();
        confirmRemove_ = false;
        showRemove();
    });
    installedArea_ = row(this, 8, {engineState_}, true);
    // As with the stop button, adding it after the row's stretch puts it at the trailing edge,
    // away from the engine's text.
    static_cast<QHBoxLayout*>(installedArea_->layout())->addWidget(remove_);
    remove_->setParent(installedArea_);
    installedArea_->setObjectName(QStringLiteral("installedArea"));

    failedArea_ = new QWidget(this);
    failedArea_->setObjectName(QStringLiteral("failedArea"));
    auto* failed = new QVBoxLayout(failedArea_);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(6);
    failure_ = new OVLabel(QString(), OV::stage(13), Token::danger, failedArea_);
    failure_->setObjectName(QStringLiteral("failure"));
    failure_->setWordWrap(true);
    failed->addWidget(failure_);
    auto* retry =
        new LiveButton(text("p.transcribe.retry"), LiveButton::Look::prominent, Token::accentStrong);
    retry->setObjectName(QStringLiteral("retry"));
    connect(retry, &LiveButton::clicked, this, [this] { model_.startModelDownload(); });
    // A failed install offers both ways on: another download or a copy from disk.
    failed->addWidget(row(failedArea_, 8, {retry, importButton()}, true));

    for (QWidget* area :
         {notInstalledArea_, downloadingArea_, verifyingArea_, importingArea_, installedArea_, failedArea_})
        content->addWidget(area);
    // The areas take turns in one place: the keyboard on a button of the one that goes stays with the
    // button of the next that takes over from it (download and stop, retry and stop, remove and download).
    FocusHandOver::link(*notInstalledArea_, *stop);
    FocusHandOver::link(*failedArea_, *stop);
    FocusHandOver::link(*downloadingArea_, *download);
    FocusHandOver::link(*downloadingArea_, *retry);
    // After a removal the focus can thus pass from the remove button to download, the button that
    // undoes it.
    FocusHandOver::link(*installedArea_, *download);
}

void TranscriptionCard::connectModel() {
    // The install state feeds the tag, whether the switch can be used, and which area is in view,
    // so all three are refreshed.
    connect(&model_, &AppModel::transcriptionInstallStateChanged, this, [this] {
        showTag();
        showSwitch();
        showStateArea();
    });
    // The tag and the switch depend on the engine too: with nothing installed, an engine that
    // becomes active changes the tag to the legacy one and enables the switch.
    connect(&model_, &AppModel::transcriptionStateChanged, this, [this] {
        showTag();
        showSwitch();
    });
    connect(&model_, &AppModel::transcriptionStatusChanged, this, &TranscriptionCard::showStateArea);
    connect(&model_, &AppModel::transcriptionEnabledChanged, this, &TranscriptionCard::showSwitch);
    connect(&model_, &AppModel::transcriptionLanguageChanged, this, &TranscriptionCard::showLanguage);
    // Whether a search runs is told by an object of its own that belongs to the model, not by one
    // of the model's signals.
    connect(&ModelImportSearch::of(model_), &ModelImportSearch::runningChanged, this,
            &TranscriptionCard::showImport);
}

void TranscriptionCard::showTag() {
    const Tag tag = tagFor(model_.transcriptionInstallState(), model_.transcriptionState());
    live::PillFace face;
    face.parts = {live::PillPart::text(text(tag.key), OV::caption(), live::Tone(tag.tone))};
    // The fill is the text's own tone at 14 percent, so a new tag needs just one colour.
    face.fill = live::Tone(tag.tone, 0.14);
    face.paddingX = 8;
    face.paddingY = 3;
    tag_->setFace(std::move(face));
    // The accessible name is set along with the face, so that a screen reader reads the same state
    // as the pill shows.
    tag_->setAccessibleName(text(tag.key));
}

void TranscriptionCard::showSwitch() {
    {
        // The model's value never writes itself back.
        const QSignalBlocker quiet(enable_);
        enable_->setChecked(model_.transcriptionEnabled());
    }
    // Whether it can be used is separate from whether it is on: an installed model that is
    // switched off must leave the switch usable, or it could never be turned on again.
    enable_->setEnabled(isInstalled(model_.transcriptionInstallState(), model_.transcriptionState()));
}

void TranscriptionCard::showLanguage() {
    const std::string& code = model_.transcriptionLanguage();
    language_->setCurrentId(code);
    // Hebrew has a hint of its own; every other code, the automatic choice included, shares the
    // second text.
    languageHint_->setText(
        text(code == "he" ? "p.transcribe.languageHintHe" : "p.transcribe.languageHintOther"));
}

void TranscriptionCard::showStateArea() {
    const ModelInstallState& install = model_.transcriptionInstallState();
    // Each area is tied to one install kind, so no two are in view together. A new kind needs a
    // row here, or the card would show no area for it.
    const std::pair<QWidget*, bool> areas[] = {{notInstalledArea_, install.kind == Install::notInstalled},
                                               {downloadingArea_, install.kind == Install::downloading},
                                               {verifyingArea_, install.kind == Install::verifying},
                                               {importingArea_, install.kind == Install::importing},
                                               {installedArea_, install.kind == Install::installed},
                                               {failedArea_, install.kind == Install::failed}};
    // The area that comes shows before the one that goes hides, so that the keyboard goes straight over.
    for (const auto& [area, shown] : areas)
        if (shown) area->show();
    for (const auto& [area, shown] : areas)
        if (!shown) area->hide();
    switch (install.kind) {
    case Install::downloading: {
        // The same rule as percentText() on the finer scale: no number gives 0, and 1.2 gives
        // 1200, held to 1000. The clamp comes before the narrowing to int, so a huge number cannot
        // overflow it.
        const auto steps = text::truncated(install.progress * kProgressSteps);
        progress_->setValue(steps ? static_cast<int>(std::clamp<std::int64_t>(*steps, 0, kProgressSteps))
                                  : 0);
        downloadingText_->setText(
            text("p.transcribe.downloading", {{"percent", percentText(install.progress).toStdString()}}));
        break;
    }
    case Install::installed: {
        const auto& status = model_.transcriptionStatus();
        // A dash stands in while the engine has reported no status.
        const QString state = text("p.transcribe.engineState", {{"status", status.value_or("—")}});
        // Why the speech server failed, in its own words, on a line of its own.
        const bool failed = model_.transcriptionState() == State::failed;
        engineState_->setText(failed ? withDetail(state, qs(model_.transcriptionError())) : state);
        // Puts the button's armed look back in line with confirmRemove_ each time the installed
        // area is refreshed.
        showRemove();
        break;
    }
    case Install::failed:
        failure_->setText(qs(install.message));
        break;
    // The remaining kinds have fixed texts set when their areas were built, so showing the area is
    // enough.
    default:
        break;
    }
}

void TranscriptionCard::showImport() {
    // While a search for a copy runs, a second click would start another one beside it.
    const bool searching = ModelImportSearch::of(model_).running();
    // Both buttons are set, also the one in the hidden area, so that it is right when its area
    // comes into view during a search.
    for (LiveButton* button : importButtons_)
        button->setEnabled(!searching);
}

void TranscriptionCard::showRemove() {
    // confirmRemove_ alone decides whether the button is armed; the click handlers change the flag
    // first and then call this.
    remove_->setArmed(confirmRemove_);
}

} // namespace ov::settings
