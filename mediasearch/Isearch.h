// The main window of the media search tool: the search frame on the page "search", the download
// frame on the page "download", the tab strip below them, and the requests of a running player.
#pragma once

#include "platform/progfiles.h"

#include <QMainWindow>
#include <QStringList>

class QStackedWidget;
class QTabBar;
class QWidget;
class TfamInternetSearch2;
class TfrmOptions;
class TSkinData;

namespace winmsg {
class TWindowClassServer;
}

// The tool's title, shown on its message boxes.
QString ApplicationTitle();

// When a search tool runs already (for this user): hands it the command line's word and kind
// as the player does ("~search.ini" and WM_SEARCHREQUEST; without arguments it is only brought
// to the front) and returns true. `appDir`: the program folder (empty: the running program's).
bool HandOverToRunningTool(const QStringList& arguments, const std::string& appDir = std::string());

// WM_SEARCHREQUEST's first parameter: 0 (the player's) reads "~search.ini"; kRaiseOnly only
// brings the window to the front.
inline constexpr qint64 kRaiseOnly = 1;

class TfrmISearch : public QMainWindow {
    Q_OBJECT
public:
    // `appDir`: the program folder (empty: the running program's); `arguments`: the command line
    // without the program (the word and the kind code).
    explicit TfrmISearch(const QStringList& arguments = QStringList(), const std::string& appDir = std::string(),
                         QWidget* parent = nullptr);
    ~TfrmISearch() override;

    void FormCreate(const QStringList& arguments);
    void TabSet1Change(int index);
    void Notebook1PageChanged(int index);
    // WM_SEARCHREQUEST: the word and the kind from "~search.ini" (unless `raiseOnly`), and the
    // window to the front.
    void SearchRequest(bool raiseOnly = false);
    // Shows the page of that caption ("search", "download").
    void ShowPage(const QString& caption);

    const progfiles::TProgramFiles& Files() const { return FFiles; }

    QWidget* pnlTop = nullptr;
    QTabBar* TabSet1 = nullptr;
    QStackedWidget* Notebook1 = nullptr;
    QWidget* pnlSearch = nullptr;
    QWidget* pnlDownload = nullptr;
    QWidget* famDownload = nullptr; // holds the place of the download frame
    TfamInternetSearch2* famInternetSearch2 = nullptr;
    TfrmOptions* frmOptions = nullptr;
    // The window's skin: the one the player chose.
    TSkinData* SkinData1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    progfiles::TProgramFiles FFiles;
    winmsg::TWindowClassServer* FServer = nullptr;
};
