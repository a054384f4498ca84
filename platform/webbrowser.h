// The web browser control: a web view embedded in a window, offering navigation, stop and the
// three notifications the windows listen to (title, status text, a page asking to close the
// window).
//
// Decisions:
// - Only these addresses are opened: http, https, file (local pages such as the help pages)
//   and about:blank. A full local file name is opened as a file address; an address without a
//   scheme ("www.example.com") as an http address. Every other scheme (javascript:, data:,
//   ftp:, mailto:, the engine's internal pages, ...) is refused, whether passed to Navigate or
//   reached by a link, a form or a redirect; a refused navigation leaves the page as it is.
//   Frames inside a page may also show about:, data: and blob: content, as pages commonly do.
// - A page that opens a new window (a link with a target, window.open) opens the address in
//   this same view; no second window is ever created.
// - A page script's window.close() raises OnWindowClosing(false, cancel) with cancel false.
//   When a handler sets cancel, nothing happens. When nobody cancels, the control closes:
//   loading stops, the view shows about:blank and the control hides itself (the window
//   that hosts it is never closed by a page).
// - Navigation failures show the engine's own error page; nothing is reported.
// - Browsing is off the record (no cookies, cache or history on disk); all browser controls of
//   a program share one such profile, so a login made in one is seen by the others. The
//   engine's own user agent is kept, as web sites expect a common browser.
// - Local pages cannot read other local files by script.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>

class QWebEngineView;
class QWebEngineProfile;

namespace webengine {

// The suite's language for the web engine (its own pages and texts), and the languages its
// pages are asked in.
inline constexpr const char* kSuiteLanguage = "zh-CN";
inline constexpr const char* kAcceptLanguage = "zh-CN,zh;q=0.9";

// Prepares the process for the web engine; call before the first web view exists (the
// adapters call it themselves), best before the application object. Under root the engine's
// sandbox cannot run, so it is turned off (QTWEBENGINE_DISABLE_SANDBOX=1) unless the
// environment already says otherwise. The web views render with Qt Quick's software scene
// graph (QT_QUICK_BACKEND=software unless set): it works with or without a GPU. On a machine
// without a graphics device (and unless QOLBY_VIDEO_RENDERER=opengl) Qt's OpenGL is turned off
// (QT_XCB_GL_INTEGRATION=none, QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none unless set): the video
// engines draw in software there, and the web engine's shared OpenGL context would cost about
// 100 ms of every start. With a graphics device the engines draw the picture with OpenGL. The engine
// runs in the suite's language (--lang in QTWEBENGINE_CHROMIUM_FLAGS unless one is given).
void PrepareEnvironment();

// Whether `url` may be shown in a browser control's main frame (http, https, file, about:blank).
bool IsAllowedPageUrl(const QUrl& url);

// The address Navigate opens for `address`: a full local file name becomes a file address, an
// address without a scheme an http address. An invalid URL when the address is empty or refused.
QUrl AddressToUrl(const QString& address);

} // namespace webengine

class TWebBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget* parent = nullptr);
    ~TWebBrowser() override;

    // Starts loading `address` and returns at once. False when the address is empty or its
    // scheme is refused; the page shown stays as it was.
    bool Navigate(const QString& address);
    // Stops a page that is still loading.
    void Stop();

    // The address and title of the page shown.
    QUrl LocationURL() const;
    QString LocationName() const;

    // The web view (made on first use).
    QWebEngineView* View();
    // Deferred start: while the control has never been shown, addresses wait and the web
    // engine is not started; the first show starts it with the last address.
    void SetDeferredStart(bool deferred);

protected:
    void showEvent(QShowEvent* event) override;

signals:
    // The page's title changed (the engine gives the address while a page has no title).
    void OnTitleChange(const QString& title);
    // The status text changed: the address of the link under the mouse, or the load status.
    void OnStatusTextChange(const QString& text);
    // A page script asks to close the window. Connect directly (same thread): the handler sets
    // `cancel` to keep the window.
    void OnWindowClosing(bool isChildWindow, bool& cancel);

private:
    void EnsureView();
    void WindowCloseRequested();
    void LinkHovered(const QString& url);

    std::shared_ptr<QWebEngineProfile> FProfile; // declared first: outlives the page
    QWebEngineView* FView = nullptr;
    QString FLoadStatus; // the status text shown when no link is under the mouse
    bool FDeferred = false;
    QUrl FPending;       // the address waiting for the first show
};
