// One libmpv player embedded in a panel: the common ground of the two media engines.
//
// The widget fills its parent panel (unless a layout places it) and draws the picture itself
// through libmpv's render API: with OpenGL in a child widget where the platform gives an OpenGL
// context (X11, Wayland), else with mpv's software renderer into an image that the child
// widget paints. No native window is handed to mpv, so the picture is an ordinary widget on
// every platform: it moves, resizes, clips and stacks with the rest of the window.
//
// mpv reports from its own threads; the wake-up only queues a call to DrainEvents on the UI
// thread, so every hook below and every signal of the engines runs on the UI thread.
//
// The engine's view of a clip is one phase (EPhase). The adapters map phases onto their
// control's numbers and texts in PhaseChanged.
#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

struct mpv_handle;
struct mpv_event;
class TMpvVideoSurface;

class TMpvWidget : public QWidget {
    Q_OBJECT
public:
    enum class EPhase {
        Idle,    // nothing opened yet
        Opening, // connecting, reading the header
        Loaded,  // opened; the first frames are being prepared
        Playing,
        Paused,
        Buffering, // playback waits for data (after a stall or a seek)
        Stopped,   // stopped by a command
        Ended,     // the clip played to its end
        Failed,    // the address could not be opened or played
    };
    enum class EBufferCause { Start, Seek, Stall };
    enum class EWarning { Network = 1, AudioOutput = 2, VideoOutput = 3 };

    explicit TMpvWidget(QWidget* parent = nullptr);
    ~TMpvWidget() override;
    TMpvWidget(const TMpvWidget&) = delete;
    TMpvWidget& operator=(const TMpvWidget&) = delete;

    // Options for every engine created afterwards, applied after the built-in ones; tests use
    // ("ao", "null"). An empty value removes an override.
    static void SetEngineOption(const QString& name, const QString& value);

    // Whether libmpv was created and initialised.
    bool IsReady() const { return FMpv != nullptr; }

    // Whether addresses of this form may be opened: the network schemes http, https, mms,
    // mmsh, mmst, rtsp, pnm and ftp, file:// addresses and plain local paths. Others fail.
    static bool IsAllowedAddress(const QString& address);

    // Makes the video output now and keeps it up while nothing plays (black), so that a clip
    // starting later shows its first picture without waiting for the output to be set up; it
    // costs the memory of one output. No effect before the picture's renderer is up.
    void PrepareVideoOutput();
    // Whether PrepareVideoOutput has brought the output up.
    bool VideoOutputPrepared() const { return FPrepareEntry != 0; }
    // How the picture is drawn: "opengl", "software", or empty while no renderer is up (an
    // OpenGL picture gets its renderer when it is first shown).
    QString VideoRenderer() const;

    // Opens the address and plays it from the start (replacing whatever played).
    void Open(const QString& address);
    void StopMedia();
    void SetPaused(bool paused);
    // Absolute seek in seconds; ignored unless a clip is open.
    void SeekTo(double seconds);

    QString Address() const { return FAddress; }
    EPhase Phase() const { return FPhase; }
    // Whether the last Open is still in force: not stopped, not ended, not failed.
    bool MediaActive() const;
    double Position() const { return FPosition; } // seconds, 0 when unknown
    double Duration() const { return FDuration; } // seconds, 0 when unknown (live streams)
    int BufferPercent() const { return FBufferPercent; }
    // The pause last asked for (or reported by mpv).
    bool PauseWanted() const { return FPause; }
    EBufferCause BufferCause() const { return FBufferCause; }
    // The first non-empty metadata value among the keys (compared in lower case).
    QString MetaText(std::initializer_list<const char*> keys) const;
    // A short description of the open clip: container, codecs, picture size, sample rate.
    QString StreamSummary() const;
    // Frames mpv dropped (in the decoder and at the output) since the engine was made.
    std::int64_t DroppedFrames() const;
    // mpv's name of the open clip's container ("mpegts", "asf", ...); empty while none is open.
    QString FileFormat() const;
    // Writes the packets of the open stream from the picture shown on (what mpv has read ahead,
    // then what arrives) into the file at `path` (its extension chooses the container); an empty
    // path ends that. False when the stream has no position yet. The
    // recording ends by itself when its clip ends or another one is opened (StreamRecordEnded).
    bool SetStreamRecord(const QString& path);
    // Seconds of the stream mpv has read ahead of the picture shown (0 when unknown).
    double ReadAheadSeconds() const;
    int ErrorCode() const { return FErrorCode; }
    QString ErrorText() const { return FErrorText; }

    // The picture full screen or back in the panel. Full screen, the window that holds the
    // engine covers the screen and shows the picture alone (everything else of it is hidden
    // meanwhile); back, that window returns to its state and geometry and shows again what it
    // hid. Escape or a double click on the picture returns.
    void SetVideoFullScreen(bool on);
    bool IsVideoFullScreen() const { return FFullScreen; }
    // Scale the picture up to the panel (keeping its aspect), or show it at its own size.
    void SetStretchToFit(bool on);
    bool StretchToFit() const { return FStretch; }
    // Output volume in mpv's percent (0..100, applied cubically by mpv); the getter asks mpv.
    void SetOutputVolume(double percent);
    double OutputVolume() const;

signals:
    // No sound device could be opened and the engine plays without sound; once per engine.
    void AudioOutputFallback();
    // Full screen began or ended (the host window may hide its own floating tools meanwhile).
    void VideoFullScreenChanged(bool on);
    // The open clip's metadata (MetaText) changed, e.g. a radio stream's title of the moment.
    void MetadataUpdated();
    // The stream's recorder could not write its file (mpv's own message).
    void StreamRecordFailed(const QString& text);
    // A recording ended because its clip ended or another one is opened.
    void StreamRecordEnded();

protected:
    // Hooks for the adapters, all on the UI thread.
    virtual void PhaseChanged(EPhase oldPhase, EPhase newPhase);
    virtual void BufferProgress(int percent); // while Buffering, 0..100
    virtual void ClipLoaded();                // after the phase became Loaded
    virtual void MetadataChanged();
    virtual void EngineWarning(EWarning kind, const QString& text);

    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    enum class EOpen { None, Opening, Loaded, Closing };

    static void WakeupThunk(void* ctx);
    void Wakeup();
    void DrainEvents();
    void HandleEvent(const mpv_event& ev);
    void HandleProperty(const mpv_event& ev);
    void HandleLog(const mpv_event& ev);
    void FinishClip();
    bool IsPrepareEntry(std::int64_t entry) const { return FPrepareEntry != 0 && entry == FPrepareEntry; }
    void UpdatePhase();
    friend class TMpvVideoSurface;
    // The picture's renderer came up (or came back after its OpenGL context was rebuilt).
    void RendererReady();
    void Command(std::initializer_list<const char*> args, std::uint64_t reply = 0);
    // loadfile of the address under the latest command's number; a refused address fails at
    // once (with `refusedText` as its error when given).
    void LoadTarget(const QString& address, const QString& refusedText = QString());
    void LoadNextFurther();
    void StartResolving(const QString& address);
    void MetafileResolved(std::uint64_t seq, const QStringList& addresses, const QString& error);
    void SetFlag(const char* name, bool value);
    void EndStreamRecord();

    mpv_handle* FMpv = nullptr;
    TMpvVideoSurface* FVideo = nullptr; // the picture's renderer
    QWidget* FVideoWidget = nullptr;    // ... and the widget it draws in (objectName "video")
    std::atomic<bool> FWakePending{false};
    bool FDraining = false;
    bool FFullScreen = false;
    bool FStretch = true;
    bool FSilentAsked = false; // the silent output was asked for by an option
    bool FAudioFallbackReported = false;
    bool FStreamRecording = false; // a cache dump into a recording runs
    // Full screen: the host window, its state and geometry before, the widgets hidden, and the
    // links of the chain down to us that fill their parents meanwhile (with their geometry).
    QPointer<QWidget> FFullHost;
    Qt::WindowStates FFullRestoreState;
    QRect FFullRestore;
    QList<QPointer<QWidget>> FFullHidden;
    QList<std::pair<QPointer<QWidget>, QRect>> FFullPlaced;

    // Commands: each Open and StopMedia takes the next sequence number; files started after
    // the reply to the latest loadfile belong to it, anything else is an earlier clip.
    std::uint64_t FSeq = 0;
    bool FLatestIsLoad = false;
    bool FLatestReplied = false;
    bool FLatestRefused = false;
    bool FLatestDone = false;
    bool FCurrentIsOurs = false;   // the file mpv plays now was started by the latest Open
    std::uint64_t FCurrentSeq = 0; // ... whose sequence number this is
    // The playlist entry PrepareVideoOutput loads to bring the output up (0: none); its
    // events are not the engine's.
    std::int64_t FPrepareEntry = 0;
    bool FInPrepare = false;     // that entry is the file mpv has open
    bool FPrepareWanted = false; // asked for before the renderer was up

    QString FAddress;
    // Metafiles: the addresses after the one playing, tried in turn when it fails; while
    // FChaining the next address (or the metafile) is on its way and the engine is opening.
    QStringList FFurther;
    bool FChaining = false;
    std::shared_ptr<std::atomic<bool>> FResolveCancel;
    QString FRefusedText;
    EOpen FOpen = EOpen::None;
    EPhase FPhase = EPhase::Idle;
    EPhase FOutcome = EPhase::Idle;
    bool FPause = false;
    bool FPausedForCache = false;
    bool FRestarted = false;
    bool FSeeking = false;
    double FPosition = 0;
    double FDuration = 0;
    int FBufferPercent = 0;
    EBufferCause FBufferCause = EBufferCause::Start;
    QVariantMap FMetadata;
    int FErrorCode = 0;
    QString FErrorText;
    QString FLastLogError;
    qint64 FLastWarningMs = 0;

    static std::vector<std::pair<QString, QString>>& Overrides();
};
