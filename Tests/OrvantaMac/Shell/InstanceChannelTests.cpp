// A second start reaching the running station over the local socket, the choice of the backup among the
// command line's files, and the desktop entry, icon and file type written for the user.

#include "ShellTestSupport.hpp"

#include "OrvantaMac/Shell/DesktopIntegration.hpp"
#include "OrvantaMac/Shell/InstanceChannel.hpp"

#include "OVLocale/L10n.hpp"

#include <QFile>
#include <QLocalSocket>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace ov::test {
namespace {

using namespace std::chrono_literals;

// Each test gets its own fixture object, so its own temporary folder: sockets, backups and desktop
// files of one test never meet another's. The desktop integration tests below use it for that
// folder alone.
class InstanceChannelTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test runs on an empty path.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::filesystem::path dataDirectory() const {
        // Only names the folder. Tests that listen or forward create it first; the socket path
        // test merely computes names from it.
        return std::filesystem::path(dir_.path().toStdString()) / "data";
    }
    // A second start's hand-over, beside this thread's event loop (the second start waits for the receipt
    // without one); true when the receipt came.
    bool forwardBeside(std::optional<QByteArray> file) {
        // Polled here while the second thread writes it, hence atomic. The plain bool beside it is
        // set before this flag and read only after the join, so it needs no protection.
        std::atomic<bool> done{false};
        bool handed = false;
        std::thread second([&] {
            handed = InstanceChannel::forward(dataDirectory(), file, 30s);
            done = true;
        });
        // Waiting this way keeps this thread's events running, so the channel living here can take
        // the message and answer. The 60 s outlast the 30 s given to the hand-over, which
        // therefore gives up first.
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 60000);
        // Joined even when the wait ran out: destroying a joinable thread ends the process, and
        // the lambda still refers to the locals above.
        second.join();
        return ended && handed;
    }
    QTemporaryDir dir_;
};

// An absent file means a bare wake-up, which is distinct from a file of no bytes.
struct ForwardCase {
    const char* name;
    std::optional<QByteArray> file;
};

// The interface adds only GetParam(); the fixture already brings the test base class, which must
// not be inherited twice.
class InstanceChannelForward : public InstanceChannelTest,
                               public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(InstanceChannelForward, ASecondStartReachesTheRunningOne) {
    std::filesystem::create_directories(dataDirectory());
    InstanceChannel channel(dataDirectory());
    ASSERT_TRUE(channel.listening());
    // The spy must be connected before the hand-over, since the signal comes while forwardBeside()
    // is still waiting.
    QSignalSpy received(&channel, &InstanceChannel::received);
    ASSERT_TRUE(received.isValid());
    // The second start waits for the receipt without an event loop: it runs beside this one.
    const bool handed = forwardBeside(GetParam().file);
    ASSERT_EQ(received.count(), 1);
    EXPECT_TRUE(handed);
    ASSERT_EQ(received.count(), 1);
    // The first front() is the first emission, the second its first argument; the count asserted
    // above makes both valid.
    EXPECT_EQ(received.front().front().value<std::optional<QByteArray>>(), GetParam().file);
}

// The explicit length 8 keeps the bytes from the NUL on; without it the array would end after the
// four letters. The large case is 3 << 20 = 3145728 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, InstanceChannelForward,
                         ::testing::Values(ForwardCase{"WakeUpOnly", std::nullopt},
                                           ForwardCase{"SmallBackup", QByteArray("TOVX\0\1\2\3", 8)},
                                           // Larger than one socket buffer: it arrives in pieces.
                                           ForwardCase{"LargeBackup", QByteArray(3 << 20, '\x5A')}),
                         [](const ::testing::TestParamInfo<ForwardCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(InstanceChannelTest, NobodyListeningIsNoHandOver) {
    // The folder exists, so the refusal comes from the absent listener and not from an absent
    // folder.
    std::filesystem::create_directories(dataDirectory());
    EXPECT_FALSE(InstanceChannel::forward(dataDirectory(), QByteArray("x"), 2s));
}

TEST_F(InstanceChannelTest, AStrangerOrAnOversizedMessageIsDroppedAndTheChannelServesOn) {
    std::filesystem::create_directories(dataDirectory());
    InstanceChannel channel(dataDirectory());
    ASSERT_TRUE(channel.listening());
    QSignalSpy received(&channel, &InstanceChannel::received);
    // Only 12 bytes are sent, four letters and eight from the hex, so the drop cannot depend on
    // the amount that arrives.
    const QByteArray oversized = QByteArray("OVFW", 4) + QByteArray::fromHex("00000000ffffffff");
    for (const QByteArray& message : {QByteArray("GET / HTTP/1.1\r\n\r\n"), oversized}) {
        // A new socket for each message, because the channel hangs up on the one before.
        QLocalSocket stranger;
        stranger.connectToServer(channel.socketPath());
        ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.state() == QLocalSocket::ConnectedState; }, 10000));
        stranger.write(message);
        stranger.flush();
        // The test never closes its end, so reaching this state shows that the channel did.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; }, 10000));
    }
    EXPECT_EQ(received.count(), 0);
    // The same channel object, after both drops, must still take a proper hand-over.
    EXPECT_TRUE(forwardBeside(QByteArray("ok")));
    EXPECT_EQ(received.count(), 1);
}

TEST_F(InstanceChannelTest, SocketStaysInAPrivatePlaceEvenForALongDataDirectory) {
    const auto shortPath = InstanceChannel::socketPathFor(dataDirectory());
    EXPECT_TRUE(shortPath.startsWith(QString::fromStdString(dataDirectory().string())));
    // The last component alone is 150 bytes, more than a socket address can hold.
    const auto longDirectory = dataDirectory() / std::string(150, 'd');
    const QString longPath = InstanceChannel::socketPathFor(longDirectory);
    // Linux gives a local socket path 108 bytes including the closing NUL, so 107 are usable. The
    // limit counts bytes, not characters, hence the UTF-8 size.
    EXPECT_LT(longPath.toUtf8().size(), 108);
    EXPECT_TRUE(longPath.startsWith(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))))
        << longPath.toStdString();
    // Different directories, different sockets.
    EXPECT_NE(longPath, InstanceChannel::socketPathFor(dataDirectory() / std::string(150, 'e')));
}

// The chosen path is expected exactly as it was spelled in the list; nullopt stands for no backup
// among the files.
struct BackupChoice {
    const char* name;
    QStringList files;
    std::optional<QString> chosen;
};

class BackupChoiceTest : public ::testing::TestWithParam<BackupChoice> {};

TEST_P(BackupChoiceTest, TheFirstTovxInAnyCase) {
    EXPECT_EQ(InstanceChannel::firstBackupPath(GetParam().files), GetParam().chosen);
}

// In the second case a.txt is passed over and /m/B.TOVX wins before c.tovx is reached. In the
// third, "tovx" has no dot and x.tovx.txt ends in .txt, which leaves y.Tovx.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupChoiceTest,
    ::testing::Values(
        BackupChoice{"None", {QStringLiteral("notes.txt"), QStringLiteral("show.json")}, std::nullopt},
        BackupChoice{"CapitalsAmongText",
                     {QStringLiteral("a.txt"), QStringLiteral("/m/B.TOVX"), QStringLiteral("c.tovx")},
                     QStringLiteral("/m/B.TOVX")},
        BackupChoice{"OnlyTheExtensionCounts",
                     {QStringLiteral("tovx"), QStringLiteral("x.tovx.txt"), QStringLiteral("y.Tovx")},
                     QStringLiteral("y.Tovx")}),
    [](const ::testing::TestParamInfo<BackupChoice>& info) { return std::string(info.param.name); });

TEST_F(InstanceChannelTest, ReadsABackupWholeAndNothingThatCannotBeRead) {
    const QString path = dir_.path() + QStringLiteral("/system.tovx");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The data starts with a NUL, so without the length 7 the array would be empty.
    const QByteArray bytes("\0\1TOVX\xff", 7);
    file.write(bytes);
    // Closing flushes the buffered bytes to disk before they are read back by path.
    file.close();
    EXPECT_EQ(InstanceChannel::readBackup(path), bytes);
    EXPECT_EQ(InstanceChannel::readBackup(dir_.path() + QStringLiteral("/missing.tovx")), std::nullopt);
    // A folder or a pipe with the name of a backup is none, and reading it neither blocks nor allocates.
    EXPECT_EQ(InstanceChannel::readBackup(dir_.path()), std::nullopt);
    const QString pipe = dir_.path() + QStringLiteral("/pipe.tovx");
    // Nobody opens the writing end, so an ordinary blocking open for reading would hang here.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(InstanceChannel::readBackup(pipe), std::nullopt);
}

// ---- Desktop integration
// -----------------------------------------------------------------------------------

TEST_F(InstanceChannelTest, DesktopEntryIconAndTypeAreWrittenOnceForThisBinary) {
    // Not created beforehand: install() has to make the folders it writes into.
    const QString home = dir_.path() + QStringLiteral("/share");
    // A space, quotes, a dollar and a percent sign, each special in an Exec line. One quote ends
    // up as two backslashes and a quote, and 100% as 100%%.
    const QString executable = QStringLiteral("/opt/My \"Show\" $Apps/100%/orvanta");
    const auto first = DesktopIntegration::install(home, executable);
    EXPECT_TRUE(first.failures.isEmpty()) << first.failures.join(QLatin1Char('\n')).toStdString();
    // The entry, the file type and the icon, each looked up below.
    EXPECT_EQ(first.written.size(), 3);

    QFile entry(home + QStringLiteral("/applications/com.tessavane.orvanta2.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // Quoted, the reserved characters escaped and then the string's backslashes doubled; "%" doubled.
    EXPECT_TRUE(
        text.contains(QStringLiteral("Exec=\"/opt/My \\\\\"Show\\\\\" \\\\$Apps/100%%/orvanta\" %F\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=application/x-tovx;")));
    EXPECT_TRUE(text.contains(QStringLiteral("Icon=com.tessavane.orvanta2\n")));
    QFile type(home + QStringLiteral("/mime/packages/com.tessavane.orvanta2-tovx.xml"));
    ASSERT_TRUE(type.open(QIODevice::ReadOnly));
    const QByteArray xml = type.readAll();
    EXPECT_TRUE(xml.contains("type=\"application/x-tovx\""));
    EXPECT_TRUE(xml.contains("pattern=\"*.tovx\""));
    EXPECT_TRUE(
        QFile::exists(home + QStringLiteral("/icons/hicolor/scalable/apps/com.tessavane.orvanta2.svg")));

    // All in place: nothing is written again, so the desktop's caches are not rebuilt at every start.
    EXPECT_TRUE(DesktopIntegration::install(home, executable).written.isEmpty());
    // Another binary (the station moved): only the entry changes.
    const auto moved = DesktopIntegration::install(home, QStringLiteral("/usr/bin/orvanta"));
    // One, because the icon and the file type do not depend on the binary's path. Asserted so that
    // front() is valid.
    ASSERT_EQ(moved.written.size(), 1);
    EXPECT_TRUE(moved.written.front().endsWith(QStringLiteral(".desktop")));
}

TEST_F(InstanceChannelTest, DesktopIntegrationThatCannotWriteReportsWithoutThrowing) {
    const QString blocked = dir_.path() + QStringLiteral("/blocked");
    // Opening for writing creates an empty regular file, and no folder can be made beneath one,
    // whatever the user's permissions.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A file where the data home should be a folder.
    const auto report = DesktopIntegration::install(blocked, QStringLiteral("/usr/bin/orvanta"));
    EXPECT_TRUE(report.written.isEmpty());
    // As many failures as a successful install writes files, so the first one does not end the
    // attempt.
    EXPECT_EQ(report.failures.size(), 3);
}

TEST(DirectionSettings, WrittenForEveryLanguageTrueOnlyForHebrew) {
    for (const AppLocale locale : AppLocale::allCases) {
        // Set first, because the call below takes no argument and has to go by the current
        // language.
        L10n::setCurrent(locale);
        AppShell::writeDirectionSettings();
        QSettings settings;
        EXPECT_EQ(settings.value(QStringLiteral("AppleTextDirection")).toBool(), locale.isRTL());
        EXPECT_EQ(settings.value(QStringLiteral("NSForceRightToLeftWritingDirection")).toBool(),
                  locale.isRTL());
    }
    // The language is shared by the whole process, so it is put back for the tests that follow.
    L10n::setCurrent(AppLocale::en);
}

} // namespace
} // namespace ov::test
