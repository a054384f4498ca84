/*
 * Drives the program upgrade in the player's windows: a check thread, the upgrade dialog, and a
 * download thread that fetches and verifies the installer. StartUpgradeCheck runs
 * TChkNewVerThread; when it ends with a newer version, UpgradeCheckEnded shows the dialog modally
 * with the server's note and afterwards starts the channel-list check. The dialog's start button
 * launches TDownloadFile, which posts progress to the dialog and its result to the player's
 * DownloadEnded, which hands the file to InstallerReady. The install button verifies the file
 * again, starts it detached and emits InstallerStarted, after which the player closes itself.
 */
#include "player/w_upgrade.h"

#include "catalogue/http.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "player/main.h"
#include "player/update.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Runs `f` on the window thread when `target` still exists there.
template <class T> void Post(const QPointer<T>& target, std::function<void(T*)> f) {
    // The call is queued on the application object, so the lambda runs in the main thread's event
    // loop rather than on the worker; the QPointer test skips it when the target was deleted
    // meanwhile, for instance after the dialog was closed.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [target, f = std::move(f)] { if (target) f(target.data()); }, Qt::QueuedConnection);
}

// Why an installer is not offered, in the user's words; empty when it may run.
QString SignatureMessage(int signature) {
    switch (static_cast<upgrade::TSignature>(signature)) {
    case upgrade::TSignature::Good: return {};
    case upgrade::TSignature::Missing: return U("升级程序没有签名，不能安装。请稍后再试，或到主页下载新版本。");
    case upgrade::TSignature::Wrong: return U("升级程序的签名不正确，可能已被篡改，不能安装。");
    case upgrade::TSignature::NoKey: return U("本程序没有内置升级签名的公钥，不能安装下载的升级程序。");
    case upgrade::TSignature::NotNewer: return U("升级程序的版本不比正在运行的版本新，不能安装。");
    // Unreadable, and any number outside the enum, fall through to the message after the switch.
    case upgrade::TSignature::Unreadable: break;
    }
    return U("无法读取下载的升级程序，不能安装。");
}

} // namespace

// ---------------------------------------------------------------------------------------
// The check

TChkNewVerThread::TChkNewVerThread(progfiles::TProgramFiles files, double ownVersion)
    : FFiles(std::move(files)), FOwnVersion(ownVersion) {
    // The thread object deletes itself once run returns, so the starter keeps no pointer to it.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TChkNewVerThread::run() { upgrade::RunProgramCheck(FFiles, FOwnVersion); }

// ---------------------------------------------------------------------------------------
// The download

TDownloadFile::TDownloadFile(TfrmChannel* player, QPointer<TfrmUpgrade> window, progfiles::TProgramFiles files)
    : FPlayer(player), FWindow(std::move(window)), FFiles(std::move(files)),
      FOwnVersion(player ? player->OwnVersion() : 0) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TDownloadFile::run() {
    using namespace upgrade;
    const QPointer<TfrmChannel> player = FPlayer;
    const QPointer<TfrmUpgrade> window = FWindow;
    // btnCheckClick sets this flag before it starts the thread; without it, the download is
    // skipped and the player is never told.
    if (!NewProgramVersion) return;
    const std::string target = FFiles.Write("upgrade/qolbyup.exe");
    TDownloadOptions options;
    options.TimeoutMs = 60000;
    options.ChunkSize = 1000;
    options.DeleteFirst = {target};
    // dxButton2Click sets this flag, which the transfer watches so that it can stop early.
    options.Cancel = &UpgradeCancel;
    options.Progress = [window](int position) {
        Post<TfrmUpgrade>(window, [position](TfrmUpgrade* w) { w->ProgressBar1->setValue(position); });
    };
    // Starts as broken, so an exception thrown by the download is reported as a failed transfer.
    int result = kTransferBroken;
    try {
        result = DownloadToFile(endpoints::Endpoints().UpdateUrl(endpoints::kInstallerPath), target, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qolby: installer download: %s\n", e.what());
    }
    // A failed transfer keeps Unreadable, but DownloadEnded does not pass the value on when
    // `completed` is false.
    int signature = static_cast<int>(TSignature::Unreadable);
    if (result == kTransferDone) {
        signature = static_cast<int>(VerifyInstaller(target, FOwnVersion));
        // An installer that does not verify is not kept.
        if (signature != static_cast<int>(TSignature::Good)) ::unlink(target.c_str());
    }
    const bool completed = result == kTransferDone;
    Post<TfrmChannel>(player, [completed, signature](TfrmChannel* p) { p->DownloadEnded(completed, signature); });
}

// ---------------------------------------------------------------------------------------
// The window

TfrmUpgrade::TfrmUpgrade(TfrmChannel* player, const progfiles::TProgramFiles& files)
    : QDialog(player, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FPlayer(player), FFiles(files) {
    setObjectName(QStringLiteral("frmUpgrade"));
    // Closing the dialog deletes it, which is why the worker and the player reach it only through
    // pointers that are tested first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(U("软件升级"));
    setFixedSize(353, 128);

    Notebook1 = new TNotebook(this);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    Notebook1->setGeometry(0, 0, 353, 128);
    QWidget* check = Notebook1->AddPage(QStringLiteral("check"));
    Memo1 = new QPlainTextEdit(check);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setStyleSheet(QStringLiteral("background: #FFFFE1;"));
    Memo1->setGeometry(8, 8, 337, 80);
    Memo1->appendPlainText(U("正在检测升级情况……"));
    btnCheck = new QPushButton(U("开始升级"), check);
    btnCheck->setObjectName(QStringLiteral("btnCheck"));
    btnCheck->setGeometry(264, 96, 81, 25);
    connect(btnCheck, &QPushButton::clicked, this, &TfrmUpgrade::btnCheckClick);

    QWidget* page = Notebook1->AddPage(QStringLiteral("upgrade"));
    Label1 = new QLabel(U("正在下载升级版，请在下载完毕后，运行安装程序进行升级安装。（升级前，请退出正在运行的旧版本！以免升级失败。）"),
                        page);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setGeometry(8, 4, 337, 48);
    ProgressBar1 = new QProgressBar(page);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setGeometry(8, 60, 337, 18);
    dxButton1 = new QPushButton(U("开始安装"), page);
    dxButton1->setObjectName(QStringLiteral("dxButton1"));
    dxButton1->setEnabled(false);
    dxButton1->setGeometry(176, 94, 81, 25);
    dxButton2 = new QPushButton(U("取消升级"), page);
    dxButton2->setObjectName(QStringLiteral("dxButton2"));
    dxButton2->setGeometry(264, 94, 81, 25);
    connect(dxButton1, &QPushButton::clicked, this, &TfrmUpgrade::dxButton1Click);
    connect(dxButton2, &QPushButton::clicked, this, &TfrmUpgrade::dxButton2Click);
    FormCreate();
}

void TfrmUpgrade::FormCreate() {
    Notebook1->SetActivePage(QStringLiteral("check"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // Centres the dialog on the primary screen: on a 1920 by 1080 screen at the origin it goes
        // to (783, 476).
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
}

void TfrmUpgrade::btnCheckClick() {
    // Both flags are set afresh: NewProgramVersion so that TDownloadFile does not return at once,
    // and UpgradeCancel cleared so that a cancel from an earlier download does not stop this one.
    upgrade::NewProgramVersion = true;
    upgrade::UpgradeCancel = false;
    Notebook1->SetActivePage(QStringLiteral("upgrade"));
    (new TDownloadFile(FPlayer, this, FFiles))->start();
}

void TfrmUpgrade::InstallerReady(const QString& installer, int signature) {
    const QString why = SignatureMessage(signature);
    if (!why.isEmpty()) {
        Label1->setText(why);
        dxButton1->setEnabled(false);
        return;
    }
    // Only a file that passed is remembered; dxButton1Click returns at once while FInstaller is
    // empty.
    FInstaller = installer;
    dxButton1->setEnabled(true);
}

void TfrmUpgrade::dxButton1Click() {
    if (FInstaller.isEmpty()) return;
    const std::string file = FInstaller.toStdString();
    // Checked again right before it runs: only the file that verified is started.
    if (!FPlayer) return;
    // The file is hashed and its version compared with the running program once more, so a file
    // changed since the download is refused and its reason shown.
    const upgrade::TSignature signature = upgrade::VerifyInstaller(file, FPlayer->OwnVersion());
    if (signature != upgrade::TSignature::Good) {
        InstallerReady({}, static_cast<int>(signature));
        return;
    }
    ::chmod(file.c_str(), 0700);
    // A program with an argument list: the program folder to install into and the player's
    // process, which the installer waits for.
    const QString folder = QString::fromStdString(FFiles.ProgramFolder());
    if (!QProcess::startDetached(FInstaller, {folder, QString::number(QCoreApplication::applicationPid())}, folder)) {
        // Nothing runs that could replace the program: the player keeps running and says so.
        std::fprintf(stderr, "qolby: the installer could not be started: %s\n", file.c_str());
        Label1->setText(U("无法启动安装程序，升级未能进行。请检查升级文件夹所在的磁盘是否允许运行程序。"));
        dxButton1->setEnabled(false);
        return;
    }
    dxButton1->setEnabled(false);
    dxButton2->setEnabled(false);
    // Both buttons stay disabled so the installer cannot be started twice; the player closes
    // itself 3000 ms after this signal.
    emit InstallerStarted();
}

void TfrmUpgrade::dxButton2Click() {
    // The flag stops a running download, and DownloadEnded then shows no failure text because the
    // user asked for the stop.
    upgrade::UpgradeCancel = true;
    close();
}

// ---------------------------------------------------------------------------------------
// The player's side

void TfrmChannel::StartUpgradeCheck() {
    auto* check = new TChkNewVerThread(FFiles, OwnVersion());
    connect(check, &QThread::finished, this, &TfrmChannel::UpgradeCheckEnded);
    check->start();
}

void TfrmChannel::UpgradeCheckEnded() {
    // Once the player is closing, no dialog is shown and no further check is started.
    if (FClosing) return;
    if (upgrade::NewProgramVersion) {
        if (!frmUpgrade) {
            frmUpgrade = new TfrmUpgrade(this, FFiles);
            // The installer runs: the player ends 3000 ms later, its windows and workers in order.
            connect(frmUpgrade, &TfrmUpgrade::InstallerStarted, this, [this] {
                QTimer::singleShot(3000, this, [this] {
                    if (frmUpgrade) frmUpgrade->close();
                    close();
                });
            });
        }
        frmUpgrade->Memo1->appendPlainText(QString::fromStdString(codec::GbkToUtf8(upgrade::RemoteProgramNote())));
        // exec blocks until the dialog closes, so the channel-list check below starts only after
        // the user is done with it; FClosing is tested again because the player may have begun
        // closing meanwhile.
        frmUpgrade->exec();
    }
    if (FClosing) return;
    auto* check = new TChkNewChVerThread(FFiles);
    connect(check, &QThread::finished, this, &TfrmChannel::ChannelListCheckEnded);
    check->start();
}

void TfrmChannel::DownloadEnded(bool completed, int signature) {
    if (!frmUpgrade) return;
    frmUpgrade->FDownloadEnded = true;
    if (!completed) {
        // A cancelled download ends quietly; only a failure the user did not ask for resets the
        // bar and shows a message.
        if (!upgrade::UpgradeCancel) {
            frmUpgrade->Label1->setText(U("下载升级版失败！请稍后再试。"));
            frmUpgrade->ProgressBar1->setValue(0);
        }
        return;
    }
    // The path comes from Read of the same relative name that TDownloadFile wrote to;
    // InstallerReady decides from `signature` whether the file may be offered.
    frmUpgrade->InstallerReady(QString::fromStdString(FFiles.Read("upgrade/qolbyup.exe")), signature);
}
