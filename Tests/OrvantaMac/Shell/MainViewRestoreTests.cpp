// A backup file opened from the file manager (or handed over by a second start) reaches the main window
// through the shell: a show backup is offered and imported as a show, a system backup is offered and restored
// as the whole station, each with its own question and outcome; a file that is neither is refused with the
// reason before any question, and nothing changes.

#include "QtWarnings.hpp"
#include "ShellTestSupport.hpp"

#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"

#include "OVLocale/L10n.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>

namespace ov::test {
namespace {

// The station's archives as the running model exports them.
struct Archives {
    Bytes show;
    Bytes system;
};

enum class Expect { showImport, systemRestore, refused };

struct RestoreCase {
    const char* name;
    std::function<Bytes(const Archives&)> bytes;
    Expect expect;
    const char* refusal; // the reason's catalog key when refused
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kRenamed = "Renamed after the backup";

class MainViewRestore : public ShellFixture, public ::testing::WithParamInterface<RestoreCase> {
protected:
    // A running server, its two archives, and afterwards a show renamed and an account added, so that an
    // import shows which of them it replaced.
    void bootAndBackUp() {
        AppModel& model = makeModel();
        bool booted = false;
        model.boot([&] { booted = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return booted && model.show().has_value(); }, kWaitMs));
        ASSERT_TRUE(model.serverRunning());
        originalName_ = model.show()->name;

        std::optional<std::optional<Bytes>> show, system;
        model.exportShowBackup([&](std::optional<Bytes> bytes) { show = std::move(bytes); });
        model.exportSystemBackup([&](std::optional<Bytes> bytes) { system = std::move(bytes); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return show && system; }, kWaitMs));
        ASSERT_TRUE(*show && *system);
        archives_ = {std::move(**show), std::move(**system)};

        std::optional<std::optional<std::string>> renamed, saved;
        model.renameShow(model.show()->id, kRenamed, [&](std::optional<std::string> f) { renamed = f; });
        model.saveManagerAccount({"acc-after", "Dana", "dana", "admin", {}, {}, true},
                                 std::string("secret-pass"),
                                 [&](std::optional<std::string> f) { saved = f; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return renamed && saved; }, kWaitMs));
        ASSERT_FALSE(*renamed) << **renamed;
        ASSERT_FALSE(*saved) << **saved;
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.show() && model.show()->name == kRenamed; }, kWaitMs));
    }

    // The accounts as the store holds them now.
    std::vector<std::string> accountIds() {
        bool pulled = false;
        model_->refreshManagerAccounts([&] { pulled = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return pulled; }, kWaitMs));
        std::vector<std::string> ids;
        for (const auto& account : model_->managerAccounts())
            ids.push_back(account.id);
        return ids;
    }

    static QMessageBox* box(AppShell& shell, const char* name) {
        return shell.mainWindow()->findChild<QMessageBox*>(QLatin1String(name));
    }

    Archives archives_;
    std::string originalName_;
};

Bytes randomBytes() {
    std::mt19937 generator(4107);
    Bytes out(2048);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(generator());
    out[0] = 0x9c;
    return out;
}

TEST_P(MainViewRestore, TheFileDecidesTheImportTheQuestionAndTheOutcome) {
    const RestoreCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(bootAndBackUp());
    QtWarnings warnings;
    AppShell& shell = makeShell();
    shell.showMainWindow();
    const Bytes bytes = c.bytes(archives_);
    shell.openBackup(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    MainView* view = shell.mainWindow()->view();

    if (c.expect == Expect::refused) {
        QMessageBox* refusal = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = box(shell, "restoreRefused")); }, kWaitMs));
        EXPECT_EQ(view->restoreQuestion(), nullptr) << "the operator was asked about a file no import takes";
        EXPECT_FALSE(model_->openedBackupData());
        EXPECT_EQ(refusal->text(), catalog("p.restore.refusedTitle"));
        EXPECT_EQ(refusal->informativeText(), catalog(c.refusal));
        EXPECT_EQ(refusal->textFormat(), Qt::PlainText);
        refusal->close();
        // Nothing was imported: the renamed show runs and the account is there.
        EXPECT_EQ(model_->show()->name, kRenamed);
        EXPECT_EQ(accountIds(), std::vector<std::string>{"acc-after"});
        EXPECT_EQ(box(shell, "restoreOutcome"), nullptr);
        EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
        return;
    }

    const bool system = c.expect == Expect::systemRestore;
    QMessageBox* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = view->restoreQuestion()); }, kWaitMs));
    EXPECT_EQ(question->text(), catalog(system ? "p.restore.openedSystemTitle" : "p.restore.openedTitle"));
    QTest::mouseClick(question->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm")),
                      Qt::LeftButton);
    QMessageBox* outcome = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (outcome = box(shell, "restoreOutcome")); }, kWaitMs));
    EXPECT_EQ(outcome->text(), catalog(system ? "p.shows.systemRestored" : "p.restore.done"))
        << outcome->informativeText().toStdString();
    EXPECT_EQ(outcome->informativeText(),
              catalog(system ? "p.restore.systemDoneBody" : "p.restore.doneBody"));
    outcome->close();

    // Both bring the backed-up show back; only the system restore replaces the accounts.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return model_->show() && model_->show()->name == originalName_; }, kWaitMs))
        << model_->show()->name;
    EXPECT_EQ(accountIds(), system ? std::vector<std::string>{} : std::vector<std::string>{"acc-after"});
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainViewRestore,
    ::testing::Values(
        RestoreCase{"ShowBackup", [](const Archives& a) { return a.show; }, Expect::showImport, nullptr},
        RestoreCase{"SystemBackup", [](const Archives& a) { return a.system; }, Expect::systemRestore,
                    nullptr},
        RestoreCase{"Empty", [](const Archives&) { return Bytes{}; }, Expect::refused, "p.restore.emptyFile"},
        RestoreCase{"Random", [](const Archives&) { return randomBytes(); }, Expect::refused,
                    "p.restore.notBackup"},
        RestoreCase{"JsonOfAnotherFormat",
                    [](const Archives&) {
                        return toBytes(
                            R"({"format": "tessavane-orvanta-setlist", "items": [], "version": 1})");
                    },
                    Expect::refused, "p.restore.notBackup"},
        RestoreCase{
            "ShowBackupCutShort",
            [](const Archives& a) { return Bytes(a.show.begin(), a.show.begin() + a.show.size() / 2); },
            Expect::refused, "p.restore.damaged"},
        RestoreCase{"SystemBackupCutShort",
                    [](const Archives& a) { return Bytes(a.system.begin(), a.system.end() - 16); },
                    Expect::refused, "p.restore.damaged"},
        // Whole, but in a container version this build cannot open.
        RestoreCase{"SystemBackupOfANewerVersion",
                    [](const Archives& a) {
                        Bytes bytes = a.system;
                        bytes.at(4) = 2;
                        return bytes;
                    },
                    Expect::refused, "p.restore.newerVersion"}),
    [](const auto& info) { return std::string(info.param.name); });

using MainViewRestoreQuestion = ShellFixture;

// The model holds the latest file opened: a question still up follows it, and a refused one takes it down.
TEST_F(MainViewRestoreQuestion, FollowsTheLatestFileOpened) {
    AppShell& shell = makeShell();
    shell.showMainWindow();
    MainView* view = shell.mainWindow()->view();
    const auto open = [&](const std::string& bytes) { model_->setOpenedBackupData(toBytes(bytes)); };
    const std::string show =
        R"({"exportedAt": "2026-03-14T19:05:00Z", "format": "tessavane-orvanta-show", "show": {}, "version": 1})";
    std::string sealed("TOVX\1\0\0\0\0\1x", 11);
    sealed += std::string(32, '\0');

    open(show);
    // The box deletes itself once closed.
    const QPointer<QMessageBox> question = view->restoreQuestion();
    ASSERT_FALSE(question.isNull());
    EXPECT_EQ(question->text(), catalog("p.restore.openedTitle"));
    open(sealed);
    EXPECT_EQ(view->restoreQuestion(), question.data());
    EXPECT_EQ(question->text(), catalog("p.restore.openedSystemTitle"));

    open("not a backup");
    EXPECT_EQ(view->restoreQuestion(), nullptr);
    EXPECT_FALSE(model_->openedBackupData());
    QMessageBox* refusal = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (refusal = shell.mainWindow()->findChild<QMessageBox*>(QStringLiteral("restoreRefused")));
        },
        kWaitMs));
    EXPECT_EQ(refusal->informativeText(), catalog("p.restore.notBackup"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !question || !question->isVisible(); }, kWaitMs));
}

} // namespace
} // namespace ov::test
