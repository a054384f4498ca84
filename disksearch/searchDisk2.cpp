/*
 * Collects media files on disk and shows them in a folder tree beside a result table. A search
 * picks its roots (every fixed or CD drive, one drive, or a chosen folder) and hands them to a
 * TDiskWalker on its own thread. The walker posts batches back to the window's thread, where
 * TakeBatch appends them to FResults, adds a tree node per new folder and appends table rows that
 * hold indexes into FResults. Each walk gets a fresh FWalkId, so batches and end notices of an
 * older walk are dropped. Context menu commands run one TFileOprClass at a time, and a file is
 * played by spawning xdg-open and waiting for it on a detached thread.
 */
#include "disksearch/searchDisk2.h"

#include "disksearch/fileOpr.h"
#include "mediasearch/openpath.h"
#include "platform/drives.h"
#include "platform/endpoints.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, handed to posix_spawnp so the opener runs with the same variables as
// this program.
extern char** environ;

namespace {

// The first location entry, compared with the location text in Search; it carries no stored path
// bytes.
const QString kAllDisks = QStringLiteral("所有硬盘");
// The tree root's text; tvDirectoryClick recognises the root by it.
const QString kAllMedia = QStringLiteral("所有影音");
const QString kFinishedDisks = QStringLiteral("硬盘上所有的多媒体文档搜索完毕!");

// The location list keeps each place's path as bytes, exactly as chosen, and whether it is a
// drive or a folder chosen with "指定文件夹".
constexpr int kPathRole = Qt::UserRole;
// Set true only by btnOpenFolderClick; drive entries leave it unset, so toBool() gives false for
// them.
constexpr int kIsFolderRole = Qt::UserRole + 1;

// File and folder names are kept as the bytes the file system gives; this is how they are shown.
QString Decode(const std::string& bytes) {
    return DisplayName(bytes);
}

std::string Encode(const QString& text) {
    // Used only when a location entry has no stored bytes: the shown text is turned back into a
    // file name with Qt's file name encoding.
    return QFile::encodeName(text).toStdString();
}

// A folder path without its trailing separator; the root "/" becomes "".
std::string WithoutSeparator(std::string path) {
    // Example: "/media/disk/" becomes "/media/disk", and "/" becomes "". A path without a trailing
    // separator is returned unchanged.
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

// --- TStatusPanel ----------------------------------------------------------------------------

TStatusPanel::TStatusPanel(QWidget* parent) : QWidget(parent) {
    // The height is fixed at the one text line that sizeHint asks for.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TStatusPanel::setText(const QString& text) {
    // An unchanged text causes no repaint, which matters when progress reports arrive every few
    // hundred milliseconds.
    if (text == FText) return;
    FText = text;
    update();
}

QSize TStatusPanel::sizeHint() const {
    // One text line plus 4 pixels, the same height as a table row; the width of 100 is only a
    // hint.
    return {100, fontMetrics().height() + 4};
}

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The text is inset 2 pixels at each side and kept to one line, so it is cut at the panel's
    // edge instead of wrapping.
    painter.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     FText);
}

// --- TfamSearchDisk --------------------------------------------------------------------------

TfamSearchDisk::TfamSearchDisk(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("famSearchDisk"));

    Label1 = new QLabel(QStringLiteral("位 置"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbxDrivers = new QComboBox(this);
    cbxDrivers->setObjectName(QStringLiteral("cbxDrivers"));
    cbxDrivers->setMinimumWidth(150);
    cbxDrivers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Label2 = new QLabel(QStringLiteral("文件名"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    cbxFilename = new QComboBox(this);
    cbxFilename->setObjectName(QStringLiteral("cbxFilename"));
    cbxFilename->setEditable(true);
    // Typed filters join the list only through cbxFilenameKeyPress.
    cbxFilename->setInsertPolicy(QComboBox::NoInsert);
    cbxFilename->addItem(QStringLiteral("*.*"));
    cbxFilename->setEditText(QStringLiteral("*.*"));
    cbxFilename->setMinimumWidth(110);
    // The filter is used as typed: completion must not change the case of what is typed, and
    // Enter is handled by cbxFilenameKeyPress alone.
    cbxFilename->completer()->setCaseSensitivity(Qt::CaseSensitive);
    // A user's keys reach the box or its edit, whichever has the focus.
    cbxFilename->installEventFilter(this);
    cbxFilename->lineEdit()->installEventFilter(this);

    chkAudio = new QCheckBox(QStringLiteral("搜索音频文档"), this);
    chkAudio->setObjectName(QStringLiteral("chkAudio"));
    chkAudio->setChecked(true);
    chkVideo = new QCheckBox(QStringLiteral("搜索视频文档"), this);
    chkVideo->setObjectName(QStringLiteral("chkVideo"));
    chkVideo->setChecked(true);
    chkPicture = new QCheckBox(QStringLiteral("搜索图片"), this);
    chkPicture->setObjectName(QStringLiteral("chkPicture"));

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto makeButton = [&](const char* name, const QString& caption) {
        auto* button = new QToolButton(toolBar);
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        toolBar->addWidget(button);
        return button;
    };
    btnSearchStart = makeButton("btnSearchStart", QStringLiteral("开始搜索"));
    btnSearchStop = makeButton("btnSearchStop", QStringLiteral("停止搜索"));
    // Stop is enabled only while a walk runs: the walk starters enable it and WalkEnded disables
    // it.
    btnSearchStop->setEnabled(false);
    btnOpenFolder = makeButton("btnOpenFolder", QStringLiteral("指定文件夹"));

    tvDirectory = new QTreeWidget(this);
    tvDirectory->setObjectName(QStringLiteral("tvDirectory"));
    tvDirectory->setHeaderHidden(true);
    tvDirectory->setColumnCount(1);

    // The rows refer to FResults by index (ResultOf), so rows must be cleared or rebuilt before
    // FResults loses entries.
    FRows = new TDiskRows(FResults, this);
    lvDisk = new TDiskTable(this);
    lvDisk->setObjectName(QStringLiteral("lvDisk"));
    lvDisk->setModel(FRows);
    lvDisk->setShowGrid(false);
    lvDisk->setWordWrap(false);
    lvDisk->setCornerButtonEnabled(false);
    lvDisk->verticalHeader()->hide();
    lvDisk->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height of one text line plus 4 pixels, so rows are not measured one by one.
    lvDisk->verticalHeader()->setDefaultSectionSize(lvDisk->fontMetrics().height() + 4);
    lvDisk->horizontalHeader()->setHighlightSections(false);
    lvDisk->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lvDisk->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDisk->setSelectionMode(QAbstractItemView::SingleSelection);
    lvDisk->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDisk->setContextMenuPolicy(Qt::CustomContextMenu);
    lvDisk->horizontalHeader()->setStretchLastSection(false);
    lvDisk->setColumnWidth(0, 160);
    lvDisk->setColumnWidth(1, 100);
    // Column 2 holds the folder; FitPathColumn resizes it as rows arrive.
    lvDisk->setColumnWidth(2, 100);
    lvDisk->OnCustomDraw = [this](QPainter& painter) { lvDiskCustomDraw(painter); };
    lvDisk->OnMouseMove = [this](QMouseEvent* event) { lvDiskMouseMove(event); };
    lvDisk->OnMouseDown = [this](QMouseEvent* event) { lvDiskMouseDown(event); };
    // Undoes what lvDiskMouseMove set: the hot row and the hand cursor.
    lvDisk->OnMouseLeave = [this] {
        FRows->SetHotRow(-1);
        lvDisk->viewport()->unsetCursor();
    };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const auto makeItem = [&](const char* name, const QString& caption) {
        QAction* action = PopupMenu1->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    N1 = makeItem("N1", QStringLiteral("删除"));
    N2 = makeItem("N2", QStringLiteral("移送到..."));
    N3 = makeItem("N3", QStringLiteral("复制到..."));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N4"));
    N9 = makeItem("N9", QStringLiteral("全不选"));
    N7 = makeItem("N7", QStringLiteral("全选"));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N5"));
    N10 = makeItem("N10", QStringLiteral("播放"));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N6"));
    N8 = makeItem("N8", QStringLiteral("取消操作")); // only closes the menu

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    FStatusPanel0 = new TStatusPanel(StatusBar1);
    FStatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    FStatusPanel0->setFixedWidth(420);
    FStatusPanel1 = new TStatusPanel(StatusBar1);
    FStatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    FStatusPanel1->setText(QStringLiteral("Kelvane软件工作室") + QStringLiteral("(") +
                           QString::fromStdString(endpoints::Endpoints().HomePage) + QStringLiteral(")"));
    // An Ignored width lets this panel take whatever is left beside the 420-pixel panel, its text
    // cut if it does not fit.
    FStatusPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar1->addWidget(FStatusPanel0);
    StatusBar1->addWidget(FStatusPanel1, 1);

    // Layout: the search controls on top, the folder tree beside the table, the status bar.
    auto* controls = new QHBoxLayout;
    controls->addWidget(Label1);
    controls->addWidget(cbxDrivers);
    controls->addSpacing(8);
    controls->addWidget(Label2);
    controls->addWidget(cbxFilename);
    controls->addStretch(1);
    auto* tools = new QHBoxLayout;
    tools->addWidget(toolBar);
    tools->addWidget(chkAudio);
    tools->addWidget(chkVideo);
    tools->addWidget(chkPicture);
    tools->addStretch(1);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->addWidget(tvDirectory);
    splitter->addWidget(lvDisk);
    // Extra width goes to the table; the tree keeps its share.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({180, 500});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(controls);
    layout->addLayout(tools);
    layout->addWidget(splitter, 1);
    layout->addWidget(StatusBar1);

    connect(btnSearchStart, &QToolButton::clicked, this, &TfamSearchDisk::btnSearchStartClick);
    connect(btnSearchStop, &QToolButton::clicked, this, &TfamSearchDisk::btnSearchStopClick);
    connect(btnOpenFolder, &QToolButton::clicked, this, &TfamSearchDisk::btnOpenFolderClick);
    // activated fires on every choice the user makes, even when the same entry is chosen again, so
    // re-choosing an entry starts a new search.
    connect(cbxDrivers, &QComboBox::activated, this, &TfamSearchDisk::cbxDriversCloseUp);
    connect(tvDirectory, &QTreeWidget::itemClicked, this, &TfamSearchDisk::tvDirectoryClick);
    // The requested position is in viewport coordinates, so it is mapped from the viewport to the
    // screen.
    connect(lvDisk, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(lvDisk->viewport()->mapToGlobal(pos)); });
    connect(N1, &QAction::triggered, this, &TfamSearchDisk::N1Click);
    connect(N2, &QAction::triggered, this, &TfamSearchDisk::N2Click);
    connect(N3, &QAction::triggered, this, &TfamSearchDisk::N3Click);
    connect(N7, &QAction::triggered, this, &TfamSearchDisk::N7Click);
    connect(N9, &QAction::triggered, this, &TfamSearchDisk::N9Click);
    connect(N10, &QAction::triggered, this, &TfamSearchDisk::N10Click);
}

TfamSearchDisk::~TfamSearchDisk() {
    {
        // An opener's answer that comes later is dropped.
        const std::lock_guard lock(FLife->Mutex);
        // Opener threads check Alive under the same mutex before posting, so after this block none
        // of them posts to the frame.
        FLife->Alive = false;
    }
    // A walk still running ends before the frame goes; its last batches are dropped.
    FStop = true;
    FWalker.reset();
}

bool TfamSearchDisk::eventFilter(QObject* watched, QEvent* event) {
    // Both the box and its line edit are watched, because either may hold the focus when Enter is
    // pressed.
    if ((watched == cbxFilename || watched == cbxFilename->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Taken here, so the other of the two never sees this key.
            cbxFilenameKeyPress();
            // Returning true consumes the key, so the combo box's own Enter handling never runs.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

QString TfamSearchDisk::StatusText(int panel) const {
    // Panel 0 is the search status; any other number gives the fixed right-hand text.
    return panel != 0 ? FStatusPanel1->text() : FStatusPanel0->text();
}

void TfamSearchDisk::SetStatus(const QString& text) {
    FStatusPanel0->setText(text);
}

void TfamSearchDisk::FitPathColumn(int firstRow) {
    // The widest folder text of the rows from firstRow on (the others are measured already),
    // kept between 100 and 330 pixels. Rows of one folder follow each other: each run of them
    // is measured once.
    constexpr int kMin = 100, kMax = 330;
    // Measuring from row 0 starts over at the minimum, as after a clear or a new row list. With a
    // focus frame margin of 1, padding is 2*(1+1)+4 = 8, so a 35-character ASCII folder at 7
    // pixels each gives 245+8 = 253 pixels.
    if (firstRow == 0) FPathWidth = kMin;
    // Once the width reaches 330, no rows are measured, since new rows can no longer widen the
    // column.
    if (FPathWidth < kMax) {
        const QFontMetrics metrics(lvDisk->font());
        const int padding =
            2 * (lvDisk->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvDisk) + 1) + 4;
        // Plain ASCII folders (most of them) are measured from the advances of their characters,
        // without laying the text out; the pixel or two of kerning this leaves out is within the
        // padding.
        std::array<int, 128> advance{};
        // Only printable ASCII 32 to 126 gets an advance; any other byte sends the whole folder to
        // Qt's layout below.
        for (int c = 32; c < 127; ++c)
            advance[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
        const auto width = [&](const std::string& folder) {
            int sum = 0;
            for (const char c : folder) {
                const auto u = static_cast<unsigned char>(c);
                // A control byte or any byte of 127 or above (for example part of a UTF-8
                // sequence) means the folder is decoded and measured as a whole.
                if (u < 32 || u >= 127) return metrics.horizontalAdvance(Decode(folder));
                sum += advance[u];
            }
            return sum;
        };
        const std::string* previous = nullptr;
        for (int row = firstRow; row < FRows->rowCount() && FPathWidth < kMax; ++row) {
            const std::string& folder = FResults[static_cast<std::size_t>(FRows->ResultOf(row))].Folder;
            // Only neighbouring rows are compared, so a folder that comes back after others is
            // measured again, which gives the same width.
            if (previous && *previous == folder) continue;
            previous = &folder;
            FPathWidth = std::max(FPathWidth, width(folder) + padding);
        }
        FPathWidth = std::min(FPathWidth, kMax);
    }
    // The width is set only when it changes, sparing the table a new layout per batch.
    if (lvDisk->columnWidth(2) != FPathWidth) lvDisk->setColumnWidth(2, FPathWidth);
}

void TfamSearchDisk::FillDrives() {
    cbxDrivers->clear();
    cbxDrivers->addItem(kAllDisks);
    for (const std::string& drive : drives::LocalDrives()) {
        cbxDrivers->addItem(Decode(drive));
        // The drive's bytes are stored beside its decoded text; Search walks the bytes, not the
        // shown name.
        cbxDrivers->setItemData(cbxDrivers->count() - 1, QByteArray::fromStdString(drive), kPathRole);
    }
    cbxDrivers->setCurrentIndex(0);
}

QTreeWidgetItem* TfamSearchDisk::RootNode() {
    if (tvDirectory->topLevelItemCount() == 0) {
        // Collapsed while a walk adds folders under it (an open node has the whole tree laid
        // out again for every addition); opened when the walk is over.
        auto* root = new QTreeWidgetItem(tvDirectory, QStringList(kAllMedia));
        // Making the root current is what lets TakeBatch put new results straight into the table.
        tvDirectory->setCurrentItem(root);
    }
    return tvDirectory->topLevelItem(0);
}

void TfamSearchDisk::Search() {
    // One walk at a time: a search never starts inside another walk.
    if (Walking()) return;
    FBusy = true;

    // Clearing the rows first and measuring with no rows resets the folder column to 100 before
    // FResults is emptied.
    FRows->Clear(); // the rows point into the results: they go first
    FitPathColumn(0);
    FResults.clear();
    FResultKeys.clear();
    FCheckTwice = false; // one walk never finds a file twice
    FFolderNodes.clear();
    tvDirectory->clear();
    RootNode();

    // Cleared only here, when no walk runs; when cbxDriversCloseUp sets FStop during a walk,
    // Search returns above and the running walk sees the stop.
    FStop = false;
    btnSearchStart->setEnabled(false);
    btnSearchStop->setEnabled(true);
    btnOpenFolder->setEnabled(false); // no folder walk inside this one
    lvDisk->setFocus();

    std::vector<TWalkRoot> roots;
    TWalkKind kind = TWalkKind::Drives;
    const QString location = cbxDrivers->currentText().trimmed();
    // An empty location or the all-disks entry searches every present fixed or CD drive.
    if (!location.isEmpty() && location != kAllDisks) {
        SetStatus(QStringLiteral("正在搜索") + location + QStringLiteral("文档..."));
        // The path as it was chosen: a folder's name may begin or end with blanks.
        const QByteArray stored = cbxDrivers->currentData(kPathRole).toByteArray();
        const std::string path = stored.isEmpty() ? Encode(location) : stored.toStdString();
        if (cbxDrivers->currentData(kIsFolderRole).toBool()) {
            kind = TWalkKind::Folder;
            // A folder root keeps its bytes both without and with the trailing separator, and the
            // walk kind makes the end status name the folder.
            roots.push_back({WithoutSeparator(path), path, true});
        } else if (drives::IsFixedOrCdRom(path)) {
            roots.push_back({WithoutSeparator(path), path, false});
        }
        // Any other location (a removable or missing drive) is not searched.
    } else {
        SetStatus(QStringLiteral("开始搜索硬盘上所有的多媒体文档!"));
        for (const drives::TDrive& drive : drives::PresentDrives())
            if (drives::IsFixedOrCdRom(drive.Type))
                roots.push_back({WithoutSeparator(drive.MountPoint), drive.MountPoint, false});
    }
    // With no roots (a removable or missing drive), StartWalk ends the walk at once and the
    // finished message is shown.
    StartWalk(std::move(roots), kind);
}

void TfamSearchDisk::SearchFolder(const std::string& folder) {
    if (Walking()) return;
    // The folder's results join those collected already.
    FStop = false; // a stop request left over from an earlier search does not apply to this one
    btnSearchStart->setEnabled(false);
    btnSearchStop->setEnabled(true);
    btnOpenFolder->setEnabled(false);
    RootNode();
    // The files collected already may be found again.
    if (!FCheckTwice && !FResults.empty()) {
        // Built once, from the first folder walk that follows collected results; later batches add
        // their keys as they arrive. The key is folder plus name, the full file name. Only the
        // next Search clears the flag.
        FCheckTwice = true;
        FResultKeys.reserve(FResults.size());
        for (const TDiskResult& result : FResults)
            FResultKeys.insert(result.Folder + result.Name);
    }
    // Example: "/a/b/" walks as "/a/b" and "/a/b/"; the root "/" as "" and "/".
    const std::string path = WithoutSeparator(folder);
    StartWalk({{path, path + "/", true}}, TWalkKind::Folder);
}

void TfamSearchDisk::StartWalk(std::vector<TWalkRoot> roots, TWalkKind kind) {
    FWalkKind = kind;
    // Each walk gets a new id before it starts; a batch or end notice carrying an older id is
    // dropped.
    ++FWalkId;
    if (roots.empty()) {
        // Called directly, not queued, so the buttons and status are reset before StartWalk
        // returns.
        WalkEnded(FWalkId);
        return;
    }
    const std::uint64_t id = FWalkId;
    // Only the first root's location is kept; the end status of a folder walk names it.
    FWalkFolder = roots.front().Location;
    // The rules are built from the check box and filter values as they are at the start, so
    // changing those controls does not affect a walk already running.
    FWalker = std::make_unique<TDiskWalker>(
        TWalkRules::Make(chkAudio->isChecked(), chkVideo->isChecked(),
                         cbxFilename->currentText().trimmed().toStdString()),
        std::move(roots), FStop,
        // On the walk's thread: everything goes to the window's thread as it is.
        [this, id](TWalkBatch&& batch) {
            // Queued to the frame's thread, so TakeBatch runs on the window's thread, each batch
            // moved along and posted in the order the walker sends them.
            QMetaObject::invokeMethod(
                this, [this, id, batch = std::move(batch)]() mutable { TakeBatch(id, std::move(batch)); },
                Qt::QueuedConnection);
        },
        [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { WalkEnded(id); }, Qt::QueuedConnection);
        });
    FWalker->Start();
}

void TfamSearchDisk::TakeBatch(std::uint64_t id, TWalkBatch&& batch) {
    // A batch left from an earlier walk, delivered after a new one started, is ignored.
    if (id != FWalkId) return;
    switch (batch.Status) {
    case TWalkBatch::TStatus::Location:
        // A location text is file name bytes and is decoded; a file status text is read as UTF-8.
        SetStatus(QStringLiteral("正在搜索") + Decode(batch.StatusText) + QStringLiteral("文档..."));
        break;
    case TWalkBatch::TStatus::File:
        SetStatus(QStringLiteral("正在搜索:") + QString::fromStdString(batch.StatusText));
        break;
    case TWalkBatch::TStatus::None:
        break;
    }
    if (batch.Results.empty()) return;

    QTreeWidgetItem* root = RootNode();
    // While a single folder's node is current, new results are kept and given tree nodes but not
    // added to the table; clicking a node shows them.
    const bool toTable = tvDirectory->currentItem() == root;
    QList<QTreeWidgetItem*> newNodes;
    const std::string* lastFolder = nullptr;
    for (TDiskResult& result : batch.Results) {
        // A file is collected once, even when its folder is chosen again.
        if (FCheckTwice && !FResultKeys.insert(result.Folder + result.Name).second) continue;
        // Results of one folder come together, so the node lookup runs only when the folder
        // changes.
        if (!lastFolder || *lastFolder != result.Folder) {
            const QByteArray key = QByteArray::fromStdString(result.Folder);
            if (!FFolderNodes.contains(key)) {
                auto* node = new QTreeWidgetItem(QStringList(Decode(result.Folder)));
                node->setToolTip(0, node->text(0)); // a long path is cut short in the tree
                node->setData(0, Qt::UserRole, key);
                newNodes.push_back(node);
                // New nodes are made without a parent and added under the root in one call after
                // the loop, not one by one.
                FFolderNodes.insert(key, node);
            }
        }
        FResults.push_back(std::move(result));
        // Points at the stored copy, because result has been moved from; it is read at the next
        // step before the next push_back can move the vector.
        lastFolder = &FResults.back().Folder;
        // Rows are queued here and added together by Flush below.
        if (toTable) FRows->Append(static_cast<int>(FResults.size() - 1));
    }
    if (!newNodes.isEmpty()) root->addChildren(newNodes);
    if (FRows->HasPending()) {
        // The row count before the flush is the first new row, so only the new rows are measured.
        const int first = FRows->rowCount();
        FRows->Flush();
        FitPathColumn(first);
    }
}

void TfamSearchDisk::WalkEnded(std::uint64_t id) {
    if (id != FWalkId) return;
    if (FWalker) {
        // Waits for the walker's thread before it is destroyed.
        FWalker->Wait();
        FWalker.reset();
    }
    // What happened, in the status: a stop, the end of a folder or of the disks.
    if (FStop)
        SetStatus(QStringLiteral("搜索已停止!"));
    else if (FWalkKind == TWalkKind::Folder)
        SetStatus(QStringLiteral("文件夹") + Decode(FWalkFolder) + QStringLiteral("中的多媒体文档搜索完毕!"));
    else
        SetStatus(kFinishedDisks);
    // The root opens only now; while the walk ran it stayed closed so additions did not relay out
    // the whole tree.
    RootNode()->setExpanded(true);
    FBusy = false;
    btnSearchStart->setEnabled(true);
    btnSearchStop->setEnabled(false);
    btnOpenFolder->setEnabled(true);
    // Sent at every end: a finished walk, a stop, or a walk that had no roots.
    emit WalkFinished();
}

// --- handlers --------------------------------------------------------------------------------

void TfamSearchDisk::btnSearchStartClick() {
    Search();
}

void TfamSearchDisk::btnSearchStopClick() {
    // Only the flag is set; the walker ends and its end notice resets the buttons and status.
    FStop = true;
}

void TfamSearchDisk::cbxDriversCloseUp() {
    // Stops a running search; starts one for the chosen location when none runs.
    FStop = true;
    Search();
}

void TfamSearchDisk::cbxFilenameKeyPress() {
    const QString text = cbxFilename->currentText().trimmed();
    // Only text not yet listed in any letter case is added: with "*.mp3" listed, "*.MP3" is not
    // added again.
    if (!text.isEmpty() && cbxFilename->findText(text, Qt::MatchFixedString) < 0) {
        // findText with MatchFixedString compares without regard to case.
        const QString edit = cbxFilename->currentText();
        cbxFilename->addItem(text);
        cbxFilename->setEditText(edit);
    }
    // click() does nothing while the button is disabled, so during a walk Enter only adds the
    // filter.
    btnSearchStart->click();
}

void TfamSearchDisk::btnOpenFolderClick() {
    if (Walking()) return;
    // The folder's own bytes: its name need not be UTF-8.
    const std::string folder = openpath::SelectFolderBytes(QStringLiteral("请指定要查看的文件夹"));
    // Checked again because the dialog runs the event loop, where a walk may have begun.
    if (folder.empty() || Walking()) return;
    const QByteArray path = QByteArray::fromStdString(folder);
    const QString shown = Decode(folder);
    int index = -1;
    for (int i = 0; i < cbxDrivers->count() && index < 0; ++i) {
        const QByteArray stored = cbxDrivers->itemData(i, kPathRole).toByteArray();
        // The all-disks entry has no bytes and is compared by text; every other entry is compared
        // by its stored bytes.
        if (stored.isEmpty() ? cbxDrivers->itemText(i) == shown : stored == path) index = i;
    }
    if (index < 0) {
        cbxDrivers->addItem(shown);
        index = cbxDrivers->count() - 1;
    }
    cbxDrivers->setItemData(index, path, kPathRole);
    // A drive entry chosen again as a folder is marked a folder from now on, so a later Search
    // walks it as one.
    cbxDrivers->setItemData(index, true, kIsFolderRole);
    cbxDrivers->setCurrentIndex(index);
    SetStatus(QStringLiteral("正在搜索") + shown + QStringLiteral("文档..."));
    // Folder results are added to those already collected rather than replacing them.
    SearchFolder(folder);
}

void TfamSearchDisk::tvDirectoryClick() {
    const QTreeWidgetItem* node = tvDirectory->currentItem();
    if (FResults.empty() || !node) return;
    std::vector<int> rows;
    // The root is told apart from folder nodes by its text.
    if (node->text(0).trimmed() == kAllMedia) {
        rows.resize(FResults.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<int>(i);
    } else {
        // A folder node carries its folder's bytes, which are compared with each result's folder
        // as stored.
        const QByteArray folder = node->data(0, Qt::UserRole).toByteArray();
        for (std::size_t i = 0; i < FResults.size(); ++i)
            if (FResults[i].Folder ==
                std::string_view(folder.constData(), static_cast<std::size_t>(folder.size())))
                rows.push_back(static_cast<int>(i));
    }
    // The table is rebuilt from the chosen rows, so the folder column is measured again from row
    // 0.
    FRows->SetRows(rows);
    FitPathColumn(0);
}

void TfamSearchDisk::lvDiskCustomDraw(QPainter& painter) {
    // The hint is drawn only over an empty table.
    if (FRows->rowCount() > 0) return;
    const QFontMetrics metrics(painter.font());
    const QString lines[] = {QStringLiteral("本功能可以自动收集电脑里所有"), QStringLiteral("影音文档！"),
                             QStringLiteral("搜索前请选择要搜索的磁盘盘符。")};
    int top = 40;
    for (const QString& line : lines) {
        // Each line gets a box just wide enough for its text, the first at y=40 and each next one
        // 20 pixels lower.
        painter.drawText(QRect(20, top, metrics.horizontalAdvance(line) + 1, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, line);
        top += 20;
    }
}

void TfamSearchDisk::lvDiskMouseMove(QMouseEvent* event) {
    // The position is taken in viewport coordinates, matching indexAt.
    const QModelIndex index = lvDisk->indexAt(event->position().toPoint());
    FRows->SetHotRow(index.isValid() ? index.row() : -1);
    if (!index.isValid()) {
        lvDisk->viewport()->unsetCursor();
        return;
    }
    lvDisk->viewport()->setCursor(Qt::PointingHandCursor);
    // Hovering a row replaces the status with that row's folder, over any walk status.
    const TDiskResult& result = FResults[static_cast<std::size_t>(FRows->ResultOf(index.row()))];
    SetStatus(QStringLiteral("文件夹：") + Decode(result.Folder));
}

void TfamSearchDisk::lvDiskMouseDown(QMouseEvent* event) {
    // Only the left button opens a file; the right one brings up the menu through the context menu
    // signal.
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = lvDisk->indexAt(pos);
    // A press on a row's check box only checks or unchecks it.
    if (!index.isValid() || lvDisk->IsOnCheckBox(pos)) return;
    OpenRow(index.row());
}

int TfamSearchDisk::SelectedRow() const {
    const QModelIndexList rows = lvDisk->selectionModel()->selectedRows();
    // Selection is single, so the first selected row is the only one.
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::string TfamSearchDisk::FullNameOf(int row) const {
    const TDiskResult& result = FResults[static_cast<std::size_t>(FRows->ResultOf(row))];
    // The full name is the folder bytes followed directly by the name bytes.
    return result.Folder + result.Name;
}

void TfamSearchDisk::OpenRow(int row) {
    if (row < 0 || row >= FRows->rowCount()) return;
    const std::string fileName = FullNameOf(row);
    struct stat st {};
    // lstat is used, so a symbolic link whose target is gone still counts as present; only a name
    // that is absent is reported as missing.
    if (::lstat(fileName.c_str(), &st) != 0) {
        QMessageBox::warning(this, kApplicationTitle,
                             fileopr::FailureText({TFileOprResult::TKind::Missing, ENOENT, {}},
                                                  QStringLiteral("播放"), fileName));
        return;
    }
    // The system's opener plays it. The address carries the name's bytes as they are on disk,
    // percent-encoded, so a name that is not UTF-8 still names the file.
    std::string address =
        "file://" + QByteArray::fromStdString(fileName).toPercentEncoding("/").toStdString();
    std::string program = "xdg-open";
    char* const argv[] = {program.data(), address.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener reads from /dev/null, not this program's input; its output goes where this
    // program's goes.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks xdg-open up on the PATH; a nonzero result, as when it cannot be found, is
    // shown below.
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        QMessageBox::warning(this, kApplicationTitle,
                             QStringLiteral("系统中没有可以打开这个文件的程序，无法播放。\n"
                                            "请安装播放器和桌面的文件打开工具(xdg-utils):\n") +
                                 Decode(fileName));
        return;
    }
    // The opener may take a while to find a program; its answer comes back to the window.
    std::thread([this, pid, fileName, life = FLife] {
        int status = 0;
        // A wait interrupted by a signal is retried.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A normal exit gives its code; death by a signal gives 128 plus its number, so SIGKILL
        // (9) gives 137.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const std::lock_guard lock(life->Mutex);
        // The check and the post happen under the lock the destructor takes, so a frame being
        // destroyed gets no new call.
        if (life->Alive)
            QMetaObject::invokeMethod(
                this, [this, fileName, code] { OpenerEnded(fileName, code); }, Qt::QueuedConnection);
    }).detach();
}

void TfamSearchDisk::OpenerEnded(const std::string& fileName, int exitCode) {
    // Every opener result is reported through the signal; only a nonzero one also brings up a
    // warning.
    emit FileOpened(exitCode);
    if (exitCode == 0) return;
    QMessageBox::warning(this, kApplicationTitle,
                         QStringLiteral("系统没能打开这个文件(xdg-open 的退出码是 %1)，"
                                        "可能没有能播放这种文件的程序:\n")
                                 .arg(exitCode) +
                             Decode(fileName));
}

void TfamSearchDisk::RunFileCommand(bool (TFileOprClass::*command)(const std::string&), bool removesRow,
                                    const QString& verb) {
    const int row = SelectedRow();
    // With no selected row, nothing happens.
    if (row < 0) return;
    // Non-null from the moment a command is created until its Done handler clears it.
    if (FFileOpr) {
        // One file command at a time; the user is told why nothing happens.
        QMessageBox::information(this, kApplicationTitle,
                                 QStringLiteral("上一个文件操作还没有完成，请等它完成后再") + verb +
                                     QStringLiteral("。"));
        return;
    }
    // The row is followed through the dialogs and the work: the table may change meanwhile.
    const QPersistentModelIndex index = FRows->index(row, 0);
    const std::string fileName = FullNameOf(row);
    // The name after the last separator, shown in the status texts.
    const QString name = Decode(fileName.substr(fileName.rfind('/') + 1));
    auto* opr = new TFileOprClass(this);
    FFileOpr = opr;
    connect(opr, &TFileOprClass::Progress, this, [this, verb, name](qint64 done, qint64 total) {
        // A total of zero or less shows 100. Example: 50 MB of 200 MB gives 50*100/200 = 25%.
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        SetStatus(QStringLiteral("正在") + verb + QLatin1Char(' ') + name +
                  QStringLiteral(": %1% (").arg(percent) + QString::fromStdString(DiskSizeText(done)) +
                  QStringLiteral(" / ") + QString::fromStdString(DiskSizeText(total)) + QStringLiteral(")"));
    });
    // deleteLater is used because Done is emitted by the object being freed.
    connect(opr, &TFileOprClass::Done, this, [this, opr, index, removesRow, verb, name](bool ok) {
        SetStatus(QStringLiteral("文件") + verb +
                  (ok ? QStringLiteral("完毕: ") : QStringLiteral("没有完成: ")) + name);
        // The row is removed only after a delete or move succeeded and only if it is still in the
        // table.
        if (ok && removesRow && index.isValid()) FRows->RemoveRow(index.row());
        FFileOpr = nullptr;
        opr->deleteLater();
    });
    // A command that ended at once sends no Done, so the slot is cleared and the object deleted
    // here.
    if (!(opr->*command)(fileName)) {
        FFileOpr = nullptr;
        delete opr;
        return;
    }
    // If Done has already run and cleared FFileOpr, the ongoing-work text is not written over the
    // final status.
    if (FFileOpr == opr && opr->Running())
        SetStatus(QStringLiteral("正在") + verb + QLatin1Char(' ') + name + QStringLiteral("..."));
}

void TfamSearchDisk::N1Click() {
    // Delete and move remove the row on success; copy leaves it.
    RunFileCommand(&TFileOprClass::DeleteFileAsk, true, QStringLiteral("删除"));
}

void TfamSearchDisk::N2Click() {
    RunFileCommand(&TFileOprClass::MoveFileTo, true, QStringLiteral("移送"));
}

void TfamSearchDisk::N3Click() {
    RunFileCommand(&TFileOprClass::CopyFileTo, false, QStringLiteral("复制"));
}

void TfamSearchDisk::N7Click() {
    // Checks every row; unchecking is N9Click.
    FRows->SetAllChecked(true);
}

void TfamSearchDisk::N9Click() {
    FRows->SetAllChecked(false);
}

void TfamSearchDisk::N10Click() {
    // With no selection SelectedRow gives -1, which OpenRow rejects.
    OpenRow(SelectedRow());
}
