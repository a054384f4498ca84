#include "player/mpris.h"

#include "platform/mediaplayer.h"
#include "platform/realaudio.h"
#include "player/main.h"
#include "player/openuri.h"
#include "player/uitext.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDate>
#include <QDeadlineTimer>
#include <QSlider>
#include <QTabBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace mpris {

namespace {

// The name this process holds on the session bus (empty: none).
QString& ClaimedName() {
    static QString name;
    return name;
}

QString S(const char* latin1) { return QString::fromLatin1(latin1); }

// Errors of a player that has its name but not yet its objects (it is still starting).
bool StillStarting(const QDBusMessage& reply) {
    const QString e = reply.errorName();
    return e == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
           e == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           e == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           e == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           e == QLatin1String("org.freedesktop.DBus.Error.NoReply");
}

// Calls a method of the running player, waiting a few seconds for one that is still starting.
// True when the player answered (also with an error of its own).
bool CallRunningPlayer(QDBusConnection& bus, const char* interface, const char* method, const QVariantList& args) {
    const QDeadlineTimer deadline(10000);
    for (;;) {
        QDBusMessage call = QDBusMessage::createMethodCall(S(kServiceName), S(kObjectPath), S(interface), S(method));
        call.setArguments(args);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        if (!StillStarting(reply) || deadline.hasExpired()) return reply.type() == QDBusMessage::ErrorMessage && !StillStarting(reply);
        QThread::msleep(100);
    }
}

} // namespace

TClaim ClaimOrHandOver(const QString& argument) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return TClaim::NoBus;
    const auto claim = bus.interface()->registerService(S(kServiceName), QDBusConnectionInterface::DontQueueService,
                                                         QDBusConnectionInterface::DontAllowReplacement);
    if (claim.isValid() && claim.value() == QDBusConnectionInterface::ServiceRegistered) {
        ClaimedName() = S(kServiceName);
        return TClaim::Claimed;
    }
    // Another player runs: it takes the argument and comes to the front.
    const QString uri = openuri::ArgumentAsUri(argument);
    const bool handed = uri.isEmpty() ? CallRunningPlayer(bus, kRootInterface, "Raise", {})
                                      : CallRunningPlayer(bus, kPlayerInterface, "OpenUri", {uri}) &&
                                            CallRunningPlayer(bus, kRootInterface, "Raise", {});
    if (handed) return TClaim::HandedOver;
    // It does not answer: this start runs on its own, under an instance name.
    const QString instance = S(kServiceName) + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    const auto second = bus.interface()->registerService(instance, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!second.isValid() || second.value() != QDBusConnectionInterface::ServiceRegistered) return TClaim::NoBus;
    ClaimedName() = instance;
    return TClaim::Instance;
}

// ---------------------------------------------------------------------------------------
// The two interfaces on the bus, over the service's operations

class TMprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    explicit TMprisRoot(TMprisService* service) : QDBusAbstractAdaptor(service), FService(service) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return FService->Identity(); }
    QString DesktopEntry() const { return S(kDesktopEntry); }
    QStringList SupportedUriSchemes() const {
        return {S("mms"), S("mmst"), S("rtsp"), S("pnm"), S("http"), S("https"), S("file")};
    }
    QStringList SupportedMimeTypes() const {
        return {S("audio/x-mpegurl"), S("audio/mpegurl"), S("application/vnd.apple.mpegurl"), S("audio/x-scpls"),
                S("audio/mpeg"), S("audio/x-ms-wma"), S("video/x-ms-wmv"), S("video/x-ms-asf"),
                S("application/vnd.rn-realmedia"), S("audio/x-pn-realaudio")};
    }

public slots:
    void Raise() { FService->Raise(); }
    void Quit() { FService->Quit(); }

private:
    TMprisService* FService;
};

class TMprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    explicit TMprisPlayer(TMprisService* service) : QDBusAbstractAdaptor(service), FService(service) {}
    QString PlaybackStatus() const { return FService->PlaybackStatus(); }
    double Rate() const { return 1.0; }
    void SetRate(double) {} // one rate only
    QVariantMap Metadata() const { return FService->Metadata(); }
    double Volume() const { return FService->Volume(); }
    void SetVolume(double v) { FService->SetVolume(v); }
    qlonglong Position() const { return FService->Position(); }
    bool CanGoNext() const { return FService->CanGoNext(); }
    bool CanGoPrevious() const { return FService->CanGoPrevious(); }
    bool CanPlay() const { return FService->CanPlay(); }
    bool CanPause() const { return FService->CanPause(); }
    bool CanSeek() const { return false; } // live streams: the progress bar seeks in the window
    bool CanControl() const { return true; }

public slots:
    void Next() { FService->Next(); }
    void Previous() { FService->Previous(); }
    void Pause() { FService->Pause(); }
    void PlayPause() { FService->PlayPause(); }
    void Stop() { FService->Stop(); }
    void Play() { FService->Play(); }
    void Seek(qlonglong Offset) { Q_UNUSED(Offset) }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) { Q_UNUSED(TrackId) Q_UNUSED(Position) }
    // The call's message comes last (it is not part of the method on the bus): a refused
    // address is answered with an error.
    void OpenUri(const QString& Uri, const QDBusMessage& message) {
        const QString error = FService->OpenUri(Uri);
        if (error.isEmpty()) return;
        message.setDelayedReply(true);
        QDBusConnection::sessionBus().send(message.createErrorReply(QDBusError::InvalidArgs, error));
    }

signals:
    void Seeked(qlonglong position);

private:
    TMprisService* FService;
};

// ---------------------------------------------------------------------------------------
// The service

TMprisService::TMprisService(TfrmChannel* window, QObject* parent) : QObject(parent), FWindow(window) {
    if (ClaimedName().isEmpty() || !window) return;
    new TMprisRoot(this);
    new TMprisPlayer(this);
    FRegistered = QDBusConnection::sessionBus().registerObject(S(kObjectPath), this, QDBusConnection::ExportAdaptors);
    if (!FRegistered) return;

    // Changes are gathered and told once the window's own work is done.
    FUpdate = new QTimer(this);
    FUpdate->setSingleShot(true);
    FUpdate->setInterval(0);
    connect(FUpdate, &QTimer::timeout, this, &TMprisService::EmitChanges);
    connect(window, &TfrmChannel::PlayStateChanged, this, &TMprisService::ScheduleUpdate);
    connect(window, &TfrmChannel::AddressStarted, this, &TMprisService::OnAddressStarted);
    connect(window, &TfrmChannel::ChannelCaptionChanged, this, [this](const QString& name) {
        // The address that plays next in this same turn is the channel's (a right click only
        // shows the channel's caption and plays nothing).
        FPendingChannel = name;
        FChannelPending = true;
        QTimer::singleShot(0, this, [this] { FChannelPending = false; });
    });
    connect(window, &TfrmChannel::ChannelTreeLoaded, this, &TMprisService::ScheduleUpdate);
    connect(window->Notebook1, &QStackedWidget::currentChanged, this, &TMprisService::ScheduleUpdate);
    connect(window->TrackBar1, &QSlider::valueChanged, this, &TMprisService::ScheduleUpdate);
    if (window->WindowsMediaPlayer1) {
        connect(window->WindowsMediaPlayer1, &TWindowsMediaPlayer::OnPlayStateChange, this, &TMprisService::ScheduleUpdate);
        connect(window->WindowsMediaPlayer1, &TMpvWidget::MetadataUpdated, this, &TMprisService::OnMetadata);
    }
    if (window->RealAudio1) {
        connect(window->RealAudio1, &TRealAudio::OnStateChange, this, &TMprisService::ScheduleUpdate);
        connect(window->RealAudio1, &TMpvWidget::MetadataUpdated, this, &TMprisService::OnMetadata);
    }
    // What the window already plays (its command-line address, played as it was created).
    const int page = window->Notebook1->currentIndex();
    if (page == kPageWmp && window->WindowsMediaPlayer1) FAddress = window->WindowsMediaPlayer1->URL().trimmed();
    if (page == kPageReal && window->RealAudio1) FAddress = window->RealAudio1->GetSource().trimmed();
    if (!FAddress.isEmpty()) FTrack = 1;
    FLastProperties = PlayerProperties();
}

TMprisService::~TMprisService() {
    if (FRegistered) QDBusConnection::sessionBus().unregisterObject(S(kObjectPath));
}

void TMprisService::ScheduleUpdate() {
    if (FUpdate && !FUpdate->isActive()) FUpdate->start();
}

QVariantMap TMprisService::PlayerProperties() const {
    return {{S("PlaybackStatus"), PlaybackStatus()}, {S("Metadata"), Metadata()},       {S("Volume"), Volume()},
            {S("CanGoNext"), CanGoNext()},           {S("CanGoPrevious"), CanGoPrevious()}, {S("CanPlay"), CanPlay()},
            {S("CanPause"), CanPause()}};
}

void TMprisService::EmitChanges() {
    if (!FRegistered) return;
    const QVariantMap now = PlayerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (FLastProperties.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    FLastProperties = now;
    if (changed.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(S(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << S(kPlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void TMprisService::OnMetadata() {
    FMetadataFresh = true;
    ScheduleUpdate();
}

void TMprisService::OnAddressStarted(const QString& address) {
    ++FTrack;
    // Until the new clip tells its own, the engine still holds the last clip's texts.
    FMetadataFresh = false;
    FAddress = address.trimmed();
    if (FChannelPending) {
        // A channel was chosen: its name holds for its addresses, failover included.
        FChannelPending = false;
        FChannelName = FPendingChannel;
        FChannelAddresses = QStringList{FAddress};
        if (FWindow)
            for (const QString& a : FWindow->FAltAddresses) FChannelAddresses << a.trimmed();
    } else if (!FChannelAddresses.contains(FAddress)) {
        // Something else plays (a link, a playlist): no channel name.
        FChannelName.clear();
        FChannelAddresses.clear();
    }
    ScheduleUpdate();
}

// ---------------------------------------------------------------------------------------
// Root interface

void TMprisService::Raise() {
    if (!FWindow) return;
    // From the tray or the task bar as a click on the tray icon does it; a window on the screen
    // (maximised or full screen too) comes to the front as it is.
    if (!FWindow->isVisible() || FWindow->isMinimized()) {
        FWindow->WMTrayNotify(513);
        return;
    }
    FWindow->raise();
    FWindow->activateWindow();
}

void TMprisService::Quit() {
    // After the reply has gone: the exit command closes the window and ends the program.
    QTimer::singleShot(0, this, [this] {
        if (FWindow) FWindow->N19Click();
    });
}

QString TMprisService::Identity() const { return QString::fromUtf8("Telvora·Zorvant"); }

// ---------------------------------------------------------------------------------------
// Player interface

QString TMprisService::PlaybackStatus() const {
    if (!FWindow || FWindow->FClosing) return S("Stopped");
    const int page = FWindow->Notebook1->currentIndex();
    if (page == kPageStart) return S("Stopped");
    // On the TV and radio tabs the play button stops the stream rather than pausing it.
    if (!FWindow->PlayButtonPlaying())
        return FWindow->TabSet1->currentIndex() < 2 ? S("Stopped") : S("Paused");
    // The clip ended or failed while the button still shows it playing.
    if (page == kPageWmp && FWindow->WindowsMediaPlayer1) {
        const int state = FWindow->WindowsMediaPlayer1->playState();
        if (state == TWindowsMediaPlayer::psMediaEnded || state == TWindowsMediaPlayer::psStopped) return S("Stopped");
    }
    if (page == kPageReal && FWindow->RealAudio1 && FWindow->RealAudio1->GetPlayState() == 4) return S("Stopped");
    return S("Playing");
}

QString TMprisService::StreamTitle() const {
    if (!FWindow || !FMetadataFresh) return {};
    const int page = FWindow->Notebook1->currentIndex();
    const TMpvWidget* engine = page == kPageWmp    ? static_cast<const TMpvWidget*>(FWindow->WindowsMediaPlayer1)
                               : page == kPageReal ? static_cast<const TMpvWidget*>(FWindow->RealAudio1)
                                                   : nullptr;
    return engine ? engine->MetaText({"icy-title", "title"}) : QString();
}

QVariantMap TMprisService::Metadata() const {
    QVariantMap m;
    if (FAddress.isEmpty()) {
        m.insert(S("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(S("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return m;
    }
    m.insert(S("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/qolby/track/%1").arg(FTrack))));
    m.insert(S("xesam:url"), FAddress);
    // The stream's own title where the engine has one, else the channel's name, else the
    // address's last part.
    QString title = StreamTitle();
    if (title.isEmpty()) title = FChannelName;
    if (title.isEmpty()) {
        QString tail = FAddress.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        title = tail.isEmpty() ? FAddress : tail;
    }
    m.insert(S("xesam:title"), title);
    if (!FChannelName.isEmpty()) m.insert(S("xesam:album"), FChannelName);
    return m;
}

double TMprisService::Volume() const {
    if (!FWindow) return 0;
    return FWindow->TrackBar1->value() / 255.0;
}

void TMprisService::SetVolume(double volume) {
    if (!FWindow || std::isnan(volume)) return;
    // The volume bar sets the output level, as when the user moves it.
    FWindow->TrackBar1->setValue(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 255)));
}

qlonglong TMprisService::Position() const {
    if (!FWindow) return 0;
    const int page = FWindow->Notebook1->currentIndex();
    if (page == kPageWmp && FWindow->WindowsMediaPlayer1)
        return static_cast<qlonglong>(FWindow->WindowsMediaPlayer1->currentPosition() * 1e6);
    if (page == kPageReal && FWindow->RealAudio1) return static_cast<qlonglong>(FWindow->RealAudio1->GetPosition()) * 1000;
    return 0;
}

bool TMprisService::CanGoNext() const { return FWindow && !FWindow->FChannelList.empty(); }
bool TMprisService::CanGoPrevious() const { return CanGoNext(); }
bool TMprisService::CanPlay() const {
    return FWindow && (FWindow->Notebook1->currentIndex() != kPageStart || !FAddress.isEmpty());
}
bool TMprisService::CanPause() const { return FWindow && FWindow->Notebook1->currentIndex() != kPageStart; }

void TMprisService::Play() {
    if (!FWindow) return;
    const QString status = PlaybackStatus();
    if (status == QLatin1String("Playing")) return;
    if (status == QLatin1String("Stopped")) {
        // Stopped, ended or lost: what played last starts again.
        if (!FAddress.isEmpty()) FWindow->PlayAddress(uitext::ToGbk(FAddress));
        return;
    }
    FWindow->TogglePlay(); // paused: the play button resumes
}

void TMprisService::Pause() {
    if (FWindow && PlaybackStatus() == QLatin1String("Playing")) FWindow->TogglePlay();
}

void TMprisService::PlayPause() {
    if (!FWindow) return;
    if (PlaybackStatus() == QLatin1String("Playing"))
        FWindow->TogglePlay();
    else
        Play();
}

void TMprisService::Stop() {
    if (FWindow && FWindow->Notebook1->currentIndex() != kPageStart) FWindow->StopPlayback();
}

void TMprisService::Next() {
    if (FWindow) FWindow->PlayNextChannel();
}

void TMprisService::Previous() {
    if (FWindow) FWindow->PlayPrevChannel();
}

QString TMprisService::OpenUri(const QString& uri) {
    const openuri::TOpenRequest request = openuri::ReadRequest(uri);
    if (request.Address.isEmpty()) return request.Error.isEmpty() ? QStringLiteral("nothing to open") : request.Error;
    // What no engine plays is refused, and so are addresses that run script in the web engine.
    const QString address = request.Address.trimmed();
    for (const char* scheme : {"javascript:", "vbscript:", "data:"})
        if (address.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return QStringLiteral("the address cannot be played: ") + uri;
    const TAddressPlan::TEngine engine =
        ClassifyAddress(uitext::ToGbk(request.Address), QDate::currentDate()).Engine;
    if (engine == TAddressPlan::None || engine == TAddressPlan::Empty || engine == TAddressPlan::BlankWebPage)
        return QStringLiteral("the address cannot be played: ") + uri;
    if (FWindow) openuri::Play(*FWindow, request);
    return {};
}

} // namespace mpris

#include "mpris.moc"
