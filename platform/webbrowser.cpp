#include "platform/webbrowser.h"

#include "platform/graphicsdevice.h"

#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdlib>
#include <unistd.h>

namespace webengine {

void PrepareEnvironment() {
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    // The engine's own pages and the language pages are asked in follow the suite's language,
    // whatever the system's locale.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--lang=")) {
        if (!flags.isEmpty()) flags += ' ';
        flags += "--lang=" + QByteArray(kSuiteLanguage);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    // Without a graphics device the video engines draw with mpv's software renderer and the web
    // views with the software scene graph, so nothing needs Qt's OpenGL on X; yet the web engine
    // would make an OpenGL context for sharing as the application starts, some 100 ms of every
    // start. With a graphics device OpenGL stays: the engines draw the picture with it.
    if (qgetenv("QT_QUICK_BACKEND") == "software" && !graphicsdevice::Present() &&
        qgetenv("QOLBY_VIDEO_RENDERER") != "opengl" && qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // The same on Wayland, where no graphics processor could draw it: the video engines draw with
    // mpv's software renderer there, and bringing up OpenGL (EGL) loads the software rasteriser
    // for nothing, some 16 MiB of private pages. (Qt notes once on the console that it has no
    // client buffer integration.)
    if (qgetenv("QT_QUICK_BACKEND") == "software" && !graphicsdevice::Present() &&
        qgetenv("QOLBY_VIDEO_RENDERER") != "opengl" &&
        qEnvironmentVariableIsEmpty("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"))
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
}

bool IsAllowedPageUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("file")) return url.isLocalFile();
    if (scheme == QLatin1String("about")) return url.path() == QLatin1String("blank");
    return false;
}

QUrl AddressToUrl(const QString& address) {
    const QString text = address.trimmed();
    if (text.isEmpty()) return {};
    QUrl url;
    if (text.startsWith(QLatin1Char('/'))) {
        url = QUrl::fromLocalFile(text);
    } else {
        url = QUrl(text, QUrl::TolerantMode);
        if (url.scheme().isEmpty()) url = QUrl::fromUserInput(text);
    }
    return IsAllowedPageUrl(url) ? url : QUrl();
}

} // namespace webengine

namespace {

// Frames inside a page may also hold generated content.
bool IsAllowedFrameUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return webengine::IsAllowedPageUrl(url) || scheme == QLatin1String("about") ||
           scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return isMainFrame ? webengine::IsAllowedPageUrl(url) : IsAllowedFrameUrl(url);
    }
};

// The off-the-record profile shared by the browser controls of this program; it lives while
// one of them does.
std::shared_ptr<QWebEngineProfile> SharedProfile() {
    static std::weak_ptr<QWebEngineProfile> shared;
    std::shared_ptr<QWebEngineProfile> profile = shared.lock();
    if (!profile) {
        profile = std::make_shared<QWebEngineProfile>();
        profile->setHttpAcceptLanguage(QString::fromLatin1(webengine::kAcceptLanguage));
        shared = profile;
    }
    return profile;
}

const QString kDoneText = QStringLiteral("完成");
const QString kOpeningText = QStringLiteral("正在打开网页 ");

} // namespace

TWebBrowser::TWebBrowser(QWidget* parent) : QWidget(parent) {
    webengine::PrepareEnvironment();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TWebBrowser::SetDeferredStart(bool deferred) { FDeferred = deferred; }

QWebEngineView* TWebBrowser::View() {
    EnsureView();
    return FView;
}

void TWebBrowser::EnsureView() {
    if (FView) return;
    FProfile = SharedProfile();
    FView = new QWebEngineView(this);
    auto* page = new BrowserPage(FProfile.get(), FView);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    FView->setPage(page);
    layout()->addWidget(FView);

    connect(page, &QWebEnginePage::titleChanged, this, &TWebBrowser::OnTitleChange);
    connect(page, &QWebEnginePage::linkHovered, this, &TWebBrowser::LinkHovered);
    connect(page, &QWebEnginePage::windowCloseRequested, this, &TWebBrowser::WindowCloseRequested);
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        FLoadStatus = kOpeningText + FView->page()->requestedUrl().toDisplayString();
        emit OnStatusTextChange(FLoadStatus);
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
        FLoadStatus = kDoneText;
        emit OnStatusTextChange(FLoadStatus);
    });
    // New windows open in this view.
    connect(page, &QWebEnginePage::newWindowRequested, this, [page](QWebEngineNewWindowRequest& request) {
        const QUrl url = request.requestedUrl();
        if (webengine::IsAllowedPageUrl(url)) page->load(url);
    });
}

void TWebBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FView || !FDeferred) return;
    EnsureView();
    if (FPending.isValid()) FView->load(std::exchange(FPending, QUrl()));
}

TWebBrowser::~TWebBrowser() {
    // The page must go before the profile it uses.
    delete FView;
    FView = nullptr;
}

bool TWebBrowser::Navigate(const QString& address) {
    const QUrl url = webengine::AddressToUrl(address);
    if (!url.isValid()) return false;
    if (!FView && FDeferred && !isVisible()) {
        FPending = url; // loaded when the view first shows
        return true;
    }
    EnsureView();
    FView->load(url);
    return true;
}

void TWebBrowser::Stop() {
    if (!FView) return;
    FView->stop();
}

QUrl TWebBrowser::LocationURL() const {
    return FView ? FView->url() : FPending;
}

QString TWebBrowser::LocationName() const {
    return FView ? FView->title() : QString();
}

void TWebBrowser::WindowCloseRequested() {
    bool cancel = false;
    emit OnWindowClosing(false, cancel);
    if (cancel) return;
    FView->stop();
    FView->load(QUrl(QStringLiteral("about:blank")));
    hide();
}

void TWebBrowser::LinkHovered(const QString& url) {
    emit OnStatusTextChange(url.isEmpty() ? FLoadStatus : url);
}
