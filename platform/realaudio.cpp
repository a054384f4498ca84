/*
 * Presents the mpv-based widget as a clip player with the play, pause, stop, position and metadata
 * calls and events the player window uses. Phase changes from the base class are folded into the
 * numeric play states 0 to 4, kept in FState. Buffering is reported through OnBuffering, with a
 * flag taken from the phase being left or from the base class's buffer cause. FReportedPercent
 * holds back repeated percentages and is reset to -1 when a wait ends, so the next wait reports
 * from the start.
 */
#include "platform/realaudio.h"

#include "platform/codec.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

TRealAudio::TRealAudio(QWidget* parent) : TMpvWidget(parent) {}

void TRealAudio::SetSource(const std::string& gbkAddress) {
    SetSource(QString::fromStdString(codec::GbkToUtf8(gbkAddress)));
}

void TRealAudio::DoPlay() {
    if (FSource.trimmed().isEmpty()) return;
    // When the same source is already open, it is resumed rather than reopened, so a paused clip
    // keeps its position.
    if (MediaActive() && Address() == FSource) {
        SetPaused(false);
        return;
    }
    Open(FSource);
}

void TRealAudio::DoPlayPause() {
    if (!MediaActive()) {
        DoPlay();
        return;
    }
    SetPaused(!PauseWanted());
}

void TRealAudio::DoPause() {
    if (MediaActive()) SetPaused(true);
}

void TRealAudio::DoStop() { StopMedia(); }

// The position is in seconds and is clamped to the int range, so 3.2 seconds gives 3200.
int TRealAudio::GetPosition() const { return static_cast<int>(std::min(Position() * 1000.0, 2147483647.0)); }

int TRealAudio::GetLength() const { return static_cast<int>(std::min(Duration() * 1000.0, 2147483647.0)); }

// Integer milliseconds become fractional seconds, so 1500 gives 1.5.
void TRealAudio::SetPosition(int milliseconds) { SeekTo(milliseconds / 1000.0); }

void TRealAudio::SetFullScreen() { SetVideoFullScreen(true); }

QString TRealAudio::GetTitle() const { return MetaText({"title", "icy-title", "icy-name"}); }

QString TRealAudio::GetAuthor() const { return MetaText({"author", "artist", "album_artist", "composer"}); }

QString TRealAudio::GetCopyright() const { return MetaText({"copyright"}); }

// Several phases share one state: Loaded and Buffering both map to 2, and every stop-like phase
// maps to 4.
int TRealAudio::StateOf(EPhase phase) {
    switch (phase) {
    case EPhase::Idle: return 0;
    case EPhase::Opening: return 1;
    case EPhase::Loaded:
    case EPhase::Buffering: return 2;
    case EPhase::Playing: return 3;
    case EPhase::Paused:
    case EPhase::Stopped:
    case EPhase::Ended:
    case EPhase::Failed: return 4;
    }
    return 0;
}

int TRealAudio::FlagsOf(EPhase oldPhase) const {
    // Leaving Loaded always means the start of a clip, whatever the buffer cause says.
    if (oldPhase == EPhase::Loaded) return kFlagStart;
    switch (BufferCause()) {
    case EBufferCause::Start: return kFlagStart;
    case EBufferCause::Seek: return kFlagSeek;
    case EBufferCause::Stall: return kFlagCongestion;
    }
    return kFlagStart;
}

void TRealAudio::PhaseChanged(EPhase oldPhase, EPhase newPhase) {
    // A handler of any emitted signal may delete this widget, which nulls the QPointer; each emit
    // is therefore followed by a check that returns before members are touched.
    const QPointer<TRealAudio> alive(this);
    const bool wasWaiting = oldPhase == EPhase::Loaded || oldPhase == EPhase::Buffering;
    // A wait for data is over once playback goes on (or is held by a pause).
    if (wasWaiting && (newPhase == EPhase::Playing || newPhase == EPhase::Paused)) {
        FReportedPercent = -1;
        emit OnBuffering(FlagsOf(oldPhase), 100);
        if (!alive) return;
    }
    const int state = StateOf(newPhase);
    if (state != FState) {
        const int old = FState;
        FState = state;
        emit OnStateChange(old, state);
        if (!alive) return;
    }
    if (newPhase == EPhase::Buffering) {
        // Capped at 99 so that 100 is only sent when the wait ends.
        FReportedPercent = std::min(BufferPercent(), 99);
        emit OnBuffering(FlagsOf(oldPhase), FReportedPercent);
        if (!alive) return;
    }
    if (newPhase == EPhase::Ended) emit OnClipClosed();
    if (newPhase == EPhase::Failed) emit OnErrorMessage(kSeverityError, ErrorCode(), ErrorText());
}

void TRealAudio::BufferProgress(int percent) {
    const int shown = std::min(percent, 99);
    // For example, when 100 and then 101 arrive during a wait, both become 99 and only one event
    // is emitted.
    if (shown == FReportedPercent) return;
    FReportedPercent = shown;
    emit OnBuffering(FlagsOf(EPhase::Buffering), shown);
}

void TRealAudio::ClipLoaded() {
    FCopyright.clear();
    const QString stats = StreamSummary();
    if (!stats.isEmpty()) emit OnStatsInfoChange(stats);
}

void TRealAudio::MetadataChanged() {
    const QString copyright = GetCopyright();
    if (copyright == FCopyright) return;
    FCopyright = copyright;
    if (!copyright.isEmpty()) emit OnCopyrightChange(copyright);
}
