#include "OrvantaMac/Settings/GeneralPane.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVLocale/AppLocale.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ov::settings {

using shell::qs;

void writeDirectionSettings(AppLocale locale) {
    QSettings settings;
    settings.setValue(QStringLiteral("AppleTextDirection"), locale.isRTL());
    settings.setValue(QStringLiteral("NSForceRightToLeftWritingDirection"), locale.isRTL());
}

void choosePanelLanguage(const std::string& code) {
    QSettings().setValue(QStringLiteral("ov2.panelLocale"), qs(code));
    const std::optional<AppLocale> locale = AppLocale::fromRawValue(code);
    if (!locale) return;
    // The platform's own dialogs read these; the panel follows the switch below at once.
    writeDirectionSettings(*locale);
    LocaleSwitch::shared().setCurrent(*locale);
}

GeneralPane::GeneralPane(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("generalPane"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(buildAppearance());
    stack->addWidget(buildLanguage());
    stack->addWidget(buildActiveShow());
    connect(&model_, &AppModel::panelThemeChanged, this, &GeneralPane::showTheme);
    connect(&model_, &AppModel::showChanged, this, &GeneralPane::showActiveShow);
    showTheme();
    showActiveShow();
}

QWidget* GeneralPane::buildAppearance() {
    auto* card = new OVCard(qs(L10n::t("p.set.appearance")), this);
    card->setObjectName(QStringLiteral("appearanceCard"));
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    const QString caption = qs(L10n::t("p.set.panelTheme"));
    row->addWidget(new OVLabel(caption, OV::label(), Token::text, card), 0, Qt::AlignTop);
    auto* options = new QVBoxLayout();
    options->setSpacing(6);
    themes_ = new QButtonGroup(card);
    const auto option = [&](const char* key, const char* name) {
        auto* radio = new QRadioButton(shell::buttonText(L10n::t(key)), card);
        radio->setObjectName(QLatin1String(name));
        radio->setAccessibleName(qs(L10n::t(key)));
        radio->setAccessibleDescription(caption);
        radio->setFont(OV::stage(13));
        themes_->addButton(radio);
        options->addWidget(radio);
        return radio;
    };
    dark_ = option("p.set.themeDark", "themeDark");
    light_ = option("p.set.themeLight", "themeLight");
    // Only the operator's choice writes (a click, or a screen reader's toggle, which sends no click): the
    // option turned on. Showing the model's theme checks a button without a signal.
    const auto choose = [this](QRadioButton* radio, const char* theme) {
        connect(radio, &QAbstractButton::toggled, this, [this, theme](bool on) {
            if (on) model_.setPanelTheme(theme);
        });
    };
    choose(dark_, "dark");
    choose(light_, "light");
    row->addLayout(options);
    row->addStretch(1);
    card->contentLayout()->addLayout(row);
    return card;
}

QWidget* GeneralPane::buildLanguage() {
    auto* card = new OVCard(qs(L10n::t("p.set.language")), this);
    card->setObjectName(QStringLiteral("languageCard"));
    card->contentLayout()->setSpacing(8);
    language_ = new editor::IdPicker(languagePickerWidth, qs(L10n::t("p.set.language")), card);
    language_->setObjectName(QStringLiteral("languagePicker"));
    std::vector<editor::IdPicker::Option> options;
    for (const AppLocale locale : AppLocale::allCases)
        options.push_back({std::string(locale.rawValue()), qs(locale.nativeName())});
    language_->setOptions(options);
    language_->setCurrentId(std::string(LocaleSwitch::shared().current().rawValue()));
    // The switch rebuilds this pane on a later turn (the shell queues it), so the picker is not deleted
    // inside its own signal.
    connect(language_, &editor::IdPicker::picked, this,
            [](const std::string& code) { choosePanelLanguage(code); });
    card->contentLayout()->addWidget(language_, 0, Qt::AlignLeading);
    auto* hint = hintLabel(qs(L10n::t("p.set.languageHint")), card);
    hint->setObjectName(QStringLiteral("languageHint"));
    card->contentLayout()->addWidget(hint);
    return card;
}

QWidget* GeneralPane::buildActiveShow() {
    auto* card = new OVCard(qs(L10n::t("p.set.activeShow")), this);
    card->setObjectName(QStringLiteral("activeShowCard"));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    showName_ = new OVLabel(QString(), OV::label(), Token::text, card);
    showName_->setObjectName(QStringLiteral("activeShowName"));
    // A long name is cut (its whole text in the tool tip) before it crowds out the hint.
    showName_->setMinimumWidth(40);
    showName_->setMaximumWidth(320);
    row->addWidget(showName_, 0, Qt::AlignTop);
    // The hint takes the rest of the row at its trailing end (the flexible space before it), and wraps only
    // where the row is too short for it.
    auto* hint = hintLabel(qs(L10n::t("p.set.showsHint")), card);
    hint->setObjectName(QStringLiteral("showsHint"));
    hint->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
    row->addWidget(hint, 1, Qt::AlignTop);
    card->contentLayout()->addLayout(row);
    return card;
}

void GeneralPane::showTheme() {
    const std::string& theme = model_.panelTheme();
    const QSignalBlocker blockDark(dark_);
    const QSignalBlocker blockLight(light_);
    if (theme == "dark" || theme == "light") {
        (theme == "dark" ? dark_ : light_)->setChecked(true);
        return;
    }
    // Neither value (the window is dark then): no option is checked.
    themes_->setExclusive(false);
    dark_->setChecked(false);
    light_->setChecked(false);
    themes_->setExclusive(true);
}

void GeneralPane::showActiveShow() {
    const auto& show = model_.show();
    showName_->setText(show ? qs(show->name) : QStringLiteral("—"));
}

} // namespace ov::settings
