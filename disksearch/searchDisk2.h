// The search frame of the disk search tool: the locations, the name filter and the kinds of media
// to look for, the walk over the disks, the folder tree and the result table with its commands.
#pragma once

#include "disksearch/diskTable.h"
#include "disksearch/diskWalk.h"
#include "disksearch/fileOpr.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QStatusBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The caption of the tool's message boxes.
inline const QString kApplicationTitle = QStringLiteral("硬盘影音搜索工具(Zorvant)");

// One panel of the status bar: a line of text, clipped at the panel's edge. Setting the text
// only asks for a repaint of the panel; nothing else is laid out again.
class TStatusPanel : public QWidget {
    Q_OBJECT
public:
    explicit TStatusPanel(QWidget* parent = nullptr);
    const QString& text() const { return FText; }
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FText;
};

class TfamSearchDisk : public QFrame {
    Q_OBJECT
public:
    explicit TfamSearchDisk(QWidget* parent = nullptr);
    ~TfamSearchDisk() override;

    // Fills the location list: "所有硬盘", then the fixed disks and CD-ROM drives.
    void FillDrives();
    // Searches the chosen location (nothing while a walk runs): clears the results and walks the
    // drives, one drive, or a folder chosen earlier with "指定文件夹", on a thread of its own.
    void Search();
    // Walks one folder (its path's bytes without trailing "/"; "" is the root) into the results
    // collected already, entering the local disks mounted below it; nothing while a walk runs.
    void SearchFolder(const std::string& folder);

    // State for the window and for tests.
    bool Busy() const { return Walking(); }
    bool Walking() const { return FBusy || FWalker != nullptr; }
    bool StopRequested() const { return FStop; }
    bool FileCommandRunning() const { return FFileOpr != nullptr; }
    const std::vector<TDiskResult>& Results() const { return FResults; }
    TDiskRows* Rows() const { return FRows; }
    // The status text of panel 0 or 1.
    QString StatusText(int panel = 0) const;
    // Asks a running walk to stop (the window is closing).
    void RequestStop() { FStop = true; }

    // Components.
    QLabel* Label1 = nullptr; // "位 置"
    QComboBox* cbxDrivers = nullptr;
    QLabel* Label2 = nullptr; // "文件名"
    QComboBox* cbxFilename = nullptr;
    QCheckBox* chkAudio = nullptr;
    QCheckBox* chkVideo = nullptr;
    QCheckBox* chkPicture = nullptr;
    QToolButton* btnSearchStart = nullptr;
    QToolButton* btnSearchStop = nullptr;
    QToolButton* btnOpenFolder = nullptr;
    QTreeWidget* tvDirectory = nullptr;
    TDiskTable* lvDisk = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;  // "删除"
    QAction* N2 = nullptr;  // "移送到..."
    QAction* N3 = nullptr;  // "复制到..."
    QAction* N9 = nullptr;  // "全不选"
    QAction* N7 = nullptr;  // "全选"
    QAction* N10 = nullptr; // "播放"
    QAction* N8 = nullptr;  // "取消操作"
    QStatusBar* StatusBar1 = nullptr;

public slots:
    void btnSearchStartClick();
    void btnSearchStopClick();
    void cbxDriversCloseUp();
    void cbxFilenameKeyPress();
    void btnOpenFolderClick();
    void tvDirectoryClick();
    void N1Click();
    void N2Click();
    void N3Click();
    void N7Click();
    void N9Click();
    void N10Click();

protected:
    // Enter in the filter box goes to cbxFilenameKeyPress.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A walk has ended and its final status is shown.
    void WalkFinished();
    // The system's opener, given a file to play, has ended with this exit code.
    void FileOpened(int exitCode);

private:
    enum class TWalkKind { Drives, Folder };

    void lvDiskCustomDraw(QPainter& painter);
    void lvDiskMouseMove(QMouseEvent* event);
    void lvDiskMouseDown(QMouseEvent* event);

    void StartWalk(std::vector<TWalkRoot> roots, TWalkKind kind);
    // The walk's batches and its end, on the window's thread.
    void TakeBatch(std::uint64_t id, TWalkBatch&& batch);
    void WalkEnded(std::uint64_t id);
    QTreeWidgetItem* RootNode();
    void SetStatus(const QString& text);
    void FitPathColumn(int firstRow);
    int SelectedRow() const;
    std::string FullNameOf(int row) const;
    void OpenRow(int row);
    void RunFileCommand(bool (TFileOprClass::*command)(const std::string&), bool removesRow,
                        const QString& verb);
    void OpenerEnded(const std::string& fileName, int exitCode);

    std::vector<TDiskResult> FResults;
    std::unordered_set<std::string> FResultKeys;      // folder + name of every result, while FCheckTwice
    bool FCheckTwice = false;                         // a walk may find files collected already
    QHash<QByteArray, QTreeWidgetItem*> FFolderNodes; // the tree's node of each folder
    TDiskRows* FRows = nullptr;
    TStatusPanel* FStatusPanel0 = nullptr;
    TStatusPanel* FStatusPanel1 = nullptr;
    int FPathWidth = 100; // width of the column "路径"
    bool FBusy = false;
    std::atomic<bool> FStop{false};
    std::unique_ptr<TDiskWalker> FWalker;
    std::uint64_t FWalkId = 0;
    TWalkKind FWalkKind = TWalkKind::Drives;
    std::string FWalkFolder; // the first place of the walk, as the location list writes it
    QPointer<TFileOprClass> FFileOpr;
    // Whether the frame still lives, for the threads that wait on the system's opener.
    struct TLife {
        std::mutex Mutex;
        bool Alive = true;
    };
    std::shared_ptr<TLife> FLife = std::make_shared<TLife>();
};
