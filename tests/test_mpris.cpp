// The player program on the session bus: a D-Bus client drives the real qolby (a copy in a
// program folder of the test's own) through its MPRIS interfaces; a second start hands its
// playlist to the running player; without a session bus the player plays all the same.
// Runs on a private bus (dbus-run-session) and a virtual display.
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "testutil.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

using mediafixture::FileReply;
using mediafixture::WaitFor;
using testserver::LoopbackServer;

namespace {

const QString kService = QStringLiteral("org.mpris.MediaPlayer2.qolby");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

bool MakeClip(const std::string& file, const char* title) {
    QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
                     "-ac", "1", "-b:a", "32k", "-map_metadata", "-1", "-id3v2_version", "3"};
    if (title) args << "-metadata" << QString::fromUtf8("title=%1").arg(QString::fromUtf8(title));
    args << QString::fromStdString(file);
    QProcess p;
    p.start(QStringLiteral(QOLBY_FFMPEG), args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// A value of a{sv} as it arrives over the bus.
QVariantMap AsMap(const QVariant& v) {
    if (v.userType() == qMetaTypeId<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

// Collects the player's PropertiesChanged signals.
class TChanges : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> Seen;
    bool Saw(const QString& name, const QVariant& value) const {
        for (const QVariantMap& m : Seen)
            if (m.contains(name) && (!value.isValid() || m.value(name) == value)) return true;
        return false;
    }
public slots:
    void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == kPlayer) Seen << changed;
    }
};

class MprisTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The program folder: the player, the blank help page, the Flash engine's files and a
        // shipped catalogue of three channels on the loopback server.
        const std::filesystem::path folder = Folder().path();
        std::filesystem::copy_file(QOLBY_PLAYER_PATH, folder / "qolby");
        std::filesystem::create_directories(folder / "help");
        testutil::WriteAll(Folder().file("help/index.htm"), "<html><body></body></html>");
        std::filesystem::create_directory_symlink(QOLBY_RUFFLE_DIR, folder / "ruffle");
        ClipsOk() = MakeClip(Folder().file("titled.mp3"), "Loopback Tone") && MakeClip(Folder().file("plain.mp3"), nullptr);
        // Every outside host is a closed loopback port.
        std::string ini = "[update]\nServer=127.0.0.1:9\n[maker]\nHomePage=http://127.0.0.1:9/\n"
                          "EngineDownload=http://127.0.0.1:9/\n[weather]\nHost=127.0.0.1:9\n[news]\n";
        for (const char* k : {"General", "Business", "Sports", "Lottery", "Entertainment", "Technology", "Auto", "Military"})
            ini += std::string(k) + "=127.0.0.1:9\n";
        testutil::WriteAll(Folder().file("endpoints.ini"), ini);
        std::filesystem::create_directory(folder / "run");
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    static testutil::TempDir& Folder() {
        static testutil::TempDir dir;
        return dir;
    }
    static bool& ClipsOk() {
        static bool ok = false;
        return ok;
    }

    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(ClipsOk()) << "ffmpeg could not make the clips";
        const std::string titled = testutil::ReadAll(Folder().file("titled.mp3"));
        const std::string plain = testutil::ReadAll(Folder().file("plain.mp3"));
        FServer.Serve("/titled.mp3", [titled](const testserver::Request& r) { return FileReply(titled, r); });
        for (const char* path : {"/one.mp3", "/two.mp3", "/three.mp3"})
            FServer.Serve(path, [plain](const testserver::Request& r) { return FileReply(plain, r); });
        std::vector<TNetMediaRec> channels;
        const char* names[] = {"频道一", "频道二", "频道三"};
        const char* paths[] = {"/one.mp3", "/two.mp3", "/three.mp3"};
        for (int i = 0; i < 3; ++i) {
            TNetMediaRec r;
            r.No = i;
            r.ChanCaption = G(names[i]);
            r.Area = G("华北");
            r.City = G("北京");
            r.Kind = 0;
            r.URL = FServer.Url(paths[i]);
            channels.push_back(r);
        }
        TNetMediaClass().WriteAllRecords(channels, Folder().file("channel.tvc"));
        std::filesystem::remove(Folder().file("config.sys"));
        FChanges = std::make_unique<TChanges>();
        QDBusConnection::sessionBus().connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"),
                                              FChanges.get(), SLOT(Changed(QString, QVariantMap, QStringList)));
    }
    void TearDown() override {
        QDBusConnection::sessionBus().disconnect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"),
                                                 FChanges.get(), SLOT(Changed(QString, QVariantMap, QStringList)));
        for (QProcess* p : {FPlayer.get(), FSecond.get()}) {
            if (!p || p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(10000);
        }
        // The next test's player must be able to take the name.
        WaitFor([] { return !Registered(); }, 10000);
    }

    static QProcessEnvironment Environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QOLBY_ENDPOINTS"), QString::fromStdString(Folder().file("endpoints.ini")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(Folder().file("run")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(Folder().file("run")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(Folder().file("run")));
        return env;
    }
    static std::unique_ptr<QProcess> Start(const QStringList& args, const QProcessEnvironment& env = Environment()) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QString::fromStdString(Folder().file("qolby")), args);
        return p;
    }
    static bool Registered() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService); }

    static QDBusMessage Call(const QString& interface, const char* method, const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, interface, QString::fromLatin1(method));
        m.setArguments(args);
        return QDBusConnection::sessionBus().call(m, QDBus::Block, 15000);
    }
    static QVariant Get(const QString& interface, const char* name) {
        const QDBusMessage reply = Call(kProperties, "Get", {interface, QString::fromLatin1(name)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }
    static QString Status() { return Get(kPlayer, "PlaybackStatus").toString(); }
    static QVariantMap Metadata() { return AsMap(Get(kPlayer, "Metadata")); }
    bool Requested(const std::string& path) const {
        for (const testserver::Request& r : FServer.Requests())
            if (r.Path == path) return true;
        return false;
    }
    // Starts the player on `args` and waits until it is on the bus with its objects.
    void StartPlayer(const QStringList& args) {
        FPlayer = Start(args);
        ASSERT_TRUE(FPlayer->waitForStarted(10000));
        ASSERT_TRUE(WaitFor([] { return Registered() && Get(kRoot, "Identity").isValid(); }, 30000))
            << "the player did not come onto the bus";
    }

    LoopbackServer FServer;
    std::unique_ptr<TChanges> FChanges;
    std::unique_ptr<QProcess> FPlayer, FSecond;
};

TEST_F(MprisTest, TheDesktopDrivesThePlayer) {
    const QString address = QString::fromStdString(FServer.Url("/titled.mp3"));
    StartPlayer({address});

    EXPECT_EQ(Get(kRoot, "DesktopEntry").toString(), QStringLiteral("example.kelvane.qolby"));
    EXPECT_TRUE(Get(kRoot, "CanQuit").toBool());
    EXPECT_TRUE(Get(kRoot, "SupportedUriSchemes").toStringList().contains(QStringLiteral("mms")));

    // The command-line address plays; the clip's own title is the title.
    ASSERT_TRUE(WaitFor([] { return Status() == QLatin1String("Playing"); }, 20000)) << Status().toStdString();
    EXPECT_TRUE(WaitFor([&] { return Metadata().value(QStringLiteral("xesam:title")).toString() == QLatin1String("Loopback Tone"); },
                        20000))
        << Metadata().value(QStringLiteral("xesam:title")).toString().toStdString();
    QVariantMap meta = Metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:url")).toString(), address);
    EXPECT_TRUE(meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path().startsWith(QLatin1Char('/')));

    // Play/pause: on the TV tab the play button stops the stream, and says so; again, it plays.
    ASSERT_EQ(Call(kPlayer, "PlayPause").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitFor([] { return Status() == QLatin1String("Stopped"); }, 10000))
        << Status().toStdString();
    EXPECT_TRUE(WaitFor(
        [&] { return FChanges->Saw(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")); }, 5000));
    Call(kPlayer, "PlayPause");
    EXPECT_TRUE(WaitFor([] { return Status() == QLatin1String("Playing"); }, 10000)) << Status().toStdString();
    EXPECT_TRUE(WaitFor([&] { return FChanges->Saw(QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")); }, 5000));

    // The volume is the volume bar's.
    ASSERT_EQ(Call(kProperties, "Set", {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(0.5))}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitFor([] { return std::abs(Get(kPlayer, "Volume").toDouble() - 128 / 255.0) < 1e-6; }, 5000))
        << Get(kPlayer, "Volume").toDouble();
    EXPECT_TRUE(WaitFor([&] { return FChanges->Saw(QStringLiteral("Volume"), {}); }, 5000));

    // Next and previous are the channel pad's: the first next plays the second channel.
    ASSERT_TRUE(WaitFor([] { return Get(kPlayer, "CanGoNext").toBool(); }, 15000)) << "the channels did not load";
    Call(kPlayer, "Next");
    EXPECT_TRUE(WaitFor([&] { return Metadata().value(QStringLiteral("xesam:url")).toString().endsWith(QLatin1String("/two.mp3")); },
                        10000));
    EXPECT_EQ(Metadata().value(QStringLiteral("xesam:title")).toString(), QString::fromUtf8("频道二"));
    EXPECT_TRUE(WaitFor([&] { return Requested("/two.mp3"); }, 10000));
    EXPECT_TRUE(WaitFor([&] {
        for (const QVariantMap& m : FChanges->Seen)
            if (AsMap(m.value(QStringLiteral("Metadata"))).value(QStringLiteral("xesam:url")).toString().endsWith(
                    QLatin1String("/two.mp3")))
                return true;
        return false;
    }, 5000)) << "no PropertiesChanged for the new channel";
    Call(kPlayer, "Previous");
    EXPECT_TRUE(WaitFor([&] { return Metadata().value(QStringLiteral("xesam:title")).toString() == QString::fromUtf8("频道一"); },
                        10000));

    // Stop shows the start page; Play starts what played last again.
    Call(kPlayer, "Stop");
    EXPECT_TRUE(WaitFor([] { return Status() == QLatin1String("Stopped"); }, 10000)) << Status().toStdString();
    Call(kPlayer, "Play");
    EXPECT_TRUE(WaitFor([] { return Status() == QLatin1String("Playing"); }, 10000)) << Status().toStdString();
    EXPECT_TRUE(Metadata().value(QStringLiteral("xesam:url")).toString().endsWith(QLatin1String("/one.mp3")));

    // Quit is the window's exit: the settings are saved and the program ends.
    ASSERT_EQ(Call(kRoot, "Quit").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(FPlayer->waitForFinished(20000));
    EXPECT_EQ(FPlayer->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FPlayer->exitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(Folder().file("config.sys")));
}

TEST_F(MprisTest, ASecondStartHandsItsPlaylistToTheRunningPlayer) {
    StartPlayer({});
    EXPECT_EQ(Status(), QStringLiteral("Stopped"));
    EXPECT_FALSE(Get(kPlayer, "CanPlay").toBool());

    // An M3U playlist whose first entry is dead: the second plays after the failover.
    const std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/gone.mp3";
    testutil::WriteAll(Folder().file("list.m3u"), "#EXTM3U\n#EXTINF:-1,dead\n" + dead + "\n#EXTINF:-1,tone\n" +
                                                      FServer.Url("/titled.mp3") + "\n");
    FSecond = Start({QString::fromStdString(Folder().file("list.m3u"))});
    ASSERT_TRUE(FSecond->waitForFinished(30000)) << "the second start did not end";
    EXPECT_EQ(FSecond->exitCode(), 0);
    EXPECT_EQ(FPlayer->state(), QProcess::Running);

    EXPECT_TRUE(WaitFor([&] { return Metadata().value(QStringLiteral("xesam:url")).toString().endsWith(QLatin1String("/titled.mp3")); },
                        20000))
        << Metadata().value(QStringLiteral("xesam:url")).toString().toStdString();
    EXPECT_TRUE(WaitFor([] { return Status() == QLatin1String("Playing"); }, 10000));
    // "Playing" follows the play button, which may go down before the engine's request arrives.
    EXPECT_TRUE(WaitFor([&] { return Requested("/titled.mp3"); }, 10000));
    // No second player came onto the bus.
    for (const QString& name : QDBusConnection::sessionBus().interface()->registeredServiceNames().value())
        EXPECT_FALSE(name.startsWith(kService + QLatin1Char('.'))) << name.toStdString();

    // An unreadable playlist, and addresses no engine plays or that would run script, are
    // refused; what plays goes on under its own title.
    for (const QString& uri :
         {QString::fromStdString(Folder().file("missing.pls")), QStringLiteral("javascript:alert(1)"),
          QStringLiteral("JavaScript:x('.htm')"), QStringLiteral("gopher://h/1")}) {
        const QDBusMessage refused = Call(kPlayer, "OpenUri", {uri});
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage) << uri.toStdString();
    }
    // (A taken address would have gone to the window before the reply.)
    EXPECT_EQ(Status(), QStringLiteral("Playing"));
    EXPECT_TRUE(
        Metadata().value(QStringLiteral("xesam:url")).toString().endsWith(QLatin1String("/titled.mp3")));
}

TEST_F(MprisTest, WithoutASessionBusThePlayerStillPlays) {
    // A PLS playlist, on a session whose bus cannot be reached.
    testutil::WriteAll(Folder().file("radio.pls"), "[playlist]\nNumberOfEntries=1\nFile1=" + FServer.Url("/titled.mp3") +
                                                       "\nTitle1=tone\nLength1=-1\nVersion=2\n");
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") +
                                                               QString::fromStdString(Folder().file("no-bus")));
    FPlayer = Start({QString::fromStdString(Folder().file("radio.pls"))}, env);
    ASSERT_TRUE(FPlayer->waitForStarted(10000));
    EXPECT_TRUE(WaitFor([&] { return Requested("/titled.mp3"); }, 30000)) << "the playlist's entry was not played";
    // No message stopped it, and it is on no bus.
    EXPECT_EQ(FPlayer->state(), QProcess::Running);
    EXPECT_FALSE(Registered());
}

} // namespace

#include "test_mpris.moc"
