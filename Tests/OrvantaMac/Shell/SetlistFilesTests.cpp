// The setlist editor's paste sheet, export and import over a real model, engine and store, with the file
// dialogs and the question answered by the test.

#include "QtWarnings.hpp"
#include "SetlistFilesTestSupport.hpp"

#include "../../Support/Pictures.hpp"
#include "../SetlistCore/SetlistFixtures.hpp"
#include "Support/Files.hpp"

#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/SetlistCore/SetlistFiles.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVLocale/LocaleSwitch.hpp"

#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QThreadPool>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using setlist::SetlistFileActions;
using setlist::SetlistPasteSheet;

std::vector<std::string> titlesOf(const std::vector<SetlistItem>& items) {
    std::vector<std::string> titles;
    for (const SetlistItem& item : items)
        titles.push_back(item.title.value_or("<none>") + (item.isDivider() ? " (divider)" : ""));
    return titles;
}

// ---- The sheet alone
// ---------------------------------------------------------------------------------------------

class PasteSheet : public ::testing::Test {
protected:
    void SetUp() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

TEST_F(PasteSheet, AddIsDisabledWhileTheTextIsBlank) {
    struct Case {
        const char* name;
        QString text;
        bool enabled;
    };
    const Case cases[] = {
        {"empty", QString(), false},
        {"spaces", QStringLiteral("   "), false},
        {"tabs and line breaks", QStringLiteral("\t\n \r\n\t"), false},
        {"no-break and ideographic spaces", QStringLiteral("\u00a0\u3000\n"), false},
        {"a word", QStringLiteral("x"), true},
        {"a numbered line among blank ones", QStringLiteral("\n  1. Intro 1:30 \n\n"), true},
        // Enabled: what the line gives is for the parser to say (nothing, here).
        {"numbering only", QStringLiteral("1.\n2)"), true},
    };
    SetlistPasteSheet sheet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet.setText(c.text);
        EXPECT_EQ(sheet.addButton()->isEnabled(), c.enabled);
    }
    // Typing into a blank sheet enables it, deleting disables it again.
    sheet.setText(QString());
    QTest::keyClicks(sheet.editor(), QStringLiteral("A"));
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    QTest::keyClick(sheet.editor(), Qt::Key_Backspace);
    EXPECT_FALSE(sheet.addButton()->isEnabled());
}

TEST_F(PasteSheet, EscapeAndCancelCloseWithoutAdding) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        QWidget window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
        auto* sheet = new SetlistPasteSheet(&window);
        QSignalSpy added(sheet, &SetlistPasteSheet::addRequested);
        QSignalSpy finished(sheet, &QDialog::finished);
        sheet->open();
        sheet->setText(QStringLiteral("1. Intro 1:30"));
        if (escape)
            QTest::keyClick(sheet->editor(), Qt::Key_Escape);
        else
            sheet->cancelButton()->click();
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(added.count(), 0);
    }
}

// ---- Paste over the model
// ----------------------------------------------------------------------------------------

class SetlistPasteStation : public SetlistFilesStation {};

TEST_F(SetlistPasteStation, AppendsTheListAndReportsOnceSaved) {
    bootEditor();
    putSetlist({setlistSong("song-FIRST", "Soundcheck", 60)});
    SetlistFileActions& actions = makeActions();

    SetlistPasteSheet* sheet = actions.openPasteSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // A new sheet starts empty, with its button off.
    EXPECT_TRUE(sheet->text().isEmpty());
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    sheet->setText(QStringLiteral("---- Act II ----\r\n1. Intro 1:30\r\n\r\n  2) Ballad   4:05  \r\nEncore"));
    const QPointer<SetlistPasteSheet> open = sheet;
    sheet->addButton()->click();
    // The sheet stays, its text unchanged and not to be changed, while the list is on its way.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saving());
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    EXPECT_TRUE(sheet->editor()->isReadOnly());

    waitForFlashes(1);
    EXPECT_TRUE(!open || !open->isVisible()) << "the sheet stayed open after the list was stored";
    ASSERT_EQ(flashes_.size(), 1u);
    // Songs are counted: the divider is none.
    EXPECT_EQ(flashes_[0].text, catalogText("p.setlist.pastedCount", {{"n", "3"}}));
    EXPECT_FALSE(flashes_[0].error);
    EXPECT_TRUE(flashes_[0].savesAnswered) << "the count was shown before the save went through";
    const std::vector<SetlistItem> items = engineItems();
    EXPECT_EQ(titlesOf(items),
              (std::vector<std::string>{"Soundcheck", "Act II (divider)", "Intro", "Ballad", "Encore"}));
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].id, "song-FIRST");
    EXPECT_EQ(items[3].durationSec, 245);
    // The sheet has gone; the next opening is a new, empty one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(actions.pasteSheet(), nullptr);
    EXPECT_TRUE(actions.openPasteSheet()->text().isEmpty());
}

// A sheet closed without adding keeps its text for the next opening, whatever closed it (Escape, Cancel, the
// page going with the sheet open): until the list is added or the operator empties the sheet.
TEST_F(SetlistPasteStation, TheTextOfASheetClosedWithoutAddingWaitsForTheNextOpening) {
    bootEditor();
    putSetlist({setlistSong("song-FIRST", "Soundcheck", 60)});
    // Typed line by line, Return ending each.
    QStringList lines;
    for (int i = 1; i <= 19; ++i)
        lines << QStringLiteral("%1. Song %1 3:%2").arg(i).arg(10 + i);
    const QString typed = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const auto typeLines = [](SetlistPasteSheet* sheet, const QStringList& typedLines) {
        for (const QString& line : typedLines) {
            QTest::keyClicks(sheet->editor(), line);
            QTest::keyClick(sheet->editor(), Qt::Key_Return);
        }
    };
    struct Case {
        const char* name;
        std::function<void(SetlistPasteSheet*)> close;
    };
    const Case cases[] = {
        {"Escape", [](SetlistPasteSheet* sheet) { QTest::keyClick(sheet->editor(), Qt::Key_Escape); }},
        {"Cancel", [](SetlistPasteSheet* sheet) { sheet->cancelButton()->click(); }},
        // The page (and its tools) go while the sheet is open: a switch of section or of language.
        {"the page going", [this](SetlistPasteSheet*) { host_.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetlistFileActions& actions = makeActions();
        SetlistPasteSheet* sheet = actions.openPasteSheet();
        ASSERT_TRUE(sheet->text().isEmpty());
        typeLines(sheet, lines);
        ASSERT_EQ(sheet->text(), typed);
        c.close(sheet);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetlistFileActions& later = host_ ? actions : makeActions();
        ASSERT_EQ(later.pasteSheet(), nullptr);

        // The next opening has the text, the cursor at its end: the operator goes on where they stopped.
        SetlistPasteSheet* again = later.openPasteSheet();
        EXPECT_EQ(again->text(), typed);
        EXPECT_TRUE(again->addButton()->isEnabled());
        EXPECT_EQ(again->editor()->textCursor().position(),
                  again->editor()->document()->characterCount() - 1);
        QTest::keyClicks(again->editor(), QStringLiteral("20. Song 20"));
        again->reject();
        EXPECT_EQ(later.openPasteSheet()->text(), typed + QStringLiteral("20. Song 20"));

        // Emptied by the operator, it stays empty.
        SetlistPasteSheet* emptied = later.pasteSheet();
        emptied->editor()->selectAll();
        QTest::keyClick(emptied->editor(), Qt::Key_Delete);
        emptied->reject();
        EXPECT_TRUE(later.openPasteSheet()->text().isEmpty());
        later.pasteSheet()->reject();
        host_.reset();
    }
    // Nothing was added meanwhile.
    EXPECT_EQ(titlesOf(engineItems()), std::vector<std::string>{"Soundcheck"});

    // A refused list stays a draft; once added, it is no draft any more.
    SetlistFileActions& actions = makeActions();
    SetlistPasteSheet* sheet = actions.openPasteSheet();
    typeLines(sheet, {QStringLiteral("1."), QStringLiteral("2)")});
    sheet->addButton()->click();
    ASSERT_TRUE(sheet->refusalLine()->isVisible());
    QTest::keyClick(sheet->editor(), Qt::Key_Escape);
    sheet = actions.openPasteSheet();
    EXPECT_EQ(sheet->text(), QStringLiteral("1.\n2)\n"));
    sheet->setText(QStringLiteral("Intro 1:30\nBallad"));
    sheet->addButton()->click();
    waitForFlashes(1);
    EXPECT_EQ(flashes_.back().text, catalogText("p.setlist.pastedCount", {{"n", "2"}}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(actions.openPasteSheet()->text().isEmpty());
    EXPECT_EQ(titlesOf(engineItems()), (std::vector<std::string>{"Soundcheck", "Intro", "Ballad"}));
}

// What the setlist cannot take is said in the sheet, which stays open with the pasted text and its cursor
// on the line named; nothing is saved or flashed, and the talk bar's line keeps what it said.
TEST_F(SetlistPasteStation, ARefusalShowsInTheSheetWithTheTextKept) {
    bootEditor();
    std::vector<SetlistItem> fifteen;
    for (int i = 1; i <= 15; ++i)
        fifteen.push_back(setlistSong("song-" + std::to_string(i), "Song " + std::to_string(i)));
    std::vector<SetlistItem> nearlyFull;
    for (int i = 1; i <= 297; ++i)
        nearlyFull.push_back(setlistSong("song-" + std::to_string(i), "Song " + std::to_string(i)));
    const QString longTitle(201, QLatin1Char('x'));
    QString eleven;
    for (int i = 1; i <= 11; ++i)
        eleven += (i == 7 ? longTitle : QStringLiteral("%1. Song %1 3:00").arg(i)) + QLatin1Char('\n');
    const auto place = [](int n) { return L10n::t("p.setlist.placeLine", {{"n", std::to_string(n)}}); };
    struct Case {
        const char* name;
        std::vector<SetlistItem> before;
        QString text;
        QString refusal;
        std::optional<int> line; // where the cursor goes
    };
    const Case cases[] = {
        // The line of the pasted text, not the place the song would take in the setlist (22).
        {"a title too long among ten good lines", fifteen, eleven,
         catalogText("p.setlist.refusedTitle", {{"place", place(7)}, {"n", "200"}}), 7},
        {"a song over six hours", fifteen, QStringLiteral("One 3:00\n\nLong one 400:00"),
         catalogText("p.setlist.refusedDuration", {{"place", place(3)}, {"hours", "6"}}), 3},
        {"more lines than the list has room for", nearlyFull, QStringLiteral("One\nTwo\n\nThree\nFour"),
         catalogText("p.setlist.tooManyItems", {{"n", "300"}, {"line", "5"}}), 5},
        {"nothing detected", fifteen, QStringLiteral("1.\n2)"), catalogText("p.setlist.pasteNoSongs"),
         std::nullopt},
        // Shift+Return breaks a line inside a paragraph: it counts as a line, like the others.
        {"a title too long after a line broken inside its paragraph", fifteen,
         QStringLiteral("One") + QChar(QChar::LineSeparator) + QStringLiteral("Two\n") + longTitle +
             QStringLiteral("\nFour"),
         catalogText("p.setlist.refusedTitle", {{"place", place(3)}, {"n", "200"}}), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putSetlist(c.before);
        SetlistFileActions& actions = makeActions();
        model_->setStatusMessage(std::string("The talk bar's own line"));
        const std::int64_t epoch = engineRead<std::int64_t>(*model_->engine(), &ShowEngine::configEpoch);
        flashes_.clear();
        saves_ = 0;

        SetlistPasteSheet* sheet = actions.openPasteSheet();
        sheet->setText(c.text);
        sheet->addButton()->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(actions.pasteSheet(), sheet);
        // The editor gives a line broken inside a paragraph back as a line feed.
        const QString kept = QString(c.text).replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
        EXPECT_EQ(sheet->text(), kept);
        EXPECT_TRUE(sheet->refusalLine()->isVisible());
        EXPECT_EQ(sheet->refusalLine()->text(), c.refusal);
        EXPECT_EQ(sheet->refusalLine()->tone(), Token::danger);
        EXPECT_EQ(sheet->refusalLine()->accessibleName(), c.refusal);
        if (c.line) {
            // The cursor stands at the start of the line named.
            const int at = sheet->editor()->textCursor().position();
            EXPECT_TRUE(at == 0 || kept.at(at - 1) == QLatin1Char('\n')) << at;
            EXPECT_EQ(kept.mid(at).section(QLatin1Char('\n'), 0, 0),
                      kept.section(QLatin1Char('\n'), *c.line - 1, *c.line - 1));
            if (!c.text.contains(QChar(QChar::LineSeparator))) {
                EXPECT_EQ(sheet->editor()->textCursor().blockNumber(), *c.line - 1);
            }
        }
        EXPECT_TRUE(sheet->addButton()->isEnabled()) << "the corrected list could not be added again";
        EXPECT_FALSE(sheet->editor()->isReadOnly());
        // The whole sheet stays in its window.
        EXPECT_LE(sheet->refusalLine()->geometry().bottom(), sheet->addButton()->geometry().top());
        EXPECT_LE(sheet->addButton()->geometry().bottom(), sheet->height());
        EXPECT_TRUE(flashes_.empty());
        EXPECT_EQ(saves_, 0u);
        EXPECT_EQ(model_->statusMessage(), std::string("The talk bar's own line"));
        EXPECT_EQ(engineItems(), c.before);
        EXPECT_EQ(engineRead<std::int64_t>(*model_->engine(), &ShowEngine::configEpoch), epoch);
        sheet->reject();
        host_.reset();
    }
}

TEST_F(SetlistPasteStation, ACorrectedListGoesInAndTheRefusalGoes) {
    bootEditor();
    putSetlist({setlistSong("song-FIRST", "Soundcheck", 60)});
    SetlistFileActions& actions = makeActions();
    SetlistPasteSheet* sheet = actions.openPasteSheet();
    sheet->setText(QStringLiteral("One\n") + QString(201, QLatin1Char('x')) + QStringLiteral("\nThree"));
    sheet->addButton()->click();
    ASSERT_TRUE(sheet->refusalLine()->isVisible());
    // The operator replaces line 2, where the cursor stands, and adds again.
    QTextCursor cursor = sheet->editor()->textCursor();
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("Two"));
    sheet->editor()->setTextCursor(cursor);
    EXPECT_EQ(sheet->text(), QStringLiteral("One\nTwo\nThree"));
    const QPointer<SetlistPasteSheet> open = sheet;
    sheet->addButton()->click();
    EXPECT_FALSE(sheet->refusalLine()->isVisible());
    waitForFlashes(1);
    EXPECT_EQ(flashes_[0].text, catalogText("p.setlist.pastedCount", {{"n", "3"}}));
    EXPECT_FALSE(flashes_[0].error);
    EXPECT_TRUE(!open || !open->isVisible());
    EXPECT_EQ(titlesOf(engineItems()), (std::vector<std::string>{"Soundcheck", "One", "Two", "Three"}));
}

// A list the tools found sound that the save refuses all the same: the refusal's text in the sheet, which
// stays open with the list; with the sheet closed meanwhile, on the status line.
TEST_F(SetlistPasteStation, ARefusedSaveIsSaidInTheSheetWhileItIsOpen) {
    bootEditor();
    putSetlist({setlistSong("song-FIRST", "Soundcheck", 60)});
    SetlistFileActions& actions = makeActions();
    model_->setStatusMessage(std::string("The talk bar's own line"));
    refuseSaves_ = "Refused by the show";
    for (const bool closedMeanwhile : {false, true}) {
        SCOPED_TRACE(closedMeanwhile ? "closed meanwhile" : "open");
        flashes_.clear();
        SetlistPasteSheet* sheet = actions.openPasteSheet();
        const QPointer<SetlistPasteSheet> open = sheet;
        sheet->setText(QStringLiteral("1. Intro 1:30\n2. Ballad"));
        sheet->addButton()->click();
        if (closedMeanwhile) sheet->reject();
        settle();
        if (closedMeanwhile) {
            ASSERT_EQ(flashes_.size(), 1u);
            EXPECT_EQ(flashes_[0].text, QStringLiteral("Refused by the show"));
            EXPECT_TRUE(flashes_[0].error);
        } else {
            ASSERT_TRUE(open);
            EXPECT_TRUE(open->isVisible());
            EXPECT_FALSE(open->saving());
            EXPECT_EQ(open->text(), QStringLiteral("1. Intro 1:30\n2. Ballad"));
            EXPECT_EQ(open->refusalLine()->text(), QStringLiteral("Refused by the show"));
            EXPECT_TRUE(open->refusalLine()->isVisible());
            EXPECT_TRUE(flashes_.empty());
            open->reject();
        }
        EXPECT_EQ(model_->statusMessage(), std::string("The talk bar's own line"));
        EXPECT_EQ(titlesOf(engineItems()), std::vector<std::string>{"Soundcheck"});
    }
}

TEST_F(SetlistPasteStation, AListPastTheSetlistsRoomIsRefusedWhole) {
    bootEditor();
    std::vector<SetlistItem> items;
    for (int i = 1; i <= 298; ++i)
        items.push_back(setlistSong("song-" + std::to_string(i), "Song " + std::to_string(i)));
    putSetlist(items);
    SetlistFileActions& actions = makeActions();
    // Without a sheet open the refusal is flashed.
    const QString refusal = catalogText("p.setlist.tooManyItems", {{"n", "300"}, {"line", "3"}});
    std::string huge;
    for (int i = 0; i < 400000; ++i)
        huge += "Song " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        QString text;
    };
    // Three songs where two fit, and a list of 400 000 lines (read no further than its third song).
    for (const Case& c :
         {Case{"three", QStringLiteral("One\nTwo\nThree")}, Case{"huge", QString::fromStdString(huge)}}) {
        SCOPED_TRACE(c.name);
        flashes_.clear();
        actions.addPasted(c.text);
        ASSERT_EQ(flashes_.size(), 1u);
        EXPECT_EQ(flashes_[0].text, refusal);
        EXPECT_TRUE(flashes_[0].error);
        EXPECT_EQ(saves_, 0u);
    }
    // Two fit exactly: a song and a divider, which is no song.
    flashes_.clear();
    actions.addPasted(QStringLiteral("One\n\n---- Last ----"));
    waitForFlashes(1);
    EXPECT_EQ(flashes_[0].text, catalogText("p.setlist.pastedCount", {{"n", "1"}}));
    EXPECT_EQ(engineItems().size(), 300u);
}

TEST_F(SetlistPasteStation, TheSheetIsRightToLeftInEveryLanguage) {
    bootEditor();
    QtWarnings warnings;
    struct Case {
        AppLocale locale;
        bool dark;
        const char* picture;
    };
    for (const Case& c : {Case{AppLocale::en, true, "setlist-paste-sheet-en-dark"},
                          Case{AppLocale::he, false, "setlist-paste-sheet-he-light"}}) {
        SCOPED_TRACE(c.picture);
        LocaleSwitch::shared().setCurrent(c.locale);
        SetlistFileActions& actions = makeActions({}, c.dark);
        host_->setLayoutDirection(c.locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
        SetlistPasteSheet* sheet = actions.openPasteSheet();
        sheet->setText(QStringLiteral("---- מערכה א׳ ----\n1. פתיחה 3:45\n2) Ballad 4:05\nEncore"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kLiveWaitMs));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

        EXPECT_EQ(sheet->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(sheet->editor()->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(sheet->width(), SetlistPasteSheet::sheetWidth);
        EXPECT_EQ(sheet->editorFrame()->height(), SetlistPasteSheet::editorHeight);
        EXPECT_EQ(Theme::isDark(sheet), c.dark);
        // The title and the hint start at the right edge, inside the inset; the hint wraps, whole.
        const int right = sheet->width() - SetlistPasteSheet::inset;
        EXPECT_EQ(sheet->titleLabel()->geometry().right() + 1, right);
        EXPECT_FALSE(sheet->titleLabel()->isElided());
        EXPECT_FALSE(sheet->hintLabel()->isElided());
        EXPECT_GT(sheet->hintLabel()->height(), QFontMetrics(OV::caption()).height());
        // Top to bottom: title, hint, editor, buttons; "Add to the list" left of "Cancel", both whole.
        EXPECT_LT(sheet->titleLabel()->geometry().bottom(), sheet->hintLabel()->geometry().top());
        EXPECT_LT(sheet->hintLabel()->geometry().bottom(), sheet->editorFrame()->geometry().top());
        EXPECT_LT(sheet->editorFrame()->geometry().bottom(), sheet->addButton()->geometry().top());
        EXPECT_LT(sheet->addButton()->geometry().right(), sheet->cancelButton()->geometry().left());
        EXPECT_EQ(sheet->addButton()->geometry().left(), SetlistPasteSheet::inset);
        EXPECT_FALSE(sheet->addButton()->isElided());
        EXPECT_FALSE(sheet->cancelButton()->isElided());
        EXPECT_LE(sheet->addButton()->geometry().bottom() + 1, sheet->height() - SetlistPasteSheet::inset);
        EXPECT_EQ(sheet->addButton()->label(), catalogText("p.setlist.addToList"));

        // Each pasted line in its own direction, starting at its side: Hebrew at the right, English at the
        // left.
        const QTextDocument* document = sheet->editor()->document();
        const QTextBlock hebrew = document->findBlockByNumber(1);
        const QTextBlock english = document->findBlockByNumber(3);
        EXPECT_EQ(hebrew.textDirection(), Qt::RightToLeft);
        EXPECT_EQ(english.textDirection(), Qt::LeftToRight);
        const qreal middle = document->textWidth() / 2;
        EXPECT_GT(hebrew.layout()->lineAt(0).naturalTextRect().left(), middle);
        EXPECT_LT(english.layout()->lineAt(0).naturalTextRect().right(), middle);

        const QString path = picture(*sheet, QStringLiteral(OV_PICTURE_DIR), QLatin1String(c.picture));
        ASSERT_FALSE(path.isEmpty());
        // The frame's line is drawn in the muted colour at 30 %, over the sheet's background.
        const QImage image = sheet->grab().toImage();
        const QPoint edge =
            sheet->editorFrame()->geometry().topLeft() + QPoint(0, SetlistPasteSheet::editorHeight / 2);
        const QColor line = image.pixelColor(edge * image.devicePixelRatio());
        const QColor background = image.pixelColor((edge - QPoint(6, 0)) * image.devicePixelRatio());
        EXPECT_NE(line, background);
        sheet->reject();
        host_.reset();
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

// ---- Export
// ------------------------------------------------------------------------------------------------------

SystemTime exportTime() {
    return setlisttest::summerTourExportTime();
}

class SetlistExportStation : public SetlistFilesStation {
protected:
    void putSummerTour() { putSetlist(setlisttest::summerTourItems(), setlisttest::summerTourFields()); }
};

TEST_F(SetlistExportStation, WritesTheSetlistFileForItsOwner) {
    bootEditor();
    renameShow("Summer Tour 2026");
    putSummerTour();
    SetlistFileActions::Hooks hooks;
    hooks.clock = [] { return exportTime(); };
    SetlistFileActions& actions = makeActions(hooks);

    const fs::path target = tempFile("tour.json");
    // Replacing a file others could read leaves one only its owner reads.
    writeFile(target, "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    dialogs_.saveChoice = target;
    actions.exportSetlist();
    waitForFlashes(1);
    ASSERT_EQ(dialogs_.saves.size(), 1u);
    EXPECT_EQ(dialogs_.saves[0].proposedName, "setlist-Summer-Tour-2026-2026-12-13.json");
    EXPECT_EQ(dialogs_.saves[0].extensions, std::vector<std::string>{"json"});
    EXPECT_EQ(flashes_[0].text, catalogText("p.setlist.exportedCount", {{"n", "3"}}));
    EXPECT_FALSE(flashes_[0].error);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(target), setlisttest::kSummerTourFile);

    // Cancelled: nothing written, nothing said.
    dialogs_.saveChoice.reset();
    actions.exportSetlist();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.saves.size() == 2; }, kLiveWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(flashes_.size(), 1u);

    // The editor went while the dialog was open: the chosen file is written all the same, silently.
    const fs::path later = tempFile("later.json");
    dialogs_.saveChoice = later;
    actions.exportSetlist();
    host_.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(later); }, kLiveWaitMs));
    EXPECT_EQ(readFile(later), readFile(target));
    EXPECT_EQ(flashes_.size(), 1u);
}

TEST_F(SetlistExportStation, AFailedWriteIsAnErrorNotACount) {
    bootEditor();
    putSummerTour();
    SetlistFileActions& actions = makeActions();
    struct Case {
        const char* name;
        fs::path target;
    };
    // A read-only file system, and a folder that is not there (both refuse root too).
    const Case cases[] = {{"read-only file system", "/proc/ov-setlist-export.json"},
                          {"missing folder", tempFile("no-such-folder") / "tour.json"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flashes_.clear();
        dialogs_.saveChoice = c.target;
        actions.exportSetlist();
        waitForFlashes(1);
        expectOneWriteFailure();
        EXPECT_FALSE(fs::exists(c.target));
    }
}

// ---- Import
// ------------------------------------------------------------------------------------------------------

class SetlistImportStation : public SetlistFilesStation {};

TEST_F(SetlistImportStation, ReplacesTheSetlistOnlyWhenConfirmed) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)}, {{"field-OLD", "Old column"}});
    SetlistFileActions& actions = makeActions();
    const std::string file = R"({
  "kind": "tessavane-orvanta-setlist", "version": 1, "exportedAt": "2026-12-13T11:12:05Z",
  "showName": "Elsewhere",
  "fields": [{"id": "field-KEY", "label": "Key"}],
  "items": [
    {"id": "song-A", "title": "Alpha", "durationSec": 200, "values": {"field-KEY": "D", "field-OLD": "x"}},
    {"id": "div-B", "title": "Break", "divider": true, "playable": true},
    {"id": "song-C", "title": "Gamma", "unknown": 5}
  ]
})";
    const fs::path path = tempFile("list.JSON");
    writeFile(path, file);
    dialogs_.openChoice = path;

    // Cancel: the question was asked, nothing changes, nothing is said.
    dialogs_.confirm = false;
    actions.importSetlist();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.questions.size() == 1; }, kLiveWaitMs));
    ASSERT_EQ(dialogs_.opens.size(), 1u);
    for (const char* extension : {"json", "txt"})
        EXPECT_NE(
            std::find(dialogs_.opens[0].extensions.begin(), dialogs_.opens[0].extensions.end(), extension),
            dialogs_.opens[0].extensions.end())
            << extension;
    const AlertProvider::Alert& question = dialogs_.questions[0];
    EXPECT_EQ(question.title, L10n::t("p.setlist.importAlertTitle"));
    EXPECT_EQ(question.text, L10n::t("p.setlist.importAlertBody", {{"n", "3"}}));
    EXPECT_EQ(question.confirm, "Import & Replace");
    EXPECT_EQ(question.cancel, L10n::t("p.common.cancel"));
    EXPECT_TRUE(question.destructive);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(saves_, 0u);
    EXPECT_TRUE(flashes_.empty());
    EXPECT_EQ(titlesOf(engineItems()), std::vector<std::string>{"Old song"});

    // Confirmed: the file's items and columns, values only under its columns; the count once saved.
    dialogs_.confirm = true;
    actions.importSetlist();
    waitForFlashes(1);
    EXPECT_EQ(flashes_[0].text, catalogText("p.setlist.importedCount", {{"n", "3"}}));
    EXPECT_FALSE(flashes_[0].error);
    EXPECT_TRUE(flashes_[0].savesAnswered);
    const ShowConfig show = engineShow();
    EXPECT_EQ(show.setlistFields, (std::vector<SetlistField>{{"field-KEY", "Key"}}));
    const std::vector<SetlistItem> items = show.setlist.value_or(std::vector<SetlistItem>{});
    EXPECT_EQ(titlesOf(items), (std::vector<std::string>{"Alpha", "Break (divider)", "Gamma"}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].values, (std::map<std::string, std::string>{{"field-KEY", "D"}}));
    EXPECT_EQ(items[1].playable, true);
    EXPECT_EQ(items[2].durationSec, std::nullopt);
}

TEST_F(SetlistImportStation, WhatAFileGives) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)});
    SetlistFileActions& actions = makeActions();
    dialogs_.confirm = false;

    const fs::path fifo = tempFile("pipe.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = tempFile("big.txt");
    {
        // Sparse: as large as the file system says, without the bytes.
        std::ofstream(big) << "1. A";
        fs::resize_file(big, SetlistFiles::kImportMaxBytes + 1);
    }
    const fs::path atCap = tempFile("at-cap.txt");
    {
        std::string text = "1. Only 3:00\n";
        text.resize(SetlistFiles::kImportMaxBytes, ' ');
        writeFile(atCap, text);
    }
    enum class Outcome { asked, badFile, noItems, nothing };
    struct Case {
        const char* name;
        std::string content; // empty: the file is made above
        Outcome outcome;
        std::vector<std::string> titles = {};
    };
    const Case cases[] = {
        {"text.txt",
         "1. One 3:00\r\n2) Two\r\n---- Break ----\r\n",
         Outcome::asked,
         {"One", "Two", "Break (divider)"}},
        // A byte-order mark is not part of the first title, and does not hide JSON.
        {"bom.txt",
         "\xEF\xBB\xBF"
         "1. One\n",
         Outcome::asked,
         {"One"}},
        {"bom-json.txt",
         "\xEF\xBB\xBF{\"kind\":\"x\",\"version\":7,\"exportedAt\":\"\",\"showName\":\"\",\"fields\":[],"
         "\"items\":[{\"id\":\"song-J\",\"title\":\"Json\"}]}",
         Outcome::asked,
         {"Json"}},
        {"brace.txt", "{ not a setlist", Outcome::badFile},
        {"plain.json", "1. One\n", Outcome::badFile},
        {"no-exported-at.json", R"({"kind":"k","version":1,"showName":"","fields":[],"items":[{"id":"a"}]})",
         Outcome::badFile},
        {"blank.txt", "\n  \n\t\n", Outcome::noItems},
        {"numbers.txt", "1.\n2)\n", Outcome::noItems},
        {"empty-items.json",
         R"({"kind":"k","version":1,"exportedAt":"","showName":"","fields":[],"items":[]})",
         Outcome::noItems},
        {"latin1.txt", "1. Caf\xe9\n", Outcome::nothing},
        {"pipe.txt", "", Outcome::nothing},
        {"big.txt", "", Outcome::nothing},
        {"at-cap.txt", "", Outcome::asked, {"Only"}},
        {"folder", "", Outcome::nothing},
        {"missing.txt", "", Outcome::nothing},
    };
    fs::create_directory(tempFile("folder"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tempFile(c.name);
        if (!c.content.empty()) writeFile(path, c.content);
        flashes_.clear();
        importNotes_.clear();
        dialogs_.questions.clear();
        actions.importFile(QString::fromStdString(path.string()));
        // Read and parsed on a worker thread; the answer comes on a later turn of the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !actions.importing(); }, kLiveWaitMs));
        QCoreApplication::processEvents();
        // A refusal is a note next to the import, never a status message.
        EXPECT_TRUE(flashes_.empty());
        switch (c.outcome) {
        case Outcome::asked:
            ASSERT_EQ(dialogs_.questions.size(), 1u);
            EXPECT_TRUE(shownImportNotes().empty());
            break;
        case Outcome::badFile:
            EXPECT_TRUE(dialogs_.questions.empty());
            EXPECT_EQ(shownImportNotes(), std::vector<QString>{catalogText("p.setlist.importBadFile")});
            break;
        case Outcome::noItems:
            EXPECT_TRUE(dialogs_.questions.empty());
            EXPECT_EQ(shownImportNotes(), std::vector<QString>{catalogText("p.setlist.importNoItems")});
            break;
        case Outcome::nothing:
            EXPECT_TRUE(dialogs_.questions.empty());
            EXPECT_TRUE(shownImportNotes().empty());
            break;
        }
        if (c.outcome == Outcome::asked) {
            EXPECT_EQ(dialogs_.questions[0].text,
                      L10n::t("p.setlist.importAlertBody", {{"n", std::to_string(c.titles.size())}}));
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(saves_, 0u);

    // The titles the asked cases would put in place.
    dialogs_.confirm = true;
    for (const Case& c : cases) {
        if (c.outcome != Outcome::asked) continue;
        SCOPED_TRACE(c.name);
        flashes_.clear();
        actions.importFile(QString::fromStdString(tempFile(c.name).string()));
        waitForFlashes(1);
        EXPECT_FALSE(flashes_[0].error) << flashes_[0].text.toStdString();
        EXPECT_EQ(titlesOf(engineItems()), c.titles);
    }
}

// What the setlist cannot take is said next to the import, naming the line or the item of the file, before
// the question and before anything is saved; no status message, and the talk bar's line keeps what it said.
TEST_F(SetlistImportStation, ARefusalIsNotedNextToTheImportNamingItsPlaceInTheFile) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)});
    SetlistFileActions& actions = makeActions();
    model_->setStatusMessage(std::string("The talk bar's own line"));
    const auto place = [](const char* key, int n) { return L10n::t(key, {{"n", std::to_string(n)}}); };
    std::string threeHundredFifty;
    for (int i = 1; i <= 350; ++i)
        threeHundredFifty += "Song " + std::to_string(i) + " 3:00\n";
    std::string badLine = "1. One\n\n2. Two\n" + std::string(201, 'x') + "\n3. Three\n";
    struct Case {
        const char* name;
        std::string content;
        QString note;
    };
    const Case cases[] = {
        {"350.txt", threeHundredFifty,
         catalogText("p.setlist.tooManyItems", {{"n", "300"}, {"line", "301"}})},
        {"long-line.txt", badLine,
         catalogText("p.setlist.refusedTitle",
                     {{"place", place("p.setlist.placeFileLine", 4)}, {"n", "200"}})},
        // Longer than a show takes (six hours).
        {"endless.json",
         R"({"kind":"k","version":1,"exportedAt":"","showName":"","fields":[],)"
         R"("items":[{"id":"song-A","title":"One"},{"id":"song-B","title":"Endless","durationSec":30000}]})",
         catalogText("p.setlist.refusedDuration",
                     {{"place", place("p.setlist.placeFileItem", 2)}, {"hours", "6"}})},
        {"twins.json",
         R"({"kind":"k","version":1,"exportedAt":"","showName":"","fields":[],)"
         R"("items":[{"id":"song-A","title":"One"},{"id":"song-A","title":"Twin"}]})",
         catalogText("p.setlist.refusedDuplicate", {{"place", place("p.setlist.placeFileItem", 2)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importNotes_.clear();
        const fs::path path = tempFile(c.name);
        writeFile(path, c.content);
        dialogs_.openChoice = path;
        dialogs_.confirm = true;
        actions.importSetlist();
        waitForImportNote();
        EXPECT_EQ(importNotes_.back(), c.note);
        EXPECT_TRUE(dialogs_.questions.empty());
        EXPECT_TRUE(flashes_.empty());
        EXPECT_EQ(saves_, 0u);
        EXPECT_EQ(model_->statusMessage(), std::string("The talk bar's own line"));
        EXPECT_EQ(titlesOf(engineItems()), std::vector<std::string>{"Old song"});
    }
    // Importing again takes the last note away first.
    const fs::path good = tempFile("good.txt");
    writeFile(good, "1. New one\n");
    dialogs_.openChoice = good;
    importNotes_.clear();
    actions.importSetlist();
    ASSERT_FALSE(importNotes_.empty());
    EXPECT_TRUE(importNotes_.front().isEmpty());
    waitForFlashes(1);
    EXPECT_EQ(flashes_[0].text, catalogText("p.setlist.importedCount", {{"n", "1"}}));
    EXPECT_TRUE(shownImportNotes().empty());
}

// A file the tools found sound that the save refuses all the same: the refusal's text is noted next to the
// import, no count is shown.
TEST_F(SetlistImportStation, ARefusedSaveIsNotedNotCounted) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)});
    SetlistFileActions& actions = makeActions();
    model_->setStatusMessage(std::string("The talk bar's own line"));
    refuseSaves_ = "Refused by the show";
    const fs::path path = tempFile("list.txt");
    writeFile(path, "1. One\n2. Two\n");
    dialogs_.openChoice = path;
    dialogs_.confirm = true;
    actions.importSetlist();
    waitForImportNote();
    settle();
    EXPECT_EQ(shownImportNotes(), std::vector<QString>{QStringLiteral("Refused by the show")});
    EXPECT_TRUE(flashes_.empty());
    EXPECT_EQ(saves_, 1u);
    EXPECT_EQ(model_->statusMessage(), std::string("The talk bar's own line"));
}

TEST_F(SetlistImportStation, APlainListLongerThanASetlistIsRefusedAtOnce) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)});
    SetlistFileActions& actions = makeActions();
    // 400 000 short lines, over 6 MiB: read and parsed off the main thread, and no further than item 301.
    const fs::path path = tempFile("huge.txt");
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 400000; ++i)
            out << "Song " << i << " 3:00\n";
    }
    ASSERT_LE(fs::file_size(path), SetlistFiles::kImportMaxBytes);
    actions.importFile(QString::fromStdString(path.string()));
    EXPECT_TRUE(actions.importing());
    waitForImportNote();
    EXPECT_EQ(importNotes_.back(), catalogText("p.setlist.tooManyItems", {{"n", "300"}, {"line", "301"}}));
    EXPECT_TRUE(flashes_.empty());
    EXPECT_FALSE(actions.importing());
    EXPECT_TRUE(dialogs_.questions.empty());
    EXPECT_EQ(saves_, 0u);
    EXPECT_EQ(titlesOf(engineItems()), std::vector<std::string>{"Old song"});
}

TEST_F(SetlistImportStation, OnlyTheNewestPickIsAnswered) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)});
    SetlistFileActions& actions = makeActions();
    dialogs_.confirm = false;
    const fs::path first = tempFile("first.txt");
    const fs::path second = tempFile("second.txt");
    writeFile(first, "One\nTwo\nThree\n");
    writeFile(second, "Only\n");
    actions.importFile(QString::fromStdString(first.string()));
    actions.importFile(QString::fromStdString(second.string()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions.importing(); }, kLiveWaitMs));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(dialogs_.questions[0].text, L10n::t("p.setlist.importAlertBody", {{"n", "1"}}));
    EXPECT_TRUE(flashes_.empty());
}

TEST_F(SetlistImportStation, AFileReadAfterTheToolsWentIsDropped) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)});
    SetlistFileActions& actions = makeActions();
    const fs::path path = tempFile("list.txt");
    writeFile(path, "1. New one\n");
    actions.importFile(QString::fromStdString(path.string()));
    host_.reset();
    // The worker's answer still comes; nobody hears it.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs_.questions.empty());
    EXPECT_TRUE(flashes_.empty());
}

TEST_F(SetlistImportStation, AnAnswerAfterTheToolsWentDoesNothing) {
    bootEditor();
    putSetlist({setlistSong("song-OLD", "Old song", 100)});
    SetlistFileActions& actions = makeActions();
    const fs::path path = tempFile("list.txt");
    writeFile(path, "1. New one\n");
    dialogs_.openChoice = path;
    actions.importSetlist();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.questions.size() == 1; }, kLiveWaitMs));
    // Answered after the tools have gone: nothing is saved or shown.
    host_.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(saves_, 0u);
    EXPECT_TRUE(flashes_.empty());
    EXPECT_EQ(titlesOf(engineItems()), std::vector<std::string>{"Old song"});
}

} // namespace
} // namespace ov::test
