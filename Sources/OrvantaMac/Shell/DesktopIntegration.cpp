/*
 * Installs the application's desktop entry, MIME package and icon in the user's data folder,
 * filled from resources built into the program. The background entry point works out the paths,
 * then runs the installation on a pool thread. Each file goes through one compare-and-write
 * helper, which records new writes and failures in a shared report. That report decides what is
 * logged and whether the desktop's database tools run, so a start that changes nothing launches
 * neither of them.
 */
#include "OrvantaMac/Shell/DesktopIntegration.hpp"

#include "OVFoundation/Log.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

namespace ov::DesktopIntegration {

namespace {

QByteArray resource(const QString& name) {
    QFile file(QStringLiteral(":/desktop/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An argument of Exec: quoted, with the characters the format reserves escaped.
QString quoted(const QString& argument) {
    QString escaped;
    // The path /opt/a$b becomes /opt/a\$b in this loop and /opt/a\\$b after the doubling below. A
    // single backslash in the path ends up as four.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    // A literal percent sign is doubled (field codes start with one); backslashes twice over, as the
    // string's own escaping is undone before the quoting rules apply.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Writes `bytes` to `path` unless it already holds them.
void writeIfDifferent(const QString& path, const QByteArray& bytes, Report& report) {
    QFile existing(path);
    // A missing or unreadable file falls through to the write; a matching one returns without
    // entering the report.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) return;
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        report.failures << QStringLiteral("cannot create the folder of ") + path;
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves the earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        report.failures << QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return;
    }
    report.written << path;
}

void runIfPresent(const QString& tool, const QString& folder) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) return;
    // Detached: nothing waits for the tool, and its outcome is not reported.
    QProcess::startDetached(program, {folder});
}

} // namespace

QString desktopEntry(const QString& executable) {
    QString text = QString::fromUtf8(resource(QString::fromLatin1(desktopId) + QStringLiteral(".desktop")));
    text.replace(QStringLiteral("@EXEC@"), quoted(executable));
    // TryExec is a plain path (no quoting rules).
    text.replace(QStringLiteral("@TRYEXEC@"), executable);
    return text;
}

QString userDataHome() {
    const QByteArray fromEnvironment = qgetenv("XDG_DATA_HOME");
    // A relative value is ignored, since it would depend on the working directory; like an empty
    // one, it gives way to the folder under home.
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(fromEnvironment)))
        return QString::fromLocal8Bit(fromEnvironment);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// The three writes are independent: a failure is added to the report and the next file is still
// tried.
Report install(const QString& dataHome, const QString& executable) {
    Report report;
    const QString id = QString::fromLatin1(desktopId);
    writeIfDifferent(dataHome + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"),
                     desktopEntry(executable).toUtf8(), report);
    writeIfDifferent(dataHome + QStringLiteral("/mime/packages/") + id + QStringLiteral("-tovx.xml"),
                     resource(id + QStringLiteral("-tovx.xml")), report);
    writeIfDifferent(dataHome + QStringLiteral("/icons/hicolor/scalable/apps/") + id + QStringLiteral(".svg"),
                     resource(id + QStringLiteral(".svg")), report);
    return report;
}

void installInBackground() {
    const QString executable = QCoreApplication::applicationFilePath();
    const QString dataHome = userDataHome();
    // The paths are captured by value because the job can outlive this call.
    QThreadPool::globalInstance()->start([executable, dataHome] {
        const Report report = install(dataHome, executable);
        for (const QString& failure : report.failures)
            log::engine()->warn("desktop integration: {}", failure.toStdString());
        // One written file is enough to run both tools, even if another failed.
        if (report.written.isEmpty()) return;
        runIfPresent(QStringLiteral("update-mime-database"), dataHome + QStringLiteral("/mime"));
        runIfPresent(QStringLiteral("update-desktop-database"), dataHome + QStringLiteral("/applications"));
    });
}

} // namespace ov::DesktopIntegration
