// The player's main window: creation, settings, lifecycle, and playback through the four
// engines.
#pragma once

#include "catalogue/channel.h"
#include "platform/progfiles.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStackedWidget>
#include <QStringList>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QSlider;
class QStatusBar;
class QSystemTrayIcon;
class QTabBar;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;
class TChannelTreeData;
class TChannelTreeModel;
class TLoadFiles;
class TfrmBrowser;
class TGuidePanel;
class TfrmSearch;
class QWidget;
class TAAScrollText;
class TNetSource;
class TNetStatus;
class TReadSiteNews;
class TScrollNews;
class TfrmUpgrade;
class TRealAudio;
class TRecordMark;
class TStreamRecorder;
class TSkinData;
class TShockwaveFlash;
class TWebBrowser;
class TWindowsMediaPlayer;
namespace winmsg {
class TWindowClassServer;
}

// A page book whose pages are selected by their captions.
class TNotebook : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;
    // Adds a page with the caption; the page's objectName is the caption too.
    QWidget* AddPage(const QString& caption);
    void SetActivePage(const QString& caption);
    QString ActivePage() const;
    int PageIndexOf(const QString& caption) const;
};

// Page indexes of Notebook1.
enum TPlayerPage { kPageReal = 0, kPageWmp = 1, kPageStart = 2, kPageFlash = 3, kPageWebTV = 4 };

// What PlayAddress does with an address.
struct TAddressPlan {
    enum TEngine { None, Empty, WebPage, BlankWebPage, Flash, Real, WindowsMedia } Engine = None;
    std::string Address; // after the date marker and prefix cuts
};

// Classifies an address the way PlayAddress does (date marker replaced with `today`).
TAddressPlan ClassifyAddress(const std::string& address, const QDate& today);

// "hh:mm:ss" of a number of seconds; "- " and absolute values when negative.
QString TimeText(long long seconds);

// The running program's version as a number: the first "." kept, later ones removed.
double VersionNumber(const std::string& versionText);

// The program's application-wide settings (name, icon), before its windows are made.
void PrepareApplication();

// Where the main window starts on a screen's available area: centred, 50 px left of the middle.
QPoint WindowPlace(const QRect& available, const QSize& window);

// Display modes of SetVideoSize.
enum class TVideoSize { Mini50, Normal100, Double200, Maximise, Fill };

class TfrmChannel : public QMainWindow {
    Q_OBJECT
public:
    // `commandLineAddress`: the program's optional argument, played at once. `appDir`: the
    // program folder (with its trailing separator); empty for the running program's own.
    explicit TfrmChannel(const std::string& commandLineAddress = std::string(), const std::string& appDir = std::string(),
                         QWidget* parent = nullptr);
    ~TfrmChannel() override;

    // Settings of config.sys.
    void LoadSettings();
    void SaveSettings();
    std::string GetNewsSource() const;
    void SetNewsSource(const std::string& source);

    // Playback.
    void PlayAddress(const std::string& address);
    void StopPlayback();
    void TogglePlay();
    void ToggleMute();
    void SetVideoSize(TVideoSize mode, bool showVerb);
    void ToggleFullScreen();
    void ShowCannotWatch();
    void SwitchToNextAddress();

    // Channel navigation: the tree of the selected category tab, loaded in the background.
    void LoadChannelTree();
    bool ChannelTreeLoading() const { return FLoading; }
    // The tree shown now (never null).
    std::shared_ptr<const TChannelTreeData> ChannelTree() const;
    // Plays record `number` of the catalogue of `kind` (0 shipped, 1 user's, 2 favourites).
    void PlayCatalogueEntry(int kind, int number);
    // The kind of a channel entry cut before its ")" (0 for "A" and anything unknown, 1 "B",
    // 2 "C"); removes the first character, leaving the number.
    static int KindOfEntry(std::string& text);
    void PlayNextChannel();
    void PlayPrevChannel();
    // Search words: kept in keyword.dat, handed to the media search program.
    void SaveKeywords();
    void StartSearch();

    // Presets.
    void EditPreset();
    void LoadPresetHints();
    void PlayPreset(QToolButton* button);

    // The browser window, made when first needed (owned by the application).
    TfrmBrowser* Browser();

    double OwnVersion() const;

    // The programme guide of the channel pad.
    TGuidePanel* GuidePanel() const { return FGuidePanel; }

    // Components, under their designed names.
    QMenu* menFile = nullptr;
    QAction* menGuide = nullptr;
    QAction* menGuideSources = nullptr;
    QMenu* menOpr = nullptr;
    QMenu* menOption = nullptr;
    QMenu* menSetting = nullptr;
    QMenu* menHelp = nullptr;
    QAction* nCheckBuffer = nullptr;
    QAction* menCycleNews = nullptr;
    QAction* menSignal = nullptr;
    QAction* menFlux = nullptr;
    QAction* menNews = nullptr;
    QAction* N19 = nullptr;
    QAction* N22 = nullptr;
    QAction* N23 = nullptr;
    QAction* N28 = nullptr;
    QAction* N29 = nullptr;
    QAction* N30 = nullptr;
    QAction* N31 = nullptr;
    QAction* menRecord = nullptr; // "录制" (Ctrl+R)
    QAction* N501 = nullptr;
    QAction* N1001 = nullptr;
    QAction* N2001 = nullptr;
    QList<QAction*> menSkins; // menSkin1 .. menSkin8

    QFrame* pnlChannelPad = nullptr;
    QFrame* pnlOpr = nullptr;
    QToolButton* btnExpand = nullptr;
    QToolButton* btnRestore = nullptr;
    QToolButton* btnRepeat = nullptr;
    QToolButton* btnOpenFile = nullptr;
    QToolButton* sbtnPreset = nullptr;
    QToolButton* btnEditor = nullptr;
    QToolButton* btnSearch = nullptr;
    QTreeView* tvChannel = nullptr;
    QTabBar* TabSet1 = nullptr;
    QStatusBar* sbarFav = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbxSearchWord = nullptr;
    QToolButton* sbtnSearch = nullptr;

    QFrame* pnlMain = nullptr;
    QFrame* pnlNews = nullptr;
    QWidget* PaintBox2 = nullptr;
    TNotebook* Notebook1 = nullptr;
    QFrame* shpReal = nullptr;
    QFrame* pnlReal = nullptr;
    QFrame* shpWmp = nullptr;
    QFrame* pnlwmp = nullptr;
    QFrame* pnlStart = nullptr;
    TAAScrollText* AAnews = nullptr;
    QFrame* shpFlash = nullptr;
    QFrame* pnlFlash = nullptr;
    TWebBrowser* webTV = nullptr;

    QFrame* pnlTools = nullptr;
    QFrame* pnlPlayPad = nullptr;
    QFrame* shpPlayStatus = nullptr;
    QWidget* PaintBox1 = nullptr;
    QLabel* lblDuration = nullptr;
    QLabel* pnlPlay = nullptr;
    QLabel* pnlcaption = nullptr;
    QLabel* pnlChannel = nullptr;
    QLabel* pnlRecord = nullptr;        // the recording's time and size, then how it ended
    TRecordMark* lblRecordMark = nullptr; // the red mark over the play area while recording
    QFrame* pnlDuration = nullptr;
    QSlider* pgbPlay = nullptr;
    QFrame* pnlOprate = nullptr;
    QFrame* pnlPlay2 = nullptr;
    QToolButton* btnPlay = nullptr;
    QToolButton* btnStop = nullptr;
    QToolButton* btnDoPrev = nullptr;
    QToolButton* btnDoNext = nullptr;
    QToolButton* btnMute = nullptr;
    QSlider* TrackBar1 = nullptr;
    QList<QToolButton*> SpeedButtons; // SpeedButton1 .. SpeedButton10
    QToolButton* btnChannel = nullptr;
    QToolButton* btnOnTop = nullptr;
    QToolBar* barPlayer = nullptr;
    QAction* btn_size_50 = nullptr;
    QAction* btn_size_100 = nullptr;
    QAction* btn_size_200 = nullptr;
    QAction* btn_size_full = nullptr;

    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* timScrollnews = nullptr;
    QTimer* timerCircle = nullptr;

    // The engines; null when one could not be created.
    TRealAudio* RealAudio1 = nullptr;
    TWindowsMediaPlayer* WindowsMediaPlayer1 = nullptr;
    TShockwaveFlash* ShockwaveFlash1 = nullptr;

    TNetStatus* NetStatus() const { return FNetStatus.get(); }

    // Window state.
    std::string FAppDir;
    progfiles::TProgramFiles FFiles; // where the files of FAppDir are read and written
    int FChannelNo = 0;
    TNetMediaRec FCurrentChannel{};
    TGuidePanel* FGuidePanel = nullptr;
    QStringList FAltAddresses;
    QStringList FAddressOrder;
    int FOrderChannel = -1;
    std::string FOrderFile; // the file FAddressOrder was read from, as FileIdentity gives it
    std::string FTreeFile;  // the shipped list the tree was filled from, likewise
    std::vector<std::string> FChannelList; // channel node texts (GBK) in load order
    int FListPos = -1;
    int FLastPage = 0;
    int FBufferCount = 0;
    QTime FBufferStart;
    bool FRotate = false;
    bool FUserStopped = false;
    bool FBuffering = false;
    bool FSteady = false;
    bool FUpdatingProgress = true;
    bool FPollBusy = false;
    bool FTickerBusy = false;
    bool FFirstShow = true;
    bool FClosing = false;
    bool FRealOk = false;
    bool FWmpOk = false;
    bool FFlashOk = false;
    std::string FSkinFile;
    QPointer<TfrmSearch> frmSearch;
    QPointer<TfrmBrowser> frmBrowser;
    TReadSiteNews* FSiteNews = nullptr; // the start page's site news, from creation to close
    QPointer<TfrmUpgrade> frmUpgrade;

    // Handlers.
    void FormCreate();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void timerCircleTimer();
    void btnPlayClick();
    void btnStopClick();
    void btnMuteClick();
    void pgbPlayChange(int position);
    void TrackBar1Change(int value);
    void btnOnTopClick();
    void btnChannelClick();
    void Notebook1PageChanged(int index);
    void menCycleNewsClick();
    void menSignalClick();
    void N19Click();
    void btn_size_50Click();
    void btn_size_100Click();
    void btn_size_200Click();
    void PaintBox1Paint();
    void btnExpandClick();
    void btnRestoreClick();
    void btnSearchClick();
    void btnEditorClick();
    void TabSet1Change(int newTab);
    void tvChannelMouseMove(const QPoint& pos);
    void tvChannelMouseUp(Qt::MouseButton button, const QPoint& pos);
    void cbxSearchWordKeyPress();
    void SpeedButtonClick();

    // The news ticker (newsTicker.cpp): the ticker from creation to close, its strip's
    // handlers, and the news menu's categories (0 "综合新闻" .. 7 "军事新闻").
    TScrollNews* ScrollNews() const { return FScrollNews; }
    void PaintBox2Paint();
    void timScrollnewsTimer();
    void PaintBox2MouseMove(const QPoint& at);
    void PaintBox2MouseUp(Qt::MouseButton button, const QPoint& at);
    void NewsCategoryClick(int category);

    // Window messages from the other programs and the tray icon.
    void WMReloadChannels();
    void WMTrayNotify(qint64 lParam);

    // Completion handlers of the online update chain (joined by the update workers).
    void StartUpgradeCheck();
    void UpgradeCheckEnded();
    void ChannelListCheckEnded();
    // channel.tvc was replaced: the tracked address order is dropped and the tree reloads.
    void ChannelListReplaced();
    // The installer's download ended; `signature`: upgrade::TSignature of the file when completed.
    void DownloadEnded(bool completed, int signature);
    void N6Click(); // "手动更新"

    // Menu commands and appearance (menuCommands.cpp).
    TSkinData* sd1 = nullptr; // the skin engine
    void ApplySkin(const QString& skinFile, QAction* item);
    void menWeatherClick(); // "天气预报"
    void N7Click();         // "字体"
    void N8Click();         // "背景"
    void N26Click();        // "关于版本"
    void N27Click();        // "访问主页"
    void menNewsClick();    // "最新消息"
    void N1Click();         // "意见反馈"
    void N16Click();        // "给作者写信"
    void N18Click();        // "怎样加快收视速度？"
    // The skin engine and the menu's connections (at creation); the skin of the settings; the
    // tree's colours kept under every skin.
    void BuildMenuCommands();
    void LoadSkinSetting();
    void KeepTreeColours(bool searchBoxToo);

    // Recording what plays (recording.cpp): starts or ends it.
    void menRecordClick();
    TStreamRecorder* Recorder() const { return FRecorder; }

    // The status line (pnlPlay) and the play button's state, for tests and engine events.
    QString StatusText() const;
    bool PlayButtonPlaying() const;

    // Where the traffic meters of windows made afterwards read their numbers; null (the
    // default) for the system's table.
    static void UseNetSource(std::shared_ptr<TNetSource> source);

signals:
    // A load of the channel tree has ended (after "收藏夹已经读取完毕！").
    void ChannelTreeLoaded();
    // The traffic meter has chosen the interface it watches.
    void AdapterFound();
    // For the desktop's media controls: the play button changed state; PlayAddress handed an
    // address to an engine or the web page; the caption shows a newly chosen channel.
    void PlayStateChanged(bool playing);
    void AddressStarted(const QString& address);
    void ChannelCaptionChanged(const QString& name);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildChannelPad();
    void LoadFilesEnded(std::shared_ptr<TChannelTreeData> data);
    void WaitForLoader();
    void StepChannel(int step);
    std::unique_ptr<TNetMediaClass> CatalogueOf(int kind) const;
    void ShowChannelCaption(const std::string& name, bool cut, int number);
    void BuildPlayArea();
    void BuildRecording();
    // The entry "录制" follows the page shown: only the two media engines' streams record.
    void UpdateRecordEntry();
    void RecordingFinished(const QString& path, const QString& failure);
    QString RecordFolder() const;
    void BuildPresetButtons(QBoxLayout* row);
    void BuildTimers();
    void SetupStartText();
    void CreateEngines();
    void ConnectEngineEvents();
    void ReleaseEngines();
    void CreateTrayIcon();
    void ApplyTickerOption();
    void CreateTicker();
    void FreeTicker();
    void ApplyTreeAppearance(const QString& fontName, int fontSize, int fontColor, int background);
    void SetPlayButton(bool playing);
    void SetMuteButton(bool muted);
    void LayoutEnginePage(int page, TVideoSize mode, bool showVerb);
    void PlaceSizeToolbar();
    void SetClientSize(int width, int height);
    // Keeps the window above the others or not, without losing the engines' video windows.
    void SetStaysOnTop(bool on);
    // btnChannel's state, caption and hint from the pad's visibility.
    void SyncPadButton();
    // The preset buttons that fit beside the transport group in the button row.
    void FitButtonRow();
    // The size toolbar over the video: shown on engine pages while the pointer is in the
    // window, also over the engines' video windows, and hidden once it is out.
    void WatchVideoSurfaces();
    void ShowSizeToolbar();
    void PointerWatchTick();
    bool EngineFullScreen() const;
    void ResetWebPage();
    void StopEngines();
    // Stops a waiting failover switch (Timer2) and continuous-play step (timerCircle).
    void CancelPendingSwitches();
    void ShowPage(int page);
    void SetStatus(const QString& text);
    // The note that the engines play without sound, once: its text while it waits, else empty.
    QString TakeSoundNotice();
    void OnEngineError(bool fromWmp);
    void OnBufferingEvent(bool isBufferingStart);
    void RestoreRealPlugin();
    QString HelpPage() const;
    QString ButtonPicture(const char* name) const;

    static std::shared_ptr<TNetSource>& NetSourceForNewWindows();

    std::unique_ptr<TNetStatus> FNetStatus;
    TChannelTreeModel* FTreeModel = nullptr;
    QPointer<TLoadFiles> FLoader;
    bool FLoading = false;
    QSize FClientExtra; // window size less client size, while shown normally
    QSystemTrayIcon* FTray = nullptr;
    winmsg::TWindowClassServer* FMessages = nullptr;
    QTimer* FVolumeTimer = nullptr;
    QTimer* FPointerWatch = nullptr;
    QList<QObject*> FVideoSurfaces;
    std::string FCommandLineAddress;
    std::string FTreeFontName;
    int FTreeFontSize = 10;
    int FTreeFontColor = 0;
    int FTreeBackground = 8421504;
    bool FTickerExists = false;
    TScrollNews* FScrollNews = nullptr;
    TStreamRecorder* FRecorder = nullptr;
    std::string FRecordChannel; // the name of the channel chosen last (GBK)
    bool FMuted = false;
    bool FPlaying = false;
    enum class TSoundNotice { None, Pending, Shown } FSoundNotice = TSoundNotice::None;
};
