/*
 * Runs a model installer against a local HTTPS server whose two paths, /primary and /fallback,
 * stand for the two download hosts. A test sets how the hosts answer, starts a task, waits for its
 * last state report, then compares the installer's state, the files on disk and the requests the
 * server logged. The host settings are shared between the test's thread and the server's handler,
 * so they sit behind a mutex; state reports cross from the task to the test through a recorder
 * with its own lock. The tests at the end need no server: they check the default model descriptor
 * and the search for a copy already on the machine.
 */
#include "OVFoundation/Crypto.hpp"
#include "OVTranscribe/ModelInstaller.hpp"
#include "OVTranscribe/TestFiles.hpp"
#include "Support/HttpsTestServer.hpp"

#include <condition_variable>
#include <optional>

#include <gtest/gtest.h>

namespace ov {

// Lets gtest print a state in failure messages. It has to be in ov itself: gtest finds it by
// argument-dependent lookup, which does not look into the unnamed namespace below.
void PrintTo(const ModelInstallState& state, std::ostream* os) {
    *os << describe(state);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsTestServer;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Case = ModelInstallState::Case;

// 1,048,576 bytes. The tests below expect the installer to write the partial file in blocks of
// this size, so sizes and ranges are given in terms of it.
constexpr std::size_t MiB = 1 << 20;
// A download failure reads prefix + reason + suffix, and the comparisons are exact, so these
// strings must match the installer's wording to the byte. Import failures have another prefix and
// no retry suffix.
const std::string kFailedPrefix = "ההורדה נכשלה: ";
const std::string kRetrySuffix = ". אפשר לנסות שוב — ההורדה תמשיך מהנקודה שנעצרה.";
const std::string kMismatch = "הקובץ שהתקבל אינו תואם את החתימה — נמחק. נסו שוב.";
const std::string kIncomplete = "הקובץ שהתקבל קצר מהצפוי";

// How one of the two download hosts answers.
struct Host {
    int status = 0;                          // 0: serve the file, else answer this status
    bool honourRange = true;                 // false: a resumed request still gets the whole file (200)
    std::optional<std::size_t> cutAfter{};   // send this many body bytes, then hang up
    std::optional<std::size_t> stallAfter{}; // send this many body bytes, then go silent
    // Waited after each 64 KiB piece; zero sends without pausing.
    std::chrono::milliseconds chunkDelay{0};
    // Serve another file: one byte changed, the end cut off, or more bytes after the end.
    bool corrupt = false;
    // Unlike cutAfter, this also lowers the announced Content-Length, so the client sees a
    // complete answer that merely holds too few bytes. It must not exceed the file's size, or the
    // unsigned subtraction in serve wraps round.
    std::size_t shortBy = 0;
    std::size_t extra = 0;
};

// notInstalled counts as an end state because a cancelled download finishes there.
bool terminal(const ModelInstallState& s) {
    return s.kind == Case::installed || s.kind == Case::failed || s.kind == Case::notInstalled;
}

// Collects what `onChange` sees; a task's last call comes after it has let go of the installer.
class Recorder {
public:
    // The callback keeps references to the recorder and the installer, so a test has to wait for
    // the task's last call before either goes out of scope.
    ModelInstaller::OnChange callback(ModelInstaller& installer) {
        return [this, &installer] {
            // Read before mutex_ is taken, so the recorder's lock is never held while calling into
            // the installer.
            auto state = installer.state();
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            if (terminal(state)) ++finals_;
            // Notified with the lock still held: a waiter cannot return, and perhaps destroy the
            // recorder, until this call has finished with the condition variable and released the
            // mutex.
            changed_.notify_all();
        };
    }
    // The count runs over the recorder's whole life, not per task: a test that starts a second
    // task with the same recorder waits for 2. Returns false on time-out.
    bool waitForFinals(int count, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return finals_ >= count; });
    }
    // Searches all the states recorded so far, so a report that came in before the wait began
    // still satisfies it.
    bool waitForProgress(std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& s : states_)
                if (s.kind == Case::downloading) return true;
            return false;
        });
    }
    std::vector<ModelInstallState> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ModelInstallState> states_;
    int finals_ = 0;
};

class ModelInstallerTest : public ::testing::Test {
protected:
    TempDir dir;
    // 2,622,674 bytes: two full 1 MiB blocks and a tail of 525,522 bytes. The tail is too short
    // for a third block, which is why a clean download gives exactly two progress reports.
    std::string content = toString(randomBytes(2 * MiB + MiB / 2 + 1234));
    std::mutex hostsMutex;
    Host primary;
    Host fallback;
    // Declared last so that it is built after, and destroyed before, the content, mutex and hosts
    // that its handler reads.
    HttpsTestServer server{
        [this](const HttpsTestServer::Request& r, HttpsTestServer::Exchange& e) { serve(r, e); }};

    // Describes the very bytes the server holds, so an unaltered answer passes both the size and
    // the digest check. The path prefixes are what serve and requestsTo use to tell the hosts
    // apart.
    TranscriptionModel model() const {
        TranscriptionModel m;
        m.downloadURL = server.url("/primary/ivrit-ai-whisper-large-v3-turbo.bin");
        m.fallbackURL = server.url("/fallback/ggml-model.bin?download=true");
        m.bytes = static_cast<std::int64_t>(content.size());
        m.sha256 = hexLower(sha256(asBytes(content)));
        return m;
    }

    ModelDownloadOptions options() const {
        ModelDownloadOptions o;
        // Short, so that the stall test ends in seconds; the test that must rule out a time-out
        // raises it.
        o.idleTimeout = 2s;
        // No minimum gap between reports, so fast local transfers do not lose any and the number
        // of states can be checked exactly.
        o.progressInterval = 0ms;
        o.caFile = server.caFile();
        return o;
    }

    // Applies to requests that arrive afterwards; one already being served goes on with the copy
    // it took.
    void setHosts(Host p, Host f) {
        std::lock_guard lock(hostsMutex);
        primary = p;
        fallback = f;
    }

    fs::path partial() const { return dir / "transcription" / "model.bin.partial"; }
    fs::path installed() const { return dir / "transcription" / "model.bin"; }

    // Returns copies of the requests logged since the fixture was built. Tests that loop over
    // scenarios share one server, so they compare against a count taken before each run.
    std::vector<HttpsTestServer::Request> requestsTo(const std::string& prefix) const {
        std::vector<HttpsTestServer::Request> out;
        for (auto& r : server.requests())
            if (r.target.rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }

    void serve(const HttpsTestServer::Request& request, HttpsTestServer::Exchange& exchange) {
        Host host;
        {
            // Copies the settings and lets go of the lock before sending, so a slow or stalled
            // answer does not block setHosts.
            std::lock_guard lock(hostsMutex);
            host = request.target.rfind("/primary", 0) == 0 ? primary : fallback;
        }
        if (host.status != 0) {
            exchange.send(HttpsTestServer::response(host.status, "no"));
            return;
        }
        std::string file = content;
        // Flipping one bit keeps the length, so the digest alone can reveal the change.
        if (host.corrupt) file[file.size() / 2] ^= 1;
        file.resize(file.size() - host.shortBy);
        file.append(host.extra, 'z');
        std::size_t start = 0;
        bool ranged = false;
        const std::string range = request.header("range");
        if (host.honourRange && range.rfind("bytes=", 0) == 0) {
            // Reads the number up to the dash and ignores any end: "bytes=1048576-" gives 1048576,
            // and the answer runs to the end of the file.
            start = std::stoull(range.substr(6));
            // A start equal to the size is refused too, as no byte is left to send. That is the
            // case of a client whose partial file is as long as the host's file.
            if (start >= file.size()) {
                exchange.send(HttpsTestServer::response(
                    416, "", {"Content-Range: bytes */" + std::to_string(file.size())}));
                return;
            }
            ranged = true;
        }
        // Content-Length promises all the remaining bytes even when cutAfter or stallAfter will
        // send fewer; this is how the client can tell a broken transfer from a finished one.
        std::string head = "HTTP/1.1 " + std::string(ranged ? "206 Partial Content" : "200 OK") +
                           "\r\nContent-Length: " + std::to_string(file.size() - start) + "\r\n";
        if (ranged)
            head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(file.size() - 1) +
                    "/" + std::to_string(file.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!exchange.send(head)) return;
        std::string_view body(file);
        body.remove_prefix(start);
        // Counted from the resumed position, not from the start of the file. If both are set,
        // cutAfter decides the number of bytes.
        std::size_t limit = host.cutAfter ? *host.cutAfter : host.stallAfter ? *host.stallAfter : body.size();
        limit = std::min(limit, body.size());
        // Pieces of 64 KiB, the last one shorter: 16 of them make 1 MiB, and the whole file takes
        // 41.
        for (std::size_t sent = 0; sent < limit;) {
            std::size_t n = std::min<std::size_t>(64 * 1024, limit - sent);
            if (!exchange.send(body.substr(sent, n))) return;
            sent += n;
            if (host.chunkDelay.count() > 0 && !exchange.pause(host.chunkDelay)) return;
        }
        // Holds far longer than any test waits; only the server's end cuts it short.
        if (host.stallAfter) exchange.pause(3600s);
    }
};

TEST_F(ModelInstallerTest, DownloadsVerifiesAndInstallsWithProgressBelowOne) {
    ModelInstaller installer(dir.path(), model(), options());
    EXPECT_EQ(installer.state(), ModelInstallState::notInstalled());
    Recorder recorder;
    installer.startDownload(recorder.callback(installer));
    // Set before the call returns, though the task may already have moved on.
    const auto started = installer.state().kind;
    EXPECT_TRUE(started == Case::downloading || started == Case::verifying || started == Case::installed)
        << describe(installer.state());
    ASSERT_TRUE(recorder.waitForFinals(1));

    EXPECT_EQ(installer.state(), ModelInstallState::installed());
    EXPECT_TRUE(installer.isInstalled());
    EXPECT_EQ(readFile(installed()), content);
    EXPECT_FALSE(fs::exists(partial()));
    auto requests = requestsTo("/primary");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "");
    EXPECT_TRUE(requestsTo("/fallback").empty());

    // Two blocks of at least 1 MiB were flushed: two reports of the bytes written, never 1.0 before the end.
    auto states = recorder.states();
    // Two progress reports and the final one. Verifying does not add a report of its own.
    ASSERT_EQ(states.size(), 3u);
    const double size = static_cast<double>(content.size());
    // With 2,622,674 bytes the first report must lie from about 0.3998 to below 0.4498, the second
    // from about 0.7996 to below 0.8496. The 128 KiB of slack allows for a block that grew a
    // little past 1 MiB before it was written.
    for (int k : {1, 2}) {
        EXPECT_EQ(states[k - 1].kind, Case::downloading);
        EXPECT_GE(states[k - 1].progress, k * MiB / size);
        EXPECT_LT(states[k - 1].progress, (k * MiB + 128 * 1024) / size);
    }
    EXPECT_EQ(states[2], ModelInstallState::installed());
}

TEST_F(ModelInstallerTest, ResumesAfterTheTransferBreaksOff) {
    // 1,572,864 bytes arrive: one whole block, which is written, and half of the next.
    setHosts(Host{.cutAfter = MiB + MiB / 2}, Host{.status = 500});
    ModelInstaller installer(dir.path(), model(), options());
    Recorder recorder;
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(1));

    // The break is not a reason to try the other host; the flushed block stays, the unwritten rest is lost.
    auto failed = installer.state();
    ASSERT_EQ(failed.kind, Case::failed);
    EXPECT_EQ(failed.message.rfind(kFailedPrefix, 0), 0u) << failed.message;
    // The reason in the middle is left unchecked here; just the fixed text around it is compared.
    EXPECT_TRUE(failed.message.ends_with(kRetrySuffix)) << failed.message;
    EXPECT_TRUE(requestsTo("/fallback").empty());
    EXPECT_EQ(fs::file_size(partial()), MiB);

    // The second host still answers 500, so the success below has to come from the primary.
    setHosts(Host{}, Host{.status = 500});
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(2));
    EXPECT_EQ(installer.state(), ModelInstallState::installed());
    auto requests = requestsTo("/primary");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=1048576-");
    EXPECT_EQ(readFile(installed()), content);
}

TEST_F(ModelInstallerTest, AHostThatIgnoresTheRangeRewritesThePartialFile) {
    fs::create_directories(partial().parent_path());
    // 31 bytes, hence the range "bytes=31-" below. Appending the full 200 answer to them would
    // give a file that fails the digest, so success proves that they were overwritten.
    writeFile(partial(), "stale bytes of another download");
    setHosts(Host{.honourRange = false}, Host{});
    ModelInstaller installer(dir.path(), model(), options());
    Recorder recorder;
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(1));
    EXPECT_EQ(installer.state(), ModelInstallState::installed());
    EXPECT_EQ(requestsTo("/primary").at(0).header("range"), "bytes=31-");
    EXPECT_EQ(readFile(installed()), content);
}

TEST_F(ModelInstallerTest, AFileWithTheWrongDigestIsDeletedAndReported) {
    auto m = model();
    // The size still matches, so the fault shows up only once all the bytes are in and hashed.
    m.sha256 = std::string(64, '0');
    ModelInstaller installer(dir.path(), m, options());
    Recorder recorder;
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(1));
    EXPECT_EQ(installer.state(), ModelInstallState::failed(kFailedPrefix + kMismatch + kRetrySuffix));
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(installed()));
    // Each host served a file that is not the model: both were tried, each from the start.
    ASSERT_EQ(requestsTo("/primary").size(), 1u);
    ASSERT_EQ(requestsTo("/fallback").size(), 1u);
    EXPECT_EQ(requestsTo("/fallback")[0].header("range"), "");
}

TEST_F(ModelInstallerTest, AHostServingTheWrongFileCountsAsFailingAndTheNextOneIsTried) {
    struct Scenario {
        const char* name;
        Host primary;
        // Empty when the request must carry no range, because the first host's file was deleted.
        std::string fallbackRange; // what the fallback host is asked for
    };
    // In the short case the primary delivers 2,621,674 bytes in an answer that looks complete.
    // They are a true prefix of the model, so the fallback is asked for just the last 1000. In the
    // other two cases the bytes on disk cannot be built on.
    const std::vector<Scenario> scenarios{
        {"wrong bytes: deleted, fetched whole", Host{.corrupt = true}, ""},
        {"too short: kept, the rest fetched", Host{.shortBy = 1000},
         "bytes=" + std::to_string(content.size() - 1000) + "-"},
        {"too long: stopped, deleted, fetched whole", Host{.extra = 3 * MiB}, ""},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A fresh folder per scenario: a model installed by the previous one would make the next
        // download do nothing.
        TempDir own;
        setHosts(s.primary, Host{});
        const auto before = requestsTo("/fallback").size();
        ModelInstaller installer(own.path(), model(), options());
        Recorder recorder;
        installer.startDownload(recorder.callback(installer));
        ASSERT_TRUE(recorder.waitForFinals(1));
        EXPECT_EQ(installer.state(), ModelInstallState::installed());
        EXPECT_EQ(readFile(own / "transcription" / "model.bin"), content);
        auto fallbackRequests = requestsTo("/fallback");
        ASSERT_EQ(fallbackRequests.size(), before + 1);
        EXPECT_EQ(fallbackRequests.back().header("range"), s.fallbackRange);
    }
}

TEST_F(ModelInstallerTest, AStalledHostTimesOutAndKeepsTheFlushedBytes) {
    // The 1000 bytes after the first block never fill a second one, so they are not in the partial
    // file when the time-out strikes.
    setHosts(Host{.stallAfter = MiB + 1000}, Host{.status = 404});
    ModelInstaller installer(dir.path(), model(), options());
    Recorder recorder;
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(1));
    auto state = installer.state();
    ASSERT_EQ(state.kind, Case::failed);
    EXPECT_NE(state.message.find("timed out"), std::string::npos) << state.message;
    EXPECT_EQ(fs::file_size(partial()), MiB);
}

TEST_F(ModelInstallerTest, CancelStopsAtOnceKeepsThePartialFileAndTheNextDownloadResumes) {
    // The first block is complete after about half a second and the remaining 25 pieces take some
    // 0.7 s more, which leaves time to cancel in mid-transfer.
    setHosts(Host{.chunkDelay = 30ms}, Host{.status = 404});
    ModelInstaller installer(dir.path(), model(), options());
    Recorder recorder;
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForProgress());
    installer.cancelDownload();
    // The state changes within the call itself, before the task has reported its end.
    EXPECT_EQ(installer.state(), ModelInstallState::notInstalled());
    // The partial file's size is read after this wait, since until then the task might still be
    // writing.
    ASSERT_TRUE(recorder.waitForFinals(1));
    EXPECT_EQ(installer.state(), ModelInstallState::notInstalled());
    const auto kept = fs::file_size(partial());
    // waitForProgress returned, and the first report follows the first written block, so at least
    // that much is on disk.
    EXPECT_GE(kept, MiB);
    EXPECT_FALSE(fs::exists(installed()));

    setHosts(Host{}, Host{.status = 404});
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(2));
    EXPECT_EQ(installer.state(), ModelInstallState::installed());
    // Where the cancellation lands varies from run to run, so the expected range is built from the
    // size found on disk.
    EXPECT_EQ(requestsTo("/primary").back().header("range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(readFile(installed()), content);
}

TEST_F(ModelInstallerTest, DestroyingTheInstallerEndsAStalledDownload) {
    // Far below one block, so nothing is written or reported: the partial file exists while
    // progress is still 0.
    setHosts(Host{.stallAfter = 1000}, Host{.status = 404});
    auto o = options();
    o.idleTimeout = 600s;
    // Held by pointer so that the destructor can be run, and timed, at a chosen moment.
    auto installer = std::make_unique<ModelInstaller>(dir.path(), model(), o);
    // Started without a callback, so the test has no recorder to wait on and polls for the partial
    // file instead.
    installer->startDownload();
    // Under way: the host has answered (the partial file is opened then) and holds the transfer.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !fs::exists(partial()) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(partial()));
    ASSERT_EQ(installer->state(), ModelInstallState::downloading(0));
    // The host holds the transfer for an hour and the idle time-out is 10 minutes: only the cancellation
    // can end it this soon.
    const auto before = std::chrono::steady_clock::now();
    installer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(ModelInstallerTest, FallsBackToTheSecondHostWithTheSameRange) {
    struct Failure {
        const char* name;
        bool refused; // the primary address takes no connection at all
        int status;
    };
    for (const Failure& failure : {Failure{"404", false, 404}, Failure{"refused", true, 0}}) {
        SCOPED_TRACE(failure.name);
        TempDir own;
        fs::create_directories(own / "transcription");
        // A true prefix of the model, so that resuming from byte 5000 gives a file with the right
        // digest.
        writeFile(own / "transcription" / "model.bin.partial", content.substr(0, 5000));
        // In the refused case the status is 0, but the primary settings are not used: the download
        // address is pointed at another server below.
        setHosts(Host{.status = failure.status}, Host{});
        auto m = model();
        if (failure.refused) {
            // A port that was free a moment ago: nothing listens there.
            HttpsTestServer gone([](const HttpsTestServer::Request&, HttpsTestServer::Exchange&) {});
            // The temporary server is destroyed at the end of this block, before the installer
            // starts, so the address is dead by the time it is tried.
            m.downloadURL = gone.url("/primary/x.bin");
        }
        const auto before = requestsTo("/fallback").size();
        ModelInstaller installer(own.path(), m, options());
        Recorder recorder;
        installer.startDownload(recorder.callback(installer));
        ASSERT_TRUE(recorder.waitForFinals(1));
        EXPECT_EQ(installer.state(), ModelInstallState::installed());
        auto fallbackRequests = requestsTo("/fallback");
        ASSERT_EQ(fallbackRequests.size(), before + 1);
        // The query string has to reach the host unchanged.
        EXPECT_EQ(fallbackRequests.back().target, "/fallback/ggml-model.bin?download=true");
        EXPECT_EQ(fallbackRequests.back().header("range"), "bytes=5000-");
        EXPECT_EQ(readFile(own / "transcription" / "model.bin"), content);
    }
}

TEST_F(ModelInstallerTest, BothHostsFailingKeepsThePartialFile) {
    fs::create_directories(partial().parent_path());
    writeFile(partial(), content.substr(0, 100));
    setHosts(Host{.status = 404}, Host{.status = 503});
    ModelInstaller installer(dir.path(), model(), options());
    Recorder recorder;
    installer.startDownload(recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(1));
    // The message says that the server returned an error but does not give the status, so it reads
    // the same for 404 and 503.
    EXPECT_EQ(installer.state(),
              ModelInstallState::failed(kFailedPrefix + "השרת החזיר שגיאה" + kRetrySuffix));
    EXPECT_EQ(fs::file_size(partial()), 100u);
}

// A partial file that already holds the whole model is verified, not asked for bytes past its end.
TEST_F(ModelInstallerTest, ACompletePartialFileIsVerifiedInsteadOfFailingOnTheRangePastItsEnd) {
    struct Scenario {
        const char* name;
        std::int64_t expectedBytes; // what the descriptor says
        bool corrupt;               // the partial file has the right size but other bytes
        // Requests expected during this scenario alone, counted from the totals taken before it
        // starts.
        std::size_t primaryRequests;
        std::size_t fallbackRequests;
        ModelInstallState outcome;
        bool partialKept;
    };
    const auto size = static_cast<std::int64_t>(content.size());
    // In the last scenario the descriptor claims 10 bytes more than the 2,622,674 on disk. The
    // installer therefore asks for "bytes=2622674-", and both hosts, whose file ends exactly
    // there, answer 416. The partial file may still be a good prefix, so it is kept. In the second
    // scenario the leftover's bad digest is not held against the primary, which is asked first as
    // usual.
    for (const Scenario& s : {
             Scenario{"known size: no request", size, false, 0, 0, ModelInstallState::installed(), false},
             Scenario{"wrong bytes: deleted, then fetched whole", size, true, 1, 0,
                      ModelInstallState::installed(), false},
             // Both hosts answer 416: their file is no longer than ours, so shorter than the model.
             Scenario{"hosts with a shorter file: 416 is their failure", size + 10, false, 1, 1,
                      ModelInstallState::failed(kFailedPrefix + kIncomplete + kRetrySuffix), true},
         }) {
        SCOPED_TRACE(s.name);
        TempDir own;
        fs::create_directories(own / "transcription");
        std::string bytes = content;
        // Keeps the size right, so the file looks complete until it is hashed.
        if (s.corrupt) bytes[10] ^= 1;
        writeFile(own / "transcription" / "model.bin.partial", bytes);
        auto m = model();
        m.bytes = s.expectedBytes;
        const auto primaryBefore = requestsTo("/primary").size();
        const auto fallbackBefore = requestsTo("/fallback").size();
        ModelInstaller installer(own.path(), m, options());
        Recorder recorder;
        installer.startDownload(recorder.callback(installer));
        ASSERT_TRUE(recorder.waitForFinals(1));
        EXPECT_EQ(installer.state(), s.outcome);
        EXPECT_EQ(requestsTo("/primary").size() - primaryBefore, s.primaryRequests);
        EXPECT_EQ(requestsTo("/fallback").size() - fallbackBefore, s.fallbackRequests);
        EXPECT_EQ(fs::exists(own / "transcription" / "model.bin.partial"), s.partialKept);
        if (s.primaryRequests > 0) {
            // A kept partial file means the request asked for what follows it; a deleted one means
            // a request without a range.
            EXPECT_EQ(requestsTo("/primary").back().header("range"),
                      s.partialKept ? "bytes=" + std::to_string(size) + "-" : "");
        }
    }
}

// One installer goes through the steps in order, and the later ones depend on the model the first
// import put in place.
TEST_F(ModelInstallerTest, ImportInstallsAVerifiedCopyAndRefusesOthers) {
    const auto good = dir / "good.bin";
    const auto wrong = dir / "wrong.bin";
    writeFile(good, content);
    writeFile(wrong, "not the model");

    ModelInstaller installer(dir.path(), model(), options());
    Recorder recorder;
    installer.importModel(good, recorder.callback(installer));
    // Set before the call returns, though the task may already have moved on.
    const auto started = installer.state().kind;
    EXPECT_TRUE(started == Case::importing || started == Case::verifying || started == Case::installed)
        << describe(installer.state());
    ASSERT_TRUE(recorder.waitForFinals(1));
    EXPECT_EQ(installer.state(), ModelInstallState::installed());
    EXPECT_TRUE(fs::exists(good)); // copied, not moved
    EXPECT_EQ(readFile(installed()), content);

    // A wrong file leaves the installed model alone.
    installer.importModel(wrong, recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(2));
    // An import cannot be resumed, so the message has no retry suffix.
    EXPECT_EQ(installer.state(), ModelInstallState::failed("הייבוא נכשל: " + kMismatch));
    EXPECT_EQ(readFile(installed()), content);

    // With the model in place a download changes nothing, not even the failed state.
    installer.startDownload(recorder.callback(installer));
    EXPECT_EQ(installer.state(), ModelInstallState::failed("הייבוא נכשל: " + kMismatch));
    // The server is new for each test, so an empty log means that no step so far went to the
    // network.
    EXPECT_TRUE(server.requests().empty());

    installer.importModel(dir / "missing.bin", recorder.callback(installer));
    ASSERT_TRUE(recorder.waitForFinals(3));
    // The reason is the operating system's own text for a missing file.
    EXPECT_EQ(installer.state(), ModelInstallState::failed("הייבוא נכשל: No such file or directory"));

    installer.removeModel();
    EXPECT_EQ(installer.state(), ModelInstallState::notInstalled());
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(ModelInstallerTest, StartsInstalledWhenTheModelFileIsThere) {
    {
        // The constructor creates the folder, which the write after this block relies on.
        ModelInstaller installer(dir.path(), model(), options());
        EXPECT_TRUE(fs::is_directory(dir / "transcription"));
        EXPECT_EQ(installer.state(), ModelInstallState::notInstalled());
        EXPECT_EQ(installer.installedModelURL(), installed());
    }
    // One byte, neither the right size nor the right digest: at start-up the presence of the file
    // is enough, and its content is not checked.
    writeFile(installed(), "x");
    ModelInstaller installer(dir.path(), model(), options());
    EXPECT_EQ(installer.state(), ModelInstallState::installed());
    EXPECT_TRUE(installer.isInstalled());
}

TEST(ModelInstallerDefaults, DescribeThePublishedModel) {
    TranscriptionModel m;
    EXPECT_EQ(m.fileName, "ivrit-ai-whisper-large-v3-turbo.bin");
    // Compared exactly, because the installer uses this size to decide whether a partial file is
    // complete.
    EXPECT_EQ(m.bytes, 1624555275);
    EXPECT_EQ(m.sha256.size(), 64u);
    // No mirror of our own yet: both addresses are the published model at a fixed revision.
    const std::string published = "https://huggingface.co/ivrit-ai/whisper-large-v3-turbo-ggml/resolve/"
                                  "2130c78e4a9cb4914cc4df91a1c3031407789705/ggml-model.bin?download=true";
    EXPECT_EQ(m.downloadURL, published);
    EXPECT_EQ(m.fallbackURL, published);
}

TEST(ModelInstallerScan, FindsTheFirstCopyInOrder) {
    struct Scenario {
        const char* name;
        std::vector<std::string> files; // relative to the test folder, the system's root there
        std::optional<std::string> expected;
    };
    const std::string name = TranscriptionModel{}.fileName;
    // The files of a scenario are listed apart from their rank, so the expected path shows which
    // place wins. The order checked is: model name in Downloads, model name on the Desktop,
    // generic name in Downloads, the user's media, then /media and /mnt. Within a medium the model
    // name beats the generic one, and folder a comes before folder b.
    const std::vector<Scenario> scenarios{
        {"nothing", {}, std::nullopt},
        {"downloads wins, even over a desktop copy",
         {"home/Downloads/" + name, "home/Desktop/" + name, "media/ana/usb/" + name},
         "home/Downloads/" + name},
        {"desktop before the generic name in downloads",
         {"home/Downloads/ggml-model.bin", "home/Desktop/" + name},
         "home/Desktop/" + name},
        {"generic name in downloads",
         {"home/Downloads/ggml-model.bin", "media/ana/usb/" + name},
         "home/Downloads/ggml-model.bin"},
        {"the user's media in sorted order, model name first",
         {"media/ana/b/" + name, "media/ana/a/ggml-model.bin", "media/ana/a/" + name},
         "media/ana/a/" + name},
        {"the user's media before /mnt",
         {"mnt/disk/" + name, "run/media/ana/usb/ggml-model.bin"},
         "run/media/ana/usb/ggml-model.bin"},
        {"a medium under /mnt", {"mnt/disk/ggml-model.bin"}, "mnt/disk/ggml-model.bin"},
        {"straight in /mnt", {"mnt/ggml-model.bin"}, "mnt/ggml-model.bin"},
        {"straight in /media", {"media/" + name}, "media/" + name},
        {"a medium under /media", {"media/usb/" + name}, "media/usb/" + name},
        {"only the top level of a medium", {"media/usb/deep/" + name, "mnt/disk/deep/" + name}, std::nullopt},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        TempDir root;
        for (const auto& file : s.files) {
            fs::create_directories((root / file).parent_path());
            writeFile(root / file, "copy");
        }
        // The last argument takes the place of "/", so the scan stays inside the temporary folder.
        // No config folder is created, so Downloads and Desktop fall back to their default names
        // under home.
        const auto places = LocalModelPlaces::forUser(root / "home", root / "config", "ana", root.path());
        const std::vector<fs::path> mounts{root / "media/ana", root / "run/media/ana", root / "media",
                                           root / "mnt"};
        // The order matters: the user's own mount folders come before the general ones, which lets
        // a copy under run/media/ana win over one under mnt.
        EXPECT_EQ(places.mediaRoots, mounts);
        // Its data folder lies outside the places searched, so it cannot affect the result.
        ModelInstaller installer(root / "data");
        auto found = installer.scanForLocalModel(places);
        if (s.expected)
            EXPECT_EQ(found, root / *s.expected);
        else
            EXPECT_EQ(found, std::nullopt);
    }
}

TEST(ModelInstallerScan, ReadsTheXdgUserDirectories) {
    TempDir config;
    const fs::path home = "/home/ana";
    // Asked before the settings file exists, so the default folder name under home is returned.
    EXPECT_EQ(xdgUserDir(home, config.path(), "DOWNLOAD", "Downloads"), home / "Downloads");
    // Covers three forms of value: one starting with $HOME, which is expanded, an absolute path,
    // which is taken as it is, and a relative one.
    writeFile(config / "user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                         "XDG_DOWNLOAD_DIR=\"/data/incoming\"\n"
                                         "XDG_MUSIC_DIR=\"relative/ignored\"\n");
    EXPECT_EQ(xdgUserDir(home, config.path(), "DESKTOP", "Desktop"), home / "Schreibtisch");
    EXPECT_EQ(xdgUserDir(home, config.path(), "DOWNLOAD", "Downloads"), fs::path("/data/incoming"));
    // The relative value is ignored and the default name used, as if the entry were absent.
    EXPECT_EQ(xdgUserDir(home, config.path(), "MUSIC", "Music"), home / "Music");
}

} // namespace
} // namespace ov
