/*
 * Connects the guide worker to the player's window. Guides built on the worker thread are posted
 * to the window thread and held as a shared pointer. Every query goes through Find, which maps a
 * catalogue channel (GBK name and address) to a guide channel through the saved tvg-ids and the
 * guide's name matching. The panel shows now and next in a status-bar label, refreshed on a timer
 * and on each new guide, and in tool tips over the channel tree. The guide window lists a week of
 * one channel's programmes and refills on GuideChanged, while the sources dialog edits the
 * addresses in config.sys and restarts the worker.
 */
#include "player/guideui.h"

#include "catalogue/http.h"
#include "platform/codec.h"
#include "platform/sysutils.h"

#include <QDate>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

namespace {

// Catalogue texts are GBK and guide texts UTF-8; these helpers turn both into QString and back
// where the two meet the widgets.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString FromGbk(const std::string& s) {
    return FromUtf8(codec::GbkToUtf8(s));
}
std::string ToGbk(const QString& s) {
    return codec::Utf8ToGbk(s.toStdString());
}

// Local time of the viewer, hours and minutes only, so a programme crossing midnight shows just
// its clock times.
QString Clock(std::int64_t t) {
    return QDateTime::fromSecsSinceEpoch(t).toLocalTime().toString(QStringLiteral("HH:mm"));
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(U(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

// ---------------------------------------------------------------------------------------

TGuidePanel::TGuidePanel(const progfiles::TProgramFiles& files, QTreeView* tree, QStatusBar* bar,
                         std::function<bool(const QModelIndex&, TGuideChannelRef&)> channelAt,
                         QWidget* window)
    : QObject(window), FFiles(files), FTree(tree), FWindow(window), FChannelAt(std::move(channelAt)) {
    setObjectName(QStringLiteral("GuidePanel"));
    lblGuide = new QLabel(bar);
    lblGuide->setObjectName(QStringLiteral("lblGuide"));
    bar->addPermanentWidget(lblGuide);
    // The label stays hidden until UpdateStatus has text for it.
    lblGuide->hide();
    // Tool-tip events reach the tree's viewport, not the tree itself, so the filter is installed
    // there.
    FTree->viewport()->installEventFilter(this);
    FMinute = new QTimer(this);
    // The status strip is refreshed every 30 seconds, so the programme shown as on now moves on
    // without waiting for a new guide.
    FMinute->setInterval(30000);
    connect(FMinute, &QTimer::timeout, this, &TGuidePanel::UpdateStatus);
    FMinute->start();
}

TGuidePanel::~TGuidePanel() {
    // The worker hands its guides to this object: it ends before this object does.
    FWorker.reset();
}

void TGuidePanel::Start() {
    // The side file is read again on every start, so a restart from the sources dialog uses the
    // tvg-ids as they stand now.
    FTvgIds.Load(FFiles.Read(guide::kTvgIdFile));
    std::vector<std::string> sources = guide::ReadSources(FFiles.Read("config.sys"));
    // The worker is made only once; later calls just hand it the sources, which makes it fetch at
    // once.
    if (!FWorker) {
        FWorker = std::make_unique<guide::TGuideWorker>(
            FFiles, guide::TFetchOptions{},
            [this](std::shared_ptr<const guide::TGuide> g, const std::string& status) {
                // The callback runs on the worker thread, so TakeGuide is queued to this object's
                // thread. The status is turned into a QString and the guide pointer is copied
                // before the call is queued.
                QMetaObject::invokeMethod(
                    this, [this, g, s = FromUtf8(status)] { TakeGuide(g, s); }, Qt::QueuedConnection);
            },
            [] { return IsConnected(); });
    }
    FWorker->Refresh(std::move(sources));
}

void TGuidePanel::TakeGuide(std::shared_ptr<const guide::TGuide> g, const QString& status) {
    // Replacing the pointer frees the previous guide once no other holder of it, such as a caller
    // of Guide(), is left.
    FGuide = std::move(g);
    // An empty status means the round went well. Otherwise the first error shows for 10 seconds,
    // and the guide just read still replaces the old one.
    if (!status.isEmpty()) {
        if (auto* bar = qobject_cast<QStatusBar*>(lblGuide->parentWidget()))
            bar->showMessage(U("节目单未能更新: ") + status, 10000);
    }
    UpdateStatus();
    // Lets an open guide window refill from the new guide.
    emit GuideChanged();
}

void TGuidePanel::SetChannel(const TGuideChannelRef& channel) {
    FChannel = channel;
    UpdateStatus();
}

const guide::TGuideChannel* TGuidePanel::Find(const TGuideChannelRef& channel) const {
    if (!FGuide) return nullptr;
    // The tvg-id is looked up by the trimmed GBK address, as the side file keys it. The id and
    // name are converted to UTF-8 because the guide keeps its texts in UTF-8.
    const std::string id = codec::GbkToUtf8(FTvgIds.Get(sysutils::Trim(channel.Address)));
    return FGuide->Match(id, codec::GbkToUtf8(sysutils::Trim(channel.Name)));
}

QString TGuidePanel::NowNextText(const TGuideChannelRef& channel, bool multiline) const {
    const guide::TGuideChannel* ch = Find(channel);
    // No guide yet, or no matching channel, gives an empty text.
    if (!ch) return {};
    const auto nn = guide::TGuide::NowNext(*ch, std::time(nullptr));
    QStringList parts;
    if (nn.Now)
        parts << U("正在播出 ") + Clock(nn.Now->Start) + QLatin1Char('-') + Clock(nn.Now->Stop) +
                     QLatin1Char(' ') + FromUtf8(nn.Now->Title);
    if (nn.Next)
        parts << U("下一个 ") + Clock(nn.Next->Start) + QLatin1Char('-') + Clock(nn.Next->Stop) +
                     QLatin1Char(' ') + FromUtf8(nn.Next->Title);
    // Tool tips put one programme on each line, while the status strip separates them with two
    // spaces. The text is empty when there is neither a current nor a next programme.
    return parts.join(multiline ? QStringLiteral("\n") : QStringLiteral("  "));
}

void TGuidePanel::UpdateStatus() {
    // Without a chosen channel the text is empty, so the label is hidden.
    const QString text = FChannel.Name.empty() ? QString() : NowNextText(FChannel, false);
    lblGuide->setText(text);
    lblGuide->setToolTip(text);
    lblGuide->setVisible(!text.isEmpty());
}

bool TGuidePanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && watched == FTree->viewport()) {
        auto* help = static_cast<QHelpEvent*>(event);
        TGuideChannelRef ref;
        const QModelIndex index = FTree->indexAt(help->pos());
        // channelAt refuses rows that are not channels, and those rows fall through to the default
        // tool tip.
        if (index.isValid() && FChannelAt(index, ref)) {
            const QString text = NowNextText(ref, true);
            if (!text.isEmpty()) {
                QToolTip::showText(help->globalPos(),
                                   FromGbk(sysutils::Trim(ref.Name)) + QLatin1Char('\n') + text,
                                   FTree->viewport());
                // Returning true consumes the event, so the view does not show its own tool tip
                // over this one.
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void TGuidePanel::ShowGuideWindow() {
    if (FChannel.Name.empty()) {
        if (auto* bar = qobject_cast<QStatusBar*>(lblGuide->parentWidget()))
            bar->showMessage(U("请先选择一个频道"), 5000);
        return;
    }
    // The window keeps the channel it was made for. The QPointer becomes null once the window
    // deletes itself on close.
    if (!FGuideWindow) {
        FGuideWindow = new TfrmGuide(*this, FChannel, FWindow);
        FGuideWindow->setAttribute(Qt::WA_DeleteOnClose);
        // Tied to GuideChanged so the open window refills whenever a new guide arrives.
        connect(this, &TGuidePanel::GuideChanged, FGuideWindow.data(), &TfrmGuide::Fill);
    } else {
        // The window shows the channel chosen now.
        FGuideWindow->close();
        // Deleting at once nulls the QPointer, so the call below takes the first branch and builds
        // a window for the channel chosen now.
        delete FGuideWindow.data();
        ShowGuideWindow();
        return;
    }
    FGuideWindow->show();
    FGuideWindow->raise();
    FGuideWindow->activateWindow();
}

void TGuidePanel::ShowSourcesDialog() {
    TfrmGuideSources dialog(guide::ReadSources(FFiles.Read("config.sys")), FWindow);
    // Cancel leaves config.sys and the worker as they were.
    if (dialog.exec() != QDialog::Accepted) return;
    if (!guide::WriteSources(FFiles.Modify("config.sys"), dialog.Sources())) {
        if (auto* bar = qobject_cast<QStatusBar*>(lblGuide->parentWidget()))
            bar->showMessage(U("无法保存节目单来源"), 10000);
        return;
    }
    // Start reads the sources back from config.sys and makes the worker fetch them at once.
    Start();
}

// ---------------------------------------------------------------------------------------

TfrmGuide::TfrmGuide(const TGuidePanel& panel, const TGuideChannelRef& channel, QWidget* parent)
    : QDialog(parent), FPanel(panel), FChannel(channel) {
    setObjectName(QStringLiteral("frmGuide"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* col = new QVBoxLayout(this);
    lblChannel = new QLabel(this);
    lblChannel->setObjectName(QStringLiteral("lblChannel"));
    tvProgrammes = new QTreeWidget(this);
    tvProgrammes->setObjectName(QStringLiteral("tvProgrammes"));
    tvProgrammes->setColumnCount(2);
    tvProgrammes->setHeaderLabels({U("时间"), U("节目")});
    tvProgrammes->setRootIsDecorated(false);
    tvProgrammes->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    col->addWidget(lblChannel);
    col->addWidget(tvProgrammes, 1);
    auto* close = Button(this, "btnClose", "关闭");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    col->addWidget(close, 0, Qt::AlignRight);
    resize(420, 520);
    // Fill runs once here, then again on each GuideChanged while the window is open.
    Fill();
}

void TfrmGuide::Fill() {
    // The title and label use the catalogue's name, not the guide's, so they show even when the
    // guide has no match.
    const QString name = FromGbk(sysutils::Trim(FChannel.Name));
    setWindowTitle(U("节目单 - ") + name);
    lblChannel->setText(name);
    // Each fill starts from an empty tree, so a refill after a new guide leaves no old rows
    // behind.
    tvProgrammes->clear();
    const guide::TGuideChannel* ch = FPanel.Find(FChannel);
    const std::int64_t now = std::time(nullptr);
    const QDate today = QDate::currentDate();
    // A Chinese locale gives Chinese weekday names in the heading whatever the system's language.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QTreeWidgetItem* current = nullptr;
    int shown = 0;
    // Covers seven local days starting at today's midnight. With no matching channel the loop is
    // skipped and the placeholder below is shown.
    for (int d = 0; ch && d < 7; ++d) {
        const QDate day = today.addDays(d);
        // Between returns programmes that overlap the day, so one crossing midnight is listed
        // under both days.
        const auto list = guide::TGuide::Between(*ch, day.startOfDay().toSecsSinceEpoch(),
                                                 day.addDays(1).startOfDay().toSecsSinceEpoch());
        if (list.empty()) continue;
        auto* heading =
            new QTreeWidgetItem(tvProgrammes, {chinese.toString(day, QStringLiteral("M月d日 dddd"))});
        heading->setFirstColumnSpanned(true);
        // Headings are enabled but not selectable, so the selected row can only be a programme.
        heading->setFlags(Qt::ItemIsEnabled);
        QFont bold = heading->font(0);
        bold.setBold(true);
        heading->setFont(0, bold);
        for (const guide::TProgramme* p : list) {
            auto* item = new QTreeWidgetItem(
                tvProgrammes, {Clock(p->Start) + QLatin1Char('-') + Clock(p->Stop), FromUtf8(p->Title)});
            ++shown;
            // Only the first row found on now is marked, so a programme crossing midnight is not
            // marked twice.
            if (!current && p->Start <= now && now < p->Stop) {
                current = item;
                item->setText(0, U("▶ ") + item->text(0));
                item->setFont(0, bold);
                item->setFont(1, bold);
            }
        }
    }
    if (shown == 0) {
        auto* none = new QTreeWidgetItem(tvProgrammes, {U("没有这个频道的节目单")});
        none->setFirstColumnSpanned(true);
        return;
    }
    // The programme on now is selected and centred, so the window opens at it.
    if (current) {
        tvProgrammes->setCurrentItem(current);
        tvProgrammes->scrollToItem(current, QAbstractItemView::PositionAtCenter);
    }
}

// ---------------------------------------------------------------------------------------

TfrmGuideSources::TfrmGuideSources(const std::vector<std::string>& sources, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmGuideSources"));
    setWindowTitle(U("节目单来源"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* col = new QVBoxLayout(this);
    auto* hint = new QLabel(U("XMLTV 节目单地址 (可为 gzip 压缩文件):"), this);
    lstSources = new QListWidget(this);
    lstSources->setObjectName(QStringLiteral("lstSources"));
    // The addresses are held as GBK bytes and shown converted.
    for (const auto& s : sources)
        lstSources->addItem(FromGbk(s));
    edtSource = new QLineEdit(this);
    edtSource->setObjectName(QStringLiteral("edtSource"));
    btnAdd = Button(this, "btnAdd", "添加");
    btnDelete = Button(this, "btnDelete", "删除");
    btnOK = Button(this, "btnOK", "确定");
    btnCancel = Button(this, "btnCancel", "取消");
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(edtSource, 1);
    addRow->addWidget(btnAdd);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDelete);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    col->addWidget(hint);
    col->addWidget(lstSources, 1);
    col->addLayout(addRow);
    col->addLayout(buttons);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmGuideSources::btnAddClick);
    // Enter in the address field adds the address through the same slot as the button.
    connect(edtSource, &QLineEdit::returnPressed, this, &TfrmGuideSources::btnAddClick);
    // Removes the selected address; with none selected, currentItem is null and deleting it does
    // nothing.
    connect(btnDelete, &QPushButton::clicked, this, [this] { delete lstSources->currentItem(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    btnOK->setAutoDefault(false);
    btnAdd->setAutoDefault(false);
    resize(480, 300);
}

void TfrmGuideSources::btnAddClick() {
    // The list is rebuilt from the rows so AddSource can refuse an address already shown, compared
    // without regard to case. A new address is appended, so back() is that address.
    std::vector<std::string> list = Sources();
    if (guide::AddSource(list, ToGbk(edtSource->text()))) lstSources->addItem(FromGbk(list.back()));
    // The field is cleared even when the address was refused.
    edtSource->clear();
}

std::vector<std::string> TfrmGuideSources::Sources() const {
    std::vector<std::string> out;
    // The rows pass through AddSource too, so addresses that differ only in case collapse to the
    // first one, in list order.
    for (int i = 0; i < lstSources->count(); ++i)
        guide::AddSource(out, ToGbk(lstSources->item(i)->text()));
    return out;
}
