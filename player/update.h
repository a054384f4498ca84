// The channel-list update: the start-up check of the server's list version, the small window
// that downloads and installs the list, and its transfer worker.
#pragma once

#include "player/update_archive.h"

#include <QDialog>
#include <QPointer>
#include <QThread>

class QFrame;
class QLabel;
class QProgressBar;

// The check. Frees itself when done; `finished` reaches the window thread queued.
class TChkNewChVerThread : public QThread {
    Q_OBJECT
public:
    explicit TChkNewChVerThread(progfiles::TProgramFiles files);

protected:
    void run() override;

private:
    progfiles::TProgramFiles FFiles;
};

class TfrmUpdate;

// The transfer: downloads channel.zip, installs it, and reports to the window through queued
// invocations (it never touches a widget). Frees itself when done.
class TUpdateFilter : public QThread {
    Q_OBJECT
public:
    TUpdateFilter(TfrmUpdate* window, progfiles::TProgramFiles files);

protected:
    void run() override;

private:
    QPointer<TfrmUpdate> FWindow; // read on the window thread only
    progfiles::TProgramFiles FFiles;
};

// "正在更新频道内容": borderless, on top, centred on its owner, 221 x 56.
class TfrmUpdate : public QDialog {
    Q_OBJECT
public:
    TfrmUpdate(const progfiles::TProgramFiles& files, QWidget* owner);

    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    void FormCreate();
    void FormShow();

    // Results of the transfer, on the window thread.
    void SetStatus(const QString& text);
    void SetProgress(int position);
    void TransferSucceeded();
    void TransferFailed();
    // The new list is in place (the transfer of this window succeeded).
    bool Succeeded() const { return FSucceeded; }

    void reject() override; // Escape: the same rule as the close box

signals:
    void TransferEnded(bool succeeded);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    progfiles::TProgramFiles FFiles;
    bool FStarted = false;
    bool FTransferRunning = false; // this window's transfer runs: the window cannot close
    bool FSucceeded = false;
};
