/*
 * Builds the main window of the internet media search tool and passes requests from a second
 * launch to a window that is already running. HandOverToRunningTool writes the word and kind into
 * "~search.ini" and posts WM_SEARCHREQUEST; the running window's TWindowClassServer receives it,
 * and SearchRequest reads the same file back. The constructor lays out a thin top strip, a stack
 * of two pages and a tab bar below them, then FormCreate builds the options dialog and both frames
 * before the message server starts listening. The tab bar and the stack follow each other both
 * ways, and closing or destroying the window calls CloseSearch on the search frame.
 */
#include "mediasearch/Isearch.h"
#include "mediasearch/download2.h"

#include "catalogue/winfile.h"
#include "mediasearch/Options.h"
#include "mediasearch/internetSearch2.h"
#include "mediasearch/save2fav.h"
#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/progdir.h"
#include "platform/skins.h"
#include "platform/winmsg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {
// Interface strings in this file are UTF-8 literals; text bound for "~search.ini" goes through GBK
// instead.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Gives the panel a margin-free vertical layout holding only `content`, so the content fills the
// page; it returns the content, not the panel, so the caller can keep it.
QWidget* Filled(QWidget* panel, QWidget* content) {
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(content);
    return content;
}
} // namespace

QString ApplicationTitle() { return U("互联网影音搜索工具(Zorvant)"); }

bool HandOverToRunningTool(const QStringList& arguments, const std::string& appDir) {
    const QString searchClass = QStringLiteral("TfrmISearch");
    // No window of that class means no running tool, and false tells the caller to open its own
    // window.
    if (!winmsg::FindWindow(searchClass)) return false;
    // Without arguments, "~search.ini" is left untouched and the running window is only raised.
    if (arguments.isEmpty()) return winmsg::PostMessage(searchClass, winmsg::WM_SEARCHREQUEST, kRaiseOnly, 0);
    const progfiles::TProgramFiles files(appDir.empty() ? progdir::ProgramFolder() : appDir);
    {
        // The block ends the ini object's life before the message is posted, so the file's update
        // is finished when the other window reads it.
        TIniFile ini(files.Modify("~search.ini"));
        ini.BeginUpdate();
        // Stored as GBK; SearchRequest turns it back with GbkToUtf8.
        ini.WriteString("searchword", "key", codec::Utf8ToGbk(arguments.at(0).toStdString()));
        // A code the tool does not know leaves the running tool's kind as it is.
        bool isNumber = false;
        // With one argument isNumber stays false, and 0 is written. A second argument " 3 " is
        // trimmed and becomes 3, while "abc" fails toInt and also writes 0.
        const int kind = arguments.size() > 1 ? arguments.at(1).trimmed().toInt(&isNumber) : 0;
        ini.WriteInteger("searchword", "kind", isNumber ? kind : 0);
        ini.EndUpdate();
    }
    // wParam 0 is not kRaiseOnly, so the receiver reads the ini.
    return winmsg::PostMessage(searchClass, winmsg::WM_SEARCHREQUEST, 0, 0);
}

TfrmISearch::TfrmISearch(const QStringList& arguments, const std::string& appDir, QWidget* parent)
    : QMainWindow(parent), FFiles(appDir.empty() ? progdir::ProgramFolder() : appDir) {
    setObjectName(QStringLiteral("frmISearch"));
    SkinData1 = new TSkinData(this);
    SkinData1->LoadFromFile(skins::PlayerSkinFile(FFiles));
    setWindowTitle(U("Kelvane软件-Searvix"));
    resize(760, 560);

    auto* central = new QWidget(this);
    auto* lay = new QVBoxLayout(central);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    pnlTop = new QWidget(central);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(4);
    lay->addWidget(pnlTop);
    Notebook1 = new QStackedWidget(central);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    pnlSearch = new QWidget;
    pnlSearch->setObjectName(QStringLiteral("pnlSearch"));
    pnlSearch->setWindowTitle(QStringLiteral("search")); // the page's caption
    pnlDownload = new QWidget;
    pnlDownload->setObjectName(QStringLiteral("pnlDownload"));
    pnlDownload->setWindowTitle(QStringLiteral("download"));
    // The order of the pages gives search index 0 and download index 1, the same order as the tabs
    // added below, so TabSet1Change can pass the tab index straight to the stack.
    Notebook1->addWidget(pnlSearch);
    Notebook1->addWidget(pnlDownload);
    lay->addWidget(Notebook1, 1);
    TabSet1 = new QTabBar(central);
    TabSet1->setObjectName(QStringLiteral("TabSet1"));
    TabSet1->setShape(QTabBar::RoundedSouth);
    TabSet1->addTab(U("影音搜索"));
    TabSet1->addTab(U("影音下载"));
    lay->addWidget(TabSet1);
    setCentralWidget(central);
    connect(TabSet1, &QTabBar::currentChanged, this, &TfrmISearch::TabSet1Change);
    connect(Notebook1, &QStackedWidget::currentChanged, this, &TfrmISearch::Notebook1PageChanged);

    // FormCreate runs before the server exists, so a request cannot reach SearchRequest while
    // famInternetSearch2 is still null.
    FormCreate(arguments);

    FServer = new winmsg::TWindowClassServer(QStringLiteral("TfrmISearch"), {winmsg::WM_SEARCHREQUEST}, this);
    connect(FServer, &winmsg::TWindowClassServer::MessageReceived, this,
            [this](int msg, qint64 wParam, qint64) {
                // Only wParam equal to kRaiseOnly skips the ini; any other value, including the
                // player's 0, loads word and kind.
                if (msg == winmsg::WM_SEARCHREQUEST) SearchRequest(wParam == kRaiseOnly);
            });
    FServer->Listen();
}

TfrmISearch::~TfrmISearch() {
    // A widget that is deleted gets no close event, so the search frame is also closed here.
    if (famInternetSearch2) famInternetSearch2->CloseSearch();
}

void TfrmISearch::FormCreate(const QStringList& arguments) {
    FFiles.WriteFolder("media");
    // The dialog is made first and kept hidden because both frames take it when they are
    // constructed.
    frmOptions = new TfrmOptions(FFiles, this);
    frmOptions->hide();
    // The download frame's place.
    famDownload = Filled(pnlDownload, new TfamDownload(FFiles, frmOptions, pnlDownload));
    // The frame's pointer is kept here already, so the return value of Filled is not needed.
    famInternetSearch2 = new TfamInternetSearch2(FFiles, frmOptions, pnlSearch);
    Filled(pnlSearch, famInternetSearch2);
    // The frame is made visible on its own page; the page shown stays as it is and the tab
    // "影音下载" shows it.
    famInternetSearch2->ShowDownloadFrame = [this] { famDownload->setVisible(true); };
    // The leading :: reaches the free function rather than this member of the same name; the
    // window becomes the parent of what it shows.
    famInternetSearch2->ShowSaveToFav = [this](const std::string& name, const std::string& url, int kind) {
        ::ShowSaveToFav(FFiles, this, name, url, kind);
    };
    famInternetSearch2->InitSearchFrame(arguments);
    // Appends the running executable's version text in brackets to the title set in the
    // constructor.
    setWindowTitle(windowTitle() + "[" +
                   QString::fromStdString(GetFileVersionText(QCoreApplication::applicationFilePath().toStdString())) +
                   "]");
    // Either call alone would bring the other along through the two connections; both are set so
    // the search page and its tab start out together.
    Notebook1->setCurrentIndex(0);
    TabSet1->setCurrentIndex(0);
}

void TfrmISearch::ShowPage(const QString& caption) {
    // A caption matches the windowTitle given to each page in the constructor; with no match the
    // page stays as it is.
    for (int i = 0; i < Notebook1->count(); ++i)
        if (Notebook1->widget(i)->windowTitle() == caption) Notebook1->setCurrentIndex(i);
}

void TfrmISearch::TabSet1Change(int index) { Notebook1->setCurrentIndex(index); }

void TfrmISearch::Notebook1PageChanged(int index) {
    // The check stops the loop: the tab's currentChanged would otherwise set the stack again.
    if (TabSet1->currentIndex() != index) TabSet1->setCurrentIndex(index);
}

void TfrmISearch::SearchRequest(bool raiseOnly) {
    if (!raiseOnly) {
        const TIniFile ini(FFiles.Read("~search.ini"));
        const std::string word = ini.ReadString("searchword", "key", "");
        // A missing key gives an empty word and kind 2; the kind reaches ApplyKindCode as text.
        const int kind = ini.ReadInteger("searchword", "kind", 2);
        famInternetSearch2->cbxSearchWord->setEditText(QString::fromStdString(codec::GbkToUtf8(word)));
        famInternetSearch2->ApplyKindCode(QString::number(kind));
    }
    // A minimized window is restored first, otherwise raising and activating it would not show it.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    famInternetSearch2->cbxSearchWord->setFocus();
}

void TfrmISearch::closeEvent(QCloseEvent* event) {
    // No worker outlives the window.
    famInternetSearch2->CloseSearch();
    QMainWindow::closeEvent(event);
}
