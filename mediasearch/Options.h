// The options dialog of the media search tool: its controls are the live settings of the search
// and download workers, and "config.sys" (section "options") keeps them from one run to the
// next. Loaded when the dialog is made, saved each time it closes; closing only hides it.
//
// Workers never read the controls: every change publishes a copy of the settings, which any
// thread reads through CurrentSearchOptions(), so a change applies to the next value a worker
// reads.
#pragma once

#include "mediasearch/SearchLib.h"
#include "platform/progfiles.h"

#include <QDialog>

#include <mutex>

class QCheckBox;
class QLineEdit;
class QTabWidget;
class QToolButton;

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(const progfiles::TProgramFiles& files, QWidget* parent = nullptr);

    // Any thread: the settings the search workers read, as the controls hold them now.
    searchlib::TSearchOptions CurrentSearchOptions() const;

    // Window thread: the download settings.
    bool UseTitle() const;
    bool Html2Text() const;
    bool NoSameFile() const;
    // The number in edtDownNum; 5 when it holds none.
    int DownNumber() const;

    // Handlers.
    void FormCreate();
    void FormClose();
    void edtDownNumChange();

    // Controls (designed names).
    QTabWidget* PageControl1 = nullptr;
    QCheckBox* chkAutoverify = nullptr;
    QCheckBox* chkAutoErase = nullptr;
    QCheckBox* chkV_music = nullptr;
    QCheckBox* chkV_flash = nullptr;
    QCheckBox* chkV_film = nullptr;
    QLineEdit* medtMusic = nullptr;
    QLineEdit* medtFlash = nullptr;
    QLineEdit* medtFilm = nullptr;
    QCheckBox* chkUseInnerText = nullptr;
    QCheckBox* chkStopSameSong = nullptr;
    QCheckBox* chkHtml2Text = nullptr;
    QLineEdit* edtDownNum = nullptr;
    QToolButton* udDownNumUp = nullptr;   // the spinner of edtDownNum, 1 to 5
    QToolButton* udDownNumDown = nullptr;
    QCheckBox* chkProxy = nullptr;
    QLineEdit* edtProxySite = nullptr;
    QLineEdit* edtProxyPort = nullptr;
    QLineEdit* edtProxyUser = nullptr;
    QLineEdit* edtProxyKey = nullptr;

protected:
    void done(int result) override;

private:
    void BuildControls();
    void Publish();
    void StepSpinner(int delta);

    progfiles::TProgramFiles FFiles;
    int FSpinner = 5;
    mutable std::mutex FLock;
    searchlib::TSearchOptions FCurrent; // guarded by FLock
};
