/*
 * Opens a top-level web window that frees itself when closed. It shows a web control above a
 * status bar and copies the control's page title and status text into them. A page's request to
 * close this window is refused; a child window's request is left as it is.
 */
#include "player/brower.h"

#include "platform/webbrowser.h"
#include "player/uitext.h"

#include <QStatusBar>
#include <QVBoxLayout>

TfrmBrowser::TfrmBrowser(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmBrowser"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(uitext::U("新闻"));
    resize(666, 469);

    wb = new TWebBrowser(this);
    wb->setObjectName(QStringLiteral("wb"));
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(wb, 1);
    col->addWidget(StatusBar1);

    connect(wb, &TWebBrowser::OnTitleChange, this, &TfrmBrowser::wbTitleChange);
    connect(wb, &TWebBrowser::OnStatusTextChange, this, &TfrmBrowser::wbStatusTextChange);
    // The slot writes through the cancel reference, so it must run before the emit returns. A
    // queued connection would leave cancel unchanged.
    connect(wb, &TWebBrowser::OnWindowClosing, this, &TfrmBrowser::wbWindowClosing, Qt::DirectConnection);
}

TfrmBrowser::~TfrmBrowser() {
    // The web control goes first, then the window.
    delete wb;
    // The pointer is cleared so nothing reaches the deleted control while the base destructor
    // runs.
    wb = nullptr;
}

void TfrmBrowser::ShowInFront() {
    show();
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TfrmBrowser::wbTitleChange(const QString& title) { setWindowTitle(title); }

void TfrmBrowser::wbStatusTextChange(const QString& text) { StatusBar1->showMessage(text); }

// For a child window, cancel keeps whatever value the emitter passed.
void TfrmBrowser::wbWindowClosing(bool isChildWindow, bool& cancel) {
    // A page may not close the window it is shown in.
    if (!isChildWindow) cancel = true;
}
