// The search frame of the disk search tool: the locations, the name filter and the kinds of media
// to look for, the walk over the disks, the folder tree and the result table with its commands.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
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

// One file found by a walk, as the file system gives it (bytes, UTF-8 by convention).
struct TDiskResult {
    std::string Name;     // the name as stored on disk
    std::string SizeText; // "3.50 MB"
    std::string Folder;   // the folder's path followed by one "/"
};

// The size text of the result table: megabytes (10^6 bytes) with two decimals and at most six
// significant digits, then " MB". The whole 64-bit size counts.
std::string DiskSizeText(std::int64_t bytes);

// The rows of the result table: each row shows one collected result and has its own check box.
// Rows appended during a walk wait until Flush(), so the view takes them in batches.
class TDiskRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDiskRows(const std::vector<TDiskResult>& results, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Clear();
    // Shows exactly the given results, in that order.
    void SetRows(const std::vector<int>& results);
    // Appends a row for the result at the next Flush().
    void Append(int result) { FPending.push_back(result); }
    bool HasPending() const { return !FPending.empty(); }
    void Flush();
    void RemoveRow(int row);
    void SetAllChecked(bool checked);
    bool IsChecked(int row) const { return FRows[static_cast<std::size_t>(row)].Checked; }
    // Index into the collected results of the row's file.
    int ResultOf(int row) const { return FRows[static_cast<std::size_t>(row)].Result; }
    // The row under the mouse is underlined (-1: none).
    void SetHotRow(int row);
    int HotRow() const { return FHotRow; }

private:
    struct TRow {
        int Result;
        bool Checked;
    };
    const std::vector<TDiskResult>& FResults;
    std::vector<TRow> FRows;
    std::vector<int> FPending;
    int FHotRow = -1;
};

// The result table: a read-only report view (rows of three columns under a header) that hands
// its custom drawing and mouse events to the frame's handlers.
class TDiskTable : public QTableView {
    Q_OBJECT
public:
    explicit TDiskTable(QWidget* parent = nullptr);

    std::function<void(QPainter&)> OnCustomDraw;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void(QMouseEvent*)> OnMouseDown;
    std::function<void()> OnMouseLeave;

    // Whether the point (viewport coordinates) lies on a row's check box.
    bool IsOnCheckBox(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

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

// The three file commands of the result table. Each takes a full file name (bytes) and tells
// whether it succeeded; failures show nothing.
class TFileOprClass {
public:
    // Asks "删除文件" and deletes the file on OK; false when the file is not there.
    bool DeleteFileAsk(const std::string& fileName);
    // Asks for a folder and moves the file there under its own name, never over another file.
    bool MoveFileTo(const std::string& fileName);
    // Asks for a folder and copies the file there under its own name, never over another file.
    bool CopyFileTo(const std::string& fileName);
};

class TfamSearchDisk : public QFrame {
    Q_OBJECT
public:
    explicit TfamSearchDisk(QWidget* parent = nullptr);
    ~TfamSearchDisk() override;

    // Fills the location list: "所有硬盘", then the fixed disks and CD-ROM drives.
    void FillDrives();
    // Searches the chosen location (nothing while a walk runs).
    void Search();
    // Walks one folder (path without trailing "/"; "" is the root) depth first into the results,
    // the folder tree and, while "所有影音" is selected, the table.
    void SearchFolder(const QString& folder);

    // State for the window and for tests.
    bool Busy() const { return FBusy; }
    bool Walking() const { return FWalkDepth > 0; }
    bool StopRequested() const { return FStop; }
    const std::vector<TDiskResult>& Results() const { return FResults; }
    TDiskRows* Rows() const { return FRows; }
    // The status text of panel 0 or 1 (panel 0 as last set, even when not yet painted).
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

private:
    struct TWalkRules;

    void lvDiskCustomDraw(QPainter& painter);
    void lvDiskMouseMove(QMouseEvent* event);
    void lvDiskMouseDown(QMouseEvent* event);

    void SearchFolderBytes(std::string path);
    int OpenSubfolder(const TWalkRules& rules, int parent, const char* name);
    void WalkFolder(const TWalkRules& rules, std::string& path, int fd, std::size_t depth);
    void AddResult(const std::string& name, std::int64_t size, const std::string& folder, bool firstInFolder);
    QTreeWidgetItem* RootNode();
    // Lets the window take waiting input; repaints the status and the table at most every few
    // milliseconds.
    void ProcessInput();
    void PaintProgress(bool everything);
    void SetStatus(const QString& text);
    void FitPathColumn(int firstRow);
    int SelectedRow() const;
    std::string FullNameOf(int row) const;
    void OpenRow(int row);

    std::vector<TDiskResult> FResults;
    TDiskRows* FRows = nullptr;
    TStatusPanel* FStatusPanel0 = nullptr;
    TStatusPanel* FStatusPanel1 = nullptr;
    QList<QTreeWidgetItem*> FPendingNodes; // folder nodes waiting for the next painting
    QString FStatus;
    int FPathWidth = 100; // width of the column "路径"
    bool FStatusDirty = false;
    QElapsedTimer FPaintClock;
    QElapsedTimer FBatchClock;
    bool FBusy = false;
    bool FStop = false;
    int FWalkDepth = 0;
    std::string FStatusFile;                           // the lower-cased name of the file the walk looks at
    bool FStatusIsFile = false;                        // the status is "正在搜索:" + FStatusFile
    std::vector<std::unique_ptr<char[]>> FListBuffers; // one listing buffer per level
};
