#include "OrvantaMac/Widgets/PrivateFile.hpp"

#include "OVServerKit/Engine/ShowArchive.hpp"
#include "OrvantaMac/Widgets/BoundedFile.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

#include <utility>

namespace ov::editor {

std::optional<QString> writePrivately(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // The temporary file took the permissions of the file it replaces: narrowed before a byte is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> readArchiveFile(const QString& path) {
    return readRegularFile(path, maxArchiveFileBytes);
}

void readArchiveFileFor(QObject* owner, const QString& path, ArchiveFileRead then) {
    QThreadPool::globalInstance()->start(
        [owner = QPointer<QObject>(owner), path, then = std::move(then)]() mutable {
            std::optional<std::vector<std::uint8_t>> read = readArchiveFile(path);
            // The application object lives as long as the event loop: the answer is posted to it, and whether
            // the owner is still there is asked on the main thread, where owners are deleted.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [owner = std::move(owner), then = std::move(then), read = std::move(read)]() mutable {
                    if (owner) then(std::move(read));
                },
                Qt::QueuedConnection);
        });
}

} // namespace ov::editor
