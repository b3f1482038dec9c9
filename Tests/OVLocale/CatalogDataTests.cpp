// The shipped catalogs as compiled in: one pass over every key of every language checks the catalogs'
// rules, then the texts whose wording other modules rely on.

#include "OVLocale/Catalogs.hpp"
#include "OVLocale/L10n.hpp"

#include "OVServerKit/Engine/ShowDefaults.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr std::size_t kKeys = 873;
constexpr std::size_t kPanelKeys = 606;

// Functions, not globals: the catalogs must stay unbuilt until a test uses them.
std::span<const CatalogEntry> tableOf(AppLocale locale) {
    switch (locale.value()) {
    case AppLocale::Case::en:
        return CatalogEN::table();
    case AppLocale::Case::he:
        return CatalogHE::table();
    case AppLocale::Case::es:
        return CatalogES::table();
    case AppLocale::Case::fr:
        return CatalogFR::table();
    case AppLocale::Case::de:
        return CatalogDE::table();
    case AppLocale::Case::ru:
        return CatalogRU::table();
    }
    return {};
}

const CatalogDictionary& stringsOf(AppLocale locale) {
    switch (locale.value()) {
    case AppLocale::Case::en:
        return CatalogEN::strings();
    case AppLocale::Case::he:
        return CatalogHE::strings();
    case AppLocale::Case::es:
        return CatalogES::strings();
    case AppLocale::Case::fr:
        return CatalogFR::strings();
    case AppLocale::Case::de:
        return CatalogDE::strings();
    case AppLocale::Case::ru:
        break;
    }
    return CatalogRU::strings();
}

std::set<std::string> placeholdersOf(std::string_view text) {
    std::set<std::string> names;
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
        const std::size_t close = text.find('}', at);
        if (close == std::string_view::npos) break;
        names.emplace(text.substr(at + 1, close - at - 1));
    }
    return names;
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

std::string withoutIsolates(std::string_view text) {
    std::string out(text);
    for (std::string_view mark : {"\u2066", "\u2069"})
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark))
            out.erase(at, mark.size());
    return out;
}

// Directional marks and embeddings that may appear only where prescribed.
const std::vector<std::pair<std::string_view, const char*>> kBidiMarks{
    {"\u200E", "U+200E"}, {"\u200F", "U+200F"}, {"\u061C", "U+061C"}, {"\u202A", "U+202A"},
    {"\u202B", "U+202B"}, {"\u202C", "U+202C"}, {"\u202D", "U+202D"}, {"\u202E", "U+202E"},
    {"\u2066", "U+2066"}, {"\u2067", "U+2067"}, {"\u2068", "U+2068"}, {"\u2069", "U+2069"}};

// The marks a text must carry, each exactly as often as listed; every other text carries none.
std::map<std::string_view, std::size_t> prescribedMarks(AppLocale locale, std::string_view key,
                                                        std::size_t placeholders) {
    static const std::set<std::string_view> isolated{"p.editor.backupSaved", "p.shows.saved"};
    if (isolated.contains(key)) return {{"\u2066", placeholders}, {"\u2069", placeholders}};
    if (locale != AppLocale::he) return {};
    if (key == "p.handover.body" || key == "p.setlist.moreItems" || key == "p.console.echoCalibHelp" ||
        key == "p.editor.deleteHeldRoleConfirm")
        return {{"\u200F", 1}};
    // A left-to-right mark before a number that may carry a sign keeps the sign in front of it.
    if (key == "p.console.duck" || key == "p.console.gain") return {{"\u200E", 1}};
    return {};
}

TEST(ShippedCatalogs, EveryKeyInEveryLanguageKeepsTheRules) {
    const auto english = tableOf(AppLocale::en);
    ASSERT_EQ(english.size(), kKeys);
    EXPECT_EQ(std::count_if(english.begin(), english.end(),
                            [](const CatalogEntry& e) { return e.key.starts_with("p."); }),
              static_cast<std::ptrdiff_t>(kPanelKeys));
    for (const char* code : {"ar", "auto", "de", "en", "es", "fr", "he", "pt", "ru", "zh"})
        EXPECT_TRUE(CatalogEN::strings().contains("p.transcribe.lang." + std::string(code))) << code;

    const AppLocale saved = L10n::current();
    for (const AppLocale locale : AppLocale::allCases) {
        const std::string language(locale.rawValue());
        SCOPED_TRACE(language);
        const auto table = tableOf(locale);
        const CatalogDictionary& strings = stringsOf(locale);
        EXPECT_EQ(L10n::catalogs()[locale.index()], &strings);
        ASSERT_EQ(table.size(), kKeys);
        // A dictionary smaller than its table would mean a key listed twice.
        ASSERT_EQ(strings.size(), kKeys);

        L10n::setCurrent(locale);
        for (std::size_t i = 0; i < kKeys; ++i) {
            const CatalogEntry& entry = table[i];
            const std::string where = language + " " + std::string(entry.key);
            ASSERT_EQ(entry.key, english[i].key) << "key order differs at " << i;
            EXPECT_FALSE(entry.text.empty()) << where;
            EXPECT_EQ(L10n::t(entry.key), entry.text) << where;

            const auto names = placeholdersOf(entry.text);
            EXPECT_EQ(names, placeholdersOf(english[i].text)) << where;
            EXPECT_LE(names.size(), 3u) << where;

            const auto marks = prescribedMarks(locale, entry.key, count(entry.text, "{"));
            for (const auto& [mark, name] : kBidiMarks) {
                const auto it = marks.find(mark);
                EXPECT_EQ(count(entry.text, mark), it == marks.end() ? 0 : it->second)
                    << where << ": " << name;
            }
            if (marks.contains("\u2066")) {
                for (const auto& name : names)
                    EXPECT_EQ(count(entry.text, "\u2066{" + name + "}\u2069"),
                              count(entry.text, "{" + name + "}"))
                        << where << ": {" << name << "} not isolated";
            }

            if (entry.key == "update.body") {
                // Two non-empty lines.
                const std::size_t at = entry.text.find('\n');
                EXPECT_EQ(count(entry.text, "\n"), 1u) << where;
                EXPECT_TRUE(at != std::string_view::npos && at > 0 && at + 1 < entry.text.size()) << where;
            } else {
                EXPECT_EQ(entry.text.find('\n'), std::string_view::npos) << where;
            }
        }

        // The places of the Hebrew marks, beyond their counts.
        if (locale == AppLocale::he) {
            EXPECT_TRUE(strings.at("p.handover.body").starts_with("\u200F"));
            EXPECT_TRUE(strings.at("p.setlist.moreItems").starts_with("\u200F"));
            EXPECT_NE(strings.at("p.console.echoCalibHelp")
                          .find("\u200F"
                                "0dB"),
                      std::string_view::npos);
            EXPECT_NE(strings.at("p.console.duck").find("\u200E\u2212"), std::string_view::npos);
            EXPECT_NE(strings.at("p.console.gain").find("\u200E{db}"), std::string_view::npos);
        }
        // Appended to another line in every language.
        EXPECT_TRUE(strings.at("p.console.duck").starts_with("\u00B7 ")) << strings.at("p.console.duck");
        EXPECT_NE(strings.at("p.console.duck").find("\u2212"), std::string_view::npos);
        EXPECT_EQ(strings.at("p.transcribe.startingUp"), strings.at("p.transcribe.engineStarting"));
    }
    L10n::setCurrent(saved);
}

bool containsAny(std::string_view text, const std::vector<std::string_view>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [text](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` holds one of `words` (ASCII, any case) at the start of a word; with `wholeWord` also ending
// there.
bool hasWord(std::string_view text, const std::vector<std::string_view>& words, bool wholeWord) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
    for (const std::string_view word : words)
        for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            if (at > 0 && isAsciiLetterOrDigit(lower[at - 1])) continue;
            if (wholeWord && end < lower.size() && isAsciiLetterOrDigit(lower[end])) continue;
            return true;
        }
    return false;
}

// The station runs on Linux computers: no text names the Mac or its settings app.
TEST(ShippedCatalogs, TextsNameTheComputerNotTheMac) {
    const std::vector<std::string_view> settingsApp{"System Settings",     "Systemeinstellungen",
                                                    "Ajustes del Sistema", "Réglages Système",
                                                    "Системные настройки", "הגדרות המערכת"};
    for (const AppLocale locale : AppLocale::allCases)
        for (const CatalogEntry& entry : tableOf(locale)) {
            const std::string where = std::string(locale.rawValue()) + " " + std::string(entry.key) + ": " +
                                      std::string(entry.text);
            EXPECT_FALSE(hasWord(entry.text, {"mac", "macs"}, true)) << where;
            EXPECT_FALSE(containsAny(entry.text, settingsApp)) << where;
        }
}

// Spanish, French, German and Russian write a decimal comma and a space between a number and its unit.
TEST(ShippedCatalogs, NumbersKeepEachLanguagesFormat) {
    const std::vector<std::string_view> units{"dB", "GB", "Go", "ms", "дБ", "ГБ", "мс"};
    for (const AppLocale locale : {AppLocale::es, AppLocale::fr, AppLocale::de, AppLocale::ru})
        for (const CatalogEntry& entry : tableOf(locale)) {
            const std::string_view text = entry.text;
            const std::string where =
                std::string(locale.rawValue()) + " " + std::string(entry.key) + ": " + std::string(text);
            for (std::size_t i = 0; i + 1 < text.size(); ++i) {
                const bool digit = text[i] >= '0' && text[i] <= '9';
                if (!digit && text[i] != '}') continue;
                const std::string_view rest = text.substr(i + 1);
                const bool gluedUnit =
                    std::any_of(units.begin(), units.end(),
                                [rest](std::string_view unit) { return rest.starts_with(unit); }) ||
                    (rest.starts_with('s') && (rest.size() == 1 || !isAsciiLetterOrDigit(rest[1])));
                EXPECT_FALSE(gluedUnit) << where;
                // Russian writes the percent sign close up to the number.
                if (locale != AppLocale::ru) {
                    EXPECT_FALSE(rest.starts_with('%')) << where;
                }
                // An IPv4 address keeps its dots.
                if (digit && entry.key != "pairing.addressPlaceholder") {
                    EXPECT_FALSE(rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9')
                        << where;
                }
            }
        }
}

// Each language names one idea with one word: wherever the English text speaks of the idea the language uses
// its word, a word kept for the idea stands for nothing else, and a word given up for it appears nowhere.
TEST(ShippedCatalogs, OneWordPerIdea) {
    struct Rule {
        AppLocale locale;
        std::vector<std::string_view> idea; // English words, lower case
        bool wholeWord;                     // else a word starting so
        std::vector<std::string_view> word;
        std::vector<std::string_view> onlyThere;
        std::vector<std::string_view> never;
    };
    const std::vector<Rule> rules{
        {AppLocale::ru, {"pair"}, false, {"сопряжени", "Сопряжени"}, {"сопряжени", "Сопряжени"}, {}},
        {AppLocale::es, {"announcement"}, false, {"anuncio", "Anuncio"}, {}, {"aviso", "Aviso"}},
        {AppLocale::es, {"alert"}, false, {"alerta", "Alerta"}, {}, {"aviso", "Aviso"}},
        {AppLocale::fr, {"mute", "mutes", "muted", "unmute"}, true, {"sourdine"}, {"sourdine"}, {}},
        {AppLocale::fr, {"gaps", "dropouts"}, true, {"coupure"}, {"coupure", "Coupure"}, {}},
        {AppLocale::de, {"station"}, true, {"Sprechstelle"}, {}, {"Station"}},
    };
    const auto english = tableOf(AppLocale::en);
    for (const Rule& rule : rules) {
        const auto table = tableOf(rule.locale);
        ASSERT_EQ(table.size(), english.size());
        std::size_t carriers = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::string_view text = table[i].text;
            const std::string where = std::string(rule.locale.rawValue()) + " " + std::string(table[i].key) +
                                      ": " + std::string(text) + " (" + std::string(rule.idea.front()) + ")";
            if (hasWord(english[i].text, rule.idea, rule.wholeWord)) {
                ++carriers;
                EXPECT_TRUE(containsAny(text, rule.word)) << where;
            } else {
                EXPECT_FALSE(containsAny(text, rule.onlyThere)) << where;
            }
            EXPECT_FALSE(containsAny(text, rule.never)) << where;
        }
        EXPECT_GT(carriers, 2u) << rule.idea.front();
    }
}

// The Hebrew demo-show texts: the station swaps each built-in text of the engine for the text of its key,
// so the Hebrew catalog must give back exactly what the engine built.
TEST(ShippedCatalogs, HebrewSeedTextsAreTheEnginesSeedTexts) {
    const std::map<std::string, std::string> seeds{
        {"p.seed.production", "הפקה"},
        {"p.seed.talkProduction", "דבר עם ההפקה"},
        {"p.seed.showName", "מופע דמו"},
        {"p.seed.monitors", "מוניטורים"},
        {"p.seed.stage", "במה"},
        {"p.seed.crew", "צוות"},
        {"p.seed.talkMonitors", "דבר עם מוניטורים"},
        {"p.seed.talkFoh", "דבר עם FOH"},
        {"p.seed.talkCrew", "דבר עם הצוות"},
        {"p.seed.quickUp5", "עולים בעוד 5"},
        {"p.seed.quickReady", "מוכנים לסאונדצ'ק"},
        {"p.seed.cueLights", "מעבר תאורה"},
        {"p.seed.cueLightsSub", "אחרי הבית השני"},
        {"p.seed.cueEncore", "עולים לאנקור"},
        {"p.seed.fieldNotes", "הערות"},
        {"p.seed.songOpen", "שיר פתיחה"},
        {"p.seed.songBallad", "בלדה"},
        {"p.seed.songMedley", "מדלי ריקודים"},
        {"p.seed.songBreak", "הפסקה"},
        {"p.seed.songEncore", "אנקור"},
        {"p.seed.noteFullLights", "אורות מלאים"},
        {"p.seed.noteWarm", "תאורה חמה"},
    };
    std::set<std::string> expected;
    for (const auto& [key, text] : seeds) {
        EXPECT_EQ(CatalogHE::strings().at(key), text) << key;
        expected.insert(text);
    }

    std::set<std::string> built;
    const auto previous = ShowDefaults::translate;
    ShowDefaults::translate = [&built](const std::string& text) {
        built.insert(text);
        return text;
    };
    ShowDefaults::demoShow();
    ShowDefaults::translate = previous;
    EXPECT_EQ(built, expected);
}

// Texts whose wording other modules rely on, compared without the isolate marks that wrap some
// placeholders.
TEST(ShippedCatalogs, TextsOtherModulesRelyOn) {
    struct Row {
        AppLocale locale;
        const char* key;
        const char* text;
    };
    const AppLocale en = AppLocale::en;
    const std::vector<Row> rows{
        {AppLocale::ru, "p.tray.devicesConnected", "Подключено устройств: {n}"},
        {en, "update.body",
         "The app version does not match the show server.\nUpdate the app or the software on the computer."},
        {en, "pairing.reconnecting", "Reconnecting ({n})"},
        {en, "pairing.joinTitle", "Join “{show}”"},
        {en, "quick.allAcked", "“{label}” — everyone confirmed"},
        {en, "quick.ackProgress", "“{label}” — {acked}/{total} confirmed"},
        {en, "setlist.forecast", "{remaining} left · ends around {eta}"},
        {en, "connection.retrying", "Retrying in {seconds}s"},
        {en, "audio.setupFailed", "Audio setup failed: {error}"},
        {en, "alert.from", "Message from {role}"},
        {en, "settings.arrangeHint", "Also with two fingers on the screen — hold for 0.6s"},
        {en, "stage.pageOf", "Page {n}"},
        {en, "stage.hiddenTray", "Hidden ({n}):"},
        {en, "market.title", "Page {n} contents"},
        {en, "market.onPage", "On page {n}"},
        {en, "market.otherPage", "on page {n}"},
        {en, "handover.waiting", "Waiting for the connected device… ({n})"},
        {en, "handover.asks", "{device} is requesting the role {role}"},
        {en, "stage.tilesCount", "{n} tiles"},
        {en, "cue.countdown", "GO in {t}"},
        {en, "p.boot.dbFailed", "Opening the database failed"},
        {en, "p.boot.identityGuards", "Identity guards stopped the launch"},
        {en, "p.boot.serverFailed", "Server startup failed"},
        {en, "p.cards.ackedCount", "{done}/{total} acknowledged"},
        {en, "p.cards.cancelWithTime", "Cancel · {time}"},
        {en, "p.cards.channel", "Channel {n}"},
        {en, "p.cards.emergencyHint", "Emergency shows in steady red — blinking is reserved for cues only"},
        {en, "p.cards.minutesShort", "{n} min"},
        {en, "p.cards.secondsShort", "{n} sec"},
        {en, "p.cards.standbyWithCountdown", "Standby · {time}"},
        {en, "p.console.channelN", "Channel {n}"},
        {en, "p.console.deviceChannels", "{name} ({n} channels)"},
        {en, "p.console.duck", "· Emergency duck −{db}dB"},
        {en, "p.console.echoCalibHelp",
         "How much echo each calibrated device is filtering out of this channel right now. 0dB = no echo to "
         "filter now — that's a good state."},
        {en, "p.console.echoCalibResult", "Echo calibration: {results}"},
        {en, "p.console.echoCancelItem", "{name} cancels {db}dB"},
        {en, "p.console.feedbackBlocking", "Feedback suppressor is blocking {n} frequencies: {freqs}"},
        {en, "p.console.feedbackHelp",
         "Frequencies detected as feedback ringing and currently blocked on this output. They release by "
         "themselves ~3 seconds after the ringing disappears."},
        {en, "p.console.gain", "Gain {db}dB"},
        {en, "p.console.uncoveredRoles", "Roles no bus picks up: {roles}"},
        {en, "p.devices.disconnects", "{n} disconnects"},
        {en, "p.devices.lastSeen", "Last seen {time}"},
        {en, "p.devices.noTranscriptMatch", "No transcripts found with “{query}”."},
        {en, "p.editor.backupSaved", "Backup saved: {name}"},
        {en, "p.editor.backupWriteFailed", "Writing the backup failed"},
        {en, "p.handover.body", "{device} is requesting the role {role}"},
        {en, "p.health.batteryLow", "Battery {percent}% and not charging — plug in before the show"},
        {en, "p.health.diskLow", "Only {gb}GB left on the disk"},
        {en, "p.health.sleepAssertion", "Tessavane Orvanta — live show"},
        {en, "p.live.reconnecting", "Reconnecting (attempt {n})"},
        {en, "p.live.rolesTitle", "Roles ({n} connected)"},
        {en, "p.live.transmittingToN", "Transmitting to {n} roles"},
        {en, "p.managers.usernameLine", "User: {username}"},
        {en, "p.nav.devices", "Devices"},
        {en, "p.nav.history", "History"},
        {en, "p.nav.live", "Live"},
        {en, "p.nav.setlist", "Setlist"},
        {en, "p.nav.settings", "Settings"},
        {en, "p.nav.show", "Show"},
        {en, "p.preshow.battery", "Battery {percent}%"},
        {en, "p.preshow.consoleMissing", "Audio device missing: {names}"},
        {en, "p.preshow.healthOkDetail", "Temperature normal · {gb}GB free"},
        {en, "p.preshow.micBlocked", "Microphone blocked: {names}"},
        {en, "p.preshow.micBlockedDetail", "On the device: Settings → Privacy → Microphone → Orvanta"},
        {en, "p.preshow.multiNetwork", "The computer is connected to {n} networks"},
        {en, "p.preshow.multiNetworkDetail", "{list} — disconnect the network that isn't the production's"},
        {en, "p.preshow.networkChangedDetail",
         "At startup: {start} · now: {now}. Devices that already joined keep working; new pairing will use "
         "the new address."},
        {en, "p.preshow.rolesMissing", "Roles without a device: {n}"},
        {en, "p.preshow.slowLink", "Slow link: {names}"},
        {en, "p.preshow.slowLinkDetail", "Latency above 120ms — worth checking the Wi-Fi before the show"},
        {en, "p.quick.applied", "“{label}” applied — {roles} roles, {groups} groups"},
        {en, "p.quick.replaceConfirm",
         "Replace the setup with “{label}”? The show already has {count} roles — they, their groups and "
         "their buttons will be replaced, and the device layouts will reset."},
        {en, "p.quick.serverRejected", "The server rejected the template"},
        {en, "p.quick.willCreate", "Will create {roles} roles · {groups} groups · {columns} setlist columns"},
        {en, "p.quit.body",
         "{n} devices are connected right now. Quitting will disconnect them all and stop the audio."},
        {en, "p.seed.crew", "Crew"},
        {en, "p.seed.cueEncore", "Going up for the encore"},
        {en, "p.seed.cueLights", "Lighting change"},
        {en, "p.seed.cueLightsSub", "After the second verse"},
        {en, "p.seed.fieldNotes", "Notes"},
        {en, "p.seed.foh", "FOH"},
        {en, "p.seed.monitors", "Monitors"},
        {en, "p.seed.noteFullLights", "Full lights"},
        {en, "p.seed.noteWarm", "Warm lighting"},
        {en, "p.seed.production", "Production"},
        {en, "p.seed.quickReady", "Ready for soundcheck"},
        {en, "p.seed.quickUp5", "On stage in 5"},
        {en, "p.seed.showName", "Demo Show"},
        {en, "p.seed.songBallad", "Ballad"},
        {en, "p.seed.songBreak", "Intermission"},
        {en, "p.seed.songEncore", "Encore"},
        {en, "p.seed.songMedley", "Dance Medley"},
        {en, "p.seed.songOpen", "Opening Song"},
        {en, "p.seed.stage", "Stage"},
        {en, "p.seed.talkCrew", "Talk to the crew"},
        {en, "p.seed.talkFoh", "Talk to FOH"},
        {en, "p.seed.talkMonitors", "Talk to monitors"},
        {en, "p.seed.talkProduction", "Talk to production"},
        {en, "p.set.audio", "Audio"},
        {en, "p.set.console", "Console"},
        {en, "p.set.general", "General"},
        {en, "p.set.installed", "Installed: {v}"},
        {en, "p.set.managers", "Team Managers"},
        {en, "p.set.network", "Network & Pairing"},
        {en, "p.set.transcription", "Transcription"},
        {en, "p.set.updates", "Updates"},
        {en, "p.setlist.cancelAlert", "⏹ Cancel the alert · {n}"},
        {en, "p.setlist.columnAdded", "Column \"{label}\" added"},
        {en, "p.setlist.columnRenamed", "Column renamed to \"{label}\""},
        {en, "p.setlist.doneCount", "{done}/{total} done"},
        {en, "p.setlist.eta", "Est. end {time}"},
        {en, "p.setlist.exportedCount", "{n} items exported"},
        {en, "p.setlist.importAlertBody",
         "The file contains {n} items. The import will replace the current setlist."},
        {en, "p.setlist.importBadFile", "The file is not a Tessavane Orvanta setlist"},
        {en, "p.setlist.importedCount", "{n} items imported"},
        {en, "p.setlist.moreItems", "··· {n} more ···"},
        {en, "p.setlist.pasteHint",
         "One line per song. A duration at the end of the line (\"3:45\") is detected automatically, "
         "numbering is stripped, and a line starting with ---- becomes a divider."},
        {en, "p.setlist.pastedCount", "{n} songs added to the setlist"},
        {en, "p.setlist.printDocTitle", "{show} — Setlist"},
        {en, "p.setlist.printSubtitle", "Setlist · {count} songs · printed {stamp}"},
        {en, "p.setlist.remainingDuration", "{time} left"},
        {en, "p.setlist.secondsToSong", "Seconds to song: {title}"},
        {en, "p.setlist.songCount", "{n} songs"},
        {en, "p.setlist.totalDuration", "Total {time}"},
        {en, "p.shows.autoBackupHint",
         "An automatic backup is saved at every startup and once every 12 hours (last 10)."},
        {en, "p.shows.saveFailed", "Saving failed"},
        {en, "p.shows.saved", "Saved: {name}"},
        {en, "p.station.deviceName", "Production Station"},
        {en, "p.station.micUnavailable", "Microphone unavailable"},
        {en, "p.transcribe.about",
         "Live transcription of the talk during the show. Model ivrit-ai · whisper large v3 turbo — runs "
         "locally, no internet. Download size: 1.6GB."},
        {en, "p.transcribe.confirmRemove", "Delete and free 1.6GB?"},
        {en, "p.transcribe.download", "Download (1.6GB)"},
        {en, "p.transcribe.downloading", "Downloading… {percent}%"},
        {en, "p.transcribe.engineState", "Engine state: {status}"},
        {en, "p.transcribe.failed", "Failed"},
        {en, "p.transcribe.pickModel", "Choose the model file ({name})"},
        {en, "p.tray.addressLine", "Address: {host}:{port}"},
        {en, "p.tray.devicesConnected", "{n} devices connected"},
        {en, "p.tray.lessThanMinute", "Less than a minute"},
        {en, "p.tray.minutesShort", "{n} min"},
        {en, "p.tray.oneDeviceConnected", "One device connected"},
        {en, "p.tray.pairingCode", "Pairing code: {code}"},
        {en, "settings.audioHealthDetail",
         "{pct}% of audio reconstructed · {gaps} dropouts in the last second"},
        {en, "p.devices.audioFair", "audio gaps ({pct}%)"},
        {en, "p.devices.audioPoor", "audio choppy ({pct}%)"},
        {en, "p.transcribe.lang.ar", "Arabic"},
        {en, "p.transcribe.lang.auto", "Automatic — detect from speech"},
        {en, "p.transcribe.lang.de", "German"},
        {en, "p.transcribe.lang.en", "English"},
        {en, "p.transcribe.lang.es", "Spanish"},
        {en, "p.transcribe.lang.fr", "French"},
        {en, "p.transcribe.lang.he", "Hebrew"},
        {en, "p.transcribe.lang.pt", "Portuguese"},
        {en, "p.transcribe.lang.ru", "Russian"},
        {en, "p.transcribe.lang.zh", "Chinese"},
    };
    for (const Row& row : rows) {
        const auto& strings = stringsOf(row.locale);
        const auto it = strings.find(row.key);
        ASSERT_NE(it, strings.end()) << row.key;
        EXPECT_EQ(withoutIsolates(it->second), row.text) << row.locale.rawValue() << " " << row.key;
    }
}

} // namespace
} // namespace ov
