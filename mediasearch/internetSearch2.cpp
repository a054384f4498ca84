/*
 * Builds the internet search frame and carries out its commands. The constructor creates the
 * widgets and a search runner that gets this frame as its search view, so the runner's rows,
 * status, range and verify progress reach FResults and the status panels through the view methods
 * below. InitSearchFrame is called after construction: it loads the keyword history, applies the
 * command-line word and kind, and creates the media player. A result is played by its address in
 * the media player, a movie widget, the browser tab or the system, and results can be collected
 * into the favourites file (after which the player is told to reload) or handed to the download
 * intake callbacks. Text crosses to the search library as GBK bytes and comes back through
 * FromGbk.
 */
#include "mediasearch/internetSearch2.h"

#include "catalogue/channel.h"
#include "catalogue/http.h"
#include "mediasearch/Options.h"
#include "mediasearch/download2.h"
#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/flashplayer.h"
#include "platform/mediaplayer.h"
#include "platform/shellexec.h"
#include "platform/sysutils.h"
#include "platform/webbrowser.h"
#include "platform/winmsg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <fstream>

namespace {

// Every caption in this file is a UTF-8 literal and passes through here.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// GBK bytes from the search library and the program files reach Qt by way of UTF-8; ToGbk is the
// reverse trip.
QString FromGbk(const std::string& gbk) { return QString::fromStdString(codec::GbkToUtf8(gbk)); }
std::string ToGbk(const QString& text) { return codec::Utf8ToGbk(text.toStdString()); }

// Returns the same pointer, so a widget is created, named and stored in one expression.
template <class T> T* Named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A panel of `width` pixels: without stretch its minimum and maximum width are equal, so it stays
// that size; with stretch it takes the bar's spare room (factor 1) and never gets narrower than
// `width`.
QLabel* AddPanel(QStatusBar* bar, const QString& text, int width, bool stretch = false) {
    auto* l = new QLabel(text, bar);
    l->setMinimumWidth(width);
    if (!stretch) l->setMaximumWidth(width);
    bar->addWidget(l, stretch ? 1 : 0);
    return l;
}

// A case-sensitive substring test; PlayURL passes lower-cased text, so the lower-case parts match
// any case of the address.
bool ContainsAny(const QString& s, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (s.contains(QLatin1String(p))) return true;
    return false;
}

// Enter in the word box: save the history, then search.
class TEnterFilter : public QObject {
public:
    // One filter serves the combo box and its line edit; the two callbacks run on the thread that
    // delivers their events.
    TEnterFilter(QObject* parent, std::function<void()> onEnter, std::function<void()> onExit)
        : QObject(parent), FEnter(std::move(onEnter)), FExit(std::move(onExit)) {}

protected:
    // Return and the keypad's Enter are consumed (true is returned) after FEnter runs, so the
    // combo box does not handle them itself; a focus loss runs FExit and is still passed on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                FEnter();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            FExit();
        }
        // Every other event goes on to its target unchanged.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FEnter;
    std::function<void()> FExit;
};

} // namespace

// Queues `call` for the event loop of FContext's thread and returns at once; the call runs later
// on that thread.
void TQtWindowThread::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(FContext, std::move(call), Qt::QueuedConnection);
}

TfamInternetSearch2::TfamInternetSearch2(const progfiles::TProgramFiles& files, TfrmOptions* options, QWidget* parent)
    : QFrame(parent), FFiles(files), FOptions(options) {
    setObjectName(QStringLiteral("famInternetSearch2"));
    // The model exists before BuildControls, which hands it to the list view.
    FResults = new TSearchResultModel(this);
    BuildControls();
    // This frame is the runner's view and FWindowThread the way onto the window thread; without an
    // options window the runner gets default search options.
    FRunner = std::make_unique<searchlib::TSearchRunner>(static_cast<searchlib::TSearchView&>(*this), FWindowThread, [options] {
        return options ? options->CurrentSearchOptions() : searchlib::TSearchOptions{};
    });
    // Replaceable: PlayURL falls back to a warning when it is empty or returns false.
    OpenWithSystem = [](const QString& url) { return shellexec::OpenAddress(url); };
}

// The runner is closed in the body, while the frame's child widgets still exist; they are
// destroyed only after it returns.
TfamInternetSearch2::~TfamInternetSearch2() { CloseSearch(); }

void TfamInternetSearch2::CloseSearch() {
    if (FRunner) FRunner->Close();
}

void TfamInternetSearch2::BuildControls() {
    // Lays everything out top to bottom: word and kinds, tool bar, result and browser tabs, player
    // status bar, then the range row with its status bar beside the player panel; menus and
    // connections follow.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);

    // Top area: the word and the kinds.
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(U("查找"), this));
    cbxSearchWord = Named(new QComboBox(this), "cbxSearchWord");
    cbxSearchWord->setEditable(true);
    // Enter never inserts the word on its own; SaveKeywords and btnSearchClick keep the history.
    cbxSearchWord->setInsertPolicy(QComboBox::NoInsert);
    cbxSearchWord->setMinimumWidth(220);
    cbxSearchWord->setToolTip(U("请在这里输入你想要搜索的内容以供下载。"));
    top->addWidget(cbxSearchWord, 1);
    top->addWidget(new QLabel(U("类型"), this));
    rbtnS_mp3 = Named(new QRadioButton(U("歌曲"), this), "rbtnS_mp3");
    rbtnS_mp3->setToolTip(U("搜索MP3网络音乐"));
    rbtnS_Film = Named(new QRadioButton(U("电影"), this), "rbtnS_Film");
    rbtnS_Film->setToolTip(U("搜索网络影视"));
    rbtnS_flash = Named(new QRadioButton(U("Flash"), this), "rbtnS_flash");
    rbtnS_flash->setToolTip(U("搜索网络FLASH动画"));
    rbtnS_soft = Named(new QRadioButton(U("软件"), this), "rbtnS_soft");
    rbtnS_soft->setToolTip(U("搜索互联网各类软件"));
    rbtnS_web = Named(new QRadioButton(U("网页"), this), "rbtnS_web");
    rbtn_sword = Named(new QRadioButton(U("歌词"), this), "rbtn_sword");
    for (QRadioButton* r : {rbtnS_mp3, rbtnS_Film, rbtnS_flash, rbtnS_soft, rbtnS_web, rbtn_sword})
        top->addWidget(r);
    // The default kind; ApplyKindCode can change it from the command line.
    rbtnS_mp3->setChecked(true);
    root->addLayout(top);

    // Tool bar.
    auto* tools = new QHBoxLayout;
    btnSearch = Named(new QPushButton(U("  搜索  "), this), "btnSearch");
    btnSearch->setToolTip(U("点击这里,开始进行互联网影音搜索"));
    btnStopSearch = Named(new QPushButton(U("停止"), this), "btnStopSearch");
    btnStopSearch->setToolTip(U("停止当前搜索"));
    // Enabled only while a search is going on (btnSearchClick, SearchDone).
    btnStopSearch->setEnabled(false);
    btnPlay = Named(new QToolButton(this), "btnPlay");
    btnPlay->setText(U("收藏"));
    btnPlay->setToolTip(U("将搜索结果收藏到Telvora播放器的“音乐”类别中"));
    // A click on the button itself runs btnPlayClick; its arrow opens PopupMenu2.
    btnPlay->setPopupMode(QToolButton::MenuButtonPopup);
    btnDownload = Named(new QPushButton(U("下载"), this), "btnDownload");
    btnDownload->setToolTip(U("将选中的搜索结果加入下载列表"));
    btnConfig = Named(new QPushButton(U("配置"), this), "btnConfig");
    btnConfig->setToolTip(U("配置相关选项"));
    for (QWidget* w : std::initializer_list<QWidget*>{btnSearch, btnStopSearch, btnPlay, btnDownload, btnConfig})
        tools->addWidget(w);
    tools->addStretch(1);
    root->addLayout(tools);

    // The results and the browser, tabs at the right.
    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    PageControl1->setTabPosition(QTabWidget::East);
    // Created without a parent: addTab below gives them the tab widget as parent.
    TabSheet1 = Named(new QWidget, "TabSheet1");
    TabSheet2 = Named(new QWidget, "TabSheet2");
    lvSearchList = Named(new QTreeView(TabSheet1), "lvSearchList");
    lvSearchList->setModel(FResults);
    lvSearchList->setRootIsDecorated(false);
    lvSearchList->setUniformRowHeights(true);
    lvSearchList->setAllColumnsShowFocus(true);
    lvSearchList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvSearchList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSearchList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSearchList->setContextMenuPolicy(Qt::CustomContextMenu);
    // Needed for the view's entered signal, which drives the hover text in lvSearchListMouseMove.
    lvSearchList->setMouseTracking(true);
    lvSearchList->setToolTip(U("请单击右键弹出选择菜单！"));
    QHeaderView* header = lvSearchList->header();
    header->setStretchLastSection(false);
    header->resizeSection(TSearchResultModel::colNo, 60);
    header->resizeSection(TSearchResultModel::colTitle, 300);
    header->resizeSection(TSearchResultModel::colSize, 100);
    // The size column keeps its 100 pixels; the others can be dragged.
    header->setSectionResizeMode(TSearchResultModel::colSize, QHeaderView::Fixed);
    header->resizeSection(TSearchResultModel::colFile, 200);
    // Columns of width 0.
    for (int c : {TSearchResultModel::colPage, TSearchResultModel::colState, TSearchResultModel::colURL})
        lvSearchList->setColumnHidden(c, true);
    auto* l1 = new QVBoxLayout(TabSheet1);
    l1->setContentsMargins(0, 0, 0, 0);
    l1->addWidget(lvSearchList);
    WebBrowser1 = Named(new TWebBrowser(TabSheet2), "WebBrowser1");
    WebBrowser1->SetDeferredStart(true);
    auto* l2 = new QVBoxLayout(TabSheet2);
    l2->setContentsMargins(0, 0, 0, 0);
    l2->addWidget(WebBrowser1);
    PageControl1->addTab(TabSheet1, U("搜索结果"));
    PageControl1->addTab(TabSheet2, U("浏览器"));
    root->addWidget(PageControl1, 1);

    StatusBar2 = Named(new QStatusBar(this), "StatusBar2");
    StatusBar2->setSizeGripEnabled(false);
    // FStatus2[1] shows the played row, FStatus2[2] the row under the mouse; FStatus1[0] the
    // search kind and FStatus1[1] the runner's status.
    FStatus2[0] = AddPanel(StatusBar2, U("正在播放"), 60);
    FStatus2[1] = AddPanel(StatusBar2, QString(), 300);
    FStatus2[2] = AddPanel(StatusBar2, U("项目"), 50, true);
    FStatus2[3] = AddPanel(StatusBar2, QString(), 50);
    root->addWidget(StatusBar2);

    // Bottom area.
    auto* bottom = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* range = new QHBoxLayout;
    chkSelectAll = Named(new QCheckBox(U("选择项目"), this), "chkSelectAll");
    cbxFrom = Named(new QComboBox(this), "cbxFrom");
    cbxTo = Named(new QComboBox(this), "cbxTo");
    for (QComboBox* c : {cbxFrom, cbxTo}) {
        c->setEditable(true);
        // Both range boxes start at "0"; SetRange later fills them from the runner.
        c->setEditText(QStringLiteral("0"));
        c->setMinimumWidth(70);
    }
    range->addWidget(chkSelectAll);
    range->addWidget(new QLabel(U("从"), this));
    range->addWidget(cbxFrom);
    range->addWidget(new QLabel(U("到"), this));
    range->addWidget(cbxTo);
    range->addWidget(new QLabel(U("校验进度"), this));
    pbVerity = Named(new QProgressBar(this), "pbVerity");
    // A 0-to-1 range with value 0 shows an empty bar rather than the busy animation, the same rule
    // SetVerifyProgress keeps.
    pbVerity->setRange(0, 1);
    pbVerity->setValue(0);
    range->addWidget(pbVerity, 1);
    left->addLayout(range);
    StatusBar1 = Named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    FStatus1[0] = AddPanel(StatusBar1, QString(), 70);
    FStatus1[1] = AddPanel(StatusBar1, QString(), 150, true);
    left->addWidget(StatusBar1);
    bottom->addLayout(left, 1);
    pnlwmp = Named(new QWidget(this), "pnlwmp");
    // Holds the media player, which CreateMediaPlayer builds inside it later.
    pnlwmp->setFixedSize(240, 90);
    bottom->addWidget(pnlwmp);
    root->addLayout(bottom);

    // Menus.
    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    // Adds an action with its caption and object name and returns it for connect.
    const auto item = [](QMenu* menu, const char* name, const char* caption) {
        QAction* a = menu->addAction(U(caption));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    connect(item(PopupMenu1, "N1", "全选"), &QAction::triggered, this, &TfamInternetSearch2::N1Click);
    connect(item(PopupMenu1, "N2", "全不选"), &QAction::triggered, this, &TfamInternetSearch2::N2Click);
    connect(item(PopupMenu1, "N9", "播放"), &QAction::triggered, this, &TfamInternetSearch2::N9Click);
    connect(item(PopupMenu1, "N4", "加入到下载任务中"), &QAction::triggered, this, &TfamInternetSearch2::N4Click);
    connect(item(PopupMenu1, "N5", "加入到“Telvora”的收藏夹中"), &QAction::triggered, this,
            &TfamInternetSearch2::N5Click);
    connect(item(PopupMenu1, "N7", "选项..."), &QAction::triggered, this, &TfamInternetSearch2::N7Click);
    PopupMenu2 = Named(new QMenu(this), "PopupMenu2");
    connect(item(PopupMenu2, "N10", "全部收藏"), &QAction::triggered, this, &TfamInternetSearch2::N10Click);
    connect(item(PopupMenu2, "N11", "选择收藏"), &QAction::triggered, this, &TfamInternetSearch2::N11Click);
    connect(item(PopupMenu2, "N13", "清除所有的收藏"), &QAction::triggered, this, &TfamInternetSearch2::N13Click);
    btnPlay->setMenu(PopupMenu2);

    // Wiring.
    connect(btnSearch, &QPushButton::clicked, this, &TfamInternetSearch2::btnSearchClick);
    connect(btnStopSearch, &QPushButton::clicked, this, &TfamInternetSearch2::btnStopSearchClick);
    connect(btnPlay, &QToolButton::clicked, this, &TfamInternetSearch2::btnPlayClick);
    connect(btnDownload, &QPushButton::clicked, this, &TfamInternetSearch2::btnDownloadClick);
    connect(btnConfig, &QPushButton::clicked, this, &TfamInternetSearch2::btnConfigClick);
    connect(chkSelectAll, &QCheckBox::clicked, this, &TfamInternetSearch2::chkSelectAllClick);
    // Views report model indexes; the handlers take plain row numbers.
    connect(lvSearchList, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { lvSearchListDblClick(index.row()); });
    connect(lvSearchList, &QTreeView::entered, this, [this](const QModelIndex& index) { lvSearchListMouseMove(index.row()); });
    connect(lvSearchList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(lvSearchList->viewport()->mapToGlobal(at)); });
    connect(lvSearchList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfamInternetSearch2::lvSearchListSelectItem);
    connect(WebBrowser1, &TWebBrowser::OnTitleChange, this, &TfamInternetSearch2::WebBrowser1TitleChange);
    // Parented to the frame, so it lives as long as the frame.
    auto* filter = new TEnterFilter(
        this, [this] { cbxSearchWordKeyPress(); }, [this] { cbxSearchWordExit(); });
    cbxSearchWord->installEventFilter(filter);
    // Key presses of an editable combo box go to its line edit, so the filter sits there too; the
    // line edit exists because setEditable was called above.
    if (cbxSearchWord->lineEdit()) cbxSearchWord->lineEdit()->installEventFilter(filter);
}

// ---------------------------------------------------------------------------------------
// Start-up

void TfamInternetSearch2::InitSearchFrame(const QStringList& arguments) {
    // Fills the history from keyword.dat, one item per stored word.
    for (const std::string& word : searchlib::ReadKeywords(FFiles.Read("keyword.dat")))
        cbxSearchWord->addItem(FromGbk(word));
    // Adding the first item makes it the edit text, so the box is cleared afterwards.
    cbxSearchWord->setEditText(QString());
    // The first argument is the word to search, the second a kind code (see ApplyKindCode).
    if (!arguments.isEmpty()) {
        cbxSearchWord->setEditText(arguments.at(0));
        if (arguments.size() > 1) ApplyKindCode(arguments.at(1).trimmed());
    }
    CreateMediaPlayer();
}

void TfamInternetSearch2::CreateMediaPlayer() {
    // Any exception while building the player leaves HasPlayer false, and PlayURL then hands media
    // to the system.
    try {
        auto* player = new TWindowsMediaPlayer(pnlwmp);
        player->setObjectName(QStringLiteral("MediaPlayer"));
        auto* lay = new QVBoxLayout(pnlwmp);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        lay->addWidget(player, 1);
        player->setUiMode(QStringLiteral("full"));
        player->setStretchToFit(true);
        // "full": a control strip under the picture.
        auto* strip = new QHBoxLayout;
        strip->setSpacing(1);
        const auto button = [&](const char* name, QStyle::StandardPixmap icon) {
            auto* b = Named(new QToolButton(pnlwmp), name);
            b->setIcon(style()->standardIcon(icon));
            b->setAutoRaise(true);
            strip->addWidget(b);
            return b;
        };
        connect(button("btnWmpPlay", QStyle::SP_MediaPlay), &QToolButton::clicked, player,
                &TWindowsMediaPlayer::controls_play);
        connect(button("btnWmpPause", QStyle::SP_MediaPause), &QToolButton::clicked, player,
                &TWindowsMediaPlayer::controls_pause);
        connect(button("btnWmpStop", QStyle::SP_MediaStop), &QToolButton::clicked, player,
                &TWindowsMediaPlayer::controls_stop);
        auto* state = Named(new QLabel(pnlwmp), "lblWmpStatus");
        strip->addWidget(state, 1);
        // The status label shows the player's status text after each change of its play state.
        connect(player, &TWindowsMediaPlayer::OnPlayStateChange, state, [player, state] { state->setText(player->status()); });
        lay->addLayout(strip);
        MediaPlayer = player;
        // MediaPlayer is set only after the whole panel is built; HasPlayer also needs the player
        // to report itself ready.
        HasPlayer = player->IsReady();
    } catch (...) {
        HasPlayer = false;
    }
}

void TfamInternetSearch2::ApplyKindCode(const QString& code) {
    // Only "2" (film), "3" (songs) and "4" (Flash) are known; any other code leaves the current
    // kind.
    if (code == QLatin1String("2"))
        rbtnS_Film->setChecked(true);
    else if (code == QLatin1String("3"))
        rbtnS_mp3->setChecked(true);
    else if (code == QLatin1String("4"))
        rbtnS_flash->setChecked(true);
}

// ---------------------------------------------------------------------------------------
// History and search

void TfamInternetSearch2::SaveKeywords() {
    const QString word = cbxSearchWord->currentText().trimmed();
    // Fixed-string matching ignores case, so "Abc" is not added again when "abc" is listed; an
    // empty word is never added.
    if (!word.isEmpty() && cbxSearchWord->findText(word, Qt::MatchFixedString) < 0) {
        const QString typed = cbxSearchWord->currentText();
        // Inserting an item can replace the edit text, so the text as typed, untrimmed, is put
        // back.
        cbxSearchWord->insertItem(0, word);
        cbxSearchWord->setEditText(typed);
    }
    // The whole list is rewritten each time, in GBK and atomically, even when nothing was added.
    std::vector<std::string> words;
    for (int i = 0; i < cbxSearchWord->count(); ++i)
        words.push_back(ToGbk(cbxSearchWord->itemText(i)));
    atomicfile::WriteFile(FFiles.Write("keyword.dat"), searchlib::KeywordsText(words));
}

// Leaving the word box keeps the history even when no search follows.
void TfamInternetSearch2::cbxSearchWordExit() { SaveKeywords(); }

void TfamInternetSearch2::cbxSearchWordKeyPress() {
    SaveKeywords();
    // Enter starts a search only when the button allows one.
    if (btnSearch->isEnabled()) btnSearch->click();
}

QString TfamInternetSearch2::LyricsURL(const std::string& word) {
    const auto& e = endpoints::Endpoints();
    // With no lyrics template configured a fixed query on the media search host is built around
    // the encoded word; otherwise the template is filled with the word.
    const std::string url =
        e.LyricsUrl.empty() ? "http://" + e.MediaSearchHost + "/m?f=ms&rn=10&tn=baidump3lyric&ct=150994944&word=" +
                                  searchlib::EncodeSearchWord(word) + "&lm=-1"
                            : searchlib::FillTemplate(e.LyricsUrl, word);
    // The address is taken byte for byte as Latin-1.
    return QString::fromLatin1(url);
}

void TfamInternetSearch2::btnSearchClick() {
    // A second click during a search does nothing.
    if (FRunner->Searching()) return;
    btnSearch->setEnabled(false);
    btnStopSearch->setEnabled(true);
    PageControl1->setCurrentWidget(TabSheet1);
    // The word as typed goes to the worker; the history gets it trimmed.
    const QString typed = cbxSearchWord->currentText();
    const QString word = typed.trimmed();
    // Same case-ignoring history rule as SaveKeywords, but the history is not written to its file
    // here.
    if (cbxSearchWord->findText(word, Qt::MatchFixedString) < 0) {
        cbxSearchWord->insertItem(0, word);
        cbxSearchWord->setEditText(typed);
    }
    // The lyrics page gets the trimmed word; the runner gets the word as typed.
    const std::string gbkWord = ToGbk(word);
    QString label;
    bool started = true;
    if (rbtnS_mp3->isChecked()) {
        // A song search also loads the lyrics page in the browser tab while the results fill the
        // list.
        WebBrowser1->Navigate(LyricsURL(gbkWord));
        started = FRunner->Start(searchlib::TSearchKind::Mp3, ToGbk(typed));
        label = U("音乐");
    } else if (rbtnS_Film->isChecked()) {
        started = FRunner->Start(searchlib::TSearchKind::Film, ToGbk(typed));
        label = U("电影");
    } else if (rbtnS_flash->isChecked()) {
        started = FRunner->Start(searchlib::TSearchKind::Flash, ToGbk(typed));
        label = U("动画");
    } else if (rbtnS_soft->isChecked()) {
        started = FRunner->Start(searchlib::TSearchKind::Soft, ToGbk(typed));
        label = U("软件");
    } else if (rbtnS_web->isChecked()) {
        started = FRunner->Start(searchlib::TSearchKind::Web, ToGbk(typed));
        label = U("网页");
    } else {
        // The lyrics kind starts no runner search: it stops any that is going on, shows the
        // browser tab and loads the lyrics page there; `started` stays true.
        PageControl1->setCurrentWidget(TabSheet2);
        btnSearch->setEnabled(true);
        btnStopSearch->setEnabled(false);
        FRunner->Stop();
        WebBrowser1->Navigate(LyricsURL(gbkWord));
        label = U("歌词");
    }
    // A refused start puts the buttons back at once, since no SearchDone will follow.
    if (!started) {
        btnSearch->setEnabled(true);
        btnStopSearch->setEnabled(false);
    }
    FStatus1[0]->setText(U("搜索->") + label);
}

void TfamInternetSearch2::btnStopSearchClick() { FRunner->Stop(); }

void TfamInternetSearch2::SearchDone() {
    // Puts the buttons back for the next search and tells listeners through SearchFinished.
    btnSearch->setEnabled(true);
    btnStopSearch->setEnabled(false);
    emit SearchFinished();
}

// ---------------------------------------------------------------------------------------
// The search view

void TfamInternetSearch2::ClearResults() { FResults->Clear(); }
// The search view's row calls go straight to FResults; indexes are model rows.
void TfamInternetSearch2::AddRow(const searchlib::TResultRow& row) { FResults->Add(row); }
void TfamInternetSearch2::AddRows(const std::vector<searchlib::TResultRow>& rows) { FResults->AddRows(rows); }
int TfamInternetSearch2::RowCount() const { return FResults->Count(); }
int TfamInternetSearch2::FindRow(const std::string& no) const { return FResults->FindRow(no); }
void TfamInternetSearch2::DeleteRow(int index) { FResults->Delete(index); }
void TfamInternetSearch2::SetRowSize(int index, const std::string& sizeText) { FResults->SetSize(index, sizeText); }
void TfamInternetSearch2::SetStatus(const std::string& text) { FStatus1[1]->setText(FromGbk(text)); }

// These are the numbers chkSelectAllClick reads back.
void TfamInternetSearch2::SetRange(const std::string& from, const std::string& to) {
    cbxFrom->setEditText(FromGbk(from));
    cbxTo->setEditText(FromGbk(to));
}

void TfamInternetSearch2::SetVerifyProgress(int maximum, int position) {
    // A bar from 0 to 0 would show Qt's busy animation: an empty list shows an empty bar.
    pbVerity->setRange(0, std::max(1, maximum));
    // For example maximum 0 and position 0 give range 0 to 1 and value 0; maximum 10 and position
    // 12 give value 10.
    pbVerity->setValue(std::min(std::max(1, maximum), position));
}

void TfamInternetSearch2::EnableSearchButton() { btnSearch->setEnabled(true); }

// ---------------------------------------------------------------------------------------
// Playing

int TfamInternetSearch2::SelectedRow() const {
    // The current row wins when it is selected; otherwise the first entry of the selection model's
    // list, which need not be the lowest row; -1 when nothing is selected.
    const QModelIndex current = lvSearchList->currentIndex();
    if (current.isValid() && lvSearchList->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    const QModelIndexList rows = lvSearchList->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TfamInternetSearch2::PlayItem(int row) {
    // Out-of-range rows, -1 included, are ignored.
    if (row < 0 || row >= FResults->Count()) return;
    const searchlib::TResultRow& r = FResults->Row(row);
    // The playing panel shows "title[file]".
    FStatus2[1]->setText(FromGbk(r.Title) + "[" + FromGbk(r.File) + "]");
    PlayURL(FromGbk(r.URL));
}

void TfamInternetSearch2::PlayURL(const QString& url) {
    // The lower-cased copy is used only for matching; the address is passed on as it was.
    const QString low = url.toLower();
    // Whatever plays next, the media player stops first.
    if (HasPlayer) MediaPlayer->controls_stop();
    const auto toSystem = [this, &url] {
        if (OpenWithSystem && OpenWithSystem(url)) return;
        QMessageBox::warning(this, U("互联网影音搜索工具(Zorvant)"),
                             U("这个地址不能交给系统打开:\n") + url);
    };
    // The order of the tests decides: a .swf goes to the movie widget when that can be built;
    // pages, and a .swf that could not be played there, go to the browser tab; streaming and
    // RealMedia names go to the system; Windows media names and any http(s) address go to the
    // media player when there is one, and everything else to the system.
    if (low.contains(QLatin1String(".swf")) && PlayFlash(url)) {
        PageControl1->setCurrentWidget(TabSheet2);
    } else if (IsPageExt(UrlToFileName(ToGbk(low))) || low.contains(QLatin1String(".swf"))) {
        ShowBrowser();
        WebBrowser1->Navigate(url);
        PageControl1->setCurrentWidget(TabSheet2);
    } else if (ContainsAny(low, {"rtsp://", "pnm://", ".rm", ".ram", ".rpm", ".smi"})) {
        toSystem();
    } else if (ContainsAny(low, {"mms://", "mmst://", ".wav", ".asx", ".wma", ".wmv", ".avi", ".mpg", ".mpeg",
                                 ".asf", ".mp3", "http://", "https://"})) {
        if (HasPlayer) {
            MediaPlayer->setURL(url);
            MediaPlayer->controls_play();
        } else {
            toSystem();
        }
    } else {
        toSystem();
    }
}

bool TfamInternetSearch2::PlayFlash(const QString& url) {
    // The widget is built on first use only; if it is not ready it is deleted and false is
    // returned, so the next .swf tries again.
    if (!ShockwaveFlash1) {
        auto* flash = new TShockwaveFlash(TabSheet2, QString::fromStdString(FFiles.Read("ruffle")));
        if (!flash->IsReady()) {
            delete flash;
            return false;
        }
        flash->setObjectName(QStringLiteral("ShockwaveFlash1"));
        TabSheet2->layout()->addWidget(flash);
        ShockwaveFlash1 = flash;
    }
    // The browser is stopped and hidden, since the movie shares its tab.
    WebBrowser1->Stop();
    WebBrowser1->hide();
    ShockwaveFlash1->show();
    ShockwaveFlash1->LoadMovie(0, url);
    // The tab shows the text after the last "/"; with no "/" the index is -1 and the whole address
    // is shown.
    PageControl1->setTabText(PageControl1->indexOf(TabSheet2),
                             url.mid(url.lastIndexOf(QLatin1Char('/')) + 1));
    return true;
}

void TfamInternetSearch2::ShowBrowser() {
    // isVisibleTo asks about visibility within the tab, so the movie is stopped and hidden even
    // when the tab itself is not showing.
    if (ShockwaveFlash1 && ShockwaveFlash1->isVisibleTo(TabSheet2)) {
        ShockwaveFlash1->Stop();
        ShockwaveFlash1->hide();
    }
    WebBrowser1->show();
}

void TfamInternetSearch2::lvSearchListDblClick(int row) { PlayItem(row); }
void TfamInternetSearch2::N9Click() { PlayItem(SelectedRow()); }

// ---------------------------------------------------------------------------------------
// Checking rows

void TfamInternetSearch2::lvSearchListSelectItem(const QItemSelection& selected,
                                                 const QItemSelection& deselected) {
    // Only the change: rows checked by "选择项目", "全选" or their boxes stay checked when
    // another row is clicked.
    const auto apply = [this](const QItemSelection& range, bool checked) {
        // Selection ranges are inclusive, so a range from row 2 to row 4 changes rows 2, 3 and 4.
        for (const QItemSelectionRange& r : range)
            for (int row = r.top(); row <= r.bottom(); ++row)
                FResults->SetChecked(row, checked);
    };
    apply(deselected, false);
    apply(selected, true);
}

void TfamInternetSearch2::N1Click() { FResults->SetAllChecked(true); }
void TfamInternetSearch2::N2Click() { FResults->SetAllChecked(false); }

void TfamInternetSearch2::chkSelectAllClick() {
    // Text that is not a number counts as 0.
    const auto number = [](const QComboBox* box) {
        bool ok = false;
        // For example "12" gives 12, while "x" or an empty box gives 0.
        const long long n = box->currentText().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    };
    // The range and the box's state go to the model as they are.
    FResults->CheckRange(number(cbxFrom), number(cbxTo), chkSelectAll->isChecked());
}

void TfamInternetSearch2::lvSearchListMouseMove(int row) {
    if (row < 0 || row >= FResults->Count()) return;
    const searchlib::TResultRow& r = FResults->Row(row);
    // The hover panel shows "[number]title".
    FStatus2[2]->setText("[" + FromGbk(r.No) + "]" + FromGbk(r.Title));
}

// ---------------------------------------------------------------------------------------
// To the player

void TfamInternetSearch2::NotifyPlayer() {
    // The reload message goes to a window of class TfrmChannel; when it cannot be posted, the
    // player program in the program folder is started with that folder as its working folder.
    if (winmsg::PostMessage(QStringLiteral("TfrmChannel"), winmsg::WM_RELOADCHANNELS, 0, 0)) return;
    const QString folder = FromGbk(FFiles.ProgramFolder());
    shellexec::StartProgram(folder + QStringLiteral("qolby"), {}, folder);
}

namespace {
// The catalogue object for a file of the program folder: its Path is the folder the resolver
// chose for changing that file.
void PointAt(TNetMediaClass& media, const std::string& fileName) {
    // For example "data/fav.tvc" gives the Path "data/"; a name without "/" gives an empty Path.
    const std::size_t slash = fileName.rfind('/');
    media.Path = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}
} // namespace

void TfamInternetSearch2::AddResultsToFav() {
    TUserFavMedia fav;
    // The favourites file's folder comes from the resolver for files that are changed.
    PointAt(fav, FFiles.Modify("fav.tvc"));
    try {
        // The current word, trimmed and in GBK, goes along with the rows.
        fav.AddToFav(FResults->ListRows(), ToGbk(cbxSearchWord->currentText().trimmed()));
    } catch (const std::exception& e) {
        // A failed write is reported and the player is not told to reload.
        QMessageBox::critical(this, U("互联网影音搜索工具(Zorvant)"), QString::fromLocal8Bit(e.what()));
        return;
    }
    NotifyPlayer();
}

void TfamInternetSearch2::btnPlayClick() {
    // Collecting everything checks all rows first; N11 uses the checks as the user left them.
    FResults->SetAllChecked(true);
    AddResultsToFav();
}

void TfamInternetSearch2::N10Click() { btnPlayClick(); }
void TfamInternetSearch2::N11Click() { AddResultsToFav(); }

void TfamInternetSearch2::N13Click() {
    TUserFavMedia fav;
    PointAt(fav, FFiles.Modify("fav.tvc"));
    // The player is told to reload only when the file was removed.
    if (fav.DeleteFavFile()) {
        QMessageBox::information(this, U("清除操作成功!"), U("已经在Telvora的播放器内,\n清除了以前收藏的所有搜索结果"));
        NotifyPlayer();
    } else {
        QMessageBox::information(this, U("清除操作失败!"), U("未能清除Telvora内的搜索结果"));
    }
}

void TfamInternetSearch2::N5Click() {
    const int row = SelectedRow();
    // Needs a selected row and a ShowSaveToFav handler.
    if (row < 0 || !ShowSaveToFav) return;
    int kind = 0;
    // Kind codes: songs 3, film 2, Flash and software 4, web 5; the lyrics kind keeps 0.
    if (rbtnS_mp3->isChecked())
        kind = 3;
    else if (rbtnS_Film->isChecked())
        kind = 2;
    else if (rbtnS_flash->isChecked() || rbtnS_soft->isChecked())
        kind = 4;
    else if (rbtnS_web->isChecked())
        kind = 5;
    const searchlib::TResultRow& r = FResults->Row(row);
    ShowSaveToFav(r.Title, r.URL, kind);
}

// ---------------------------------------------------------------------------------------
// To the download plan and the options

void TfamInternetSearch2::btnDownloadClick() {
    // The checked rows go to the download intake, then the download frame is shown when a handler
    // for it is set.
    DownloadIntake(FResults->CheckedRows());
    if (ShowDownloadFrame) ShowDownloadFrame();
}

void TfamInternetSearch2::N4Click() {
    const int row = SelectedRow();
    if (row < 0) return;
    // Only the selected row goes over, through the single-result intake.
    DownloadIntakeSelected(FResults->Row(row));
}

void TfamInternetSearch2::btnConfigClick() {
    // Without an options window the command does nothing.
    if (!FOptions) return;
    FOptions->show();
    FOptions->raise();
    FOptions->activateWindow();
}

void TfamInternetSearch2::N7Click() { btnConfigClick(); }

void TfamInternetSearch2::WebBrowser1TitleChange(const QString& title) {
    // The browser tab's caption follows the page title, replacing a movie name set by PlayFlash.
    PageControl1->setTabText(PageControl1->indexOf(TabSheet2), title);
}
