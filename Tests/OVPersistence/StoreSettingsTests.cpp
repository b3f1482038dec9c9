#include "OVPersistence/StoreSettings.hpp"

#include "StoreFixtures.hpp"

#include <functional>
#include <set>

using namespace ov;

namespace {

using SettingsTest = StoreTest;

// Each typed reader's answer as text, so that one table covers them all.
std::string asText(const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : "absent";
}
std::string asText(const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : "absent";
}
std::string asText(bool v) {
    return v ? "on" : "off";
}
std::string asText(const std::string& v) {
    return v;
}

} // namespace

TEST_F(SettingsTest, KeysAreTheStoresNamesAndDistinct) {
    const std::set<std::string> keys(SettingKey::all.begin(), SettingKey::all.end());
    EXPECT_EQ(keys, (std::set<std::string>{"active_show_id", "config_epoch", "pairing_code", "panel_theme",
                                           "station_mic_uid", "station_speaker_uid", "transcription_enabled",
                                           "transcription_language", "console_buses", "voice_eq"}));
    store->setActiveShowId("show-1");
    EXPECT_EQ(store->setting(SettingKey::activeShowId), "show-1");
}

TEST_F(SettingsTest, ReadersApplyDefaultsAndFallBacksWithoutRewritingTheRow) {
    struct Case {
        const char* key;
        std::optional<std::string> stored; // absent: no row
        std::function<std::string(ShowStore&)> read;
        std::string expected;
    };
    const auto enabled = [](ShowStore& s) { return asText(readTranscriptionEnabled(s)); };
    const auto language = [](ShowStore& s) { return asText(readTranscriptionLanguage(s)); };
    const auto theme = [](ShowStore& s) { return asText(readPanelTheme(s)); };
    const auto epoch = [](ShowStore& s) { return asText(readConfigEpoch(s)); };
    const auto mic = [](ShowStore& s) { return asText(readStationMicUid(s)); };
    const auto speaker = [](ShowStore& s) { return asText(readStationSpeakerUid(s)); };
    const Case cases[] = {
        {SettingKey::transcriptionEnabled, std::nullopt, enabled, "on"},
        {SettingKey::transcriptionEnabled, "0", enabled, "off"},
        {SettingKey::transcriptionEnabled, "1", enabled, "on"},
        {SettingKey::transcriptionEnabled, "false", enabled, "on"},
        {SettingKey::transcriptionEnabled, "0 ", enabled, "on"},
        {SettingKey::transcriptionLanguage, std::nullopt, language, "he"},
        {SettingKey::transcriptionLanguage, "auto", language, "auto"},
        {SettingKey::transcriptionLanguage, "zh", language, "zh"},
        {SettingKey::transcriptionLanguage, "klingon", language, "he"},
        {SettingKey::transcriptionLanguage, "EN", language, "he"},
        {SettingKey::panelTheme, std::nullopt, theme, "dark"},
        {SettingKey::panelTheme, "light", theme, "light"},
        {SettingKey::panelTheme, "Light", theme, "dark"},
        {SettingKey::configEpoch, std::nullopt, epoch, "absent"},
        {SettingKey::configEpoch, "42", epoch, "42"},
        {SettingKey::configEpoch, "-7", epoch, "-7"},
        {SettingKey::configEpoch, "9223372036854775807", epoch, "9223372036854775807"},
        {SettingKey::configEpoch, "9223372036854775808", epoch, "absent"},
        {SettingKey::configEpoch, "12abc", epoch, "absent"},
        {SettingKey::configEpoch, "", epoch, "absent"},
        // A leading sign may be "+" as well as "-"; one sign, then digits only.
        {SettingKey::configEpoch, "+12", epoch, "12"},
        {SettingKey::configEpoch, "+9223372036854775807", epoch, "9223372036854775807"},
        {SettingKey::configEpoch, "+", epoch, "absent"},
        {SettingKey::configEpoch, "-", epoch, "absent"},
        {SettingKey::configEpoch, "+-5", epoch, "absent"},
        {SettingKey::configEpoch, "++5", epoch, "absent"},
        {SettingKey::configEpoch, " 12", epoch, "absent"},
        {SettingKey::configEpoch, "12 ", epoch, "absent"},
        {SettingKey::stationMicUid, "system", mic, "\"system\""},
        {SettingKey::stationMicUid, "", mic, "absent"},
        {SettingKey::stationSpeakerUid, std::nullopt, speaker, "absent"},
        {SettingKey::stationSpeakerUid, "usb-card", speaker, "\"usb-card\""},
    };
    for (const auto& c : cases) {
        if (c.stored)
            store->setSetting(c.key, *c.stored);
        else
            store->deleteSetting(c.key);
        EXPECT_EQ(c.read(*store), c.expected) << c.key << " = " << asText(c.stored);
        EXPECT_EQ(store->setting(c.key), c.stored) << c.key;
    }
}

TEST_F(SettingsTest, WritersUseTheReadersFormat) {
    writeTranscriptionEnabled(*store, false);
    EXPECT_EQ(store->setting(SettingKey::transcriptionEnabled), "0");
    EXPECT_FALSE(readTranscriptionEnabled(*store));
    writeTranscriptionEnabled(*store, true);
    EXPECT_EQ(store->setting(SettingKey::transcriptionEnabled), "1");

    writeConfigEpoch(*store, -3);
    EXPECT_EQ(readConfigEpoch(*store), -3);

    writeStationMicUid(*store, "system");
    writeStationSpeakerUid(*store, "system");
    EXPECT_EQ(readStationMicUid(*store), "system");
    writeStationMicUid(*store, std::nullopt);
    writeStationSpeakerUid(*store, "");
    EXPECT_EQ(store->setting(SettingKey::stationMicUid), std::nullopt);
    EXPECT_EQ(store->setting(SettingKey::stationSpeakerUid), std::nullopt);
}

TEST_F(SettingsTest, FailedReadCountsAsMissingRow) {
    store->setSetting(SettingKey::transcriptionEnabled, "0");
    store->setSetting(SettingKey::panelTheme, "light");
    store->database().exec("DROP TABLE system_settings");
    EXPECT_TRUE(readTranscriptionEnabled(*store));
    EXPECT_EQ(readPanelTheme(*store), "dark");
    EXPECT_EQ(readTranscriptionLanguage(*store), "he");
    EXPECT_EQ(readActiveShowId(*store), std::nullopt);
    EXPECT_EQ(readConsoleBuses(*store), std::nullopt);
    EXPECT_THROW(store->setting(SettingKey::voiceEq), DatabaseError);
}
