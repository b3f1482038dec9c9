// The settings window's console pane and its bus cards over a real model whose console outputs play into a
// JACK dummy server of the test's own: a bus added and routed in the pane carries a crew member's talk to
// its output channel, a save never undoes a gain moved on the live page after the pane loaded, the pane
// without console outputs (or without a JACK server for them) says so, calibrates and stores nothing and
// loads outputs that come later, the warnings, the
// cards' edits (name focus, roles, removal, device list), their texts, and pictures in four languages.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Settings/ConsoleBusCard.hpp"
#include "OrvantaMac/Settings/ConsoleSettingsView.hpp"
#include "OrvantaMac/Settings/SettingsControls.hpp"
#include "OrvantaMac/Settings/SettingsPane.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Shell/AppShell.hpp"
#include "OrvantaMac/StoreHold.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ChipLine.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/LiveStepper.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/SpentKey.hpp"
#include "OrvantaMac/Widgets/Spinner.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVPersistence/Database.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/MediaTestDevice.hpp"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace ov::test {
namespace {

using settings::ConsoleBusCard;
using settings::ConsoleSettingsView;
using settings::OnOffSwitch;
using settings::SettingsPane;
using testing::rms;

// The settings window opened on its console pane, as the operator opens it: the pane at the window's size,
// in the scheme and direction given.
struct Pane {
    SettingsWindow window;
    ConsoleSettingsView* view;

    explicit Pane(AppModel& model, bool dark = true, Qt::LayoutDirection direction = Qt::LeftToRight)
        : window(model) {
        // The window takes the model's scheme; a model that has it already is left alone.
        if (shell::isDark(model.panelTheme()) != dark) model.setPanelTheme(dark ? "dark" : "light");
        window.setLayoutDirection(direction);
        window.choosePane(SettingsPane::console);
        view = static_cast<ConsoleSettingsView*>(window.consoleLayer());
        window.show();
        QCoreApplication::processEvents();
    }

    // Comes into view again and waits until the outputs' list and devices are in.
    void open() {
        view->appeared();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->loaded() && !view->reading(); }, kWaitMs));
        QCoreApplication::processEvents();
    }

    ConsoleBusCard* card(std::size_t index) const { return view->card(index); }

    void save(AppModel& model) {
        ASSERT_TRUE(view->saveButton()->isEnabled());
        QTest::mouseClick(view->saveButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->saving() && !model.consoleWorkPending(); }, kWaitMs));
        QCoreApplication::processEvents();
    }
};

void clickChip(ConsoleBusCard& card, const std::string& roleId) {
    editor::ChipLine* chips = card.chips();
    const auto& all = chips->chips();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].roleId == roleId) {
            QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRect(static_cast<int>(i)).center());
            return;
        }
    ADD_FAILURE() << "no chip for " << roleId;
}

void pickDevice(ConsoleBusCard& card, const std::string& uid) {
    editor::IdPicker* picker = card.devicePicker();
    for (std::size_t i = 0; i < picker->choices().size(); ++i)
        if (picker->choices()[i].id == uid) {
            picker->setCurrentIndex(static_cast<int>(i));
            Q_EMIT picker->activated(static_cast<int>(i));
            return;
        }
    ADD_FAILURE() << "no device " << uid;
}

// Types `text` at the end of a name, as after a click behind the text.
void typeAtEnd(QLineEdit* field, const char* text) {
    field->setFocus();
    field->end(false);
    QTest::keyClicks(field, text);
}

class SettingsConsole : public ConsoleStation {
protected:
    // The console outputs hold `buses`; the model's roles are those of its running show, as the station's
    // own link would give them.
    AppModel& bootWithRoles(std::vector<ConsoleBus> buses) {
        AppModel& model = bootConsole(std::move(buses));
        requireBooted(QTest::qWaitFor([&] { return model.show().has_value(); }, kWaitMs), "no running show");
        model.setRoles(model.show()->roles);
        return model;
    }
    std::vector<ConsoleBus> stored() {
        auto text = model_->store()->setting(SettingKey::consoleBuses);
        if (!text) return {};
        return ConsoleBus::decodeList(*text).value_or(std::vector<ConsoleBus>{});
    }
};

TEST_F(SettingsConsole, ABusAddedAndRoutedInThePaneCarriesTalkToItsJackOutput) {
    AppModel& model = bootWithRoles({});
    testing::JackFakeDevice desk(jack_->name(), "fakecard", 4);
    Pane pane(model);
    pane.open();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& device : pane.view->audioDevices())
                if (device.uid == "fakecard") return true;
            pane.view->appeared();
            QTest::qWait(50); // asked again at this pace: each ask reads the real JACK server's devices
            return false;
        },
        kWaitMs))
        << "the pane never listed the desk";
    EXPECT_TRUE(pane.view->emptyCard()->isVisible());

    QTest::mouseClick(pane.view->addButton(), Qt::LeftButton);
    ASSERT_EQ(pane.view->buses().size(), 1u);
    EXPECT_FALSE(pane.view->emptyCard()->isVisible());
    ConsoleBusCard* card = pane.card(0);
    ASSERT_TRUE(card);
    // Not saved yet: the outputs do not run it, so there is nothing to test.
    EXPECT_FALSE(card->testToneButton()->isEnabled());
    EXPECT_EQ(pane.view->buses()[0].name, L10n::t("p.console.channelN", {{"n", "1"}}));
    EXPECT_EQ(pane.view->buses()[0].gainDb, -12);
    pickDevice(*card, "fakecard");
    QTest::mouseClick(card->channelStepper()->upButton(), Qt::LeftButton);
    clickChip(*card, "monitors");
    const ConsoleBus routed = pane.view->buses()[0];
    EXPECT_EQ(routed.deviceUID, "fakecard");
    EXPECT_EQ(routed.channel, 2);
    EXPECT_EQ(routed.roleIds, std::vector<std::string>{"monitors"});
    EXPECT_TRUE(model.consoleManager()->buses().empty()) << "an edit reached the outputs before the save";

    pane.save(model);
    EXPECT_FALSE(pane.view->dirty());
    EXPECT_FALSE(pane.view->saveButton()->isEnabled());
    EXPECT_TRUE(pane.view->outcomeLabel()->isVisible());
    EXPECT_EQ(pane.view->outcomeLabel()->text(), catalog("p.console.saved"));
    EXPECT_EQ(model.consoleManager()->buses(), std::vector<ConsoleBus>{routed});
    EXPECT_EQ(stored(), std::vector<ConsoleBus>{routed});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            model.refreshConsole();
            QTest::qWait(50); // asked again at this pace: each ask reads the outputs off the main thread
            return ConsoleBusCard::statusOf(model, routed.id) &&
                   ConsoleBusCard::statusOf(model, routed.id)->rendering;
        },
        kWaitMs));
    EXPECT_EQ(card->dot()->kind(), OVStatusDot::Kind::connected);
    EXPECT_TRUE(card->testToneButton()->isEnabled());

    // The test tone plays on the bus's channel of the desk alone, and ends by itself.
    desk.clear();
    QTest::mouseClick(card->testToneButton(), Qt::LeftButton);
    double tone = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            tone = std::max(tone, rms(desk.take(2)));
            return tone >= 500;
        },
        kWaitMs))
        << "the tone never reached channel 2";
    EXPECT_EQ(rms(desk.take(1)), 0) << "the tone reached another channel";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::qWait(200); // a stretch of the desk's real audio: silent all along, the tone has ended
            return rms(desk.take(2)) == 0;
        },
        kWaitMs))
        << "the tone never ended";

    // The foh talks to the monitors: the bus carries it to channel 2 of the desk, and nothing else plays.
    auto crew = std::make_unique<CrewDevice>(model.controlPort(), model.serverPin().value_or(""), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    crew->join(model.pairingCode(), "device-foh", "foh");
    auto listener = std::make_unique<CrewDevice>(model.controlPort(), model.serverPin().value_or(""), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    listener->join(model.pairingCode(), "device-monitors", "monitors");
    ASSERT_TRUE(crew->grant);
    testing::MediaTestDevice audio(*crew->grant);
    crew->send(ClientMessage{PttStartPayload{"b-foh-monitors", std::nullopt, std::nullopt}});
    ASSERT_TRUE(crew->next(ServerMessage::Case::pttGranted));
    desk.clear();
    double heard = 0;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::uint32_t sequence = 1; heard < 500 && std::chrono::steady_clock::now() < giveUpAt; ++sequence) {
        audio.sendLevel(sequence, 8000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Paced like a talker: one frame of 10 ms at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (sequence % 10 == 0) heard = std::max(heard, rms(desk.take(2)));
    }
    EXPECT_GE(heard, 500) << "the desk's channel 2 never carried the talk";
    EXPECT_EQ(rms(desk.take(1)), 0) << "the talk reached another channel";
    expectNamedControls(pane.window);
}

TEST_F(SettingsConsole, SavingKeepsAGainMovedLiveAfterThePaneLoadedAndTheEditsMadeInThePane) {
    AppModel& model = bootWithRoles({bus("a", "Stage", 1), bus("b", "Booth", 2)});
    Pane pane(model);
    pane.open();
    ASSERT_EQ(pane.view->buses().size(), 2u);

    // The live page moves the gain of A after the pane took its copy.
    model.setBusGain("a", -3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
    ASSERT_EQ(model.consoleManager()->buses()[0].gainDb, -3);
    EXPECT_EQ(pane.view->buses()[0].gainDb, 0) << "the copy was meant to be the one loaded";

    // The operator renames B and saves while a backup holds the store: the click returns at once and the
    // pane waits for the outcome.
    typeAtEnd(pane.card(1)->nameField(), " left");
    EXPECT_TRUE(pane.view->dirty());
    {
        StoreHold hold(*model.store());
        QTest::mouseClick(pane.view->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(pane.view->saving());
        EXPECT_FALSE(pane.view->saveButton()->isEnabled());
        EXPECT_TRUE(pane.view->saveButton()->isWaiting());
        EXPECT_TRUE(hold.release()) << "the save waited for the store on the main thread";
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !pane.view->saving() && !model.consoleWorkPending(); }, kWaitMs));
    EXPECT_FALSE(pane.view->dirty());
    auto held = model.consoleManager()->buses();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].gainDb, -3) << "the save reverted the live gain";
    EXPECT_EQ(held[1].name, "Booth left");
    EXPECT_EQ(stored(), held);
    // The pane now shows what was saved.
    EXPECT_EQ(pane.view->buses(), held);
    EXPECT_EQ(pane.card(0)->gainLabel()->text(), ConsoleBusCard::gainText(-3));

    // A gain the operator moves in the pane is theirs: it wins over the outputs' value.
    model.setBusGain("a", -9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
    pane.card(0)->gainSlider()->setFocus();
    QTest::keyClick(pane.card(0)->gainSlider(), Qt::Key_Home);
    EXPECT_EQ(pane.view->buses()[0].gainDb, -60);
    pane.save(model);
    EXPECT_EQ(model.consoleManager()->buses()[0].gainDb, -60);
    EXPECT_EQ(stored()[0].gainDb, -60);
}

TEST_F(SettingsConsole, WithoutConsoleOutputsThePaneStoresNothingAndLoadsOutputsThatComeLater) {
    // The store already holds a bus; the pane is open before the server started its console outputs.
    {
        ShowStore store(AppModel::dataDirectoryFor(options_));
        store.setSetting(SettingKey::consoleBuses, ConsoleBus::encodeList({bus("stored", "Stored", 3)}));
    }
    jack_ = std::make_unique<testing::JackServer>();
    options_.consoles = true;
    options_.meterLoop = false;
    AppModel& model = makeModel();
    Pane pane(model);
    pane.view->appeared();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.view->noticeLabel()->isVisible());
    EXPECT_EQ(pane.view->noticeLabel()->text(), catalog("p.console.noOutputs"));
    EXPECT_FALSE(pane.view->addButton()->isEnabled());
    EXPECT_FALSE(pane.view->saveButton()->isEnabled());
    EXPECT_FALSE(pane.view->loaded());
    EXPECT_TRUE(pane.view->buses().empty());
    // Nothing was read: the pane does not claim there are no channels.
    EXPECT_FALSE(pane.view->emptyCard()->isVisible());
    // The speakers' calibration plays through the outputs: it cannot run, and says why to whoever points
    // at it or reads it.
    live::LiveButton* speakers = pane.view->speakersButton();
    EXPECT_FALSE(speakers->isEnabled());
    EXPECT_EQ(speakers->accessibleDescription(), catalog("p.console.noOutputs"));
    EXPECT_TRUE(speakers->toolTip().contains(catalog("p.console.noOutputs").toHtmlEscaped()))
        << speakers->toolTip().toStdString();

    // A save asked of the model without outputs is a failure, never a success.
    std::optional<AppModel::ConsoleSave> outcome;
    model.saveConsoleBuses({}, {bus("x", "X", 1)}, [&](AppModel::ConsoleSave result) { outcome = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    EXPECT_EQ(outcome->failure, L10n::t("p.console.noOutputs"));

    // The outputs come before their server was first read: meanwhile the pane never says it is missing.
    QStringList notices;
    const auto noteNotice = [&] {
        if (pane.view->noticeLabel()->isVisibleTo(&pane.window)) notices << pane.view->noticeLabel()->text();
    };
    QObject::connect(&model, &AppModel::consoleManagerChanged, pane.view, noteNotice);
    QObject::connect(&model, &AppModel::consoleJackServerChanged, pane.view, noteNotice);
    bool finished = false;
    model.boot([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
    ASSERT_TRUE(model.consoleManager());
    EXPECT_EQ(notices, QStringList{catalog("p.console.noOutputs")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.view->loaded() && !pane.view->reading(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.view->noticeLabel()->isVisible());
    EXPECT_TRUE(speakers->isEnabled());
    EXPECT_TRUE(speakers->accessibleDescription().isEmpty());
    EXPECT_TRUE(speakers->toolTip().isEmpty());
    ASSERT_EQ(pane.view->buses().size(), 1u);
    EXPECT_EQ(pane.view->buses()[0].id, "stored");
    EXPECT_TRUE(pane.view->addButton()->isEnabled());
    EXPECT_TRUE(pane.card(0)->nameField()->isEnabled());

    // Adding to the loaded list and saving keeps the stored bus.
    QTest::mouseClick(pane.view->addButton(), Qt::LeftButton);
    pane.save(model);
    ASSERT_EQ(stored().size(), 2u);
    EXPECT_EQ(stored()[0].id, "stored");
}

// Console outputs without a JACK server to play to: the pane says so, its calibration is off with the
// reason (it could only wait for samples that never come), and nothing is stored. A server that starts later
// fills the pane; one that stops takes the controls away again.
TEST_F(SettingsConsole, WithoutAJackServerThePaneSaysSoCalibratesNothingAndStoresNothing) {
    {
        ShowStore store(AppModel::dataDirectoryFor(options_));
        store.setSetting(SettingKey::consoleBuses, ConsoleBus::encodeList({bus("stored", "Stored", 3)}));
    }
    AppModel& model = bootConsoleWithoutJack();
    ASSERT_TRUE(model.consoleManager());
    ASSERT_FALSE(model.consoleWorkPending());
    EXPECT_EQ(model.consoleJackServer(), JackServerState{});
    const QString noJack = catalog("p.console.noJack");

    // As the operator sees it, in English on dark and in Hebrew on light.
    QtWarnings warnings;
    struct Look {
        AppLocale locale;
        bool dark;
        const char* picture;
    };
    for (const Look& look : {Look{AppLocale::en, true, "settings-console-nojack-en-dark"},
                             Look{AppLocale::he, false, "settings-console-nojack-he-light"}}) {
        SCOPED_TRACE(look.picture);
        LocaleSwitch::shared().setCurrent(look.locale);
        Pane pane(model, look.dark, look.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        pane.view->appeared();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
        QCoreApplication::processEvents();
        EXPECT_TRUE(pane.view->noticeLabel()->isVisible());
        EXPECT_EQ(pane.view->noticeLabel()->text(), catalog("p.console.noJack"));
        EXPECT_FALSE(pane.view->noticeLabel()->isElided());
        live::LiveButton* speakers = pane.view->speakersButton();
        EXPECT_FALSE(speakers->isEnabled());
        EXPECT_EQ(speakers->accessibleDescription(), catalog("p.console.noJack"));
        EXPECT_TRUE(speakers->toolTip().contains(catalog("p.console.noJack").toHtmlEscaped()));
        EXPECT_FALSE(pane.view->addButton()->isEnabled());
        EXPECT_FALSE(pane.view->saveButton()->isEnabled());
        EXPECT_TRUE(pane.view->buses().empty());
        EXPECT_FALSE(pane.view->emptyCard()->isVisible()) << "the pane claims there are no channels";
        EXPECT_FALSE(
            picture(pane.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(look.picture)).isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();

    Pane pane(model);
    pane.view->appeared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
    QCoreApplication::processEvents();
    // A click on the calibration starts nothing.
    QTest::mouseClick(pane.view->speakersButton(), Qt::LeftButton);
    EXPECT_FALSE(model.echoCalibrating());
    // A save asked of the model all the same stores nothing and says why; the stored list stays.
    ConsoleBus noDevice = bus("new", "New", 1);
    noDevice.deviceUID.clear();
    std::optional<AppModel::ConsoleSave> outcome;
    model.saveConsoleBuses({}, {noDevice}, [&](AppModel::ConsoleSave result) { outcome = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    EXPECT_EQ(outcome->failure, L10n::t("p.console.noJack"));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].id, "stored");
    EXPECT_EQ(model.consoleManager()->buses(), std::vector<ConsoleBus>{bus("stored", "Stored", 3)});

    // A server comes: the outputs find it by themselves and the pane fills.
    jack_ = std::make_unique<testing::JackServer>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.view->loaded() && !pane.view->reading(); }, kWaitMs));
    QCoreApplication::processEvents();
    ASSERT_TRUE(model.consoleJackServer());
    EXPECT_EQ(*model.consoleJackServer(), (JackServerState{true, 48000}));
    EXPECT_FALSE(pane.view->noticeLabel()->isVisible());
    EXPECT_TRUE(pane.view->speakersButton()->isEnabled());
    EXPECT_TRUE(pane.view->speakersButton()->toolTip().isEmpty());
    EXPECT_TRUE(pane.view->addButton()->isEnabled());
    ASSERT_EQ(pane.view->buses().size(), 1u);
    ASSERT_NE(pane.card(0), nullptr);
    EXPECT_TRUE(pane.card(0)->nameField()->isEnabled());
    EXPECT_TRUE(pane.card(0)->calibrateButton()->toolTip().isEmpty());

    // It stops: the pane says so again, keeps what it showed, and lets nothing be changed or calibrated.
    jack_->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleOutputsPlay(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.view->noticeLabel()->isVisible());
    EXPECT_EQ(pane.view->noticeLabel()->text(), noJack);
    EXPECT_FALSE(pane.view->speakersButton()->isEnabled());
    EXPECT_FALSE(pane.view->addButton()->isEnabled());
    ASSERT_EQ(pane.view->buses().size(), 1u);
    EXPECT_FALSE(pane.card(0)->nameField()->isEnabled());
    EXPECT_FALSE(pane.card(0)->calibrateButton()->isEnabled());
    EXPECT_TRUE(pane.card(0)->calibrateButton()->toolTip().contains(noJack.toHtmlEscaped()));
    EXPECT_TRUE(pane.card(0)->calibrateButton()->accessibleDescription().contains(noJack));
    EXPECT_TRUE(pane.card(0)->calibrateButton()->accessibleDescription().startsWith(QStringLiteral("Stored")))
        << "the button no longer says which bus it belongs to";
    EXPECT_TRUE(pane.card(0)->testToneButton()->toolTip().contains(noJack.toHtmlEscaped()));

    // One at another rate than theirs: the pane names the rate, not a missing server, and still lets nothing
    // be changed, calibrated or stored.
    jack_.reset();
    testing::JackServer::Options otherRate;
    otherRate.rate = 44100;
    jack_ = std::make_unique<testing::JackServer>(otherRate);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto server = model.consoleJackServer();
            return server && server->serverUp;
        },
        kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(*model.consoleJackServer(), (JackServerState{true, 44100}));
    const QString wrongRate = catalog("p.console.jackRate", {{"rate", "44100"}, {"need", "48000"}});
    EXPECT_TRUE(pane.view->noticeLabel()->isVisible());
    EXPECT_EQ(pane.view->noticeLabel()->text(), wrongRate);
    EXPECT_FALSE(pane.view->speakersButton()->isEnabled());
    EXPECT_EQ(pane.view->speakersButton()->accessibleDescription(), wrongRate);
    EXPECT_FALSE(pane.view->addButton()->isEnabled());
    EXPECT_FALSE(pane.card(0)->nameField()->isEnabled());
    EXPECT_TRUE(pane.card(0)->calibrateButton()->toolTip().contains(wrongRate.toHtmlEscaped()));
    outcome.reset();
    model.saveConsoleBuses({}, {noDevice}, [&](AppModel::ConsoleSave result) { outcome = result; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    EXPECT_EQ(outcome->failure, L10n::t("p.console.jackRate", {{"rate", "44100"}, {"need", "48000"}}));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].id, "stored");
}

TEST_F(SettingsConsole, ASaveTheStoreRefusesSaysSoAndKeepsTheEditsForAnotherTry) {
    AppModel& model = bootWithRoles({bus("a", "Stage", 1)});
    Pane pane(model);
    pane.open();
    ASSERT_EQ(stored().size(), 1u);
    typeAtEnd(pane.card(0)->nameField(), " left");
    ASSERT_TRUE(pane.view->dirty());

    // The store refuses every write of the bus list, as a damaged or full disk would.
    Database& database = model.store()->database();
    const std::string only = std::string(" ON system_settings WHEN NEW.key = '") + SettingKey::consoleBuses +
                             "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
    database.exec("CREATE TRIGGER refuse_bus_insert BEFORE INSERT" + only);
    database.exec("CREATE TRIGGER refuse_bus_update BEFORE UPDATE" + only);
    pane.save(model);
    EXPECT_EQ(stored()[0].name, "Stage");
    EXPECT_TRUE(pane.view->outcomeLabel()->isVisible());
    EXPECT_EQ(pane.view->outcomeLabel()->text(), catalog("p.console.saveFailed"));
    EXPECT_EQ(pane.view->outcomeLabel()->tone(), Token::danger);
    // Nothing of the edit is lost, and it can be saved again.
    EXPECT_TRUE(pane.view->dirty());
    EXPECT_TRUE(pane.view->saveButton()->isEnabled());
    EXPECT_FALSE(pane.view->saveButton()->isWaiting());
    EXPECT_EQ(pane.view->buses()[0].name, "Stage left");
    EXPECT_EQ(pane.card(0)->nameField()->text(), QStringLiteral("Stage left"));

    // The store takes writes again: the same edit is saved, and the refusal gives way to the success.
    database.exec("DROP TRIGGER refuse_bus_insert");
    database.exec("DROP TRIGGER refuse_bus_update");
    pane.save(model);
    EXPECT_FALSE(pane.view->dirty());
    EXPECT_EQ(stored()[0].name, "Stage left");
    EXPECT_EQ(pane.view->outcomeLabel()->text(), catalog("p.console.saved"));
    EXPECT_EQ(pane.view->outcomeLabel()->tone(), Token::ok);
}

// "Saved and applied" confirms a save for a moment: it goes by itself, and at once when the list is taken
// again from the outputs (as after a restore) or the copy is edited.
TEST_F(SettingsConsole, TheSavedConfirmationGoesAfterAMomentOrWhenTheListIsTakenAgain) {
    AppModel& model = bootWithRoles({});
    Pane pane(model);
    pane.open();
    OVLabel* outcome = pane.view->outcomeLabel();
    const auto saveOne = [&] {
        QTest::mouseClick(pane.view->addButton(), Qt::LeftButton);
        pane.save(model);
        ASSERT_TRUE(outcome->isVisible());
        ASSERT_EQ(outcome->text(), catalog("p.console.saved"));
    };

    // By itself. On a loaded machine its moment may be over before the save's wait returns: what counts is
    // that it was shown with the right words and then went.
    struct SeenShown : QObject {
        OVLabel* label;
        QString text;
        explicit SeenShown(OVLabel* l) : label(l) { label->installEventFilter(this); }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show) text = label->text();
            return false;
        }
    } seen(outcome);
    pane.view->setSavedNoticeTime(std::chrono::milliseconds(50));
    QTest::mouseClick(pane.view->addButton(), Qt::LeftButton);
    pane.save(model);
    EXPECT_EQ(seen.text, catalog("p.console.saved"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !outcome->isVisible(); }, kWaitMs)) << "the confirmation stayed";

    // The list taken again from the outputs, long before its time is up.
    pane.view->setSavedNoticeTime(std::chrono::hours(1));
    saveOne();
    const std::uint64_t reads = pane.view->readsAsked();
    pane.view->appeared();
    ASSERT_GT(pane.view->readsAsked(), reads);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.view->reading(); }, kWaitMs));
    EXPECT_FALSE(outcome->isVisible());

    // The next edit.
    saveOne();
    QTest::mouseClick(pane.view->addButton(), Qt::LeftButton);
    EXPECT_FALSE(outcome->isVisible());
}

// The calibration's outcome is kept as a cause: a pane made in another language says it in that language.
TEST_F(SettingsConsole, TheCalibrationMessageFollowsTheLanguageSwitch) {
    AppModel& model = bootWithRoles({bus("a", "A", 1)});
    {
        Pane english(model);
        english.open();
        QTest::mouseClick(english.view->speakersButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.echoCalibrationMessage().has_value(); }, kWaitMs));
    }
    ASSERT_EQ(model.echoCalibrationMessage(), AppModel::EchoCalibrationMessage::noDevices);
    for (const AppLocale locale : {AppLocale::he, AppLocale::ru}) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        Pane pane(model, false, locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
        pane.open();
        auto* message = pane.view->findChild<OVLabel*>(QStringLiteral("consoleCalibrationMessage"));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text(), catalog("p.cal.noDevices"));
        ASSERT_TRUE(pane.card(0));
        EXPECT_EQ(pane.card(0)->messageLabel()->text(), catalog("p.cal.noDevices"));
    }
}

TEST_F(SettingsConsole, WarningsFollowTheWorkingCopyAtOnce) {
    AppModel& model = bootWithRoles({bus("a", "A", 1), bus("b", "B", 1)});
    Pane pane(model);
    pane.open();
    // Both enabled on system channel 1: the danger row, before any save.
    EXPECT_TRUE(pane.view->duplicateWarning()->isVisible());
    EXPECT_EQ(pane.view->duplicateWarning()->text(), catalog("p.console.dupChannelWarn"));
    EXPECT_EQ(pane.view->duplicateWarning()->severity(), Token::danger);
    // Switching one off removes it at once.
    QTest::mouseClick(pane.card(1)->activeSwitch(), Qt::LeftButton);
    EXPECT_FALSE(pane.view->buses()[1].enabled);
    EXPECT_FALSE(pane.view->duplicateWarning()->isVisible());
    EXPECT_TRUE(pane.view->saveButton()->isEnabled());
    // The show's roles other than foh (carried) and production are named, in show order.
    ASSERT_TRUE(model.show());
    QStringList uncovered;
    for (const Role& role : model.show()->roles)
        if (role.id != "production" && role.id != "foh")
            uncovered << QString::fromStdString(L10n::isolated(role.name));
    ASSERT_FALSE(uncovered.isEmpty());
    EXPECT_TRUE(pane.view->uncoveredWarning()->isVisible());
    EXPECT_EQ(pane.view->uncoveredWarning()->text().toStdString(),
              L10n::t("p.console.uncoveredRoles",
                      {{"roles", uncovered.join(QStringLiteral(" · ")).toStdString()}}));
    // Switching the last bus off leaves no uncovered-roles row: nothing is carried, nothing is asked.
    QTest::mouseClick(pane.card(0)->activeSwitch(), Qt::LeftButton);
    EXPECT_FALSE(pane.view->uncoveredWarning()->isVisible());
}

// A screen reader turns a bus on or off through its switch's accessibility action, which sends no click: the
// pane's working copy follows and the switch reads as the copy holds. The outputs' list read anew sets the
// switches without an edit.
TEST_F(SettingsConsole, AScreenReadersToggleOfAnActiveSwitchEditsItsBusAndAReadSetsItWithoutAnEdit) {
    AppModel& model = bootWithRoles({bus("a", "A", 1), bus("b", "B", 2, false)});
    const struct {
        const char* name;
        std::size_t bus;
    } cases[] = {{"an active bus switched off", 0}, {"an idle bus switched on", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pane pane(model);
        pane.open();
        ASSERT_FALSE(pane.view->dirty());
        OnOffSwitch* active = pane.card(c.bus)->activeSwitch();
        const bool held = pane.view->buses()[c.bus].enabled;
        ASSERT_EQ(readsChecked(active), held);

        toggleAccessibly(active);
        EXPECT_EQ(pane.view->buses()[c.bus].enabled, !held);
        EXPECT_EQ(readsChecked(active), !held);
        EXPECT_TRUE(pane.view->dirty());
        EXPECT_TRUE(pane.view->saveButton()->isEnabled());
    }

    Pane pane(model);
    pane.open();
    ASSERT_TRUE(readsChecked(pane.card(0)->activeSwitch()));
    model.setConsoleBuses({bus("a", "A", 1, false), bus("b", "B", 2)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
    pane.open();
    ASSERT_EQ(pane.view->buses().size(), 2u);
    EXPECT_FALSE(pane.view->buses()[0].enabled);
    EXPECT_FALSE(readsChecked(pane.card(0)->activeSwitch()));
    EXPECT_TRUE(readsChecked(pane.card(1)->activeSwitch()));
    EXPECT_FALSE(pane.view->dirty()) << "a switch set from the outputs' list wrote itself back";
}

struct WarningCase {
    const char* name;
    std::vector<ConsoleBus> buses;
    std::vector<Role> roles;
    bool duplicate;
    // The uncovered roles' names as listed, empty for no row.
    std::string uncovered;
};

ConsoleBus routedBus(std::string id, std::string device, std::int64_t channel, std::vector<std::string> roles,
                     bool enabled = true) {
    ConsoleBus b;
    b.id = std::move(id);
    b.name = b.id;
    b.deviceUID = std::move(device);
    b.channel = channel;
    b.roleIds = std::move(roles);
    b.enabled = enabled;
    return b;
}

TEST(SettingsConsoleWarnings, DuplicateChannelsAndUncoveredRoles) {
    const std::vector<Role> show{{"production", "Production", "#FFFFFF", {}, {}},
                                 {"foh", "FOH", "#3B82F6", {}, {}},
                                 {"stage", "Stage", "#22C55E", {}, {}},
                                 {"light", "Light", "#F97316", {}, {}}};
    const std::vector<WarningCase> cases{
        {"empty copy", {}, show, false, ""},
        {"same device and channel",
         {routedBus("a", "card", 1, {"foh", "stage", "light"}), routedBus("b", "card", 1, {})},
         show,
         true,
         ""},
        {"one of them off",
         {routedBus("a", "card", 1, {"foh", "stage", "light"}), routedBus("b", "card", 1, {}, false)},
         show,
         false,
         ""},
        {"no device on one channel",
         {routedBus("a", "", 4, {"foh", "stage", "light"}), routedBus("b", "", 4, {})},
         show,
         true,
         ""},
        {"other channel",
         {routedBus("a", "card", 1, {"foh", "stage", "light"}), routedBus("b", "card", 2, {})},
         show,
         false,
         ""},
        {"no bus enabled", {routedBus("a", "card", 1, {}, false)}, show, false, ""},
        {"only production", {routedBus("a", "card", 1, {})}, {show[0]}, false, ""},
        {"uncovered in show order", {routedBus("a", "card", 1, {"stage"})}, show, false, "FOH · Light"},
        {"a disabled bus carries nothing",
         {routedBus("a", "card", 1, {"foh"}), routedBus("b", "card", 2, {"stage", "light"}, false)},
         show,
         false,
         "Stage · Light"},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto warnings = ConsoleSettingsView::warningsFor(c.buses, c.roles);
        EXPECT_EQ(warnings.duplicateChannel.isEmpty(), !c.duplicate);
        if (c.uncovered.empty())
            EXPECT_TRUE(warnings.uncoveredRoles.isEmpty()) << warnings.uncoveredRoles.toStdString();
        else {
            // Each name of the list in an isolate of its own.
            QStringList names = QString::fromStdString(c.uncovered).split(QStringLiteral(" · "));
            for (QString& name : names)
                name = QString::fromStdString(L10n::isolated(name.toStdString()));
            EXPECT_EQ(warnings.uncoveredRoles.toStdString(),
                      L10n::t("p.console.uncoveredRoles",
                              {{"roles", names.join(QStringLiteral(" · ")).toStdString()}}));
        }
    }
}

TEST(SettingsConsoleTexts, GainFeedbackDuckEchoAndReduction) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    struct Gain {
        double db;
        const char* shown;
    };
    for (const Gain& g : {Gain{-12.4, "-12"}, Gain{-0.4, "-0"}, Gain{11.6, "12"}, Gain{-12.5, "-12"}})
        EXPECT_EQ(ConsoleBusCard::gainText(g.db).toStdString(), L10n::t("p.console.gain", {{"db", g.shown}}))
            << g.db;
    EXPECT_TRUE(ConsoleBusCard::duckText(0).isEmpty());
    EXPECT_EQ(ConsoleBusCard::duckText(0.04).toStdString(), L10n::t("p.console.duck", {{"db", "0.0"}}));
    EXPECT_EQ(ConsoleBusCard::feedbackText({{1000.f, 2500.4f}, 0}).toStdString(),
              L10n::t("p.console.feedbackBlocking", {{"n", "2"}, {"freqs", "1000Hz · 2500Hz"}}));
    EXPECT_EQ(ConsoleBusCard::feedbackText({{}, 2}), catalog("p.console.feedbackQuiet"));
    EXPECT_EQ(ConsoleBusCard::echoResultsText({{"iPad", 12.6}, {"FOH", 3.2}}).toStdString(),
              L10n::t("p.console.echoCalibResult", {{"results", "\u2068iPad\u2069 cancels 13dB · \u2068"
                                                                "FOH\u2069 cancels 3dB"}}));
    EXPECT_EQ(ConsoleSettingsView::reductionText(12.34), QStringLiteral("\u200F12.3dB-"));
    EXPECT_EQ(ConsoleSettingsView::reductionText(11.96), QStringLiteral("\u200F12.0dB-"));

    using Kind = OVStatusDot::Kind;
    const AppModel::ConsoleBusStatus rendering{{}, true, true}, silent{{}, true, false},
        gone{{}, false, false};
    EXPECT_EQ(ConsoleBusCard::dotKind(nullptr), Kind::offline);
    EXPECT_EQ(ConsoleBusCard::dotKind(&rendering), Kind::connected);
    EXPECT_EQ(ConsoleBusCard::dotKind(&silent), Kind::warning);
    EXPECT_EQ(ConsoleBusCard::dotKind(&gone), Kind::offline);
}

TEST(SettingsConsoleMerge, UneditedFieldsFollowTheOutputsAndEditsStay) {
    const ConsoleBus a = routedBus("a", "card", 1, {"foh"});
    const ConsoleBus b = routedBus("b", "card", 2, {"stage"});
    ConsoleBus liveA = a;
    liveA.gainDb = -3;
    ConsoleBus editedB = b;
    editedB.name = "Booth";
    ConsoleBus other = routedBus("other", "card", 3, {});
    ConsoleBus fresh = routedBus("new", "card", 4, {});
    // A's gain moved live, B renamed here, "other" arrived by another road, "new" added here.
    auto merged = AppModel::mergeConsoleEdits({a, b}, {a, editedB, fresh}, {liveA, b, other});
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0], liveA);
    EXPECT_EQ(merged[1], editedB);
    EXPECT_EQ(merged[2], fresh);
    EXPECT_EQ(merged[3], other);
    // An edited gain wins; a bus removed here stays removed.
    ConsoleBus quietA = a;
    quietA.gainDb = -20;
    merged = AppModel::mergeConsoleEdits({a, b}, {quietA}, {liveA, b});
    EXPECT_EQ(merged, std::vector<ConsoleBus>{quietA});
}

TEST_F(SettingsConsole, CardEditsKeepTheFocusTheOrderAndTheOtherBusesEdits) {
    AppModel& model = bootWithRoles({bus("a", "A", 1), bus("b", "B", 2), bus("c", "C", 3)});
    Pane pane(model);
    pane.open();
    ASSERT_EQ(pane.view->cards().size(), 3u);
    ConsoleBusCard* third = pane.card(2);

    // Twelve characters typed into one name: the same field keeps the focus and the whole text.
    typeAtEnd(third->nameField(), "-twelve-char");
    EXPECT_EQ(pane.card(2), third);
    EXPECT_TRUE(third->nameField()->hasFocus());
    EXPECT_EQ(third->nameField()->text(), QStringLiteral("C-twelve-char"));
    EXPECT_EQ(pane.view->buses()[2].name, "C-twelve-char");
    EXPECT_TRUE(pane.view->saveButton()->isEnabled());

    // Roles: an off chip appends, an on chip removes every occurrence, the others keep their order.
    clickChip(*pane.card(0), "stage");
    EXPECT_EQ(pane.view->buses()[0].roleIds, (std::vector<std::string>{"foh", "stage"}));
    clickChip(*pane.card(0), "monitors");
    clickChip(*pane.card(0), "foh");
    EXPECT_EQ(pane.view->buses()[0].roleIds, (std::vector<std::string>{"stage", "monitors"}));

    // Removing the second keeps the first's and the third's edits, in order; the card goes later.
    QPointer<ConsoleBusCard> second = pane.card(1);
    QTest::mouseClick(second->removeButton(), Qt::LeftButton);
    ASSERT_EQ(pane.view->buses().size(), 2u);
    EXPECT_EQ(pane.view->buses()[0].id, "a");
    EXPECT_EQ(pane.view->buses()[1].name, "C-twelve-char");
    EXPECT_EQ(pane.card(1), third);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, kWaitMs));

    // A device that is not listed (the outputs hold a bus on a card that went): the picker shows nothing,
    // and a fresh device list neither re-routes the bus nor marks an edit.
    pane.save(model);
    ASSERT_FALSE(pane.view->dirty());
    {
        auto held = model.consoleManager()->buses();
        held[0].deviceUID = "gone";
        model.consoleManager()->setBuses(held);
    }
    for (int refresh = 0; refresh < 2; ++refresh) {
        pane.view->appeared();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.view->reading(); }, kWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(pane.view->buses()[0].deviceUID, "gone");
        EXPECT_EQ(pane.card(0)->devicePicker()->currentIndex(), -1);
        EXPECT_FALSE(pane.card(0)->devicePicker()->choices().empty());
        EXPECT_FALSE(pane.view->dirty());
    }
}

TEST_F(SettingsConsole, TheWindowReadsTheOutputsOnceWhenItOpensAndFollowsThemWhileNothingIsEdited) {
    AppModel& model = bootWithRoles({bus("a", "A", 1)});
    SettingsWindow window(model);
    window.choosePane(SettingsPane::console);
    auto* view = static_cast<ConsoleSettingsView*>(window.consoleLayer());
    const auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->loaded() && !view->reading() && !model.consoleWorkPending(); }, kWaitMs));
        QCoreApplication::processEvents();
    };
    const auto change = [&](std::vector<ConsoleBus> buses) {
        model.setConsoleBuses(std::move(buses));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
    };
    // Each opening of the window reads once: on the console pane both the pane and the window come into
    // view, on another pane only the window does.
    const auto openedWithOneRead = [&](const char* how) {
        SCOPED_TRACE(how);
        const std::uint64_t before = view->readsAsked();
        window.show();
        settle();
        EXPECT_EQ(view->readsAsked() - before, 1u);
    };
    openedWithOneRead("first opening");
    ASSERT_EQ(view->buses().size(), 1u);

    // A bus added by another road while the window was closed is there when it opens again.
    window.hide();
    change({bus("a", "A", 1), bus("b", "B", 2)});
    openedWithOneRead("opened again on the console pane");
    ASSERT_EQ(view->buses().size(), 2u);
    EXPECT_EQ(view->cards().size(), 2u);
    EXPECT_EQ(view->buses()[1].name, "B");

    window.hide();
    window.choosePane(SettingsPane::general);
    change({bus("a", "A renamed", 1)});
    openedWithOneRead("opened on another pane");
    ASSERT_EQ(view->buses().size(), 1u);
    EXPECT_EQ(view->buses()[0].name, "A renamed");

    // Choosing the console pane in the open window reads again.
    change({bus("a", "A", 1), bus("c", "C", 3)});
    const std::uint64_t before = view->readsAsked();
    window.choosePane(SettingsPane::console);
    settle();
    EXPECT_EQ(view->readsAsked() - before, 1u);
    ASSERT_EQ(view->buses().size(), 2u);
    EXPECT_EQ(view->buses()[1].id, "c");

    // An unsaved edit outlives a closed window: the outputs' list does not replace it.
    typeAtEnd(view->card(0)->nameField(), " edited");
    window.hide();
    change({bus("a", "Elsewhere", 1)});
    openedWithOneRead("opened with an unsaved edit");
    EXPECT_TRUE(view->dirty());
    ASSERT_EQ(view->buses().size(), 2u);
    EXPECT_EQ(view->buses()[0].name, "A edited");
    EXPECT_EQ(view->card(0)->nameField()->text(), QStringLiteral("A edited"));
}

// Escape in a half-typed name: the field passes it on and the window closes, as Escape closes a dialog. It
// only hides, so the name is in the field, unsaved and not read over, when the window opens again.
TEST_F(SettingsConsole, EscapeInAHalfTypedNameClosesTheWindowAndTheNameIsThereWhenItOpensAgain) {
    AppModel& model = bootWithRoles({bus("a", "FOH", 1)});
    Pane pane(model);
    pane.open();
    pane.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane.window));
    ConsoleBusCard* card = pane.card(0);
    ASSERT_TRUE(card);
    typeAtEnd(card->nameField(), " mai");
    ASSERT_TRUE(card->nameField()->hasFocus());
    QTest::keyClick(pane.window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(pane.window.isVisible());

    ASSERT_TRUE(QTest::qWaitFor([] { return live::SpentKey::spentKey() == 0; }, kWaitMs));
    pane.window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.view->reading(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.card(0), card);
    EXPECT_EQ(card->nameField()->text(), QStringLiteral("FOH mai"));
    EXPECT_EQ(pane.view->buses()[0].name, "FOH mai");
    EXPECT_TRUE(pane.view->dirty());
}

TEST_F(SettingsConsole, CalibrationButtonsFollowTheBusAndTheRunAndEveryCardShowsItsOutcome) {
    AppModel& model = bootWithRoles({bus("a", "A", 1), bus("b", "B", 2)});
    Pane pane(model);
    pane.open();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* status = ConsoleBusCard::statusOf(model, "a");
            return status && status->rendering;
        },
        kWaitMs))
        << "the bus never played into the dummy server";
    QCoreApplication::processEvents();
    ConsoleBusCard* card = pane.card(0);
    live::LiveButton* speakers = pane.view->speakersButton();
    EXPECT_TRUE(card->testToneButton()->isEnabled());
    EXPECT_TRUE(card->calibrateButton()->isEnabled());
    EXPECT_TRUE(speakers->isEnabled());

    // A run under way: no second run can start from anywhere, and the buttons wait with a turning spinner at
    // the width they had, so that nothing beside them moves; the test tone stays.
    const int cardButtonWidth = card->calibrateButton()->width();
    const int speakersWidth = speakers->width();
    model.setEchoCalibrating(true);
    QCoreApplication::processEvents();
    std::vector<live::LiveButton*> waiting{speakers};
    for (ConsoleBusCard* each : pane.view->cards())
        waiting.push_back(each->calibrateButton());
    for (live::LiveButton* button : waiting) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(button->isWaiting());
        ASSERT_TRUE(button->spinner());
        EXPECT_TRUE(button->spinner()->isVisible());
        EXPECT_TRUE(button->spinner()->isTurning());
        EXPECT_TRUE(button->rect().contains(button->spinner()->geometry()));
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(card->calibrateButton())->text(QAccessible::Name),
              catalog("p.console.calibrateEcho"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(speakers)->text(QAccessible::Name),
              catalog("p.console.calibrateSpeakers"));
    EXPECT_EQ(card->calibrateButton()->width(), cardButtonWidth);
    EXPECT_EQ(speakers->width(), speakersWidth);
    const int step = speakers->spinner()->step();
    EXPECT_TRUE(QTest::qWaitFor([&] { return speakers->spinner()->step() != step; }, kWaitMs))
        << "the spinner stood still";
    EXPECT_TRUE(card->testToneButton()->isEnabled());

    // The run ends: the labels are back, no spinner turns on.
    model.setEchoCalibrating(false);
    QCoreApplication::processEvents();
    for (live::LiveButton* button : waiting) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->isWaiting());
        EXPECT_FALSE(button->spinner()->isVisible());
        EXPECT_FALSE(button->spinner()->isTurning());
    }
    EXPECT_TRUE(card->calibrateButton()->isEnabled());
    EXPECT_TRUE(speakers->isEnabled());
    EXPECT_EQ(card->calibrateButton()->width(), cardButtonWidth);
    EXPECT_EQ(speakers->label(), catalog("p.console.calibrateSpeakers"));

    // Results of the last run: every card's echo line and the speakers' rows, 12 dB unrounded the limit.
    model.setEchoCalibrationResults({{"Stage iPad", 12.0}, {"FOH desk", 11.96}});
    QCoreApplication::processEvents();
    for (ConsoleBusCard* each : pane.view->cards()) {
        EXPECT_TRUE(each->echoLine()->isVisible());
        EXPECT_FALSE(each->messageLabel()->isVisible());
    }
    const auto symbols = pane.view->speakerResults()->findChildren<live::SymbolView*>();
    ASSERT_EQ(symbols.size(), 2);
    EXPECT_EQ(symbols[0]->tone(), Token::ok);
    EXPECT_EQ(symbols[1]->tone(), Token::warn);
    // The reductions are muted in either scheme: a switch of the scheme recolours them with the rest.
    const auto reductions =
        pane.view->speakerResults()->findChildren<QLabel*>(QStringLiteral("consoleReduction"));
    ASSERT_EQ(reductions.size(), 2);
    ASSERT_NE(Theme::color(Token::muted, true), Theme::color(Token::muted, false));
    for (const bool dark : {false, true}) {
        model.setPanelTheme(dark ? "dark" : "light");
        QCoreApplication::processEvents();
        for (QLabel* reduction : reductions)
            EXPECT_EQ(reduction->palette().color(QPalette::WindowText), Theme::color(Token::muted, dark))
                << (dark ? "dark" : "light");
    }

    // A run of one bus with no device connected: the results go and every card and the speakers card say
    // why.
    QTest::mouseClick(card->calibrateButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.echoCalibrationMessage().has_value(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.echoCalibrating());
    const QString noDevices = catalog("p.cal.noDevices");
    auto* speakersMessage = pane.view->findChild<OVLabel*>(QStringLiteral("consoleCalibrationMessage"));
    ASSERT_TRUE(speakersMessage);
    EXPECT_TRUE(speakersMessage->isVisible());
    EXPECT_EQ(speakersMessage->text(), noDevices);
    EXPECT_FALSE(pane.view->speakerResults()->isVisible());
    for (ConsoleBusCard* each : pane.view->cards()) {
        EXPECT_TRUE(each->messageLabel()->isVisible());
        EXPECT_EQ(each->messageLabel()->text(), noDevices);
        EXPECT_FALSE(each->echoLine()->isVisible());
    }

    // A bus never saved has no status: nothing to test or calibrate on it.
    QTest::mouseClick(pane.view->addButton(), Qt::LeftButton);
    ConsoleBusCard* fresh = pane.card(2);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->dot()->kind(), OVStatusDot::Kind::offline);
    EXPECT_FALSE(fresh->testToneButton()->isEnabled());
    EXPECT_FALSE(fresh->calibrateButton()->isEnabled());
    expectNamedControls(pane.window);
}

QString spoken(QWidget* widget, QAccessible::Text kind = QAccessible::Name) {
    return QAccessible::queryAccessibleInterface(widget)->text(kind);
}

TEST_F(SettingsConsole, EachCardShowsTheFirstStatusOfItsBusAndSaysWhichBusItIs) {
    AppModel& model = bootWithRoles({});
    ConsoleBus twin = bus("twin", "Twin missing", 2);
    twin.deviceUID = "nowhere";
    ConsoleBus twinPlaying = bus("twin", "Twin playing", 3);
    ConsoleBus missing = bus("missing", "Missing", 4);
    missing.deviceUID = "nowhere";
    model.setConsoleBuses({bus("playing", "FOH", 1), missing, twin, twinPlaying});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            model.refreshConsole();
            QTest::qWait(50); // asked again at this pace: each ask reads the outputs off the main thread
            const auto* status = ConsoleBusCard::statusOf(model, "playing");
            return status && status->rendering && model.consoleStatus().size() == 4;
        },
        kWaitMs));
    Pane pane(model);
    pane.open();
    ASSERT_EQ(pane.view->cards().size(), 4u);

    using Kind = OVStatusDot::Kind;
    struct Case {
        const char* name;
        Kind dot;
        QString state;
        bool playable;
    };
    const std::vector<Case> cases{
        {"FOH", Kind::connected, catalog("p.common.active"), true},
        {"Missing", Kind::offline, catalog("p.devices.notConnected"), false},
        // Two buses under one id: both show the first one's status.
        {"Twin missing", Kind::offline, catalog("p.devices.notConnected"), false},
        {"Twin playing", Kind::offline, catalog("p.devices.notConnected"), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ConsoleBusCard* card = pane.card(i);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->dot()->kind(), c.dot);
        EXPECT_EQ(card->testToneButton()->isEnabled(), c.playable);
        EXPECT_EQ(card->calibrateButton()->isEnabled(), c.playable);
        // Every card names its bus: the card itself, its dot with the state, its removal, and the controls
        // that act on it.
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(spoken(card), name);
        EXPECT_EQ(spoken(card->dot()), name + QStringLiteral(", ") + c.state);
        EXPECT_EQ(spoken(card->removeButton()), catalog("p.common.delete") + QStringLiteral(" · ") + name);
        for (QWidget* control :
             std::initializer_list<QWidget*>{card->testToneButton(), card->calibrateButton(),
                                             card->devicePicker(), card->channelStepper()})
            EXPECT_EQ(spoken(control, QAccessible::Description), name) << control->objectName().toStdString();
    }

    // A rename is spoken at once; an emptied name falls back to the field's placeholder.
    ConsoleBusCard* first = pane.card(0);
    typeAtEnd(first->nameField(), " main");
    EXPECT_EQ(spoken(first), QStringLiteral("FOH main"));
    EXPECT_EQ(spoken(first->dot()), QStringLiteral("FOH main, ") + catalog("p.common.active"));
    EXPECT_EQ(spoken(first->removeButton()), catalog("p.common.delete") + QStringLiteral(" · FOH main"));
    first->nameField()->selectAll();
    QTest::keyClick(first->nameField(), Qt::Key_Backspace);
    EXPECT_EQ(spoken(first), catalog("p.console.channelNamePlaceholder"));
    expectNamedControls(pane.window);
}

TEST_F(SettingsConsole, TheChannelStepsFromOneTo64WhateverTheDeviceAndAChipLeavesWithEveryOccurrence) {
    ConsoleBus ninth = bus("a", "A", 9);
    ninth.roleIds = {"foh", "stage", "foh"};
    AppModel& model = bootWithRoles({ninth, bus("b", "B", 64)});
    Pane pane(model);
    pane.open();
    ASSERT_EQ(pane.view->cards().size(), 2u);
    // Channel 9 of a device with 8 channels is shown as it is, and steps on.
    const auto& devices = pane.view->audioDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front().outputChannels, 8);
    live::LiveStepper* stepper = pane.card(0)->channelStepper();
    EXPECT_EQ(stepper->value(), 9);
    EXPECT_EQ(stepper->text(), catalog("p.console.channelN", {{"n", "9"}}));
    EXPECT_FALSE(pane.view->dirty());
    QTest::mouseClick(stepper->upButton(), Qt::LeftButton);
    EXPECT_EQ(pane.view->buses()[0].channel, 10);
    EXPECT_TRUE(pane.view->dirty());

    struct Step {
        const char* name;
        std::size_t card;
        std::int64_t from;
        bool up;
        std::int64_t to;
    };
    for (const Step& step : {Step{"stops at 64", 1, 64, true, 64}, Step{"stops at 1", 1, 1, false, 1},
                             Step{"63 up", 1, 63, true, 64}, Step{"2 down", 1, 2, false, 1}}) {
        SCOPED_TRACE(step.name);
        ConsoleBusCard* card = pane.card(step.card);
        ConsoleBus shown = card->bus();
        shown.channel = step.from;
        card->setBus(shown);
        live::LiveStepper* channel = card->channelStepper();
        QTest::keyClick(channel, step.up ? Qt::Key_Up : Qt::Key_Down);
        EXPECT_EQ(channel->value(), step.to);
        EXPECT_EQ(card->bus().channel, step.to);
    }

    // A role in the list twice: one click on its chip takes out both, the others keep their place.
    ConsoleBusCard* card = pane.card(0);
    const auto chipOf = [&](const std::string& roleId) {
        const auto& chips = card->chips()->chips();
        for (std::size_t i = 0; i < chips.size(); ++i)
            if (chips[i].roleId == roleId) return static_cast<int>(i);
        return -1;
    };
    ASSERT_GE(chipOf("foh"), 0);
    EXPECT_TRUE(card->chips()->chips()[static_cast<std::size_t>(chipOf("foh"))].member);
    // A carried role's chip shows its colour at 85 %: over black, 0.85 of each channel.
    {
        editor::ChipLine* chips = card->chips();
        QImage image(chips->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        chips->render(&image, {}, {}, QWidget::DrawChildren);
        const QRect box = chips->chipRect(chipOf("foh"));
        const QColor shown = image.pixelColor(box.center().x(), box.top() + 1);
        const QColor role = OV::roleColor(std::string_view(chips->chips()[std::size_t(chipOf("foh"))].color));
        EXPECT_NEAR(shown.red(), role.red() * 0.85, 2.0);
        EXPECT_NEAR(shown.green(), role.green() * 0.85, 2.0);
        EXPECT_NEAR(shown.blue(), role.blue() * 0.85, 2.0);
    }
    clickChip(*card, "foh");
    EXPECT_EQ(pane.view->buses()[0].roleIds, std::vector<std::string>{"stage"});
    EXPECT_FALSE(card->chips()->chips()[static_cast<std::size_t>(chipOf("foh"))].member);
    clickChip(*card, "foh");
    EXPECT_EQ(pane.view->buses()[0].roleIds, (std::vector<std::string>{"stage", "foh"}));
}

// The bus's chips read as the talk chips do: check boxes, checked while the role is heard on the bus, that a
// screen reader toggles as a click does. The line names the chip with the attention in the bus's own words in
// every language: a role is heard on a channel, it is not in a group.
TEST_F(SettingsConsole, TheBusChipsReadAsCheckBoxesAndSayWhetherTheRoleIsHeardOnTheChannel) {
    ConsoleBus heard = bus("a", "FOH", 1);
    heard.roleIds = {"stage"};
    AppModel& model = bootWithRoles({heard});
    const auto says = [](const char* key, const QString& name) {
        return catalog(key, {{"name", name.toStdString()}});
    };
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        Pane pane(model, !locale.isRTL(), locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        pane.open();
        ConsoleBusCard* card = pane.card(0);
        ASSERT_TRUE(card);
        editor::ChipLine* line = card->chips();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(line);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->role(), QAccessible::List);
        ASSERT_EQ(list->childCount(), static_cast<int>(line->chips().size()));
        const auto isHeard = [&](const std::string& roleId) {
            const auto& ids = pane.view->buses()[0].roleIds;
            return std::find(ids.begin(), ids.end(), roleId) != ids.end();
        };
        int quiet = -1;
        for (int i = 0; i < list->childCount(); ++i) {
            const auto& chip = line->chips()[static_cast<std::size_t>(i)];
            SCOPED_TRACE(chip.roleId);
            EXPECT_EQ(list->child(i)->role(), QAccessible::CheckBox);
            EXPECT_EQ(list->child(i)->text(QAccessible::Name), chip.name);
            EXPECT_EQ(readsCheckState(list->child(i)), isHeard(chip.roleId) ? "checked" : "unchecked");
            if (quiet < 0 && !isHeard(chip.roleId)) quiet = i;
        }
        ASSERT_GE(quiet, 0);
        const auto& chip = line->chips()[static_cast<std::size_t>(quiet)];
        const std::string roleId = chip.roleId;
        const QString name = chip.name;

        // Toggled in, then out again: the state and the line's name follow, in the bus's words.
        for (const bool in : {true, false}) {
            SCOPED_TRACE(in ? "in" : "out");
            toggleAccessibly(list->child(quiet));
            EXPECT_EQ(isHeard(roleId), in);
            EXPECT_EQ(readsCheckState(list->child(quiet)), in ? "checked" : "unchecked");
            const QString spoken = line->accessibleName();
            EXPECT_EQ(spoken, says(in ? "p.console.chipIn" : "p.console.chipOut", name));
            EXPECT_NE(spoken, says(in ? "p.editor.chipIn" : "p.editor.chipOut", name)) << "a group's words";
            if (locale == AppLocale::en) {
                EXPECT_FALSE(spoken.contains(QStringLiteral("group"))) << spoken.toStdString();
            }
        }
    }
}

TEST_F(SettingsConsole, WithoutOutputDevicesThePickerIsEmptyAndANewBusHasNoDevice) {
    AppModel& model = bootWithRoles({});
    // A window never shown reads nothing: the pane holds what it is given, a list read with no device.
    SettingsWindow window(model);
    auto* view = static_cast<ConsoleSettingsView*>(window.consoleLayer());
    view->adopt({{}, {}, {}, true, false});
    ASSERT_TRUE(view->addButton()->isEnabled());
    view->addButton()->click();
    ASSERT_EQ(view->buses().size(), 1u);
    EXPECT_EQ(view->buses()[0].deviceUID, "");
    ASSERT_TRUE(view->card(0));
    EXPECT_TRUE(view->card(0)->devicePicker()->choices().empty());
    EXPECT_EQ(view->card(0)->devicePicker()->currentIndex(), -1);
    EXPECT_TRUE(view->dirty());
}

TEST_F(SettingsConsole, UnsavedEditsOutliveALanguageSwitchFromTheGeneralPane) {
    AppModel& model = bootWithRoles({bus("a", "A", 1), bus("b", "B", 2)});
    AppShell& shell = makeShell();
    shell.showSettings();
    SettingsWindow& window = *shell.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.choosePane(SettingsPane::console);
    const auto console = [&] { return static_cast<ConsoleSettingsView*>(window.consoleLayer()); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return console()->loaded() && !console()->reading(); }, kWaitMs));
    QCoreApplication::processEvents();
    typeAtEnd(console()->card(0)->nameField(), " edited");
    QTest::mouseClick(console()->card(1)->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(console()->dirty());

    // From the general pane's picker, to German.
    window.choosePane(SettingsPane::general);
    QSignalSpy applied(&shell, &AppShell::languageApplied);
    ASSERT_TRUE(applied.isValid());
    QPointer<QWidget> before = window.consoleLayer();
    auto* picker = window.findChild<editor::IdPicker*>(QStringLiteral("languagePicker"));
    ASSERT_TRUE(picker);
    const auto& choices = picker->choices();
    const auto german =
        std::find_if(choices.begin(), choices.end(), [](const auto& c) { return c.id == "de"; });
    ASSERT_NE(german, choices.end());
    const int at = static_cast<int>(german - choices.begin());
    picker->setCurrentIndex(at);
    Q_EMIT picker->activated(at);
    ASSERT_TRUE(applied.wait(kWaitMs));
    QCoreApplication::processEvents();
    ASSERT_EQ(L10n::current(), AppLocale::de);
    EXPECT_TRUE(before.isNull()) << "the console pane was not made anew in the new language";

    // Back on the console pane: the edits are there, still unsaved, and the outputs still hold the old list.
    window.choosePane(SettingsPane::console);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !console()->reading(); }, kWaitMs));
    QCoreApplication::processEvents();
    ConsoleSettingsView* view = console();
    EXPECT_TRUE(view->dirty());
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_EQ(view->saveButton()->label(), catalog("p.console.saveApply"));
    ASSERT_EQ(view->buses().size(), 1u);
    EXPECT_EQ(view->buses()[0].name, "A edited");
    ASSERT_TRUE(view->card(0));
    EXPECT_EQ(view->card(0)->nameField()->text(), QStringLiteral("A edited"));
    EXPECT_EQ(model.consoleManager()->buses().size(), 2u);
    // And they save as they were made.
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->saving() && !model.consoleWorkPending(); }, kWaitMs));
    ASSERT_EQ(model.consoleManager()->buses().size(), 1u);
    EXPECT_EQ(model.consoleManager()->buses()[0].name, "A edited");
    EXPECT_FALSE(view->dirty());
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    QSettings().remove(QStringLiteral("ov2.panelLocale"));
}

// How many rows of the leftmost column that holds ink (against the colour most of `image` has) are inked:
// a hyphen's short stroke, or the full height of a digit.
int leftEdgeInkHeight(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    const QColor background(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first);
    const auto inked = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                   std::abs(c.blue() - background.blue()) >
               96;
    };
    for (int x = 0; x < image.width(); ++x) {
        int rows = 0;
        for (int y = 0; y < image.height(); ++y)
            rows += inked(x, y) ? 1 : 0;
        if (rows > 0) return rows;
    }
    return 0;
}

// The device row per its layout: 10 between the device and the channel, the gain group at the trailing edge
// (on the first line or, wrapped, under it); the echo and feedback lines one line tall for a text that fits
// on one line, each symbol level with the first line of its text.
void expectRowAndLines(ConsoleBusCard& card, const std::string& where) {
    SCOPED_TRACE(where);
    // No row takes more height than its content needs: the card is as tall as its width asks.
    ASSERT_TRUE(card.hasHeightForWidth());
    EXPECT_EQ(card.height(), card.heightForWidth(card.width()));
    const bool rtl = card.layoutDirection() == Qt::RightToLeft;
    QWidget* row = card.deviceRow();
    const auto box = [&](QWidget* w) { return QRect(w->mapTo(row, QPoint(0, 0)), w->size()); };
    const QRect device = box(card.devicePicker()->parentWidget());
    const QRect channel = box(card.channelStepper());
    const QRect gain = box(card.gainGroup());
    EXPECT_EQ(rtl ? device.left() - channel.right() - 1 : channel.left() - device.right() - 1, 10);
    if (rtl)
        EXPECT_EQ(gain.left(), 0);
    else
        EXPECT_EQ(gain.right(), row->width() - 1);
    EXPECT_FALSE(gain.intersects(channel));

    struct Line {
        const char* name;
        OVLabel* text;
        live::SymbolView* symbol;
    };
    for (const Line& line : {Line{"echo", card.echoLabel(), card.echoSymbol()},
                             Line{"feedback", card.feedbackLabel(), card.feedbackSymbol()}}) {
        SCOPED_TRACE(line.name);
        if (!line.text->isVisibleTo(&card)) continue;
        const QFontMetrics metrics(line.text->font());
        // One line as the text lays out: a name in an isolate can bring in a fallback font's taller line.
        OVLabel probe(line.text->text(), line.text->font(), Token::text);
        probe.setWordWrap(true);
        const int oneLine = std::max(metrics.height(), probe.heightForWidth(100000));
        const bool fits = metrics.horizontalAdvance(line.text->text()) < line.text->width();
        if (fits) {
            EXPECT_EQ(line.text->height(), oneLine);
            EXPECT_EQ(line.text->sizeHint().height(), oneLine)
                << "the text asks for more lines than it draws";
        }
        const int symbolMiddle = line.symbol->mapTo(&card, QPoint(0, line.symbol->height() / 2)).y();
        const int firstLineMiddle = line.text->mapTo(&card, QPoint(0, oneLine / 2)).y();
        EXPECT_LE(std::abs(symbolMiddle - firstLineMiddle), 1);
    }
}

// Every shown part of `card` lies inside it from side to side, and no shown text or button of it is cut.
void expectWhole(ConsoleBusCard& card, const std::string& where) {
    SCOPED_TRACE(where);
    for (QWidget* part : card.findChildren<QWidget*>()) {
        if (!part->isVisibleTo(&card)) continue;
        const QRect box(part->mapTo(&card, QPoint(0, 0)), part->size());
        EXPECT_GE(box.left(), 0) << part->objectName().toStdString();
        EXPECT_LE(box.right(), card.width() - 1) << part->objectName().toStdString();
        EXPECT_LE(box.bottom(), card.height() - 1) << part->objectName().toStdString();
    }
    for (OVLabel* label : card.findChildren<OVLabel*>())
        if (label->isVisibleTo(&card)) {
            EXPECT_FALSE(label->isElided()) << label->text().toStdString();
        }
    for (live::LiveButton* button : card.findChildren<live::LiveButton*>())
        if (button->isVisibleTo(&card)) {
            EXPECT_FALSE(button->isElided()) << button->label().toStdString();
        }
}

struct SettingsConsolePictureCase {
    AppLocale locale;
    bool dark;
};

std::string pictureCaseName(const ::testing::TestParamInfo<SettingsConsolePictureCase>& info) {
    return std::string(info.param.locale.rawValue()) + (info.param.dark ? "Dark" : "Light");
}

class SettingsConsolePictures : public SettingsConsole,
                                public ::testing::WithParamInterface<SettingsConsolePictureCase> {
protected:
    // Two buses on one channel (the duplicate warning), a calibration's results, in the case's language.
    AppModel& bootForPictures() {
        ConsoleBus foh = bus("a", "FOH left", 1);
        ConsoleBus stage = bus("b", "Stage monitors", 1);
        stage.roleIds = {"foh", "monitors"};
        AppModel& model = bootWithRoles({foh, stage});
        // After the boot, which takes the panel language of the user settings.
        LocaleSwitch::shared().setCurrent(GetParam().locale);
        model.setEchoCalibrationResults({{"Stage left iPad", 12.34}, {"FOH desk", 11.96}});
        return model;
    }
    QString name(const char* what) const {
        return QStringLiteral("settings-console-%1-%2-%3")
            .arg(QLatin1String(what), QString::fromStdString(std::string(GetParam().locale.rawValue())),
                 GetParam().dark ? QStringLiteral("dark") : QStringLiteral("light"));
    }
    static Qt::LayoutDirection direction() {
        return GetParam().locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight;
    }
    // Each card as tall as its width asks, once what a change posted has run and the window's layout has
    // settled.
    static bool cardsSettled(Pane& pane) {
        settleLayouts();
        return QTest::qWaitFor(
            [&] {
                for (ConsoleBusCard* card : pane.view->cards())
                    if (card->height() != card->heightForWidth(card->width())) return false;
                return true;
            },
            kWaitMs);
    }
};

// The whole pane: the window grown to its content's height.
class SettingsConsoleOverview : public SettingsConsolePictures {};

TEST_P(SettingsConsoleOverview, TwoBusesWithWarningsAndCalibration) {
    AppModel& model = bootForPictures();
    Pane pane(model, GetParam().dark, direction());
    pane.window.setFixedSize(SettingsWindow::windowSize.width(), 1240);
    pane.open();
    EXPECT_TRUE(cardsSettled(pane));
    EXPECT_TRUE(pane.view->duplicateWarning()->isVisible());
    const QString file = name("buses");
    EXPECT_FALSE(picture(pane.window, QStringLiteral(OV_PICTURE_DIR), file).isEmpty());
    for (ConsoleBusCard* card : pane.view->cards()) {
        expectWhole(*card, file.toStdString());
        expectRowAndLines(*card, file.toStdString());
    }
    EXPECT_FALSE(pane.view->saveButton()->isElided()) << file.toStdString();
    EXPECT_FALSE(pane.view->addButton()->isElided()) << file.toStdString();
    // The reduction reads "-12.3dB" whatever the language: its hyphen is left of its digits.
    auto* reduction = pane.view->speakerResults()->findChild<QLabel*>(QStringLiteral("consoleReduction"));
    ASSERT_TRUE(reduction);
    EXPECT_EQ(reduction->layoutDirection(), Qt::LeftToRight);
    const int firstInk = leftEdgeInkHeight(reduction->grab().toImage());
    EXPECT_GT(firstInk, 0);
    EXPECT_LE(firstInk, QFontMetrics(reduction->font()).height() / 4)
        << "the reduction does not start with '-'";
    expectNamedControls(pane.window);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SettingsConsoleOverview,
                         ::testing::Values(SettingsConsolePictureCase{AppLocale::en, true},
                                           SettingsConsolePictureCase{AppLocale::he, false},
                                           SettingsConsolePictureCase{AppLocale::de, true},
                                           SettingsConsolePictureCase{AppLocale::fr, true},
                                           SettingsConsolePictureCase{AppLocale::ru, false}),
                         pictureCaseName);

// A calibration under way: the speakers' button and every card's wait with a turning spinner, at their width.
class SettingsConsoleCalibrating : public SettingsConsolePictures {};

TEST_P(SettingsConsoleCalibrating, TheCalibrateButtonsWaitWithASpinner) {
    AppModel& model = bootForPictures();
    Pane pane(model, GetParam().dark, direction());
    pane.window.setFixedSize(SettingsWindow::windowSize.width(), 1000);
    pane.open();
    model.setEchoCalibrating(true);
    EXPECT_TRUE(cardsSettled(pane));
    EXPECT_TRUE(pane.view->speakersButton()->isWaiting());
    for (ConsoleBusCard* card : pane.view->cards()) {
        EXPECT_TRUE(card->calibrateButton()->isWaiting());
        expectWhole(*card, name("calibrating").toStdString());
    }
    EXPECT_FALSE(picture(pane.window, QStringLiteral(OV_PICTURE_DIR), name("calibrating")).isEmpty());
    model.setEchoCalibrating(false);
}

INSTANTIATE_TEST_SUITE_P(Pictures, SettingsConsoleCalibrating,
                         ::testing::Values(SettingsConsolePictureCase{AppLocale::en, true},
                                           SettingsConsolePictureCase{AppLocale::he, false}),
                         pictureCaseName);

// The window at its own size, scrolled to the first bus card, whose suppressor blocks twelve frequencies
// and ducks: the longest texts of the card, all of them whole.
class SettingsConsoleAtWindowSize : public SettingsConsolePictures {};

TEST_P(SettingsConsoleAtWindowSize, ABusCardWithTwelveNotchesAndADuckFits) {
    AppModel& model = bootForPictures();
    Pane pane(model, GetParam().dark, direction());
    pane.open();
    ASSERT_EQ(pane.window.size(), SettingsWindow::windowSize);
    ConsoleBusCard* card = pane.card(0);
    ASSERT_TRUE(card);
    AppModel::FeedbackState ringing;
    for (int i = 0; i < 12; ++i)
        ringing.notchesHz.push_back(1000.f + 437.f * float(i));
    ringing.duckDb = 4.5;
    card->showFeedback(&ringing);
    EXPECT_TRUE(cardsSettled(pane));
    auto* scroll = pane.view->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    scroll->ensureWidgetVisible(card->feedbackLine(), 0, 20);
    QCoreApplication::processEvents();

    EXPECT_TRUE(card->feedbackLine()->isVisible());
    EXPECT_EQ(card->feedbackLabel()->text(), ConsoleBusCard::feedbackText(ringing));
    EXPECT_EQ(card->feedbackLabel()->tone(), Token::warn);
    EXPECT_EQ(card->feedbackLabel()->toolTipText(), catalog("p.console.feedbackHelp"));
    EXPECT_TRUE(card->duckLabel()->isVisible());
    EXPECT_EQ(card->duckLabel()->text(), ConsoleBusCard::duckText(4.5));
    // The twelve frequencies take more than one line, and the duck comes after them, not over them.
    const int line = QFontMetrics(card->feedbackLabel()->font()).height();
    EXPECT_GT(card->feedbackLabel()->height(), line);
    EXPECT_GE(card->duckLabel()->mapTo(card, QPoint(0, 0)).y(),
              card->feedbackLabel()->mapTo(card, QPoint(0, card->feedbackLabel()->height())).y());
    expectWhole(*card, name("notches").toStdString());
    for (ConsoleBusCard* each : pane.view->cards())
        expectRowAndLines(*each, name("notches").toStdString());
    EXPECT_FALSE(pane.view->saveButton()->isElided());
    EXPECT_FALSE(pane.view->addButton()->isElided());
    EXPECT_FALSE(pane.view->speakersButton()->isElided());
    // The column is no wider than the window shows.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_FALSE(picture(pane.window, QStringLiteral(OV_PICTURE_DIR), name("notches")).isEmpty());

    // Quiet again: the quiet text in muted, without a tool tip or a duck; no state at all hides the line.
    card->showFeedback(nullptr);
    EXPECT_FALSE(card->feedbackLine()->isVisible());
    const AppModel::FeedbackState quiet{{}, 0};
    card->showFeedback(&quiet);
    EXPECT_EQ(card->feedbackLabel()->text(), catalog("p.console.feedbackQuiet"));
    EXPECT_EQ(card->feedbackLabel()->tone(), Token::muted);
    EXPECT_TRUE(card->feedbackLabel()->toolTipText().isEmpty());
    EXPECT_FALSE(card->duckLabel()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Pictures, SettingsConsoleAtWindowSize,
                         ::testing::Values(SettingsConsolePictureCase{AppLocale::fr, false},
                                           SettingsConsolePictureCase{AppLocale::es, true},
                                           SettingsConsolePictureCase{AppLocale::ru, false},
                                           SettingsConsolePictureCase{AppLocale::he, true}),
                         pictureCaseName);

} // namespace
} // namespace ov::test
