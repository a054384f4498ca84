#include "disksearch/searchDisk2.h"

#include "mediasearch/openpath.h"
#include "platform/drives.h"
#include "platform/endpoints.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDesktopServices>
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
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kAllDisks = QStringLiteral("所有硬盘");
const QString kAllMedia = QStringLiteral("所有影音");

constexpr std::array<std::string_view, 4> kAudioExtensions = {".mp3", ".wma", ".rm", ".wav"};
constexpr std::array<std::string_view, 5> kVideoExtensions = {".mpg", ".avi", ".rm", ".mpeg", ".asf"};

// During a walk the status is painted at most this often; new rows and folders join the table
// and the tree at most this often once the table is full on screen.
constexpr qint64 kPaintIntervalMs = 8;
constexpr qint64 kBatchIntervalMs = 250;

QString Decode(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string Encode(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// A folder path without its trailing separator; the root "/" becomes "".
std::string WithoutSeparator(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// The name in lower case. Plain ASCII names are folded byte by byte; other names go through
// Unicode case mapping.
void LowerNameInto(std::string& out, std::string_view name) {
    out.assign(name);
    bool ascii = true;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    if (!ascii) {
        const QByteArray lower =
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toUtf8();
        out.assign(lower.constData(), static_cast<std::size_t>(lower.size()));
    }
}

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// --- file commands ---------------------------------------------------------------------------

// A file (not a folder) of that name exists; a dangling link counts, it can still be removed.
bool FileExists(const std::string& fileName) {
    struct stat st {};
    return ::lstat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool WriteAllBytes(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyContents(int in, int out) {
    // In-kernel copy where the file systems allow it, plain reads and writes otherwise.
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n == 0) return true;
            if (n > 0) continue;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                return false;
            kernelCopy = false;
        }
        std::array<char, 1 << 16> buf{};
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !WriteAllBytes(out, buf.data(), static_cast<std::size_t>(n))) return false;
    }
}

// Copies a regular file to a new file; fails when the target exists. Mode and times are kept.
bool CopyFileExclusive(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = CopyContents(in, out);
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) ::unlink(target.c_str());
    return ok;
}

// Moves a file; fails when the target exists. Across file systems the file is copied and the
// original removed.
bool MoveFileNoReplace(const std::string& source, const std::string& target) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) return false;
        return ::rename(source.c_str(), target.c_str()) == 0;
    }
    if (errno != EXDEV) return false;
    if (!CopyFileExclusive(source, target)) return false;
    if (::unlink(source.c_str()) != 0) {
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

void ShowMessage(const QString& text) {
    QMessageBox::information(nullptr, kApplicationTitle, text);
}

} // namespace

std::string DiskSizeText(std::int64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::array<char, 64> buf{};
    int digits = 1; // digits before the decimal point
    for (double v = mb; v >= 10.0 && digits < 100; v /= 10.0)
        ++digits;
    if (digits > 6) {
        std::snprintf(buf.data(), buf.size(), "%.5E", mb);
        return std::string(buf.data()) + " MB";
    }
    // Six significant digits at most, then padded to two decimals.
    const int decimals = std::min(2, 6 - digits);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, mb);
    std::string text = buf.data();
    if (decimals == 0)
        text += ".00";
    else if (decimals == 1)
        text += "0";
    return text + " MB";
}

// --- TDiskRows -------------------------------------------------------------------------------

TDiskRows::TDiskRows(const std::vector<TDiskResult>& results, QObject* parent)
    : QAbstractTableModel(parent), FResults(results) {}

int TDiskRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDiskRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant TDiskRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TRow& row = FRows[static_cast<std::size_t>(index.row())];
    const TDiskResult& result = FResults[static_cast<std::size_t>(row.Result)];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return Decode(result.Name);
        case 1:
            return QString::fromStdString(result.SizeText);
        case 2:
            return Decode(result.Folder);
        default:
            return {};
        }
    case Qt::CheckStateRole:
        if (index.column() == 0) return row.Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::FontRole:
        if (index.row() == FHotRow) {
            QFont font;
            font.setUnderline(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

bool TDiskRows::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    FRows[static_cast<std::size_t>(index.row())].Checked =
        static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant TDiskRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0:
        return QStringLiteral("文档名");
    case 1:
        return QStringLiteral("文档大小");
    case 2:
        return QStringLiteral("路径");
    default:
        return {};
    }
}

Qt::ItemFlags TDiskRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

void TDiskRows::Clear() {
    SetRows({});
}

void TDiskRows::SetRows(const std::vector<int>& results) {
    beginResetModel();
    FRows.clear();
    FRows.reserve(results.size());
    for (int r : results)
        FRows.push_back({r, false});
    FPending.clear();
    FHotRow = -1;
    endResetModel();
}

void TDiskRows::Flush() {
    if (FPending.empty()) return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(FPending.size()) - 1);
    for (int r : FPending)
        FRows.push_back({r, false});
    FPending.clear();
    endInsertRows();
}

void TDiskRows::RemoveRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    FRows.erase(FRows.begin() + row);
    if (FHotRow == row)
        FHotRow = -1;
    else if (FHotRow > row)
        --FHotRow;
    endRemoveRows();
}

void TDiskRows::SetAllChecked(bool checked) {
    for (TRow& row : FRows)
        row.Checked = checked;
    if (!FRows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

void TDiskRows::SetHotRow(int row) {
    if (row == FHotRow) return;
    const int old = FHotRow;
    FHotRow = row;
    for (int r : {old, row})
        if (r >= 0 && r < rowCount()) emit dataChanged(index(r, 0), index(r, 2), {Qt::FontRole});
}

// --- TDiskTable ------------------------------------------------------------------------------

TDiskTable::TDiskTable(QWidget* parent) : QTableView(parent) {
    setMouseTracking(true);
}

void TDiskTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (OnCustomDraw) {
        QPainter painter(viewport());
        painter.translate(-viewport()->pos()); // the handler draws in the table's coordinates
        OnCustomDraw(painter);
    }
}

void TDiskTable::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    if (OnMouseMove) OnMouseMove(event);
}

void TDiskTable::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    if (OnMouseDown) OnMouseDown(event);
}

void TDiskTable::leaveEvent(QEvent* event) {
    QTableView::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave();
}

bool TDiskTable::IsOnCheckBox(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.column() != 0) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return box.contains(pos);
}

// --- TStatusPanel ----------------------------------------------------------------------------

TStatusPanel::TStatusPanel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TStatusPanel::setText(const QString& text) {
    if (text == FText) return;
    FText = text;
    update();
}

QSize TStatusPanel::sizeHint() const {
    return {100, fontMetrics().height() + 4};
}

void TStatusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     FText);
}

// --- TFileOprClass ---------------------------------------------------------------------------

bool TFileOprClass::DeleteFileAsk(const std::string& fileName) {
    if (!FileExists(fileName)) return false;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("删除文件"),
                    QStringLiteral("你确认要删除以下文件:") + QLatin1Char('\n') + Decode(fileName),
                    QMessageBox::Ok | QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok) return false;
    return ::unlink(fileName.c_str()) == 0;
}

bool TFileOprClass::MoveFileTo(const std::string& fileName) {
    const QString folder = openpath::SelectFolder(QStringLiteral("请指定要移动到目标文件夹"));
    if (folder.isEmpty()) return false;
    if (!FileExists(fileName)) return false;
    if (!MoveFileNoReplace(fileName, Encode(folder) + BaseName(fileName))) return false;
    ShowMessage(QStringLiteral("文件已经成功移送"));
    return true;
}

bool TFileOprClass::CopyFileTo(const std::string& fileName) {
    const QString folder = openpath::SelectFolder(QStringLiteral("请指定要复制到目标文件夹"));
    if (folder.isEmpty()) return false;
    if (!FileExists(fileName)) return false;
    if (!CopyFileExclusive(fileName, Encode(folder) + BaseName(fileName))) return false;
    ShowMessage(QStringLiteral("文件已经成功复制"));
    return true;
}

// --- TfamSearchDisk --------------------------------------------------------------------------

struct TfamSearchDisk::TWalkRules {
    std::vector<std::string_view> Extensions;
    std::string Filter; // UTF-8; empty: every name
    dev_t Device = 0;   // the walk stays on the file system it started on

    bool Matches(std::string_view lowerName) const {
        if (!Filter.empty() && lowerName.find(Filter) == std::string_view::npos) return false;
        const std::size_t dot = lowerName.rfind('.');
        if (dot == std::string_view::npos) return false;
        const std::string_view ext = lowerName.substr(dot);
        return std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end();
    }
};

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
    cbxFilename->setInsertPolicy(QComboBox::NoInsert);
    cbxFilename->addItem(QStringLiteral("*.*"));
    cbxFilename->setEditText(QStringLiteral("*.*"));
    cbxFilename->setMinimumWidth(110);
    // The filter is used as typed: completion must not change the case of what is typed, and
    // Enter is handled by cbxFilenameKeyPress alone.
    cbxFilename->completer()->setCaseSensitivity(Qt::CaseSensitive);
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
    btnSearchStop->setEnabled(false);
    btnOpenFolder = makeButton("btnOpenFolder", QStringLiteral("指定文件夹"));

    tvDirectory = new QTreeWidget(this);
    tvDirectory->setObjectName(QStringLiteral("tvDirectory"));
    tvDirectory->setHeaderHidden(true);
    tvDirectory->setColumnCount(1);

    FRows = new TDiskRows(FResults, this);
    lvDisk = new TDiskTable(this);
    lvDisk->setObjectName(QStringLiteral("lvDisk"));
    lvDisk->setModel(FRows);
    lvDisk->setShowGrid(false);
    lvDisk->setWordWrap(false);
    lvDisk->setCornerButtonEnabled(false);
    lvDisk->verticalHeader()->hide();
    lvDisk->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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
    lvDisk->setColumnWidth(2, 100);
    lvDisk->OnCustomDraw = [this](QPainter& painter) { lvDiskCustomDraw(painter); };
    lvDisk->OnMouseMove = [this](QMouseEvent* event) { lvDiskMouseMove(event); };
    lvDisk->OnMouseDown = [this](QMouseEvent* event) { lvDiskMouseDown(event); };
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
    connect(cbxDrivers, &QComboBox::activated, this, &TfamSearchDisk::cbxDriversCloseUp);
    connect(tvDirectory, &QTreeWidget::itemClicked, this, &TfamSearchDisk::tvDirectoryClick);
    connect(lvDisk, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(lvDisk->viewport()->mapToGlobal(pos)); });
    connect(N1, &QAction::triggered, this, &TfamSearchDisk::N1Click);
    connect(N2, &QAction::triggered, this, &TfamSearchDisk::N2Click);
    connect(N3, &QAction::triggered, this, &TfamSearchDisk::N3Click);
    connect(N7, &QAction::triggered, this, &TfamSearchDisk::N7Click);
    connect(N9, &QAction::triggered, this, &TfamSearchDisk::N9Click);
    connect(N10, &QAction::triggered, this, &TfamSearchDisk::N10Click);

    FPaintClock.start();
    FBatchClock.start();
}

TfamSearchDisk::~TfamSearchDisk() {
    qDeleteAll(FPendingNodes);
}

bool TfamSearchDisk::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cbxFilename->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            cbxFilenameKeyPress();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

QString TfamSearchDisk::StatusText(int panel) const {
    if (panel != 0) return FStatusPanel1->text();
    // The walk keeps the name of the file it looks at; the text is made when it is needed.
    return FStatusIsFile ? QStringLiteral("正在搜索:") + QString::fromStdString(FStatusFile) : FStatus;
}

void TfamSearchDisk::SetStatus(const QString& text) {
    FStatus = text;
    FStatusIsFile = false;
    FStatusDirty = true;
    if (FWalkDepth == 0) PaintProgress(true);
}

void TfamSearchDisk::PaintProgress(bool everything) {
    if (FStatusDirty) {
        FStatusPanel0->setText(StatusText(0));
        FStatusDirty = false;
    }
    // New rows and folders: at once while the table still has room for them on screen, else
    // in larger batches (the whole table is laid out and drawn again for every batch).
    const bool tableHasRoom =
        FRows->rowCount() * lvDisk->verticalHeader()->defaultSectionSize() < lvDisk->viewport()->height();
    if (everything || tableHasRoom || FBatchClock.hasExpired(kBatchIntervalMs)) {
        if (!FPendingNodes.empty()) {
            RootNode()->addChildren(FPendingNodes);
            FPendingNodes.clear();
        }
        if (FRows->HasPending()) {
            const int first = FRows->rowCount();
            FRows->Flush();
            FitPathColumn(first);
        }
        FBatchClock.restart();
    }
    FPaintClock.restart();
}

void TfamSearchDisk::ProcessInput() {
    if (FPaintClock.hasExpired(kPaintIntervalMs)) PaintProgress(false);
    QCoreApplication::processEvents();
}

void TfamSearchDisk::FitPathColumn(int firstRow) {
    // The widest folder text of the rows from firstRow on (the others are measured already),
    // kept between 100 and 330 pixels. Rows of one folder follow each other: each run of them
    // is measured once.
    constexpr int kMin = 100, kMax = 330;
    if (firstRow == 0) FPathWidth = kMin;
    if (FPathWidth < kMax) {
        const QFontMetrics metrics(lvDisk->font());
        const int padding =
            2 * (lvDisk->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvDisk) + 1) + 4;
        const std::string* previous = nullptr;
        for (int row = firstRow; row < FRows->rowCount() && FPathWidth < kMax; ++row) {
            const std::string& folder = FResults[static_cast<std::size_t>(FRows->ResultOf(row))].Folder;
            if (previous && *previous == folder) continue;
            previous = &folder;
            FPathWidth = std::max(FPathWidth, metrics.horizontalAdvance(Decode(folder)) + padding);
        }
        FPathWidth = std::min(FPathWidth, kMax);
    }
    if (lvDisk->columnWidth(2) != FPathWidth) lvDisk->setColumnWidth(2, FPathWidth);
}

void TfamSearchDisk::FillDrives() {
    cbxDrivers->clear();
    cbxDrivers->addItem(kAllDisks);
    for (const std::string& drive : drives::LocalDrives())
        cbxDrivers->addItem(Decode(drive));
    cbxDrivers->setCurrentIndex(0);
}

void TfamSearchDisk::Search() {
    // One walk at a time: a search never starts inside another walk.
    if (FBusy || FWalkDepth > 0) return;
    FBusy = true;

    FRows->Clear(); // the rows point into the results: they go first
    FitPathColumn(0);
    FResults.clear();
    tvDirectory->clear();
    qDeleteAll(FPendingNodes);
    FPendingNodes.clear();
    RootNode();

    FStop = false;
    btnSearchStart->setEnabled(false);
    btnSearchStop->setEnabled(true);
    lvDisk->setFocus();

    try {
        const QString location = cbxDrivers->currentText().trimmed();
        if (!location.isEmpty() && location != kAllDisks) {
            SetStatus(QStringLiteral("正在搜索") + location + QStringLiteral("文档..."));
            const std::string drive = Encode(location);
            if (drives::IsFixedOrCdRom(drive)) SearchFolderBytes(WithoutSeparator(drive));
        } else {
            SetStatus(QStringLiteral("开始搜索硬盘上所有的多媒体文档!"));
            for (const drives::TDrive& drive : drives::PresentDrives()) {
                SetStatus(QStringLiteral("正在搜索") + Decode(drive.MountPoint) + QStringLiteral("文档..."));
                if (drives::IsFixedOrCdRom(drive.Type)) SearchFolderBytes(WithoutSeparator(drive.MountPoint));
            }
        }
    } catch (const std::exception&) {
        // The search ends as after a stop.
    }

    RootNode()->setExpanded(true);
    SetStatus(QStringLiteral("硬盘上所有的多媒体文档搜索完毕!"));
    FBusy = false;
    btnSearchStart->setEnabled(true);
    btnSearchStop->setEnabled(false);
}

void TfamSearchDisk::SearchFolder(const QString& folder) {
    SearchFolderBytes(Encode(folder));
}

void TfamSearchDisk::SearchFolderBytes(std::string path) {
    TWalkRules rules;
    if (chkAudio->isChecked()) rules.Extensions.assign(kAudioExtensions.begin(), kAudioExtensions.end());
    if (chkVideo->isChecked())
        for (std::string_view ext : kVideoExtensions)
            if (std::find(rules.Extensions.begin(), rules.Extensions.end(), ext) == rules.Extensions.end())
                rules.Extensions.push_back(ext);
    QString filter = cbxFilename->currentText().trimmed();
    if (filter.contains(QStringLiteral("*.*"))) {
        filter.clear();
    } else {
        filter.remove(QLatin1Char('*'));
        filter.remove(QLatin1Char('.'));
    }
    rules.Filter = filter.toStdString();

    const int fd = ::open(path.empty() ? "/" : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return; // a folder that cannot be listed yields nothing
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    rules.Device = st.st_dev;

    ++FWalkDepth;
    try {
        WalkFolder(rules, path, fd, 0);
    } catch (...) {
        --FWalkDepth;
        PaintProgress(true);
        throw;
    }
    --FWalkDepth;
    PaintProgress(true);
}

int TfamSearchDisk::OpenSubfolder(const TWalkRules& rules, int parent, const char* name) {
    // Never through a symbolic link and never onto another file system. The kernel refuses
    // both in the one call where it can; elsewhere the folder's device is compared.
    static bool noOpenat2 = false;
    if (!noOpenat2) {
        struct open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, parent, name, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        noOpenat2 = true;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != rules.Device) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void TfamSearchDisk::WalkFolder(const TWalkRules& rules, std::string& path, int fd, std::size_t depth) {
    // One listing buffer per level of the walk, kept from walk to walk.
    constexpr std::size_t kBufferSize = 32 * 1024;
    if (FListBuffers.size() <= depth) FListBuffers.push_back(std::make_unique<char[]>(kBufferSize));
    char* const buffer = FListBuffers[depth].get();
    const std::size_t pathLength = path.size();
    std::string folder; // path + "/", made at the first match
    ssize_t filled = 0, pos = 0;
    for (;;) {
        if (FStop) break;
        if (pos >= filled) {
            // A listing that fails ends like a complete one.
            filled = ::getdents64(fd, buffer, kBufferSize);
            pos = 0;
            if (filled <= 0) break;
        }
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + pos);
        pos += entry->d_reclen;
        const char* name = entry->d_name;
        // "." and ".." name no file of the folder: they are no entries of it.
        if (IsDotEntry(name)) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            // A folder that cannot be opened is passed over.
            const int sub = OpenSubfolder(rules, fd, name);
            if (sub >= 0) {
                path += '/';
                path += name;
                WalkFolder(rules, path, sub, depth + 1); // closes `sub`
                path.resize(pathLength);
            }
        } else if (type != DT_UNKNOWN) {
            LowerNameInto(FStatusFile, name);
            FStatusIsFile = true;
            FStatusDirty = true;
            if (rules.Matches(FStatusFile)) {
                // The size of the file itself, through a link to a file; a link to a folder is
                // no file, and a file gone since the listing is passed over.
                struct stat st {};
                bool found = ::fstatat(fd, name, &st, 0) == 0;
                if (found && S_ISDIR(st.st_mode))
                    found = false;
                else if (!found)
                    found = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                if (found) {
                    const bool first = folder.empty();
                    if (first) folder = path + '/';
                    AddResult(name, st.st_size, folder, first);
                }
            }
        }
        ProcessInput();
    }
    ::close(fd);
}

QTreeWidgetItem* TfamSearchDisk::RootNode() {
    if (tvDirectory->topLevelItemCount() == 0) {
        // Collapsed while a walk adds folders under it (an open node has the whole tree laid
        // out again for every addition); opened when the search is over.
        auto* root = new QTreeWidgetItem(tvDirectory, QStringList(kAllMedia));
        tvDirectory->setCurrentItem(root);
    }
    return tvDirectory->topLevelItem(0);
}

void TfamSearchDisk::AddResult(const std::string& name, std::int64_t size, const std::string& folder,
                               bool firstInFolder) {
    FResults.push_back({name, DiskSizeText(size), folder});
    if (firstInFolder) {
        // The node joins the tree with the next painting, together with the others found
        // meanwhile.
        auto* node = new QTreeWidgetItem(QStringList(Decode(folder)));
        node->setData(0, Qt::UserRole, QByteArray::fromStdString(folder));
        FPendingNodes.push_back(node);
        if (FWalkDepth == 0) PaintProgress(true);
    }
    const QTreeWidgetItem* current = tvDirectory->currentItem();
    if (current && current->text(0).trimmed() == kAllMedia)
        FRows->Append(static_cast<int>(FResults.size() - 1));
}

// --- handlers --------------------------------------------------------------------------------

void TfamSearchDisk::btnSearchStartClick() {
    Search();
}

void TfamSearchDisk::btnSearchStopClick() {
    FStop = true;
}

void TfamSearchDisk::cbxDriversCloseUp() {
    // Stops a running search; starts one for the chosen location when none runs.
    FStop = true;
    Search();
}

void TfamSearchDisk::cbxFilenameKeyPress() {
    const QString text = cbxFilename->currentText().trimmed();
    if (!text.isEmpty() && cbxFilename->findText(text, Qt::MatchFixedString) < 0) {
        // findText with MatchFixedString compares without regard to case.
        const QString edit = cbxFilename->currentText();
        cbxFilename->addItem(text);
        cbxFilename->setEditText(edit);
    }
    btnSearchStart->click();
}

void TfamSearchDisk::btnOpenFolderClick() {
    if (FBusy || FWalkDepth > 0) return;
    const QString folder = openpath::SelectFolder(QStringLiteral("请指定要查看的文件夹"));
    if (folder.isEmpty()) return;
    int index = cbxDrivers->findText(folder, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        cbxDrivers->addItem(folder);
        index = cbxDrivers->count() - 1;
    }
    cbxDrivers->setCurrentIndex(index);
    SetStatus(QStringLiteral("正在搜索") + folder + QStringLiteral("文档..."));
    FStop = false; // a stop request left over from an earlier search does not apply to this one
    try {
        SearchFolderBytes(WithoutSeparator(Encode(folder)));
    } catch (const std::exception&) {
        // The folder search ends as after a stop.
    }
    if (tvDirectory->topLevelItemCount() > 0) RootNode()->setExpanded(true);
}

void TfamSearchDisk::tvDirectoryClick() {
    const QTreeWidgetItem* node = tvDirectory->currentItem();
    if (FResults.empty() || !node) return;
    std::vector<int> rows;
    if (node->text(0).trimmed() == kAllMedia) {
        rows.resize(FResults.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<int>(i);
    } else {
        const QByteArray folder = node->data(0, Qt::UserRole).toByteArray();
        for (std::size_t i = 0; i < FResults.size(); ++i)
            if (FResults[i].Folder ==
                std::string_view(folder.constData(), static_cast<std::size_t>(folder.size())))
                rows.push_back(static_cast<int>(i));
    }
    FRows->SetRows(rows);
    FitPathColumn(0);
}

void TfamSearchDisk::lvDiskCustomDraw(QPainter& painter) {
    if (FRows->rowCount() > 0) return;
    const QFontMetrics metrics(painter.font());
    const QString lines[] = {QStringLiteral("本功能可以自动收集电脑里所有"), QStringLiteral("影音文档！"),
                             QStringLiteral("搜索前请选择要搜索的磁盘盘符。")};
    int top = 40;
    for (const QString& line : lines) {
        painter.drawText(QRect(20, top, metrics.horizontalAdvance(line) + 1, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, line);
        top += 20;
    }
}

void TfamSearchDisk::lvDiskMouseMove(QMouseEvent* event) {
    const QModelIndex index = lvDisk->indexAt(event->position().toPoint());
    FRows->SetHotRow(index.isValid() ? index.row() : -1);
    if (!index.isValid()) {
        lvDisk->viewport()->unsetCursor();
        return;
    }
    lvDisk->viewport()->setCursor(Qt::PointingHandCursor);
    const TDiskResult& result = FResults[static_cast<std::size_t>(FRows->ResultOf(index.row()))];
    SetStatus(QStringLiteral("文件夹：") + Decode(result.Folder));
}

void TfamSearchDisk::lvDiskMouseDown(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = lvDisk->indexAt(pos);
    // A press on a row's check box only checks or unchecks it.
    if (!index.isValid() || lvDisk->IsOnCheckBox(pos)) return;
    OpenRow(index.row());
}

int TfamSearchDisk::SelectedRow() const {
    const QModelIndexList rows = lvDisk->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::string TfamSearchDisk::FullNameOf(int row) const {
    const TDiskResult& result = FResults[static_cast<std::size_t>(FRows->ResultOf(row))];
    return result.Folder + result.Name;
}

void TfamSearchDisk::OpenRow(int row) {
    if (row < 0 || row >= FRows->rowCount()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(Decode(FullNameOf(row))));
}

void TfamSearchDisk::N1Click() {
    const int row = SelectedRow();
    if (row < 0) return;
    // The row is followed through the dialogs: the table may change while they are shown.
    const QPersistentModelIndex index = FRows->index(row, 0);
    TFileOprClass opr;
    if (opr.DeleteFileAsk(FullNameOf(row)) && index.isValid()) FRows->RemoveRow(index.row());
}

void TfamSearchDisk::N2Click() {
    const int row = SelectedRow();
    if (row < 0) return;
    const QPersistentModelIndex index = FRows->index(row, 0);
    TFileOprClass opr;
    if (opr.MoveFileTo(FullNameOf(row)) && index.isValid()) FRows->RemoveRow(index.row());
}

void TfamSearchDisk::N3Click() {
    const int row = SelectedRow();
    if (row < 0) return;
    TFileOprClass opr;
    opr.CopyFileTo(FullNameOf(row));
}

void TfamSearchDisk::N7Click() {
    FRows->SetAllChecked(true);
}

void TfamSearchDisk::N9Click() {
    FRows->SetAllChecked(false);
}

void TfamSearchDisk::N10Click() {
    OpenRow(SelectedRow());
}
