#include "mediasearch/openpath.h"

#include "platform/codec.h"

#include <QAbstractItemModel>
#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// The picker's folder tree: the file system's folders from the root down, listed by their names'
// bytes (a name need not be UTF-8: GBK names from old discs and archives, stray bytes), each
// folder's subfolders read when it is first opened. Hidden folders (names beginning with ".") are
// left out; links to folders are folders. Names are shown as the disk search tool shows them and
// sorted as a person reads them (numbers by value, without regard to case). The folders read so
// far are watched: the tree follows what is made, removed or renamed in them.
class TFolderTreeModel : public QAbstractItemModel {
public:
    explicit TFolderTreeModel(QObject* parent = nullptr);
    ~TFolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The root folder "/".
    QModelIndex RootIndex() const;
    // The folder of an absolute path (bytes), reading the folders on the way; invalid when the
    // tree has no such folder.
    QModelIndex IndexOf(const std::string& path);
    // The path (bytes) of a folder of the tree: "/" for the root, else without a trailing "/".
    std::string PathOf(const QModelIndex& index) const;
    // A folder is opened in the view: read again unless its changes are followed anyway.
    void Opened(const QModelIndex& index);

private:
    struct TNode {
        std::string Name; // bytes; empty for the root
        QString Text;
        TNode* Parent = nullptr;
        int Row = 0;
        bool Listed = false;
        bool Watched = false; // its changes are reported
        std::vector<std::unique_ptr<TNode>> Children;
    };
    struct TEntry {
        std::string Name;
        QString Text;
    };

    TNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(TNode* node) const;
    std::string PathOf(const TNode* node) const;
    std::vector<TEntry> ReadFolder(const std::string& path) const;
    void List(TNode* node);
    // Reads a folder's subfolders again when they were read before.
    void Refresh(TNode* node);
    static void Renumber(TNode* node);
    // The folder of the path among those read, without reading any.
    TNode* FindListed(const std::string& path) const;
    bool Watch(const std::string& path);
    void AddListed(const TNode* node, std::set<std::string>& paths) const;
    void TakeEvents();
    void RefreshChanged();

    TNode FTop; // holds the root, the one top-level folder
    TNode* FRoot = nullptr;
    QCollator FCollator;
    mutable QIcon FFolderIcon, FDriveIcon;
    int FNotify = -1;
    QSocketNotifier* FNotifier = nullptr;
    std::unordered_map<int, std::string> FWatched; // watch -> folder
    std::set<std::string> FChanged;                // folders to read again
    QTimer FChangeTimer;
};

namespace {

QString ShownName(std::string_view bytes) {
    const std::string text = codec::FileNameToUtf8(bytes);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The components of an absolute path; "." and empty ones dropped, ".." taken back.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        pos = end + 1;
    }
    return parts;
}

} // namespace

TFolderTreeModel::TFolderTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    // Numbers by value and without regard to case, as the system's file dialogs sort.
    FCollator.setNumericMode(true);
    FCollator.setCaseSensitivity(Qt::CaseInsensitive);

    auto root = std::make_unique<TNode>();
    root->Text = QStringLiteral("/");
    root->Parent = &FTop;
    FRoot = root.get();
    FTop.Children.push_back(std::move(root));
    FTop.Listed = true;

    FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FNotify >= 0) {
        FNotifier = new QSocketNotifier(FNotify, QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] { TakeEvents(); });
    }
    // A burst of changes (a copy filling a folder) is read once.
    FChangeTimer.setSingleShot(true);
    FChangeTimer.setInterval(50);
    connect(&FChangeTimer, &QTimer::timeout, this, [this] { RefreshChanged(); });
}

TFolderTreeModel::~TFolderTreeModel() {
    delete FNotifier;
    if (FNotify >= 0) ::close(FNotify);
}

TFolderTreeModel::TNode* TFolderTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : const_cast<TNode*>(&FTop);
}

QModelIndex TFolderTreeModel::IndexOf(TNode* node) const {
    return node == &FTop ? QModelIndex() : createIndex(node->Row, 0, node);
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const TNode* node = NodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->Children.size())) return {};
    return createIndex(row, 0, node->Children[static_cast<std::size_t>(row)].get());
}

QModelIndex TFolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexOf(NodeOf(child)->Parent);
}

int TFolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(NodeOf(parent)->Children.size());
}

int TFolderTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool TFolderTreeModel::hasChildren(const QModelIndex& parent) const {
    // A folder not read yet may have subfolders.
    const TNode* node = NodeOf(parent);
    return !node->Listed || !node->Children.empty();
}

bool TFolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    return !NodeOf(parent)->Listed;
}

void TFolderTreeModel::fetchMore(const QModelIndex& parent) {
    List(NodeOf(parent));
}

QVariant TFolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TNode* node = NodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->Text;
    case Qt::DecorationRole: {
        QIcon& icon = node == FRoot ? FDriveIcon : FFolderIcon;
        if (icon.isNull())
            icon = QFileIconProvider().icon(node == FRoot ? QAbstractFileIconProvider::Drive
                                                          : QAbstractFileIconProvider::Folder);
        return icon;
    }
    default:
        return {};
    }
}

Qt::ItemFlags TFolderTreeModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QModelIndex TFolderTreeModel::RootIndex() const {
    return IndexOf(FRoot);
}

std::string TFolderTreeModel::PathOf(const TNode* node) const {
    if (node == FRoot || node == &FTop) return "/";
    std::string path;
    for (; node != FRoot; node = node->Parent)
        path.insert(0, "/" + node->Name);
    return path;
}

std::string TFolderTreeModel::PathOf(const QModelIndex& index) const {
    return index.isValid() ? PathOf(NodeOf(index)) : std::string();
}

std::vector<TFolderTreeModel::TEntry> TFolderTreeModel::ReadFolder(const std::string& path) const {
    std::vector<TEntry> entries;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return entries; // unreadable: no subfolders to show
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue; // ".", ".." and hidden folders
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) entries.push_back({name, ShownName(name)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [this](const TEntry& a, const TEntry& b) {
        const int order = FCollator.compare(a.Text, b.Text);
        return order != 0 ? order < 0 : a.Name < b.Name;
    });
    return entries;
}

void TFolderTreeModel::Renumber(TNode* node) {
    int row = 0;
    for (const auto& child : node->Children)
        child->Row = row++;
}

void TFolderTreeModel::List(TNode* node) {
    if (node->Listed) return;
    const std::string path = PathOf(node);
    std::vector<TEntry> entries = ReadFolder(path);
    node->Listed = true;
    node->Watched = Watch(path);
    if (entries.empty()) {
        // The expander goes: the folder has no subfolders.
        const QModelIndex index = IndexOf(node);
        emit dataChanged(index, index);
        return;
    }
    beginInsertRows(IndexOf(node), 0, static_cast<int>(entries.size()) - 1);
    for (TEntry& entry : entries) {
        auto child = std::make_unique<TNode>();
        child->Name = std::move(entry.Name);
        child->Text = std::move(entry.Text);
        child->Parent = node;
        node->Children.push_back(std::move(child));
    }
    Renumber(node);
    endInsertRows();
}

void TFolderTreeModel::Refresh(TNode* node) {
    if (!node->Listed) return;
    const std::vector<TEntry> entries = ReadFolder(PathOf(node));
    const QModelIndex parent = IndexOf(node);
    // Gone: the folders not read again (the subfolders read below them go with them).
    std::set<std::string> names;
    for (const TEntry& entry : entries)
        names.insert(entry.Name);
    for (int row = static_cast<int>(node->Children.size()) - 1; row >= 0; --row) {
        int first = row;
        while (first >= 0 && !names.count(node->Children[static_cast<std::size_t>(first)]->Name))
            --first;
        if (first == row) continue;
        beginRemoveRows(parent, first + 1, row);
        node->Children.erase(node->Children.begin() + first + 1, node->Children.begin() + row + 1);
        Renumber(node);
        endRemoveRows();
        row = first + 1;
    }
    // New: both lists are in the same order, so the folders kept are a part of the new list in
    // its order and each run of new ones goes in before the next kept one.
    std::size_t at = 0;
    for (std::size_t i = 0; i < entries.size();) {
        if (at < node->Children.size() && node->Children[at]->Name == entries[i].Name) {
            ++at;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < entries.size() &&
               !(at < node->Children.size() && node->Children[at]->Name == entries[end].Name))
            ++end;
        const auto count = static_cast<int>(end - i);
        beginInsertRows(parent, static_cast<int>(at), static_cast<int>(at) + count - 1);
        for (std::size_t k = i; k < end; ++k) {
            auto child = std::make_unique<TNode>();
            child->Name = entries[k].Name;
            child->Text = entries[k].Text;
            child->Parent = node;
            node->Children.insert(node->Children.begin() + static_cast<std::ptrdiff_t>(at++),
                                  std::move(child));
        }
        Renumber(node);
        endInsertRows();
        i = end;
    }
    if (node->Children.empty()) emit dataChanged(parent, parent);
}

QModelIndex TFolderTreeModel::IndexOf(const std::string& path) {
    if (path.empty() || path.front() != '/') return {};
    TNode* node = FRoot;
    for (const std::string& part : Components(path)) {
        List(node);
        const auto found = std::find_if(node->Children.begin(), node->Children.end(),
                                        [&](const auto& child) { return child->Name == part; });
        if (found == node->Children.end()) return {};
        node = found->get();
    }
    return IndexOf(node);
}

TFolderTreeModel::TNode* TFolderTreeModel::FindListed(const std::string& path) const {
    TNode* node = FRoot;
    for (const std::string& part : Components(path)) {
        const auto found = std::find_if(node->Children.begin(), node->Children.end(),
                                        [&](const auto& child) { return child->Name == part; });
        if (found == node->Children.end()) return nullptr;
        node = found->get();
    }
    return node->Listed ? node : nullptr;
}

bool TFolderTreeModel::Watch(const std::string& path) {
    if (FNotify < 0) return false;
    const int watch = ::inotify_add_watch(FNotify, path.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    // A folder reached twice (through a link) has one watch, kept for the path read last.
    if (watch < 0) return false;
    FWatched[watch] = path;
    return true;
}

void TFolderTreeModel::AddListed(const TNode* node, std::set<std::string>& paths) const {
    if (!node->Listed) return;
    paths.insert(PathOf(node));
    for (const auto& child : node->Children)
        AddListed(child.get(), paths);
}

void TFolderTreeModel::Opened(const QModelIndex& index) {
    TNode* node = NodeOf(index);
    if (node != &FTop && !node->Watched) Refresh(node);
}

void TFolderTreeModel::TakeEvents() {
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = ::read(FNotify, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t pos = 0; pos < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + pos);
            // Changes were lost: every folder read is read again.
            if (event->mask & IN_Q_OVERFLOW) AddListed(FRoot, FChanged);
            const auto watched = FWatched.find(event->wd);
            if (watched != FWatched.end()) {
                if (event->mask & IN_IGNORED)
                    FWatched.erase(watched); // the folder is gone; its parent tells
                else
                    FChanged.insert(watched->second);
            }
            pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!FChanged.empty() && !FChangeTimer.isActive()) FChangeTimer.start();
}

void TFolderTreeModel::RefreshChanged() {
    const std::set<std::string> changed = std::move(FChanged);
    FChanged.clear();
    for (const std::string& path : changed)
        if (TNode* node = FindListed(path)) Refresh(node);
}

// --- the picker ------------------------------------------------------------------------------

namespace {

// The folder tree: a right click selects the folder under the mouse before anything else.
class TShellTreeView : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            const QModelIndex index = indexAt(event->position().toPoint());
            if (index.isValid()) setCurrentIndex(index);
        }
        QTreeView::mousePressEvent(event);
    }
};

} // namespace

TfrmOpenDirectory::TfrmOpenDirectory(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOpenDirectory"));
    resize(320, 420);

    // The whole file system from its root, folders only.
    FModel = new TFolderTreeModel(this);

    ShellTreeView1 = new TShellTreeView(this);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setModel(FModel);
    ShellTreeView1->setHeaderHidden(true);
    ShellTreeView1->setRootIsDecorated(false);
    ShellTreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ShellTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShellTreeView1->expand(FModel->RootIndex());
    // A folder whose changes are not reported (no watch left) is read again when opened.
    connect(ShellTreeView1, &QTreeView::expanded, FModel,
            [this](const QModelIndex& index) { FModel->Opened(index); });

    FlatButton1 = new QPushButton(this);
    FlatButton1->setObjectName(QStringLiteral("FlatButton1"));
    FlatButton1->setFlat(true);
    FlatButton1->setDefault(true);
    FlatButton2 = new QPushButton(this);
    FlatButton2->setObjectName(QStringLiteral("FlatButton2"));
    FlatButton2->setFlat(true);
    connect(FlatButton1, &QPushButton::clicked, this, &TfrmOpenDirectory::FlatButton1Click);
    connect(FlatButton2, &QPushButton::clicked, this, &TfrmOpenDirectory::FlatButton2Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FlatButton1);
    buttons->addWidget(FlatButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ShellTreeView1, 1);
    layout->addLayout(buttons);

    // Start at the user's home folder, where the user's own folders are.
    SelectPath(QDir::homePath());

    FormCreate();
}

void TfrmOpenDirectory::FormCreate() {
    // The suite speaks Chinese whatever the system's language.
    setWindowTitle(QStringLiteral("打开文件夹"));
    FlatButton1->setText(QStringLiteral("确定"));
    FlatButton2->setText(QStringLiteral("取消"));
}

QString TfrmOpenDirectory::Result() const {
    return QFile::decodeName(QByteArray::fromStdString(FResult));
}

bool TfrmOpenDirectory::SelectPath(const QString& path) {
    return SelectPathBytes(QFile::encodeName(path).toStdString());
}

bool TfrmOpenDirectory::SelectPathBytes(const std::string& path) {
    const QModelIndex index = FModel->IndexOf(path);
    if (!index.isValid()) return false;
    ShellTreeView1->setCurrentIndex(index);
    ShellTreeView1->scrollTo(index);
    return true;
}

std::string TfrmOpenDirectory::SelectedPathBytes() const {
    return FModel->PathOf(ShellTreeView1->currentIndex());
}

QString TfrmOpenDirectory::SelectedPath() const {
    return QFile::decodeName(QByteArray::fromStdString(SelectedPathBytes()));
}

void TfrmOpenDirectory::FlatButton1Click() {
    FResult = SelectedPathBytes();
    accept();
}

void TfrmOpenDirectory::FlatButton2Click() {
    FResult.clear();
    reject();
}

namespace openpath {
namespace {

QPointer<TfrmOpenDirectory>& Picker() {
    static QPointer<TfrmOpenDirectory> picker;
    return picker;
}

// Shows the picker and gives the chosen folder's bytes as it left them.
std::string Ask(const QString& title) {
    QPointer<TfrmOpenDirectory>& picker = Picker();
    if (!picker) {
        picker = new TfrmOpenDirectory;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, picker,
                         &QObject::deleteLater);
    }
    picker->setWindowTitle(title);
    picker->ClearResult();
    picker->exec();
    return picker->ResultBytes();
}

} // namespace

QString FolderWithSeparator(const QString& result) {
    // The path as the tree gives it: a folder's name may begin or end with blanks.
    QString folder = result;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

std::string FolderBytesWithSeparator(std::string result) {
    if (!result.empty() && result.back() != '/') result += '/';
    return result;
}

QString SelectFolder(const QString& title) {
    return FolderWithSeparator(QFile::decodeName(QByteArray::fromStdString(Ask(title))));
}

std::string SelectFolderBytes(const QString& title) {
    return FolderBytesWithSeparator(Ask(title));
}

} // namespace openpath
