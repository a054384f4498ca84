// The player's playback: the play area (the engines' page book, the status strip, the transport
// controls and the size bar), choosing the engine for an address, driving the engines, their
// events, failover to further addresses, continuous play, the status poll with its traffic
// meter, and the transport controls.
#include "player/main.h"

#include "catalogue/WinReg.h"
#include "catalogue/http.h"
#include "platform/aascrolltext.h"
#include "platform/endpoints.h"
#include "platform/flashplayer.h"
#include "platform/mediaplayer.h"
#include "platform/realaudio.h"
#include "platform/codec.h"
#include "platform/shellexec.h"
#include "platform/sysutils.h"
#include "platform/wavevolume.h"
#include "platform/webbrowser.h"
#include "player/formHelpers.h"
#include "player/netstat.h"
#include "player/recorder.h"
#include "player/uitext.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

using formhelpers::Button;
using formhelpers::ColorOf;
using formhelpers::Panel;
using uitext::FromGbk;
using uitext::ToGbk;
using uitext::U;

// Both helpers compare raw bytes, so ClassifyAddress passes them the lower-cased address to get
// case-blind matches.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool Contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Status strip labels use lime text on a transparent background, so the strip's black shows
// through.
QLabel* StatusLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setStyleSheet(QStringLiteral("color: lime; background: transparent; font: 11px Arial;"));
    return l;
}

// The page offered when an engine is missing.
QString EngineDownloadPage() { return QString::fromStdString(endpoints::Endpoints().EngineDownloadPage); }

} // namespace

// ---------------------------------------------------------------------------------------
// Page book

QWidget* TNotebook::AddPage(const QString& caption) {
    // The caption is stored as both the object name and the "caption" property. PageIndexOf and
    // ActivePage read the property.
    auto* page = new QWidget(this);
    page->setObjectName(caption);
    page->setProperty("caption", caption);
    addWidget(page);
    return page;
}

// This is a linear search by caption. It returns -1 when no page has the caption, and
// SetActivePage then leaves the current page unchanged.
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
    // Returns an empty string when the book has no current page.
    return currentWidget() ? currentWidget()->property("caption").toString() : QString();
}

// ---------------------------------------------------------------------------------------
// Building the play area

void TfrmChannel::BuildPlayArea() {
    // The column holds the news strip (21 px), the engine page book (which takes the stretch), and
    // the tools (67 px: status 21, progress 14, buttons the rest). The order of the AddPage calls
    // below fixes the page indices that the kPage constants refer to.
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
    // Each engine page holds a black shape. The engine's panel is a plain child of that shape, not
    // part of a layout, so after the first 320x240 its size comes only from the window's event
    // filter on the shape.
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
    // CreateEngines later finds this page by kPageWebTV and puts the browser into it.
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
    // The meter has a fixed 85x19 size. The window's event filter paints it through
    // PaintBox1Paint, using the picture that Timer3Timer has the net status draw.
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
    // The range stays 0..0 until a length is known. PlayAddress resets it for every new address.
    pgbPlay->setRange(0, 0);
    auto* progressRow = new QHBoxLayout(pnlDuration);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->addWidget(pgbPlay);
    // The poll and PlayAddress set the slider with FUpdatingProgress on, so only a user's move
    // reaches the engines as a seek.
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
    btnStop = Button(pnlPlay2, "btnStop", U("■"), U("停止"));
    btnStop->setIcon(QIcon(ButtonPicture("stop.bmp")));
    btnDoPrev = Button(pnlPlay2, "btnDoPrev", QStringLiteral("|<"), U("选择上一个频道"));
    btnDoNext = Button(pnlPlay2, "btnDoNext", QStringLiteral(">|"), U("选择下一个频道"));
    btnMute = Button(pnlPlay2, "btnMute", QString(), U("静音"));
    TrackBar1 = new QSlider(Qt::Horizontal, pnlPlay2);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    // The value goes unchanged to wavevolume::SetLevel through TrackBar1Change.
    TrackBar1->setRange(0, 255);
    TrackBar1->setValue(97);
    TrackBar1->setFixedWidth(60);
    for (QWidget* w : std::initializer_list<QWidget*>{btnPlay, btnStop, btnDoPrev, btnDoNext, btnMute, TrackBar1})
        group->addWidget(w);
    // The transport group keeps its size; the preset buttons give way when the row is narrow
    // (FitButtonRow).
    pnlPlay2->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    buttons->addWidget(pnlPlay2);
    // The preset buttons sit between the transport group and the stretch that pushes the two
    // toggles to the right end.
    BuildPresetButtons(buttons);
    buttons->addStretch(1);
    btnChannel = Button(pnlOprate, "btnChannel", QStringLiteral("<<"), U("隐藏收藏夹"));
    btnChannel->setCheckable(true);
    btnChannel->setChecked(true);
    btnOnTop = Button(pnlOprate, "btnOnTop", U("置顶"), U("窗口置顶"));
    btnOnTop->setCheckable(true);
    buttons->addWidget(btnChannel);
    buttons->addWidget(btnOnTop);
    pnlOprate->installEventFilter(this);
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
    // Ignored in both directions, so the video area's size comes from the window and not from what
    // the engines show.
    Notebook1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    col->addWidget(pnlNews);
    col->addWidget(Notebook1, 1);
    col->addWidget(pnlTools);

    // The floating size toolbar over the top-left corner of the video area: a child of the
    // video area standing above the pictures (ordinary widgets), so that it moves with the
    // window and never leaves it.
    barPlayer = new QToolBar(pnlMain);
    barPlayer->setObjectName(QStringLiteral("barPlayer"));
    barPlayer->setFocusPolicy(Qt::NoFocus);
    barPlayer->setMovable(false);
    barPlayer->setAutoFillBackground(true);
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
    // The toolbar is sized once to its four actions and starts hidden.
    barPlayer->adjustSize();
    barPlayer->hide();
    connect(btn_size_50, &QAction::triggered, this, &TfrmChannel::btn_size_50Click);
    connect(btn_size_100, &QAction::triggered, this, &TfrmChannel::btn_size_100Click);
    connect(btn_size_200, &QAction::triggered, this, &TfrmChannel::btn_size_200Click);
    connect(btn_size_full, &QAction::triggered, this, &TfrmChannel::ToggleFullScreen);

    connect(Notebook1, &QStackedWidget::currentChanged, this, &TfrmChannel::Notebook1PageChanged);
}

// Styles are registered by name, and each line picks one with a leading tag such as <Title1>.
// Empty lines add space; the five at the start push the text down before the first title.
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

// ---------------------------------------------------------------------------------------
// Classification

TAddressPlan ClassifyAddress(const std::string& address, const QDate& today) {
    TAddressPlan plan;
    if (address.empty()) {
        plan.Engine = TAddressPlan::Empty;
        return plan;
    }
    std::string a = address;
    // The date marker "[d0]" (any case) becomes today's date, yyyymmdd.
    const auto marker = sysutils::LowerCase(a).find("[d0]");
    if (marker != std::string::npos)
        a.replace(marker, 4, ZeroPad(today.year(), 4) + ZeroPad(today.month(), 2) + ZeroPad(today.day(), 2));
    const std::string lower = sysutils::LowerCase(a);

    if (StartsWith(lower, "[webtv]") || StartsWith(lower, "[flash]") || IsPageExt(a)) {
        // The seven-character tag is cut from a, while an address caught only by IsPageExt stays
        // whole. Whatever remains decides between a blank page and a page to load.
        if (StartsWith(lower, "[webtv]") || StartsWith(lower, "[flash]")) a.erase(0, 7);
        plan.Engine = sysutils::TrimView(a).empty() ? TAddressPlan::BlankWebPage : TAddressPlan::WebPage;
    } else if (Contains(lower, ".swf") || StartsWith(lower, "[flash2]")) {
        if (StartsWith(lower, "[flash2]")) a.erase(0, 8);
        plan.Engine = TAddressPlan::Flash;
    } else if (Contains(lower, "rtsp://") || Contains(lower, "pnm://") || Contains(lower, ".rm") ||
               Contains(lower, ".ram") || Contains(lower, ".rpm") || Contains(lower, ".smi")) {
        plan.Engine = TAddressPlan::Real;
    } else {
        static constexpr std::string_view kWmp[] = {"mms://", "mmst://", ".wav", ".asx", ".wma", ".wmv",
                                                    ".avi",   ".mpg",    ".mpeg", ".asf", ".mp3", "http://"};
        for (const auto k : kWmp)
            if (Contains(lower, k)) plan.Engine = TAddressPlan::WindowsMedia;
        // Addresses of today's web are fetched as they came.
        if (plan.Engine == TAddressPlan::None && Contains(lower, "https://")) plan.Engine = TAddressPlan::WindowsMedia;
    }
    // Address holds the tag-stripped, date-filled form even when Engine is None.
    plan.Address = a;
    return plan;
}

// The seconds are split into h:m:s with each part padded to two digits, e.g. 3725 gives
// "01:02:05". For negative input, truncating division gives negative parts, which are shown after
// "- " as absolute values. For example, -65 gives h 0, m -1, s -5, printed as "- 00:01:05". Hours
// above 99 print all their digits.
QString TimeText(long long seconds) {
    const long long h = seconds / 3600, m = (seconds % 3600) / 60, s = (seconds % 3600) % 60;
    auto part = [](long long v) { return v < 10 ? QStringLiteral("0%1").arg(v) : QString::number(v); };
    if (h < 0 || m < 0 || s < 0)
        return QStringLiteral("- ") + part(std::llabs(h)) + ':' + part(std::llabs(m)) + ':' + part(std::llabs(s));
    return part(h) + ':' + part(m) + ':' + part(s);
}

// ---------------------------------------------------------------------------------------
// Engines

void TfrmChannel::CreateEngines() {
    auto fill = [](QWidget* panel, QWidget* engine) {
        auto* lay = new QVBoxLayout(panel);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(engine);
    };
    // Windows Media.
    try {
        // Each engine's construction is guarded: a throw counts as a missing engine, the same as
        // IsReady returning false.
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
    if (!FWmpOk) {
        QMessageBox::information(this, windowTitle(),
                                 U("在电脑里没有找到微软的视频播放驱动\rwindows media player 9.0\r请你到随后打开的网页,下载这个版本!\r"
                                   "在安装这个软件以前,Zorvant不能正常\r工作.")
                                     .replace(u'\r', u'\n'));
        shellexec::OpenAddress(EngineDownloadPage());
        // Without the Windows Media engine the program quits. The quit is queued, so it runs from
        // the event loop after the message box closes and the download page has been opened.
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
    // A missing Real engine only warns and opens the download page. The program keeps running with
    // FRealOk false, and PlayAddress then hands Real addresses to the system.
    if (!FRealOk)
        QMessageBox::information(this, windowTitle(),
                                 U("在电脑里没有找到RealMedia的视频播放驱动\rRealOne Player Golden 2.0\r请你到随后打开的网页,下载这个版本!\r"
                                   "在安装这个软件以前,Zorvant不能正常\r工作.")
                                     .replace(u'\r', u'\n'));
    if (!FRealOk) shellexec::OpenAddress(EngineDownloadPage());
    // Flash: without its player files in the program folder the engine cannot play anything.
    try {
        // The engine is given the path that FFiles stores under this key.
        ShockwaveFlash1 = new TShockwaveFlash(pnlFlash, QString::fromStdString(FFiles.Read("ruffle")));
        ShockwaveFlash1->setObjectName(QStringLiteral("ShockwaveFlash1"));
        FFlashOk = ShockwaveFlash1->IsReady();
        if (FFlashOk) {
            fill(pnlFlash, ShockwaveFlash1);
        } else {
            // A Flash engine that is not ready is deleted, so ShockwaveFlash1 stays null and every
            // later null check skips it. Its panel is left empty.
            delete ShockwaveFlash1;
            ShockwaveFlash1 = nullptr;
        }
    } catch (...) {
        FFlashOk = false;
    }
    if (!FFlashOk) QMessageBox::information(this, windowTitle(), U("意外错误,FLASH未能建立!"));
    // The Flash engine follows the output volume like the media engines.
    if (ShockwaveFlash1) {
        // The sink captures a guarded pointer, so a volume change after the engine is gone does
        // nothing. ReleaseEngines also detaches the sink before deleting the engine.
        QPointer<TShockwaveFlash> flash = ShockwaveFlash1;
        wavevolume::AttachSink(ShockwaveFlash1, [flash](double percent) {
            if (flash) flash->SetOutputVolume(percent);
        });
    }
    // The web page engine.
    QWidget* webPage = Notebook1->widget(kPageWebTV);
    webTV = new TWebBrowser(webPage);
    webTV->setObjectName(QStringLiteral("webTV"));
    webTV->SetDeferredStart(true); // the web engine starts when the page "webtv" first shows
    fill(webPage, webTV);
    // A page script cannot close the web page.
    connect(webTV, &TWebBrowser::OnWindowClosing, this, [](bool, bool& cancel) { cancel = true; }, Qt::DirectConnection);

    // The toolbar is raised after the engine widgets exist so that it stays above them.
    barPlayer->raise();
    ConnectEngineEvents();
}

void TfrmChannel::ConnectEngineEvents() {
    if (RealAudio1) {
        connect(RealAudio1, &TRealAudio::OnStateChange, this, [this](int, int newState) {
            if (Notebook1->currentIndex() != kPageReal) return;
            QString text;
            switch (newState) {
            case 1: text = U("正在连接..."); break;
            case 2: text = U("准备播放..."); break;
            case 3:
                text = U("正在播放...") + RealAudio1->GetTitle() + RealAudio1->GetAuthor() + RealAudio1->GetCopyright() +
                       TakeSoundNotice();
                break;
            case 4: text = U("已经停止..."); break;
            default: break;
            }
            SetStatus(QStringLiteral(" ") + text);
        });
        // OnBufferingEvent receives true only at 100 percent, so only that value counts as a
        // buffering start there.
        connect(RealAudio1, &TRealAudio::OnBuffering, this, [this](int, int percentage) {
            if (percentage > 0) SetStatus(U(" 缓冲：") + QString::number(percentage) + QStringLiteral(" %"));
            OnBufferingEvent(percentage == 100);
        });
        // A closed clip starts the continuous-play timer unless the user stopped. timerCircleTimer
        // moves on only if repeat is checked.
        connect(RealAudio1, &TRealAudio::OnClipClosed, this, [this] {
            if (!FUserStopped) timerCircle->start();
        });
        connect(RealAudio1, &TRealAudio::OnCopyrightChange, this, [this](const QString& t) { SetStatus(QStringLiteral(" ") + t); });
        connect(RealAudio1, &TRealAudio::OnStatsInfoChange, this, [this](const QString& t) { SetStatus(QStringLiteral(" ") + t); });
        connect(RealAudio1, &TRealAudio::OnErrorMessage, this, [this] { OnEngineError(false); });
    }
    if (WindowsMediaPlayer1) {
        connect(WindowsMediaPlayer1, &TWindowsMediaPlayer::OnPlayStateChange, this, [this](int newState) {
            // Like the RealPlayer's, only while its page shows: the stop that follows a lost
            // channel must not overwrite the message on the start page.
            if (Notebook1->currentIndex() == kPageWmp)
                SetStatus(QStringLiteral(" ") + WindowsMediaPlayer1->status() + (newState == 3 ? TakeSoundNotice() : QString()));
            // State 9 marks the engine unsteady, which keeps the poll from reading positions.
            // State 8, when the user did not stop, starts continuous play.
            FSteady = newState != 9;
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
        // Only a notice still at None moves on, to Pending. TakeSoundNotice then moves Pending to
        // Shown, so the text is added once.
        connect(engine, &TMpvWidget::AudioOutputFallback, this, [this] {
            if (FSoundNotice != TSoundNotice::None) return;
            FSoundNotice = TSoundNotice::Pending;
            // Already playing: the playing state's text was shown before the engine told.
            const int page = Notebook1->currentIndex();
            // If the shown engine is already playing, its playing text was set without the notice,
            // so the notice is appended to the current status now.
            if ((page == kPageWmp && FWmpOk && WindowsMediaPlayer1->playState() == TWindowsMediaPlayer::psPlaying) ||
                (page == kPageReal && FRealOk && RealAudio1->GetPlayState() == 3))
                SetStatus(StatusText() + TakeSoundNotice());
        });
    }
}

void TfrmChannel::ReleaseEngines() {
    // Each engine is stopped before it is deleted, and its pointer is set to null. The three Ok
    // flags are cleared at the end.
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
        // The sink is detached while the engine still exists.
        wavevolume::DetachSink(ShockwaveFlash1);
        delete ShockwaveFlash1;
        ShockwaveFlash1 = nullptr;
    }
    FRealOk = FWmpOk = FFlashOk = false;
}

void TfrmChannel::StopEngines() {
    if (RealAudio1) RealAudio1->DoStop();
    if (WindowsMediaPlayer1) WindowsMediaPlayer1->controls_stop();
    if (ShockwaveFlash1) ShockwaveFlash1->Stop();
}

// The web view is stopped and sent to the help page, so a web channel stops whenever PlayAddress,
// TogglePlay or StopPlayback runs.
void TfrmChannel::ResetWebPage() {
    if (!webTV) return;
    webTV->Stop();
    webTV->Navigate(HelpPage());
}

void TfrmChannel::ShowPage(int page) { Notebook1->setCurrentIndex(page); }

void TfrmChannel::SetStatus(const QString& text) { pnlPlay->setText(text); }

QString TfrmChannel::TakeSoundNotice() {
    // The notice text is returned once; any later call finds Shown and returns an empty string.
    if (FSoundNotice != TSoundNotice::Pending) return {};
    FSoundNotice = TSoundNotice::Shown;
    return U(" (未找到声音设备,无声播放)");
}

QString TfrmChannel::StatusText() const { return pnlPlay->text(); }

bool TfrmChannel::PlayButtonPlaying() const { return FPlaying; }

void TfrmChannel::SetPlayButton(bool playing) {
    FPlaying = playing;
    // The button's "tag" property mirrors FPlaying as 1 or 0.
    btnPlay->setProperty("tag", playing ? 1 : 0);
    const QString picture = ButtonPicture(playing ? "pause.bmp" : "play2.bmp");
    btnPlay->setIcon(QIcon(picture));
    btnPlay->setText(playing ? QStringLiteral("||") : QStringLiteral(">"));
    emit PlayStateChanged(playing);
}

void TfrmChannel::SetMuteButton(bool muted) {
    FMuted = muted;
    btnMute->setProperty("tag", muted ? 1 : 0);
    btnMute->setIcon(QIcon(ButtonPicture(muted ? "mute.bmp" : "sound.bmp")));
    btnMute->setText(muted ? U("静") : U("音"));
}

// ---------------------------------------------------------------------------------------
// PlayAddress

void TfrmChannel::PlayAddress(const std::string& address) {
    // Nothing plays until CreateTicker has set FTickerExists.
    if (!FTickerExists) return;
    FUserStopped = false;
    // A recording belongs to what played: it ends before anything else opens.
    if (FRecorder) FRecorder->Stop();
    // Whatever plays now was chosen after any pending switch: a failover or continuous-play
    // step still waiting would replace it.
    CancelPendingSwitches();
    // All engines are stopped and the web page reset before the new address is classified, so
    // switching to another engine leaves nothing of the old clip playing.
    StopEngines();
    ResetWebPage();
    {
        // Signals are blocked and the flag is set, so resetting the slider does not seek any
        // engine.
        const QSignalBlocker block(pgbPlay);
        FUpdatingProgress = true;
        pgbPlay->setRange(0, 0);
        pgbPlay->setValue(0);
        FUpdatingProgress = false;
    }
    FBufferCount = 0;
    // The times of the clip before are not this address's.
    lblDuration->setText(QStringLiteral("00:00[00:00]"));

    // The address is classified as GBK bytes and only the result is converted for the engines.
    const TAddressPlan plan = ClassifyAddress(address, QDate::currentDate());
    const QString target = FromGbk(plan.Address);
    switch (plan.Engine) {
    // An empty address returns before AddressStarted and before the play button changes. A blank
    // web page returns the same way after showing the web page.
    case TAddressPlan::Empty:
    case TAddressPlan::BlankWebPage:
        if (plan.Engine == TAddressPlan::BlankWebPage) ShowPage(kPageWebTV);
        return;
    case TAddressPlan::WebPage:
        ShowPage(kPageWebTV);
        webTV->Navigate(target.trimmed());
        break;
    case TAddressPlan::Flash:
        // Without a working Flash engine, the Flash address is loaded in the web view instead.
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
                // The length is capped at INT32_MAX to fit the slider. Timer3Timer sets the range
                // again on each poll while the tools show.
                pgbPlay->setMaximum(static_cast<int>(std::min<long long>(RealAudio1->GetLength(), INT32_MAX)));
            } catch (...) {
                // The engine's own error event drives the failover.
            }
        } else {
            QMessageBox::warning(this, U("警告"), U("你的系统未安装REALONE播放，不能使用本软件进行播放"));
            // Without the engine, the address goes to the system's handler, and the play button
            // below still turns to playing.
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
    // When no engine matched, nothing is started, but AddressStarted is still emitted and the
    // button shows playing.
    case TAddressPlan::None:
        break;
    }
    emit AddressStarted(target);
    SetPlayButton(true);
    // FLastPage records the engine page used for this address.
    FLastPage = Notebook1->currentIndex();
}

// ---------------------------------------------------------------------------------------
// Failover, buffering, continuous play

void TfrmChannel::OnEngineError(bool fromWmp) {
    // Any engine error turns rotation off. A Windows Media error also moves its failing address to
    // the end of FAddressOrder.
    FRotate = false;
    if (fromWmp && WindowsMediaPlayer1) {
        const QString current = WindowsMediaPlayer1->URL().trimmed();
        const int at = FAddressOrder.indexOf(current);
        if (at >= 0) FAddressOrder.move(at, FAddressOrder.size() - 1);
    }
    // With further addresses left, the switch waits for Timer2, whose handler calls
    // SwitchToNextAddress; otherwise the channel counts as lost at once.
    if (!FAltAddresses.isEmpty())
        Timer2->start();
    else
        ShowCannotWatch();
}

void TfrmChannel::Timer2Timer() { SwitchToNextAddress(); }

void TfrmChannel::SwitchToNextAddress() {
    Timer2->stop();
    // One pass over the list: with rotation on, the entries taken go back to its end, and a
    // list of blank entries would otherwise be walked for ever.
    for (qsizetype left = FAltAddresses.size(); left > 0; --left) {
        // Each taken entry is trimmed, and with rotation on it is put back at the end even when
        // blank. For example, with rotation off, ["", "b"] drops the blank, plays "b" and leaves
        // the list empty.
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
    // The status is set both before and after StopPlayback because StopPlayback may write its own
    // stopped text over it.
    SetStatus(U(" 当前频道暂时不能收视!"));
    FAddressOrder.clear();
    StopPlayback();
    SetStatus(U(" 当前频道暂时不能收视!"));
    // With repeat on, timerCircle later moves to the next channel.
    if (btnRepeat->isChecked()) timerCircle->start();
}

// This counts buffering starts while buffer checking is on. When the fifth start comes less than
// 120 seconds after the first, Windows Media is stopped and Timer2 switches address with rotation
// on. If the fifth comes at 120 seconds or later, the count and rotation are reset instead. For
// example, starts at 0, 20, 40, 60 and 80 s switch at 80 s; PlayAddress then resets the count.
void TfrmChannel::OnBufferingEvent(bool isBufferingStart) {
    FBuffering = isBufferingStart;
    if (!isBufferingStart || !nCheckBuffer->isChecked()) return;
    FRotate = true;
    const QTime now = QTime::currentTime();
    if (FBufferCount == 0) FBufferStart = now;
    ++FBufferCount;
    int elapsed = FBufferStart.secsTo(now);
    // After midnight secsTo goes negative, so one day is added back. For example, 23:59:00 to
    // 00:01:00 gives -86280 + 86400 = 120.
    if (elapsed < 0) elapsed += 24 * 3600;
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

// The timer is stopped first so that it acts as a one-shot.
void TfrmChannel::timerCircleTimer() {
    timerCircle->stop();
    if (btnRepeat->isChecked()) PlayNextChannel();
}

// ---------------------------------------------------------------------------------------
// Status poll

void TfrmChannel::Timer3Timer() {
    // Each tick redraws the meter. For the shown engine, while the tools are visible, it also
    // writes the duration text and progress; FUpdatingProgress keeps those slider writes from
    // seeking. The Windows Media buffering status is written even when the tools are hidden.
    FPollBusy = true;
    if (FNetStatus) {
        FNetStatus->ShowStatus(TPaintBox{PaintBox1->size(), QColor(Qt::black), PaintBox1->font(),
                                         [this] { PaintBox1->update(); }},
                               menSignal->isChecked() ? 0 : 1);
    }
    FUpdatingProgress = true;
    const int page = Notebook1->currentIndex();
    const bool tools = pnlTools->isVisible();
    auto setProgress = [this](long long position, long long length) {
        // Both values are clamped to 0..INT32_MAX, so a negative engine value shows as 0.
        pgbPlay->setMaximum(static_cast<int>(std::clamp<long long>(length, 0, INT32_MAX)));
        pgbPlay->setValue(static_cast<int>(std::clamp<long long>(position, 0, INT32_MAX)));
    };
    if (page == kPageWmp && FWmpOk) {
        if (FBuffering) SetStatus(WindowsMediaPlayer1->status());
        if (FSteady && tools) {
            lblDuration->setText(WindowsMediaPlayer1->currentPositionString() + QStringLiteral("[") +
                                 WindowsMediaPlayer1->durationString() + QStringLiteral("]"));
            // Windows Media reports seconds as a fraction. Multiplying by 1000 puts the slider in
            // milliseconds, e.g. 12.5 s becomes 12500, and pgbPlayChange divides back.
            setProgress(static_cast<long long>(WindowsMediaPlayer1->currentPosition() * 1000),
                        static_cast<long long>(WindowsMediaPlayer1->duration() * 1000));
        }
    } else if (page == kPageReal && FRealOk && tools) {
        // The Real engine's values are used as milliseconds, so the label divides by 1000 before
        // TimeText.
        const long long length = RealAudio1->GetLength(), position = RealAudio1->GetPosition();
        lblDuration->setText(TimeText(position / 1000) + QStringLiteral("[") + TimeText(length / 1000) + QStringLiteral("]"));
        setProgress(position, length);
    } else if (page == kPageFlash && FFlashOk && tools) {
        // The table is indexed by the Flash ready state 0..4, and a state outside that range
        // leaves the status unchanged. Frame numbers fill the label and slider only at state 4.
        static const char* const kStates[] = {" 正在读入数据....", " 未初始化", " 读入数据结束", " 交互模式", " 结束"};
        const int state = ShockwaveFlash1->ReadyState();
        if (state >= 0 && state <= 4) SetStatus(U(kStates[state]));
        if (state == 4) {
            const int length = ShockwaveFlash1->TotalFrames(), position = ShockwaveFlash1->CurrentFrame();
            lblDuration->setText(QString::number(position) + QStringLiteral("[") + QString::number(length) + QStringLiteral("]"));
            setProgress(position, length);
        }
    }
    FUpdatingProgress = false;
    FPollBusy = false;
}

// The engine seeks only on a user's move. Real takes the slider value as it is, while Windows
// Media takes seconds, e.g. 90000 seeks to 90.0.
void TfrmChannel::pgbPlayChange(int position) {
    if (FUpdatingProgress) return;
    const int page = Notebook1->currentIndex();
    if (page == kPageReal && FRealOk) RealAudio1->SetPosition(position);
    if (page == kPageWmp && FWmpOk) WindowsMediaPlayer1->setCurrentPosition(position / 1000.0);
}

void TfrmChannel::PaintBox1Paint() {
    QPainter painter(PaintBox1);
    // With no net status object, the meter stays unpainted.
    if (FNetStatus) painter.drawImage(0, 0, FNetStatus->Picture());
}

// ---------------------------------------------------------------------------------------
// Transport controls

void TfrmChannel::CancelPendingSwitches() {
    // Timer2 drives failover and timerCircle drives continuous play; stopping both drops any
    // switch still due.
    Timer2->stop();
    timerCircle->stop();
}

void TfrmChannel::TogglePlay() {
    // FUserStopped is set in both directions, so a stop or clip-closed event caused by this toggle
    // does not start continuous play.
    FUserStopped = true;
    CancelPendingSwitches();
    ResetWebPage();
    if (FPlaying) {
        // With TabSet1 at index 2 or above, every engine pauses. Below that, every engine stops
        // and any recording ends.
        if (TabSet1->currentIndex() >= 2) {
            if (RealAudio1) RealAudio1->DoPause();
            if (WindowsMediaPlayer1) WindowsMediaPlayer1->controls_pause();
            if (ShockwaveFlash1) ShockwaveFlash1->StopPlay();
        } else {
            if (FRecorder) FRecorder->Stop(); // a stop asked for, not a lost stream
            StopEngines();
        }
        SetPlayButton(false);
    } else {
        const int page = Notebook1->currentIndex();
        // Resuming acts only on the engine whose page is shown.
        if (page == kPageReal && RealAudio1) RealAudio1->DoPlayPause();
        if (page == kPageWmp && WindowsMediaPlayer1) WindowsMediaPlayer1->controls_play();
        if (page == kPageFlash && ShockwaveFlash1) ShockwaveFlash1->Play();
        SetPlayButton(true);
    }
}

void TfrmChannel::btnPlayClick() { TogglePlay(); }

void TfrmChannel::StopPlayback() {
    FUserStopped = true;
    if (FRecorder) FRecorder->Stop();
    CancelPendingSwitches();
    ResetWebPage();
    // The engines tell of their stop only once the start page shows, where their state texts
    // are not taken: the status line says it here, as the stopped engine would.
    const int page = Notebook1->currentIndex();
    // The stopped text is written only for an engine that was in Real states 1 to 3 or was online
    // in Windows Media. StatusOf gives the text that engine shows for a stop.
    if (page == kPageReal && FRealOk && RealAudio1->GetPlayState() >= 1 && RealAudio1->GetPlayState() <= 3)
        SetStatus(U(" 已经停止..."));
    if (page == kPageWmp && FWmpOk && WindowsMediaPlayer1->isOnline())
        SetStatus(QStringLiteral(" ") + TWindowsMediaPlayer::StatusOf(TMpvWidget::EPhase::Stopped, 0));
    StopEngines();
    // The start page is never stored, so stopping twice keeps the engine page in FLastPage.
    if (Notebook1->currentIndex() != kPageStart) FLastPage = Notebook1->currentIndex();
    ShowPage(kPageStart);
    SetPlayButton(false);
}

void TfrmChannel::btnStopClick() { StopPlayback(); }

void TfrmChannel::ToggleMute() {
    // Muting sets the output level to 0, and unmuting sets 100 rather than the track bar's value.
    if (FMuted) {
        wavevolume::SetLevel(100);
        SetMuteButton(false);
    } else {
        wavevolume::SetLevel(0);
        SetMuteButton(true);
    }
}

void TfrmChannel::btnMuteClick() { ToggleMute(); }

// Each track bar move sets the level directly and leaves the mute button as it is.
void TfrmChannel::TrackBar1Change(int value) { wavevolume::SetLevel(value); }
