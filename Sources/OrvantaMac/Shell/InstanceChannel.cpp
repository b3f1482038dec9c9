#include "OrvantaMac/Shell/InstanceChannel.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <sys/un.h>

namespace ov {

namespace {

// A message: the magic, the file's length (big endian, 0: no file, only "show yourself"), the file.
constexpr char magic[4] = {'O', 'V', 'F', 'W'};
constexpr qsizetype headerSize = 4 + 8;
constexpr char receipt = 'k';

// Room for the path in a socket address, its terminating zero included.
constexpr qsizetype longestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

} // namespace

QString InstanceChannel::socketPathFor(const std::filesystem::path& dataDirectory) {
    const QString inDirectory = QString::fromStdString((dataDirectory / "orvanta.socket").string());
    if (inDirectory.toUtf8().size() <= longestSocketPath) return inDirectory;
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(dataDirectory.string()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(24);
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return runtime + QStringLiteral("/orvanta-") + QString::fromLatin1(hash) + QStringLiteral(".socket");
}

InstanceChannel::InstanceChannel(const std::filesystem::path& dataDirectory, QObject* parent)
    : QObject(parent), socketPath_(socketPathFor(dataDirectory)), server_(std::make_unique<QLocalServer>()) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath_);
    if (server_->listen(socketPath_))
        connect(server_.get(), &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listening() const {
    return server_->isListening();
}

void InstanceChannel::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A sender that says nothing does not hold the socket for ever.
        QTimer::singleShot(std::chrono::seconds(30), socket, [socket] { socket->abort(); });
        readFrom(socket);
    }
}

void InstanceChannel::readFrom(QLocalSocket* socket) {
    if (socket->bytesAvailable() < headerSize) return;
    const QByteArray header = socket->peek(headerSize);
    if (!header.startsWith(QByteArray(magic, sizeof magic))) {
        socket->abort();
        return;
    }
    const auto length = qFromBigEndian<quint64>(header.constData() + sizeof magic);
    if (length > quint64(largestFile)) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < headerSize + qint64(length)) return;
    socket->read(headerSize);
    std::optional<QByteArray> file;
    if (length > 0) file = socket->read(qint64(length));
    socket->write(&receipt, 1);
    // At once: the sender waits for it, and this turn may be the loop's last for a while.
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT received(std::move(file));
}

std::optional<QString> InstanceChannel::firstBackupPath(const QStringList& files) {
    for (const QString& file : files)
        if (QFileInfo(file).suffix().toLower() == QLatin1String("tovx")) return file;
    return std::nullopt;
}

std::optional<QByteArray> InstanceChannel::readBackup(const QString& path) {
    // A regular file of a sensible length only: a folder, a device or a pipe named "*.tovx" is no backup.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > largestFile) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // It may have grown since it was looked at.
    if (file.error() != QFileDevice::NoError || bytes.size() > largestFile) return std::nullopt;
    return bytes;
}

bool InstanceChannel::forward(const std::filesystem::path& dataDirectory,
                              const std::optional<QByteArray>& file, std::chrono::milliseconds wait) {
    QLocalSocket socket;
    socket.connectToServer(socketPathFor(dataDirectory));
    const int waitMs = int(wait.count());
    if (!socket.waitForConnected(waitMs)) return false;
    QByteArray message(magic, sizeof magic);
    char length[8];
    qToBigEndian<quint64>(file ? quint64(file->size()) : 0, length);
    message.append(length, sizeof length);
    if (file) message.append(*file);
    socket.write(message);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(waitMs)) return false;
    if (!socket.waitForReadyRead(waitMs)) return false;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == receipt;
}

} // namespace ov
