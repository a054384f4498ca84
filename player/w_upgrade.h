// The program upgrade: the start-up check of the server's program version, the upgrade window,
// and the installer's download.
#pragma once

#include "player/upgrade_check.h"

#include <QDialog>
#include <QPointer>
#include <QThread>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TNotebook;
class TfrmChannel;

// The check. Frees itself when done.
class TChkNewVerThread : public QThread {
    Q_OBJECT
public:
    TChkNewVerThread(progfiles::TProgramFiles files, double ownVersion);

protected:
    void run() override;

private:
    progfiles::TProgramFiles FFiles;
    double FOwnVersion;
};

// Downloads "upgrade/qolbyup.exe" and checks its signature; reports to the player's
// DownloadEnded through a queued invocation and never touches a widget. Frees itself when done.
class TDownloadFile : public QThread {
    Q_OBJECT
public:
    TDownloadFile(TfrmChannel* player, QPointer<class TfrmUpgrade> window, progfiles::TProgramFiles files);

protected:
    void run() override;

private:
    QPointer<TfrmChannel> FPlayer;        // read on the window thread only
    QPointer<class TfrmUpgrade> FWindow; // likewise
    progfiles::TProgramFiles FFiles;
    double FOwnVersion; // the running program's, which the installer must be newer than
};

// "软件升级", 353 x 128, pages "check" and "upgrade". Freed when closed.
class TfrmUpgrade : public QDialog {
    Q_OBJECT
public:
    TfrmUpgrade(TfrmChannel* player, const progfiles::TProgramFiles& files);

    TNotebook* Notebook1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* btnCheck = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* dxButton1 = nullptr;
    QPushButton* dxButton2 = nullptr;

    // The installer once its download completed (empty before).
    QString FInstaller;
    // The download has ended, however it ended.
    bool FDownloadEnded = false;

    void FormCreate();
    void btnCheckClick();
    void dxButton1Click();
    void dxButton2Click();

    // The download's end, from the player: the installer is offered only with a good signature.
    void InstallerReady(const QString& installer, int signature);

signals:
    // The installer was started; the player ends 3000 ms later.
    void InstallerStarted();

private:
    QPointer<TfrmChannel> FPlayer;
    progfiles::TProgramFiles FFiles;
};
