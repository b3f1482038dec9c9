// A backup file opened from the file manager (or handed over by a second start) reaches the main window
// through the shell: a show backup is offered and imported as a show, a system backup is offered and restored
// as the whole station, each with its own question and outcome; a file that is neither is refused with the
// reason before any question, and nothing changes. The question comes up by itself: its safe answer is the
// default, nothing answers it in its first second, and neither the refusal nor the outcome closes unread.

#include "QtWarnings.hpp"
#include "ShellTestSupport.hpp"
#include "Support/Pictures.hpp"

#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"

#include "OVLocale/L10n.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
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
    ASSERT_TRUE(waitTakesAnswers(question));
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

// The model holds the latest file opened: a question still up follows it, with a first second of its own
// for the new file, and a refused one takes it down.
TEST_F(MainViewRestoreQuestion, FollowsTheLatestFileOpened) {
    QuestionClock clock;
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
    clock.passFirstSecond();
    ASSERT_TRUE(waitTakesAnswers(question));
    open(sealed);
    EXPECT_EQ(view->restoreQuestion(), question.data());
    EXPECT_EQ(question->text(), catalog("p.restore.openedSystemTitle"));
    EXPECT_FALSE(takesAnswers(*question))
        << "the question about the new file took the answer for the old one";
    QTest::mouseClick(question->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm")),
                      Qt::LeftButton);
    EXPECT_TRUE(model_->openedBackupData());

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

// ---- The question comes up by itself
// ------------------------------------------------------------------------------------------------

// A file manager or a second start hands the file over while the operator types elsewhere: the question
// comes up over that. Return, Enter and Escape keep things as they are; only a click on "Restore &
// Replace", or a key on it once the operator put the focus there, restores; and nothing answers the
// question during its first second on screen.

enum class RestoreInput {
    keyReturn,
    keyEnter,
    keyEscape,
    clickConfirm,
    clickCancel,
    returnOnConfirm,
    spaceOnConfirm
};
enum class RestoreEnd { stillAsked, kept, restored };

struct RestoreInputCase {
    const char* name;
    RestoreInput input;
    // Milliseconds after the question came up.
    std::int64_t atMs;
    RestoreEnd end;
};

void PrintTo(const RestoreInputCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kShowBackup =
    R"({"exportedAt": "2026-03-14T19:05:00Z", "format": "tessavane-orvanta-show", "show": {}, "version": 1})";

class RestoreQuestionInput : public ShellFixture, public ::testing::WithParamInterface<RestoreInputCase> {
protected:
    // The main window in front, and the question about a show backup handed over to it.
    QMessageBox* handOver(AppShell& shell) {
        shell.showMainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
        shell.openBackup(QByteArray::fromStdString(kShowBackup));
        QMessageBox* question = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return (question = shell.mainWindow()->view()->restoreQuestion()) && question->isVisible();
            },
            kWaitMs));
        return question;
    }

    QuestionClock clock_;
};

void answerRestore(QMessageBox* question, RestoreInput input) {
    QWindow* window = question->windowHandle();
    auto* confirm = question->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm"));
    auto* cancel = question->findChild<QAbstractButton*>(QStringLiteral("restoreCancel"));
    const auto focusConfirm = [&] {
        for (int i = 0; i < 6 && QApplication::focusWidget() != confirm; ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), confirm) << "Tab never reached Restore & Replace";
    };
    switch (input) {
    case RestoreInput::keyReturn:
        QTest::keyClick(window, Qt::Key_Return);
        break;
    case RestoreInput::keyEnter:
        QTest::keyClick(window, Qt::Key_Enter);
        break;
    case RestoreInput::keyEscape:
        QTest::keyClick(window, Qt::Key_Escape);
        break;
    case RestoreInput::clickConfirm:
        QTest::mouseClick(confirm, Qt::LeftButton);
        break;
    case RestoreInput::clickCancel:
        QTest::mouseClick(cancel, Qt::LeftButton);
        break;
    case RestoreInput::returnOnConfirm:
        ASSERT_NO_FATAL_FAILURE(focusConfirm());
        QTest::keyClick(window, Qt::Key_Return);
        break;
    case RestoreInput::spaceOnConfirm:
        ASSERT_NO_FATAL_FAILURE(focusConfirm());
        QTest::keyClick(window, Qt::Key_Space);
        break;
    }
    QApplication::processEvents();
}

TEST_P(RestoreQuestionInput, OnlyADeliberateConfirmRestoresAndNothingAnswersTheFirstSecond) {
    const RestoreInputCase& c = GetParam();
    QtWarnings warnings;
    AppShell& shell = makeShell();
    const QPointer<QMessageBox> question = handOver(shell);
    ASSERT_FALSE(question.isNull());
    auto* confirm = question->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm"));
    auto* cancel = question->findChild<QAbstractButton*>(QStringLiteral("restoreCancel"));
    ASSERT_TRUE(confirm && cancel);
    // Cancel is what Return presses, as Escape does.
    EXPECT_EQ(question->defaultButton(), cancel);
    EXPECT_EQ(question->escapeButton(), cancel);
    // Not yet answerable, and shown so: greyed out, and read as unavailable.
    for (QAbstractButton* button : {confirm, cancel}) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        EXPECT_TRUE(readsUnavailable(button)) << button->objectName().toStdString();
    }

    clock_.nowMs += c.atMs;
    if (c.atMs >= live::QuestionHold::answerDelayMs) {
        ASSERT_TRUE(waitTakesAnswers(question));
        EXPECT_FALSE(readsUnavailable(confirm));
        // The focus is on the safe answer.
        EXPECT_EQ(QApplication::focusWidget(), cancel);
    } else {
        // However long the machine takes, the clock says the first second has not passed.
        ASSERT_TRUE(holdLooked(*question));
        EXPECT_FALSE(takesAnswers(*question));
    }
    ASSERT_NO_FATAL_FAILURE(answerRestore(question, c.input));

    const auto outcome = [&] {
        return shell.mainWindow()->findChild<QMessageBox*>(QStringLiteral("restoreOutcome"));
    };
    switch (c.end) {
    case RestoreEnd::stillAsked:
        EXPECT_TRUE(question && question->isVisible()) << "answered in its first second";
        EXPECT_TRUE(model_->openedBackupData());
        EXPECT_EQ(outcome(), nullptr);
        // Once its first second has passed, Return keeps things as they are.
        clock_.passFirstSecond();
        ASSERT_TRUE(waitTakesAnswers(question));
        QTest::keyClick(question->windowHandle(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !question || !question->isVisible(); }, kWaitMs));
        EXPECT_FALSE(model_->openedBackupData());
        EXPECT_EQ(outcome(), nullptr) << "Return restored";
        break;
    case RestoreEnd::kept:
        ASSERT_TRUE(QTest::qWaitFor([&] { return !question || !question->isVisible(); }, kWaitMs));
        EXPECT_FALSE(model_->openedBackupData()) << "the file is still offered";
        settleLayouts();
        EXPECT_EQ(outcome(), nullptr) << "restored";
        break;
    case RestoreEnd::restored: {
        // The restore ran: without a server it fails, and says so.
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = outcome()); }, kWaitMs));
        EXPECT_EQ(box->text(), catalog("p.restore.failed"));
        EXPECT_EQ(box->informativeText(), catalog("p.app.serverNotUp"));
        EXPECT_FALSE(model_->openedBackupData());
        break;
    }
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreQuestionInput,
    ::testing::Values(
        // Within the first second nothing answers, whatever it is.
        RestoreInputCase{"Return_At150ms", RestoreInput::keyReturn, 150, RestoreEnd::stillAsked},
        RestoreInputCase{"Enter_At150ms", RestoreInput::keyEnter, 150, RestoreEnd::stillAsked},
        RestoreInputCase{"Escape_At150ms", RestoreInput::keyEscape, 150, RestoreEnd::stillAsked},
        RestoreInputCase{"ClickConfirm_At0ms", RestoreInput::clickConfirm, 0, RestoreEnd::stillAsked},
        RestoreInputCase{"ClickConfirm_At999ms", RestoreInput::clickConfirm, 999, RestoreEnd::stillAsked},
        RestoreInputCase{"ClickCancel_At150ms", RestoreInput::clickCancel, 150, RestoreEnd::stillAsked},
        // Afterwards Return, Enter and Escape keep things as they are...
        RestoreInputCase{"Return_At1_2s", RestoreInput::keyReturn, 1200, RestoreEnd::kept},
        RestoreInputCase{"Enter_At1_2s", RestoreInput::keyEnter, 1200, RestoreEnd::kept},
        RestoreInputCase{"Escape_At1_2s", RestoreInput::keyEscape, 1200, RestoreEnd::kept},
        RestoreInputCase{"ClickCancel_At1_2s", RestoreInput::clickCancel, 1200, RestoreEnd::kept},
        // ...and only a click on "Restore & Replace", or a key on it with the focus there, restores.
        RestoreInputCase{"ClickConfirm_At1_2s", RestoreInput::clickConfirm, 1200, RestoreEnd::restored},
        RestoreInputCase{"ReturnOnConfirm_At1_2s", RestoreInput::returnOnConfirm, 1200, RestoreEnd::restored},
        RestoreInputCase{"SpaceOnConfirm_At1_2s", RestoreInput::spaceOnConfirm, 1200, RestoreEnd::restored}),
    [](const auto& info) { return std::string(info.param.name); });

// The notices that come up by themselves (a file no import takes, the outcome of a restore that ends
// later) take no key in their first second either: a Return meant for the page does not close them unread.
struct NoticeCase {
    const char* name;
    const char* box;
    // Brings the notice up.
    void (*raise)(AppShell&, QuestionClock&);
};

const NoticeCase kNotices[] = {
    {"Refusal", "restoreRefused",
     [](AppShell& shell, QuestionClock&) { shell.openBackup(QByteArray("not a backup")); }},
    {"Outcome", "restoreOutcome",
     [](AppShell& shell, QuestionClock& clock) {
         shell.openBackup(QByteArray::fromStdString(kShowBackup));
         QMessageBox* question = nullptr;
         ASSERT_TRUE(QTest::qWaitFor(
             [&] { return (question = shell.mainWindow()->view()->restoreQuestion()) != nullptr; }, kWaitMs));
         clock.passFirstSecond();
         ASSERT_TRUE(waitTakesAnswers(question));
         QTest::mouseClick(question->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm")),
                           Qt::LeftButton);
     }},
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
    *os << c.name;
}

class RestoreNotice : public ShellFixture, public ::testing::WithParamInterface<NoticeCase> {
protected:
    QuestionClock clock_;
};

TEST_P(RestoreNotice, TakesNoKeyInItsFirstSecond) {
    const NoticeCase& c = GetParam();
    AppShell& shell = makeShell();
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    ASSERT_NO_FATAL_FAILURE(c.raise(shell, clock_));
    QPointer<QMessageBox> box;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            box = shell.mainWindow()->findChild<QMessageBox*>(QLatin1String(c.box));
            return box && box->isVisible();
        },
        kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));

    clock_.nowMs += 150;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTest::keyClick(box->windowHandle(), key);
        QApplication::processEvents();
        ASSERT_TRUE(box && box->isVisible()) << "closed unread in its first second";
    }
    EXPECT_FALSE(takesAnswers(*box));

    clock_.passFirstSecond();
    ASSERT_TRUE(waitTakesAnswers(box));
    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreNotice, ::testing::ValuesIn(kNotices),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures of the question and of the refusal in their first second (their buttons inactive) and once they
// take answers (the focus on the safe answer), in English on the dark scheme and in Hebrew on the light one.
struct RestorePictureCase {
    const char* name;
    AppLocale::Case locale;
    const char* theme;
};

class RestoreQuestionPictures : public ShellFixture,
                                public ::testing::WithParamInterface<RestorePictureCase> {
protected:
    QuestionClock clock_;
};

TEST_P(RestoreQuestionPictures, OfTheQuestion) {
    const RestorePictureCase& c = GetParam();
    makeModel();
    LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
    AppShell& shell = makeShell();
    shell.applyLanguage();
    model_->setPanelTheme(c.theme);
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.mainWindow()));
    // A system backup: the longer question.
    std::string sealed("TOVX\1\0\0\0\0\1x", 11);
    sealed += std::string(32, '\0');
    model_->setOpenedBackupData(toBytes(sealed));
    QMessageBox* question = shell.mainWindow()->view()->restoreQuestion();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
    settleLayouts();
    EXPECT_EQ(question->layoutDirection(), AppLocale(c.locale).isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    const QString name = QStringLiteral("restore-question-") +
                         QString::fromLatin1(c.name).replace(QLatin1Char('_'), QLatin1Char('-'));
    ASSERT_FALSE(
        picture(*question, QStringLiteral(OV_PICTURE_DIR), name + QStringLiteral("-first-second")).isEmpty());
    clock_.passFirstSecond();
    ASSERT_TRUE(waitTakesAnswers(question));
    settleLayouts();
    ASSERT_FALSE(picture(*question, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
    // Every button's label whole.
    for (QAbstractButton* button : question->buttons())
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();

    // A file no import takes comes next: the question goes, and the refusal, held as well, says why.
    model_->setOpenedBackupData(toBytes("not a backup"));
    QMessageBox* refusal = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            refusal = shell.mainWindow()->findChild<QMessageBox*>(QStringLiteral("restoreRefused"));
            return refusal && refusal->isVisible();
        },
        kWaitMs));
    settleLayouts();
    EXPECT_FALSE(takesAnswers(*refusal));
    const QString refused = QStringLiteral("restore-refused-") +
                            QString::fromLatin1(c.name).replace(QLatin1Char('_'), QLatin1Char('-'));
    ASSERT_FALSE(picture(*refusal, QStringLiteral(OV_PICTURE_DIR), refused + QStringLiteral("-first-second"))
                     .isEmpty());
    clock_.passFirstSecond();
    ASSERT_TRUE(waitTakesAnswers(refusal));
    settleLayouts();
    ASSERT_FALSE(picture(*refusal, QStringLiteral(OV_PICTURE_DIR), refused).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreQuestionPictures,
                         ::testing::Values(RestorePictureCase{"en_dark", AppLocale::Case::en, "dark"},
                                           RestorePictureCase{"he_light", AppLocale::Case::he, "light"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
