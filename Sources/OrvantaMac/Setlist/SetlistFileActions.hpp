#pragma once

// The setlist editor's file tools: the paste sheet that appends a pasted list, the JSON export, the import
// of a setlist file or a plain-text list (which replaces the setlist once the operator confirms), and the
// printable page. The editor page makes one and calls it from its tool buttons; the tools read the model's
// show, store through the page's save and report through the page's status line, the paste sheet and the
// page's note next to the import.
//
// Nothing waits on the main thread: the file dialogs and the question come from the model's providers, the
// paste sheet and the in-application print dialog are modal for their window only, an imported file is read
// and parsed on a worker thread, the desktop is asked for its HTML application by a process that is not
// waited for, and every answer that comes later is dropped once the tools are gone. Success is reported only
// after the save went through. A refusal is shown where the operator acted, naming the line of the pasted
// text or of the file where there is one: a pasted list's in the paste sheet, which stays open with the
// text, an import's next to the import (through the note the page gives). A list the show would refuse is
// refused here, before anything is saved; a save the engine refuses all the same is reported in the same
// place with the engine's text. Files the operator chose and the printable page are readable by their owner
// only.

#include "OrvantaMac/SetlistCore/SetlistFiles.hpp"

#include "OVFoundation/Time.hpp"
#include "OVProtocol/ShowModel.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPrintDialog;
class QPrinter;
class QTextDocument;
class QWidget;

namespace ov {
class AppModel;
class SetlistProgress;
} // namespace ov

namespace ov::setlist {

class SetlistPasteSheet;

class SetlistFileActions final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistFileActions)

public:
    // Shows a status message (4 seconds on the editor page), in the error colour when `error` is true.
    using Flash = std::function<void(const QString& text, bool error)>;
    // Shows why an import was refused next to the import, until the operator acts; an empty text takes it
    // away.
    using ImportNote = std::function<void(const QString& text)>;
    // The save's outcome: none when stored, else the refusal's text for the operator.
    using SaveDone = std::function<void(std::optional<std::string> failure)>;
    // Stores the items in place of the show's, and the columns when given; `done` runs on the main thread
    // (never when no show is loaded, as nothing is saved then).
    using Save = std::function<void(std::vector<SetlistItem> items,
                                    std::optional<std::vector<SetlistField>> fields, SaveDone done)>;

    // What the desktop gives and tests replace.
    struct Hooks {
        // The wall clock of the export's stamp, the file name's date and the printed stamp; the model's.
        std::function<SystemTime()> clock;
        // Six characters that make the printable page's file name; the first six of a new UUID.
        std::function<QString()> printNameToken;
        // Opens the printable page with the desktop's application for HTML files; false when that failed.
        // QDesktopServices::openUrl.
        std::function<bool(const QUrl&)> openUrl;
        // Asks whether the desktop has an application for HTML files and hands the answer to `answer` on the
        // main thread, now or later; never waits. By default queryHtmlHandler with "xdg-mime".
        std::function<void(std::function<void(bool)> answer)> htmlHandler;
        // Where the printable page goes; QDir::tempPath().
        QString printDirectory;
    };

    // How many names the printable page tries before it gives up: each taken one is left as it is.
    static constexpr int printNameAttempts = 16;

    // A child of `host`, which also parents the paste sheet and the print dialog. Without a note, an import's
    // refusal is flashed.
    SetlistFileActions(AppModel& model, QWidget* host, Flash flash, Save save, ImportNote importNote = {},
                       Hooks hooks = {});
    ~SetlistFileActions() override;

    // ---- Paste
    // Opens a new paste sheet, modal for the host's window, with the text of an earlier opening that was
    // neither added nor cleared; its "Add to the list" calls addPasted().
    SetlistPasteSheet* openPasteSheet();
    // Appends the list in `text` to the show's items; once saved, closes the sheet and flashes the count. A
    // refusal (nothing found, no room, a line the show refuses, the engine's refusal) shows in the open
    // sheet, which keeps the text; with no sheet open it is flashed.
    void addPasted(const QString& text);

    // ---- Export
    // The show's columns and items into a JSON file the operator names; the count is flashed once written,
    // a write failure flashed as an error. Without a progress: the setlist as the edits on their way leave
    // it (a song added a moment ago is in the file), with the live state as last read.
    void exportSetlist();
    void exportSetlist(const SetlistProgress& progress);

    // ---- Import
    // Asks for a JSON or text file and imports it.
    void importSetlist();
    // Imports a chosen file, read and parsed on a worker thread: nothing happens when it is not a regular
    // file, is larger than the import's cap (unread) or is not UTF-8 text; a plain-text list of more items
    // than a setlist holds is refused at once. Only the newest pick is answered.
    void importFile(const QString& path);
    // Imports a file's text: a bad file, one without items, one of more items than a setlist holds or with
    // an item the show refuses gets its note; otherwise the operator is asked, and on "Import & Replace" the
    // items and columns replace the show's.
    void importParsedSetlist(std::string_view text, std::string_view extension);

    // ---- Print
    // Writes the printable page of the show as a new file of its own (never through something already at
    // that name) and opens it in the desktop's browser, whose print dialog the page opens; when the desktop
    // has no application for HTML files, or opening fails, prints it here through the print dialog. A write
    // failure is flashed and nothing opens. Without a progress: the setlist as the edits on their way leave
    // it, as export does.
    void printSetlist();
    void printSetlist(const SetlistProgress& progress);

    // The printable page as a document for the in-application print (its script and style sheet are not
    // shown as text), its font sizes in points so that it prints at one size at any printer resolution. The
    // page for it is written with mirrored columns (SetlistFiles::PageColumns).
    static std::unique_ptr<QTextDocument> printableDocument(const QString& page);
    // The file name extensions the import offers: those of JSON and of plain text.
    static QStringList importExtensions();
    // What the operator reads of a refusal, in the panel language; `fromFile` names a line "of the file".
    static QString refusalText(const SetlistFiles::Refusal& refusal, bool fromFile);
    // Runs `program query default text/html` without waiting and hands `answer` (on the main thread, only
    // while `owner` exists) whether it named an application: no output, a failure, a missing program or no
    // answer within `timeoutMs` mean none.
    static void queryHtmlHandler(QObject* owner, const QString& program, std::function<void(bool)> answer,
                                 int timeoutMs = 5000);

    // The open paste sheet and the open print dialog; null when none is open.
    SetlistPasteSheet* pasteSheet() const;
    QPrintDialog* printDialog() const;
    // The document printed in the application last; null before.
    QTextDocument* printDocument() const { return printDocument_.get(); }
    // The printable page written last; empty before.
    QString lastPrintFile() const { return lastPrintFile_; }
    // A picked file is still being read or parsed.
    bool importing() const { return importsInFlight_ > 0; }

private:
    SystemTime now() const;
    std::optional<std::string> showName() const;
    std::vector<SetlistItem> currentItems() const;
    std::vector<SetlistField> currentFields() const;
    // The setlist as the edits on their way leave it, with the live state and advance mode as last read.
    SetlistProgress progressToWrite() const;
    // The new file's path, or none with the failure's text in `error`.
    std::optional<QString> writePrintPage(const std::string& page, QString& error) const;
    void printInApplication(const QString& page);
    // Reports a parsed import's failure, or asks the operator whether it replaces the setlist.
    void importResult(SetlistFiles::ImportResult result);
    void noteImport(const QString& text);

    AppModel& model_;
    QPointer<QWidget> host_;
    Flash flash_;
    Save save_;
    ImportNote importNote_;
    Hooks hooks_;
    QPointer<SetlistPasteSheet> pasteSheet_;
    QPointer<QPrintDialog> printDialog_;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QTextDocument> printDocument_;
    QString lastPrintFile_;
    // Counts the imports picked: a file read after a newer pick is dropped.
    std::uint64_t importPicks_ = 0;
    int importsInFlight_ = 0;
};

} // namespace ov::setlist
