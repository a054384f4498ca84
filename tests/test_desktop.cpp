// Window-class messaging between the programs, and what may be handed to the system.
#include "platform/shellexec.h"
#include "platform/winmsg.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <gtest/gtest.h>

using namespace winmsg;

namespace {

// Runs the event loop until `done` or the time is up.
template <class Pred> bool WaitFor(Pred done, int ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Checks done once more after the loop, so a condition met during the final pass still counts,
    // and a timeout with it unmet returns false.
    return done();
}

// Collects message ids from the MessageReceived connection; the lambdas capture it by reference,
// so it lives in the test's scope beside the server.
struct Received {
    QList<int> Messages;
};

} // namespace

TEST(WindowMessages, PostReachesTheWindowOfTheClass) {
    // Appending the process id gives each test process its own class name.
    const QString cls = QStringLiteral("TfrmTest%1").arg(QCoreApplication::applicationPid());
    // With no server listening on the class yet, neither the lookup nor the post succeeds.
    EXPECT_FALSE(FindWindow(cls));
    EXPECT_FALSE(PostMessage(cls, WM_RELOADCHANNELS));

    TWindowClassServer server(cls, {WM_RELOADCHANNELS, WM_TRAYNOTIFY});
    ASSERT_TRUE(server.Listen());
    Received got;
    QObject::connect(&server, &TWindowClassServer::MessageReceived,
                     [&got](int msg, qint64, qint64) { got.Messages << msg; });
    EXPECT_TRUE(FindWindow(cls));
    // WM_SEARCHREQUEST is not in the list given to the server at construction, so the post returns
    // true yet no signal follows; the expectation below shows that only WM_RELOADCHANNELS arrived.
    EXPECT_TRUE(PostMessage(cls, WM_SEARCHREQUEST)); // delivered but not accepted
    EXPECT_TRUE(PostMessage(cls, WM_RELOADCHANNELS));
    EXPECT_TRUE(WaitFor([&] { return got.Messages.size() == 1; }));
    EXPECT_EQ(got.Messages, QList<int>{WM_RELOADCHANNELS});

    // A second window of the same class cannot take the name while the first answers.
    TWindowClassServer second(cls, {WM_RELOADCHANNELS});
    EXPECT_FALSE(second.Listen());
}

TEST(WindowMessages, StaleSocketIsReplacedAndGarbageIsDropped) {
    const QString cls = QStringLiteral("TfrmStale%1").arg(QCoreApplication::applicationPid());
    {
        // A plain file now sits at the socket path where the server wants to listen, and Listen
        // must still succeed.
        QFile stale(SocketPath(cls));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // left behind by a crash
    }
    TWindowClassServer server(cls, {WM_RELOADCHANNELS});
    ASSERT_TRUE(server.Listen());
    Received got;
    QObject::connect(&server, &TWindowClassServer::MessageReceived,
                     [&got](int msg, qint64, qint64) { got.Messages << msg; });

    QLocalSocket rogue;
    rogue.connectToServer(SocketPath(cls));
    ASSERT_TRUE(rogue.waitForConnected(500));
    // Twenty-four bytes of 'x' form no valid message; the real post afterwards must still be
    // delivered and be the only one recorded.
    rogue.write(QByteArray(24, 'x'));
    rogue.waitForBytesWritten(500);
    EXPECT_TRUE(PostMessage(cls, WM_RELOADCHANNELS));
    EXPECT_TRUE(WaitFor([&] { return !got.Messages.isEmpty(); }));
    EXPECT_EQ(got.Messages, QList<int>{WM_RELOADCHANNELS});
    // A class name made of path parts finds no window.
    EXPECT_FALSE(FindWindow(QStringLiteral("../etc/passwd")));
}

TEST(Shell, OnlyAllowedSchemesReachTheSystem) {
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"http://example.org/a.asp", true},   {"HTTPS://example.org/", true}, {"mms://media.example/live", true},
        {"mmst://h/x", true},                  {"rtsp://h/x.rm", true},        {"pnm://h/x", true},
        {"ftp://h/file.mp3", true},            {"file:///bin/sh", false},      {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},        {"smb://h/share", false},       {"http://", false},
        {"", false},                           {"x-scheme-handler://h", false},
    };
    // On a mismatch the address is streamed into the failure message.
    for (const auto& c : cases) EXPECT_EQ(shellexec::IsAllowedAddress(QString::fromUtf8(c.address)), c.allowed) << c.address;
    EXPECT_FALSE(shellexec::OpenAddress(QStringLiteral("file:///etc/passwd")));
    // Both a program and a missing path make OpenLocalFile return false.
    EXPECT_FALSE(shellexec::OpenLocalFile(QStringLiteral("/bin/sh"))); // a program, never opened
    EXPECT_FALSE(shellexec::OpenLocalFile(QStringLiteral("/nonexistent/file.mp3")));
}
