// The player's main window: creation, the menu, settings, the tray icon, window messages and
// events, close. Its other parts: playback.cpp and displaySize.cpp (the play area), channelpad.cpp
// and presetButtons.cpp.
#include "player/main.h"

#include "catalogue/WinReg.h"
#include "catalogue/http.h"
#include "catalogue/winfile.h"
#include "platform/aascrolltext.h"
#include "platform/appicon.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/mediaplayer.h"
#include "platform/mpvwidget.h"
#include "platform/progdir.h"
#include "platform/realaudio.h"
#include "platform/skins.h"
#include "platform/sysutils.h"
#include "platform/wavevolume.h"
#include "platform/winmsg.h"
#include "player/brower.h"
#include "player/channeltree.h"
#include "player/formHelpers.h"
#include "player/guideui.h"
#include "player/netstat.h"
#include "player/playerkeys.h"
#include "player/recorder.h"
#include "player/ReadSiteNews.h"
#include "player/scrollmsg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QActionGroup>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

using formhelpers::ColorOf;

namespace {

// Converts the UTF-8 literals of this file to QString.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Adds a menu action and gives it an object name, so it can be found by name later.
QAction* Item(QMenu* menu, const char* name, const QString& caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Helpers of other parts

void PrepareApplication() {
    // Only the application name is set here.
    QApplication::setApplicationName(QStringLiteral("qolby"));
    // No display name: Qt would append it to every window title.
    QApplication::setWindowIcon(appicon::ProgramIcon());
}

// Centres the window in the available area, then shifts it 50 pixels left. For an area of 1920 x
// 1040 at the origin and a window of 800 x 600, the result is (510, 220).
QPoint WindowPlace(const QRect& available, const QSize& window) {
    return {available.x() + (available.width() - window.width()) / 2 - 50,
            available.y() + (available.height() - window.height()) / 2};
}

double VersionNumber(const std::string& versionText) {
    std::string s = versionText;
    const auto first = s.find('.');
    if (first != std::string::npos) {
        std::string rest = s.substr(first + 1);
        std::erase(rest, '.');
        s = s.substr(0, first + 1) + rest;
    }
    try {
        return std::stod(s);
    } catch (...) {
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Creation

TfrmChannel::TfrmChannel(const std::string& commandLineAddress, const std::string& appDir, QWidget* parent)
    : QMainWindow(parent), FAppDir(appDir.empty() ? progdir::ProgramFolder() : appDir), FFiles(FAppDir),
      FCommandLineAddress(commandLineAddress) {
    setObjectName(QStringLiteral("frmChannel"));
    setWindowTitle(U("Telvora·Zorvant"));
    setWindowIcon(appicon::ProgramIcon());
    // Mouse tracking delivers move events without a button held.
    setMouseTracking(true);
    // Closing this window is the only way out of the program: another window closing while
    // this one sits in the tray (the browser window) must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    BuildMenu();
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("clientArea"));
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setCentralWidget(central);
    BuildPlayArea();
    BuildRecording();
    BuildChannelPad();
    // The pad has stretch 0, so the play area takes all extra width.
    row->addWidget(pnlMain, 1);
    row->addWidget(pnlChannelPad, 0);
    BuildTimers();
    BuildMenuCommands();
    // FormCreate runs last because it uses the panels, the timers and the pad's width built above.
    FormCreate();
}

TfrmChannel::~TfrmChannel() {
    if (!FClosing) {
        // Destroyed without a close event (tests): release what close would.
        FClosing = true;
        // Same order as in closeEvent: the recording stops, the engines are released, then the
        // recording is finished.
        if (FRecorder) FRecorder->Stop();
        ReleaseEngines();
        if (FRecorder) FRecorder->FinishNow();
        if (frmBrowser) delete frmBrowser;
    }
    // A tree load hands its result to this window: it must have ended first.
    WaitForLoader();
}

void TfrmChannel::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    menFile = bar->addMenu(U("文件"));
    menFile->setObjectName(QStringLiteral("menFile"));
    QAction* n33 = Item(menFile, "N33", U("收藏夹"));
    menFile->addSeparator();
    connect(Item(menFile, "N6", U("手动更新")), &QAction::triggered, this, &TfrmChannel::N6Click);
    menFile->addSeparator();
    Item(menFile, "menWeather", U("天气预报"));
    menFile->addSeparator();
    N19 = Item(menFile, "N19", U("退出"));
    connect(N19, &QAction::triggered, this, &TfrmChannel::N19Click);
    // The favourites item only clicks the editor button, and only if that button exists.
    connect(n33, &QAction::triggered, this, [this] {
        if (btnEditor) btnEditor->click();
    });

    menOpr = bar->addMenu(U("操作"));
    menOpr->setObjectName(QStringLiteral("menOpr"));
    N28 = Item(menOpr, "N28", U("上一频道"));
    N29 = Item(menOpr, "N29", U("下一频道"));
    N30 = Item(menOpr, "N30", U("静音"));
    N31 = Item(menOpr, "N31", U("停止播放"));
    menRecord = Item(menOpr, "menRecord", U("录制"));
    menOpr->addSeparator();
    menGuide = Item(menOpr, "menGuide", U("节目单"));
    connect(menGuide, &QAction::triggered, this, [this] {
        if (FGuidePanel) FGuidePanel->ShowGuideWindow();
    });
    menOpr->addSeparator();
    QMenu* n21 = menOpr->addMenu(U("显示比例"));
    n21->setObjectName(QStringLiteral("N21"));
    N501 = Item(n21, "N501", U("50%"));
    N1001 = Item(n21, "N1001", U("100%"));
    N2001 = Item(n21, "N2001", U("200%"));
    N22 = Item(n21, "N22", U("最大比例"));
    N23 = Item(n21, "N23", U("全屏"));
    connect(N28, &QAction::triggered, this, &TfrmChannel::PlayPrevChannel);
    connect(N29, &QAction::triggered, this, &TfrmChannel::PlayNextChannel);
    connect(N30, &QAction::triggered, this, &TfrmChannel::ToggleMute);
    // Stop resets the view to 100% after stopping.
    connect(N31, &QAction::triggered, this, [this] {
        StopPlayback();
        btn_size_100Click();
    });
    connect(N501, &QAction::triggered, this, &TfrmChannel::btn_size_50Click);
    connect(N1001, &QAction::triggered, this, &TfrmChannel::btn_size_100Click);
    connect(N2001, &QAction::triggered, this, &TfrmChannel::btn_size_200Click);
    // Both the largest-scale item and the full-screen item toggle full screen.
    connect(N22, &QAction::triggered, this, &TfrmChannel::ToggleFullScreen);
    connect(N23, &QAction::triggered, this, &TfrmChannel::ToggleFullScreen);

    menOption = bar->addMenu(U("选项"));
    menOption->setObjectName(QStringLiteral("menOption"));
    QMenu* n45 = menOption->addMenu(U("新闻简报"));
    n45->setObjectName(QStringLiteral("N45"));
    menCycleNews = Item(n45, "menCycleNews", U("显示滚动新闻"));
    menCycleNews->setCheckable(true);
    menCycleNews->setChecked(true);
    connect(menCycleNews, &QAction::triggered, this, &TfrmChannel::menCycleNewsClick);
    n45->addSeparator();
    const char* const newsItems[8][2] = {{"N53", "综合新闻"}, {"N52", "财经新闻"}, {"N51", "体育新闻"},
                                         {"N50", "足球彩票"}, {"N49", "娱乐新闻"}, {"N48", "科技新闻"},
                                         {"N47", "汽车新闻"}, {"N46", "军事新闻"}};
    // These eight news items are only created here; no handler is connected to them in this file.
    for (const auto& n : newsItems) Item(n45, n[0], U(n[1]));
    QMenu* n56 = menOption->addMenu(U("播放选项"));
    n56->setObjectName(QStringLiteral("N56"));
    nCheckBuffer = Item(n56, "nCheckBuffer", U("缓冲频繁时调整通道"));
    nCheckBuffer->setCheckable(true);
    nCheckBuffer->setChecked(true);

    menSetting = bar->addMenu(U("设置"));
    menSetting->setObjectName(QStringLiteral("menSetting"));
    QMenu* n11 = menSetting->addMenu(U("界面风格"));
    n11->setObjectName(QStringLiteral("N11"));
    auto* skinGroup = new QActionGroup(this);
    // Each skin action carries its skin file in its data. The group makes the skin actions
    // exclusive, so at most one is checked.
    for (const skins::TSkinItem& skin : skins::kSkinItems) {
        QAction* a = n11->addAction(QString::fromUtf8(skin.Caption.data(), skin.Caption.size()));
        a->setObjectName(QString::fromLatin1(skin.Item.data(), skin.Item.size()));
        a->setCheckable(true);
        a->setData(QString::fromLatin1(skin.File.data(), skin.File.size()));
        skinGroup->addAction(a);
        menSkins << a;
    }
    QMenu* n12 = menSetting->addMenu(U("流量显示风格"));
    n12->setObjectName(QStringLiteral("N12"));
    menSignal = Item(n12, "menSignal", U("信号强弱"));
    menFlux = Item(n12, "menFlux", U("实时流量"));
    auto* meterStyle = new QActionGroup(this);
    // The two meter styles are exclusive within their group, with the signal style checked by
    // default.
    for (QAction* a : {menSignal, menFlux}) {
        a->setCheckable(true);
        meterStyle->addAction(a);
    }
    menSignal->setChecked(true);
    connect(menSignal, &QAction::triggered, this, &TfrmChannel::menSignalClick);
    connect(menFlux, &QAction::triggered, this, &TfrmChannel::menSignalClick);
    menSetting->addSeparator();
    menGuideSources = Item(menSetting, "menGuideSources", U("节目单来源..."));
    connect(menGuideSources, &QAction::triggered, this, [this] {
        if (FGuidePanel) FGuidePanel->ShowSourcesDialog();
    });
    QMenu* n4 = menSetting->addMenu(U("收藏夹色彩"));
    n4->setObjectName(QStringLiteral("N4"));
    Item(n4, "N7", U("字体"));
    Item(n4, "N8", U("背景"));

    menHelp = bar->addMenu(U("帮助"));
    menHelp->setObjectName(QStringLiteral("menHelp"));
    Item(menHelp, "N26", U("关于版本"));
    Item(menHelp, "N27", U("访问主页"));
    menNews = Item(menHelp, "menNews", U("最新消息"));
    menNews->setCheckable(true);
    menNews->setChecked(true);
    menHelp->addSeparator();
    Item(menHelp, "N1", U("意见反馈"));
    Item(menHelp, "N16", U("给作者写信"));
    menHelp->addSeparator();
    Item(menHelp, "N18", U("怎样加快收视速度？"));
}

void TfrmChannel::BuildTimers() {
    // Each timer is parented to the window, so it is freed with it.
    auto make = [this](const char* name, int interval, bool singleShot) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(interval);
        t->setSingleShot(singleShot);
        return t;
    };
    // Timer1 runs the one-shot start-up job after 100 ms. Timer2 fires once after 2 s, Timer3
    // every second, the ticker every 100 ms, and timerCircle once after 3 s.
    Timer1 = make("Timer1", 100, true);
    Timer2 = make("Timer2", 2000, true);
    Timer3 = make("Timer3", 1000, false);
    timScrollnews = make("timScrollnews", 100, false);
    timerCircle = make("timerCircle", 3000, true);
    connect(Timer1, &QTimer::timeout, this, &TfrmChannel::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TfrmChannel::Timer2Timer);
    connect(Timer3, &QTimer::timeout, this, &TfrmChannel::Timer3Timer);
    connect(timerCircle, &QTimer::timeout, this, &TfrmChannel::timerCircleTimer);
    connect(timScrollnews, &QTimer::timeout, this, &TfrmChannel::timScrollnewsTimer);
}

void TfrmChannel::FormCreate() {
    SetPlayButton(false);
    SetMuteButton(false);
    // 1. The engines (may end the program when the Windows Media engine is missing).
    CreateEngines();
    WatchVideoSurfaces();
    // 2. The tray icon.
    CreateTrayIcon();
    // 3. Initial state (the fields' initialisers); the site-news reader.
    FSiteNews = new TReadSiteNews(AAnews, FFiles.WriteFolder("tmp"), this);
    // 4. Engine shapes black (done at build); no context menu on the Windows Media engine.
    // 5. The meter's paint box hidden; the start page shown.
    PaintBox1->hide();
    // The current page is remembered before the start page replaces it.
    FLastPage = Notebook1->currentIndex();
    Notebook1->SetActivePage(QStringLiteral("start"));
    // 6. The version in the caption.
    setWindowTitle(windowTitle() + QStringLiteral(" [V") +
                   QString::fromStdString(GetFileVersionText(QCoreApplication::applicationFilePath().toStdString())) +
                   QStringLiteral("]"));
    // The tray tooltip gets only the first 63 characters of the title; CreateTrayIcon does the
    // same.
    if (FTray) FTray->setToolTip(windowTitle().left(63));
    // 7. The start-up job.
    Timer1->start();
    // 8. The traffic meter. Its adapter search asks for the machine's address, which may wait
    // for a name server: that part runs on a thread of its own, the choice then here.
    {
        // A source set through UseNetSource is used for every new window; otherwise the system
        // source is used.
        const std::shared_ptr<TNetSource> source = NetSourceForNewWindows() ? NetSourceForNewWindows()
                                                                            : MakeSystemNetSource();
        FNetStatus = std::make_unique<TNetStatus>(source);
        FNetStatus->SetFullScale(100);
        // The string is shared: the thread writes it and the finished handler reads it after the
        // run has returned. It outlives this block through both lambdas.
        auto host = std::make_shared<std::string>();
        QThread* lookup = QThread::create([source, host] { *host = source->HostAddress(); });
        connect(lookup, &QThread::finished, this, [this, host] {
            // FNetStatus may already be reset by closeEvent when the lookup ends late. Having
            // `this` as context drops the handler if the window is gone.
            if (FNetStatus) FNetStatus->FindAdapter(*host);
            emit AdapterFound();
        });
        // The thread object deletes itself once it has finished.
        connect(lookup, &QThread::finished, lookup, &QObject::deleteLater);
        lookup->start();
    }
    // 9. The news ticker with its three opening lines.
    CreateTicker();
    // 10. Placement, for the size of the first show (a 510 x 383 picture).
    SetClientSize(510 + pnlChannelPad->width(), pnlTools->height() + pnlNews->height() + 383);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(WindowPlace(screen->availableGeometry(), size()));
    // 11. Settings; 12. the ticker option.
    LoadSettings();
    // This comes after LoadSettings because it reads menCycleNews, which LoadSettings sets.
    ApplyTickerOption();
    // 13. The command-line address.
    if (!sysutils::TrimView(FCommandLineAddress).empty()) PlayAddress(FCommandLineAddress);
    // 14. The preset hints.
    LoadPresetHints();

    // Messages from the other programs and the tray icon.
    FMessages = new winmsg::TWindowClassServer(QStringLiteral("TfrmChannel"),
                                               {winmsg::WM_RELOADCHANNELS, winmsg::WM_TRAYNOTIFY}, this);
    connect(FMessages, &winmsg::TWindowClassServer::MessageReceived, this, [this](int msg, qint64, qint64 lParam) {
        if (msg == winmsg::WM_RELOADCHANNELS) WMReloadChannels();
        // Only the lParam of a tray message is used; the middle argument is ignored.
        if (msg == winmsg::WM_TRAYNOTIFY) WMTrayNotify(lParam);
    });
    FMessages->Listen();

    // The volume bar follows the output level.
    FVolumeTimer = new QTimer(this);
    FVolumeTimer->setInterval(500);
    connect(FVolumeTimer, &QTimer::timeout, this, [this] {
        // With no level reading, the bar keeps its position.
        const std::optional<int> level = wavevolume::Level();
        if (!level) return;
        // The blocker keeps setValue from emitting valueChanged, so following the output level
        // does not feed back into a volume change.
        const QSignalBlocker block(TrackBar1);
        TrackBar1->setValue(*level);
    });
    FVolumeTimer->start();

    // The window's keys (play/pause, full screen, exit, finder, volume).
    new TPlayerKeys(this);
}

void TfrmChannel::CreateTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return; // no tray: a normal minimise
    FTray = new QSystemTrayIcon(appicon::ProgramIcon(), this);
    FTray->setObjectName(QStringLiteral("TrayIcon1"));
    FTray->setToolTip(windowTitle().left(63));
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Both a click and a context request map to values that WMTrayNotify accepts, so either
        // one restores the window.
        if (reason == QSystemTrayIcon::Trigger) WMTrayNotify(513);
        if (reason == QSystemTrayIcon::Context) WMTrayNotify(516);
    });
    FTray->show();
}

// ---------------------------------------------------------------------------------------
// Settings

void TfrmChannel::LoadSettings() {
    TIniFile ini(FFiles.Read("config.sys"));
    // Only the pad is set here; its button is synced through the ShowToParent and HideToParent
    // events in eventFilter.
    pnlChannelPad->setVisible(ini.ReadBool("Channel", "visible", true)); // btnChannel follows
    nCheckBuffer->setChecked(ini.ReadBool("Channel", "buffer", true));
    menCycleNews->setChecked(ini.ReadBool("Channel", "readnew", true));
    // The two meter actions are set opposite to each other from the single stored flag.
    const bool signal = ini.ReadBool("Channel", "DispSignal", true);
    menSignal->setChecked(signal);
    menFlux->setChecked(!signal);
    FSkinFile = ini.ReadString("Channel", "skin", "");
    LoadSkinSetting();
    // The font name is stored in GBK, so the UTF-8 default is converted for the lookup and the
    // result converted back.
    ApplyTreeAppearance(QString::fromStdString(codec::GbkToUtf8(ini.ReadString("Channel", "fontname", codec::Utf8ToGbk("宋体")))),
                        ini.ReadInteger("Channel", "fontsize", 10), ini.ReadInteger("Channel", "fontColor", 0),
                        ini.ReadInteger("Channel", "backGround", 8421504));
    const std::string skinItem = ini.ReadString("skinMenu", "name", "menSkin6");
    // The skin action whose object name equals the stored name is checked. With no match, no skin
    // action is checked.
    for (QAction* a : menSkins) a->setChecked(a->objectName().toStdString() == skinItem);
}

void TfrmChannel::SaveSettings() {
    // BeginUpdate and EndUpdate bracket the writes.
    TIniFile ini(FFiles.Modify("config.sys"));
    ini.BeginUpdate();
    // isVisibleTo gives the pad's own visibility flag, even while the window is hidden in the
    // tray.
    ini.WriteBool("Channel", "visible", pnlChannelPad->isVisibleTo(this));
    ini.WriteBool("Channel", "buffer", nCheckBuffer->isChecked());
    ini.WriteBool("Channel", "readnew", menCycleNews->isChecked());
    ini.WriteString("Channel", "skin", FSkinFile);
    ini.WriteInteger("Channel", "fontsize", FTreeFontSize);
    ini.WriteInteger("Channel", "fontColor", FTreeFontColor);
    // Written as GBK, which matches how LoadSettings reads it.
    ini.WriteString("Channel", "fontname", FTreeFontName);
    ini.WriteInteger("Channel", "backGround", FTreeBackground);
    ini.WriteBool("Channel", "DispSignal", menSignal->isChecked());
    ini.EndUpdate();
}

std::string TfrmChannel::GetNewsSource() const {
    TIniFile ini(FFiles.Read("config.sys"));
    // With no stored URL, the general news source is returned.
    return ini.ReadString("lastVisited", "URL", endpoints::Endpoints().NewsSource(endpoints::TNews::General));
}

void TfrmChannel::SetNewsSource(const std::string& source) {
    TIniFile ini(FFiles.Modify("config.sys"));
    ini.WriteString("lastVisited", "URL", source);
}

void TfrmChannel::ApplyTreeAppearance(const QString& fontName, int fontSize, int fontColor, int background) {
    // The GBK copy of the name is kept for SaveSettings; the QFont is built from the UTF-8 name.
    FTreeFontName = codec::Utf8ToGbk(fontName.toStdString());
    FTreeFontSize = fontSize;
    FTreeFontColor = fontColor;
    FTreeBackground = background;
    QFont font(fontName);
    // A size of zero or below falls back to 10 points.
    font.setPointSize(fontSize > 0 ? fontSize : 10);
    tvChannel->setFont(font);
    QPalette p = tvChannel->palette();
    p.setColor(QPalette::Base, ColorOf(background));
    p.setColor(QPalette::Text, ColorOf(fontColor));
    tvChannel->setPalette(p);
    QPalette s = cbxSearchWord->palette();
    s.setColor(QPalette::Base, ColorOf(background));
    // The search box shares the tree's background.
    cbxSearchWord->setPalette(s);
    KeepTreeColours(true);
}

void TfrmChannel::ApplyTickerOption() {
    const bool on = menCycleNews->isChecked();
    // The timer, the news panel, the second paint box and the ticker's fetch flag all follow the
    // one menu check.
    if (on)
        timScrollnews->start();
    else
        timScrollnews->stop();
    pnlNews->setVisible(on);
    PaintBox2->setVisible(on);
    if (FScrollNews) FScrollNews->FetchPending = on;
}

void TfrmChannel::menCycleNewsClick() { ApplyTickerOption(); }

// The other meter item is kept opposite, as LoadSettings does.
void TfrmChannel::menSignalClick() { menFlux->setChecked(!menSignal->isChecked()); }

// ---------------------------------------------------------------------------------------
// Start-up job, update chain, messages

void TfrmChannel::Timer1Timer() {
    Timer1->stop();
    // The ticker message is passed in GBK.
    if (FScrollNews) FScrollNews->AddMessage(codec::Utf8ToGbk("非常感谢您在众多的产品选择我们的产品"));
    LoadChannelTree();
    // The upgrade check and the site news are started only when the news reader reports being
    // online.
    if (FSiteNews && FSiteNews->IsOnline()) {
        // The upgrade check; its end handler starts the channel-list check.
        StartUpgradeCheck();
        // The site news, once per run, while the start page shows.
        if (Notebook1->ActivePage() == QStringLiteral("start") && FSiteNews->FetchPending) {
            FSiteNews->StartRead();
            // Clearing the flag keeps the site news to one read per run.
            FSiteNews->FetchPending = false;
        }
    }
}

std::shared_ptr<TNetSource>& TfrmChannel::NetSourceForNewWindows() {
    // A function-local static, shared by every window. It must be set through UseNetSource before
    // a window is made for the window to use it.
    static std::shared_ptr<TNetSource> source;
    return source;
}

void TfrmChannel::UseNetSource(std::shared_ptr<TNetSource> source) { NetSourceForNewWindows() = std::move(source); }

double TfrmChannel::OwnVersion() const {
    return VersionNumber(GetFileVersionText(QCoreApplication::applicationFilePath().toStdString()));
}

// A reload request from another program goes the same path as a click on the open button.
void TfrmChannel::WMReloadChannels() { btnOpenFile->click(); }

void TfrmChannel::WMTrayNotify(qint64 lParam) {
    // Any other value leaves the window as it is.
    if (lParam != 513 && lParam != 516) return;
    showNormal();
    raise();
    activateWindow();
}

void TfrmChannel::N19Click() {
    // close runs closeEvent, which already quits; the exit call follows it.
    close();
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------------------------------------
// Window events

void TfrmChannel::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show lays out the three engine pages at 200% and places the size bar.
    if (FFirstShow && isVisible()) {
        LayoutEnginePage(kPageReal, TVideoSize::Double200, true);
        LayoutEnginePage(kPageWmp, TVideoSize::Double200, false);
        LayoutEnginePage(kPageFlash, TVideoSize::Double200, true);
        PlaceSizeToolbar();
        // A web page given on the command line is already showing; it stays.
        if (Notebook1->currentIndex() != kPageWebTV) ResetWebPage();
        // The Windows Media engine (the one most channels play in) makes its video output once
        // the window has settled, so that the first channel shows its picture sooner.
        QTimer::singleShot(300, this, [this] {
            // The engine may not exist if creating it failed.
            if (WindowsMediaPlayer1) WindowsMediaPlayer1->PrepareVideoOutput();
        });
    } else if (windowFlags() & Qt::WindowStaysOnTopHint) {
        // Back from the tray: the window manager forgot the state of the hidden window.
        SetStaysOnTop(true);
    }
    // Cleared after either branch, so later shows go only through the stay-on-top branch.
    FFirstShow = false;
}

void TfrmChannel::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The size difference between the window and its client area is recorded only when visible and
    // neither maximised nor full screen.
    if (isVisible() && !isMaximized() && !isFullScreen()) FClientExtra = size() - centralWidget()->size();
    // Skipped while closing, once parts may already be released.
    if (!FClosing) PlaceSizeToolbar();
}

void TfrmChannel::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || FClosing) return;
    if (windowState() & Qt::WindowMinimized) {
        // Into the tray; without a tray the window stays minimised normally.
        if (FTray) QTimer::singleShot(0, this, &QWidget::hide);
        return;
    }
    // Full screen and back belong to the engine showing its picture; it lays the window out
    // itself and restores it as it was.
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // A change into or out of full screen is skipped, whichever of the new or old state holds it.
    if ((windowState() | change->oldState()) & Qt::WindowFullScreen) return;
    // Size, maximise and restore: every engine panel fills its page again.
    for (int page : {kPageFlash, kPageReal, kPageWmp}) LayoutEnginePage(page, TVideoSize::Fill, false);
}

void TfrmChannel::enterEvent(QEnterEvent* event) {
    QMainWindow::enterEvent(event);
    ShowSizeToolbar();
}

void TfrmChannel::leaveEvent(QEvent* event) {
    QMainWindow::leaveEvent(event);
    // Into the size bar's own window, which lies over ours, is no leave.
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) barPlayer->hide();
}

void TfrmChannel::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (!FClosing) PlaceSizeToolbar();
}

void TfrmChannel::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    barPlayer->hide();
}

bool TfrmChannel::eventFilter(QObject* watched, QEvent* event) {
    // PaintBox1 is painted by PaintBox1Paint; returning true stops the default paint.
    if (watched == PaintBox1 && event->type() == QEvent::Paint) {
        PaintBox1Paint();
        return true;
    }
    if (watched == pnlOprate && event->type() == QEvent::Resize) FitButtonRow();
    // The pad button follows the pad, whoever shows or hides it.
    if (watched == pnlChannelPad && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        SyncPadButton();
    // The pointer over an engine's picture (the video window takes the crossings).
    if ((event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) && FVideoSurfaces.contains(watched) &&
        !barPlayer->isVisible())
        ShowSizeToolbar();
    // Every key press on the tree is swallowed.
    if (watched == tvChannel && event->type() == QEvent::KeyPress) return true; // no keyboard navigation
    if (cbxSearchWord && (watched == cbxSearchWord || watched == cbxSearchWord->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter in the search box runs the search, and the key goes no further.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            cbxSearchWordKeyPress();
            return true;
        }
    }
    if (tvChannel && watched == tvChannel->viewport()) {
        if (event->type() == QEvent::MouseMove)
            tvChannelMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            tvChannelMouseUp(mouse->button(), mouse->position().toPoint());
        }
    }
    if (event->type() == QEvent::Resize) {
        // Each engine panel is kept the size of its shape whenever the shape is resized.
        for (auto [shape, panel] :
             {std::pair{shpReal, pnlReal}, std::pair{shpWmp, pnlwmp}, std::pair{shpFlash, pnlFlash}})
            if (watched == shape && panel) panel->setGeometry(shape->rect());
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmChannel::closeEvent(QCloseEvent* event) {
    // A second close event, such as the one from the quit below, is accepted at once.
    if (FClosing) {
        event->accept();
        return;
    }
    FClosing = true;
    barPlayer->hide();
    try {
        // A recording ends with its engine and gets its name once the engine let go of it.
        if (FRecorder) FRecorder->Stop();
        ReleaseEngines();
        if (FRecorder) FRecorder->FinishNow();
        // The timers stop before the lists they may use are cleared.
        for (QTimer* t : {Timer1, Timer2, Timer3, timScrollnews, timerCircle}) t->stop();
        FAltAddresses.clear();
        FAddressOrder.clear();
        FChannelList.clear();
        // The tree loader is waited for before the browser, the site news and the settings go.
        WaitForLoader();
        if (frmBrowser) delete frmBrowser;
        delete FSiteNews;
        FSiteNews = nullptr;
        SaveSettings();
        // The status poll and the ticker step run on this thread, so both flags are clear
        // here; the wait is bounded all the same.
        QElapsedTimer wait;
        wait.start();
        while ((FPollBusy || FTickerBusy) && wait.elapsed() < 2000) QThread::msleep(10);
        FNetStatus.reset();
        FreeTicker();
        RestoreRealPlugin();
        if (FTray) FTray->hide();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qolby: error while closing: %s\n", e.what());
        // _Exit ends the process without running destructors or exit handlers.
        std::_Exit(1);
    }
    event->accept();
    // Quits because the window no longer ends the program on its own.
    QCoreApplication::quit();
}

void TfrmChannel::RestoreRealPlugin() {
    HKEY key;
    // The plugin folder is the default value of this key, read in GBK; with no key or an empty
    // value, nothing is done.
    if (!OpenRegKey(HKEY_CLASSES_ROOT, "Software\\RealNetworks\\Preferences\\DT_Plugins", key, false)) return;
    const std::string folder = ReadRegString(key, "", "");
    CloseRegKey(key);
    if (folder.empty()) return;
    const QString from = QString::fromStdString(codec::GbkToUtf8(folder + "pnxr3260a.dll"));
    // If the file with the "a" suffix exists in that folder, it is renamed to the name without it.
    if (QFile::exists(from)) QFile::rename(from, QString::fromStdString(codec::GbkToUtf8(folder + "pnxr3260.dll")));
}

// Read through FFiles, like the button pictures below.
QString TfrmChannel::HelpPage() const { return QString::fromStdString(FFiles.Read("help/index.htm")); }

QString TfrmChannel::ButtonPicture(const char* name) const {
    return QString::fromStdString(FFiles.Read(name));
}
