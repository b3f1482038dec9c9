// The audio pane's voice equaliser card over a real model whose console outputs run on a JACK dummy server:
// the texts beside the sliders, the switch and the sliders reaching the media engine and the store, a card
// made anew showing what the outputs hold, the card without console outputs and with outputs that come
// later, outputs without a JACK server, what a screen reader hears of the sliders, the newest value waiting
// for the outputs, and pictures in four languages.

#include "LiveTestSupport.hpp"
#include "SettingsServicesSupport.hpp"

#include "OrvantaMac/Model/PendingConsoleValue.hpp"
#include "OrvantaMac/Settings/SettingsControls.hpp"
#include "OrvantaMac/Settings/VoiceEqCard.hpp"
#include "OrvantaMac/StoreHold.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVFoundation/Json.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace ov::test {
namespace {

using settings::ValueSlider;
using settings::VoiceEqCard;
using Settings = MediaEngine::VoiceEqSettings;

// The card in the audio pane's column: the settings panes' own window.
using EqHost = PaneWindow<VoiceEqCard>;

TEST(SettingsVoiceEqTexts, BesideTheSliders) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    struct Case {
        QString (*format)(double);
        double value;
        QString shown;
    };
    const Case cases[] = {
        {VoiceEqCard::highPassText, 0, catalog("p.common.off")},
        {VoiceEqCard::highPassText, 99.7, QStringLiteral("99Hz")},
        {VoiceEqCard::highPassText, 300, QStringLiteral("300Hz")},
        {VoiceEqCard::presenceText, 0, catalog("p.veq.presenceOff")},
        {VoiceEqCard::presenceText, 3, QStringLiteral("3.0dB")},
        {VoiceEqCard::presenceText, 4.26, QStringLiteral("4.3dB")},
        {VoiceEqCard::presenceText, 4.25, QStringLiteral("4.2dB")},
        {VoiceEqCard::presenceHzText, 2999.9, QStringLiteral("2999Hz")},
        {VoiceEqCard::presenceHzText, 3000, QStringLiteral("3000Hz")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.format(c.value), c.shown) << c.value;
    // Not the user's locale: a German user still reads a point.
    LocaleSwitch::shared().setCurrent(AppLocale::de);
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(VoiceEqCard::presenceText(4.26), QStringLiteral("4.3dB"));
    QLocale::setDefault(QLocale::c());
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST(SettingsValueSlider, AScreenReaderHearsTheTextBesideTheSliderNotItsPosition) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    QWidget window;
    new Theme(&window, true);
    auto* slider = new ValueSlider(0, 9, 0.01, &window);
    slider->setAccessibleName(QStringLiteral("Presence boost"));
    auto* beside = new OVLabel(&window);
    slider->setFormat(VoiceEqCard::presenceText);
    slider->showValueIn(beside);
    window.show();
    QSignalSpy moved(slider, &ValueSlider::moved);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->valueInterface(), nullptr);
    struct Step {
        const char* what;
        std::function<void()> act;
        QString shown;
        double value;
        int moves;
    };
    const Step steps[] = {
        // The value itself, not its slider position: 4.25 keeps printf's rounding to even.
        {"shown from the model", [&] { slider->setValue(4.25); }, QStringLiteral("4.2dB"), 4.25, 0},
        {"the End key",
         [&] {
             slider->setFocus();
             QTest::keyClick(slider, Qt::Key_End);
         },
         QStringLiteral("9.0dB"), 9, 1},
        {"set by the screen reader", [&] { accessible->valueInterface()->setCurrentValue(3.0); },
         QStringLiteral("3.0dB"), 3, 1},
        {"below the range", [&] { accessible->valueInterface()->setCurrentValue(-5.0); },
         catalog("p.veq.presenceOff"), 0, 1},
        // A value that is no number moves nothing, nor does any value while the slider is disabled: the
        // operator could not move it either.
        {"a text",
         [&] {
             accessible->valueInterface()->setCurrentValue(6.0);
             accessible->valueInterface()->setCurrentValue(QStringLiteral("loud"));
         },
         QStringLiteral("6.0dB"), 6, 1},
        {"not a number", [&] { accessible->valueInterface()->setCurrentValue(std::nan("")); },
         QStringLiteral("6.0dB"), 6, 0},
        {"while disabled",
         [&] {
             slider->setEnabled(false);
             accessible->valueInterface()->setCurrentValue(2.0);
         },
         QStringLiteral("6.0dB"), 6, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        moved.clear();
        step.act();
        EXPECT_EQ(beside->text(), step.shown);
        EXPECT_EQ(slider->valueText(), step.shown);
        EXPECT_EQ(accessible->text(QAccessible::Value), step.shown);
        EXPECT_EQ(accessible->text(QAccessible::Description), step.shown);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Presence boost"));
        EXPECT_DOUBLE_EQ(accessible->valueInterface()->currentValue().toDouble(), step.value);
        ASSERT_EQ(moved.count(), step.moves);
        if (step.moves > 0) {
            EXPECT_DOUBLE_EQ(moved.last().at(0).toDouble(), step.value);
        }
    }
    EXPECT_DOUBLE_EQ(accessible->valueInterface()->maximumValue().toDouble(), 9);
    EXPECT_DOUBLE_EQ(accessible->valueInterface()->minimumValue().toDouble(), 0);
}

TEST(SettingsPendingConsoleValue, ANewerValueJoinsOnlyTheLastJobForTheSameOutputsWhileItWaits) {
    const int outputs = 0;
    const int replacement = 0;
    struct Case {
        const char* name;
        std::uint64_t lastJob;
        const void* outputs;
        bool taken;
        bool joins;
    };
    const Case cases[] = {
        {"the last job, the same outputs, waiting", 7, &outputs, false, true},
        {"an operation queued since", 8, &outputs, false, false},
        {"outputs replaced meanwhile", 7, &replacement, false, false},
        {"no outputs any more", 7, nullptr, false, false},
        {"the worker took it", 7, &outputs, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingConsoleValue<double> pending(-6, &outputs);
        pending.queuedAs(7);
        if (c.taken) {
            EXPECT_EQ(pending.take(), -6);
        }
        EXPECT_EQ(pending.replace(-3, c.lastJob, c.outputs), c.joins);
        // What the model answers for the outputs it holds: a waiting value only for the outputs of its job.
        const std::optional<double> expected = c.joins                             ? std::optional(-3.0)
                                               : !c.taken && c.outputs == &outputs ? std::optional(-6.0)
                                                                                   : std::nullopt;
        EXPECT_EQ(pending.waiting(c.outputs), expected);
        // The job carries the value it was given, or the one that joined it.
        if (!c.taken) {
            EXPECT_EQ(pending.take(), c.joins ? -3 : -6);
        }
    }
}

class SettingsVoiceEq : public ConsoleStation {
protected:
    std::optional<Settings> stored() {
        auto text = model_->store()->setting(SettingKey::voiceEq);
        if (!text) return std::nullopt;
        return json::decodeText<Settings>(*text);
    }
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->consoleWorkPending(); }, kWaitMs));
        QCoreApplication::processEvents();
    }
};

TEST_F(SettingsVoiceEq, TheSwitchAndTheSlidersReachTheMediaEngineAndTheStore) {
    AppModel& model = bootConsole({});
    auto manager = model.consoleManager();
    ASSERT_TRUE(manager);
    EqHost host(model);
    VoiceEqCard* card = host.view;
    ASSERT_TRUE(card->loaded());
    EXPECT_FALSE(card->noticeLabel()->isVisible());
    EXPECT_FALSE(card->settings().enabled);
    EXPECT_FALSE(card->sliderRows()->isVisible());

    QTest::mouseClick(card->activeSwitch(), Qt::LeftButton);
    EXPECT_TRUE(card->sliderRows()->isVisible());
    settle();
    EXPECT_TRUE(manager->voiceEq().enabled);
    EXPECT_EQ(stored(), manager->voiceEq());

    // The presence slider driven from the keyboard: its last value reaches the engine.
    card->presenceSlider()->setFocus();
    QTest::keyClick(card->presenceSlider(), Qt::Key_End);
    EXPECT_EQ(card->presenceLabel()->text(), QStringLiteral("9.0dB"));
    QTest::keyClick(card->presenceSlider(), Qt::Key_PageDown);
    const double presence = card->settings().presenceDb;
    EXPECT_LT(presence, 9);
    // A screen reader hears each slider's value as the text beside it.
    for (const auto& [slider, beside] : {std::pair{card->highPassSlider(), card->highPassLabel()},
                                         std::pair{card->presenceSlider(), card->presenceLabel()},
                                         std::pair{card->presenceHzSlider(), card->presenceHzLabel()}})
        EXPECT_EQ(QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Value), beside->text());
    settle();
    EXPECT_DOUBLE_EQ(manager->voiceEq().presenceDb, presence);
    // The rumble filter dragged to the far left is off.
    card->highPassSlider()->setFocus();
    QTest::keyClick(card->highPassSlider(), Qt::Key_Home);
    EXPECT_EQ(card->highPassLabel()->text(), catalog("p.common.off"));
    settle();
    EXPECT_EQ(manager->voiceEq().highPassHz, 0);

    // Off keeps the values, and on again sends the same ones.
    const Settings before = card->settings();
    QTest::mouseClick(card->activeSwitch(), Qt::LeftButton);
    settle();
    Settings off = before;
    off.enabled = false;
    EXPECT_EQ(manager->voiceEq(), off);
    EXPECT_FALSE(card->sliderRows()->isVisible());
    QTest::mouseClick(card->activeSwitch(), Qt::LeftButton);
    settle();
    EXPECT_EQ(manager->voiceEq(), before);
    EXPECT_EQ(stored(), before);

    // A card made anew (the pane shown again) shows what the outputs hold, not the old card's state.
    const Settings elsewhere{true, 120, 4.26, 2500};
    manager->setVoiceEq(elsewhere);
    EqHost again(model);
    EXPECT_EQ(again.view->settings(), elsewhere);
    EXPECT_EQ(again.view->highPassLabel()->text(), QStringLiteral("120Hz"));
    EXPECT_EQ(again.view->presenceLabel()->text(), QStringLiteral("4.3dB"));
    EXPECT_EQ(again.view->presenceHzLabel()->text(), QStringLiteral("2500Hz"));
    expectNamedControls(again.window);
}

TEST_F(SettingsVoiceEq, SliderMovesNeverWaitForTheStoreAndTheNewestLands) {
    AppModel& model = bootConsole({});
    auto manager = model.consoleManager();
    EqHost host(model);
    QTest::mouseClick(host.view->activeSwitch(), Qt::LeftButton);
    settle();
    ValueSlider* slider = host.view->presenceSlider();
    slider->setFocus();
    {
        // A backup holds the store: every move returns at once, and a card made meanwhile shows the newest.
        StoreHold hold(*model.store());
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(slider, Qt::Key_PageDown);
        QTest::keyClick(slider, Qt::Key_End);
        ASSERT_TRUE(model.voiceEq());
        EXPECT_EQ(model.voiceEq()->presenceDb, 9);
        EXPECT_TRUE(hold.release()) << "a slider move waited for the store on the main thread";
    }
    settle();
    EXPECT_EQ(manager->voiceEq().presenceDb, 9);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->presenceDb, 9);
}

TEST_F(SettingsVoiceEq, WithoutConsoleOutputsTheCardIsDisabledAndOutputsThatComeLaterLoadIt) {
    const Settings saved{true, 120, 6, 4000};
    {
        ShowStore store(AppModel::dataDirectoryFor(options_));
        store.setSetting(SettingKey::voiceEq, json::encodeText(saved));
    }
    jack_ = std::make_unique<testing::JackServer>();
    options_.consoles = true;
    options_.meterLoop = false;
    AppModel& model = makeModel();
    EqHost host(model);
    VoiceEqCard* card = host.view;
    EXPECT_FALSE(card->loaded());
    EXPECT_TRUE(card->noticeLabel()->isVisible());
    EXPECT_EQ(card->noticeLabel()->text(), catalog("p.console.noOutputs"));
    EXPECT_FALSE(card->activeSwitch()->isEnabled());
    // A click on the disabled switch changes nothing.
    QTest::mouseClick(card->activeSwitch(), Qt::LeftButton);
    EXPECT_FALSE(card->settings().enabled);

    bool finished = false;
    model.boot([&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
    ASSERT_TRUE(model.consoleManager());
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->loaded());
    EXPECT_EQ(card->settings(), saved);
    EXPECT_FALSE(card->noticeLabel()->isVisible());
    EXPECT_TRUE(card->activeSwitch()->isEnabled());
    EXPECT_TRUE(card->activeSwitch()->isChecked());
    EXPECT_TRUE(card->sliderRows()->isVisible());
    EXPECT_EQ(card->highPassLabel()->text(), QStringLiteral("120Hz"));
}

// Console outputs without a JACK server to play to: unlike the console pane, the card works as it does with
// one. Its settings belong to the media engine, not to an output, so a change is applied and stored and
// takes effect once the outputs play; nothing says otherwise.
TEST_F(SettingsVoiceEq, WithoutAJackServerTheCardStillSetsAndStores) {
    AppModel& model = bootConsoleWithoutJack();
    ASSERT_TRUE(model.consoleManager());
    ASSERT_FALSE(model.consoleWorkPending());
    ASSERT_FALSE(model.consoleOutputsPlay());
    EqHost host(model);
    VoiceEqCard* card = host.view;
    EXPECT_TRUE(card->loaded());
    EXPECT_FALSE(card->noticeLabel()->isVisible());
    EXPECT_TRUE(card->activeSwitch()->isEnabled());
    QTest::mouseClick(card->activeSwitch(), Qt::LeftButton);
    EXPECT_TRUE(card->sliderRows()->isVisible());
    EXPECT_TRUE(card->sliderRows()->isEnabled());
    settle();
    EXPECT_TRUE(model.consoleManager()->voiceEq().enabled);
    EXPECT_EQ(stored(), card->settings());
}

// "Off" at zero is the longest value a row shows in some languages ("Desactivado"): whole in every one, and
// the rows' sliders still line up.
TEST_F(SettingsVoiceEq, OffValuesShowWholeInEveryLanguage) {
    AppModel& model = bootConsole({});
    model.consoleManager()->setVoiceEq({true, 0, 0, 3000});
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        EqHost host(model, false, locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        host.fitHeight();
        EXPECT_EQ(host.view->highPassLabel()->text(), catalog("p.common.off"));
        EXPECT_EQ(host.view->presenceLabel()->text(), catalog("p.veq.presenceOff"));
        EXPECT_FALSE(host.view->highPassLabel()->isElided());
        EXPECT_FALSE(host.view->presenceLabel()->isElided());
        EXPECT_EQ(host.view->highPassLabel()->width(), host.view->presenceLabel()->width());
    }
}

// The switch shows only "Active" beside the card's description; a screen reader that reaches it by Tab hears
// what it switches, in every language, with the shown word in the name and the state beside it.
TEST_F(SettingsVoiceEq, TheSwitchIsNamedByWhatItSwitchesInEveryLanguage) {
    AppModel& model = bootConsole({});
    model.consoleManager()->setVoiceEq({true, 100, 3, 3000});
    const QString english = catalog("p.veq.active");
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        EqHost host(model, false, locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        settings::OnOffSwitch* active = host.view->activeSwitch();
        EXPECT_EQ(active->label(), catalog("p.common.active")) << "the switch still shows its word";
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(active);
        ASSERT_NE(accessible, nullptr);
        const QString name = accessible->text(QAccessible::Name);
        EXPECT_EQ(name, catalog("p.veq.active"));
        EXPECT_NE(name, catalog("p.common.active"));
        EXPECT_TRUE(name.contains(catalog("p.common.active"), Qt::CaseInsensitive))
            << "the word it shows is in its name: " << name.toStdString();
        if (locale != AppLocale::en) {
            EXPECT_NE(name, english) << "the language's own words";
        }
        EXPECT_TRUE(accessible->state().checkable);
        EXPECT_TRUE(accessible->state().checked);
    }
}

class SettingsVoiceEqPictures : public SettingsVoiceEq,
                                public ::testing::WithParamInterface<std::tuple<AppLocale, bool>> {};

TEST_P(SettingsVoiceEqPictures, OnWithItsThreeRows) {
    const auto [locale, dark] = GetParam();
    AppModel& model = bootConsole({});
    // After the boot, which takes the panel language of the user settings.
    LocaleSwitch::shared().setCurrent(locale);
    model.consoleManager()->setVoiceEq({true, 99.7, 4.26, 3000});
    EqHost host(model, dark, locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    host.fitHeight();
    const QString name = QStringLiteral("settings-voiceeq-%1-%2")
                             .arg(QString::fromStdString(std::string(locale.rawValue())),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_FALSE(picture(host.window, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
    EXPECT_EQ(host.view->highPassLabel()->text(), QStringLiteral("99Hz"));
    EXPECT_FALSE(host.view->highPassLabel()->isElided());
    EXPECT_FALSE(host.view->presenceLabel()->isElided());
}

INSTANTIATE_TEST_SUITE_P(Pictures, SettingsVoiceEqPictures,
                         ::testing::Values(std::tuple{AppLocale::en, true}, std::tuple{AppLocale::he, false},
                                           std::tuple{AppLocale::de, true}, std::tuple{AppLocale::ru, false}),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).rawValue()) +
                                    (std::get<1>(info.param) ? "Dark" : "Light");
                         });

} // namespace
} // namespace ov::test
