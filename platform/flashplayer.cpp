/*
 * Shows a Flash player page in a web view and drives it with script calls. A private-scheme
 * handler serves the player folder, the current local movie's folder, and web addresses fetched on
 * the page's behalf with GET. The widget creates its profile, handler and view on first use, loads
 * the host page with the first command, and queues commands until that page has loaded. A timer
 * then polls the page's state into cached fields. Every command bumps a generation counter, so a
 * poll reply that started before a newer command is dropped. The host page moves from NotLoaded to
 * Loading to Ready or Failed, and a crashed renderer sets it back to NotLoaded.
 */
#include "platform/flashplayer.h"

#include "platform/progfiles.h"
#include "platform/webbrowser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>

// Messages below warning level are off by default, so the page's console lines logged with qCDebug
// stay hidden unless the category is enabled.
Q_LOGGING_CATEGORY(lcFlash, "qolby.flash", QtWarningMsg)

namespace {

const QByteArray kScheme = QByteArrayLiteral("qolbyflash");
const QString kHost = QStringLiteral("player");
const QString kHostPage = QStringLiteral("host.html");
constexpr int kRefreshMs = 250;
// 64 × 1024 × 1024 = 67,108,864 bytes.
constexpr qint64 kMaxFetchBytes = 64LL * 1024 * 1024; // what one web fetch may bring
// Used as the transfer timeout: a fetch is aborted after 30 s with no data arriving, not after 30
// s in total.
constexpr int kFetchTimeoutMs = 30000;

// Every address gets the host "player", and requestStarted fails any request for another host.
QUrl SchemeUrl(const QString& path) {
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setHost(kHost);
    url.setPath(path);
    return url;
}

// Matches the suffix in any letter case, and an unknown suffix gives "application/octet-stream".
// Fetch also uses this for replies that carry no Content-Type.
QByteArray ContentType(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) return "text/html";
    if (suffix == QLatin1String("js")) return "text/javascript";
    if (suffix == QLatin1String("wasm")) return "application/wasm";
    if (suffix == QLatin1String("swf")) return "application/x-shockwave-flash";
    if (suffix == QLatin1String("xml")) return "text/xml";
    if (suffix == QLatin1String("txt")) return "text/plain";
    return "application/octet-stream";
}

// A JavaScript call with string arguments, quoted safely.
QString ScriptCall(const QString& function, const QStringList& args = {}) {
    // Each argument becomes a JSON string literal, and the outer brackets of the compact array are
    // cut off. {"a\"b"} becomes qolbyFlash.load("a\"b"), while no arguments give "[]" and so
    // qolbyFlash.play().
    QJsonArray array;
    for (const QString& arg : args) array.append(arg);
    QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return QStringLiteral("qolbyFlash.%1(%2)").arg(function, QString::fromUtf8(json.mid(1, json.size() - 2)));
}

// The host page: only the page itself may be shown; the movie opens no pages or windows.
class FlashPage : public QWebEnginePage {
public:
    FlashPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    // Accepts only main-frame navigations to the private scheme; subframes and every other scheme
    // are refused.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return isMainFrame && url.scheme() == QString::fromLatin1(kScheme);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString& source) override {
        qCDebug(lcFlash) << source << line << message;
    }
};

// Runs during this file's static initialisation, so the scheme is registered before any web engine
// starts; the stored value itself is unused.
[[maybe_unused]] const bool kSchemeRegistered = (TShockwaveFlash::RegisterUrlScheme(), true);

} // namespace

namespace flashengine {

bool IsPrivateHost(const QString& host) {
    // Normalises first: trims, lowercases, drops one trailing dot and strips IPv6 brackets. A name
    // that is not a localhost form and does not parse as an address returns false.
    QString name = host.trimmed().toLower();
    if (name.endsWith(QLatin1Char('.'))) name.chop(1);
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) name = name.mid(1, name.size() - 2);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) return true;
    QHostAddress address;
    if (!address.setAddress(name)) return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped); // also unwraps ::ffff:a.b.c.d
    if (mapped) address = QHostAddress(v4);
    if (address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
        address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return true;
    // An address inside any of these CIDR ranges is also treated as private.
    for (const char* range : {"0.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10"}) {
        if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range)))) return true;
    }
    return false;
}

} // namespace flashengine

// Serves the private scheme: the files of the Ruffle folder at the top level, the current local
// movie's folder under /local/<serial>/, and web addresses fetched for the page under
// /net?u=<address>.
class TShockwaveFlash::SchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    SchemeHandler(const QString& ruffleFolder, const QByteArray& userAgent)
        : FRuffleFolder(ruffleFolder), FUserAgent(userAgent) {
        FNet.setTransferTimeout(kFetchTimeoutMs);
    }

    // The movie now playing comes from `movie`; it decides which hosts web fetches may reach.
    void SetMovieSource(const QUrl& movie) {
        // Private hosts are reachable only when the movie is a local file or came from a private
        // host. This is updated only when LoadMovie accepts a movie.
        FMayReachPrivate = movie.isLocalFile() || flashengine::IsPrivateHost(movie.host());
    }

    // Makes the folder of a local movie available under a fresh serial; returns the movie's address.
    QUrl ShareMovie(const QString& fileName) {
        ++FMovieSerial;
        const QFileInfo info(fileName);
        FMovieFolder = info.exists() ? info.canonicalPath() : QString();
        return SchemeUrl(QStringLiteral("/local/%1/%2").arg(FMovieSerial).arg(info.fileName()));
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        if (url.host() != kHost) {
            job->fail(QWebEngineUrlRequestJob::UrlInvalid);
            return;
        }
        const QString path = url.path(QUrl::FullyDecoded);
        // Checked in this order: the fetch path, then the current movie's prefix, and finally
        // single names from the player folder.
        if (path == QLatin1String("/net")) {
            Fetch(job, QUrl(QUrlQuery(url).queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded)));
            return;
        }
        const QString localPrefix = QStringLiteral("/local/%1/").arg(FMovieSerial);
        if (path.startsWith(localPrefix)) {
            ServeFile(job, FMovieFolder, path.mid(localPrefix.size()));
            return;
        }
        const QString name = path.mid(1);
        // A name with a further slash is refused, so only files at the top level of the player
        // folder are served.
        if (!path.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('/'))) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        ServeFile(job, FRuffleFolder, name);
    }

private:
    // Serves `relative` from inside `folder`; nothing outside it, however the name is spelled.
    static void ServeFile(QWebEngineUrlRequestJob* job, const QString& folder, const QString& relative) {
        if (folder.isEmpty() || relative.isEmpty()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // Both paths are canonicalised, which resolves symlinks and "..", and the target must lie
        // under root plus '/'. A path that does not exist canonicalises to empty and fails, and
        // "../x" resolves outside root and fails too.
        const QString root = QFileInfo(folder).canonicalFilePath();
        const QFileInfo info(QDir(folder).filePath(relative));
        const QString real = info.canonicalFilePath();
        if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + QLatin1Char('/')) || !info.isFile()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The file is a child of the job, so it is freed with the job, even when opening it fails.
        auto* file = new QFile(real, job);
        if (!file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        job->reply(ContentType(real), file);
    }

    // Fetches a web address for the page and hands it over whole.
    void Fetch(QWebEngineUrlRequestJob* job, const QUrl& target) {
        const QString scheme = target.scheme().toLower();
        // Refuses invalid or hostless targets, schemes other than http and https, methods other
        // than GET, and private hosts unless the current movie allows them.
        if (!target.isValid() || target.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            job->requestMethod() != "GET" || (!FMayReachPrivate && flashengine::IsPrivateHost(target.host()))) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        QNetworkRequest request(target);
        request.setHeader(QNetworkRequest::UserAgentHeader, FUserAgent);
        QNetworkReply* reply = FNet.get(request);
        // The job can be destroyed before the reply finishes. Its destroyed signal aborts the
        // network request, and the QPointer lets the finished handler see that the job is gone.
        QPointer<QWebEngineUrlRequestJob> guard(job);
        QObject::connect(job, &QObject::destroyed, reply, &QNetworkReply::abort);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            // An abort here makes the reply finish with an error, which fails the job.
            if (received > kMaxFetchBytes) reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard] {
            // Deleted later on every path, including when the job is already gone.
            reply->deleteLater();
            if (!guard) return;
            // A reply with no HTTP status reads as 0 and is not treated as a failure; 400 and
            // above fail.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || status >= 400) {
                guard->fail(QWebEngineUrlRequestJob::RequestFailed);
                return;
            }
            QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            // Without a Content-Type header, the type comes from the suffix of the final URL's
            // path.
            if (type.isEmpty()) type = ContentType(reply->url().path());
            // The body is handed over whole in a buffer owned by the job.
            auto* body = new QBuffer(guard);
            body->setData(reply->readAll());
            body->open(QIODevice::ReadOnly);
            guard->reply(type, body);
        });
    }

    QString FRuffleFolder;
    QByteArray FUserAgent;
    QNetworkAccessManager FNet;
    QString FMovieFolder;
    // Starts at 0, so the first shared movie gets serial 1.
    unsigned FMovieSerial = 0;
    bool FMayReachPrivate = false;
};

void TShockwaveFlash::RegisterUrlScheme() {
    // schemeByName returns a scheme with an empty name when none is registered, so only an
    // existing registration returns early.
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme) return;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

TShockwaveFlash::TShockwaveFlash(QWidget* parent, const QString& ruffleFolder) : QWidget(parent) {
    // The environment is prepared and the scheme registered before any web engine object is made.
    // An empty folder falls back to the "ruffle" path from progfiles.
    webengine::PrepareEnvironment();
    RegisterUrlScheme();
    FRuffleFolder = ruffleFolder.isEmpty()
                        ? QString::fromStdString(progfiles::Files().Read("ruffle"))
                        : ruffleFolder;

    // The web engine and its view start with the first movie, not with the window.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(kRefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, &TShockwaveFlash::Refresh);
}

QWebEngineView* TShockwaveFlash::View() {
    EnsureView();
    return FView;
}

void TShockwaveFlash::EnsureView() {
    if (FView) return;
    // The profile is made before the handler that it serves, and a profile built without a name is
    // off the record.
    FProfile = std::make_unique<QWebEngineProfile>();
    FHandler = std::make_unique<SchemeHandler>(FRuffleFolder, FProfile->httpUserAgent().toUtf8());
    FProfile->installUrlSchemeHandler(kScheme, FHandler.get());

    FView = new QWebEngineView(this);
    auto* page = new FlashPage(FProfile.get(), FView);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // Movies can reach local files only through the scheme handler, never through file: addresses.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    page->setBackgroundColor(Qt::black);
    FView->setPage(page);
    FView->setContextMenuPolicy(Qt::NoContextMenu);

    layout()->addWidget(FView);

    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Only a load begun by EnsureHostPage counts. A failure drops the queued commands, reports
        // no movie and stops polling. On success the queued scripts run in their original order,
        // then the state is read at once.
        if (FHost != HostState::Loading) return;
        if (!ok) {
            qCWarning(lcFlash) << "the Flash host page could not be loaded from" << FRuffleFolder;
            FHost = HostState::Failed;
            FPendingScripts.clear();
            FReadyState = 1;
            FTotalFrames = FCurrentFrame = 0;
            FPlaying = false;
            FRefreshTimer->stop();
            return;
        }
        FHost = HostState::Ready;
        const QStringList scripts = std::exchange(FPendingScripts, {});
        for (const QString& script : scripts) FView->page()->runJavaScript(script);
        Refresh();
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        // After a renderer crash the movie is forgotten and the host page counts as not loaded, so
        // the next LoadMovie loads it again.
        FHost = HostState::NotLoaded;
        FPendingScripts.clear();
        FMovieRequested = false;
        FReadyState = 1;
        FTotalFrames = FCurrentFrame = 0;
        FPlaying = false;
        FRefreshTimer->stop();
    });

}

// Members are destroyed after this body (the handler, then the profile), and the QWidget base
// deletes child widgets only after that. Without this delete, the page would outlive its profile.
TShockwaveFlash::~TShockwaveFlash() {
    // The page must go before the scheme handler and the profile.
    delete FView;
    FView = nullptr;
}

void TShockwaveFlash::EnsureHostPage() {
    // Does nothing while Loading or Ready; from NotLoaded or Failed it loads the host page again.
    if (FHost == HostState::Loading || FHost == HostState::Ready) return;
    FHost = HostState::Loading;
    FView->load(SchemeUrl(QLatin1Char('/') + kHostPage));
}

void TShockwaveFlash::RunCommand(const QString& script) {
    // Bumping the generation makes Refresh drop any state reply already in flight. Polling starts
    // only for a requested movie on a host page that has not failed.
    ++FGeneration;
    if (FHost == HostState::Ready) {
        FView->page()->runJavaScript(script);
    } else {
        FPendingScripts.append(script);
        EnsureHostPage();
    }
    if (FMovieRequested && FHost != HostState::Failed && !FRefreshTimer->isActive()) FRefreshTimer->start();
}

void TShockwaveFlash::LoadMovie(int layer, const QString& address) {
    if (layer != 0) return;
    EnsureView();
    const QString text = address.trimmed();
    QUrl url = text.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    QString movie;
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        movie = url.toString(QUrl::FullyEncoded);
    else if (url.isLocalFile())
        movie = FHandler->ShareMovie(url.toLocalFile()).toString(QUrl::FullyEncoded);
    if (!movie.isEmpty()) FHandler->SetMovieSource(url);

    FTotalFrames = FCurrentFrame = 0;
    FPlaying = false;
    FPendingScripts.clear(); // commands for the movie before are void
    if (movie.isEmpty()) {
        // Refused: whatever played is unloaded.
        ++FGeneration;
        FMovieRequested = false;
        FReadyState = 1;
        FRefreshTimer->stop();
        // When the page is not ready there is nothing to unload, and the queue cleared above keeps
        // any earlier load from running.
        if (FHost == HostState::Ready) FView->page()->runJavaScript(ScriptCall(QStringLiteral("unload")));
        return;
    }
    FMovieRequested = true;
    FReadyState = 0; // also while a host page that failed before is tried again
    // The volume goes with the load, so the new movie starts at the current level.
    RunCommand(VolumeScript() + QStringLiteral("; ") + ScriptCall(QStringLiteral("load"), {movie}));
}

void TShockwaveFlash::SetOutputVolume(double percent) {
    // Values outside 0 to 100 are clamped, so 150 becomes 100. When the page is not ready, the
    // level is applied with the next load.
    FVolume = std::clamp(percent, 0.0, 100.0);
    if (FHost == HostState::Ready) FView->page()->runJavaScript(VolumeScript());
}

QString TShockwaveFlash::VolumeScript() const {
    // Sends a fraction: 50 percent gives setVolume(0.5).
    return QStringLiteral("qolbyFlash.setVolume(%1)").arg(FVolume / 100.0);
}

bool TShockwaveFlash::IsReady() const {
    // Only checks that the two files exist; it does not check that they load.
    const QDir folder(FRuffleFolder);
    return QFileInfo(folder.filePath(kHostPage)).isFile() && QFileInfo(folder.filePath(QStringLiteral("ruffle.js"))).isFile();
}

void TShockwaveFlash::Play() {
    if (!FMovieRequested) return;
    RunCommand(ScriptCall(QStringLiteral("play")));
}

void TShockwaveFlash::Stop() {
    if (!FMovieRequested) return;
    FPlaying = false;
    // The cache goes back to frame 1 at once, before the page reports its state.
    if (FCurrentFrame > 0) FCurrentFrame = 1;
    RunCommand(ScriptCall(QStringLiteral("stop")));
}

void TShockwaveFlash::StopPlay() {
    if (!FMovieRequested) return;
    FPlaying = false;
    RunCommand(ScriptCall(QStringLiteral("pause")));
}

void TShockwaveFlash::Refresh() {
    // One query at a time. Its result is used only if no command came in meanwhile, and a ready
    // state of 1 stops polling. A missing "ready" key counts as 1, and a result that is not an
    // object is ignored.
    if (FHost != HostState::Ready || FQueryOutstanding || !FMovieRequested) return;
    FQueryOutstanding = true;
    const unsigned generation = FGeneration;
    QPointer<TShockwaveFlash> self(this);
    FView->page()->runJavaScript(ScriptCall(QStringLiteral("state")), [self, generation](const QVariant& value) {
        if (!self) return;
        self->FQueryOutstanding = false;
        if (generation != self->FGeneration || !self->FMovieRequested) return;
        const QVariantMap state = value.toMap();
        if (state.isEmpty()) return;
        self->FReadyState = state.value(QStringLiteral("ready"), 1).toInt();
        self->FTotalFrames = state.value(QStringLiteral("total")).toInt();
        self->FCurrentFrame = state.value(QStringLiteral("current")).toInt();
        self->FPlaying = state.value(QStringLiteral("playing")).toBool();
        if (self->FReadyState == 1) self->FRefreshTimer->stop();
    });
}
