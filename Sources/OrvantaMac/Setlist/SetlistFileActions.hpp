#pragma once

// The setlist editor's file tools: the paste sheet that appends a pasted list, the JSON export, the import
// of a setlist file or a plain-text list (which replaces the setlist once the operator confirms), and the
// printable page. The editor page makes one and calls it from its tool buttons; the tools read the model's
// show, store through the page's save and report through the page's status line.
//
// Nothing waits on the main thread: the file dialogs and the question come from the model's providers, the
// paste sheet and the in-application print dialog are modal for their window only, and every answer that
// comes later is dropped once the tools are gone. Success is reported only after the save went through; a
// refused save is reported with the refusal's text. Files the operator chose and the printable page are
// readable by their owner only.

#include "OVFoundation/Time.hpp"
#include "OVProtocol/ShowModel.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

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
        // Where the printable page goes; QDir::tempPath().
        QString printDirectory;
    };

    // How many names the printable page tries before it gives up: each taken one is left as it is.
    static constexpr int printNameAttempts = 16;

    // A child of `host`, which also parents the paste sheet and the print dialog.
    SetlistFileActions(AppModel& model, QWidget* host, Flash flash, Save save, Hooks hooks = {});
    ~SetlistFileActions() override;

    // ---- Paste
    // Opens a new, empty paste sheet, modal for the host's window; its "Add to the list" calls addPasted().
    SetlistPasteSheet* openPasteSheet();
    // Appends the list in `text` to the show's items; flashes the count once saved, or that nothing was
    // found.
    void addPasted(const QString& text);

    // ---- Export
    // The show's columns and items into a JSON file the operator names; the count is flashed once written,
    // a write failure flashed as an error.
    void exportSetlist();
    void exportSetlist(const SetlistProgress& progress);

    // ---- Import
    // Asks for a JSON or text file and imports it.
    void importSetlist();
    // Imports a chosen file: nothing happens when it is not a regular file, is larger than the import's cap
    // (unread) or is not UTF-8 text.
    void importFile(const QString& path);
    // Imports a file's text: a bad file or one without items is flashed as an error; otherwise the operator
    // is asked, and on "Import & Replace" the items and columns replace the show's.
    void importParsedSetlist(std::string_view text, std::string_view extension);

    // ---- Print
    // Writes the printable page of the show as a new file of its own (never through something already at
    // that name) and opens it in the desktop's browser, whose print dialog the page opens; when nothing
    // opens it, prints it here through the print dialog. A write failure is flashed and nothing opens.
    void printSetlist();
    void printSetlist(const SetlistProgress& progress);

    // The live picture of the model's show as the editor draws it (its items, columns, live state and
    // advance mode); empty without a show.
    static SetlistProgress progressOf(const AppModel& model, SystemTime now);
    // The printable page as a document for the in-application print (its script and style sheet are not
    // shown as text). The page for it is written with mirrored columns (SetlistFiles::PageColumns).
    static std::unique_ptr<QTextDocument> printableDocument(const QString& page);
    // The file name extensions the import offers: those of JSON and of plain text.
    static QStringList importExtensions();

    // The open paste sheet and the open print dialog; null when none is open.
    SetlistPasteSheet* pasteSheet() const;
    QPrintDialog* printDialog() const;
    // The document printed in the application last; null before.
    QTextDocument* printDocument() const { return printDocument_.get(); }
    // The printable page written last; empty before.
    QString lastPrintFile() const { return lastPrintFile_; }

private:
    SystemTime now() const;
    std::optional<std::string> showName() const;
    std::vector<SetlistItem> currentItems() const;
    std::vector<SetlistField> currentFields() const;
    void saveAndReport(std::vector<SetlistItem> items, std::optional<std::vector<SetlistField>> fields,
                       QString success);
    // The new file's path, or none with the failure's text in `error`.
    std::optional<QString> writePrintPage(const std::string& page, QString& error) const;
    void printInApplication(const QString& page);

    AppModel& model_;
    QPointer<QWidget> host_;
    Flash flash_;
    Save save_;
    Hooks hooks_;
    QPointer<SetlistPasteSheet> pasteSheet_;
    QPointer<QPrintDialog> printDialog_;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QTextDocument> printDocument_;
    QString lastPrintFile_;
};

} // namespace ov::setlist
