// The audio pane's voice equaliser card over a real model whose console outputs run on a JACK dummy server:
// the texts beside the sliders, the switch and the sliders reaching the media engine and the store, a card
// made anew showing what the outputs hold, the card without console outputs and with outputs that come
// later, and pictures in four languages.

#include "LiveTestSupport.hpp"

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

#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

namespace ov::test {
namespace {

using settings::ValueSlider;
using settings::VoiceEqCard;
using Settings = MediaEngine::VoiceEqSettings;

constexpr int kWaitMs = 60000;

// The card in the audio pane's column, in a themed window of its own.
struct Host {
    QWidget window;
    VoiceEqCard* card;

    Host(AppModel& model, bool dark = true, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        card = new VoiceEqCard(model, &window);
        layout->addWidget(card);
        layout->addStretch(1);
        window.resize(690, 400);
        window.show();
        QCoreApplication::processEvents();
    }
};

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
    Host host(model);
    VoiceEqCard* card = host.card;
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
    Host again(model);
    EXPECT_EQ(again.card->settings(), elsewhere);
    EXPECT_EQ(again.card->highPassLabel()->text(), QStringLiteral("120Hz"));
    EXPECT_EQ(again.card->presenceLabel()->text(), QStringLiteral("4.3dB"));
    EXPECT_EQ(again.card->presenceHzLabel()->text(), QStringLiteral("2500Hz"));
    expectNamedControls(again.window);
}

TEST_F(SettingsVoiceEq, SliderMovesNeverWaitForTheStoreAndTheNewestLands) {
    AppModel& model = bootConsole({});
    auto manager = model.consoleManager();
    Host host(model);
    QTest::mouseClick(host.card->activeSwitch(), Qt::LeftButton);
    settle();
    ValueSlider* slider = host.card->presenceSlider();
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
    Host host(model);
    VoiceEqCard* card = host.card;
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

class SettingsVoiceEqPictures : public SettingsVoiceEq,
                                public ::testing::WithParamInterface<std::tuple<AppLocale, bool>> {};

TEST_P(SettingsVoiceEqPictures, OnWithItsThreeRows) {
    const auto [locale, dark] = GetParam();
    AppModel& model = bootConsole({});
    // After the boot, which takes the panel language of the user settings.
    LocaleSwitch::shared().setCurrent(locale);
    model.consoleManager()->setVoiceEq({true, 99.7, 4.26, 3000});
    Host host(model, dark, locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    const QString name = QStringLiteral("settings-voiceeq-%1-%2")
                             .arg(QString::fromStdString(std::string(locale.rawValue())),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_FALSE(picture(host.window, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
    EXPECT_EQ(host.card->highPassLabel()->text(), QStringLiteral("99Hz"));
    EXPECT_FALSE(host.card->highPassLabel()->isElided());
    EXPECT_FALSE(host.card->presenceLabel()->isElided());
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
