/*
 * Runs the channel-list update around its window. TChkNewChVerThread runs the version check on a
 * thread of its own. On its first show, TfrmUpdate starts a TUpdateFilter worker, which runs the
 * transfer and posts its status, progress and end back through queued invocations on the
 * application object. Each invocation checks that the window still exists. The window refuses
 * every way of closing until the end arrives; it closes itself on success and stays, showing the
 * failure, otherwise. TfrmChannel opens it modally and reloads the tree when it is gone.
 */
#include "player/update.h"

#include "platform/endpoints.h"
#include "player/main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
} // namespace

// ---------------------------------------------------------------------------------------
// The check

TChkNewChVerThread::TChkNewChVerThread(progfiles::TProgramFiles files) : FFiles(std::move(files)) {
    // The object deletes itself after run returns, so a caller must not keep its pointer once it
    // has started.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

// RunChannelCheck returns at once when a check or transfer is already busy.
void TChkNewChVerThread::run() { chanupdate::RunChannelCheck(FFiles); }

// ---------------------------------------------------------------------------------------
// The transfer

TUpdateFilter::TUpdateFilter(TfrmUpdate* window, progfiles::TProgramFiles files)
    : FWindow(window), FFiles(std::move(files)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TUpdateFilter::run() {
    using namespace chanupdate;
    // Runs `f` with the window on the window thread, when the window still exists there.
    const QPointer<TfrmUpdate> window = FWindow;
    // Posting to the application object makes the lambda run on the thread that owns it, the
    // window thread. The QPointer is only read there. With no application left, nothing is posted.
    auto post = [window](std::function<void(TfrmUpdate*)> f) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [window, f = std::move(f)] { if (window) f(window.data()); }, Qt::QueuedConnection);
    };
    // Busy from the download to the last file put in place (TransferBusy, and the window's own
    // flag until it hears the end): the window cannot close meanwhile.
    post([](TfrmUpdate* w) { w->SetStatus(U("开始更新内容！")); });
    std::string why;
    const bool ok = RunChannelTransfer(
        FFiles, [post](int position) { post([position](TfrmUpdate* w) { w->SetProgress(position); }); }, &why);
    // The detailed reason goes only to standard error; the window shows just the failure text.
    if (!ok) std::fprintf(stderr, "qolby: channel list not updated: %s\n", why.c_str());
    // Exactly one end is posted after the transfer has returned; that end clears the window's
    // running flag.
    if (ok)
        post([](TfrmUpdate* w) { w->TransferSucceeded(); });
    else
        post([](TfrmUpdate* w) { w->TransferFailed(); });
}

// ---------------------------------------------------------------------------------------
// The window

TfrmUpdate::TfrmUpdate(const progfiles::TProgramFiles& files, QWidget* owner)
    : QDialog(owner, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog), FFiles(files) {
    setObjectName(QStringLiteral("frmUpdate"));
    setWindowTitle(U("正在更新频道内容"));
    setFixedSize(221, 56);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Raised);
    Bevel1->setGeometry(0, 0, 221, 56);
    Label1 = new QLabel(U("正在更新频道内容...."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(12, 8, 197, 16);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(12, 30, 197, 16);
    // FormCreate also clears FStarted, so the transfer starts only on the first show.
    FormCreate();
}

void TfrmUpdate::FormCreate() {
    FStarted = false;
    if (QWidget* owner = parentWidget()) {
        const QRect o = owner->window()->frameGeometry();
        // Centres on the owner's top-level frame: for a frame at x 100 and 821 wide, x = 100 +
        // (821 - 221) / 2 = 400.
        move(o.x() + (o.width() - width()) / 2, o.y() + (o.height() - height()) / 2);
    }
}

void TfrmUpdate::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmUpdate::FormShow() {
    // showEvent runs on every show, so the flag keeps each window to a single transfer.
    if (FStarted) return;
    FStarted = true;
    // Set before the worker starts, so neither the close box nor Escape can close the window
    // before the worker's end arrives.
    FTransferRunning = true; // until the worker's end reaches this window
    (new TUpdateFilter(this, FFiles))->start();
}

void TfrmUpdate::SetStatus(const QString& text) { Label1->setText(text); }

void TfrmUpdate::SetProgress(int position) { ProgressBar1->setValue(position); }

void TfrmUpdate::TransferSucceeded() {
    FTransferRunning = false;
    FSucceeded = true;
    Label1->setText(U("更新成功！"));
    emit TransferEnded(true);
    // The flag is cleared first, because closeEvent would ignore this close while it was set.
    close();
}

void TfrmUpdate::TransferFailed() {
    FTransferRunning = false;
    Label1->setText(U("更新失败！"));
    // The window stays open with the failure text until the user closes it, which is now allowed.
    emit TransferEnded(false);
}

void TfrmUpdate::closeEvent(QCloseEvent* event) {
    if (FTransferRunning) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape goes through reject rather than closeEvent, so the same rule is needed here too.
void TfrmUpdate::reject() {
    if (FTransferRunning) return;
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------
// The player's side

void TfrmChannel::ChannelListCheckEnded() {
    // Also returns when the check found no newer version.
    if (FClosing || !chanupdate::NewChannelVersion) return;
    bool replaced = false;
    {
        // exec runs a nested event loop that delivers the worker's queued invocations; the window
        // is destroyed at the end of the block, before the tree is touched.
        TfrmUpdate window(FFiles, this);
        window.exec();
        replaced = window.Succeeded();
    }
    if (replaced)
        ChannelListReplaced();
    else
        LoadChannelTree();
}

void TfrmChannel::N6Click() {
    bool replaced = false;
    {
        TfrmUpdate window(FFiles, this);
        window.exec();
        replaced = window.Succeeded();
    }
    // Unlike the start-up path, a failed transfer from the menu leaves the tree as it is.
    if (replaced) ChannelListReplaced();
}

void TfrmChannel::ChannelListReplaced() {
    if (FClosing) return;
    // Nothing read from the old list is written into the new one.
    FOrderChannel = -1;
    FAddressOrder.clear();
    FOrderFile.clear();
    LoadChannelTree();
}
