// The player's playback: choosing the engine for an address, driving the engines, their
// events, failover to further addresses, continuous play, the status poll, transport
// controls and display sizes.
#include "player/main.h"

#include "catalogue/WinReg.h"
#include "catalogue/http.h"
#include "platform/endpoints.h"
#include "platform/flashplayer.h"
#include "platform/mediaplayer.h"
#include "platform/realaudio.h"
#include "platform/codec.h"
#include "platform/shellexec.h"
#include "platform/sysutils.h"
#include "platform/topmost.h"
#include "platform/wavevolume.h"
#include "platform/webbrowser.h"
#include "player/netstat.h"
#include "player/uitext.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

using uitext::FromGbk;
using uitext::ToGbk;
using uitext::U;

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool Contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The page offered when an engine is missing.
QString EngineDownloadPage() { return QString::fromStdString(endpoints::Endpoints().EngineDownloadPage); }

} // namespace

// ---------------------------------------------------------------------------------------
// Classification

TAddressPlan ClassifyAddress(const std::string& address, const QDate& today) {
    TAddressPlan plan;
    if (address.empty()) {
        plan.Engine = TAddressPlan::Empty;
        return plan;
    }
    // A copy, because the date marker is replaced and prefixes are cut; `address` itself is never
    // changed.
    std::string a = address;
    // The date marker "[d0]" (any case) becomes today's date, yyyymmdd.
    const auto marker = sysutils::LowerCase(a).find("[d0]");
    if (marker != std::string::npos)
        a.replace(marker, 4, ZeroPad(today.year(), 4) + ZeroPad(today.month(), 2) + ZeroPad(today.day(), 2));
    // Lowered again after the replacement, so every later test sees the final text.
    const std::string lower = sysutils::LowerCase(a);

    // The tests run in order and the first match wins: "[flash]a.swf" becomes a web page, not
    // Flash, because the web test comes before the ".swf" test.
    if (StartsWith(lower, "[webtv]") || StartsWith(lower, "[flash]") || IsPageExt(a)) {
        // Both "[webtv]" and "[flash]" are 7 characters long. If only blanks remain after the cut,
        // for example "[webtv]  ", the plan is BlankWebPage.
        if (StartsWith(lower, "[webtv]") || StartsWith(lower, "[flash]")) a.erase(0, 7);
        plan.Engine = sysutils::TrimView(a).empty() ? TAddressPlan::BlankWebPage : TAddressPlan::WebPage;
    } else if (Contains(lower, ".swf") || StartsWith(lower, "[flash2]")) {
        // "[flash2]" is 8 characters; an address that merely contains ".swf" keeps its full text.
        if (StartsWith(lower, "[flash2]")) a.erase(0, 8);
        plan.Engine = TAddressPlan::Flash;
    } else if (Contains(lower, "rtsp://") || Contains(lower, "pnm://") || Contains(lower, ".rm") ||
               Contains(lower, ".ram") || Contains(lower, ".rpm") || Contains(lower, ".smi")) {
        plan.Engine = TAddressPlan::Real;
    } else {
        static constexpr std::string_view kWmp[] = {"mms://", "mmst://", ".wav", ".asx", ".wma", ".wmv",
                                                    ".avi",   ".mpg",    ".mpeg", ".asf", ".mp3", "http://"};
        // A match with any entry sets WindowsMedia; the loop does not stop early, but the result
        // is the same either way.
        for (const auto k : kWmp)
            if (Contains(lower, k)) plan.Engine = TAddressPlan::WindowsMedia;
        // Addresses of today's web are fetched as they came.
        if (plan.Engine == TAddressPlan::None && Contains(lower, "https://")) plan.Engine = TAddressPlan::WindowsMedia;
    }
    // The address keeps its original case and any text after the prefix; only the cut prefix and
    // the date marker differ from the input.
    plan.Address = a;
    return plan;
}

QString TimeText(long long seconds) {
    // C++ division truncates toward zero, so every part of a negative count is zero or negative:
    // -3725 gives h=-1, m=-2, s=-5, shown as "- 01:02:05".
    const long long h = seconds / 3600, m = (seconds % 3600) / 60, s = (seconds % 3600) % 60;
    // Values under 10 get one leading zero; larger values get none, so 360000 seconds shows as
    // "100:00:00".
    auto part = [](long long v) { return v < 10 ? QStringLiteral("0%1").arg(v) : QString::number(v); };
    // For -30 only s is negative (h=0, m=0), and the result is "- 00:00:30".
    if (h < 0 || m < 0 || s < 0)
        return QStringLiteral("- ") + part(std::llabs(h)) + ':' + part(std::llabs(m)) + ':' + part(std::llabs(s));
    return part(h) + ':' + part(m) + ':' + part(s);
}

// ---------------------------------------------------------------------------------------
// Engines

void TfrmChannel::CreateEngines() {
    // Each engine fills its notebook panel edge to edge through a margin-free layout that the
    // panel owns.
    auto fill = [](QWidget* panel, QWidget* engine) {
        auto* lay = new QVBoxLayout(panel);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(engine);
    };
    // Windows Media.
    try {
        // A failure thrown while creating or setting up the engine leaves FWmpOk false; a created
        // but unready engine also gives false through IsReady.
        WindowsMediaPlayer1 = new TWindowsMediaPlayer(pnlwmp);
        WindowsMediaPlayer1->setObjectName(QStringLiteral("WindowsMediaPlayer1"));
        fill(pnlwmp, WindowsMediaPlayer1);
        WindowsMediaPlayer1->setUiMode(QStringLiteral("none"));
        WindowsMediaPlayer1->setStretchToFit(true);
        WindowsMediaPlayer1->setEnableContextMenu(false);
        FWmpOk = WindowsMediaPlayer1->IsReady();
    } catch (...) {
        FWmpOk = false;
    }
    // Without Windows Media the program cannot run. The quit is queued with a zero-delay timer, so
    // the constructor still finishes creating the other engines, and the program ends once the
    // event loop runs.
    if (!FWmpOk) {
        QMessageBox::information(this, windowTitle(),
                                 U("在电脑里没有找到微软的视频播放驱动\rwindows media player 9.0\r请你到随后打开的网页,下载这个版本!\r"
                                   "在安装这个软件以前,Zorvant不能正常\r工作.")
                                     .replace(u'\r', u'\n'));
        shellexec::OpenAddress(EngineDownloadPage());
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    // RealPlayer.
    try {
        RealAudio1 = new TRealAudio(pnlReal);
        RealAudio1->setObjectName(QStringLiteral("RealAudio1"));
        RealAudio1->setControls(QStringLiteral("imagewindow"));
        RealAudio1->setConsole(QString());
        fill(pnlReal, RealAudio1);
        RealAudio1->setWantErrors(false);
        RealAudio1->setEnableContextMenu(false);
        FRealOk = RealAudio1->IsReady();
    } catch (...) {
        FRealOk = false;
    }
    // A missing RealPlayer engine only warns and opens the download page; the program keeps
    // running with FRealOk false.
    if (!FRealOk)
        QMessageBox::information(this, windowTitle(),
                                 U("在电脑里没有找到RealMedia的视频播放驱动\rRealOne Player Golden 2.0\r请你到随后打开的网页,下载这个版本!\r"
                                   "在安装这个软件以前,Zorvant不能正常\r工作.")
                                     .replace(u'\r', u'\n'));
    if (!FRealOk) shellexec::OpenAddress(EngineDownloadPage());
    // Flash: without its player files in the program folder the engine cannot play anything.
    try {
        // The engine is given the file that FFiles holds under "ruffle". An unready engine is
        // deleted and the pointer cleared, so every later `if (ShockwaveFlash1)` test skips it.
        ShockwaveFlash1 = new TShockwaveFlash(pnlFlash, QString::fromStdString(FFiles.Read("ruffle")));
        ShockwaveFlash1->setObjectName(QStringLiteral("ShockwaveFlash1"));
        FFlashOk = ShockwaveFlash1->IsReady();
        if (FFlashOk) {
            fill(pnlFlash, ShockwaveFlash1);
        } else {
            delete ShockwaveFlash1;
            ShockwaveFlash1 = nullptr;
        }
    } catch (...) {
        FFlashOk = false;
    }
    if (!FFlashOk) QMessageBox::information(this, windowTitle(), U("意外错误,FLASH未能建立!"));
    // The Flash engine follows the output volume like the media engines.
    if (ShockwaveFlash1) {
        QPointer<TShockwaveFlash> flash = ShockwaveFlash1;
        wavevolume::AttachSink(ShockwaveFlash1, [flash](double percent) {
            if (flash) flash->SetOutputVolume(percent);
        });
    }
    // The web page engine.
    QWidget* webPage = Notebook1->widget(kPageWebTV);
    webTV = new TWebBrowser(webPage);
    webTV->setObjectName(QStringLiteral("webTV"));
    // Deferred start keeps the web engine idle until its page first shows.
    webTV->SetDeferredStart(true); // the web engine starts when the page "webtv" first shows
    fill(webPage, webTV);
    // A page script cannot close the web page.
    connect(webTV, &TWebBrowser::OnWindowClosing, this, [](bool, bool& cancel) { cancel = true; }, Qt::DirectConnection);

    // The size toolbar is raised above the engine widgets that were just added, so it stays
    // visible over the video.
    barPlayer->raise();
    // The events are connected only after all engines exist; ConnectEngineEvents skips any engine
    // whose pointer is null.
    ConnectEngineEvents();
}

void TfrmChannel::ConnectEngineEvents() {
    if (RealAudio1) {
        // RealPlayer states 1 to 4 have texts; any other state leaves the text empty, so only " "
        // is shown. Events are ignored while another page shows.
        connect(RealAudio1, &TRealAudio::OnStateChange, this, [this](int, int newState) {
            if (Notebook1->currentIndex() != kPageReal) return;
            QString text;
            switch (newState) {
            case 1: text = U("正在连接..."); break;
            case 2: text = U("准备播放..."); break;
            case 3:
                // The sound notice is appended here at most once in the program's run; see
                // TakeSoundNotice.
                text = U("正在播放...") + RealAudio1->GetTitle() + RealAudio1->GetAuthor() + RealAudio1->GetCopyright() +
                       TakeSoundNotice();
                break;
            case 4: text = U("已经停止..."); break;
            default: break;
            }
            SetStatus(QStringLiteral(" ") + text);
        });
        connect(RealAudio1, &TRealAudio::OnBuffering, this, [this](int, int percentage) {
            // A report of 100 % counts as a buffering start for OnBufferingEvent; any other
            // percentage clears FBuffering.
            if (percentage > 0) SetStatus(U(" 缓冲：") + QString::number(percentage) + QStringLiteral(" %"));
            OnBufferingEvent(percentage == 100);
        });
        connect(RealAudio1, &TRealAudio::OnClipClosed, this, [this] {
            // A clip that ends by itself starts the continuous-play step; after a user stop,
            // FUserStopped holds it back.
            if (!FUserStopped) timerCircle->start();
        });
        connect(RealAudio1, &TRealAudio::OnCopyrightChange, this, [this](const QString& t) { SetStatus(QStringLiteral(" ") + t); });
        connect(RealAudio1, &TRealAudio::OnStatsInfoChange, this, [this](const QString& t) { SetStatus(QStringLiteral(" ") + t); });
        // Errors from this engine do not reorder FAddressOrder, because only the Windows Media
        // branch of OnEngineError does that.
        connect(RealAudio1, &TRealAudio::OnErrorMessage, this, [this] { OnEngineError(false); });
    }
    if (WindowsMediaPlayer1) {
        connect(WindowsMediaPlayer1, &TWindowsMediaPlayer::OnPlayStateChange, this, [this](int newState) {
            // Like the RealPlayer's, only while its page shows: the stop that follows a lost
            // channel must not overwrite the message on the start page.
            if (Notebook1->currentIndex() == kPageWmp)
                SetStatus(QStringLiteral(" ") + WindowsMediaPlayer1->status() + (newState == 3 ? TakeSoundNotice() : QString()));
            // FSteady, read by the status poll and by ToggleFullScreen, is false only in state 9
            // and true in every other state.
            FSteady = newState != 9;
            // State 8 starts continuous play unless the user stopped, just as OnClipClosed does
            // for RealPlayer.
            if (newState == 8 && !FUserStopped) timerCircle->start();
        });
        connect(WindowsMediaPlayer1, &TWindowsMediaPlayer::OnBuffering, this, [this](bool start) { OnBufferingEvent(start); });
        connect(WindowsMediaPlayer1, &TWindowsMediaPlayer::OnError, this, [this] { OnEngineError(true); });
        connect(WindowsMediaPlayer1, &TWindowsMediaPlayer::OnWarning, this,
                [this](int, int, const QString& description) {
                    if (Notebook1->currentIndex() != kPageWmp) return;
                    SetStatus(QStringLiteral(" ") + description);
                    // The engine's own words, for whoever wants the detail.
                    pnlPlay->setToolTip(WindowsMediaPlayer1->EngineMessage());
                });
    }
    // Without a sound device the engines play silently; the status line says so once.
    for (TMpvWidget* engine : {static_cast<TMpvWidget*>(RealAudio1), static_cast<TMpvWidget*>(WindowsMediaPlayer1)}) {
        if (!engine) continue;
        connect(engine, &TMpvWidget::AudioOutputFallback, this, [this] {
            // Only the first fallback from either engine counts: the notice moves from None to
            // Pending, and TakeSoundNotice moves it to Shown.
            if (FSoundNotice != TSoundNotice::None) return;
            FSoundNotice = TSoundNotice::Pending;
            // Already playing: the playing state's text was shown before the engine told.
            const int page = Notebook1->currentIndex();
            // If the stream is already playing, no further "playing" state text will come to carry
            // the notice, so it is appended to the current status now.
            if ((page == kPageWmp && FWmpOk && WindowsMediaPlayer1->playState() == TWindowsMediaPlayer::psPlaying) ||
                (page == kPageReal && FRealOk && RealAudio1->GetPlayState() == 3))
                SetStatus(StatusText() + TakeSoundNotice());
        });
    }
}

void TfrmChannel::ReleaseEngines() {
    // Each engine is stopped before it is deleted. Clearing the pointers and flags makes every
    // later null or Ok check skip it; webTV is not released here.
    if (WindowsMediaPlayer1) {
        WindowsMediaPlayer1->controls_stop();
        WindowsMediaPlayer1->close();
        delete WindowsMediaPlayer1;
        WindowsMediaPlayer1 = nullptr;
    }
    if (RealAudio1) {
        RealAudio1->DoStop();
        delete RealAudio1;
        RealAudio1 = nullptr;
    }
    if (ShockwaveFlash1) {
        ShockwaveFlash1->Stop();
        wavevolume::DetachSink(ShockwaveFlash1);
        delete ShockwaveFlash1;
        ShockwaveFlash1 = nullptr;
    }
    FRealOk = FWmpOk = FFlashOk = false;
}

void TfrmChannel::StopEngines() {
    // All three engines are stopped whichever page shows, so switching engines never leaves an old
    // stream running.
    if (RealAudio1) RealAudio1->DoStop();
    if (WindowsMediaPlayer1) WindowsMediaPlayer1->controls_stop();
    if (ShockwaveFlash1) ShockwaveFlash1->Stop();
}

void TfrmChannel::ResetWebPage() {
    if (!webTV) return;
    // Navigating to the help page ends whatever the web page was playing.
    webTV->Stop();
    webTV->Navigate(HelpPage());
}

void TfrmChannel::ShowPage(int page) { Notebook1->setCurrentIndex(page); }

void TfrmChannel::SetStatus(const QString& text) { pnlPlay->setText(text); }

QString TfrmChannel::TakeSoundNotice() {
    // In None or Shown state this returns an empty string, so callers can always append the
    // result.
    if (FSoundNotice != TSoundNotice::Pending) return {};
    FSoundNotice = TSoundNotice::Shown;
    return U(" (未找到声音设备,无声播放)");
}

QString TfrmChannel::StatusText() const { return pnlPlay->text(); }

bool TfrmChannel::PlayButtonPlaying() const { return FPlaying; }

void TfrmChannel::SetPlayButton(bool playing) {
    // FPlaying is the state TogglePlay reads; the "tag" property mirrors it as 1 or 0 on the
    // button.
    FPlaying = playing;
    btnPlay->setProperty("tag", playing ? 1 : 0);
    const QString picture = ButtonPicture(playing ? "pause.bmp" : "play2.bmp");
    btnPlay->setIcon(QIcon(picture));
    // The text serves as a fallback when the button's picture file is missing.
    btnPlay->setText(playing ? QStringLiteral("||") : QStringLiteral(">"));
}

void TfrmChannel::SetMuteButton(bool muted) {
    // FMuted is what ToggleMute decides by; the "tag" property mirrors it.
    FMuted = muted;
    btnMute->setProperty("tag", muted ? 1 : 0);
    btnMute->setIcon(QIcon(ButtonPicture(muted ? "mute.bmp" : "sound.bmp")));
    btnMute->setText(muted ? U("静") : U("音"));
}

// ---------------------------------------------------------------------------------------
// PlayAddress

void TfrmChannel::PlayAddress(const std::string& address) {
    // Before the ticker exists, any address, including the one from the command line, is ignored.
    if (!FTickerExists) return;
    // Cleared so that a clip ending by itself may again start continuous play.
    FUserStopped = false;
    // Whatever plays now was chosen after any pending switch: a failover or continuous-play
    // step still waiting would replace it.
    CancelPendingSwitches();
    StopEngines();
    ResetWebPage();
    {
        // The blocker keeps pgbPlayChange from seeking, and FUpdatingProgress guards the same path
        // for any connection the blocker does not cover.
        const QSignalBlocker block(pgbPlay);
        FUpdatingProgress = true;
        pgbPlay->setRange(0, 0);
        pgbPlay->setValue(0);
        FUpdatingProgress = false;
    }
    // The buffering count starts fresh for each address, so the five-starts-in-120-seconds rule of
    // OnBufferingEvent judges only this stream.
    FBufferCount = 0;
    // The times of the clip before are not this address's.
    lblDuration->setText(QStringLiteral("00:00[00:00]"));

    // The plan text is GBK, as is every address passed to PlayAddress; it is decoded once here for
    // the engines.
    const TAddressPlan plan = ClassifyAddress(address, QDate::currentDate());
    const QString target = FromGbk(plan.Address);
    switch (plan.Engine) {
    // Empty and blank addresses return before the play button and FLastPage are touched. A blank
    // web page still shows the help page that ResetWebPage loaded.
    case TAddressPlan::Empty:
    case TAddressPlan::BlankWebPage:
        if (plan.Engine == TAddressPlan::BlankWebPage) ShowPage(kPageWebTV);
        return;
    case TAddressPlan::WebPage:
        ShowPage(kPageWebTV);
        webTV->Navigate(target.trimmed());
        break;
    case TAddressPlan::Flash:
        // Without the Flash engine the movie is handed to the web page, untrimmed.
        if (FFlashOk) {
            ShowPage(kPageFlash);
            ShockwaveFlash1->LoadMovie(0, target);
            ShockwaveFlash1->update();
        } else {
            ShowPage(kPageWebTV);
            webTV->Navigate(target);
        }
        break;
    case TAddressPlan::Real:
        if (FRealOk) {
            ShowPage(kPageReal);
            try {
                RealAudio1->SetSource(target);
                RealAudio1->DoPlay();
                // The slider holds an int, so the length is capped at INT32_MAX; the status poll
                // keeps resetting the range as it plays.
                pgbPlay->setMaximum(static_cast<int>(std::min<long long>(RealAudio1->GetLength(), INT32_MAX)));
            } catch (...) {
                // The engine's own error event drives the failover.
            }
        } else {
            // Without the engine, the address is handed to the system's own handler, and the play
            // button is still set to playing below.
            QMessageBox::warning(this, U("警告"), U("你的系统未安装REALONE播放，不能使用本软件进行播放"));
            shellexec::OpenAddress(target);
        }
        break;
    case TAddressPlan::WindowsMedia:
        if (FWmpOk) {
            ShowPage(kPageWmp);
            WindowsMediaPlayer1->setURL(target);
            WindowsMediaPlayer1->controls_play();
            pgbPlay->setMaximum(static_cast<int>(WindowsMediaPlayer1->duration()));
        } else {
            QMessageBox::warning(this, U("警告"), U("你的系统未安装Windows Media Player 9 播放，不能使用本软件进行播放"));
            shellexec::OpenAddress(target);
        }
        break;
    // An address no rule matched reaches the play button update with no engine started.
    case TAddressPlan::None:
        break;
    }
    SetPlayButton(true);
    FLastPage = Notebook1->currentIndex();
}

// ---------------------------------------------------------------------------------------
// Failover, buffering, continuous play

void TfrmChannel::OnEngineError(bool fromWmp) {
    // Rotation is off for a failover caused by an error, so the addresses taken by
    // SwitchToNextAddress are not put back.
    FRotate = false;
    if (fromWmp && WindowsMediaPlayer1) {
        const QString current = WindowsMediaPlayer1->URL().trimmed();
        // The failing URL is moved to the end of the order: with [a, b, c] and b failing, the
        // order becomes [a, c, b]. It must match an entry exactly after trimming.
        const int at = FAddressOrder.indexOf(current);
        if (at >= 0) FAddressOrder.move(at, FAddressOrder.size() - 1);
    }
    // The switch waits for Timer2, so the engine's error handling finishes before PlayAddress
    // stops and restarts the engines.
    if (!FAltAddresses.isEmpty())
        Timer2->start();
    else
        ShowCannotWatch();
}

void TfrmChannel::Timer2Timer() { SwitchToNextAddress(); }

void TfrmChannel::SwitchToNextAddress() {
    // Stopped first, so one timer tick makes at most one switch.
    Timer2->stop();
    // One pass over the list: with rotation on, the entries taken go back to its end, and a
    // list of blank entries would otherwise be walked for ever.
    for (qsizetype left = FAltAddresses.size(); left > 0; --left) {
        const QString next = FAltAddresses.takeFirst().trimmed();
        if (FRotate) FAltAddresses.append(next);
        if (!next.isEmpty()) {
            // The last further address plays too; only when none was left to try does the
            // channel count as lost.
            PlayAddress(ToGbk(next));
            return;
        }
    }
    ShowCannotWatch();
}

void TfrmChannel::ShowCannotWatch() {
    // The text is set both before and after StopPlayback, because on an engine page StopPlayback
    // writes its own stop text over it.
    SetStatus(U(" 当前频道暂时不能收视!"));
    FAddressOrder.clear();
    StopPlayback();
    SetStatus(U(" 当前频道暂时不能收视!"));
    // Started after StopPlayback, whose CancelPendingSwitches would otherwise stop timerCircle
    // again.
    if (btnRepeat->isChecked()) timerCircle->start();
}

void TfrmChannel::OnBufferingEvent(bool isBufferingStart) {
    // FBuffering is kept for the status poll even when buffer checking is off.
    FBuffering = isBufferingStart;
    if (!isBufferingStart || !nCheckBuffer->isChecked()) return;
    // Once buffering is being counted, a failover it causes puts the addresses taken back at the
    // end of the list.
    FRotate = true;
    const QTime now = QTime::currentTime();
    if (FBufferCount == 0) FBufferStart = now;
    ++FBufferCount;
    int elapsed = FBufferStart.secsTo(now);
    // Across midnight, secsTo is negative: a first start at 23:59:00 and a fifth at 00:01:00 give
    // -86280 + 86400 = 120 seconds.
    if (elapsed < 0) elapsed += 24 * 3600;
    // Five starts within 120 seconds, for example the fifth at 90 s, stop Windows Media and switch
    // address. At 150 s the stream counts as usable: the count resets and rotation goes off.
    if (FBufferCount >= 5) {
        if (elapsed >= 120) {
            FRotate = false;
            FBufferCount = 0;
        } else {
            if (WindowsMediaPlayer1) WindowsMediaPlayer1->controls_stop();
            Timer2->start();
        }
    }
}

void TfrmChannel::timerCircleTimer() {
    // Stopped so that each timeout makes one step. The repeat button is read when the timer fires,
    // so unchecking it in the meantime cancels the step.
    timerCircle->stop();
    if (btnRepeat->isChecked()) PlayNextChannel();
}

// ---------------------------------------------------------------------------------------
// Status poll

void TfrmChannel::Timer3Timer() {
    // FPollBusy stays true for as long as the poll runs.
    FPollBusy = true;
    if (FNetStatus) {
        // The meter draws in mode 0 when menSignal is checked, and in mode 1 otherwise.
        FNetStatus->ShowStatus(TPaintBox{PaintBox1->size(), QColor(Qt::black), PaintBox1->font(),
                                         [this] { PaintBox1->update(); }},
                               menSignal->isChecked() ? 0 : 1);
    }
    // Held true while the slider is updated, so the valueChanged it causes is not taken as a user
    // seek by pgbPlayChange.
    FUpdatingProgress = true;
    const int page = Notebook1->currentIndex();
    const bool tools = pnlTools->isVisible();
    // Values are clamped into the slider's int range, with negatives shown as 0.
    auto setProgress = [this](long long position, long long length) {
        pgbPlay->setMaximum(static_cast<int>(std::clamp<long long>(length, 0, INT32_MAX)));
        pgbPlay->setValue(static_cast<int>(std::clamp<long long>(position, 0, INT32_MAX)));
    };
    // Windows Media reports seconds as doubles; 12.5 s becomes 12500 ms. Times are shown only once
    // the state is steady and the tools panel is visible.
    if (page == kPageWmp && FWmpOk) {
        if (FBuffering) SetStatus(WindowsMediaPlayer1->status());
        if (FSteady && tools) {
            lblDuration->setText(WindowsMediaPlayer1->currentPositionString() + QStringLiteral("[") +
                                 WindowsMediaPlayer1->durationString() + QStringLiteral("]"));
            setProgress(static_cast<long long>(WindowsMediaPlayer1->currentPosition() * 1000),
                        static_cast<long long>(WindowsMediaPlayer1->duration() * 1000));
        }
    } else if (page == kPageReal && FRealOk && tools) {
        // RealPlayer reports milliseconds: 65000 ms is shown as "00:01:05".
        const long long length = RealAudio1->GetLength(), position = RealAudio1->GetPosition();
        lblDuration->setText(TimeText(position / 1000) + QStringLiteral("[") + TimeText(length / 1000) + QStringLiteral("]"));
        setProgress(position, length);
    } else if (page == kPageFlash && FFlashOk && tools) {
        // ReadyState 0 to 4 indexes this table; any other value leaves the status line as it was.
        static const char* const kStates[] = {" 正在读入数据....", " 未初始化", " 读入数据结束", " 交互模式", " 结束"};
        const int state = ShockwaveFlash1->ReadyState();
        if (state >= 0 && state <= 4) SetStatus(U(kStates[state]));
        // Frame numbers serve as the position and length only in state 4.
        if (state == 4) {
            const int length = ShockwaveFlash1->TotalFrames(), position = ShockwaveFlash1->CurrentFrame();
            lblDuration->setText(QString::number(position) + QStringLiteral("[") + QString::number(length) + QStringLiteral("]"));
            setProgress(position, length);
        }
    }
    FUpdatingProgress = false;
    FPollBusy = false;
}

void TfrmChannel::pgbPlayChange(int position) {
    // Only user moves get here; the poll and PlayAddress set FUpdatingProgress around their own
    // changes.
    if (FUpdatingProgress) return;
    const int page = Notebook1->currentIndex();
    if (page == kPageReal && FRealOk) RealAudio1->SetPosition(position);
    // The slider is in milliseconds, so 30000 seeks Windows Media to 30.0 seconds.
    if (page == kPageWmp && FWmpOk) WindowsMediaPlayer1->setCurrentPosition(position / 1000.0);
}

// ---------------------------------------------------------------------------------------
// Transport controls

void TfrmChannel::CancelPendingSwitches() {
    Timer2->stop();
    timerCircle->stop();
}

void TfrmChannel::TogglePlay() {
    // Set for both pause and resume, so the engines' end events do not start continuous play while
    // the user controls playback.
    FUserStopped = true;
    CancelPendingSwitches();
    ResetWebPage();
    if (FPlaying) {
        // When TabSet1's index is 2 or more, every engine is paused; otherwise every engine is
        // stopped.
        if (TabSet1->currentIndex() >= 2) {
            if (RealAudio1) RealAudio1->DoPause();
            if (WindowsMediaPlayer1) WindowsMediaPlayer1->controls_pause();
            if (ShockwaveFlash1) ShockwaveFlash1->StopPlay();
        } else {
            StopEngines();
        }
        SetPlayButton(false);
    } else {
        // Only the engine of the current page resumes; the play button shows playing even when no
        // engine page is current.
        const int page = Notebook1->currentIndex();
        if (page == kPageReal && RealAudio1) RealAudio1->DoPlayPause();
        if (page == kPageWmp && WindowsMediaPlayer1) WindowsMediaPlayer1->controls_play();
        if (page == kPageFlash && ShockwaveFlash1) ShockwaveFlash1->Play();
        SetPlayButton(true);
    }
}

void TfrmChannel::btnPlayClick() { TogglePlay(); }

void TfrmChannel::StopPlayback() {
    // Set before the engines stop, so the stop and close events they raise do not start continuous
    // play.
    FUserStopped = true;
    CancelPendingSwitches();
    ResetWebPage();
    // The engines tell of their stop only once the start page shows, where their state texts
    // are not taken: the status line says it here, as the stopped engine would.
    const int page = Notebook1->currentIndex();
    // The stop text is written here, before the engines stop and the start page shows, because
    // their own state texts are only taken while their page is current.
    if (page == kPageReal && FRealOk && RealAudio1->GetPlayState() >= 1 && RealAudio1->GetPlayState() <= 3)
        SetStatus(U(" 已经停止..."));
    if (page == kPageWmp && FWmpOk && WindowsMediaPlayer1->isOnline())
        SetStatus(QStringLiteral(" ") + TWindowsMediaPlayer::StatusOf(TMpvWidget::EPhase::Stopped, 0));
    StopEngines();
    // FLastPage keeps the last page that was not the start page, so a second stop does not
    // overwrite it.
    if (Notebook1->currentIndex() != kPageStart) FLastPage = Notebook1->currentIndex();
    ShowPage(kPageStart);
    SetPlayButton(false);
}

void TfrmChannel::btnStopClick() { StopPlayback(); }

void TfrmChannel::ToggleMute() {
    // Unmuting always sets the level to 100, not to TrackBar1's position.
    if (FMuted) {
        wavevolume::SetLevel(100);
        SetMuteButton(false);
    } else {
        wavevolume::SetLevel(0);
        SetMuteButton(true);
    }
}

void TfrmChannel::btnMuteClick() { ToggleMute(); }

void TfrmChannel::TrackBar1Change(int value) { wavevolume::SetLevel(value); }

// ---------------------------------------------------------------------------------------
// Page changes and display sizes

void TfrmChannel::Notebook1PageChanged(int index) {
    // The meter and the status poll run only on the three engine pages.
    const bool enginePage = index == kPageReal || index == kPageWmp || index == kPageFlash;
    PaintBox1->setVisible(enginePage);
    if (enginePage)
        Timer3->start();
    else
        Timer3->stop();
    PaintBox1->update();
    // On the web page the play pad and the duration bar are hidden, and the tools panel shrinks by
    // their heights from 67.
    pnlTools->setFixedHeight(index == kPageWebTV ? 67 - pnlPlayPad->height() - pnlDuration->height() : 67);
    pnlPlayPad->setVisible(index != kPageWebTV);
    pnlDuration->setVisible(index != kPageWebTV);
    // The news entry is checked exactly while the start page shows.
    menNews->setChecked(index == kPageStart);
}

void TfrmChannel::SetClientSize(int width, int height) {
    // The client area is the central widget; the menu bar comes on top of it (its height as
    // last laid out while the window showed, or its own size hint before that).
    const QSize extra = FClientExtra.isValid() ? FClientExtra : QSize(0, menuBar()->sizeHint().height());
    // The window's minimum size follows what is shown now (a pad or strip just hidden), not
    // what the layouts last saw: a stale minimum would clamp the new size.
    for (QLayout* l : {centralWidget()->layout(), pnlMain->layout(), layout()}) {
        if (!l) continue;
        l->invalidate();
        l->activate();
    }
    resize(width + extra.width(), height + extra.height());
}

void TfrmChannel::LayoutEnginePage(int page, TVideoSize mode, bool showVerb) {
    // Any page other than Real or Windows Media is laid out as the Flash page.
    QFrame* shape = page == kPageReal ? shpReal : page == kPageWmp ? shpWmp : shpFlash;
    QFrame* panel = page == kPageReal ? pnlReal : page == kPageWmp ? pnlwmp : pnlFlash;
    QWidget* engine = page == kPageReal ? static_cast<QWidget*>(RealAudio1)
                      : page == kPageWmp ? static_cast<QWidget*>(WindowsMediaPlayer1)
                                         : static_cast<QWidget*>(ShockwaveFlash1);
    // isVisibleTo counts the pad as shown even while the window itself is hidden, so layouts
    // computed before the first show still include it.
    const int padWidth = pnlChannelPad->isVisibleTo(this) ? pnlChannelPad->width() : 0;
    const int newsHeight = pnlNews->isVisibleTo(this) ? pnlNews->height() : 0;
    // With a pad 200 wide, tools 67 high and no news strip, Normal100 asks for a 520x307 client.
    auto videoSize = [&](int w, int h) {
        if (isMaximized() || isFullScreen()) showNormal();
        SetClientSize(w + padWidth, pnlTools->height() + newsHeight + h);
    };
    switch (mode) {
    case TVideoSize::Normal100: videoSize(320, 240); break;
    case TVideoSize::Double200: videoSize(510, 383); break;
    case TVideoSize::Mini50:
        if (isMaximized() || isFullScreen()) showNormal();
        ApplyTickerOption();
        // Mini50 hides the pad, and below also the tools panel and three menus, leaving only the
        // 160x120 video.
        pnlChannelPad->hide();
        // Without the pad the video control fills the client width: 160 is its width. (Its
        // widget's width would be read before the layout, from the last size.)
        SetClientSize(160, 120);
        break;
    case TVideoSize::Maximise: showMaximized(); break;
    // Fill keeps the window's size and only re-fits the panel below.
    case TVideoSize::Fill: break;
    }
    // The engine panel takes the size of its shape frame, placed at the frame's origin.
    panel->setGeometry(0, 0, shape->width(), shape->height());
    SyncPadButton();
    // Only Mini50 hides the tools and disables the option, setting and help menus; every other
    // mode shows them again.
    const bool full = mode != TVideoSize::Mini50;
    pnlTools->setVisible(full);
    for (QMenu* m : {menOption, menSetting, menHelp}) {
        m->menuAction()->setVisible(full);
        m->setEnabled(full);
    }
    if (showVerb && engine) engine->show();
}

void TfrmChannel::SetVideoSize(TVideoSize mode, bool showVerb) {
    // Each of the three calls resizes the window in the same way, so every engine page is laid out
    // for the same mode.
    for (int page : {kPageReal, kPageWmp, kPageFlash}) LayoutEnginePage(page, mode, showVerb);
}

void TfrmChannel::btn_size_100Click() {
    // The window is then shown, raised and activated, so a size click also brings it to the front.
    SetVideoSize(TVideoSize::Normal100, true);
    show();
    raise();
    activateWindow();
}

void TfrmChannel::btn_size_200Click() {
    SetVideoSize(TVideoSize::Double200, true);
    show();
    raise();
    activateWindow();
}

// The size buttons resize the window in place: a window hidden and shown again after its flags
// changed would have Qt rebuild it, and with it the native windows the engines' video is drawn
// into (mpv ends when its window goes).
void TfrmChannel::btn_size_50Click() {
    SetVideoSize(TVideoSize::Mini50, true);
    // Showing without activating keeps the mini window from taking focus away from the window the
    // user is in.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    SetStaysOnTop(true);
    // The button's check follows the on-top state that was just set, so a later click on it turns
    // the state off.
    btnOnTop->setChecked(true);
}

void TfrmChannel::ToggleFullScreen() {
    const int page = Notebook1->currentIndex();
    // Flash has no full-screen call of its own; its page is laid out with the window maximised
    // instead.
    if (page == kPageFlash && FFlashOk) LayoutEnginePage(kPageFlash, TVideoSize::Maximise, true);
    if (page == kPageReal && FRealOk) RealAudio1->SetFullScreen();
    // Windows Media goes full screen only while it is online and steady, that is, not in state 9.
    if (page == kPageWmp && FWmpOk && WindowsMediaPlayer1->isOnline() && FSteady) WindowsMediaPlayer1->setFullScreen(true);
}

void TfrmChannel::SetStaysOnTop(bool on) {
    // Never through Qt's window flag: a changed flag has Qt rebuild the window at its next show,
    // destroying the native windows the engines' video is drawn into (mpv ends when its window
    // goes).
    topmost::SetStaysOnTop(this, on);
}

void TfrmChannel::btnOnTopClick() {
    // The geometry and visibility are taken first and restored after the change, so the window
    // keeps its place and shows again if it was showing.
    const QRect geometry = this->geometry();
    const bool visible = isVisible();
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    SetStaysOnTop(btnOnTop->isChecked());
    setGeometry(geometry);
    if (visible) show();
}
