// The search frame of the media search tool: the word box and the kinds, the result list, the
// built-in browser and player, and the hand-over of results to the player's favourites, the
// save-to-favourites dialog and the download plan.
#pragma once

#include "mediasearch/SearchLib.h"
#include "mediasearch/searchresults.h"
#include "platform/progfiles.h"

#include <QFrame>
#include <QItemSelection>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QTreeView;
class QWidget;
class TfrmOptions;
class TShockwaveFlash;
class TWebBrowser;
class TWindowsMediaPlayer;

// Posts calls to the thread of a QObject (the window thread) as queued invocations.
class TQtWindowThread : public searchlib::TWindowThread {
public:
    explicit TQtWindowThread(QObject* context) : FContext(context) {}
    void Post(std::function<void()> call) override;

private:
    QObject* FContext;
};

class TfamInternetSearch2 : public QFrame, private searchlib::TSearchView {
    Q_OBJECT
public:
    TfamInternetSearch2(const progfiles::TProgramFiles& files, TfrmOptions* options, QWidget* parent = nullptr);
    ~TfamInternetSearch2() override;

    // Operations.
    void InitSearchFrame(const QStringList& arguments);
    void CreateMediaPlayer();
    void SaveKeywords();
    // A kind code of the player ("2" film, "3" songs, "4" Flash; others change nothing).
    void ApplyKindCode(const QString& code);
    void PlayItem(int row);
    void PlayURL(const QString& url);
    void AddResultsToFav();
    // Stops the search and the size checks and waits for them (the window closes).
    void CloseSearch();
    // The lyrics page for a word (GBK).
    static QString LyricsURL(const std::string& word);

    // Handlers.
    void btnSearchClick();
    void btnStopSearchClick();
    void SearchDone() override;
    void cbxSearchWordExit();
    void cbxSearchWordKeyPress();
    void N1Click();
    void N2Click();
    void chkSelectAllClick();
    void N5Click();
    void btnPlayClick();
    void N10Click();
    void N11Click();
    void N13Click();
    void btnDownloadClick();
    void N4Click();
    void btnConfigClick();
    void N7Click();
    void N9Click();
    void lvSearchListDblClick(int row);
    void lvSearchListMouseMove(int row);
    // Rows whose selection changed take it as their check; the other rows keep theirs.
    void lvSearchListSelectItem(const QItemSelection& selected, const QItemSelection& deselected);
    void WebBrowser1TitleChange(const QString& title);

    // Hooks a test or the window may replace: handing an address to the system (the
    // allow-list applies), asking the save-to-favourites dialog, making the download frame
    // visible.
    std::function<bool(const QString&)> OpenWithSystem;
    std::function<void(const std::string& name, const std::string& url, int kind)> ShowSaveToFav;
    std::function<void()> ShowDownloadFrame;

    const searchlib::TSearchRunner& Runner() const { return *FRunner; }
    TSearchResultModel* Results() const { return FResults; }
    bool HasPlayer = false;

    // Controls (designed names).
    QComboBox* cbxSearchWord = nullptr;
    QRadioButton* rbtnS_mp3 = nullptr;
    QRadioButton* rbtnS_Film = nullptr;
    QRadioButton* rbtnS_flash = nullptr;
    QRadioButton* rbtnS_soft = nullptr;
    QRadioButton* rbtnS_web = nullptr;
    QRadioButton* rbtn_sword = nullptr;
    QPushButton* btnSearch = nullptr;
    QPushButton* btnStopSearch = nullptr;
    QToolButton* btnPlay = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnConfig = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QTreeView* lvSearchList = nullptr;
    TWebBrowser* WebBrowser1 = nullptr;
    // Flash movies play on the browser tab in the suite's Flash engine, which takes the
    // browser's place there while a movie shows (made at the first movie).
    TShockwaveFlash* ShockwaveFlash1 = nullptr;
    QStatusBar* StatusBar2 = nullptr;
    QCheckBox* chkSelectAll = nullptr;
    QComboBox* cbxFrom = nullptr;
    QComboBox* cbxTo = nullptr;
    QProgressBar* pbVerity = nullptr;
    QWidget* pnlwmp = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr; // the drop-down of btnPlay
    TWindowsMediaPlayer* MediaPlayer = nullptr;

    // The panels of the two status bars.
    QLabel* StatusBar1Panel(int i) const { return FStatus1[i]; }
    QLabel* StatusBar2Panel(int i) const { return FStatus2[i]; }

signals:
    void SearchFinished();

private:
    // The search view, on the window thread.
    void ClearResults() override;
    void AddRow(const searchlib::TResultRow& row) override;
    void AddRows(const std::vector<searchlib::TResultRow>& rows) override;
    int RowCount() const override;
    int FindRow(const std::string& no) const override;
    void DeleteRow(int index) override;
    void SetRowSize(int index, const std::string& sizeText) override;
    void SetStatus(const std::string& text) override;
    void SetRange(const std::string& from, const std::string& to) override;
    void SetVerifyProgress(int maximum, int position) override;
    void EnableSearchButton() override;

    void BuildControls();
    // Plays a Flash movie on the browser tab; false when the Flash engine is not installed.
    bool PlayFlash(const QString& url);
    // The browser takes its place on the browser tab again (a movie there stops).
    void ShowBrowser();
    int SelectedRow() const;
    void NotifyPlayer();

    progfiles::TProgramFiles FFiles;
    TfrmOptions* FOptions;
    TSearchResultModel* FResults = nullptr;
    QLabel* FStatus1[2] = {};
    QLabel* FStatus2[4] = {};
    TQtWindowThread FWindowThread{this};
    std::unique_ptr<searchlib::TSearchRunner> FRunner;
};
