/*
 * Builds the download-plan pane: a list mirrored from a downplan::TDownloadManager, a view of the
 * save folder's entries, a total progress bar and a save-folder box whose text is kept in
 * qolby.ini. Search results come in through DownloadIntake and DownloadIntakeSelected, which hand
 * rows to the frame held in gFrame; the frame adds them to the plan and rebuilds the list with
 * RefreshPlan. The plan's worker threads report through TView, which posts each notice to the
 * window thread, merges bursts of list refreshes and progress texts, and blocks a worker while its
 * run settings are read on the window thread. The start button makes the folder before Start,
 * WorkerDone re-enables it once no worker is left, and the destructor waits for every worker
 * before the plan is freed.
 */
#include "mediasearch/download2.h"

#include "catalogue/http.h"
#include "mediasearch/Options.h"
#include "mediasearch/openpath.h"
#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/progfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QCoreApplication>
#include <QAbstractListModel>
#include <QTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The plan is a report with grid lines: each cell gets a line on its right and at its bottom.
// Its cells are edited only when the frame allows it (lvDownPlanEditing).
class TGridDelegate : public QStyledItemDelegate {
public:
    TGridDelegate(TfamDownload* frame, QObject* parent) : QStyledItemDelegate(parent), FFrame(frame) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // The frame's lvDownPlanEditing returns false for every cell, so no editor is ever made
        // here and the list stays read-only.
        if (!FFrame->lvDownPlanEditing(index)) return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The lines are drawn after the base paint so selection and text backgrounds do not cover
        // them; save and restore keep the pen from leaking into later painting.
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

private:
    TfamDownload* FFrame;
};

// Turns UTF-8 text from this source into a QString; every caption and message in the pane goes
// through it.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// Plan rows, progress texts and the ini entry hold GBK bytes; they reach Qt by way of UTF-8.
QString FromGbk(const std::string& gbk) { return QString::fromStdString(codec::GbkToUtf8(gbk)); }

// A QPointer turns null when the frame is deleted, so results handed over after that are dropped
// instead of reaching a freed frame.
QPointer<TfamDownload> gFrame; // the frame that takes results handed over

} // namespace

// The save folder's entries, folders first, each part sorted by name. It is read again when asked
// (Refresh) rather than watched: a run fills the folder with files, and a watching model looks
// into every new file on the window thread.
class TfamDownload::TFolderModel : public QAbstractListModel {
public:
    explicit TFolderModel(QObject* parent) : QAbstractListModel(parent) {}

    const QString& Folder() const { return FFolder; }
    void SetFolder(const QString& folder) {
        FFolder = folder;
        Refresh();
    }
    void Refresh() {
        // The flag is false for folders, so sorting on it puts folders first.
        std::vector<std::pair<bool, QString>> entries; // (not a folder, name)
        std::error_code ec;
        // Errors end the walk quietly: a folder that does not exist yields an empty list rather
        // than an exception.
        for (fs::directory_iterator it(fs::path(FFolder.toStdString()), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // An entry whose type cannot be read is counted as a file.
            entries.emplace_back(!it->is_directory(typeError), QString::fromStdString(it->path().filename().string()));
        }
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            const int c = a.second.compare(b.second, Qt::CaseInsensitive);
            // Names equal without case fall back to a case-sensitive compare so the order is
            // total, e.g. "Readme" comes before "readme".
            return c != 0 ? c < 0 : a.second < b.second;
        });
        // An unchanged listing leaves the model alone, so the view keeps its selection and scroll
        // position across the frequent rereads during a run.
        if (entries == FEntries) return;
        beginResetModel();
        FEntries = std::move(entries);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(FEntries.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(FEntries.size())) return {};
        const auto& [file, name] = FEntries[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) return name;
        if (role == Qt::DecorationRole)
            return QApplication::style()->standardIcon(file ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
        return {};
    }

private:
    QString FFolder;
    std::vector<std::pair<bool, QString>> FEntries;
};

namespace {

// Creates a folder with every folder above it (the folder itself too: ForceFolders makes the
// folders of a path up to its last separator).
void MakeFolder(QString folder) {
    // ForceFolders only makes folders up to the last separator, so "C:/a/b" becomes "C:/a/b/" to
    // have b made as well.
    if (!folder.endsWith('/')) folder += '/';
    ForceFolders(folder.toStdString());
}

// Each list item keeps its plan row id under this role in column 0; RefreshPlan, the delete
// handlers and ShowProgress find rows by it.
constexpr int kIdRole = Qt::UserRole + 1;

// The folder box tells when its list drops down.
class TFolderBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> DroppingDown;
    void showPopup() override {
        // Runs before the list opens so the text being typed is added to the entries shown and
        // saved.
        if (DroppingDown) DroppingDown();
        QComboBox::showPopup();
    }
};

} // namespace

void DownloadIntake(const std::vector<searchlib::TResultRow>& rows) {
    // Checked results also make the pane visible; the single-row intake below leaves visibility as
    // it is.
    if (gFrame) gFrame->AddCheckedResults(rows);
}

void DownloadIntakeSelected(const searchlib::TResultRow& row) {
    if (gFrame) gFrame->AddSelectedResult(row);
}

// The workers' side of the window: notices are queued to the window thread; the settings are
// read there while the worker waits.
class TfamDownload::TView : public downplan::TDownloadView {
public:
    explicit TView(TfamDownload* frame) : FFrame(frame) {}

    std::atomic<bool> Closing{false}; // the frame is going: the options may be gone

    // Called on a worker thread: a blocking queued call from the window thread itself would
    // deadlock. The reference captures stay valid because the worker waits until the lambda has
    // run or been dropped.
    bool Settings(downplan::TRunSettings& s) override {
        if (Closing) return false;
        bool answered = false;
        QMetaObject::invokeMethod(
            FFrame,
            [this, &s, &answered] {
                // Closing is checked again here because the destructor answers calls still queued
                // after it set the flag; answered stays false and the worker gets no settings.
                if (Closing || !FFrame->FOptions) return;
                answered = true;
                s.SaveFolder = FFrame->SaveFolder();
                s.UseTitle = FFrame->FOptions->UseTitle();
                s.Html2Text = FFrame->FOptions->Html2Text();
                const auto o = FFrame->FOptions->CurrentSearchOptions();
                s.UseProxy = o.UseProxy;
                s.ProxySite = o.ProxySite;
                s.ProxyPort = o.ProxyPort;
                s.ProxyUser = o.ProxyUser;
                s.ProxyKey = o.ProxyKey;
            },
            Qt::BlockingQueuedConnection);
        return answered;
    }
    // One refresh of the list waits at a time: a burst of changes is shown by one.
    void PlanChanged() override {
        // exchange returns the old flag, so only the first change after a refresh queues a call.
        if (FRefreshPending.exchange(true)) return;
        QMetaObject::invokeMethod(
            FFrame,
            [this] {
                // The flag is cleared before the refresh, so a change made while RefreshPlan reads
                // the plan queues one more refresh instead of being lost.
                FRefreshPending = false;
                FFrame->RefreshPlan();
            },
            Qt::QueuedConnection);
    }
    // Progress texts wait here; the window takes the latest of each row once every 100 ms, so
    // the last text of a row is always shown and a fast transfer does not flood the window.
    void ShowProgress(std::uint64_t id, const std::string& text) override {
        {
            std::lock_guard lock(FProgressLock);
            // A newer text replaces the waiting one: texts "10%", "20%", "30%" for row 7 within
            // the window's 100 ms leave only "30%" to be shown.
            FProgress[id] = text;
            if (FProgressPending) return;
            FProgressPending = true;
        }
        QMetaObject::invokeMethod(
            FFrame, [this] { QTimer::singleShot(100, FFrame, [this] { FlushProgress(); }); }, Qt::QueuedConnection);
    }
    void FlushProgress() {
        std::unordered_map<std::uint64_t, std::string> texts;
        {
            std::lock_guard lock(FProgressLock);
            // The map is swapped out under the lock, and the GBK conversion and painting happen
            // outside it so workers are not held up.
            texts.swap(FProgress);
            FProgressPending = false;
        }
        for (const auto& [id, text] : texts)
            FFrame->ShowProgress(id, FromGbk(text));
    }
    void ShowTotal(int percent) override {
        // The frame pointer is captured by value so the call does not touch the view object when
        // it runs.
        QMetaObject::invokeMethod(FFrame, [f = FFrame, percent] { f->ShowTotal(percent); }, Qt::QueuedConnection);
    }
    void WorkerDone(int left) override {
        QMetaObject::invokeMethod(FFrame, [f = FFrame, left] { f->WorkerDone(left); }, Qt::QueuedConnection);
    }

private:
    TfamDownload* FFrame;
    std::atomic<bool> FRefreshPending{false};
    std::mutex FProgressLock;
    std::unordered_map<std::uint64_t, std::string> FProgress;
    bool FProgressPending = false;
};

TfamDownload::TfamDownload(const progfiles::TProgramFiles& files, TfrmOptions* options, QWidget* parent)
    : QWidget(parent), FFiles(files), FOptions(options) {
    setObjectName(QStringLiteral("famDownload"));
    auto* lay = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    auto* title = new QLabel(U("下载计划"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    tools->addWidget(title);
    tools->addWidget(new QLabel(U("下载前,请先将搜索的结果加入本下载计划列表中,然后才可以下载."), this), 1);
    btnDownload = new QPushButton(U("开始下载"), this);
    btnDownload->setObjectName(QStringLiteral("btnDownload"));
    btnCancel = new QPushButton(U("结束下载"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setEnabled(false);
    tools->addWidget(btnDownload);
    tools->addWidget(btnCancel);
    lay->addLayout(tools);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    lvDownPlan = new QTreeWidget(splitter);
    lvDownPlan->setObjectName(QStringLiteral("lvDownPlan"));
    lvDownPlan->setHeaderLabels({U("序号"), U("主页"), U("链接标题"), U("类别"), U("状态"), U("链接地址"), U("文件名")});
    lvDownPlan->setRootIsDecorated(false);
    lvDownPlan->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvDownPlan->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDownPlan->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDownPlan->setContextMenuPolicy(Qt::CustomContextMenu);
    // The delegate is owned by the list and asks this frame whether a cell may be edited.
    lvDownPlan->setItemDelegate(new TGridDelegate(this, lvDownPlan));
    auto* lower = new QWidget(splitter);
    auto* lowerLay = new QVBoxLayout(lower);
    lowerLay->setContentsMargins(0, 0, 0, 0);
    lowerLay->addWidget(new QLabel(U("已下载文档"), lower));
    slDir = new QListView(lower);
    slDir->setObjectName(QStringLiteral("slDir"));
    slDir->setUniformItemSizes(true);
    FDirModel = new TFolderModel(this);
    slDir->setModel(FDirModel);
    FDirRefresh = new QTimer(this);
    FDirRefresh->setSingleShot(true);
    FDirRefresh->setInterval(250);
    // The single-shot timer merges folder rereads: ShowTotal starts it only when idle, so a burst
    // of reports within 250 ms causes one Refresh.
    connect(FDirRefresh, &QTimer::timeout, FDirModel, &TFolderModel::Refresh);
    lowerLay->addWidget(slDir);
    lay->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(U("总下载进度"), this));
    pbDownload = new QProgressBar(this);
    pbDownload->setObjectName(QStringLiteral("pbDownload"));
    pbDownload->setRange(0, 100);
    pbDownload->setValue(0);
    bottom->addWidget(pbDownload, 1);
    bottom->addWidget(new QLabel(U("保存在"), this));
    auto* folderBox = new TFolderBox(this);
    folderBox->DroppingDown = [this] { cbxSaveDirDropDown(); };
    cbxSaveDir = folderBox;
    cbxSaveDir->setObjectName(QStringLiteral("cbxSaveDir"));
    cbxSaveDir->setEditable(true);
    // Typed text is not added by the box itself; cbxSaveDirDropDown adds it and writes it to the
    // ini file.
    cbxSaveDir->setInsertPolicy(QComboBox::NoInsert); // cbxSaveDirDropDown keeps the entries
    bottom->addWidget(cbxSaveDir, 1);
    btnSaveto = new QPushButton(QStringLiteral("..."), this);
    btnSaveto->setObjectName(QStringLiteral("btnSaveto"));
    bottom->addWidget(btnSaveto);
    lay->addLayout(bottom);

    pmPlan = new QMenu(this);
    pmPlan->setObjectName(QStringLiteral("pmPlan"));
    auto addItem = [this](const char* name, const char* caption, void (TfamDownload::*handler)()) {
        QAction* a = pmPlan->addAction(U(caption));
        a->setObjectName(QString::fromLatin1(name));
        // The entry with no handler only closes the menu.
        if (handler) connect(a, &QAction::triggered, this, handler);
    };
    addItem("N1", "删除此任务", &TfamDownload::N1Click);
    addItem("N4", "删除选中的任务", &TfamDownload::N4Click);
    addItem("N3", "删除全部任务", &TfamDownload::N3Click);
    addItem("N2", "返回", nullptr);
    connect(lvDownPlan, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmPlan->popup(lvDownPlan->viewport()->mapToGlobal(p)); });
    connect(btnDownload, &QPushButton::clicked, this, &TfamDownload::btnDownloadClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfamDownload::btnCancelClick);
    connect(btnSaveto, &QPushButton::clicked, this, &TfamDownload::btnSavetoClick);
    // Finishing an edit saves the folder the same way as opening the list does.
    connect(cbxSaveDir->lineEdit(), &QLineEdit::editingFinished, this, &TfamDownload::cbxSaveDirDropDown);

    // Column 4 holds each row's status or progress text; FitStatusColumn only widens it, so this
    // sets a starting width.
    FitStatusColumn(U("100 %  [99999999 KB]")); // room for a progress text from the start
    // The view must exist before the plan, which keeps a reference to it; the plan reads its saved
    // rows from downplan.lst.
    FView = std::make_unique<TView>(this);
    FPlan = std::make_unique<downplan::TDownloadManager>(*FView, FFiles.Modify("downplan.lst"));
    RefreshPlan();
    LoadSaveDir();
    // The frame registers for handed-over results only after the plan and folder are ready.
    gFrame = this;
}

TfamDownload::~TfamDownload() {
    // The workers end before the window side goes. A worker may be waiting for its settings on
    // this thread: those calls are answered here (empty) until the last worker has ended.
    FView->Closing = true;
    // Closing is set first so a worker asking for settings from now on returns at once instead of
    // queuing a call.
    FPlan->Cancel();
    while (FPlan->Running()) {
        // Answers blocking settings calls already posted to this frame; without this a worker
        // waiting in Settings never finishes and the loop never ends.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The plan is freed explicitly here, while the view it refers to still exists.
    FPlan.reset();
    if (gFrame == this) gFrame = nullptr;
}

// The trimmed box text goes to the workers as UTF-8, read on the window thread through
// TView::Settings.
std::string TfamDownload::SaveFolder() const { return cbxSaveDir->currentText().trimmed().toStdString(); }

void TfamDownload::ShowFolder() {
    FDirModel->SetFolder(cbxSaveDir->currentText().trimmed());
}

void TfamDownload::LoadSaveDir() {
    TIniFile ini(FFiles.Read("qolby.ini"));
    std::string folder = ini.ReadString("system", "savedir", "");
    QString text = FromGbk(folder).trimmed();
    if (text.isEmpty()) {
        // With no saved folder the default is the program's writable "media" folder, with trailing
        // slashes removed, e.g. ".../media/" becomes ".../media".
        text = QString::fromStdString(FFiles.WriteFolder("media"));
        while (text.endsWith('/'))
            text.chop(1);
    }
    cbxSaveDir->setEditText(text);
    // A folder that cannot be made is ignored here; the start button tries again and tells the
    // user.
    try {
        MakeFolder(text);
    } catch (const std::exception&) {
    }
    ShowFolder();
}

void TfamDownload::SaveSaveDir() {
    const QString text = cbxSaveDir->currentText().trimmed();
    TIniFile ini(FFiles.Modify("qolby.ini"));
    ini.WriteString("system", "savedir", codec::Utf8ToGbk(text.toStdString()));
    try {
        MakeFolder(text);
    } catch (const std::exception&) {
    }
}

void TfamDownload::cbxSaveDirDropDown() {
    const QString text = cbxSaveDir->currentText().trimmed();
    // MatchFixedString compares without case, so "C:/Down" is not added again when "c:/down" is
    // already an entry.
    if (cbxSaveDir->findText(text, Qt::MatchFixedString) < 0) cbxSaveDir->addItem(text);
    SaveSaveDir();
}

bool TfamDownload::lvDownPlanEditing(const QModelIndex&) const {
    // Every cell is refused, so the grid delegate never makes an editor.
    return false;
}

// The folder is made with every folder above it; when it cannot be, the user is told (in the
// suite's language, whatever the system's) and false is returned.
bool TfamDownload::MakeSaveFolder(const QString& folder) {
    try {
        MakeFolder(folder);
        return true;
    } catch (const std::exception&) {
        QMessageBox::warning(this, U("影音下载"), U("无法创建文件夹：") + folder);
        return false;
    }
}

void TfamDownload::btnSavetoClick() {
    const QString folder = openpath::SelectFolder(U("请指定存放文件夹"));
    if (folder.isEmpty()) return;
    // A folder that cannot be made leaves the box and the folder view unchanged.
    if (!MakeSaveFolder(folder)) return;
    cbxSaveDir->setEditText(folder);
    ShowFolder();
}

void TfamDownload::AddCheckedResults(const std::vector<searchlib::TResultRow>& rows) {
    // The plan takes the rows; the list is then brought in line with it and the pane is shown.
    FPlan->AddCheckedResults(rows);
    RefreshPlan();
    setVisible(true);
}

void TfamDownload::AddSelectedResult(const searchlib::TResultRow& row) {
    FPlan->AddSelectedResult(row);
    RefreshPlan();
}

// The list follows the plan: rows are only appended or removed, so the items left are in the
// plan's order and the new ones go in between or at the end. A row downloading keeps the
// progress text shown.
void TfamDownload::RefreshPlan() {
    const auto rows = FPlan->Rows();
    std::unordered_set<std::uint64_t> ids;
    for (const auto& r : rows)
        ids.insert(r.Id);
    // An empty plan clears the list and the shown-row cache at once; the loops below then have
    // nothing to do.
    if (rows.empty()) {
        lvDownPlan->clear();
        FItems.clear();
    }
    // Items are removed from the end so the indexes still to visit are not shifted.
    for (int i = lvDownPlan->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* item = lvDownPlan->topLevelItem(i);
        const std::uint64_t id = item->data(0, kIdRole).toULongLong();
        if (ids.count(id)) continue;
        FItems.erase(id);
        delete item;
    }
    const auto fill = [this](QTreeWidgetItem* item, const downplan::TPlanRow& r, bool keepStatus) {
        const auto set = [item](int column, const QString& text) {
            // Only changed text is set, so an unchanged cell is not repainted.
            if (item->text(column) != text) item->setText(column, text);
        };
        set(0, FromGbk(r.Caption));
        for (int c = 0; c < downplan::kColumns; ++c) {
            // A downloading row keeps the progress text from ShowProgress instead of the plan's
            // status text.
            if (c == downplan::colStatus && keepStatus) continue;
            set(c + 1, FromGbk(r.Sub[static_cast<std::size_t>(c)]));
            if (c == downplan::colStatus) FitStatusColumn(item->text(c + 1));
        }
    };
    QList<QTreeWidgetItem*> appended;
    int at = 0;
    for (const auto& r : rows) {
        const bool downloading = r.Sub[downplan::colState] == downplan::Texts().Downloading;
        // at points to the first item not yet matched. Example: the list shows ids 1 and 3 and the
        // plan has 1, 2, 3, 4; 1 matches (at becomes 1), 2 is inserted before 3 (at becomes 2), 3
        // matches (at becomes 3) and 4 goes past the end into appended.
        QTreeWidgetItem* item = at < lvDownPlan->topLevelItemCount() ? lvDownPlan->topLevelItem(at) : nullptr;
        if (item && item->data(0, kIdRole).toULongLong() == r.Id) {
            TShown& shown = FItems[r.Id];
            // A matched row is filled again only when its caption or texts differ from those last
            // shown.
            if (shown.Row.Caption != r.Caption || shown.Row.Sub != r.Sub) {
                fill(item, r, downloading);
                shown.Row = r;
            }
            ++at;
            continue;
        }
        item = new QTreeWidgetItem;
        item->setData(0, kIdRole, QVariant::fromValue<qulonglong>(r.Id));
        fill(item, r, false);
        FItems[r.Id] = TShown{item, r};
        if (at < lvDownPlan->topLevelItemCount()) {
            lvDownPlan->insertTopLevelItem(at, item);
            ++at;
        } else {
            // New rows past the last item are added in one call after the loop rather than one by
            // one.
            appended.push_back(item);
        }
    }
    if (!appended.isEmpty()) lvDownPlan->addTopLevelItems(appended);
}

void TfamDownload::ShowProgress(std::uint64_t id, const QString& text) {
    const auto it = FItems.find(id);
    // Only rows last shown as downloading take progress, so a text arriving after a row finished
    // does not cover its final status.
    if (it != FItems.end() && it->second.Row.Sub[downplan::colState] == downplan::Texts().Downloading) {
        it->second.Item->setText(4, text);
        FitStatusColumn(text);
    }
}

void TfamDownload::FitStatusColumn(const QString& text) {
    const int margin =
        2 * (lvDownPlan->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvDownPlan) + 1);
    // The width is the text's advance plus the focus margin on both sides and 8 pixels; with a
    // 120-pixel text and a margin metric of 2, want is 120 + 6 + 8 = 134.
    const int want = lvDownPlan->fontMetrics().horizontalAdvance(text) + margin + 8;
    // The column only grows, so a shorter text never narrows it.
    if (lvDownPlan->header()->sectionSize(4) < want) lvDownPlan->header()->resizeSection(4, want);
}

// The folder's view is read again soon after, once for a burst of finished rows.
void TfamDownload::ShowTotal(int percent) {
    pbDownload->setValue(percent);
    if (!FDirRefresh->isActive()) FDirRefresh->start();
}

// This is the folder last handed to the model, which can differ from the box text until ShowFolder
// runs.
QString TfamDownload::ShownFolder() const { return FDirModel->Folder(); }

void TfamDownload::WorkerDone(int stillRunning) {
    // Reports from workers that still leave others running are ignored; the pane is reset only
    // when the count reaches zero.
    if (stillRunning > 0) return;
    // A pending timed reread is dropped because the folder is read right away.
    FDirRefresh->stop();
    FDirModel->Refresh();
    btnDownload->setEnabled(true);
    btnCancel->setEnabled(false);
    RefreshPlan();
}

void TfamDownload::btnDownloadClick() {
    if (FPlan->RowCount() == 0) return;
    // The trailing slash is added to the box text itself, so the saved folder and the box entries
    // keep it too.
    if (!cbxSaveDir->currentText().endsWith('/')) cbxSaveDir->setEditText(cbxSaveDir->currentText() + '/');
    if (!MakeSaveFolder(QString::fromStdString(SaveFolder()))) return;
    ShowFolder();
    pbDownload->setRange(0, 100);
    pbDownload->setValue(0);
    SaveSaveDir();
    // When the plan starts no worker, the buttons stay as they are and no WorkerDone is to be
    // expected.
    if (FPlan->Start(FOptions->DownNumber()) == 0) return;
    btnDownload->setEnabled(false);
    btnCancel->setEnabled(true);
}

// The buttons are not changed here; they are reset when WorkerDone reports that no worker is left.
void TfamDownload::btnCancelClick() { FPlan->Cancel(); }

// A deleted row's unfinished file leaves the folder's view with it (a worker that had the row
// removes it when it lets go, and the view is read again then).
void TfamDownload::N1Click() {
    // Only the current item is deleted, even if more rows are selected; with no current item the
    // list is just refreshed.
    if (auto* item = lvDownPlan->currentItem()) FPlan->DeletePlannedRow(item->data(0, kIdRole).toULongLong());
    RefreshPlan();
    FDirModel->Refresh();
}

void TfamDownload::N4Click() {
    // Each selected row is deleted by its id.
    for (auto* item : lvDownPlan->selectedItems())
        FPlan->DeleteRow(item->data(0, kIdRole).toULongLong());
    RefreshPlan();
    FDirModel->Refresh();
}

void TfamDownload::N3Click() {
    // The plan is emptied, then RefreshPlan clears the list and the folder view is read again.
    FPlan->DeleteAll();
    RefreshPlan();
    FDirModel->Refresh();
}
