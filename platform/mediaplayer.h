// The Windows Media engine: an address player with the properties, controls and events the
// player window drives, on one embedded libmpv instance.
//
// Play states (OnPlayStateChange, playState):
//   0 nothing opened yet   1 stopped (also after an error)   2 paused   3 playing
//   6 buffering (preparing a new clip, or waiting for data)   8 media ended
//   9 transitioning (connecting, opening the address)
// OnBuffering(true) comes when a wait for data begins (the start of every clip included),
// OnBuffering(false) when it ends in any way; the two always alternate.
// status is the engine's own text of its state, e.g. "正在缓冲 40%".
#pragma once

#include "platform/mpvwidget.h"

#include <QString>

class TWindowsMediaPlayer : public TMpvWidget {
    Q_OBJECT
public:
    enum {
        psUndefined = 0,
        psStopped = 1,
        psPaused = 2,
        psPlaying = 3,
        psBuffering = 6,
        psMediaEnded = 8,
        psTransitioning = 9,
    };

    explicit TWindowsMediaPlayer(QWidget* parent = nullptr);

    // Setting the address opens and plays it; an empty address stops.
    QString URL() const { return FURL; }
    void setURL(const QString& url);

    // controls
    void controls_play();  // resumes a paused clip, reopens a stopped or ended one
    void controls_stop();
    void controls_pause();
    double currentPosition() const;        // seconds
    void setCurrentPosition(double seconds);
    QString currentPositionString() const; // "MM:SS", or "HH:MM:SS" from one hour on

    // currentMedia
    double duration() const;               // seconds, 0 when unknown (live streams)
    QString durationString() const;

    QString status() const;
    // The status text of a phase.
    static QString StatusOf(EPhase phase, int bufferPercent);
    // Whether an address is open and has not failed (stopped, ended and failed are not).
    bool isOnline() const { return MediaActive(); }
    bool fullScreen() const { return IsVideoFullScreen(); }
    void setFullScreen(bool on) { SetVideoFullScreen(on); }
    // Releases the media (the address is forgotten).
    void close();
    int playState() const { return FState; }
    // The engine's own message behind the last warning (English, technical).
    QString EngineMessage() const { return FEngineMessage; }

    // Properties set at creation. Only "none" is drawn (the engine has no controls of its
    // own); stretchToFit true scales the picture up to the panel, keeping its aspect.
    QString uiMode() const { return FUiMode; }
    void setUiMode(const QString& mode) { FUiMode = mode; }
    bool stretchToFit() const { return StretchToFit(); }
    void setStretchToFit(bool on) { SetStretchToFit(on); }
    bool enableContextMenu() const { return FContextMenu; }
    void setEnableContextMenu(bool on) { FContextMenu = on; }

    // "MM:SS" / "HH:MM:SS" of whole seconds.
    static QString ClockText(double seconds);

signals:
    void OnPlayStateChange(int NewState);
    void OnBuffering(bool Start);
    void OnError();
    // WarningType: 1 network, 2 audio output, 3 video output; Param 0; the description is the
    // control's text of that kind (the engine's own message: EngineMessage).
    void OnWarning(int WarningType, int Param, const QString& Description);

protected:
    void PhaseChanged(EPhase oldPhase, EPhase newPhase) override;
    void EngineWarning(EWarning kind, const QString& text) override;

private:
    static int StateOf(EPhase phase);

    QString FURL;
    QString FEngineMessage;
    QString FUiMode = QStringLiteral("full");
    bool FContextMenu = true;
    int FState = psUndefined;
};
