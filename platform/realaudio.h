// The RealPlayer engine: a clip player with the operations and events the player window
// drives, on one embedded libmpv instance.
//
// Play states (OnStateChange, GetPlayState):
//   0 nothing opened yet        1 connecting (the address is being opened)
//   2 preparing or buffering    3 playing
//   4 stopped: by DoStop, paused, at the end of the clip, or after an error
// Buffering (OnBuffering): flags 0 start of a clip, 1 after a seek, 2 data ran short while
// playing; the percentage climbs while waiting (at most 99) and each wait ends with exactly
// one event of 100 when playback goes on.
#pragma once

#include "platform/mpvwidget.h"

#include <QString>
#include <string>

class TRealAudio : public TMpvWidget {
    Q_OBJECT
public:
    enum { kFlagStart = 0, kFlagSeek = 1, kFlagCongestion = 2 };
    enum { kSeverityError = 1 };

    explicit TRealAudio(QWidget* parent = nullptr);

    // Properties set at creation. "imagewindow" shows the picture only; the console name
    // links nothing here. The two switches are kept: this engine never shows error dialogs
    // or a context menu of its own.
    void setControls(const QString& controls) { FControls = controls; }
    QString controls() const { return FControls; }
    void setConsole(const QString& console) { FConsole = console; }
    QString console() const { return FConsole; }
    void setWantErrors(bool on) { FWantErrors = on; }
    bool wantErrors() const { return FWantErrors; }
    void setEnableContextMenu(bool on) { FContextMenu = on; }
    bool enableContextMenu() const { return FContextMenu; }

    // The address the next start plays (std::string: GBK bytes).
    void SetSource(const QString& address) { FSource = address; }
    void SetSource(const std::string& gbkAddress);
    QString GetSource() const { return FSource; }

    void DoPlay();      // plays the source (from the start unless it is open and paused)
    void DoPlayPause(); // pauses a playing clip; resumes a paused one; restarts a stopped one
    void DoPause();     // keeps the position
    void DoStop();

    int GetPosition() const; // milliseconds
    int GetLength() const;   // milliseconds, 0 when unknown (live streams)
    void SetPosition(int milliseconds);
    void SetFullScreen();    // Escape or a double click returns

    // Texts of the open clip from its metadata, possibly empty.
    QString GetTitle() const;
    QString GetAuthor() const;
    QString GetCopyright() const;

    int GetPlayState() const { return FState; }

signals:
    void OnStateChange(int oldState, int newState);
    void OnBuffering(int flags, int percentage);
    void OnClipClosed();                                   // the clip played to its end
    void OnCopyrightChange(const QString& copyright);
    void OnErrorMessage(int severity, int code, const QString& text); // the source failed
    void OnStatsInfoChange(const QString& stats);          // format and codecs of a new clip

protected:
    void PhaseChanged(EPhase oldPhase, EPhase newPhase) override;
    void BufferProgress(int percent) override;
    void ClipLoaded() override;
    void MetadataChanged() override;

private:
    static int StateOf(EPhase phase);
    int FlagsOf(EPhase oldPhase) const;

    QString FControls;
    QString FConsole;
    bool FWantErrors = true;
    bool FContextMenu = true;
    QString FSource;
    int FState = 0;
    int FReportedPercent = -1;
    QString FCopyright;
};
