// The engine's state and lifecycle: construction from the store, persistence warnings, shutdown, the
// pairing code, the connection bookkeeping and the event log's writer and export.

#include "OVServerKit/Support/EngineHarness.hpp"

#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVTranscribe/TranscriptionService.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace ov::test {
namespace {

// Text made of the pattern's characters: '9' stands for any decimal digit, every other character for itself.
bool matchesShape(std::string_view text, std::string_view shape) {
    // Lengths are compared first, so one index can walk both texts and a code with a missing or
    // extra character fails outright: "12345" does not fit "999999".
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '9' in the shape accepts only '0' to '9', so a shape cannot demand the literal digit
        // 9. Ranges are not looked at either: a month of 13 would still fit "99".
        if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// One role and nothing else, so whatever the engine adds on its own shows up as a difference from
// this show.
ShowConfig otherBareShow() {
    ShowConfig show{"other", "Other", {Role{"a", "A", "#111111", {}, {}}}, {}, {}, {}, {}, {}, {}, {}, {}};
    return show;
}

TEST(ShowEngineState, StartsOnTheStoredActiveShowOrSavesTheGivenOne) {
    // Nothing stored: the given show, with the defaults, is saved and made active.
    {
        EngineHarness h;
        EXPECT_EQ(h.store->activeShowId(), "demo-show");
        EXPECT_EQ(h.store->loadShow("demo-show"), ShowDefaults::demoShow());
    }
    // An active id naming a missing show: the same.
    {
        EngineHarness::Setup setup;
        setup.show = otherBareShow();
        // Only the active id is written. No show is saved under "gone", so the lookup finds an id
        // but no show behind it.
        setup.prepareStore = [](ShowStore& store) { store.setActiveShowId("gone"); };
        EngineHarness h(setup);
        EXPECT_EQ(h.store->activeShowId(), "other");
        const auto stored = h.store->loadShow("other");
        // An assertion rather than an expectation, because the lines below dereference the
        // optional.
        ASSERT_TRUE(stored);
        // The given show has only role "a", so a last role of "production" in the stored copy
        // shows that the defaults went in before the save.
        EXPECT_EQ(stored->roles.back().id, "production");
        EXPECT_EQ(h.get<ShowConfig>([&](auto d) { h.engine->show(d); }), *stored);
    }
    // A stored active show wins over the given one, and gets the defaults in memory.
    {
        EngineHarness::Setup setup;
        setup.prepareStore = [](ShowStore& store) {
            // setup.show is left alone here, so the id "other" can reach the engine only through
            // the store.
            store.saveShow(otherBareShow());
            store.setActiveShowId("other");
        };
        EngineHarness h(setup);
        const auto show = h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
        EXPECT_EQ(show.id, "other");
        // One stored role plus the one the defaults add.
        EXPECT_EQ(show.roles.size(), 2u);
        EXPECT_FALSE(h.get<std::optional<std::string>>([&](auto d) { h.engine->persistenceWarning(d); }));
    }
}

// The whole text has to be a number: "12a" and " 12" give 1, not 12. The last value is one more
// than a signed 64-bit integer holds, and it too falls back to 1 instead of being cut down to the
// maximum.
TEST(ShowEngineState, ConfigEpochReadsASignedDecimalOrStaysOne) {
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::int64_t>>{{"+12", 12},
                                                           {"12", 12},
                                                           {"-3", -3},
                                                           {"", 1},
                                                           {"abc", 1},
                                                           {"12a", 1},
                                                           {" 12", 1},
                                                           {"9223372036854775807", INT64_MAX},
                                                           {"9223372036854775808", 1}}) {
        EngineHarness::Setup setup;
        setup.prepareStore = [&](ShowStore& store) { store.setSetting(SettingKey::configEpoch, text); };
        // The stored text is read when the engine comes up, so each text needs a store and an
        // engine of its own.
        EngineHarness h(setup);
        EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); }), expected)
            << "'" << text << "'";
    }
}

TEST(ShowEngineState, ConfigEpochNeverFallsBehindTheStoredOne) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::string stored;
        // Breaks the store before the engine reads it; may be empty.
        std::function<void(ShowStore&)> breakStore;
        // Mends it once the engine runs; may be empty.
        std::function<void(ShowStore&)> mendStore;
        // The epoch the engine reports before anything has been changed.
        std::int64_t atStart;
        std::vector<std::int64_t> raised; // after a layout save, then after a show update
    };
    // With 40 stored, the layout save gives 41 and the show update 42. The second case starts at 1
    // because the setting cannot be read, yet its first raise must still give 41, not 2, so the
    // raise has to take the stored value into account. In the last case adding one would overflow,
    // so the epoch stays where it is.
    const std::vector<Case> cases{
        {"ActiveShowUnreadable",
         "40",
         [](ShowStore& store) {
             // The show is saved and made active before its table goes away, so the engine has an
             // active id to follow and fails on reading the show itself. The settings table is
             // untouched, which is why 40 is still known at the start.
             store.saveShow(ShowDefaults::demoShow());
             store.setActiveShowId("demo-show");
             store.database().exec("ALTER TABLE shows RENAME TO shows_away");
         },
         [](ShowStore& store) { store.database().exec("ALTER TABLE shows_away RENAME TO shows"); },
         40,
         {41, 42}},
        {"SettingsUnreadableUntilLater",
         "40",
         [](ShowStore& store) {
             // Renaming instead of dropping keeps the row with 40 in it, so it is there again once
             // the table is mended.
             store.database().exec("ALTER TABLE system_settings RENAME TO settings_away");
         },
         [](ShowStore& store) {
             store.database().exec("ALTER TABLE settings_away RENAME TO system_settings");
         },
         1,
         {41, 42}},
        {"AtTheTopItStays", std::to_string(top), {}, {}, top, {top, top}},
    };
    for (const auto& c : cases) {
        EngineHarness::Setup setup;
        setup.prepareStore = [&](ShowStore& store) {
            // The epoch has to be written before the break, since one of the cases takes the
            // settings table away.
            store.setSetting(SettingKey::configEpoch, c.stored);
            // Calling an empty std::function throws, so the case without a break or a mend is
            // skipped here and below.
            if (c.breakStore) c.breakStore(store);
        };
        EngineHarness h(setup);
        EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); }), c.atStart) << c.name;
        // The mend comes after the starting epoch was read and before the first change, so the
        // raise is the first step that can see the stored 40 again.
        if (c.mendStore) c.mendStore(*h.store);

        auto conn = h.join("d1", "foh");
        SaveLayoutPayload layout;
        layout.layout["t1"] = TileLayout{0, 0, 1, 1, std::nullopt, std::nullopt};
        h.send(*conn, ClientMessage{layout});
        // The client and the store are checked against the same number: an epoch announced but not
        // saved could be handed out a second time after a restart.
        EXPECT_EQ(conn->last<LayoutSavedPayload>(), LayoutSavedPayload{c.raised[0]}) << c.name;
        EXPECT_EQ(readConfigEpoch(*h.store), c.raised[0]) << c.name;

        // The core gets the show it already holds, so the epoch must go up for the update as such
        // and not for a difference in content.
        ShowEngineTestAccess::onCore(*h.engine,
                                     [](ShowEngine::Core& core) { core.applyShowUpdate(core.show); });
        EXPECT_EQ(conn->last<ClientConfig>()->configEpoch, c.raised[1]) << c.name;
        EXPECT_EQ(readConfigEpoch(*h.store), c.raised[1]) << c.name;
    }
}

TEST(ShowEngineState, KnownDevicesAndTranscriptsAreReadBack) {
    EngineHarness::Setup setup;
    setup.prepareStore = [](ShowStore& store) {
        store.upsertDevice("d1", "Old phone", "foh");
        for (int i = 0; i < 30; ++i) {
            char at[32];
            // The seconds are padded to two digits, so the times sort the same way as text and as
            // times: "05" comes before "10".
            std::snprintf(at, sizeof at, "2024-05-01T10:00:%02dZ", i);
            store.saveTranscript(ShowStore::StoredTranscript{"t" + std::to_string(i),
                                                             "s" + std::to_string(i),
                                                             "foh",
                                                             {"monitors"},
                                                             "text " + std::to_string(i),
                                                             0.5,
                                                             "he",
                                                             at});
        }
    };
    EngineHarness h(setup);
    const auto statuses =
        h.get<std::vector<ShowEngine::DeviceStatus>>([&](auto d) { h.engine->deviceStatuses(d); });
    ASSERT_EQ(statuses.size(), 1u);
    // Only the id, the name and the role come from the stored row. The remaining fields hold the
    // values of a device that has not been heard from since the engine came up.
    EXPECT_EQ(statuses[0], (ShowEngine::DeviceStatus{"d1", "Old phone", "foh", false, std::nullopt,
                                                     MicrophoneStatus::unknown, 0, ShowEngine::distantPast,
                                                     std::nullopt, std::nullopt}));
    const auto transcripts =
        h.get<std::vector<TranscriptPayload>>([&](auto d) { h.engine->recentTranscripts(d); });
    ASSERT_EQ(transcripts.size(), 30u);
    // The order is oldest first, the same as the order of saving: t0 has the earliest time and t29
    // the latest.
    EXPECT_EQ(transcripts.front().id, "t0");
    EXPECT_EQ(transcripts.back().id, "t29");
    for (const auto& t : transcripts)
        EXPECT_EQ(t.status, TranscriptStatus::final);
}

TEST(ShowEngineState, StoreFailuresLeaveAWarningAndARunningEngine) {
    EngineHarness::Setup setup;
    // Only the devices table is missing, so loading fails in one place while the rest of the store
    // still works.
    setup.prepareStore = [](ShowStore& store) { store.database().exec("DROP TABLE devices"); };
    EngineHarness h(setup);
    const auto warning = h.get<std::optional<std::string>>([&](auto d) { h.engine->persistenceWarning(d); });
    ASSERT_TRUE(warning);
    // The prefix says that loading the data failed. What follows the colon is the reason, which is
    // printed on failure but not compared.
    EXPECT_TRUE(warning->starts_with("טעינת הנתונים נכשלה: ")) << *warning;
    EXPECT_EQ(h.join("d1", "foh")->types().front(), "MEDIA_GRANT");

    // A failing save leaves its own warning; the next good save clears it.
    h.store->database().exec("ALTER TABLE shows RENAME TO shows_away");
    // The save has no shows table to write to. It must still complete its callback, or this call
    // would never come back.
    h.run([&](auto d) { h.engine->persistShow(d); });
    const auto saveWarning =
        h.get<std::optional<std::string>>([&](auto d) { h.engine->persistenceWarning(d); });
    ASSERT_TRUE(saveWarning);
    // This prefix says that saving the show failed. It has taken the place of the loading warning,
    // as only one warning is held at a time.
    EXPECT_TRUE(saveWarning->starts_with("שמירת המופע נכשלה: ")) << *saveWarning;
    h.store->database().exec("ALTER TABLE shows_away RENAME TO shows");
    h.run([&](auto d) { h.engine->persistShow(d); });
    // No warning at all is left, so the earlier loading warning does not come back once the save
    // succeeds.
    EXPECT_FALSE(h.get<std::optional<std::string>>([&](auto d) { h.engine->persistenceWarning(d); }));
}

TEST(ShowEngineState, ShutdownClosesEveryConnectionWhateverItsPhase) {
    EngineHarness h;
    h.engine->start(0);
    // Four connections at different points: just connected, greeted, joined, and a second device
    // asking for the role the first one already has.
    auto fresh = h.connect();
    auto greeted = h.greeted();
    auto joined = h.join("d1", "foh");
    auto lobby = h.join("d2", "foh");
    // The checks follow at once without polling, so every close must have happened by the time
    // shutdown reports that it is done.
    h.run([&](auto d) { h.engine->shutdown(d); });
    for (auto* c : {fresh.get(), greeted.get(), joined.get(), lobby.get()})
        EXPECT_EQ(c->closeCode(), CloseCode::serverShutdown);
    EXPECT_FALSE(h.media->isRunning());
    // A connection that arrives afterwards is turned away at once.
    auto late = h.connect();
    // The whole list of close codes is compared, so a second close of the same connection would
    // fail here.
    EXPECT_EQ(late->closeCodes(), std::vector{CloseCode::serverShutdown});
    // A hello sent on the refused connection must get no answer.
    h.send(*late, ClientMessage{HelloPayload{"b", 2, 2, {}}});
    EXPECT_TRUE(late->frames().empty());
}

TEST(ShowEngineState, SweepRunsOnItsIntervalOnceStarted) {
    EngineHarness::Setup setup;
    setup.timing.sweepIntervalMs = 20;
    // Any wait the engine hands its task port ends when the time is moved past it, not some time later.
    setup.manualTimers = true;
    EngineHarness h(setup);
    auto addSettledAlert = [&] {
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
            ShowEngine::Alert alert;
            alert.id = "settled";
            // The time is set through what addAlert returns, because the local alert is not the
            // one the core keeps. Settled now, the alert becomes old only when the test moves the
            // time on.
            core.addAlert(alert).settledAt = core.monoNow();
        });
    };
    auto alertCount = [&] {
        std::size_t n = 0;
        // n is read as soon as onCore returns, which relies on onCore having run the function by
        // then.
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) { n = core.alerts.size(); });
        return n;
    };
    // The sweep loop arms its wait on the strand when it starts and after every sweep, and drops it when it
    // ends: armed, a sweep is still to come.
    auto sweepToCome = [&] {
        bool armed = false;
        ShowEngineTestAccess::onCore(*h.engine,
                                     [&](ShowEngine::Core& core) { armed = bool(core.cancelSweepWait); });
        return armed;
    };
    addSettledAlert();
    // Eleven minutes make the alert old enough to be dropped, as the sweep after the start shows.
    // Its survival here therefore means that no sweep ran, not that it was too young.
    h.advance(std::chrono::minutes(11));
    h.sync();
    // Not started: no sweep has run, and no loop waits to run one.
    EXPECT_EQ(alertCount(), 1u);
    EXPECT_FALSE(sweepToCome());

    h.engine->start(0);
    // The loop runs on its own, so the result is polled for instead of being expected right after
    // start.
    EXPECT_TRUE(eventually([&] { return alertCount() == 0; }));
    EXPECT_TRUE(sweepToCome());

    // Stopped: the wait is cut short, the loop's last sweep finds the engine stopped and the loop ends.
    h.run([&](auto d) { h.engine->shutdown(d); });
    // Shutdown can report completion before the loop has ended, so this is polled as well.
    EXPECT_TRUE(eventually([&] { return !sweepToCome(); })) << "the sweep loop outlived the stop";
    // A second alert aged just like the first, which a running engine would drop.
    addSettledAlert();
    h.advance(std::chrono::minutes(11));
    h.sweep();                   // as the loop would, had it run on
    EXPECT_EQ(alertCount(), 1u); // stopped: the sweep changes nothing
    EXPECT_FALSE(sweepToCome());
}

TEST(ShowEngineState, ConnectionsThatNeverJoinedAreForgottenQuietly) {
    EngineHarness h;
    auto watcher = h.join("d1", "foh");
    // Drops the frames of the watcher's own join, so that an empty list later means nothing came
    // from the closings.
    watcher->clear();
    auto quiet = h.connect();
    // Counted after the connection was made, so only what the closings add would change the
    // number.
    const auto logged = h.logs().size();
    h.engine->connectionClosed(quiet->id());
    // The same id a second time, when the connection is already forgotten, and then a device that
    // never existed: both must pass without effect.
    h.engine->connectionClosed(quiet->id());
    h.engine->markDisconnected("nobody");
    // The calls above take no callback, so the checks need this wait before they look.
    h.sync();
    EXPECT_TRUE(watcher->frames().empty());
    EXPECT_EQ(h.logs().size(), logged);
}

TEST(ShowEngineState, RotatedPairingCodeIsSixDigitsAndLogged) {
    EngineHarness h;
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto code = h.get<std::string>([&](auto d) { h.engine->rotatePairingCode(d); });
        EXPECT_TRUE(matchesShape(code, "999999")) << code;
        EXPECT_EQ(h.get<std::string>([&](auto d) { h.engine->currentPairingCode(d); }), code);
        seen.insert(code);
    }
    // Random codes may repeat, so 20 different ones are not demanded. At least 16 must differ,
    // which a fixed or barely changing code would not reach.
    EXPECT_GT(seen.size(), 15u);
    const auto types = h.logTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "PAIRING_CODE_ROTATED"), 20);
    // The entry records that the code changed but does not carry the code itself.
    EXPECT_EQ(h.logs().back().payloadJson, "{}");
    // Joins now need the new code.
    auto conn = h.join("d1", "foh");
    EXPECT_EQ(conn->last<ErrorPayload>()->code, ErrorCode::pairingCodeInvalid);
}

TEST(ShowEngineState, LogTimesAreWholeSecondsInUtc) {
    EngineHarness h;
    // Switching silence on serves only to get an entry into the log.
    h.run([&](auto d) { h.engine->setSilence(true, d); });
    EXPECT_TRUE(matchesShape(h.logs().back().at, "9999-99-99T99:99:99Z")) << h.logs().back().at;
}

TEST(ShowEngineState, HistoryExportAndClearing) {
    EngineHarness h;
    // The three bytes are the UTF-8 byte order mark, which lets spreadsheet programs recognise the
    // encoding. The columns are time, event and details.
    const std::string header = "\xEF\xBB\xBF"
                               "זמן,אירוע,פרטים";
    h.run([&](auto d) { h.engine->clearHistory(d); });
    // Clearing writes its own entry after the old ones are gone, so the log ends up with one entry
    // and not empty.
    EXPECT_EQ(h.logTypes(), std::vector<std::string>{"HISTORY_CLEARED"});
    h.store->clearLogs();
    // The header has no line break at its end: each row brings its own in front, so an export
    // without rows is exactly the header.
    EXPECT_EQ(h.get<std::string>([&](auto d) { h.engine->exportLogsCSV(d); }), header);

    h.store->log("PTT_STOP", {{"role", "foh"}}, "2024-05-01T10:00:00Z");
    // This type has no label, so the export shows it as it is, while PTT_STOP above becomes its
    // Hebrew label.
    h.store->log("MYSTERY", {{"say", "a \"quoted\" word"}}, "2024-05-01T10:00:01Z");
    const auto csv = h.get<std::string>([&](auto d) { h.engine->exportLogsCSV(d); });
    // The time stands bare, the other two cells are quoted and double each quote inside. JSON has
    // already written the inner quotes as \", and CSV doubles only the quote, giving \"".
    EXPECT_EQ(csv,
              header + "\n2024-05-01T10:00:00Z,\"שידור הסתיים\",\"{\"\"role\"\":\"\"foh\"\"}\"" +
                  "\n2024-05-01T10:00:01Z,\"MYSTERY\",\"{\"\"say\"\":\"\"a \\\"\"quoted\\\"\" word\"\"}\"");

    // The session and its transcript share "s1", so the checks below can tell what clearing the
    // history removes: the session goes, the transcript stays.
    h.store->recordPttStart("s1", "foh", "d1", {"monitors"}, "2024-05-01T10:00:00Z");
    h.store->saveTranscript(
        ShowStore::StoredTranscript{"t1", "s1", "foh", {}, "hello", {}, {}, "2024-05-01T10:00:00Z"});
    h.run([&](auto d) { h.engine->clearHistory(d); });
    EXPECT_EQ(h.logTypes(), std::vector<std::string>{"HISTORY_CLEARED"});
    EXPECT_TRUE(h.get<std::vector<ShowStore::StoredPttSession>>([&](auto d) {
                     h.engine->recentPttHistory(10, d);
                 }).empty());
    EXPECT_EQ(h.get<std::vector<ShowStore::StoredTranscript>>([&](auto d) {
                   h.engine->storedTranscripts(10, d);
               }).size(),
              1u);
    // The number of labels is pinned, so adding or removing one means changing this line too.
    EXPECT_EQ(ShowEngine::logLabels().size(), 49u);
}

TEST(ShowEngineState, LogPayloadsCarryTheirKeys) {
    struct Case {
        const char* type;
        std::function<void(EngineHarness&)> act;
        std::string payload;
    };
    const std::vector<Case> cases{
        {"DEVICE_DISCONNECTED",
         [](EngineHarness& h) {
             // The connection is dropped from its own side, and the sync gives the engine time to
             // log it before the entries are read.
             h.join("d1", "foh", "FOH desk")->close(CloseCode::timeout);
             h.sync();
         },
         R"({"device":"FOH desk","role":"foh"})"},
        {"PAIRING_REJECTED", [](EngineHarness& h) { h.join("d1", "foh", "Guest", "10.0.0.1", "000000"); },
         R"({"device":"Guest","reason":"קוד שגוי"})"},
        {"DEVICE_CONNECTION_REPLACED",
         [](EngineHarness& h) {
             // Both joins use device id "d1", so the second takes over from the first. The entry
             // carries the name given by the newcomer.
             h.join("d1", "foh", "Desk");
             h.join("d1", "foh", "Desk again");
         },
         R"({"device":"Desk again"})"},
        {"SILENCE_MODE_ON", [](EngineHarness& h) { h.run([&](auto d) { h.engine->setSilence(true, d); }); },
         "{}"},
    };
    for (const auto& c : cases) {
        EngineHarness h;
        c.act(h);
        const auto logs = h.logs();
        // Searched from the newest entry back, since joining and other steps may log entries
        // around the wanted one.
        const auto entry =
            std::find_if(logs.rbegin(), logs.rend(), [&](const auto& e) { return e.type == c.type; });
        ASSERT_NE(entry, logs.rend()) << c.type;
        // The payload is compared as text, so the order of the keys counts as well as their
        // values.
        EXPECT_EQ(entry->payloadJson, c.payload) << c.type;
    }
}

TEST(ShowEngineState, TranscriptionStatusFollowsTheAttachedService) {
    EngineHarness h;
    auto status = [&] {
        return h.get<std::optional<ShowEngine::TranscriptionState>>(
            [&](auto d) { h.engine->transcriptionStatus(d); });
    };
    EXPECT_EQ(status(), std::nullopt);

    // Never started: idle, no error. A program that is not there: failed, with the service's reason.
    auto service = std::make_shared<TranscriptionService>(
        TranscriptionService::Configuration(h.dir.path / "no-such-engine", h.dir.path / "no-such-model.bin"));
    h.run([&](auto d) { h.engine->attachTranscription(service, d); });
    EXPECT_EQ(status(), (ShowEngine::TranscriptionState{"idle", std::nullopt}));
    EXPECT_ANY_THROW(service->start());
    // Asserted first, because otherwise the next comparison could pass with both errors empty.
    ASSERT_TRUE(service->lastError());
    // The service was attached before it failed and is not attached again, so the engine has to
    // ask it for its state at each call instead of keeping a copy.
    EXPECT_EQ(status(), (ShowEngine::TranscriptionState{"failed", service->lastError()}));

    h.run([&](auto d) { h.engine->detachTranscription(d); });
    // The service is still alive in this test, so the empty status comes from the detaching alone.
    EXPECT_EQ(status(), std::nullopt);
}

TEST(ShowEngineState, LogEntriesKeepTheirOrderAndEveryReaderSeesThem) {
    EngineHarness h;
    // The store hands out the newest entry first. This turns the list round and keeps the
    // payloads, so it can be compared with the order of logging.
    auto roles = [](const std::vector<ShowStore::LogEntry>& newestFirst) {
        std::vector<std::string> out;
        for (auto e = newestFirst.rbegin(); e != newestFirst.rend(); ++e)
            out.push_back(e->payloadJson);
        return out;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i)
        expected.push_back(R"({"role":"r)" + std::to_string(i) + R"("})");

    // A reader in the very step that logged sees every entry, in the order logged.
    std::vector<ShowStore::LogEntry> seen;
    // Logging and reading share one step on the core, so entries still waiting for the writer have
    // to be included in the answer.
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        for (int i = 0; i < 300; ++i)
            core.log("PTT_STOP", {{"role", "r" + std::to_string(i)}});
        seen = core.recentLogEntries(1000);
    });
    EXPECT_EQ(roles(seen), expected);
    const auto csv = h.get<std::string>([&](auto d) { h.engine->exportLogsCSV(d); });
    // r299 is the last one logged, so finding it shows that the export does not miss the end of
    // the queue. The quotes are doubled as in every CSV cell.
    EXPECT_NE(csv.find(R"({""role"":""r299""})"), std::string::npos);

    // Clearing waits for what is still queued, so no older entry lands after the clearing.
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // Entries and clearing again share one step, so some entries may still be queued when the
        // clearing begins.
        for (int i = 0; i < 300; ++i)
            core.log("PTT_STOP", {{"role", "late"}});
        core.clearHistory();
    });
    EXPECT_EQ(h.logTypes(), std::vector<std::string>{"HISTORY_CLEARED"});

    // Shutdown leaves everything logged before it in the store.
    h.store->clearLogs();
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        for (int i = 0; i < 300; ++i)
            core.log("PTT_STOP", {{"role", "r" + std::to_string(i)}});
    });
    h.run([&](auto d) { h.engine->shutdown(d); });
    // Read from the store directly and not through the engine, so the entries must really be
    // written when shutdown completes. The list matches in full, so shutdown adds no entry of its
    // own.
    EXPECT_EQ(roles(h.store->recentLogs(1000)), expected);
}

TEST(ShowEngineState, WithoutAStoreEverythingStaysInMemory) {
    EngineHarness::Setup setup;
    setup.withStore = false;
    EngineHarness h(setup);
    EXPECT_EQ(h.join("d1", "foh")->types().front(), "MEDIA_GRANT");
    // Empty even after a join: without a store there is no log to read back, and asking for it is
    // not an error.
    EXPECT_TRUE(
        h.get<std::vector<ShowStore::LogEntry>>([&](auto d) { h.engine->recentLogEntries(10, d); }).empty());
    EXPECT_EQ(h.get<std::string>([&](auto d) { h.engine->exportLogsCSV(d); }), "\xEF\xBB\xBF"
                                                                               "זמן,אירוע,פרטים");
}

} // namespace
} // namespace ov::test
