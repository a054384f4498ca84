// The player's main window: creation, layout, settings, tray icon, window messages, close.
#include "player/main.h"

#include "catalogue/WinReg.h"
#include "catalogue/http.h"
#include "catalogue/winfile.h"
#include "platform/aascrolltext.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/mediaplayer.h"
#include "platform/progdir.h"
#include "platform/sysutils.h"
#include "platform/wavevolume.h"
#include "platform/winmsg.h"
#include "player/brower.h"
#include "player/channeltree.h"
#include "player/netstat.h"
#include "player/ReadSiteNews.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QActionGroup>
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

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

double ClockMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Milliseconds since this process started (the kernel's start time has clock-tick
// resolution, usually 10 ms); negative when /proc cannot be read.
double MsSinceProcessStart() {
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2)); // from field 3, the state
    std::string field;
    for (int i = 3; i < 22 && fields >> field;) ++i;
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return -1;
    const double startMs = static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return ClockMs(CLOCK_BOOTTIME) - startMs;
}

// Start-up measurement, installed only when QOLBY_REPORT_FIRST_PAINT is set: at the window's
// first paint event it prints one line to stderr,
//   first-paint <ms since process start> <CLOCK_MONOTONIC in ms>
// (the second number lets a harness that noted its own spawn time measure precisely), then
// removes itself.
class TFirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const double monotonic = ClockMs(CLOCK_MONOTONIC);
            std::fprintf(stderr, "first-paint %.1f %.3f\n", MsSinceProcessStart(), monotonic);
            std::fflush(stderr);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

// Colours of the settings files: 24-bit values with red in the low byte.
QColor ColorOf(int value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

QFrame* Panel(QWidget* parent, const char* name) {
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

QToolButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setStatusTip(hint);
    b->setAutoRaise(true);
    return b;
}

QAction* Item(QMenu* menu, const char* name, const QString& caption) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QLabel* StatusLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setStyleSheet(QStringLiteral("color: lime; background: transparent; font: 11px Arial;"));
    return l;
}

const char* const kSkinFiles[8] = {"skins/skin0000.skn", "skins/macosNew.skn", "skins/skin0204.skn", "skins/mxskin18.skn",
                                   "skins/skin0004.skn", "skins/skin0031.skn", "skins/skin0316.skn", "skins/skin0103.skn"};
const char* const kSkinCaptions[8] = {"WMP", "MAC", "眩目", "灰色", "严谨", "金属", "朴实", "平淡"};

} // namespace

// ---------------------------------------------------------------------------------------
// Page book

QWidget* TNotebook::AddPage(const QString& caption) {
    auto* page = new QWidget(this);
    page->setObjectName(caption);
    page->setProperty("caption", caption);
    addWidget(page);
    return page;
}

int TNotebook::PageIndexOf(const QString& caption) const {
    for (int i = 0; i < count(); ++i)
        if (widget(i)->property("caption").toString() == caption) return i;
    return -1;
}

void TNotebook::SetActivePage(const QString& caption) {
    const int i = PageIndexOf(caption);
    if (i >= 0) setCurrentIndex(i);
}

QString TNotebook::ActivePage() const {
    return currentWidget() ? currentWidget()->property("caption").toString() : QString();
}

// ---------------------------------------------------------------------------------------
// Helpers of other parts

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
    setMouseTracking(true);
    // Closing this window is the only way out of the program: another window closing while
    // this one sits in the tray (the browser window) must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (qEnvironmentVariableIsSet("QOLBY_REPORT_FIRST_PAINT")) installEventFilter(new TFirstPaintProbe(this));

    BuildMenu();
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("clientArea"));
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setCentralWidget(central);
    BuildPlayArea();
    BuildChannelPad();
    row->addWidget(pnlMain, 1);
    row->addWidget(pnlChannelPad, 0);
    BuildTimers();
    FormCreate();
}

TfrmChannel::~TfrmChannel() {
    if (!FClosing) {
        // Destroyed without a close event (tests): release what close would.
        FClosing = true;
        ReleaseEngines();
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
    connect(n33, &QAction::triggered, this, [this] {
        if (btnEditor) btnEditor->click();
    });

    menOpr = bar->addMenu(U("操作"));
    menOpr->setObjectName(QStringLiteral("menOpr"));
    N28 = Item(menOpr, "N28", U("上一频道"));
    N29 = Item(menOpr, "N29", U("下一频道"));
    N30 = Item(menOpr, "N30", U("静音"));
    N31 = Item(menOpr, "N31", U("停止播放"));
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
    connect(N31, &QAction::triggered, this, [this] {
        StopPlayback();
        SetVideoSize(TVideoSize::Normal100, true);
    });
    connect(N501, &QAction::triggered, this, &TfrmChannel::btn_size_50Click);
    connect(N1001, &QAction::triggered, this, &TfrmChannel::btn_size_100Click);
    connect(N2001, &QAction::triggered, this, &TfrmChannel::btn_size_200Click);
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
    auto* skins = new QActionGroup(this);
    for (int i = 0; i < 8; ++i) {
        QAction* a = n11->addAction(U(kSkinCaptions[i]));
        a->setObjectName(QStringLiteral("menSkin%1").arg(i + 1));
        a->setCheckable(true);
        a->setData(QString::fromLatin1(kSkinFiles[i]));
        skins->addAction(a);
        menSkins << a;
    }
    QMenu* n12 = menSetting->addMenu(U("流量显示风格"));
    n12->setObjectName(QStringLiteral("N12"));
    menSignal = Item(n12, "menSignal", U("信号强弱"));
    menFlux = Item(n12, "menFlux", U("实时流量"));
    auto* meterStyle = new QActionGroup(this);
    for (QAction* a : {menSignal, menFlux}) {
        a->setCheckable(true);
        meterStyle->addAction(a);
    }
    menSignal->setChecked(true);
    connect(menSignal, &QAction::triggered, this, &TfrmChannel::menSignalClick);
    connect(menFlux, &QAction::triggered, this, &TfrmChannel::menSignalClick);
    menSetting->addSeparator();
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

void TfrmChannel::BuildChannelPad() {
    pnlChannelPad = Panel(centralWidget(), "pnlChannelPad");
    pnlChannelPad->setFixedWidth(251);
    auto* col = new QVBoxLayout(pnlChannelPad);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    pnlOpr = Panel(pnlChannelPad, "pnlOpr");
    pnlOpr->setFixedHeight(25);
    auto* tools = new QHBoxLayout(pnlOpr);
    tools->setContentsMargins(1, 0, 1, 0);
    tools->setSpacing(1);
    btnExpand = Button(pnlOpr, "btnExpand", QStringLiteral("+"), U("扩展频道列表"));
    btnRestore = Button(pnlOpr, "btnRestore", QStringLiteral("-"), U("收缩频道列表"));
    btnRepeat = Button(pnlOpr, "btnRepeat", U("循环"), U("循环播放"));
    btnRepeat->setCheckable(true);
    btnOpenFile = Button(pnlOpr, "btnOpenFile", U("刷新"), U("刷新频道"));
    sbtnPreset = Button(pnlOpr, "sbtnPreset", U("预设"), U("将当前频道预设为快捷频道"));
    btnEditor = Button(pnlOpr, "btnEditor", U("编辑"), U("频道自定义编辑器"));
    btnSearch = Button(pnlOpr, "btnSearch", U("搜索"), U("频道搜索"));
    for (QToolButton* b : {btnExpand, btnRestore, btnRepeat, btnOpenFile, sbtnPreset, btnEditor, btnSearch})
        tools->addWidget(b);
    tools->addStretch(1);
    connect(btnOpenFile, &QToolButton::clicked, this, &TfrmChannel::LoadChannelTree);
    connect(btnExpand, &QToolButton::clicked, this, &TfrmChannel::btnExpandClick);
    connect(btnRestore, &QToolButton::clicked, this, &TfrmChannel::btnRestoreClick);
    connect(sbtnPreset, &QToolButton::clicked, this, &TfrmChannel::EditPreset);
    connect(btnEditor, &QToolButton::clicked, this, &TfrmChannel::btnEditorClick);
    connect(btnSearch, &QToolButton::clicked, this, &TfrmChannel::btnSearchClick);

    tvChannel = new QTreeView(pnlChannelPad);
    tvChannel->setObjectName(QStringLiteral("tvChannel"));
    FTreeModel = new TChannelTreeModel(tvChannel);
    tvChannel->setModel(FTreeModel);
    tvChannel->setItemDelegate(new TChannelDelegate(tvChannel));
    tvChannel->setHeaderHidden(true);
    tvChannel->setRootIsDecorated(false);
    tvChannel->setIndentation(19);
    tvChannel->setUniformRowHeights(true);
    tvChannel->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvChannel->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvChannel->setSelectionMode(QAbstractItemView::SingleSelection);
    tvChannel->setMouseTracking(true);
    tvChannel->viewport()->setAttribute(Qt::WA_Hover);
    tvChannel->setExpandsOnDoubleClick(true);
    tvChannel->installEventFilter(this);
    tvChannel->viewport()->installEventFilter(this);
    {
        // The selection stays visible while the tree has no focus.
        QPalette p = tvChannel->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
        tvChannel->setPalette(p);
    }

    TabSet1 = new QTabBar(pnlChannelPad);
    TabSet1->setObjectName(QStringLiteral("TabSet1"));
    TabSet1->setShape(QTabBar::RoundedSouth);
    TabSet1->setExpanding(false);
    TabSet1->setUsesScrollButtons(true);
    for (const std::string& name : CategoryNames()) TabSet1->addTab(QString::fromStdString(codec::GbkToUtf8(name)));
    TabSet1->setCurrentIndex(0);
    connect(TabSet1, &QTabBar::currentChanged, this, &TfrmChannel::TabSet1Change);

    sbarFav = new QStatusBar(pnlChannelPad);
    sbarFav->setObjectName(QStringLiteral("sbarFav"));
    sbarFav->setSizeGripEnabled(false);

    Panel1 = Panel(pnlChannelPad, "Panel1");
    auto* search = new QHBoxLayout(Panel1);
    search->setContentsMargins(2, 1, 2, 1);
    Label1 = new QLabel(U("搜歌"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbxSearchWord = new QComboBox(Panel1);
    cbxSearchWord->setObjectName(QStringLiteral("cbxSearchWord"));
    cbxSearchWord->setEditable(true);
    cbxSearchWord->setInsertPolicy(QComboBox::NoInsert);
    sbtnSearch = Button(Panel1, "sbtnSearch", U("找歌"), U("找歌来听!"));
    connect(sbtnSearch, &QToolButton::clicked, this, &TfrmChannel::StartSearch);
    // Enter in the search box: taken where it arrives, the box itself or its line edit (the
    // edit passes an Enter on to the box, which would hand it back).
    cbxSearchWord->installEventFilter(this);
    cbxSearchWord->lineEdit()->installEventFilter(this);
    search->addWidget(Label1);
    search->addWidget(cbxSearchWord, 1);
    search->addWidget(sbtnSearch);

    col->addWidget(pnlOpr);
    col->addWidget(tvChannel, 1);
    col->addWidget(TabSet1);
    col->addWidget(sbarFav);
    col->addWidget(Panel1);
}

void TfrmChannel::BuildPlayArea() {
    pnlMain = Panel(centralWidget(), "pnlMain");
    auto* col = new QVBoxLayout(pnlMain);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    pnlNews = Panel(pnlMain, "pnlNews");
    pnlNews->setFixedHeight(21);
    auto* newsRow = new QHBoxLayout(pnlNews);
    newsRow->setContentsMargins(0, 0, 0, 0);
    PaintBox2 = new QWidget(pnlNews);
    PaintBox2->setObjectName(QStringLiteral("PaintBox2"));
    newsRow->addWidget(PaintBox2);

    Notebook1 = new TNotebook(pnlMain);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    auto enginePage = [this](const char* caption, const char* shapeName, const char* panelName, QFrame*& shape,
                             QFrame*& panel) {
        QWidget* page = Notebook1->AddPage(QString::fromLatin1(caption));
        auto* lay = new QVBoxLayout(page);
        lay->setContentsMargins(0, 0, 0, 0);
        shape = Panel(page, shapeName);
        shape->setStyleSheet(QStringLiteral("QFrame#%1 { background: black; }").arg(QString::fromLatin1(shapeName)));
        shape->setAutoFillBackground(true);
        lay->addWidget(shape);
        panel = Panel(shape, panelName);
        panel->setGeometry(0, 0, 320, 240);
        // The engine's panel fills its black shape whenever that is laid out, also when the
        // page was hidden at the time of a size change.
        shape->installEventFilter(this);
    };
    enginePage("real", "shpReal", "pnlReal", shpReal, pnlReal);
    enginePage("wmp", "shpWmp", "pnlwmp", shpWmp, pnlwmp);
    {
        QWidget* page = Notebook1->AddPage(QStringLiteral("start"));
        auto* lay = new QVBoxLayout(page);
        lay->setContentsMargins(0, 0, 0, 0);
        pnlStart = Panel(page, "pnlStart");
        lay->addWidget(pnlStart);
        auto* inner = new QVBoxLayout(pnlStart);
        inner->setContentsMargins(0, 0, 0, 0);
        AAnews = new TAAScrollText(pnlStart);
        AAnews->setObjectName(QStringLiteral("AAnews"));
        inner->addWidget(AAnews);
        SetupStartText();
    }
    enginePage("flash", "shpFlash", "pnlFlash", shpFlash, pnlFlash);
    Notebook1->AddPage(QStringLiteral("webtv")); // the web view joins when the engines are made
    Notebook1->setCurrentIndex(kPageReal);

    pnlTools = Panel(pnlMain, "pnlTools");
    pnlTools->setFixedHeight(67);
    auto* tools = new QVBoxLayout(pnlTools);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);

    pnlPlayPad = Panel(pnlTools, "pnlPlayPad");
    pnlPlayPad->setFixedHeight(21);
    shpPlayStatus = Panel(pnlPlayPad, "shpPlayStatus");
    shpPlayStatus->setStyleSheet(QStringLiteral("QFrame#shpPlayStatus { background: black; }"));
    auto* statusRow = new QHBoxLayout(shpPlayStatus);
    statusRow->setContentsMargins(1, 1, 1, 1);
    statusRow->setSpacing(4);
    PaintBox1 = new QWidget(shpPlayStatus);
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    PaintBox1->setFixedSize(85, 19);
    QFont meterFont = PaintBox1->font();
    meterFont.setPixelSize(9);
    PaintBox1->setFont(meterFont);
    PaintBox1->installEventFilter(this);
    lblDuration = StatusLabel(shpPlayStatus, "lblDuration", QStringLiteral("00:00[00:00]"));
    pnlPlay = StatusLabel(shpPlayStatus, "pnlPlay", U(" 状态"));
    pnlcaption = StatusLabel(shpPlayStatus, "pnlcaption", U("频道"));
    pnlChannel = StatusLabel(shpPlayStatus, "pnlChannel", QStringLiteral("0001"));
    statusRow->addWidget(PaintBox1);
    statusRow->addWidget(lblDuration);
    statusRow->addWidget(pnlPlay, 1);
    statusRow->addWidget(pnlcaption);
    statusRow->addWidget(pnlChannel);
    auto* padRow = new QHBoxLayout(pnlPlayPad);
    padRow->setContentsMargins(0, 0, 0, 0);
    padRow->addWidget(shpPlayStatus);

    pnlDuration = Panel(pnlTools, "pnlDuration");
    pnlDuration->setFixedHeight(14);
    pgbPlay = new QSlider(Qt::Horizontal, pnlDuration);
    pgbPlay->setObjectName(QStringLiteral("pgbPlay"));
    pgbPlay->setRange(0, 0);
    auto* progressRow = new QHBoxLayout(pnlDuration);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->addWidget(pgbPlay);
    connect(pgbPlay, &QSlider::valueChanged, this, &TfrmChannel::pgbPlayChange);

    pnlOprate = Panel(pnlTools, "pnlOprate");
    auto* buttons = new QHBoxLayout(pnlOprate);
    buttons->setContentsMargins(2, 1, 2, 1);
    buttons->setSpacing(1);
    pnlPlay2 = Panel(pnlOprate, "pnlPlay2");
    auto* group = new QHBoxLayout(pnlPlay2);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(1);
    btnPlay = Button(pnlPlay2, "btnPlay", QString(), U("播放/暂停"));
    btnStop = Button(pnlPlay2, "btnStop", QString(), U("停止"));
    btnDoPrev = Button(pnlPlay2, "btnDoPrev", QStringLiteral("|<"), U("选择上一个频道"));
    btnDoNext = Button(pnlPlay2, "btnDoNext", QStringLiteral(">|"), U("选择下一个频道"));
    btnMute = Button(pnlPlay2, "btnMute", QString(), U("静音"));
    TrackBar1 = new QSlider(Qt::Horizontal, pnlPlay2);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(0, 255);
    TrackBar1->setValue(97);
    TrackBar1->setFixedWidth(60);
    for (QWidget* w : std::initializer_list<QWidget*>{btnPlay, btnStop, btnDoPrev, btnDoNext, btnMute, TrackBar1})
        group->addWidget(w);
    buttons->addWidget(pnlPlay2);
    QFont presetFont(QStringLiteral("Comic Sans MS"));
    presetFont.setPixelSize(13);
    presetFont.setBold(true);
    for (int i = 1; i <= 10; ++i) {
        QToolButton* b = Button(pnlOprate, QStringLiteral("SpeedButton%1").arg(i).toLatin1().constData(),
                                QString::number(i), QString());
        b->setFixedSize(20, 20);
        b->setFont(presetFont);
        buttons->addWidget(b);
        SpeedButtons << b;
        connect(b, &QToolButton::clicked, this, &TfrmChannel::SpeedButtonClick);
    }
    buttons->addStretch(1);
    btnChannel = Button(pnlOprate, "btnChannel", QStringLiteral("<<"), U("隐藏收藏夹"));
    btnChannel->setCheckable(true);
    btnChannel->setChecked(true);
    btnOnTop = Button(pnlOprate, "btnOnTop", U("置顶"), U("窗口置顶"));
    btnOnTop->setCheckable(true);
    buttons->addWidget(btnChannel);
    buttons->addWidget(btnOnTop);
    connect(btnPlay, &QToolButton::clicked, this, &TfrmChannel::btnPlayClick);
    connect(btnStop, &QToolButton::clicked, this, &TfrmChannel::btnStopClick);
    connect(btnMute, &QToolButton::clicked, this, &TfrmChannel::btnMuteClick);
    connect(btnDoPrev, &QToolButton::clicked, this, &TfrmChannel::PlayPrevChannel);
    connect(btnDoNext, &QToolButton::clicked, this, &TfrmChannel::PlayNextChannel);
    connect(TrackBar1, &QSlider::valueChanged, this, &TfrmChannel::TrackBar1Change);
    connect(btnOnTop, &QToolButton::clicked, this, &TfrmChannel::btnOnTopClick);
    connect(btnChannel, &QToolButton::clicked, this, &TfrmChannel::btnChannelClick);

    tools->addWidget(pnlPlayPad);
    tools->addWidget(pnlDuration);
    tools->addWidget(pnlOprate);
    // The strip follows the video width, down to the 160-pixel mini mode; what does not fit
    // is cut off at the right rather than widening the window.
    for (QWidget* w : std::initializer_list<QWidget*>{pnlTools, pnlPlayPad, pnlDuration, pnlOprate, Notebook1, pnlNews})
        w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
    Notebook1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    col->addWidget(pnlNews);
    col->addWidget(Notebook1, 1);
    col->addWidget(pnlTools);

    // The floating size toolbar over the top-left corner of the video area.
    barPlayer = new QToolBar(pnlMain);
    barPlayer->setObjectName(QStringLiteral("barPlayer"));
    barPlayer->setIconSize(QSize(16, 16));
    btn_size_50 = barPlayer->addAction(QStringLiteral("50%"));
    btn_size_50->setObjectName(QStringLiteral("btn_size_50"));
    btn_size_50->setToolTip(U("显示为50%,画面置顶!"));
    btn_size_100 = barPlayer->addAction(QStringLiteral("100%"));
    btn_size_100->setObjectName(QStringLiteral("btn_size_100"));
    btn_size_200 = barPlayer->addAction(QStringLiteral("200%"));
    btn_size_200->setObjectName(QStringLiteral("btn_size_200"));
    btn_size_full = barPlayer->addAction(U("全屏"));
    btn_size_full->setObjectName(QStringLiteral("btn_size_full"));
    barPlayer->adjustSize();
    barPlayer->hide();
    connect(btn_size_50, &QAction::triggered, this, &TfrmChannel::btn_size_50Click);
    connect(btn_size_100, &QAction::triggered, this, &TfrmChannel::btn_size_100Click);
    connect(btn_size_200, &QAction::triggered, this, &TfrmChannel::btn_size_200Click);
    connect(btn_size_full, &QAction::triggered, this, &TfrmChannel::ToggleFullScreen);

    connect(Notebook1, &QStackedWidget::currentChanged, this, &TfrmChannel::Notebook1PageChanged);
}

void TfrmChannel::SetupStartText() {
    AAnews->SetScrollDelay(70);
    AAnews->SetRepeatDelay(6000);
    AAnews->SetFadeHeight(20);
    AAnews->SetBackgroundColor(ColorOf(8404992));
    auto style = [](const char* font, int px, bool bold, QColor color) {
        TTextStyle s;
        s.FontName = U(font);
        s.PixelSize = px;
        s.Bold = bold;
        s.Color = color;
        return s;
    };
    TTextStyle title1 = style("黑体", 16, true, Qt::red);
    title1.Shadow = true;
    TTextStyle title2 = style("华文行楷", 21, true, Qt::yellow);
    title2.Shadow = true;
    title2.ShadowOffset = QPoint(1, 1);
    TTextStyle title3 = style("楷体_GB2312", 15, false, Qt::red);
    title3.Shadow = true;
    TTextStyle title4 = style("隶书", 29, true, Qt::white);
    title4.Shadow = true;
    title4.Gradient = true;
    title4.GradientFrom = ColorOf(16720384);
    title4.GradientTo = ColorOf(2232575);
    title4.Blur = 50;
    title4.Outline = true;
    TTextStyle text1 = style("宋体", 13, false, Qt::white);
    TTextStyle text2 = text1;
    text2.Shadow = true;
    text2.ShadowOffset = QPoint(1, 1);
    TTextStyle text3 = style("幼圆", 15, false, Qt::yellow);
    text3.Shadow = true;
    text3.ShadowOffset = QPoint(1, 1);
    text3.Gradient = true;
    text3.GradientFrom = ColorOf(13382417);
    text3.GradientTo = ColorOf(16720554);
    text3.GradientVertical = true;
    AAnews->AddStyle(QStringLiteral("Title1"), title1);
    AAnews->AddStyle(QStringLiteral("Title2"), title2);
    AAnews->AddStyle(QStringLiteral("Title3"), title3);
    AAnews->AddStyle(QStringLiteral("Title4"), title4);
    AAnews->AddStyle(QStringLiteral("Text1"), text1);
    AAnews->AddStyle(QStringLiteral("Text2"), text2);
    AAnews->AddStyle(QStringLiteral("Text3"), text3);
    const endpoints::TEndpoints& e = endpoints::Endpoints();
    AAnews->SetLines({QString(), QString(), QString(), QString(), QString(), U("<Title1>欢迎您选用"), QString(),
                      U("<Title2>Telvora"), QString(), U("<Text3>Kelvane软件工作室"),
                      U("<Text1>") + QString::fromStdString(e.ContactMail),
                      U("<Text1>") + QString::fromStdString(e.HomePage), QString()});
    AAnews->SetActive(true);
}

void TfrmChannel::BuildTimers() {
    auto make = [this](const char* name, int interval, bool singleShot) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(interval);
        t->setSingleShot(singleShot);
        return t;
    };
    Timer1 = make("Timer1", 100, true);
    Timer2 = make("Timer2", 2000, true);
    Timer3 = make("Timer3", 1000, false);
    timScrollnews = make("timScrollnews", 100, false);
    timerCircle = make("timerCircle", 3000, true);
    connect(Timer1, &QTimer::timeout, this, &TfrmChannel::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TfrmChannel::Timer2Timer);
    connect(Timer3, &QTimer::timeout, this, &TfrmChannel::Timer3Timer);
    connect(timerCircle, &QTimer::timeout, this, &TfrmChannel::timerCircleTimer);
    connect(timScrollnews, &QTimer::timeout, this, [this] {
        // The news ticker steps here; the flag lets close wait for a running step.
        FTickerBusy = true;
        FTickerBusy = false;
    });
}

void TfrmChannel::FormCreate() {
    SetPlayButton(false);
    SetMuteButton(false);
    // 1. The engines (may end the program when the Windows Media engine is missing).
    CreateEngines();
    // 2. The tray icon.
    CreateTrayIcon();
    // 3. Initial state (the fields' initialisers); the site-news reader.
    FSiteNews = new TReadSiteNews(AAnews, {}, this);
    // 4. Engine shapes black (done at build); no context menu on the Windows Media engine.
    // 5. The meter's paint box hidden; the start page shown.
    PaintBox1->hide();
    FLastPage = Notebook1->currentIndex();
    Notebook1->SetActivePage(QStringLiteral("start"));
    // 6. The version in the caption.
    setWindowTitle(windowTitle() + QStringLiteral(" [V") +
                   QString::fromStdString(GetFileVersionText(QCoreApplication::applicationFilePath().toStdString())) +
                   QStringLiteral("]"));
    if (FTray) FTray->setToolTip(windowTitle().left(63));
    // 7. The start-up job.
    Timer1->start();
    // 8. The traffic meter. Its adapter search asks for the machine's address, which may wait
    // for a name server: that part runs on a thread of its own, the choice then here.
    {
        const std::shared_ptr<TNetSource> source = NetSourceForNewWindows() ? NetSourceForNewWindows()
                                                                            : MakeSystemNetSource();
        FNetStatus = std::make_unique<TNetStatus>(source);
        FNetStatus->SetFullScale(100);
        auto host = std::make_shared<std::string>();
        QThread* lookup = QThread::create([source, host] { *host = source->HostAddress(); });
        connect(lookup, &QThread::finished, this, [this, host] {
            if (FNetStatus) FNetStatus->FindAdapter(*host);
            emit AdapterFound();
        });
        connect(lookup, &QThread::finished, lookup, &QObject::deleteLater);
        lookup->start();
    }
    // 9. The news ticker joins here with its three opening lines.
    FTickerExists = true;
    timScrollnews->start();
    // 10. Placement, for the size of the first show (a 510 x 383 picture).
    SetClientSize(510 + pnlChannelPad->width(), pnlTools->height() + pnlNews->height() + 383);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->availableGeometry();
        move((s.width() - width()) / 2 - 50, (s.height() - height()) / 2);
    }
    // 11. Settings; 12. the ticker option.
    LoadSettings();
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
        if (msg == winmsg::WM_TRAYNOTIFY) WMTrayNotify(lParam);
    });
    FMessages->Listen();

    // The volume bar follows the output level.
    FVolumeTimer = new QTimer(this);
    FVolumeTimer->setInterval(500);
    connect(FVolumeTimer, &QTimer::timeout, this, [this] {
        const std::optional<int> level = wavevolume::Level();
        if (!level) return;
        const QSignalBlocker block(TrackBar1);
        TrackBar1->setValue(*level);
    });
    FVolumeTimer->start();

}

void TfrmChannel::CreateTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return; // no tray: a normal minimise
    FTray = new QSystemTrayIcon(QApplication::windowIcon(), this);
    FTray->setObjectName(QStringLiteral("TrayIcon1"));
    FTray->setToolTip(windowTitle().left(63));
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) WMTrayNotify(513);
        if (reason == QSystemTrayIcon::Context) WMTrayNotify(516);
    });
    FTray->show();
}

// ---------------------------------------------------------------------------------------
// Settings

void TfrmChannel::LoadSettings() {
    TIniFile ini(FFiles.Read("config.sys"));
    pnlChannelPad->setVisible(ini.ReadBool("Channel", "visible", true));
    btnChannel->setChecked(pnlChannelPad->isVisibleTo(this));
    nCheckBuffer->setChecked(ini.ReadBool("Channel", "buffer", true));
    menCycleNews->setChecked(ini.ReadBool("Channel", "readnew", true));
    const bool signal = ini.ReadBool("Channel", "DispSignal", true);
    menSignal->setChecked(signal);
    menFlux->setChecked(!signal);
    FSkinFile = ini.ReadString("Channel", "skin", "");
    ApplyTreeAppearance(QString::fromStdString(codec::GbkToUtf8(ini.ReadString("Channel", "fontname", codec::Utf8ToGbk("宋体")))),
                        ini.ReadInteger("Channel", "fontsize", 10), ini.ReadInteger("Channel", "fontColor", 0),
                        ini.ReadInteger("Channel", "backGround", 8421504));
    const std::string skinItem = ini.ReadString("skinMenu", "name", "menSkin6");
    for (QAction* a : menSkins) a->setChecked(a->objectName().toStdString() == skinItem);
}

void TfrmChannel::SaveSettings() {
    TIniFile ini(FFiles.Modify("config.sys"));
    ini.BeginUpdate();
    ini.WriteBool("Channel", "visible", pnlChannelPad->isVisibleTo(this));
    ini.WriteBool("Channel", "buffer", nCheckBuffer->isChecked());
    ini.WriteBool("Channel", "readnew", menCycleNews->isChecked());
    ini.WriteString("Channel", "skin", FSkinFile);
    ini.WriteInteger("Channel", "fontsize", FTreeFontSize);
    ini.WriteInteger("Channel", "fontColor", FTreeFontColor);
    ini.WriteString("Channel", "fontname", FTreeFontName);
    ini.WriteInteger("Channel", "backGround", FTreeBackground);
    ini.WriteBool("Channel", "DispSignal", menSignal->isChecked());
    ini.EndUpdate();
}

std::string TfrmChannel::GetNewsSource() const {
    TIniFile ini(FFiles.Read("config.sys"));
    return ini.ReadString("lastVisited", "URL", endpoints::Endpoints().NewsSource(endpoints::TNews::General));
}

void TfrmChannel::SetNewsSource(const std::string& source) {
    TIniFile ini(FFiles.Modify("config.sys"));
    ini.WriteString("lastVisited", "URL", source);
}

void TfrmChannel::ApplyTreeAppearance(const QString& fontName, int fontSize, int fontColor, int background) {
    FTreeFontName = codec::Utf8ToGbk(fontName.toStdString());
    FTreeFontSize = fontSize;
    FTreeFontColor = fontColor;
    FTreeBackground = background;
    QFont font(fontName);
    font.setPointSize(fontSize > 0 ? fontSize : 10);
    tvChannel->setFont(font);
    QPalette p = tvChannel->palette();
    p.setColor(QPalette::Base, ColorOf(background));
    p.setColor(QPalette::Text, ColorOf(fontColor));
    tvChannel->setPalette(p);
    QPalette s = cbxSearchWord->palette();
    s.setColor(QPalette::Base, ColorOf(background));
    cbxSearchWord->setPalette(s);
}

void TfrmChannel::ApplyTickerOption() {
    const bool on = menCycleNews->isChecked();
    if (on)
        timScrollnews->start();
    else
        timScrollnews->stop();
    pnlNews->setVisible(on);
    PaintBox2->setVisible(on);
}

void TfrmChannel::menCycleNewsClick() { ApplyTickerOption(); }

void TfrmChannel::menSignalClick() { menFlux->setChecked(!menSignal->isChecked()); }

// ---------------------------------------------------------------------------------------
// Start-up job, update chain, messages

void TfrmChannel::Timer1Timer() {
    Timer1->stop();
    LoadChannelTree();
    if (FSiteNews && FSiteNews->IsOnline()) {
        // The upgrade check; its end handler starts the channel-list check.
        StartUpgradeCheck();
        // The site news, once per run, while the start page shows.
        if (Notebook1->ActivePage() == QStringLiteral("start") && FSiteNews->FetchPending) {
            FSiteNews->StartRead();
            FSiteNews->FetchPending = false;
        }
    }
}

std::shared_ptr<TNetSource>& TfrmChannel::NetSourceForNewWindows() {
    static std::shared_ptr<TNetSource> source;
    return source;
}

void TfrmChannel::UseNetSource(std::shared_ptr<TNetSource> source) { NetSourceForNewWindows() = std::move(source); }

double TfrmChannel::OwnVersion() const {
    return VersionNumber(GetFileVersionText(QCoreApplication::applicationFilePath().toStdString()));
}

void TfrmChannel::WMReloadChannels() { btnOpenFile->click(); }

void TfrmChannel::WMTrayNotify(qint64 lParam) {
    if (lParam != 513 && lParam != 516) return;
    showNormal();
    raise();
    activateWindow();
}

void TfrmChannel::N19Click() {
    close();
    QCoreApplication::exit(0);
}

// ---------------------------------------------------------------------------------------
// Window events

void TfrmChannel::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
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
            if (WindowsMediaPlayer1) WindowsMediaPlayer1->PrepareVideoOutput();
        });
    } else if (windowFlags() & Qt::WindowStaysOnTopHint) {
        // Back from the tray: the window manager forgot the state of the hidden window.
        SetStaysOnTop(true);
    }
    FFirstShow = false;
}

void TfrmChannel::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible() && !isMaximized() && !isFullScreen()) FClientExtra = size() - centralWidget()->size();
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
    // Size, maximise and restore: every engine panel fills its page again.
    for (int page : {kPageFlash, kPageReal, kPageWmp}) LayoutEnginePage(page, TVideoSize::Fill, false);
}

void TfrmChannel::enterEvent(QEnterEvent* event) {
    QMainWindow::enterEvent(event);
    const int page = Notebook1->currentIndex();
    barPlayer->setVisible(page == kPageReal || page == kPageWmp || page == kPageFlash);
    if (barPlayer->isVisible()) barPlayer->raise();
}

void TfrmChannel::leaveEvent(QEvent* event) {
    QMainWindow::leaveEvent(event);
    barPlayer->hide();
}

bool TfrmChannel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PaintBox1 && event->type() == QEvent::Paint) {
        PaintBox1Paint();
        return true;
    }
    if (watched == tvChannel && event->type() == QEvent::KeyPress) return true; // no keyboard navigation
    if (cbxSearchWord && (watched == cbxSearchWord || watched == cbxSearchWord->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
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
        for (auto [shape, panel] :
             {std::pair{shpReal, pnlReal}, std::pair{shpWmp, pnlwmp}, std::pair{shpFlash, pnlFlash}})
            if (watched == shape && panel) panel->setGeometry(shape->rect());
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmChannel::PaintBox1Paint() {
    QPainter painter(PaintBox1);
    if (FNetStatus) painter.drawImage(0, 0, FNetStatus->Picture());
}

void TfrmChannel::PlaceSizeToolbar() {
    barPlayer->move(1, 1);
    barPlayer->raise();
}

void TfrmChannel::closeEvent(QCloseEvent* event) {
    if (FClosing) {
        event->accept();
        return;
    }
    FClosing = true;
    try {
        ReleaseEngines();
        for (QTimer* t : {Timer1, Timer2, Timer3, timScrollnews, timerCircle}) t->stop();
        FAltAddresses.clear();
        FAddressOrder.clear();
        FChannelList.clear();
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
        RestoreRealPlugin();
        if (FTray) FTray->hide();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qolby: error while closing: %s\n", e.what());
        std::_Exit(1);
    }
    event->accept();
    QCoreApplication::quit();
}

void TfrmChannel::RestoreRealPlugin() {
    HKEY key;
    if (!OpenRegKey(HKEY_CLASSES_ROOT, "Software\\RealNetworks\\Preferences\\DT_Plugins", key, false)) return;
    const std::string folder = ReadRegString(key, "", "");
    CloseRegKey(key);
    if (folder.empty()) return;
    const QString from = QString::fromStdString(codec::GbkToUtf8(folder + "pnxr3260a.dll"));
    if (QFile::exists(from)) QFile::rename(from, QString::fromStdString(codec::GbkToUtf8(folder + "pnxr3260.dll")));
}

QString TfrmChannel::HelpPage() const { return QString::fromStdString(FFiles.Read("help/index.htm")); }

QString TfrmChannel::ButtonPicture(const char* name) const {
    return QString::fromStdString(FFiles.Read(name));
}
