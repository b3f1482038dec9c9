#pragma once

// One station per data directory: the running one listens on a local socket named after that directory, and
// a second start hands it the backup file it was given (or just asks for the window) and ends. The socket
// lives in the data directory (0700), or, when that path is too long for a socket address, in the user's
// runtime directory; it is never in a folder other users can write to.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace ov {

class InstanceChannel final : public QObject {
    Q_OBJECT

public:
    // The largest file a second start hands over; a longer message is dropped.
    static constexpr qint64 largestFile = qint64(512) << 20;

    // Listens for the data directory; `listening()` tells whether that worked. Only the holder of the
    // station lock may call it: a leftover socket of a station that ended is removed first.
    explicit InstanceChannel(const std::filesystem::path& dataDirectory, QObject* parent = nullptr);
    ~InstanceChannel() override;
    Q_DISABLE_COPY_MOVE(InstanceChannel)

    bool listening() const;
    const QString& socketPath() const { return socketPath_; }

    // Where the running station of `dataDirectory` listens.
    static QString socketPathFor(const std::filesystem::path& dataDirectory);

    // The first argument whose extension is "tovx" in any case; the others are ignored.
    static std::optional<QString> firstBackupPath(const QStringList& files);
    // The whole file, or none when it cannot be read (or is larger than `largestFile`).
    static std::optional<QByteArray> readBackup(const QString& path);

    // For a second start, without an event loop: hands `file` (none: only "show yourself") to the running
    // station and waits for its receipt. False when no station answered within `wait`.
    static bool forward(const std::filesystem::path& dataDirectory, const std::optional<QByteArray>& file,
                        std::chrono::milliseconds wait = std::chrono::seconds(5));

Q_SIGNALS:
    // A second start reached this station: with the bytes of the backup it was given, or none.
    void received(std::optional<QByteArray> file);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace ov
