/*
 * Adapts the mpv widget it derives from to the interface of a Windows Media Player control. The
 * address and the play, pause and stop controls map onto the base class's media calls. The base
 * class's phase and warning callbacks become play-state numbers, status text and signals. FState
 * holds the last state reported, so OnPlayStateChange fires only when the number changes, and FURL
 * keeps the address so that play can open it again after a stop.
 */
#include "platform/mediaplayer.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

TWindowsMediaPlayer::TWindowsMediaPlayer(QWidget* parent) : TMpvWidget(parent) {}

// The address is stored even when blank, and an address of only whitespace stops the media instead
// of opening it.
void TWindowsMediaPlayer::setURL(const QString& url) {
    FURL = url;
    if (url.trimmed().isEmpty())
        StopMedia();
    else
        Open(url);
}

// While media is active, play only unpauses; otherwise the remembered address is opened again, so
// play after a stop or the end starts the clip anew.
void TWindowsMediaPlayer::controls_play() {
    if (MediaActive())
        SetPaused(false);
    else if (!FURL.trimmed().isEmpty())
        Open(FURL);
}

void TWindowsMediaPlayer::controls_stop() { StopMedia(); }

void TWindowsMediaPlayer::controls_pause() {
    if (MediaActive()) SetPaused(true);
}

double TWindowsMediaPlayer::currentPosition() const { return Position(); }

void TWindowsMediaPlayer::setCurrentPosition(double seconds) { SeekTo(seconds); }

QString TWindowsMediaPlayer::currentPositionString() const { return ClockText(Position()); }

double TWindowsMediaPlayer::duration() const { return Duration(); }

QString TWindowsMediaPlayer::durationString() const { return ClockText(Duration()); }

// Unlike stop, close forgets the address, so play does nothing afterwards until a new URL is set.
void TWindowsMediaPlayer::close() {
    StopMedia();
    FURL.clear();
}

QString TWindowsMediaPlayer::ClockText(double seconds) {
    // Negative, NaN and infinite times show as 00:00, and fractions are cut off: 3725.9 gives 3725
    // s, that is 01:02:05, and 59.9 gives 00:59.
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long h = s / 3600, m = s % 3600 / 60, sec = s % 60;
    if (h > 0) return QString::asprintf("%02lld:%02lld:%02lld", h, m, sec);
    return QString::asprintf("%02lld:%02lld", m, sec);
}

QString TWindowsMediaPlayer::status() const { return StatusOf(Phase(), BufferPercent()); }

QString TWindowsMediaPlayer::StatusOf(EPhase phase, int bufferPercent) {
    switch (phase) {
    case EPhase::Idle: return {};
    case EPhase::Opening: return QStringLiteral("正在连接...");
    case EPhase::Loaded:
    case EPhase::Buffering: return QStringLiteral("正在缓冲 %1%").arg(bufferPercent);
    case EPhase::Playing: return QStringLiteral("正在播放");
    case EPhase::Paused: return QStringLiteral("已暂停");
    case EPhase::Stopped: return QStringLiteral("已停止");
    case EPhase::Ended: return QStringLiteral("媒体已结束");
    case EPhase::Failed: return QStringLiteral("无法打开媒体");
    }
    return {};
}

int TWindowsMediaPlayer::StateOf(EPhase phase) {
    switch (phase) {
    case EPhase::Idle: return psUndefined;
    case EPhase::Opening: return psTransitioning;
    // Loaded and Buffering both map to 6, and Stopped and Failed both map to 1, so moving between
    // the two phases of a pair reports no change of play state.
    case EPhase::Loaded:
    case EPhase::Buffering: return psBuffering;
    case EPhase::Playing: return psPlaying;
    case EPhase::Paused: return psPaused;
    case EPhase::Stopped:
    case EPhase::Failed: return psStopped;
    case EPhase::Ended: return psMediaEnded;
    }
    return psUndefined;
}

void TWindowsMediaPlayer::PhaseChanged(EPhase oldPhase, EPhase newPhase) {
    // A slot connected to any of these signals may delete this widget, so the guard is checked
    // after each emit and no member is touched once it is gone.
    const QPointer<TWindowsMediaPlayer> alive(this);
    const auto waiting = [](EPhase p) { return p == EPhase::Loaded || p == EPhase::Buffering; };
    // Loaded and Buffering count as one waiting state, so OnBuffering fires only on entering or
    // leaving it, which keeps true and false alternating.
    if (waiting(newPhase) != waiting(oldPhase)) {
        emit OnBuffering(waiting(newPhase));
        if (!alive) return;
    }
    const int state = StateOf(newPhase);
    if (state != FState) {
        FState = state;
        emit OnPlayStateChange(state);
        if (!alive) return;
    }
    // OnError comes after the change of play state to 1, so listeners see the stop before the
    // error.
    if (newPhase == EPhase::Failed) emit OnError();
}

void TWindowsMediaPlayer::EngineWarning(EWarning kind, const QString& text) {
    // The description is the control's own text of the kind of trouble; the engine's message
    // is kept for a closer look.
    FEngineMessage = text;
    QString description;
    switch (kind) {
    case EWarning::Network: description = QStringLiteral("网络连接出现问题"); break;
    case EWarning::AudioOutput: description = QStringLiteral("无法打开声音设备"); break;
    case EWarning::VideoOutput: description = QStringLiteral("无法打开视频输出"); break;
    }
    // The enum value itself is sent as the warning type, so the numbers in the header follow from
    // it; Param is always 0.
    emit OnWarning(static_cast<int>(kind), 0, description);
}
