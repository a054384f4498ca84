/*
 * A sender opens the local socket at SocketPath, writes one fixed little-endian record and closes
 * the connection. Each record holds a check value, the message number and two 64-bit values.
 * TWindowClassServer listens on that path, splits the incoming bytes into records and emits
 * MessageReceived only for the numbers in its accepted list. FindWindow only checks whether a live
 * server accepts a connection within the wait.
 */
#include "platform/winmsg.h"

#include "platform/progdir.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace winmsg {

namespace {

constexpr quint32 kMagic = 0x514D5731; // "QMW1"
// The record is 4 bytes of check value, 4 of message and 8 for each parameter, 24 in all, matching
// what PostMessage writes.
constexpr int kRecordSize = 4 + 4 + 8 + 8;
constexpr int kConnectWaitMs = 300;

bool ValidClassName(const QString& name) {
    // The name becomes part of a file path, so only letters, digits and underscores are allowed,
    // up to 64 characters, which keeps separators and dots out.
    if (name.isEmpty() || name.size() > 64) return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_')) return false;
    return true;
}

} // namespace

QString SocketPath(const QString& className) {
    return QString::fromStdString(progdir::RuntimeFolder()) + QStringLiteral("win-") + className;
}

bool FindWindow(const QString& className) {
    if (!ValidClassName(className) || progdir::RuntimeFolder().empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(SocketPath(className));
    const bool ok = socket.waitForConnected(kConnectWaitMs);
    socket.abort();
    return ok;
}

bool PostMessage(const QString& className, int msg, qint64 wParam, qint64 lParam) {
    if (!ValidClassName(className) || progdir::RuntimeFolder().empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(SocketPath(className));
    if (!socket.waitForConnected(kConnectWaitMs)) return false;
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << kMagic << qint32(msg) << wParam << lParam;
    socket.write(record);
    // True only means the bytes left within the wait; whether the receiver accepts the number is
    // not reported.
    const bool ok = socket.waitForBytesWritten(kConnectWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectWaitMs);
    return ok;
}

TWindowClassServer::TWindowClassServer(const QString& className, QList<int> accepted, QObject* parent)
    : QObject(parent), FClassName(className), FAccepted(std::move(accepted)) {}

TWindowClassServer::~TWindowClassServer() {
    if (FServer) FServer->close();
}

bool TWindowClassServer::Listen() {
    if (!ValidClassName(FClassName) || progdir::RuntimeFolder().empty()) return false;
    if (FServer && FServer->isListening()) return true;
    const QString path = SocketPath(FClassName);
    // A server that answers means another window holds the class, so Listen returns here before
    // removeServer, which would otherwise unlink that window's socket file.
    if (FindWindow(FClassName)) return false;
    QLocalServer::removeServer(path); // a socket file left behind by a run that ended badly
    delete FServer;
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(path)) return false;
    connect(FServer, &QLocalServer::newConnection, this, &TWindowClassServer::AcceptConnections);
    return true;
}

void TWindowClassServer::AcceptConnections() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        // Each accepted socket deletes itself on disconnect, so nothing else has to free it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One read may hold several records or only part of one; a partial record stays
            // buffered until the next readyRead.
            while (socket->bytesAvailable() >= kRecordSize) {
                QDataStream in(socket->read(kRecordSize));
                in.setByteOrder(QDataStream::LittleEndian);
                quint32 magic = 0;
                qint32 msg = 0;
                qint64 w = 0, l = 0;
                in >> magic >> msg >> w >> l;
                // A wrong check value leaves no way to find the next record boundary, so the whole
                // connection is dropped.
                if (magic != kMagic) {
                    socket->abort();
                    return;
                }
                if (FAccepted.contains(msg)) emit MessageReceived(msg, w, l);
            }
        });
    }
}

} // namespace winmsg
