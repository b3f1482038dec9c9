#include "OrvantaMac/Setlist/SetlistFileActions.hpp"

#include "OVDesign/PlainText.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Setlist/SetlistDrafts.hpp"
#include "OrvantaMac/Setlist/SetlistPasteSheet.hpp"
#include "OrvantaMac/SetlistCore/SetlistFiles.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"
#include "OrvantaMac/Widgets/BoundedFile.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/PrivateFile.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include "OVLocale/L10n.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

namespace ov::setlist {

using live::text;

namespace {

using shell::qs;

QString fromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QString count(std::size_t n) {
    return QString::number(n);
}

QString newPrintNameToken() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
}

// A CSS pixel is a 96th of an inch: 0.75 pt.
constexpr double kPointsPerCssPixel = 72.0 / 96.0;

// `format` with a pixel font size given in points instead; false when it has none.
bool pixelSizeInPoints(QTextCharFormat& format) {
    if (!format.hasProperty(QTextFormat::FontPixelSize)) return false;
    const double pixels = format.property(QTextFormat::FontPixelSize).toDouble();
    format.clearProperty(QTextFormat::FontPixelSize);
    format.setFontPointSize(pixels * kPointsPerCssPixel);
    return true;
}

// Qt's rich text scales every length of a page (margins, padding, borders, point sizes) to the resolution
// of the device it is laid out for, but takes a font size in "px" as the device's own pixels: on a 1200 dpi
// printer the page's 15px cells came out under 1 pt high. Given in points, the text has the size a browser
// prints it at, on the screen and on a printer of any resolution.
void fontSizesInPoints(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        // The block's own format sizes its line when it holds no text (an empty cell).
        QTextCharFormat blockFormat = block.charFormat();
        if (pixelSizeInPoints(blockFormat)) cursor.setBlockCharFormat(blockFormat);
        // Collected first: a format set may join fragments under the block's iterator.
        struct Run {
            int position;
            int length;
            QTextCharFormat format;
        };
        std::vector<Run> runs;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            if (pixelSizeInPoints(format)) runs.push_back({fragment.position(), fragment.length(), format});
        }
        for (const Run& run : runs) {
            cursor.setPosition(run.position);
            cursor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
            cursor.setCharFormat(run.format);
        }
    }
}

} // namespace

SetlistFileActions::SetlistFileActions(AppModel& model, QWidget* host, Flash flash, Save save,
                                       ImportNote importNote, Hooks hooks)
    : QObject(host), model_(model), host_(host), flash_(std::move(flash)), save_(std::move(save)),
      importNote_(std::move(importNote)), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("setlistFileActions"));
}

SetlistFileActions::~SetlistFileActions() {
    // The dialog prints on the printer and the document held here: it goes first.
    delete printDialog_.data();
}

SetlistPasteSheet* SetlistFileActions::pasteSheet() const {
    return pasteSheet_;
}

QPrintDialog* SetlistFileActions::printDialog() const {
    return printDialog_;
}

SystemTime SetlistFileActions::now() const {
    return hooks_.clock ? hooks_.clock() : model_.now();
}

std::optional<std::string> SetlistFileActions::showName() const {
    const std::optional<ShowConfig>& show = model_.show();
    if (!show) return std::nullopt;
    return show->name;
}

// What a save replaces: the setlist as the edits on their way will leave it, else the show as last read.
std::vector<SetlistItem> SetlistFileActions::currentItems() const {
    if (auto base = model_.setlistEditBase()) return base->setlist.value_or(std::vector<SetlistItem>{});
    const std::optional<ShowConfig>& show = model_.show();
    return show ? show->setlist.value_or(std::vector<SetlistItem>{}) : std::vector<SetlistItem>{};
}

std::vector<SetlistField> SetlistFileActions::currentFields() const {
    if (auto base = model_.setlistEditBase())
        return base->setlistFields.value_or(std::vector<SetlistField>{});
    const std::optional<ShowConfig>& show = model_.show();
    return show ? show->setlistFields.value_or(std::vector<SetlistField>{}) : std::vector<SetlistField>{};
}

SetlistProgress SetlistFileActions::progressToWrite() const {
    const std::optional<ShowConfig>& show = model_.show();
    const SetlistAdvanceMode advance = show ? show->advanceMode() : SetlistAdvanceMode::sequential;
    return SetlistProgress(currentItems(), currentFields(),
                           model_.setlistState().value_or(SetlistLiveState{}), advance, now());
}

// ---- Paste
// -------------------------------------------------------------------------------------------------------

SetlistPasteSheet* SetlistFileActions::openPasteSheet() {
    if (pasteSheet_) pasteSheet_->reject();
    auto* sheet = new SetlistPasteSheet(host_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The text typed at an earlier opening, closed without adding it: kept by the model until it is added
    // or cleared, whatever closed the sheet (Cancel, Escape, the page going).
    SetlistDrafts& drafts = SetlistDrafts::of(model_);
    sheet->setText(drafts.pasteText);
    connect(sheet->editor(), &QTextEdit::textChanged, sheet, [drafts = QPointer(&drafts), sheet] {
        if (drafts) drafts->pasteText = sheet->text();
    });
    connect(sheet, &SetlistPasteSheet::addRequested, this, &SetlistFileActions::addPasted);
    pasteSheet_ = sheet;
    sheet->open();
    return sheet;
}

void SetlistFileActions::addPasted(const QString& pasted) {
    const QPointer<SetlistPasteSheet> sheet = pasteSheet_;
    // Read no further than the first item the setlist has no room for.
    SetlistFiles::PasteResult result = SetlistFiles::appendPastedWithin(currentItems(), pasted.toStdString());
    if (const auto* refusal = std::get_if<SetlistFiles::Refusal>(&result)) {
        const QString why = refusalText(*refusal, false);
        const std::optional<std::size_t> line = refusal->place.kind == SetlistFiles::Place::Kind::line
                                                    ? std::optional(refusal->place.number)
                                                    : std::nullopt;
        if (sheet && sheet->isVisible())
            sheet->showRefusal(why, line);
        else if (flash_)
            flash_(why, true);
        return;
    }
    if (!save_) return;
    auto& added = std::get<SetlistFiles::Pasted>(result);
    const QString success = text("p.setlist.pastedCount", {{"n", count(added.added).toStdString()}});
    // The sheet stays, its text unchanged, until the list is stored: a refusal is read where the list was
    // pasted, with the list still there to be corrected.
    if (sheet) sheet->setSaving(true);
    save_(std::move(added.items), std::nullopt,
          [self = QPointer<SetlistFileActions>(this), sheet, success, pasted,
           drafts = QPointer(&SetlistDrafts::of(model_))](std::optional<std::string> failure) {
              if (sheet) sheet->setSaving(false);
              // Added: the text is no draft any more, also when the sheet or the page went meanwhile.
              if (!failure && drafts && drafts->pasteText == pasted) drafts->pasteText.clear();
              if (!self) return;
              if (failure) {
                  // A sheet closed meanwhile (it goes a moment later) is no place to say it.
                  if (sheet && sheet->isVisible())
                      sheet->showRefusal(qs(*failure));
                  else if (self->flash_)
                      self->flash_(qs(*failure), true);
                  return;
              }
              if (sheet) sheet->accept();
              if (self->flash_) self->flash_(success, false);
          });
}

QString SetlistFileActions::refusalText(const SetlistFiles::Refusal& refusal, bool fromFile) {
    using Failure = SetlistFiles::Failure;
    using Fault = ShowValidation::SetlistItemFault;
    const std::string n = std::to_string(refusal.place.number);
    switch (refusal.failure) {
    case Failure::unreadable:
        return {};
    case Failure::badFile:
        return text("p.setlist.importBadFile");
    case Failure::noItems:
        return text(fromFile ? "p.setlist.importNoItems" : "p.setlist.pasteNoSongs");
    case Failure::tooManyItems:
        return text("p.setlist.tooManyItems", {{"n", std::to_string(SetlistFiles::kMaxItems)}, {"line", n}});
    case Failure::itemRefused:
        break;
    }
    const char* placeKey = refusal.place.kind == SetlistFiles::Place::Kind::fileItem
                               ? "p.setlist.placeFileItem"
                           : fromFile ? "p.setlist.placeFileLine"
                                      : "p.setlist.placeLine";
    const std::string place = L10n::t(placeKey, {{"n", n}});
    const std::string title = std::to_string(ShowValidation::maxItemTitle);
    switch (refusal.fault.value_or(Fault::missingId)) {
    case Fault::badTitle:
        return text("p.setlist.refusedTitle", {{"place", place}, {"n", title}});
    case Fault::dividerTooLong:
        return text("p.setlist.refusedDivider", {{"place", place}, {"n", title}});
    case Fault::badDuration:
        return text("p.setlist.refusedDuration",
                    {{"place", place},
                     {"hours", std::to_string(static_cast<int>(ShowValidation::maxDurationSec / 3600))}});
    case Fault::valueTooLong:
        return text("p.setlist.refusedValue",
                    {{"place", place}, {"n", std::to_string(ShowValidation::maxFieldValue)}});
    case Fault::duplicateId:
        return text("p.setlist.refusedDuplicate", {{"place", place}});
    case Fault::missingId:
    case Fault::blankPlayableDivider:
    case Fault::playableSong:
    case Fault::unknownColumn:
        break;
    }
    return text("p.setlist.refusedItem", {{"place", place}});
}

// ---- Export
// ------------------------------------------------------------------------------------------------------

void SetlistFileActions::exportSetlist() {
    exportSetlist(progressToWrite());
}

void SetlistFileActions::exportSetlist(const SetlistProgress& progress) {
    const std::optional<std::string> name = showName();
    std::optional<std::string> json = SetlistFiles::exportJson(progress, name, now());
    if (!json) return;
    FileDialogProvider* dialogs = model_.fileDialogs();
    if (!dialogs) return; // nobody to ask: as if cancelled
    FileDialogProvider::Request request;
    request.title = L10n::t("p.setlist.export");
    request.proposedName = SetlistFiles::exportFileName(name, now());
    request.extensions = {"json"};
    dialogs->chooseFileToSave(
        std::move(request), [self = QPointer<SetlistFileActions>(this), json = std::move(*json),
                             n = progress.items.size()](std::optional<std::filesystem::path> chosen) {
            if (!chosen || chosen->empty()) return;
            // The operator chose a file: it is written even when the editor has gone meanwhile.
            const std::vector<std::uint8_t> bytes(json.begin(), json.end());
            const std::optional<QString> failure = editor::writePrivately(fromPath(*chosen), bytes);
            if (!self || !self->flash_) return;
            if (failure)
                self->flash_(withDetail(text("p.shows.saveFailed"), *failure), true);
            else
                self->flash_(text("p.setlist.exportedCount", {{"n", count(n).toStdString()}}), false);
        });
}

// ---- Import
// ------------------------------------------------------------------------------------------------------

QStringList SetlistFileActions::importExtensions() {
    QStringList extensions;
    const QMimeDatabase mimes;
    for (const QString& type : {QStringLiteral("application/json"), QStringLiteral("text/plain")})
        for (const QString& suffix : mimes.mimeTypeForName(type).suffixes())
            if (!extensions.contains(suffix)) extensions << suffix;
    // Without a MIME database the two that matter.
    for (const QString& suffix : {QStringLiteral("json"), QStringLiteral("txt")})
        if (!extensions.contains(suffix)) extensions << suffix;
    return extensions;
}

void SetlistFileActions::importSetlist() {
    // The operator acts again: what was said of the last import no longer holds.
    noteImport({});
    FileDialogProvider* dialogs = model_.fileDialogs();
    if (!dialogs) return;
    FileDialogProvider::Request request;
    request.title = L10n::t("p.setlist.import");
    for (const QString& extension : importExtensions())
        request.extensions.push_back(extension.toStdString());
    dialogs->chooseFileToOpen(std::move(request), [self = QPointer<SetlistFileActions>(this)](
                                                      std::optional<std::filesystem::path> chosen) {
        if (self && chosen && !chosen->empty()) self->importFile(fromPath(*chosen));
    });
}

void SetlistFileActions::importFile(const QString& path) {
    // A file larger than any setlist is left unread: reading it would stall the operator's panel.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() < 0 ||
        static_cast<std::uintmax_t>(info.size()) > SetlistFiles::kImportMaxBytes)
        return;
    // Up to 8 MiB read and parsed off the main thread; the panel stays responsive meanwhile. The show's
    // columns are those of the moment the file was picked.
    const std::uint64_t pick = ++importPicks_;
    ++importsInFlight_;
    QThreadPool::globalInstance()->start([self = QPointer<SetlistFileActions>(this), path, pick,
                                          extension = info.suffix().toStdString(), fields = currentFields()] {
        std::optional<SetlistFiles::ImportResult> result;
        const std::optional<std::vector<std::uint8_t>> bytes =
            editor::readRegularFile(path, SetlistFiles::kImportMaxBytes);
        if (bytes && bytes->size() <= SetlistFiles::kImportMaxBytes) {
            const std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            result = SetlistFiles::importParsedSetlist(contents, extension, fields);
        }
        // Whether the tools are still there is asked on the main thread, where they are deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, pick, result = std::move(result)]() mutable {
                if (!self) return;
                --self->importsInFlight_;
                if (pick != self->importPicks_ || !result) return;
                self->importResult(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

void SetlistFileActions::importParsedSetlist(std::string_view contents, std::string_view extension) {
    importResult(SetlistFiles::importParsedSetlist(contents, extension, currentFields()));
}

void SetlistFileActions::noteImport(const QString& note) {
    if (importNote_)
        importNote_(note);
    else if (flash_ && !note.isEmpty())
        flash_(note, true);
}

void SetlistFileActions::importResult(SetlistFiles::ImportResult result) {
    if (const auto* refusal = std::get_if<SetlistFiles::Refusal>(&result)) {
        // A file that cannot be read as text is left without a word.
        if (refusal->failure != SetlistFiles::Failure::unreadable) noteImport(refusalText(*refusal, true));
        return;
    }
    SetlistFiles::ImportPlan plan = std::get<SetlistFiles::ImportPlan>(std::move(result));
    AlertProvider* alerts = model_.alerts();
    if (!alerts) return; // nobody to ask: declined
    const std::string n = count(plan.items.size()).toStdString();
    AlertProvider::Alert question;
    question.title = L10n::t("p.setlist.importAlertTitle");
    question.text = L10n::t("p.setlist.importAlertBody", {{"n", n}});
    question.confirm = L10n::t("p.setlist.importReplace");
    question.cancel = L10n::t("p.common.cancel");
    question.destructive = true;
    alerts->ask(std::move(question),
                [self = QPointer<SetlistFileActions>(this), plan = std::move(plan), n](bool yes) mutable {
                    // Saved onto the show the model holds now, which may not be the one shown when asked.
                    if (!self || !yes || !self->save_) return;
                    self->save_(std::move(plan.items), std::move(plan.fields),
                                [self, success = text("p.setlist.importedCount", {{"n", n}})](
                                    std::optional<std::string> failure) {
                                    if (!self) return;
                                    if (failure) {
                                        self->noteImport(qs(*failure));
                                        return;
                                    }
                                    self->noteImport({});
                                    if (self->flash_) self->flash_(success, false);
                                });
                });
}

// ---- Print
// -------------------------------------------------------------------------------------------------------

void SetlistFileActions::printSetlist() {
    printSetlist(progressToWrite());
}

void SetlistFileActions::printSetlist(const SetlistProgress& progress) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    const QString stamp = QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms)),
                                                     QLocale::ShortFormat);
    const std::string page = SetlistFiles::printablePage(progress, showName(), stamp.toStdString());
    QString error;
    const std::optional<QString> path = writePrintPage(page, error);
    if (!path) {
        if (flash_) flash_(withDetail(text("p.shows.saveFailed"), error), true);
        return;
    }
    lastPrintFile_ = *path;
    // Qt's rich text lays tables out left to right, so the page printed from here has its columns written
    // in reverse.
    const QString mirrored = qs(SetlistFiles::printablePage(progress, showName(), stamp.toStdString(),
                                                            SetlistFiles::PageColumns::mirrored));
    const QUrl url = QUrl::fromLocalFile(*path);
    // The desktop's opener reports success as soon as it starts, whether or not anything can show HTML: the
    // desktop is asked first whether it has an application for it, and without one the page is printed
    // from here.
    auto answer = [self = QPointer<SetlistFileActions>(this), url, mirrored](bool hasHandler) {
        if (!self) return;
        const bool opened =
            hasHandler && (self->hooks_.openUrl ? self->hooks_.openUrl(url) : QDesktopServices::openUrl(url));
        if (!opened) self->printInApplication(mirrored);
    };
    if (hooks_.htmlHandler)
        hooks_.htmlHandler(std::move(answer));
    else
        queryHtmlHandler(this, QStringLiteral("xdg-mime"), std::move(answer));
}

void SetlistFileActions::queryHtmlHandler(QObject* owner, const QString& program,
                                          std::function<void(bool)> answer, int timeoutMs) {
    // The process belongs to the application, not to the owner: it goes by itself once it has ended, so
    // that an owner deleted meanwhile neither waits for it nor leaves it running. One still running (or
    // killed, its end not handled yet) when the application quits is killed and waited for as the
    // application goes, its answer to no one.
    auto* process = new QProcess(QCoreApplication::instance());
    // One answer: the first of the program's end, its failure to start and the time running out.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(answer));
    // Always on a later turn of the event loop (a program that cannot start may fail within start()).
    const auto reply = [once, owner = QPointer<QObject>(owner)](bool hasHandler) {
        if (!*once) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [take = std::exchange(*once, nullptr), owner, hasHandler] {
                if (owner) take(hasHandler);
            },
            Qt::QueuedConnection);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, reply](int exitCode, QProcess::ExitStatus status) {
                         reply(status == QProcess::NormalExit && exitCode == 0 &&
                               !process->readAllStandardOutput().trimmed().isEmpty());
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, reply](QProcess::ProcessError error) {
                         // A program that never started ends without `finished`.
                         if (error != QProcess::FailedToStart) return;
                         reply(false);
                         process->deleteLater();
                     });
    QTimer::singleShot(timeoutMs, process, [process, reply] {
        reply(false);
        process->kill(); // `finished` follows and deletes it
    });
    process->setProgram(program);
    process->setArguments({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
}

std::optional<QString> SetlistFileActions::writePrintPage(const std::string& page, QString& error) const {
    const QString directory = hooks_.printDirectory.isEmpty() ? QDir::tempPath() : hooks_.printDirectory;
    error.clear();
    for (int attempt = 0; attempt < printNameAttempts; ++attempt) {
        const QString token = hooks_.printNameToken ? hooks_.printNameToken() : newPrintNameToken();
        const QString path = directory + QStringLiteral("/setlist-print-") + token + QStringLiteral(".html");
        QFile file(path);
        // A new file only: whatever already has the name (another user's file or link in a shared
        // directory) is never opened, followed or written.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            error = file.errorString();
            const QFileInfo taken(path);
            if (taken.exists() || taken.isSymLink()) continue;
            return std::nullopt;
        }
        const auto size = static_cast<qint64>(page.size());
        if (file.write(page.data(), size) != size || !file.flush()) {
            error = file.errorString();
            file.close();
            file.remove();
            return std::nullopt;
        }
        file.close();
        return path;
    }
    return std::nullopt;
}

std::unique_ptr<QTextDocument> SetlistFileActions::printableDocument(const QString& page) {
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(page);
    fontSizesInPoints(*document);
    // What Qt's rich text leaves out of the page's style sheet: the body's padding, the table's full width,
    // and the cells' right alignment, which it reads as "trailing" in a right-to-left block (so left).
    document->setDocumentMargin(24);
    for (QTextFrame* frame : document->rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        QTextTableFormat format = table->format();
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        table->setFormat(format);
        for (QTextBlock block = table->firstCursorPosition().block();
             block.isValid() && block.position() <= table->lastPosition(); block = block.next()) {
            if (block.blockFormat().alignment() & Qt::AlignHCenter) continue; // the dividers
            QTextCursor cursor(block);
            QTextBlockFormat aligned = block.blockFormat();
            aligned.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
            cursor.setBlockFormat(aligned);
        }
    }
    return document;
}

void SetlistFileActions::printInApplication(const QString& page) {
    delete printDialog_.data();
    printDocument_ = printableDocument(page);
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer_->setDocName(printDocument_->metaInformation(QTextDocument::DocumentTitle));
    QWidget* window = host_ ? host_->window() : nullptr;
    // The desktop answered later: a window closed or minimised meanwhile comes back first, so that the dialog
    // opens over it (the main window through the shell, which holds it behind the start-up card).
    if (window) shell::bringBack(*window);
    auto* dialog = new QPrintDialog(printer_.get(), window);
    dialog->setObjectName(QStringLiteral("setlistPrintDialog"));
    connect(dialog, qOverload<QPrinter*>(&QPrintDialog::accepted), this, [this](QPrinter*) {
        if (printDocument_ && printer_) printDocument_->print(printer_.get());
    });
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    printDialog_ = dialog;
    dialog->open();
}

} // namespace ov::setlist
