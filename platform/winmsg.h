// Finding a program's main window by its window class name and posting it a message.
// Each main window listens on one local socket named after its class in the per-user runtime
// folder (mode 0700); a message travels as a small fixed record and only the numbers the
// window accepts are acted on.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QLocalServer;

namespace winmsg {

inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_TRAYNOTIFY = WM_USER + 100;
inline constexpr int WM_RELOADCHANNELS = WM_USER + 102;
inline constexpr int WM_SEARCHREQUEST = WM_USER + 103;

// The socket of a window class.
QString SocketPath(const QString& className);

// Whether a window of the class is running and answering.
bool FindWindow(const QString& className);

// Posts a message to the running window of the class; false when there is none.
bool PostMessage(const QString& className, int msg, qint64 wParam = 0, qint64 lParam = 0);

// The receiving side, owned by a main window.
class TWindowClassServer : public QObject {
    Q_OBJECT
public:
    TWindowClassServer(const QString& className, QList<int> accepted, QObject* parent = nullptr);
    ~TWindowClassServer() override;

    // Starts listening; a stale socket left by a crashed run is replaced. False when another
    // live window of the class holds it.
    bool Listen();
    const QString& ClassName() const { return FClassName; }

signals:
    void MessageReceived(int msg, qint64 wParam, qint64 lParam);

private:
    void AcceptConnections();

    QString FClassName;
    QList<int> FAccepted;
    QLocalServer* FServer = nullptr;
};

} // namespace winmsg
