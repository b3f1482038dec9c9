#include "OVPersistence/EventLogWriter.hpp"

#include "OVFoundation/Json.hpp"
#include "OVFoundation/Log.hpp"
#include "StoreFixtures.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace ov;
using namespace std::chrono_literals;

namespace {

const SystemTime kBase = *iso8601::parse("2024-05-01T18:30:00Z");

// Collects what the "engine" logger writes while it lives.
class EngineLogCapture {
public:
    EngineLogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        log::engine()->sinks().push_back(sink_);
    }
    ~EngineLogCapture() {
        auto& sinks = log::engine()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // Only read once the writer has flushed or ended, so that its lines are complete.
    std::string text() {
        sink_->flush();
        return stream_.str();
    }
    // The number N of every "N<phrase>" written so far.
    std::vector<std::uint64_t> numbersBefore(const std::string& phrase) {
        const std::string all = text();
        std::vector<std::uint64_t> out;
        for (auto at = all.find(phrase); at != std::string::npos; at = all.find(phrase, at + 1)) {
            auto start = at;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(all[start - 1])))
                --start;
            if (start < at) out.push_back(std::stoull(all.substr(start, at - start)));
        }
        return out;
    }
    std::uint64_t sumBefore(const std::string& phrase) {
        std::uint64_t total = 0;
        for (auto n : numbersBefore(phrase))
            total += n;
        return total;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Holds the database's one lock from another thread until released, so that the writer's worker
// blocks in its commit exactly as it would behind a slow disk.
class DatabaseHold {
public:
    explicit DatabaseHold(ShowStore& store) {
        std::promise<void> held;
        auto heldFuture = held.get_future();
        thread_ = std::thread([&store, &held, this] {
            store.database().transaction([&](Database::Transaction&) {
                held.set_value();
                release_.get_future().wait();
            });
        });
        heldFuture.wait();
    }
    ~DatabaseHold() { release(); }
    void release() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

class EventLogWriterTest : public TempDirectoryTest {
protected:
    void SetUp() override {
        TempDirectoryTest::SetUp();
        store = std::make_shared<ShowStore>(dir);
    }

    // Every entry, oldest first.
    std::vector<ShowStore::LogEntry> allEntries() {
        auto entries = store->recentLogs(1000000);
        std::reverse(entries.begin(), entries.end());
        return entries;
    }

    static EventLogWriter::Options quickRetries() {
        EventLogWriter::Options options;
        options.maxAttempts = 3;
        options.retryDelay = 5ms;
        return options;
    }

    std::shared_ptr<ShowStore> store;
};

} // namespace

TEST_F(EventLogWriterTest, BatchWritesTheRowsOfSingleAppendsAllOrNothing) {
    const std::map<std::string, std::string> payload{{"role", "במה"}, {"device", "a/b \"c\""}};
    store->log("PTT_START", payload, "2024-05-01T18:30:00Z");
    store->logBatch({{"PTT_START", "2024-05-01T18:30:00Z", ShowStore::logPayloadJson(payload)},
                     {"CONFIG_UPDATED", "2024-05-01T18:30:01Z", ShowStore::logPayloadJson({})}});
    auto entries = allEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1],
              (ShowStore::LogEntry{entries[1].id, entries[0].type, entries[0].at, entries[0].payloadJson}));
    EXPECT_EQ(entries[1].payloadJson, R"({"device":"a\/b \"c\"","role":"במה"})");
    EXPECT_EQ(entries[2].payloadJson, "{}");
    EXPECT_LT(entries[0].id, entries[1].id);
    EXPECT_LT(entries[1].id, entries[2].id);

    // A row refused in the middle leaves none of its batch behind.
    store->database().exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON event_logs WHEN NEW.type = 'BAD' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(store->logBatch({{"A", "t", "{}"}, {"BAD", "t", "{}"}, {"C", "t", "{}"}}), DatabaseError);
    EXPECT_EQ(allEntries().size(), 3u);
}

TEST_F(EventLogWriterTest, EntriesFromSeveralThreadsLandInAppendOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    std::mutex order;
    int nextTicket = 0;
    {
        EventLogWriter writer(store);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // The ticket is taken and appended under one lock, so tickets give the order of calls.
                    std::lock_guard lock(order);
                    const int ticket = nextTicket++;
                    ASSERT_TRUE(writer.append("T" + std::to_string(t),
                                              {{"ticket", std::to_string(ticket)}, {"i", std::to_string(i)}},
                                              kBase + std::chrono::seconds(ticket) + 999ms));
                }
            });
        for (auto& thread : threads)
            thread.join();
        writer.flush();
        EXPECT_EQ(writer.droppedCount(), 0u);
        EXPECT_EQ(writer.refusedCount(), 0u);

        const auto entries = allEntries();
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kPerThread));
        std::vector<int> lastOfThread(kThreads, -1);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const auto payload = json::parse(entries[k].payloadJson);
            ASSERT_TRUE(payload);
            ASSERT_EQ((*payload)["ticket"], std::to_string(k)) << "entry " << k << " out of order";
            const int t = entries[k].type[1] - '0';
            const int i = std::stoi((*payload)["i"].get<std::string>());
            ASSERT_EQ(i, lastOfThread[static_cast<std::size_t>(t)] + 1);
            lastOfThread[static_cast<std::size_t>(t)] = i;
            // The caller's time, in whole seconds.
            ASSERT_EQ(entries[k].at, iso8601::format(kBase + std::chrono::seconds(k)));
        }
        EXPECT_EQ(entries[0].at, "2024-05-01T18:30:00Z");
        EXPECT_EQ(entries[61].at, "2024-05-01T18:31:01Z");
    }
}

TEST_F(EventLogWriterTest, FlushWaitsForEntriesAppendedBeforeIt) {
    EventLogWriter writer(store);
    DatabaseHold hold(*store);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writer.append("E", {{"n", std::to_string(i)}}, kBase));
    auto flushed = std::async(std::launch::async, [&] {
        writer.flush();
        return store->recentLogs(100).size();
    });
    EXPECT_EQ(flushed.wait_for(200ms), std::future_status::timeout) << "flush returned before the commit";
    hold.release();
    EXPECT_EQ(flushed.get(), 5u);
}

TEST_F(EventLogWriterTest, DestructionCommitsWhatIsQueued) {
    auto writer = std::make_unique<EventLogWriter>(store);
    {
        // Nothing can commit before the destructor starts.
        DatabaseHold hold(*store);
        for (int i = 0; i < 20000; ++i)
            ASSERT_TRUE(writer->append("E", "{}", kBase));
        std::thread destroy([&] { writer.reset(); });
        hold.release();
        destroy.join();
    }
    EXPECT_EQ(allEntries().size(), 20000u);
}

TEST_F(EventLogWriterTest, FullQueueRefusesTheNewestAndReportsOncePerEpisode) {
    EngineLogCapture capture;
    EventLogWriter::Options options;
    options.maxPending = 10;
    EventLogWriter writer(store, options);
    for (unsigned episode = 1; episode <= 2; ++episode) {
        {
            DatabaseHold hold(*store);
            int accepted = 0;
            for (int i = 0; i < 25; ++i)
                accepted += writer.append("E" + std::to_string(i), "{}", kBase) ? 1 : 0;
            // Entries in the commit that waits still count against the bound.
            EXPECT_EQ(accepted, 10);
        }
        writer.flush();
        EXPECT_EQ(writer.refusedCount(), 15u * episode);
        const auto entries = allEntries();
        ASSERT_EQ(entries.size(), 11u * episode - 1u);
        EXPECT_EQ(entries.back().type, "E9") << "the oldest entries are kept";
        // The episode ends with the next accepted entry, which reports the episode's count.
        ASSERT_TRUE(writer.append("after", "{}", kBase));
        writer.flush();
    }
    EXPECT_EQ(capture.numbersBefore(" entries refused"), (std::vector<std::uint64_t>{15, 15}));
    EXPECT_EQ(capture.numbersBefore(" entries waiting"), (std::vector<std::uint64_t>{10, 10}));
}

TEST_F(EventLogWriterTest, FullDiskDropsBatchesReportsThemAndRecovers) {
    EngineLogCapture capture;
    // The file may not grow: what SQLite reports when the disk is full.
    const auto pages = store->database().query("PRAGMA page_count").at(0).at("page_count");
    const std::string bulky(100000, 'x'); // many pages, never room in a partly used one
    auto writer = std::make_unique<EventLogWriter>(store, quickRetries());
    store->database().exec("PRAGMA max_page_count=" + *pages);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writer->append("FULL", {{"bulk", bulky}}, kBase));
    writer->flush();
    EXPECT_EQ(writer->droppedCount(), 3u);
    const auto log = capture.text();
    EXPECT_NE(log.find("database or disk is full"), std::string::npos) << log;
    EXPECT_NE(log.find("(attempt 1 of 3)"), std::string::npos) << log;
    EXPECT_EQ(capture.sumBefore(" entries dropped after"), 3u) << log;

    // Room again: later entries commit; the dropped ones stay counted.
    store->database().exec("PRAGMA max_page_count=1073741823");
    ASSERT_TRUE(writer->append("OK", {{"bulk", bulky}}, kBase));
    writer->flush();
    EXPECT_EQ(writer->droppedCount(), 3u);
    ASSERT_EQ(allEntries().size(), 1u);
    EXPECT_EQ(allEntries()[0].type, "OK");

    // Full again at shutdown: the destructor gives up on what it cannot write and returns.
    store->database().exec("PRAGMA max_page_count=" +
                           *store->database().query("PRAGMA page_count").at(0).at("page_count"));
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(writer->append("FULL", {{"bulk", bulky}}, kBase));
    writer.reset();
    EXPECT_EQ(capture.sumBefore(" entries dropped after"), 53u) << capture.text();
    EXPECT_EQ(allEntries().size(), 1u);
}
