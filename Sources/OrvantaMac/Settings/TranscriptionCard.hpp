#pragma once

// The settings window's transcription pane: one card that gets the speech model onto the computer
// (download, or load it from a drive or file), follows the download and the integrity check, removes the
// model, switches live transcription on and off and picks the language the speech engine expects. It keeps
// nothing of its own but whether the remove control is armed: everything it shows is read from the model,
// and every control makes one model call.
//
// Whether the engine runs is read from the model's transcription state, never from its status text, so the
// card tells the same after a language switch as before it.

#include "OVDesign/OVCard.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <string_view>
#include <vector>

class QProgressBar;

namespace ov {
class OVLabel;
namespace live {
class LiveButton;
class Pill;
} // namespace live
namespace editor {
class IdPicker;
class TwoStepButton;
} // namespace editor
} // namespace ov

namespace ov::settings {

class OnOffSwitch;

class TranscriptionCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionCard)

public:
    // `guardClock` times the confirmation of the removal (tests give their own).
    explicit TranscriptionCard(AppModel& model, QWidget* parent = nullptr,
                               live::TwoStepGuard::Clock guardClock = {});

    // The state tag's catalog key and colour.
    struct Tag {
        std::string_view key;
        Token tone;
        bool operator==(const Tag&) const = default;
    };
    static Tag tagFor(const ModelInstallState& install, AppModel::TranscriptionState state);
    // A working model is there: the installer has it, or the engine starts or runs with one of its own.
    static bool isInstalled(const ModelInstallState& install, AppModel::TranscriptionState state);
    // "{percent}" of the download line: the whole percent, cut toward zero.
    static QString percentText(double progress);

    bool isRemoveArmed() const { return confirmRemove_; }

private:
    void buildWidgets();
    QWidget* buildHeader();
    void buildStateArea();
    void connectModel();
    void showTag();
    void showSwitch();
    void showLanguage();
    void showStateArea();
    void showRemove();
    void showImport();

    AppModel& model_;
    live::TwoStepGuard::Clock guardClock_;
    bool confirmRemove_ = false;

    live::Pill* tag_ = nullptr;
    editor::IdPicker* language_ = nullptr;
    OVLabel* languageHint_ = nullptr;
    OnOffSwitch* enable_ = nullptr;

    QWidget* notInstalledArea_ = nullptr;
    QWidget* downloadingArea_ = nullptr;
    QProgressBar* progress_ = nullptr;
    OVLabel* downloadingText_ = nullptr;
    QWidget* verifyingArea_ = nullptr;
    QWidget* importingArea_ = nullptr;
    QWidget* installedArea_ = nullptr;
    OVLabel* engineState_ = nullptr;
    editor::TwoStepButton* remove_ = nullptr;
    QWidget* failedArea_ = nullptr;
    OVLabel* failure_ = nullptr;
    // The two "load from a drive / file" buttons: with nothing installed and after a failure.
    std::vector<live::LiveButton*> importButtons_;
};

} // namespace ov::settings
