// The player's channel pad: its controls, the tree of the selected category loaded in the
// background, its drawing hints and clicks, expanding and restoring it, showing and hiding the
// pad, stepping through channels, the hand-over of search words to the media search program,
// and the channel finder and browser windows.
#include "player/main.h"

#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/inifile.h"
#include "platform/shellexec.h"
#include "platform/sysutils.h"
#include "platform/winmsg.h"
#include "player/brower.h"
#include "player/channeltree.h"
#include "player/editor.h"
#include "player/formHelpers.h"
#include "player/guideui.h"
#include "player/lookfor.h"
#include "player/uitext.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

using formhelpers::Button;
using formhelpers::Panel;
using formhelpers::ReportError;
using uitext::FromGbk;
using uitext::ToGbk;
using uitext::U;

namespace {

// Which file `path` is: a file put in its place by rename (an update of the list, a copy made
// for the user) answers differently; records rewritten in place do not. Empty when it cannot be
// looked at.
std::string FileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
}

// A channel entry cut before its ")".
std::string EntryKey(std::string_view text) {
    text = sysutils::TrimView(text);
    return std::string(text.substr(0, text.find(')')));
}

std::string FieldText(const QStringList& list, int i) { return i < list.size() ? ToGbk(list[i]) : std::string(); }

QStringList FromGbkList(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& t : texts) list << FromGbk(t);
    return list;
}

// Position of a channel text in the load-order list, -1 when absent.
int PositionIn(const std::vector<std::string>& list, const std::string& text) {
    const auto at = std::find(list.begin(), list.end(), text);
    return at == list.end() ? -1 : static_cast<int>(at - list.begin());
}

} // namespace

// ---------------------------------------------------------------------------------------
// Building the pad

void TfrmChannel::BuildChannelPad() {
    pnlChannelPad = Panel(centralWidget(), "pnlChannelPad");
    pnlChannelPad->setFixedWidth(251);
    pnlChannelPad->installEventFilter(this);
    auto* col = new QVBoxLayout(pnlChannelPad);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    pnlOpr = Panel(pnlChannelPad, "pnlOpr");
    pnlOpr->setFixedHeight(25);
    auto* tools = new QHBoxLayout(pnlOpr);
    tools->setContentsMargins(1, 0, 1, 0);
    tools->setSpacing(1);
    btnExpand = Button(pnlOpr, "btnExpand", QStringLiteral("+"), U("扩展频道列表"));
    btnRestore = Button(pnlOpr, "btnRestore", QStringLiteral("-"), U("收缩频道列表"));
    btnRepeat = Button(pnlOpr, "btnRepeat", U("循环"), U("循环播放"));
    btnRepeat->setCheckable(true);
    btnOpenFile = Button(pnlOpr, "btnOpenFile", U("刷新"), U("刷新频道"));
    sbtnPreset = Button(pnlOpr, "sbtnPreset", U("预设"), U("将当前频道预设为快捷频道"));
    btnEditor = Button(pnlOpr, "btnEditor", U("编辑"), U("频道自定义编辑器"));
    btnSearch = Button(pnlOpr, "btnSearch", U("搜索"), U("频道搜索"));
    for (QToolButton* b : {btnExpand, btnRestore, btnRepeat, btnOpenFile, sbtnPreset, btnEditor, btnSearch})
        tools->addWidget(b);
    tools->addStretch(1);
    connect(btnOpenFile, &QToolButton::clicked, this, &TfrmChannel::LoadChannelTree);
    connect(btnExpand, &QToolButton::clicked, this, &TfrmChannel::btnExpandClick);
    connect(btnRestore, &QToolButton::clicked, this, &TfrmChannel::btnRestoreClick);
    connect(sbtnPreset, &QToolButton::clicked, this, &TfrmChannel::EditPreset);
    connect(btnEditor, &QToolButton::clicked, this, &TfrmChannel::btnEditorClick);
    connect(btnSearch, &QToolButton::clicked, this, &TfrmChannel::btnSearchClick);

    tvChannel = new QTreeView(pnlChannelPad);
    tvChannel->setObjectName(QStringLiteral("tvChannel"));
    FTreeModel = new TChannelTreeModel(tvChannel);
    tvChannel->setModel(FTreeModel);
    tvChannel->setItemDelegate(new TChannelDelegate(tvChannel));
    {
        auto* style = new TChannelTreeStyle(QApplication::style()->name());
        style->setParent(tvChannel);
        tvChannel->setStyle(style);
    }
    tvChannel->setHeaderHidden(true);
    tvChannel->setRootIsDecorated(false);
    tvChannel->setIndentation(19);
    tvChannel->setUniformRowHeights(true);
    tvChannel->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvChannel->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvChannel->setSelectionMode(QAbstractItemView::SingleSelection);
    tvChannel->setMouseTracking(true);
    tvChannel->viewport()->setAttribute(Qt::WA_Hover);
    tvChannel->setExpandsOnDoubleClick(true);
    tvChannel->installEventFilter(this);
    tvChannel->viewport()->installEventFilter(this);
    {
        // The selection stays visible while the tree has no focus.
        QPalette p = tvChannel->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
        tvChannel->setPalette(p);
    }

    TabSet1 = new QTabBar(pnlChannelPad);
    TabSet1->setObjectName(QStringLiteral("TabSet1"));
    TabSet1->setShape(QTabBar::RoundedSouth);
    TabSet1->setExpanding(false);
    TabSet1->setUsesScrollButtons(true);
    for (const std::string& name : CategoryNames()) TabSet1->addTab(QString::fromStdString(codec::GbkToUtf8(name)));
    TabSet1->setCurrentIndex(0);
    connect(TabSet1, &QTabBar::currentChanged, this, &TfrmChannel::TabSet1Change);

    sbarFav = new QStatusBar(pnlChannelPad);
    sbarFav->setObjectName(QStringLiteral("sbarFav"));
    sbarFav->setSizeGripEnabled(false);

    Panel1 = Panel(pnlChannelPad, "Panel1");
    auto* search = new QHBoxLayout(Panel1);
    search->setContentsMargins(2, 1, 2, 1);
    Label1 = new QLabel(U("搜歌"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbxSearchWord = new QComboBox(Panel1);
    cbxSearchWord->setObjectName(QStringLiteral("cbxSearchWord"));
    cbxSearchWord->setEditable(true);
    cbxSearchWord->setInsertPolicy(QComboBox::NoInsert);
    sbtnSearch = Button(Panel1, "sbtnSearch", U("找歌"), U("找歌来听!"));
    connect(sbtnSearch, &QToolButton::clicked, this, &TfrmChannel::StartSearch);
    // Enter in the search box: taken where it arrives, the box itself or its line edit (the
    // edit passes an Enter on to the box, which would hand it back).
    cbxSearchWord->installEventFilter(this);
    cbxSearchWord->lineEdit()->installEventFilter(this);
    search->addWidget(Label1);
    search->addWidget(cbxSearchWord, 1);
    search->addWidget(sbtnSearch);

    col->addWidget(pnlOpr);
    col->addWidget(tvChannel, 1);
    col->addWidget(TabSet1);
    col->addWidget(sbarFav);
    col->addWidget(Panel1);

    // The programme guide: now and next of a channel row in its tool tip and in the status strip.
    FGuidePanel = new TGuidePanel(
        FFiles, tvChannel, sbarFav,
        [this](const QModelIndex& index, TGuideChannelRef& ref) {
            const std::shared_ptr<const TChannelTreeData> tree = FTreeModel->Data();
            const int item = FTreeModel->ItemOf(index);
            if (tree->Depth(item) < 3) return false;
            std::string key = EntryKey(std::string(tree->Text(item)));
            const int kind = KindOfEntry(key);
            const int number = sysutils::StrToIntDef(key, -1);
            if (number < 0) return false;
            try {
                const std::unique_ptr<TNetMediaClass> catalogue = CatalogueOf(kind);
                if (number >= catalogue->RecordCount()) return false;
                std::vector<std::string> urls;
                catalogue->ReadRecord(number, ref.Name, urls, ref.Address);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        this);
    FGuidePanel->Start();
}

// ---------------------------------------------------------------------------------------
// Showing and hiding the pad

void TfrmChannel::btnChannelClick() {
    const bool shown = btnChannel->isChecked();
    // The video keeps its width (every engine control fills the video column, whichever page
    // shows): the window grows or shrinks by the pad.
    if (QLayout* row = centralWidget()->layout()) row->activate();
    const int video = pnlMain->width();
    const int height = centralWidget()->height();
    pnlChannelPad->setVisible(shown); // btnChannel's caption and hint follow
    if (isMaximized() || isFullScreen()) return;
    SetClientSize(video + (shown ? pnlChannelPad->width() : 0), height);
}

void TfrmChannel::SyncPadButton() {
    const bool shown = pnlChannelPad->isVisibleTo(this);
    btnChannel->setChecked(shown);
    btnChannel->setText(shown ? QStringLiteral("<<") : QStringLiteral(">>"));
    btnChannel->setToolTip(shown ? U("隐藏收藏夹") : U("显示收藏夹"));
    btnChannel->setStatusTip(btnChannel->toolTip());
}

// ---------------------------------------------------------------------------------------
// Loading the tree

std::shared_ptr<const TChannelTreeData> TfrmChannel::ChannelTree() const { return FTreeModel->Data(); }

void TfrmChannel::LoadChannelTree() {
    if (FLoading || FClosing) return;
    FLoading = true;
    // The shipped list the tree is filled from (taken before the loader reads it: a list replaced
    // meanwhile makes the next click reload once more, never play a record of another list).
    FTreeFile = FileIdentity(FFiles.Read("channel.tvc"));
    sbarFav->showMessage(U("正在读取收藏夹内容..."));
    // The tabs stay disabled until the load has ended, whatever its outcome.
    TabSet1->setEnabled(false);
    auto* loader = new TLoadFiles(FFiles, TabSet1->currentIndex(), FTreeModel->Data(), this,
                                  [this](std::shared_ptr<TChannelTreeData> data) { LoadFilesEnded(std::move(data)); });
    FLoader = loader;
    loader->start();
}

void TfrmChannel::LoadFilesEnded(std::shared_ptr<TChannelTreeData> data) {
    FChannelList = std::move(data->ChannelList);
    // The tracked address order belongs to a record of the file read before; the file may have
    // been replaced since (an update, an import), so nothing of it is written into this one.
    FOrderChannel = -1;
    FAddressOrder.clear();
    FTreeModel->SetData(std::move(data));
    TabSet1->setEnabled(true);
    FLoading = false;
    sbarFav->showMessage(U("收藏夹已经读取完毕！"));
    btnRestoreClick();
    emit ChannelTreeLoaded();
}

void TfrmChannel::WaitForLoader() {
    if (FLoader) FLoader->wait();
}

void TfrmChannel::TabSet1Change(int newTab) {
    static const char* const kLabels[] = {"搜电影", "搜歌", "搜动画"};
    if (newTab >= 2 && newTab <= 4) Label1->setText(U(kLabels[newTab - 2]));
    LoadChannelTree();
}

void TfrmChannel::btnExpandClick() { tvChannel->expandAll(); }

void TfrmChannel::btnRestoreClick() {
    // Areas and cities show, channels are hidden.
    tvChannel->collapseAll();
    const std::shared_ptr<const TChannelTreeData> tree = FTreeModel->Data();
    tree->Walk([&](int item) {
        if (tree->ChildCount(item) > 0 && tree->ChildCount(tree->Child(item, 0)) > 0)
            tvChannel->expand(FTreeModel->IndexOf(item));
    });
}

// ---------------------------------------------------------------------------------------
// Mouse over the tree, clicks

void TfrmChannel::tvChannelMouseMove(const QPoint& pos) {
    const QModelIndex index = tvChannel->indexAt(pos);
    if (!index.isValid()) {
        sbarFav->showMessage(U("点击右键可将频道预设为快捷观看"));
        return;
    }
    const QString text = FTreeModel->TextOf(index);
    const int close = text.indexOf(QLatin1Char(')'));
    sbarFav->showMessage(U("频道: ") + (close < 0 ? text : text.mid(close + 1)) + U(",点击右键可将频道预设快捷通道"));
}

void TfrmChannel::tvChannelMouseUp(Qt::MouseButton button, const QPoint& pos) {
    const QModelIndex index = tvChannel->indexAt(pos);
    if (!index.isValid()) return;
    const QRect text = TChannelDelegate::TextRect(tvChannel->fontMetrics(), tvChannel->visualRect(index),
                                                  FTreeModel->TextOf(index));
    // The rightmost 20 pixels of the text are a dead zone.
    if (pos.x() < text.left() || pos.x() > std::abs(text.right() - 20)) return;
    const std::shared_ptr<const TChannelTreeData> tree = FTreeModel->Data();
    const int item = FTreeModel->ItemOf(index);
    if (tree->Depth(item) < 3) return;

    const std::string nodeText(tree->Text(item));
    FListPos = PositionIn(FChannelList, nodeText);
    std::string key = EntryKey(nodeText);
    const int kind = KindOfEntry(key);
    FChannelNo = sysutils::StrToIntDef(key, -1);
    if (FChannelNo < 0) return;

    std::string name, url;
    try {
        const std::unique_ptr<TNetMediaClass> catalogue = CatalogueOf(kind);
        const std::string shipped = kind == 0 ? FileIdentity(FFiles.Read(catalogue->GetFileName())) : std::string();
        if (kind == 0 && shipped != FTreeFile) {
            // The shipped list was replaced since the tree was filled: the node names a record of
            // the list before. Nothing is played or written; the tree shows the new list.
            sbarFav->showMessage(U("频道内容已更新，请重新选择频道。"));
            FOrderChannel = -1;
            FAddressOrder.clear();
            LoadChannelTree();
            return;
        }
        if (FChannelNo < catalogue->RecordCount()) {
            // The address that failed last goes back to the shipped catalogue at the end, only
            // into the file (and so the record) the order was read from.
            if (kind == 0 && FOrderChannel != -1 && !FAddressOrder.isEmpty() && !FOrderFile.empty() &&
                shipped == FOrderFile) {
                std::vector<std::string> order;
                for (const QString& a : FAddressOrder) order.push_back(ToGbk(a));
                PointAt(*catalogue, FFiles.Modify(catalogue->GetFileName()));
                catalogue->WriteURLs(FOrderChannel, order);
                // Still the list of the tree, now with this change.
                FTreeFile = FileIdentity(FFiles.Read(catalogue->GetFileName()));
            }
            std::vector<std::string> urls;
            catalogue->ReadRecord(FChannelNo, name, urls, url);
            url = sysutils::Trim(url);
            FAltAddresses = FromGbkList(urls);
            if (kind == 0) {
                FAddressOrder = QStringList{FromGbk(url)};
                for (int i = 0; i < 3; ++i) FAddressOrder << (i < FAltAddresses.size() ? FAltAddresses[i] : QString());
                FOrderChannel = FChannelNo;
                // The file the order belongs to (after any write-back above).
                FOrderFile = FileIdentity(FFiles.Read(catalogue->GetFileName()));
            }
        } else {
            // The file changed since the tree was filled: nothing to play.
            FAltAddresses.clear();
        }
    } catch (const std::exception& e) {
        ReportError(this, e.what());
        return;
    }

    // The clicked channel becomes the current one, its addresses in failover order.
    FCurrentChannel = TNetMediaRec{};
    FCurrentChannel.No = FChannelNo;
    FCurrentChannel.ChanCaption = name;
    FCurrentChannel.Kind = 0;
    FCurrentChannel.URL = FieldText(FAltAddresses, 0);
    FCurrentChannel.URL0 = FieldText(FAltAddresses, 1);
    FCurrentChannel.URL1 = FieldText(FAltAddresses, 2);
    FCurrentChannel.URL2 = FieldText(FAltAddresses, 3);
    ShowChannelCaption(name, true, FChannelNo);
    FGuidePanel->SetChannel({name, url});

    if (button == Qt::LeftButton) PlayAddress(url);
    if (button == Qt::RightButton) EditPreset();
}

void TfrmChannel::ShowChannelCaption(const std::string& name, bool cut, int number) {
    QString caption = FromGbk(name);
    emit ChannelCaptionChanged(caption);
    if (cut && caption.size() > 16) caption = caption.left(16) + QStringLiteral("...");
    pnlcaption->setText(caption);
    pnlChannel->setText(QString::number(number));
}

// ---------------------------------------------------------------------------------------
// Catalogue entries, next and previous

std::unique_ptr<TNetMediaClass> TfrmChannel::CatalogueOf(int kind) const {
    std::unique_ptr<TNetMediaClass> catalogue;
    if (kind == 1)
        catalogue = std::make_unique<TUserNetMedia>();
    else if (kind == 2)
        catalogue = std::make_unique<TUserFavMedia>();
    else
        catalogue = std::make_unique<TNetMediaClass>();
    PointAt(*catalogue, FFiles.Read(catalogue->GetFileName()));
    return catalogue;
}

int TfrmChannel::KindOfEntry(std::string& text) {
    int kind = 0;
    if (!text.empty() && text[0] == 'B') kind = 1;
    if (!text.empty() && text[0] == 'C') kind = 2;
    if (!text.empty()) text.erase(0, 1);
    return kind;
}

void TfrmChannel::PlayCatalogueEntry(int kind, int number) {
    std::string name, url;
    try {
        const std::unique_ptr<TNetMediaClass> catalogue = CatalogueOf(kind);
        if (number < catalogue->RecordCount()) {
            std::vector<std::string> urls;
            catalogue->ReadRecord(number, name, urls, url);
            FAltAddresses = FromGbkList(urls);
            ShowChannelCaption(name, true, number);
            FGuidePanel->SetChannel({name, sysutils::Trim(url)});
        } else {
            // The file changed since the tree was filled: nothing to play, nothing to fail over to.
            FAltAddresses.clear();
        }
    } catch (const std::exception& e) {
        ReportError(this, e.what());
        return;
    }
    // An empty address only stops the engines.
    PlayAddress(url);
}

void TfrmChannel::StepChannel(int step) {
    if (FChannelList.empty()) return;
    const int last = static_cast<int>(FChannelList.size()) - 1;
    if (FListPos == -1) {
        const QModelIndexList selected = tvChannel->selectionModel()->selectedIndexes();
        if (!selected.isEmpty()) {
            const std::string text(FTreeModel->Data()->Text(FTreeModel->ItemOf(selected.first())));
            FListPos = PositionIn(FChannelList, text);
        }
        if (FListPos == -1) FListPos = 0;
    }
    // The position survives reloads; a shorter list ends at its last entry.
    FListPos = std::min(FListPos, last);
    if (step > 0 && FListPos < last) ++FListPos;
    if (step < 0 && FListPos > 0) --FListPos;
    std::string key = EntryKey(FChannelList[static_cast<std::size_t>(FListPos)]);
    const int kind = KindOfEntry(key);
    FChannelNo = sysutils::StrToIntDef(key, -1);
    if (FChannelNo >= 0) PlayCatalogueEntry(kind, FChannelNo);
}

void TfrmChannel::PlayNextChannel() { StepChannel(+1); }

void TfrmChannel::PlayPrevChannel() { StepChannel(-1); }

// ---------------------------------------------------------------------------------------
// Search words

void TfrmChannel::cbxSearchWordKeyPress() {
    SaveKeywords();
    sbtnSearch->click();
}

void TfrmChannel::SaveKeywords() {
    const QString word = cbxSearchWord->currentText().trimmed();
    if (!word.isEmpty() && cbxSearchWord->findText(word, Qt::MatchFixedString) < 0) {
        // MatchFixedString compares without regard to case.
        cbxSearchWord->insertItem(0, word);
        cbxSearchWord->setCurrentIndex(0);
    }
    std::string lines;
    for (int i = 0; i < cbxSearchWord->count(); ++i) lines += ToGbk(cbxSearchWord->itemText(i)) + "\r\n";
    std::string error;
    const std::string file = FFiles.Write("keyword.dat");
    if (!atomicfile::WriteFile(file, lines, &error)) ReportError(this, file + ": " + error);
}

void TfrmChannel::StartSearch() {
    const QString word = cbxSearchWord->currentText().trimmed();
    const int kind = TabSet1->currentIndex();
    const QString searchClass = QStringLiteral("TfrmISearch");
    if (winmsg::FindWindow(searchClass)) {
        TIniFile ini(FFiles.Modify("~search.ini"));
        ini.BeginUpdate();
        ini.WriteString("searchword", "key", ToGbk(word));
        ini.WriteInteger("searchword", "kind", kind);
        ini.EndUpdate();
        winmsg::PostMessage(searchClass, winmsg::WM_SEARCHREQUEST, 0, 0);
        return;
    }
    // The word travels as one argument whatever it holds; a failed start is not reported.
    const QString folder = FromGbk(FAppDir);
    shellexec::StartProgram(folder + QStringLiteral("mevix"), {word, QString::number(kind)}, folder);
}

// ---------------------------------------------------------------------------------------
// Other pad buttons, finder and browser windows

void TfrmChannel::btnSearchClick() {
    if (!frmSearch) frmSearch = new TfrmSearch(this);
    frmSearch->show();
    frmSearch->raise();
    frmSearch->activateWindow();
}

void TfrmChannel::btnEditorClick() {
    {
        TfrmEditor editor(FFiles, this);
        editor.exec();
    }
    if (FLoading) {
        // A load begun before the editor saved may have read the old file: read it again once it ends.
        connect(this, &TfrmChannel::ChannelTreeLoaded, this, &TfrmChannel::LoadChannelTree,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        return;
    }
    LoadChannelTree();
}

TfrmBrowser* TfrmChannel::Browser() {
    if (!frmBrowser) frmBrowser = new TfrmBrowser(nullptr);
    return frmBrowser;
}
