#pragma once

// The general pane of the settings window, three cards: the panel theme (night or day), the panel language
// and the active show's name. The theme and the language apply at once; the language switch rebuilds the
// windows' contents on a later turn of the main thread (the shell does), never inside the picker's signal.

#include "OVLocale/AppLocale.hpp"

#include <QWidget>

#include <string>

class QButtonGroup;
class QRadioButton;

namespace ov {
class AppModel;
class OVLabel;
namespace editor {
class IdPicker;
}
} // namespace ov

namespace ov::settings {

// The two right-to-left user settings ("AppleTextDirection", "NSForceRightToLeftWritingDirection"): true
// for Hebrew, false for any other language. The one place that writes them.
void writeDirectionSettings(AppLocale locale);

// The operator chose the panel language `code`, in this order: the user setting "ov2.panelLocale" holds
// the code; for one of the six languages the two right-to-left settings ("AppleTextDirection",
// "NSForceRightToLeftWritingDirection") are true for Hebrew and false otherwise, and the panel language
// switches. A code that is none of the six is stored and changes nothing else.
void choosePanelLanguage(const std::string& code);

class GeneralPane final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralPane)

public:
    static constexpr int languagePickerWidth = 220;

    GeneralPane(AppModel& model, QWidget* parent = nullptr);

    QRadioButton* darkOption() const { return dark_; }
    QRadioButton* lightOption() const { return light_; }
    editor::IdPicker* languagePicker() const { return language_; }
    OVLabel* showName() const { return showName_; }

private:
    QWidget* buildAppearance();
    QWidget* buildLanguage();
    QWidget* buildActiveShow();
    void showTheme();
    void showActiveShow();

    AppModel& model_;
    QButtonGroup* themes_ = nullptr;
    QRadioButton* dark_ = nullptr;
    QRadioButton* light_ = nullptr;
    editor::IdPicker* language_ = nullptr;
    OVLabel* showName_ = nullptr;
};

} // namespace ov::settings
