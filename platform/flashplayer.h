// The Shockwave Flash control: plays Flash movies with Ruffle inside a web view. The build
// installs Ruffle and its host page into the folder "ruffle" of the program folder; the view
// shows that page and the control drives it by script.
//
// Decisions:
// - Movies: http and https addresses, and local files (a full file name or a file: address).
//   Other schemes are refused: the control then reports no movie (ReadyState 1).
//   The host page and Ruffle are served to the view from the private scheme "qolbyflash:";
//   a local movie is served from there too, together with the files of its own folder (which a
//   movie may load); no other local file is reachable. Web addresses that Ruffle loads (the
//   movie itself and what it loads) are fetched by this control, so web servers need not allow
//   cross-origin reads; only GET requests are fetched this way. A movie from the web reaches
//   only hosts of the web that way: this machine and private networks (named by address or as
//   localhost) are refused to it, unless the movie itself came from such a host or a local file.
//   One such fetch brings at most 64 MB and gives up after 30 s without data.
// - ReadyState: 1 while no movie is loaded (before the first LoadMovie, after a failed load, a
//   refused address, a broken movie, or when Ruffle is not installed); 0 from LoadMovie until
//   Ruffle has read the movie; 4 once the movie is loaded and playable, playing or not. A movie
//   is always handed to Ruffle whole, so 2 and 3 are never reported.
// - TotalFrames: the frame count in the movie's header (0 while nothing is loaded).
// - CurrentFrame: Ruffle does not tell the frame it shows, so it is counted from the time the
//   movie has been playing at its frame rate: 1 on the first frame, capped at TotalFrames
//   (a movie that loops keeps reporting its last frame), held while paused, and back to 1 after
//   Stop. 0 while nothing is loaded.
// - Stop pauses the movie and sets the count back to the first frame; the next Play starts the
//   movie again from its first frame (reloading it), while Play after StopPlay resumes where
//   the movie stands.
// - Only layer 0 exists; LoadMovie for another layer does nothing.
// - Nothing blocks: every command is sent to the page at once, and the page's state is read back
//   every 250 ms into a cache that ReadyState, TotalFrames and CurrentFrame return from.
// - The movie cannot open pages or windows, and gets no script access to the page.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QTimer;
class QUrl;
class QWebEngineProfile;
class QWebEngineView;

namespace flashengine {

// Whether `host` (a name or an address literal, as in a URL) is this machine or on a private
// network: localhost, loopback, link-local, private and unique-local ranges, the unspecified
// address. Names other than localhost are not resolved.
bool IsPrivateHost(const QString& host);

} // namespace flashengine

class TShockwaveFlash : public QWidget {
    Q_OBJECT
public:
    // `ruffleFolder`: where the host page and Ruffle are; empty means the folder "ruffle" of the
    // program folder.
    explicit TShockwaveFlash(QWidget* parent = nullptr, const QString& ruffleFolder = QString());
    ~TShockwaveFlash() override;

    // Loads the movie at `address` into `layer` (only 0) and plays it.
    void LoadMovie(int layer, const QString& address);
    // Resumes a paused movie, or starts a stopped one from its first frame.
    void Play();
    // Stops the movie and goes back to its first frame.
    void Stop();
    // Pauses the movie where it is.
    void StopPlay();

    // Sets the movie's sound level, 0 to 100 (the engines' share of the output volume); kept for
    // the movies loaded later.
    void SetOutputVolume(double percent);
    double OutputVolume() const { return FVolume; }

    // Whether Ruffle and its host page are installed in the control's folder.
    bool IsReady() const;

    int ReadyState() const { return FReadyState; }
    int TotalFrames() const { return FTotalFrames; }
    int CurrentFrame() const { return FCurrentFrame; }
    // Whether the movie is playing (as last read from the page).
    bool IsPlaying() const { return FPlaying; }

    // Registers the private URL scheme with the web engine. It must happen before the engine
    // starts; loading this code does it already, so calling it is only needed when another
    // web view might be created before static initialisation of this file (never, in practice).
    static void RegisterUrlScheme();

    // The web view (made on first use).
    QWebEngineView* View();

private:
    class SchemeHandler;

    void EnsureView();
    void EnsureHostPage();
    void RunCommand(const QString& script);
    void Refresh();
    QString VolumeScript() const;

    QString FRuffleFolder;
    std::unique_ptr<QWebEngineProfile> FProfile; // declared first: outlives the page
    std::unique_ptr<SchemeHandler> FHandler;
    QWebEngineView* FView = nullptr;
    QTimer* FRefreshTimer = nullptr;

    enum class HostState { NotLoaded, Loading, Ready, Failed };
    HostState FHost = HostState::NotLoaded;
    QStringList FPendingScripts; // commands waiting for the host page

    bool FMovieRequested = false;
    unsigned FGeneration = 0; // increases with every command; older state replies are dropped
    bool FQueryOutstanding = false;
    int FReadyState = 1;
    int FTotalFrames = 0;
    int FCurrentFrame = 0;
    bool FPlaying = false;
    double FVolume = 100;
};
