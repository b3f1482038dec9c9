// The transcription card: the tag and the switch for every install state and engine state (the engine's
// state, not its text, decides, so a language switch changes nothing but the texts), the state area of each
// install state, the two-step removal, the language picker, a running speech engine and pictures.

#include "SettingsServicesSupport.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OrvantaMac/Editor/EditFields.hpp"
#include "OrvantaMac/Editor/EditorButtons.hpp"
#include "OrvantaMac/Live/Pill.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Settings/TranscriptionCard.hpp"

#include <QProgressBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ov {
namespace {

using namespace test;
using settings::TranscriptionCard;
using settings::TranscriptionSwitch;
using State = AppModel::TranscriptionState;
using Install = ModelInstallState;

constexpr int kWaitMs = 120000;

class SettingsTranscription : public ShellFixture {
protected:
    static void SetUpTestSuite() {
        // No JACK server: the station's audio cannot start, as on a station without one.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    static QString tagText(TranscriptionCard& card) {
        return card.findChild<live::Pill*>(QStringLiteral("stateTag"))->face().parts.at(0).value;
    }
    static TranscriptionSwitch* enableSwitch(TranscriptionCard& card) {
        return card.findChild<TranscriptionSwitch*>(QStringLiteral("enable"));
    }
    static QString labelText(TranscriptionCard& card, const char* name) {
        return card.findChild<OVLabel*>(QLatin1String(name))->text();
    }
    static bool shown(TranscriptionCard& card, const char* name) {
        return card.findChild<QWidget*>(QLatin1String(name))->isVisible();
    }
    // Which of the six state areas shows; empty when none or more than one does.
    static std::string area(TranscriptionCard& card) {
        std::string showing;
        for (const char* name : {"notInstalledArea", "downloadingArea", "verifyingArea", "importingArea",
                                 "installedArea", "failedArea"})
            if (shown(card, name)) showing += showing.empty() ? name : "+";
        return showing;
    }
};

// Every install state with every engine state: the tag and whether the switch may be used.
TEST_F(SettingsTranscription, TagAndSwitchFollowTheInstallerAndTheEngineState) {
    struct Case {
        Install install;
        State state;
        const char* tag;
        Token tone;
        bool installed;
    };
    const std::vector<Case> cases{
        {Install::notInstalled(), State::notStarted, "p.transcribe.tagNotInstalled", Token::muted, false},
        {Install::notInstalled(), State::off, "p.transcribe.tagNotInstalled", Token::muted, false},
        {Install::notInstalled(), State::notInstalled, "p.transcribe.tagNotInstalled", Token::muted, false},
        {Install::notInstalled(), State::failed, "p.transcribe.tagNotInstalled", Token::muted, false},
        // A starting engine counts as installed, but only a running one is an existing installation.
        {Install::notInstalled(), State::starting, "p.transcribe.tagNotInstalled", Token::muted, true},
        {Install::notInstalled(), State::active, "p.transcribe.tagLegacyActive", Token::ok, true},
        {Install::downloading(0.5), State::off, "p.transcribe.tagDownloading", Token::warn, false},
        {Install::downloading(0.5), State::active, "p.transcribe.tagDownloading", Token::warn, true},
        {Install::verifying(), State::notInstalled, "p.transcribe.tagVerifying", Token::warn, false},
        {Install::importing(), State::notInstalled, "p.transcribe.tagImporting", Token::warn, false},
        {Install::installed(), State::off, "p.transcribe.tagInstalled", Token::ok, true},
        {Install::installed(), State::failed, "p.transcribe.tagInstalled", Token::ok, true},
        {Install::failed("x"), State::notInstalled, "p.transcribe.tagFailed", Token::danger, false},
        {Install::failed("x"), State::starting, "p.transcribe.tagFailed", Token::danger, true},
    };
    for (const AppLocale& locale : {AppLocale::en, AppLocale::he}) {
        LocaleSwitch::shared().setCurrent(locale);
        for (const Case& c : cases) {
            SCOPED_TRACE(describe(c.install) + " / " + std::to_string(int(c.state)) + " in " +
                         std::string(locale.rawValue()));
            EXPECT_EQ(TranscriptionCard::tagFor(c.install, c.state), (TranscriptionCard::Tag{c.tag, c.tone}));
            EXPECT_EQ(TranscriptionCard::isInstalled(c.install, c.state), c.installed);
        }
    }
}

// The state area of each install state, drawn from the model as the installer reports it.
TEST_F(SettingsTranscription, TheStateAreaShowsWhatTheInstallerReports) {
    AppModel& model = makeModel();
    PaneWindow<TranscriptionCard> ui(model);
    TranscriptionCard& card = *ui.view;
    expectNamedControls(ui.window);
    EXPECT_EQ(area(card), "notInstalledArea");
    EXPECT_EQ(tagText(card), catalog("p.transcribe.tagNotInstalled"));
    EXPECT_FALSE(enableSwitch(card)->isEnabled());
    EXPECT_TRUE(enableSwitch(card)->isChecked()) << "a disabled switch still shows the stored value";

    struct Download {
        double progress;
        const char* percent;
        int bar;
    };
    for (const Download& d : {Download{0, "0", 0}, Download{0.425, "42", 425}, Download{0.999, "99", 999}}) {
        model.setTranscriptionInstallState(Install::downloading(d.progress));
        EXPECT_EQ(area(card), "downloadingArea");
        EXPECT_EQ(labelText(card, "downloadingText"),
                  QString::fromStdString(L10n::t("p.transcribe.downloading", {{"percent", d.percent}})));
        EXPECT_EQ(card.findChild<QProgressBar*>(QStringLiteral("progress"))->value(), d.bar);
    }
    model.setTranscriptionInstallState(Install::verifying());
    EXPECT_EQ(area(card), "verifyingArea");
    model.setTranscriptionInstallState(Install::importing());
    EXPECT_EQ(area(card), "importingArea");

    model.setTranscriptionInstallState(Install::installed());
    EXPECT_EQ(area(card), "installedArea");
    EXPECT_EQ(labelText(card, "engineState"),
              QString::fromStdString(L10n::t("p.transcribe.engineState", {{"status", "—"}})));
    EXPECT_TRUE(enableSwitch(card)->isEnabled());
    expectNamedControls(ui.window);

    // The installer's failure as it is, never read as markup, with both ways out.
    const std::string failure = "<b>הקובץ פגום</b> <img src=x>";
    model.setTranscriptionInstallState(Install::failed(failure));
    EXPECT_EQ(area(card), "failedArea");
    auto* message = card.findChild<OVLabel*>(QStringLiteral("failure"));
    EXPECT_EQ(message->text(), QString::fromStdString(failure));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->tone(), Token::danger);
    EXPECT_TRUE(card.findChild<QWidget*>(QStringLiteral("failedArea"))
                    ->findChild<live::LiveButton*>(QStringLiteral("import"))
                    ->isVisible());
    EXPECT_TRUE(shown(card, "retry"));
    EXPECT_FALSE(enableSwitch(card)->isEnabled());
}

TEST_F(SettingsTranscription, RemovalAsksInPlaceFirstAndThenRemoves) {
    AppModel& model = makeModel();
    model.setTranscriptionInstallState(Install::installed());
    PaneWindow<TranscriptionCard> ui(model);
    TranscriptionCard& card = *ui.view;
    auto* remove = card.findChild<editor::TwoStepButton*>(QStringLiteral("remove"));
    click(remove);
    EXPECT_TRUE(remove->isArmed());
    EXPECT_TRUE(card.isRemoveArmed());
    EXPECT_EQ(remove->label(), catalog("p.transcribe.confirmRemove"));
    EXPECT_EQ(model.transcriptionInstallState(), Install::installed()) << "the first click removed the model";
    EXPECT_TRUE(model.transcriptionEnabled());

    click(remove);
    EXPECT_FALSE(card.isRemoveArmed());
    EXPECT_EQ(model.transcriptionInstallState(), Install::notInstalled());
    EXPECT_EQ(model.transcriptionState(), State::notInstalled);
    EXPECT_FALSE(model.transcriptionEnabled());
    EXPECT_EQ(tagText(card), catalog("p.transcribe.tagNotInstalled"));
    EXPECT_EQ(area(card), "notInstalledArea");
    EXPECT_FALSE(enableSwitch(card)->isChecked());
}

TEST_F(SettingsTranscription, TheLanguagePickerSetsTheCodeAndTheHintFollowsIt) {
    AppModel& model = makeModel();
    PaneWindow<TranscriptionCard> ui(model);
    TranscriptionCard& card = *ui.view;
    auto* picker = card.findChild<editor::IdPicker*>(QStringLiteral("language"));
    ASSERT_EQ(picker->count(), 10);
    EXPECT_EQ(picker->currentId(), std::optional<std::string>("he"));
    EXPECT_EQ(labelText(card, "languageHint"), catalog("p.transcribe.languageHintHe"));
    EXPECT_EQ(picker->itemText(0), catalog("p.transcribe.lang.auto"));

    // The operator's choice reaches the model; the model's own change only redraws.
    picker->setCurrentIndex(2);
    Q_EMIT picker->activated(2);
    EXPECT_EQ(model.transcriptionLanguage(), "en");
    EXPECT_EQ(labelText(card, "languageHint"), catalog("p.transcribe.languageHintOther"));
    // A stored code the list does not offer: the other hint, and no choice written back.
    model.setTranscriptionLanguage("xx");
    EXPECT_EQ(labelText(card, "languageHint"), catalog("p.transcribe.languageHintOther"));
    EXPECT_EQ(model.transcriptionLanguage(), "xx");
    model.setTranscriptionLanguage("he");
    EXPECT_EQ(picker->currentId(), std::optional<std::string>("he"));
    EXPECT_EQ(labelText(card, "languageHint"), catalog("p.transcribe.languageHintHe"));
}

// A speech engine found outside the installer's folder runs: the card says so and offers the switch, in
// the language shown before and after a switch of the panel language; a starting one offers the switch but
// is not called an existing installation.
TEST_F(SettingsTranscription, ARunningEngineIsRecognisedByItsStateInEveryLanguage) {
    options_.transcription = true;
    options_.meterLoop = false;
    AppModel& model = makeModel();
    const std::filesystem::path folder = model.dataDirectory() / "transcription";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(OV_TEST_FAKE_WHISPER_SERVER, folder / "whisper-server");
    std::ofstream(folder / "model.bin") << "{}";
    bool finished = false;
    model.boot([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.transcriptionState() == State::active; }, kWaitMs))
        << model.transcriptionStatus().value_or("");
    // The installer does not count this copy as its own.
    model.setTranscriptionInstallState(Install::notInstalled());

    for (const PaneLanguage& language : paneLanguages()) {
        SCOPED_TRACE(language.name);
        LocaleSwitch::shared().setCurrent(language.locale);
        QCoreApplication::processEvents();
        PaneWindow<TranscriptionCard> ui(model, language.dark, language.direction);
        EXPECT_EQ(tagText(*ui.view), catalog("p.transcribe.tagLegacyActive"));
        EXPECT_TRUE(enableSwitch(*ui.view)->isEnabled());
    }

    // The engine is asked again with a model that never finishes loading: it stays starting. The window is
    // rebuilt in the new language, as a language switch does.
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    std::ofstream(folder / "model.bin", std::ios::trunc) << R"({"hang":true})";
    model.setTranscriptionLanguage("en");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.transcriptionState() == State::starting; }, kWaitMs));
    LocaleSwitch::shared().setCurrent(AppLocale::he);
    QCoreApplication::processEvents();
    PaneWindow<TranscriptionCard> ui(model, false, Qt::RightToLeft);
    EXPECT_EQ(tagText(*ui.view), catalog("p.transcribe.tagNotInstalled"));
    EXPECT_TRUE(enableSwitch(*ui.view)->isEnabled());

    // Switching off from the card reaches the model.
    click(enableSwitch(*ui.view));
    EXPECT_FALSE(model.transcriptionEnabled());
    EXPECT_EQ(model.transcriptionState(), State::off);
    EXPECT_FALSE(enableSwitch(*ui.view)->isEnabled());
    model.shutdown();
}

TEST_F(SettingsTranscription, Pictures) {
    AppModel& model = makeModel();
    struct Shot {
        const char* name;
        Install install;
    };
    const std::vector<Shot> shots{{"none", Install::notInstalled()},
                                  {"downloading", Install::downloading(0.425)},
                                  {"verifying", Install::verifying()},
                                  {"installed", Install::installed()},
                                  {"failed", Install::failed("ההורדה נכשלה: אין חיבור לשרת (קוד 7)")}};
    for (const PaneLanguage& language : paneLanguages()) {
        SCOPED_TRACE(language.name);
        LocaleSwitch::shared().setCurrent(language.locale);
        for (const Shot& shot : shots) {
            model.setTranscriptionInstallState(shot.install);
            PaneWindow<TranscriptionCard> ui(model, language.dark, language.direction);
            if (shot.install.kind == Install::Case::installed)
                click(ui.view->findChild<editor::TwoStepButton*>(QStringLiteral("remove")));
            ui.fitHeight();
            expectNoElidedButtons(ui.window);
            EXPECT_FALSE(savePicture(ui.window, QStringLiteral("settings-transcription-") + shot.name + "-" +
                                                    language.name)
                             .isEmpty());
        }
    }
}

} // namespace
} // namespace ov
