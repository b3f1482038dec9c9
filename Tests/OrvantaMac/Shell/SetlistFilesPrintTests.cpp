// The setlist's printable page: a new file of the operator's own in the temporary directory, opened by the
// desktop, and printed in the application when nothing opens it.

#include "SetlistFilesTestSupport.hpp"
#include "WindowStack.hpp"

#include "OrvantaMac/Setlist/SetlistGo.hpp"
#include "OrvantaMac/SetlistCore/SetlistFiles.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QtEndian>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using setlist::SetlistFileActions;

fs::path pathOf(const QString& path) {
    return fs::path(path.toStdString());
}

// 2026-12-13T11:12:05Z.
SystemTime printTime() {
    return fromEpochMs(1797160325000);
}

class SetlistPrintStation : public SetlistFilesStation {
protected:
    // The tools with the fixed clock, printing into `directory` (empty: the system's temporary directory)
    // and an opener that records what it was given and answers `opens_`.
    SetlistFileActions& makePrinter(const fs::path& directory, std::function<QString()> names = {}) {
        SetlistFileActions::Hooks hooks;
        hooks.clock = [] { return printTime(); };
        hooks.openUrl = [this](const QUrl& url) {
            opened_.push_back(url);
            return opens_;
        };
        // The desktop's answer whether it has an application for HTML files, given at once.
        hooks.htmlHandler = [this](std::function<void(bool)> answer) {
            ++handlerAsked_;
            answer(hasHandler_);
        };
        hooks.printDirectory = QString::fromStdString(directory.string());
        hooks.printNameToken = std::move(names);
        return makeActions(std::move(hooks));
    }

    void putTour() {
        renameShow("Tour <&> \u05e1\u05d9\u05d5\u05e8");
        SetlistItem opening = setlistSong("song-OPEN", "\u05e4\u05ea\u05d9\u05d7\u05d4 <&>", 225);
        opening.values = std::map<std::string, std::string>{{"field-KEY", "C"}};
        putSetlist({opening, setlistDivider("div-ACT", "Act II"), setlistSong("song-TWO", "Two")},
                   {{"field-KEY", "Key"}, {"field-WHO", "Who"}});
    }

    // The page as the library builds it for the model's show at the fixed time.
    std::string expectedPage() const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(printTime().time_since_epoch());
        const QString stamp =
            QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(ms.count()), QLocale::ShortFormat);
        return SetlistFiles::printablePage(SetlistGo::progressOf(*model_, printTime()), model_->show()->name,
                                           stamp.toStdString());
    }

    fs::path printDirectory() const {
        const fs::path directory = tempFile("print");
        fs::create_directories(directory);
        return directory;
    }

    std::vector<QUrl> opened_;
    bool opens_ = true;
    bool hasHandler_ = true;
    int handlerAsked_ = 0;
};

TEST_F(SetlistPrintStation, WritesANewPageOnlyItsOwnerReadsAndOpensIt) {
    bootEditor();
    putTour();
    const fs::path directory = printDirectory();
    SetlistFileActions& actions = makePrinter(directory);

    actions.printSetlist();
    ASSERT_EQ(opened_.size(), 1u);
    ASSERT_TRUE(opened_[0].isLocalFile());
    const QString path = opened_[0].toLocalFile();
    EXPECT_EQ(path, actions.lastPrintFile());
    EXPECT_EQ(pathOf(path).parent_path(), directory);
    const QString name = QString::fromStdString(pathOf(path).filename().string());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^setlist-print-[0-9A-F]{6}\\.html$")).match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(fs::status(pathOf(path)).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string page = readFile(pathOf(path));
    EXPECT_EQ(page, expectedPage());
    // Written as UTF-8 and escaped.
    EXPECT_NE(page.find("<h1>Tour &lt;&amp;&gt; \u05e1\u05d9\u05d5\u05e8</h1>"), std::string::npos);
    EXPECT_NE(page.find("<td>\u05e4\u05ea\u05d9\u05d7\u05d4 &lt;&amp;&gt;</td>"), std::string::npos);
    EXPECT_TRUE(flashes_.empty());
    EXPECT_EQ(actions.printDialog(), nullptr);

    // Each print is a page of its own; the one before stays.
    actions.printSetlist();
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_NE(opened_[1], opened_[0]);
    EXPECT_TRUE(fs::exists(pathOf(path)));
}

TEST_F(SetlistPrintStation, GoesToTheTemporaryDirectoryByDefault) {
    bootEditor();
    putSetlist({});
    SetlistFileActions& actions = makePrinter({});
    actions.printSetlist();
    ASSERT_EQ(opened_.size(), 1u);
    const fs::path written = pathOf(opened_[0].toLocalFile());
    EXPECT_EQ(written.parent_path(), pathOf(QDir::tempPath()));
    // An empty setlist prints the header row alone.
    EXPECT_NE(readFile(written).find("</tr></thead><tbody></tbody></table>"), std::string::npos);
    fs::remove(written);
}

TEST_F(SetlistPrintStation, WhatHasTheNameAlreadyIsLeftAlone) {
    bootEditor();
    putTour();
    const fs::path directory = printDirectory();
    const fs::path victim = tempFile("victim.txt");
    enum class Planted { file, link, danglingLink, folder };
    struct Case {
        const char* name;
        Planted planted;
    };
    const Case cases[] = {{"a file", Planted::file},
                          {"a link to the operator's file", Planted::link},
                          {"a link to nothing", Planted::danglingLink},
                          {"a folder", Planted::folder}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory);
        fs::create_directories(directory);
        std::ofstream(victim, std::ios::trunc) << "victim";
        const fs::path first = directory / "setlist-print-AAAAAA.html";
        switch (c.planted) {
        case Planted::file:
            std::ofstream(first) << "planted";
            break;
        case Planted::link:
            fs::create_symlink(victim, first);
            break;
        case Planted::danglingLink:
            fs::create_symlink(directory / "nowhere", first);
            break;
        case Planted::folder:
            fs::create_directory(first);
            break;
        }
        int drawn = 0;
        opened_.clear();
        SetlistFileActions& actions = makePrinter(
            directory, [&drawn] { return QString::fromLatin1(drawn++ == 0 ? "AAAAAA" : "BBBBBB"); });
        actions.printSetlist();
        EXPECT_EQ(drawn, 2);
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(pathOf(opened_[0].toLocalFile()), directory / "setlist-print-BBBBBB.html");
        EXPECT_EQ(readFile(directory / "setlist-print-BBBBBB.html"), expectedPage());
        EXPECT_EQ(readFile(victim), "victim");
        EXPECT_FALSE(fs::exists(directory / "nowhere"));
        if (c.planted == Planted::file) {
            EXPECT_EQ(readFile(first), "planted");
        }
        if (c.planted == Planted::link) {
            EXPECT_EQ(fs::read_symlink(first), victim);
        }
        EXPECT_TRUE(flashes_.empty());
    }

    // Every name taken: given up after a bounded number of draws, as a failure, and nothing opened.
    opened_.clear();
    int drawn = 0;
    SetlistFileActions& actions = makePrinter(directory, [&drawn] {
        ++drawn;
        return QStringLiteral("AAAAAA");
    });
    actions.printSetlist();
    EXPECT_EQ(drawn, SetlistFileActions::printNameAttempts);
    EXPECT_TRUE(opened_.empty());
    ASSERT_EQ(flashes_.size(), 1u);
    EXPECT_TRUE(flashes_[0].error);
}

TEST_F(SetlistPrintStation, AFailedWriteIsReportedAndOpensNothing) {
    bootEditor();
    putTour();
    SetlistFileActions& actions = makePrinter(tempFile("no-such-folder"));
    actions.printSetlist();
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(actions.printDialog(), nullptr);
    expectOneWriteFailure();
    EXPECT_FALSE(fs::exists(tempFile("no-such-folder")));
}

TEST_F(SetlistPrintStation, WithoutABrowserItPrintsInTheApplication) {
    bootEditor();
    putTour();
    opens_ = false;
    SetlistFileActions& actions = makePrinter(printDirectory());
    actions.printSetlist();
    ASSERT_EQ(opened_.size(), 1u);
    QPrintDialog* dialog = actions.printDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), host_.get());
    ASSERT_NE(actions.printDocument(), nullptr);
    EXPECT_EQ(actions.printDocument()->metaInformation(QTextDocument::DocumentTitle).toStdString(),
              L10n::t("p.setlist.printDocTitle", {{"show", model_->show()->name}}));

    // The operator picks a PDF file and prints.
    const QString pdf = QString::fromStdString(tempFile("setlist.pdf").string());
    dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
    dialog->printer()->setOutputFileName(pdf);
    dialog->done(QDialog::Accepted);
    const std::string written = readFile(pathOf(pdf));
    EXPECT_EQ(written.substr(0, 5), "%PDF-");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(actions.printDialog(), nullptr);
}

// The size of every text a PDF draws, in points: the operands of its "Tf" operators (in the device pixels
// of a printer of `dpi`, which is how Qt writes them), from its content streams, inflated where they are
// compressed.
std::vector<double> pdfTextPoints(const QByteArray& pdf, int dpi) {
    static const QRegularExpression fontSize(QStringLiteral("/F\\d+ (\\d+(?:\\.\\d+)?) Tf"));
    std::vector<double> points;
    qsizetype at = 0;
    while ((at = pdf.indexOf("stream", at)) >= 0) {
        if (at >= 3 && pdf.mid(at - 3, 3) == "end") {
            at += 6;
            continue;
        }
        qsizetype begin = at + 6;
        if (begin < pdf.size() && pdf[begin] == '\r') ++begin;
        if (begin < pdf.size() && pdf[begin] == '\n') ++begin;
        const qsizetype end = pdf.indexOf("endstream", begin);
        if (end < 0) break;
        QByteArray data = pdf.mid(begin, end - begin);
        at = end + 9;
        // A zlib stream's two-byte header: deflate, and a multiple of 31.
        const auto b0 = static_cast<unsigned char>(data.size() > 2 ? data[0] : 0);
        const auto b1 = static_cast<unsigned char>(data.size() > 2 ? data[1] : 0);
        if ((b0 & 0x0f) == 8 && (b0 * 256 + b1) % 31 == 0) {
            // qUncompress wants the size first; a smaller guess only makes it grow its buffer.
            QByteArray sized(4, '\0');
            qToBigEndian(quint32(data.size()), sized.data());
            const QByteArray inflated = qUncompress(sized + data);
            if (!inflated.isEmpty()) data = inflated;
        }
        for (const auto& match : fontSize.globalMatch(QString::fromLatin1(data)))
            points.push_back(match.captured(1).toDouble() * 72.0 / dpi);
    }
    return points;
}

TEST_F(SetlistPrintStation, PrintedTextHasOneSizeAtEveryPrinterResolution) {
    bootEditor();
    putTour();
    hasHandler_ = false;
    SetlistFileActions& actions = makePrinter(printDirectory());
    // 0: the print dialog's own printer as it comes, at 1200 dpi.
    const int resolutions[] = {0, 300, 600};
    std::optional<std::vector<double>> firstSizes;
    for (const int dpi : resolutions) {
        SCOPED_TRACE(dpi);
        actions.printSetlist();
        QPrintDialog* dialog = actions.printDialog();
        ASSERT_NE(dialog, nullptr);
        QPrinter& printer = *dialog->printer();
        const QString pdf =
            QString::fromStdString(tempFile("setlist-" + std::to_string(dpi) + ".pdf").string());
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        if (dpi != 0) printer.setResolution(dpi);
        const int printedAt = printer.resolution();
        dialog->done(QDialog::Accepted);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::vector<double> points = pdfTextPoints(file.readAll(), printedAt);
        ASSERT_FALSE(points.empty());
        const auto [smallest, title] = std::minmax_element(points.begin(), points.end());
        // The show name heads the page; every other text (the subtitle, the table's headers and cells) is
        // smaller but readable beside it, as a browser prints the page: nothing under 6 pt, nothing under
        // 40 % of the title.
        EXPECT_GE(*smallest, 6.0) << "title " << *title << " pt";
        EXPECT_GE(*smallest, 0.4 * *title) << "title " << *title << " pt";
        // The table's 15 CSS pixels are 11.25 pt.
        EXPECT_TRUE(std::any_of(points.begin(), points.end(),
                                [](double size) { return std::abs(size - 11.25) < 0.3; }))
            << "title " << *title << " pt";
        // The same sizes, on paper, whatever the printer's resolution.
        std::vector<double> sizes;
        for (const double size : points)
            if (std::none_of(sizes.begin(), sizes.end(),
                             [&](double seen) { return std::abs(seen - size) < 0.3; }))
                sizes.push_back(size);
        std::sort(sizes.begin(), sizes.end());
        if (!firstSizes) {
            firstSizes = sizes;
            continue;
        }
        ASSERT_EQ(sizes.size(), firstSizes->size());
        for (std::size_t i = 0; i < sizes.size(); ++i)
            EXPECT_NEAR(sizes[i], (*firstSizes)[i], 0.3) << i;
    }
}

TEST_F(SetlistPrintStation, PrintsTheSongAddedAMomentBefore) {
    bootEditor();
    putTour();
    SetlistFileActions& actions = makePrinter(printDirectory());
    // Added, and printed before the model pulled the show again.
    auto base = model_->setlistEditBase();
    ASSERT_TRUE(base);
    base->setlist->push_back(setlistSong("song-NEW", "Just added"));
    model_->applySetlistEdit(*base, [](std::optional<std::string>) {});
    actions.printSetlist();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_NE(readFile(pathOf(opened_[0].toLocalFile())).find("<td>Just added</td>"), std::string::npos);
    waitForShow([](const ShowConfig& show) { return show.setlist && show.setlist->size() == 4; });
}

TEST_F(SetlistPrintStation, WithoutAnApplicationForHtmlItPrintsHereWithoutOpening) {
    bootEditor();
    putTour();
    hasHandler_ = false;
    SetlistFileActions& actions = makePrinter(printDirectory());
    actions.printSetlist();
    EXPECT_EQ(handlerAsked_, 1);
    // The desktop's opener would report success and show nothing: it is not called.
    EXPECT_TRUE(opened_.empty());
    ASSERT_NE(actions.printDialog(), nullptr);
    EXPECT_TRUE(actions.printDialog()->isVisible());
    EXPECT_TRUE(flashes_.empty());
    EXPECT_TRUE(fs::exists(pathOf(actions.lastPrintFile())));
}

// The desktop's answer comes a while after the click, and the operator may have closed or minimised the
// window meanwhile: the window comes back first and the print dialog opens above it, where it can be
// answered.
TEST_F(SetlistPrintStation, APrintDialogThatComesLaterOpensAboveItsWindowBroughtBack) {
    bootEditor();
    putTour();
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "closed");
        WindowStack stack;
        std::function<void(bool)> later;
        SetlistFileActions::Hooks hooks;
        hooks.htmlHandler = [&later](std::function<void(bool)> answer) { later = std::move(answer); };
        hooks.printDirectory = QString::fromStdString(printDirectory().string());
        SetlistFileActions& actions = makeActions(std::move(hooks));
        actions.printSetlist();
        ASSERT_TRUE(later);
        if (minimised)
            host_->showMinimized();
        else
            host_->close();
        settleLayouts();
        ASSERT_TRUE(minimised ? host_->isMinimized() : host_->isHidden());

        later(false);
        ASSERT_NE(actions.printDialog(), nullptr);
        expectAnswerable(stack, actions.printDialog());
    }
}

// A program in `directory` that runs `body` as a shell script.
QString script(const fs::path& directory, const std::string& name, const std::string& body) {
    const fs::path path = directory / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return QString::fromStdString(path.string());
}

TEST_F(SetlistPrintStation, TheDesktopIsAskedWithoutWaitingAndAnyFailureMeansNoApplication) {
    const QTemporaryDir dir;
    const fs::path bin(dir.path().toStdString());
    struct Case {
        const char* name;
        QString program;
        bool hasHandler;
    };
    const Case cases[] = {
        {"names one", script(bin, "names", "[ \"$*\" = 'query default text/html' ] && echo firefox.desktop"),
         true},
        {"says nothing", script(bin, "silent", "exit 0"), false},
        {"blank line", script(bin, "blank", "echo ' '"), false},
        {"fails", script(bin, "fails", "echo firefox.desktop; exit 3"), false},
        {"missing", QString::fromStdString((bin / "no-such-program").string()), false},
        {"hangs", script(bin, "hangs", "exec sleep 30"), false},
    };
    QObject owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> answer;
        SetlistFileActions::queryHtmlHandler(
            &owner, c.program, [&](bool has) { answer = has; }, 300);
        // Never answered before the call returns: nothing waits for the program.
        EXPECT_FALSE(answer.has_value());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kLiveWaitMs));
        EXPECT_EQ(*answer, c.hasHandler);
    }
    // The owner gone before the answer: nothing is called. A second ask, made just after by an owner that
    // stays, runs out of time after the first one (the same program, that never ends, and the same time):
    // once it has its answer, the first one's has had its turn.
    const QString hangs = cases[std::size(cases) - 1].program;
    bool called = false;
    {
        QObject shortLived;
        SetlistFileActions::queryHtmlHandler(
            &shortLived, hangs, [&](bool) { called = true; }, 300);
    }
    std::optional<bool> after;
    SetlistFileActions::queryHtmlHandler(
        &owner, hangs, [&](bool has) { after = has; }, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return after.has_value(); }, kLiveWaitMs));
    EXPECT_FALSE(called);
}

// ---- The page as a document
// --------------------------------------------------------------------------------------

QTextTable* onlyTable(QTextDocument& document) {
    QTextTable* found = nullptr;
    int tables = 0;
    for (QTextFrame* frame : document.rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            found = table;
            ++tables;
        }
    return tables == 1 ? found : nullptr;
}

QTextCharFormat firstCharFormat(const QTextTableCell& cell) {
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return cursor.charFormat();
}

qreal cellLeft(QTextDocument& document, const QTextTableCell& cell) {
    return document.documentLayout()->blockBoundingRect(cell.firstCursorPosition().block()).left();
}

TEST(SetlistPrintDocument, KeepsTheTableShapeWithoutTheScript) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    SetlistItem opening = setlistSong("song-1", "Opening", 225);
    opening.values = std::map<std::string, std::string>{{"field-WHO", "Band"}};
    std::vector<SetlistItem> items = {opening, setlistDivider("div-1", "Act II"),
                                      setlistSong("song-2", "Two"), setlistSong("song-3", "Three")};
    SetlistLiveState state;
    state.currentItemId = "song-2";
    const SetlistProgress progress(items, {{"field-KEY", "Key"}, {"field-WHO", "Who"}}, state,
                                   SetlistAdvanceMode::sequential, printTime());
    const std::string page = SetlistFiles::printablePage(progress, std::string("Show"), "13/12/2026 11:12",
                                                         SetlistFiles::PageColumns::mirrored);
    std::unique_ptr<QTextDocument> document =
        SetlistFileActions::printableDocument(QString::fromStdString(page));
    document->setTextWidth(800);

    QTextTable* table = onlyTable(*document);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns(), 5);
    EXPECT_EQ(table->rows(), 5);
    const auto cellText = [&](int row, int column) {
        return table->cellAt(row, column).firstCursorPosition().block().text();
    };
    // Right to left: "#", the song and its duration from the right, then the columns.
    const QStringList header = {cellText(0, 0), cellText(0, 1), cellText(0, 2), cellText(0, 3),
                                cellText(0, 4)};
    EXPECT_EQ(header, (QStringList{"Who", "Key", "Duration", "Song", "#"}));
    for (int column = 1; column < 5; ++column)
        EXPECT_GT(cellLeft(*document, table->cellAt(0, column)),
                  cellLeft(*document, table->cellAt(0, column - 1)))
            << column;
    EXPECT_EQ(cellText(1, 0), QStringLiteral("Band"));
    // As wide as the page, every cell's text at its right edge but the divider's, centred.
    EXPECT_EQ(table->format().width(), QTextLength(QTextLength::PercentageLength, 100));
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < table->columns(); column += table->cellAt(row, column).columnSpan()) {
            const Qt::Alignment alignment =
                table->cellAt(row, column).firstCursorPosition().block().blockFormat().alignment();
            EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask,
                      row == 2 ? Qt::AlignHCenter : Qt::AlignRight | Qt::AlignAbsolute)
                << row << "," << column;
        }
    // The divider's one cell spans the row.
    EXPECT_EQ(table->cellAt(2, 0).columnSpan(), 5);
    EXPECT_EQ(cellText(2, 0), QStringLiteral("\u2014 Act II \u2014"));
    // The song on stage (the second song, row 3) is tinted and bold; the others are not.
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(table->cellAt(3, column).format().background().color(), QColor(0xe8, 0xf8, 0xef));
        EXPECT_NE(table->cellAt(1, column).format().background().color(), QColor(0xe8, 0xf8, 0xef));
    }
    EXPECT_EQ(cellText(3, 3), QStringLiteral("Two"));
    EXPECT_GE(firstCharFormat(table->cellAt(3, 3)).fontWeight(), QFont::Bold);
    EXPECT_LT(firstCharFormat(table->cellAt(1, 3)).fontWeight(), QFont::Bold);
    // Numbers run across the divider.
    EXPECT_EQ(cellText(4, 4), QStringLiteral("3"));

    // The page as it prints, to look at.
    QImage image(QSize(800, int(document->size().height()) + 1), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    document->drawContents(&painter);
    painter.end();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(OV_PICTURE_DIR)));
    EXPECT_TRUE(image.save(QStringLiteral(OV_PICTURE_DIR "/setlist-print-document.png")));
    // The script and the style sheet are not text of the document.
    const QString plain = document->toPlainText();
    EXPECT_FALSE(plain.contains(QStringLiteral("window.print")));
    EXPECT_FALSE(plain.contains(QStringLiteral("font-family")));
    EXPECT_TRUE(plain.contains(QStringLiteral("Opening")));
}

} // namespace
} // namespace ov::test
