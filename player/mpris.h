// The player on the session D-Bus as an MPRIS media player (org.mpris.MediaPlayer2.qolby):
// the desktop's media keys, sound menu and lock screen drive it through the player's own
// commands, and a second start of the program hands its argument to the running player.
// Without a session bus nothing of this exists and the player runs as it is.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class TfrmChannel;
class QTimer;

namespace mpris {

inline constexpr const char* kServiceName = "org.mpris.MediaPlayer2.qolby";
inline constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* kDesktopEntry = "example.kelvane.qolby"; // its desktop file, without ".desktop"

// How the program's start went on the bus.
enum class TClaim {
    NoBus,    // no session bus: the player runs without the service
    Claimed,  // this process holds the player's name
    Instance, // another process holds it and did not take the argument: this one runs beside it
    HandedOver, // the running player took the argument (and came to the front): end this start
};

// Claims the player's bus name before the window exists. When another player holds it, the
// argument (an address or file as given on the command line; may be empty) is handed to it
// with OpenUri and it is raised; a player that is still starting is waited for a few seconds.
TClaim ClaimOrHandOver(const QString& argument);

// The MPRIS objects of the window. Does nothing when ClaimOrHandOver gave no bus name.
class TMprisService : public QObject {
    Q_OBJECT
public:
    explicit TMprisService(TfrmChannel* window, QObject* parent = nullptr);
    ~TMprisService() override;

    bool Registered() const { return FRegistered; }

    // org.mpris.MediaPlayer2
    void Raise();
    void Quit();
    QString Identity() const;

    // org.mpris.MediaPlayer2.Player
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    // Plays what the address or file names; the reason when there is nothing to play.
    QString OpenUri(const QString& uri);
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    double Volume() const;
    void SetVolume(double volume);
    qlonglong Position() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;
    bool CanPlay() const;
    bool CanPause() const;

private:
    void ScheduleUpdate();
    void EmitChanges();
    void OnAddressStarted(const QString& address);
    void OnMetadata();
    QVariantMap PlayerProperties() const;
    QString StreamTitle() const;

    QPointer<TfrmChannel> FWindow;
    QTimer* FUpdate = nullptr;
    bool FRegistered = false;
    QVariantMap FLastProperties;
    // What plays: the address, its number (the track id), and the channel it belongs to.
    QString FAddress;
    qulonglong FTrack = 0;
    bool FMetadataFresh = false; // the engine has told the metadata of the clip of FAddress
    QString FPendingChannel; // the caption of a channel just chosen, for the next address
    bool FChannelPending = false;
    QString FChannelName;
    QStringList FChannelAddresses;
};

} // namespace mpris
