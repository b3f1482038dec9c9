// The transcription card: the tag and the switch for every install state and engine state (the engine's
// state, not its text, decides, so a language switch changes nothing but the texts), the state area of each
// install state, the two-step removal, the language picker, a running speech engine and pictures.

#include "SettingsServicesSupport.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/ModelImportSearch.hpp"
#include "OrvantaMac/Settings/SettingsControls.hpp"
#include "OrvantaMac/Settings/TranscriptionCard.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/Pill.hpp"
#include "Support/HttpsTestServer.hpp"

#include <QProgressBar>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ov {
namespace {

using namespace test;
using settings::OnOffSwitch;
using settings::TranscriptionCard;
using EngineState = AppModel::TranscriptionState;
using Install = ModelInstallState;

constexpr int kEngineWaitMs = 120000;

// Stands for the file dialog: records each request and answers it on a later turn of the event loop with
// `choice` (none: cancelled), or keeps the answer until the test gives it while `hold` is set.
class ModelFileDialog final : public FileDialogProvider {
public:
    void chooseFileToSave(Request, Answer answer) override { answer(std::nullopt); }
    void chooseFileToOpen(Request request, Answer answer) override {
        opens.push_back(std::move(request));
        if (hold) {
            held.push_back(std::move(answer));
            return;
        }
        QTimer::singleShot(0, qApp, [answer = std::move(answer), choice = choice] { answer(choice); });
    }
    // Answers the requests kept so far.
    void answerHeld(const std::optional<std::filesystem::path>& chosen) {
        auto answers = std::move(held);
        held.clear();
        for (auto& answer : answers)
            answer(chosen);
    }

    std::optional<std::filesystem::path> choice;
    bool hold = false;
    std::vector<Request> opens;
    std::vector<Answer> held;
};

// The speech model's download host: a real HTTPS server on 127.0.0.1 that serves a small file as the model,
// refuses it, or sends half of it and then holds the line until it is stopped.
class ModelHost {
public:
    enum class Mode { serve, refuse, stall };
    std::atomic<Mode> mode{Mode::serve};
    const std::string content = std::string(300 * 1024, 'm') + "the end";
    test::HttpsTestServer server{[this](const test::HttpsTestServer::Request&,
                                        test::HttpsTestServer::Exchange& exchange) { serve(exchange); }};

    TranscriptionModel model(const std::filesystem::path& copy) const {
        TranscriptionModel m;
        m.fileName = "ov-card-test-model.bin";
        m.downloadURL = server.url("/primary/model.bin");
        m.fallbackURL = server.url("/fallback/model.bin");
        m.bytes = static_cast<std::int64_t>(content.size());
        m.sha256 = ModelInstaller::sha256(copy);
        return m;
    }
    ModelDownloadOptions options() const {
        ModelDownloadOptions o;
        o.idleTimeout = std::chrono::seconds(30);
        o.progressInterval = std::chrono::milliseconds(0);
        o.caFile = server.caFile();
        return o;
    }

private:
    void serve(test::HttpsTestServer::Exchange& exchange) {
        const Mode now = mode;
        if (now == Mode::refuse) {
            exchange.send(test::HttpsTestServer::response(404, "no"));
            return;
        }
        if (!exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                           "\r\nConnection: close\r\n\r\n"))
            return;
        if (now == Mode::serve) {
            exchange.send(content);
            return;
        }
        exchange.send(std::string_view(content).substr(0, content.size() / 2));
        exchange.pause(std::chrono::hours(1));
    }
};

class SettingsTranscription : public ShellFixture {
protected:
    ModelFileDialog dialogs_;

    static void SetUpTestSuite() {
        // No JACK server: the station's audio cannot start, as on a station without one.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    static QString tagText(TranscriptionCard& card) {
        return card.findChild<live::Pill*>(QStringLiteral("stateTag"))->face().parts.at(0).value;
    }
    // The settings panes' own switch, as every pane has it.
    static OnOffSwitch* enableSwitch(TranscriptionCard& card) {
        return card.findChild<OnOffSwitch*>(QStringLiteral("enable"));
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

    // A copy of the host's model in the data directory, picked by the file dialog when it is asked.
    std::filesystem::path offerModelCopy(AppModel& model, const ModelHost& host) {
        const std::filesystem::path copy = model.dataDirectory() / "copy-of-the-model.bin";
        std::filesystem::create_directories(model.dataDirectory());
        std::ofstream(copy, std::ios::binary) << host.content;
        options_.fileDialogs = &dialogs_;
        dialogs_.choice = copy;
        return copy;
    }
};

// Every install state with every engine state: the tag and whether the switch may be used.
TEST_F(SettingsTranscription, TagAndSwitchFollowTheInstallerAndTheEngineState) {
    struct Case {
        Install install;
        EngineState state;
        const char* tag;
        Token tone;
        bool installed;
    };
    const std::vector<Case> cases{
        {Install::notInstalled(), EngineState::notStarted, "p.transcribe.tagNotInstalled", Token::muted,
         false},
        {Install::notInstalled(), EngineState::off, "p.transcribe.tagNotInstalled", Token::muted, false},
        {Install::notInstalled(), EngineState::notInstalled, "p.transcribe.tagNotInstalled", Token::muted,
         false},
        {Install::notInstalled(), EngineState::failed, "p.transcribe.tagNotInstalled", Token::muted, false},
        // A starting engine counts as installed, but only a running one is an existing installation.
        {Install::notInstalled(), EngineState::starting, "p.transcribe.tagNotInstalled", Token::muted, true},
        {Install::notInstalled(), EngineState::active, "p.transcribe.tagLegacyActive", Token::ok, true},
        {Install::downloading(0.5), EngineState::off, "p.transcribe.tagDownloading", Token::warn, false},
        {Install::downloading(0.5), EngineState::active, "p.transcribe.tagDownloading", Token::warn, true},
        {Install::verifying(), EngineState::notInstalled, "p.transcribe.tagVerifying", Token::warn, false},
        {Install::importing(), EngineState::notInstalled, "p.transcribe.tagImporting", Token::warn, false},
        {Install::installed(), EngineState::off, "p.transcribe.tagInstalled", Token::ok, true},
        {Install::installed(), EngineState::failed, "p.transcribe.tagInstalled", Token::ok, true},
        {Install::failed("x"), EngineState::notInstalled, "p.transcribe.tagFailed", Token::danger, false},
        {Install::failed("x"), EngineState::starting, "p.transcribe.tagFailed", Token::danger, true},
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
    ASSERT_TRUE(enableSwitch(card));
    EXPECT_EQ(enableSwitch(card)->accessibleName(), catalog("p.transcribe.enableToggle"));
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

// Every button of the state area does its action in the state that offers it, over a real installer that
// downloads from a real HTTPS server, imports through the file dialog and removes the file.
TEST_F(SettingsTranscription, EachButtonDoesItsActionOverARealInstaller) {
    enum class Start { notInstalled, downloading, installed, failed };
    struct Case {
        const char* what;
        Start start;
        const char* area;
        const char* button;
        Install::Case end;
        std::size_t dialogs;
    };
    const std::vector<Case> cases{
        {"download", Start::notInstalled, "notInstalledArea", "download", Install::Case::installed, 0},
        {"import", Start::notInstalled, "notInstalledArea", "import", Install::Case::installed, 1},
        {"stop", Start::downloading, "downloadingArea", "stop", Install::Case::notInstalled, 0},
        {"remove", Start::installed, "installedArea", "remove", Install::Case::notInstalled, 0},
        {"retry", Start::failed, "failedArea", "retry", Install::Case::installed, 0},
        {"import after a failure", Start::failed, "failedArea", "import", Install::Case::installed, 1},
    };
    options_.fileDialogs = &dialogs_;
    AppModel& model = makeModel();
    ModelHost host;
    const std::filesystem::path copy = offerModelCopy(model, host);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs_.opens.clear();
        const std::filesystem::path data = model.dataDirectory() / ("case-" + std::to_string(++index));
        const std::filesystem::path installed = data / "transcription" / "model.bin";
        if (c.start == Start::installed) {
            std::filesystem::create_directories(installed.parent_path());
            std::ofstream(installed, std::ios::binary) << host.content;
        }
        model.setModelInstaller(std::make_shared<ModelInstaller>(data, host.model(copy), host.options()));
        model.setTranscriptionInstallState(model.modelInstaller()->state());
        host.mode = c.start == Start::failed        ? ModelHost::Mode::refuse
                    : c.start == Start::downloading ? ModelHost::Mode::stall
                                                    : ModelHost::Mode::serve;
        if (c.start == Start::downloading || c.start == Start::failed) {
            model.startModelDownload();
            const auto wanted = c.start == Start::failed ? Install::Case::failed : Install::Case::downloading;
            // A download under way has its answer: the partial file is open.
            const std::filesystem::path partial = data / "transcription" / "model.bin.partial";
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return model.transcriptionInstallState().kind == wanted &&
                           (wanted == Install::Case::failed || std::filesystem::exists(partial));
                },
                kEngineWaitMs));
        }
        host.mode = ModelHost::Mode::serve;

        PaneWindow<TranscriptionCard> ui(model);
        TranscriptionCard& card = *ui.view;
        ASSERT_EQ(area(card), c.area);
        auto* button = card.findChild<QWidget*>(QLatin1String(c.area))
                           ->findChild<live::LiveButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr);
        click(button);
        if (c.start == Start::installed) {
            EXPECT_TRUE(std::filesystem::exists(installed)) << "the first click removed the model";
            click(button);
        }
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model.transcriptionInstallState().kind == c.end; }, kEngineWaitMs))
            << describe(model.transcriptionInstallState());
        EXPECT_EQ(dialogs_.opens.size(), c.dialogs);
        EXPECT_EQ(std::filesystem::exists(installed), c.end == Install::Case::installed);
        if (c.end == Install::Case::installed) {
            std::ifstream in(installed, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), host.content);
            EXPECT_EQ(tagText(card), catalog("p.transcribe.tagInstalled"));
            EXPECT_EQ(area(card), "installedArea");
        } else {
            EXPECT_EQ(area(card), "notInstalledArea");
        }
        if (c.start == Start::downloading) {
            EXPECT_TRUE(std::filesystem::exists(data / "transcription" / "model.bin.partial"))
                << "a stopped download did not keep what it had for the next one";
        }
    }
}

// The search for a copy of the model may wait on a slow drive: while it runs, and while the file dialog
// asks, the import button is disabled and a second request starts no second search.
TEST_F(SettingsTranscription, TheImportButtonStartsOneSearchAtATime) {
    options_.fileDialogs = &dialogs_;
    AppModel& model = makeModel();
    ModelHost host;
    const std::filesystem::path copy = offerModelCopy(model, host);
    model.setModelInstaller(
        std::make_shared<ModelInstaller>(model.dataDirectory(), host.model(copy), host.options()));
    PaneWindow<TranscriptionCard> ui(model);
    auto* import = ui.view->findChild<QWidget*>(QStringLiteral("notInstalledArea"))
                       ->findChild<live::LiveButton*>(QStringLiteral("import"));

    dialogs_.hold = true;
    click(import);
    EXPECT_TRUE(ModelImportSearch::of(model).running());
    EXPECT_FALSE(import->isEnabled()) << "a second click could start a second search";
    QTest::mouseDClick(import, Qt::LeftButton, {}, import->rect().center());
    model.importModelFromDisk();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs_.opens.empty(); }, kEngineWaitMs));
    EXPECT_FALSE(import->isEnabled()) << "the button came back while the dialog asks";
    dialogs_.answerHeld(std::nullopt);
    EXPECT_TRUE(import->isEnabled()) << "a cancelled dialog left the button disabled";
    EXPECT_EQ(model.transcriptionInstallState(), Install::notInstalled());

    // Another search: a second one started above would have asked before it (one worker, in order).
    dialogs_.hold = false;
    dialogs_.choice = copy;
    click(import);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.transcriptionInstallState() == Install::installed(); },
                                kEngineWaitMs));
    EXPECT_EQ(dialogs_.opens.size(), 2u);
    EXPECT_FALSE(ModelImportSearch::of(model).running());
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
    EXPECT_EQ(model.transcriptionState(), EngineState::notInstalled);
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

// Every choice shows whole in the closed picker, in every language: the picker is 200 wide or as wide as its
// longest choice.
TEST_F(SettingsTranscription, TheLanguagePickerShowsItsLongestChoiceWhole) {
    AppModel& model = makeModel();
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        PaneWindow<TranscriptionCard> ui(model, false, locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        auto* picker = ui.view->findChild<editor::IdPicker*>(QStringLiteral("language"));
        ASSERT_NE(picker, nullptr);
        EXPECT_GE(picker->width(), 200);
        QStyleOptionComboBox option;
        option.initFrom(picker);
        const QRect textRoom = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, picker);
        for (int k = 0; k < picker->count(); ++k)
            EXPECT_LE(picker->fontMetrics().horizontalAdvance(picker->itemText(k)), textRoom.width())
                << picker->itemText(k).toStdString();
    }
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kEngineWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.transcriptionState() == EngineState::active; }, kEngineWaitMs))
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
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.transcriptionState() == EngineState::starting; }, kEngineWaitMs));
    LocaleSwitch::shared().setCurrent(AppLocale::he);
    QCoreApplication::processEvents();
    PaneWindow<TranscriptionCard> ui(model, false, Qt::RightToLeft);
    EXPECT_EQ(tagText(*ui.view), catalog("p.transcribe.tagNotInstalled"));
    EXPECT_TRUE(enableSwitch(*ui.view)->isEnabled());

    // Switching off from the card reaches the model.
    click(enableSwitch(*ui.view));
    EXPECT_FALSE(model.transcriptionEnabled());
    EXPECT_EQ(model.transcriptionState(), EngineState::off);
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
