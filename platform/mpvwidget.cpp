#include "platform/mpvwidget.h"

#include "platform/graphicsdevice.h"
#include "platform/metafile.h"
#include "platform/wavevolume.h"
#include "platform/windowsize.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMetaObject>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRegion>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

// The picture: a child widget that fills the engine and draws mpv's frames through the render
// API. mpv's update callback (on one of its threads) only queues a look at the renderer on the
// UI thread; a new frame there schedules a repaint. The renderer is always freed before mpv
// itself goes (TMpvWidget's destructor) and whenever its OpenGL context is destroyed.
class TMpvVideoSurface {
public:
    explicit TMpvVideoSurface(TMpvWidget* owner) : FOwner(owner) {}
    virtual ~TMpvVideoSurface() = default;
    TMpvVideoSurface(const TMpvVideoSurface&) = delete;
    TMpvVideoSurface& operator=(const TMpvVideoSurface&) = delete;

    virtual QWidget* Widget() = 0;
    virtual const char* Kind() const = 0;
    // Creates the renderer where it can be made now (the software one always can).
    virtual void Attach(mpv_handle* mpv) = 0;
    virtual void Release() = 0;
    bool Ready() const { return FCtx != nullptr; }

protected:
    void Setup(QWidget* w) {
        w->setObjectName(QStringLiteral("video"));
        w->setFocusPolicy(Qt::NoFocus); // takes the keyboard only while full screen
        w->setAttribute(Qt::WA_OpaquePaintEvent);
    }
    bool Created(mpv_render_context* ctx) {
        FCtx = ctx;
        mpv_render_context_set_update_callback(FCtx, &TMpvVideoSurface::UpdateThunk, this);
        FOwner->RendererReady();
        return true;
    }
    void Free() {
        if (!FCtx) return;
        mpv_render_context_set_update_callback(FCtx, nullptr, nullptr);
        mpv_render_context_free(FCtx); // after this no update callback runs any more
        FCtx = nullptr;
    }
    // Whether mpv has a new frame for us (to be asked on the UI thread after a wake-up).
    bool TakeFrame() {
        FUpdatePending.store(false);
        return FCtx && (mpv_render_context_update(FCtx) & MPV_RENDER_UPDATE_FRAME) != 0;
    }
    bool FullScreenKey(QKeyEvent* e) {
        if (e->key() != Qt::Key_Escape || !FOwner->IsVideoFullScreen()) return false;
        FOwner->SetVideoFullScreen(false);
        return true;
    }
    bool FullScreenDoubleClick() {
        if (!FOwner->IsVideoFullScreen()) return false;
        FOwner->SetVideoFullScreen(false);
        return true;
    }
    // On the UI thread after mpv's update callback (unless Updated is replaced).
    virtual void FrameAvailable() {}
    // On one of mpv's threads, in its update callback: no mpv call may be made here. By default
    // a look at the renderer is queued to the UI thread.
    virtual void Updated() {
        if (FUpdatePending.exchange(true)) return;
        QMetaObject::invokeMethod(
            Widget(), [this] { FrameAvailable(); }, Qt::QueuedConnection);
    }

    TMpvWidget* FOwner;
    mpv_render_context* FCtx = nullptr;

private:
    static void UpdateThunk(void* ctx) { static_cast<TMpvVideoSurface*>(ctx)->Updated(); }
    std::atomic<bool> FUpdatePending{false};
};

namespace {

void* GlProcAddress(void*, const char* name) {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    return gl ? reinterpret_cast<void*>(gl->getProcAddress(name)) : nullptr;
}

// The picture drawn by OpenGL into the widget's framebuffer.
class TMpvGlSurface final : public QOpenGLWidget, public TMpvVideoSurface {
public:
    explicit TMpvGlSurface(TMpvWidget* owner) : QOpenGLWidget(owner), TMpvVideoSurface(owner) { Setup(this); }
    ~TMpvGlSurface() override { Release(); }

    QWidget* Widget() override { return this; }
    const char* Kind() const override { return "opengl"; }
    void Attach(mpv_handle* mpv) override {
        FMpv = mpv;
        // Shown before mpv came up: make the renderer now.
        if (FMpv && context() && context()->isValid()) {
            makeCurrent();
            CreateRenderer();
            doneCurrent();
        }
    }
    void Release() override {
        if (!FCtx) return;
        // The renderer's OpenGL objects go with it; they belong to our context.
        const bool switchContext = context() && QOpenGLContext::currentContext() != context();
        if (switchContext) makeCurrent();
        Free();
        if (switchContext) doneCurrent();
    }

protected:
    void initializeGL() override {
        // A rebuilt context (the widget moved to another window): the old renderer went with
        // the old context.
        connect(
            context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { Release(); },
            Qt::DirectConnection);
        CreateRenderer();
    }
    void paintGL() override {
        if (!FCtx) {
            auto* f = context()->functions();
            f->glClearColor(0, 0, 0, 1);
            f->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        const qreal ratio = devicePixelRatioF();
        mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()), qRound(width() * ratio),
                           qRound(height() * ratio), 0};
        int flip = 1, block = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(FCtx, params);
    }
    void FrameAvailable() override {
        if (TakeFrame()) update();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!FullScreenKey(e)) QOpenGLWidget::keyPressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!FullScreenDoubleClick()) QOpenGLWidget::mouseDoubleClickEvent(e);
    }

private:
    void CreateRenderer() {
        if (!FMpv || FCtx) return;
        mpv_opengl_init_params init{&GlProcAddress, nullptr};
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
            {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context* ctx = nullptr;
        if (mpv_render_context_create(&ctx, FMpv, params) >= 0) Created(ctx);
    }
    mpv_handle* FMpv = nullptr;
};

// The picture drawn by mpv's software renderer into an image, where no OpenGL context can be
// had or OpenGL itself is drawn in software. A thread of its own renders each new frame (and the
// current one again when the size changed) into a back image and hands it over as the front
// image, which the widget paints as it is. mpv's output thread waits for each frame to be
// rendered; it never waits for the UI thread, so a busy window costs no frames.
class TMpvSwSurface final : public QWidget, public TMpvVideoSurface {
public:
    explicit TMpvSwSurface(TMpvWidget* owner) : QWidget(owner), TMpvVideoSurface(owner) { Setup(this); }
    ~TMpvSwSurface() override { Release(); }

    QWidget* Widget() override { return this; }
    const char* Kind() const override { return "software"; }
    void Attach(mpv_handle* mpv) override {
        if (!mpv || FCtx) return;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context* ctx = nullptr;
        if (mpv_render_context_create(&ctx, mpv, params) < 0) return;
        {
            const std::lock_guard lock(FMutex);
            FQuit = false;
            FTarget = TargetSize();
            FRatio = devicePixelRatioF();
            FResized = true;
        }
        FThread = std::thread([this, ctx] { RenderLoop(ctx); });
        Created(ctx);
    }
    void Release() override {
        if (FThread.joinable()) {
            {
                const std::lock_guard lock(FMutex);
                FQuit = true;
            }
            FWake.notify_one();
            FThread.join();
        }
        Free();
    }

protected:
    void Updated() override {
        {
            const std::lock_guard lock(FMutex);
            FUpdate = true;
        }
        FWake.notify_one();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const std::lock_guard lock(FMutex);
        if (FFront.isNull()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        // Until the image of a new size comes, the last one and black beside it.
        const QRect shown(QPoint(0, 0), FFront.deviceIndependentSize().toSize());
        if (!shown.contains(rect())) {
            QRegion rest(rect());
            rest -= shown;
            for (const QRect& r : rest)
                painter.fillRect(r, Qt::black);
        }
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(0, 0), FFront);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        NewTarget();
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() == QEvent::ScreenChangeInternal) NewTarget(); // perhaps another pixel ratio
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!FullScreenKey(e)) QWidget::keyPressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!FullScreenDoubleClick()) QWidget::mouseDoubleClickEvent(e);
    }

private:
    QSize TargetSize() const {
        const qreal ratio = devicePixelRatioF();
        return {qRound(width() * ratio), qRound(height() * ratio)};
    }
    void NewTarget() {
        {
            const std::lock_guard lock(FMutex);
            if (FTarget == TargetSize()) return;
            FTarget = TargetSize();
            FRatio = devicePixelRatioF();
            FResized = true;
        }
        FWake.notify_one();
    }
    // The render thread: only mpv_render_* calls (and never while holding the lock, which mpv's
    // update callback takes).
    void RenderLoop(mpv_render_context* ctx) {
        pthread_setname_np(pthread_self(), "qolby/video");
        std::unique_lock lock(FMutex);
        for (;;) {
            FWake.wait(lock, [this] { return FQuit || FUpdate || FResized; });
            if (FQuit) return;
            const bool asked = std::exchange(FUpdate, false);
            const bool resized = std::exchange(FResized, false);
            const QSize size = FTarget;
            const qreal ratio = FRatio;
            lock.unlock();
            const bool frame = asked && (mpv_render_context_update(ctx) & MPV_RENDER_UPDATE_FRAME) != 0;
            if ((frame || resized) && !size.isEmpty()) {
                if (FBack.size() != size) FBack = QImage(size, QImage::Format_RGB32);
                int sz[2] = {size.width(), size.height()};
                std::size_t stride = static_cast<std::size_t>(FBack.bytesPerLine());
                // The byte order of the window's own 32-bit pixels: the image is painted by a plain
                // copy.
                char format[] = "bgr0";
                int block = 0;
                mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, sz},
                                             {MPV_RENDER_PARAM_SW_FORMAT, format},
                                             {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                             {MPV_RENDER_PARAM_SW_POINTER, FBack.bits()},
                                             {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                             {MPV_RENDER_PARAM_INVALID, nullptr}};
                mpv_render_context_render(ctx, params);
                // mpv leaves the fourth byte undefined; the image's format wants it opaque.
                for (int y = 0; y < size.height(); ++y) {
                    auto* line = reinterpret_cast<quint32*>(FBack.scanLine(y));
                    for (int x = 0; x < size.width(); ++x)
                        line[x] |= 0xff000000u;
                }
                FBack.setDevicePixelRatio(ratio);
                lock.lock();
                std::swap(FBack, FFront);
                lock.unlock();
                if (!FRepaintQueued.exchange(true))
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            FRepaintQueued.store(false);
                            update();
                        },
                        Qt::QueuedConnection);
            }
            lock.lock();
        }
    }

    std::thread FThread;
    std::mutex FMutex; // guards everything below but FBack (the render thread's own)
    std::condition_variable FWake;
    bool FQuit = false;
    bool FUpdate = false;  // mpv asked for a look at the renderer
    bool FResized = false; // the widget's size in pixels changed
    QSize FTarget;
    qreal FRatio = 1;
    QImage FFront;
    QImage FBack;
    std::atomic<bool> FRepaintQueued{false};
};

bool OnWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Whether the picture is drawn with OpenGL (decided once): where the platform gives an OpenGL
// context drawn by a graphics processor. OpenGL drawn in software (Mesa's llvmpipe, softpipe,
// swrast) runs mpv's shaders on the processor and has the whole window composed through it at
// every frame; mpv's software renderer draws the same picture for a fraction of that.
// QOLBY_VIDEO_RENDERER=software or =opengl chooses by hand.
bool OpenGlAvailable() {
    static const bool available = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
        const QString chosen = qEnvironmentVariable("QOLBY_VIDEO_RENDERER");
        if (chosen == QLatin1String("software")) return false;
        // Without a graphics device node OpenGL can only be drawn in software; the probe below
        // would load the software rasteriser's libraries for nothing (some 11 MiB of private
        // pages).
        if (chosen != QLatin1String("opengl") && !graphicsdevice::Present()) return false;
        QOpenGLContext probe;
        if (!probe.create()) return false;
        if (chosen == QLatin1String("opengl")) return true;
        QOffscreenSurface surface;
        surface.setFormat(probe.format());
        surface.create();
        if (!probe.makeCurrent(&surface)) return true;
        const auto* name = reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER));
        const QByteArray renderer = QByteArray(name ? name : "").toLower();
        probe.doneCurrent();
        return !renderer.contains("llvmpipe") && !renderer.contains("softpipe") &&
               !renderer.contains("swrast");
    }();
    return available;
}

} // namespace

namespace {

enum : std::uint64_t {
    kObsTimePos = 1,
    kObsDuration,
    kObsPause,
    kObsPausedForCache,
    kObsCacheBuffering,
    kObsMetadata,
    kObsIdleActive,
    kObsCurrentAo,
};

constexpr int kWarningGapMs = 1000;
constexpr const char* kRefusedTarget = "null://"; // opens nothing and fails at once

QVariantMap MapFromNode(const mpv_node* node) {
    QVariantMap map;
    if (!node || node->format != MPV_FORMAT_NODE_MAP || !node->u.list) return map;
    const mpv_node_list* list = node->u.list;
    for (int i = 0; i < list->num; ++i) {
        const mpv_node& v = list->values[i];
        if (v.format == MPV_FORMAT_STRING && v.u.string)
            map.insert(QString::fromUtf8(list->keys[i]).toLower(), QString::fromUtf8(v.u.string));
    }
    return map;
}

// The address as handed to mpv, or an empty string when it is refused.
QString EngineTarget(const QString& address) {
    const QString a = address.trimmed();
    if (a.isEmpty()) return {};
    for (const QChar c : a)
        if (c.unicode() < 32 || c.unicode() == 127) return {};
    const int sep = a.indexOf(QLatin1String("://"));
    // A local file; relative names are made absolute so that no name is read as a special one.
    if (sep < 0) return QFileInfo(a).absoluteFilePath();
    const QString scheme = a.left(sep).toLower();
    // The old RealMedia protocol: its servers answered the same paths over RTSP.
    if (scheme == QLatin1String("pnm")) return QStringLiteral("rtsp") + a.mid(sep);
    static const QStringList kAllowed = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mms"), QStringLiteral("mmsh"),
        QStringLiteral("mmst"), QStringLiteral("rtsp"),  QStringLiteral("ftp"), QStringLiteral("file")};
    if (!kAllowed.contains(scheme)) return {};
    return scheme + a.mid(sep);
}

// One dark frame of a small 4:2:0 clip (YUV4MPEG2), as a memory:// address. The bytes avoid 0
// (the address is a C string) and stay below 0x80 (mpv takes command arguments as UTF-8).
QByteArray PrepareClip() {
    constexpr int kWidth = 32, kHeight = 24;
    QByteArray clip = QByteArrayLiteral("memory://YUV4MPEG2 W32 H24 F25:1 Ip A1:1 C420mpeg2\nFRAME\n");
    clip.append(kWidth * kHeight, '\x10');     // luma: black
    clip.append(kWidth * kHeight / 2, '\x7f'); // both chroma planes: neutral
    return clip;
}

QString PropertyString(mpv_handle* mpv, const char* name) {
    char* s = mpv_get_property_string(mpv, name);
    if (!s) return {};
    QString out = QString::fromUtf8(s);
    mpv_free(s);
    return out;
}

} // namespace

bool TMpvWidget::IsAllowedAddress(const QString& address) {
    return !EngineTarget(address).isEmpty();
}

std::vector<std::pair<QString, QString>>& TMpvWidget::Overrides() {
    static std::vector<std::pair<QString, QString>> overrides;
    return overrides;
}

void TMpvWidget::SetEngineOption(const QString& name, const QString& value) {
    auto& list = Overrides();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.first == name; }),
               list.end());
    if (!value.isEmpty()) list.emplace_back(name, value);
}

TMpvWidget::TMpvWidget(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    if (parent) {
        parent->installEventFilter(this);
        if (!parent->layout()) setGeometry(parent->rect());
    }
    if (OpenGlAvailable())
        FVideo = new TMpvGlSurface(this);
    else
        FVideo = new TMpvSwSurface(this);
    FVideoWidget = FVideo->Widget();
    FVideoWidget->setGeometry(rect());

    // libmpv reads numbers with the C library and refuses any other numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    FMpv = mpv_create();
    if (!FMpv) return;

    static const char* const kOptions[][2] = {
        {"config", "no"}, // never the user's own configuration
        {"terminal", "no"},
        {"load-scripts", "no"}, // no scripts, hence nothing run on behalf of a clip
        {"ytdl", "no"},
        {"osc", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"input-default-bindings", "no"},
        {"input-builtin-bindings", "no"},
        {"input-vo-keyboard", "no"}, // keys and clicks reach the widget, not mpv
        {"input-cursor", "no"},
        {"osd-level", "0"},
        {"cursor-autohide", "no"}, // mpv sees no mouse moves, so it could never show it again
        {"idle", "yes"},
        {"keep-open", "no"},
        {"load-unsafe-playlists", "no"},
        {"resume-playback", "no"},
        {"sub-auto", "no"},
        {"network-timeout", "15"},
        {"user-agent", "tarbelo"},
        {"audio-client-name", "qolby"},
        {"demuxer-max-bytes", "32MiB"},
        {"demuxer-max-back-bytes", "8MiB"},
        {"video-unscaled", "no"},
        {"gpu-hwdec-interop", "no"}, // decoding in software: no GPU vendor libraries loaded
        // No sound device (a server, a container, an audio server that is down): play on
        // without sound rather than fail the clip.
        {"audio-fallback-to-null", "yes"},
    };
    for (const auto& o : kOptions)
        mpv_set_option_string(FMpv, o[0], o[1]);
    // The picture only through our renderer: mpv never opens a window of its own.
    mpv_set_option_string(FMpv, "vo", "libmpv");
    for (const auto& [name, value] : Overrides()) {
        mpv_set_option_string(FMpv, name.toUtf8().constData(), value.toUtf8().constData());
        if (name == QLatin1String("ao") && value == QLatin1String("null")) FSilentAsked = true;
    }

    if (mpv_initialize(FMpv) < 0) {
        mpv_terminate_destroy(FMpv);
        FMpv = nullptr;
        return;
    }
    mpv_observe_property(FMpv, kObsTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(FMpv, kObsDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(FMpv, kObsPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(FMpv, kObsPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(FMpv, kObsCacheBuffering, "cache-buffering-state", MPV_FORMAT_INT64);
    mpv_observe_property(FMpv, kObsMetadata, "metadata", MPV_FORMAT_NODE);
    mpv_observe_property(FMpv, kObsIdleActive, "idle-active", MPV_FORMAT_FLAG);
    mpv_observe_property(FMpv, kObsCurrentAo, "current-ao", MPV_FORMAT_STRING);
    mpv_request_log_messages(FMpv, "warn");
    mpv_set_wakeup_callback(FMpv, &TMpvWidget::WakeupThunk, this);
    FVideo->Attach(FMpv);
    wavevolume::Attach(this);
}

TMpvWidget::~TMpvWidget() {
    wavevolume::Detach(this);
    if (FResolveCancel) FResolveCancel->store(true);
    // The renderer goes before mpv does.
    FVideo->Release();
    if (FMpv) {
        // After this returns no wake-up runs any more; calls already queued die with the object.
        mpv_set_wakeup_callback(FMpv, nullptr, nullptr);
        mpv_terminate_destroy(FMpv);
        FMpv = nullptr;
    }
    // The host window shows again what full screen hid.
    if (FFullScreen) SetVideoFullScreen(false);
    if (QWidget* p = parentWidget()) p->removeEventFilter(this);
}

void TMpvWidget::WakeupThunk(void* ctx) {
    static_cast<TMpvWidget*>(ctx)->Wakeup();
}

void TMpvWidget::Wakeup() {
    // On one of mpv's threads: only queue the drain on the UI thread.
    if (!FWakePending.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { DrainEvents(); }, Qt::QueuedConnection);
}

void TMpvWidget::DrainEvents() {
    FWakePending.store(false);
    if (!FMpv || FDraining) return; // a nested drain: the outer loop takes the rest
    FDraining = true;
    const QPointer<TMpvWidget> alive(this);
    for (;;) {
        mpv_event* ev = mpv_wait_event(FMpv, 0);
        if (!ev || ev->event_id == MPV_EVENT_NONE) break;
        HandleEvent(*ev);
        if (!alive) return; // a handler deleted the engine
        if (!FMpv) break;
    }
    FDraining = false;
}

void TMpvWidget::HandleEvent(const mpv_event& ev) {
    switch (ev.event_id) {
    case MPV_EVENT_COMMAND_REPLY:
        if (ev.reply_userdata != 0 && ev.reply_userdata == FSeq && FLatestIsLoad) {
            FLatestReplied = true;
            if (ev.error < 0) { // mpv did not take the address at all
                if (!FFurther.isEmpty()) {
                    LoadNextFurther();
                    break;
                }
                FChaining = false;
                FErrorCode = ev.error;
                FErrorText = QString::fromUtf8(mpv_error_string(ev.error));
                FLatestDone = true;
                if (FOpen == EOpen::None) {
                    FOutcome = EPhase::Failed;
                    UpdatePhase();
                }
            }
        }
        break;
    case MPV_EVENT_START_FILE:
        if (const auto* e = static_cast<const mpv_event_start_file*>(ev.data);
            e && IsPrepareEntry(e->playlist_entry_id)) {
            FInPrepare = true;
            break;
        }
        FInPrepare = false;
        FCurrentIsOurs = FLatestIsLoad && FLatestReplied && !FLatestDone;
        FCurrentSeq = FSeq;
        if (FCurrentIsOurs) FChaining = false;
        FOpen = EOpen::Opening;
        FRestarted = false;
        FSeeking = false;
        FPausedForCache = false;
        FPosition = 0;
        FDuration = 0;
        FBufferPercent = 0;
        FMetadata.clear();
        FLastLogError.clear();
        UpdatePhase();
        break;
    case MPV_EVENT_FILE_LOADED:
        if (FOpen != EOpen::Opening) break;
        FOpen = EOpen::Loaded;
        {
            mpv_node node;
            if (mpv_get_property(FMpv, "metadata", MPV_FORMAT_NODE, &node) >= 0) {
                FMetadata = MapFromNode(&node);
                mpv_free_node_contents(&node);
            }
        }
        if (FCurrentIsOurs) {
            const QPointer<TMpvWidget> alive(this);
            UpdatePhase();
            if (!alive) return;
            ClipLoaded();
            if (!alive) return;
            MetadataChanged();
            if (!alive) return;
            emit MetadataUpdated();
        } else {
            UpdatePhase();
        }
        break;
    case MPV_EVENT_SEEK:
        FSeeking = true;
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        FRestarted = true;
        FSeeking = false;
        UpdatePhase();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* e = static_cast<const mpv_event_end_file*>(ev.data);
        if (!e || e->reason == MPV_END_FILE_REASON_REDIRECT) break; // a playlist opened its entries
        if (IsPrepareEntry(e->playlist_entry_id)) {
            FInPrepare = false;
            break;
        }
        EndStreamRecord();
        // A file that ends after a newer command was given ends as stopped, whatever the reason.
        FCurrentIsOurs = FCurrentIsOurs && FCurrentSeq == FSeq;
        // An address of a metafile that fails: the next one the metafile listed plays instead.
        if (FCurrentIsOurs && e->reason == MPV_END_FILE_REASON_ERROR && !FFurther.isEmpty()) {
            FOpen = EOpen::Closing;
            FPosition = 0;
            FDuration = 0;
            FRestarted = false;
            FPausedForCache = false;
            LoadNextFurther();
            break;
        }
        EPhase outcome = EPhase::Stopped;
        if (FCurrentIsOurs) {
            if (e->reason == MPV_END_FILE_REASON_EOF) outcome = EPhase::Ended;
            if (e->reason == MPV_END_FILE_REASON_ERROR) {
                outcome = EPhase::Failed;
                FErrorCode = e->error;
                if (FLatestRefused)
                    FErrorText =
                        FRefusedText.isEmpty() ? QStringLiteral("unsupported address") : FRefusedText;
                else if (!FLastLogError.isEmpty())
                    FErrorText = FLastLogError;
                else
                    FErrorText = QString::fromUtf8(mpv_error_string(e->error));
            }
        }
        FOutcome = outcome;
        FOpen = EOpen::Closing; // the phase follows when mpv has nothing more to play
        FPosition = 0;
        FDuration = 0;
        FRestarted = false;
        FPausedForCache = false;
        break;
    }
    case MPV_EVENT_IDLE:
        FinishClip();
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
        HandleProperty(ev);
        break;
    case MPV_EVENT_LOG_MESSAGE:
        HandleLog(ev);
        break;
    default:
        break;
    }
}

void TMpvWidget::HandleProperty(const mpv_event& ev) {
    const auto* p = static_cast<const mpv_event_property*>(ev.data);
    if (!p) return;
    const bool has = p->format != MPV_FORMAT_NONE && p->data;
    if (ev.reply_userdata == kObsCurrentAo) {
        const bool silent = has && p->format == MPV_FORMAT_STRING && *static_cast<char**>(p->data) &&
                            std::strcmp(*static_cast<char**>(p->data), "null") == 0;
        if (silent && !FSilentAsked && !FAudioFallbackReported) {
            FAudioFallbackReported = true;
            emit AudioOutputFallback();
        }
        return;
    }
    // The clip of PrepareVideoOutput is not the engine's: only the pause and idle states count.
    if (FInPrepare && ev.reply_userdata != kObsPause && ev.reply_userdata != kObsIdleActive) return;
    // Times of a clip that a newer command has replaced are not the engine's any more.
    const bool staleClip = FCurrentSeq != FSeq;
    switch (ev.reply_userdata) {
    case kObsTimePos:
        if (staleClip) break;
        if (!FSeeking)
            FPosition =
                has && p->format == MPV_FORMAT_DOUBLE ? std::max(0.0, *static_cast<double*>(p->data)) : 0;
        break;
    case kObsDuration:
        if (staleClip) break;
        FDuration = has && p->format == MPV_FORMAT_DOUBLE ? std::max(0.0, *static_cast<double*>(p->data)) : 0;
        break;
    case kObsPause:
        if (has && p->format == MPV_FORMAT_FLAG) FPause = *static_cast<int*>(p->data) != 0;
        UpdatePhase();
        break;
    case kObsPausedForCache:
        FPausedForCache = has && p->format == MPV_FORMAT_FLAG && *static_cast<int*>(p->data) != 0;
        UpdatePhase();
        break;
    case kObsCacheBuffering:
        if (has && p->format == MPV_FORMAT_INT64) {
            const int pct =
                static_cast<int>(std::clamp<std::int64_t>(*static_cast<std::int64_t*>(p->data), 0, 100));
            if (pct == FBufferPercent) break;
            FBufferPercent = pct;
            if (FPhase == EPhase::Buffering) BufferProgress(pct);
        }
        break;
    case kObsMetadata: {
        QVariantMap meta = has && p->format == MPV_FORMAT_NODE ? MapFromNode(static_cast<mpv_node*>(p->data))
                                                               : QVariantMap();
        if (meta == FMetadata || FOpen == EOpen::None || FOpen == EOpen::Closing) break;
        FMetadata = std::move(meta);
        if (FCurrentIsOurs && FOpen == EOpen::Loaded) {
            const QPointer<TMpvWidget> alive(this);
            MetadataChanged();
            if (alive) emit MetadataUpdated();
        }
        break;
    }
    case kObsIdleActive:
        if (has && p->format == MPV_FORMAT_FLAG && *static_cast<int*>(p->data) != 0) FinishClip();
        break;
    default:
        break;
    }
}

void TMpvWidget::HandleLog(const mpv_event& ev) {
    const auto* m = static_cast<const mpv_event_log_message*>(ev.data);
    if (!m || !m->prefix || !m->text || FInPrepare) return;
    const QString prefix = QString::fromUtf8(m->prefix);
    const QString text = QString::fromUtf8(m->text).trimmed();
    if (text.isEmpty()) return;
    if (m->log_level <= MPV_LOG_LEVEL_ERROR) FLastLogError = text;
    if (prefix == QLatin1String("recorder") && m->log_level <= MPV_LOG_LEVEL_ERROR) {
        emit StreamRecordFailed(text);
        return;
    }

    std::optional<EWarning> kind;
    static const QRegularExpression kNetworkText(
        QStringLiteral("^(https?|tcp|tls|rtsp|rtp|udp|mmsh|mmst|ftp):"));
    // Failing sound devices are tried one after another and end in the silent output, which
    // is reported on its own (AudioOutputFallback); their messages are no warnings.
    if (prefix == QLatin1String("ao") || prefix.startsWith(QLatin1String("ao/"))) return;
    if (prefix == QLatin1String("vo") || prefix.startsWith(QLatin1String("vo/")))
        kind = EWarning::VideoOutput;
    else if (prefix == QLatin1String("stream") || prefix == QLatin1String("cache") ||
             (prefix.startsWith(QLatin1String("ffmpeg")) && kNetworkText.match(text).hasMatch()))
        kind = EWarning::Network;
    if (!kind) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - FLastWarningMs < kWarningGapMs) return;
    FLastWarningMs = now;
    EngineWarning(*kind, text);
}

void TMpvWidget::FinishClip() {
    if (FOpen != EOpen::Closing) return;
    FOpen = EOpen::None;
    if (FCurrentIsOurs && FCurrentSeq == FSeq)
        FLatestDone = true;
    else
        FOutcome = EPhase::Stopped;
    FCurrentIsOurs = false;
    UpdatePhase();
}

void TMpvWidget::UpdatePhase() {
    EPhase p = FPhase;
    switch (FOpen) {
    case EOpen::None:
        p = FChaining ? EPhase::Opening : FOutcome;
        break;
    case EOpen::Closing:
        return;
    case EOpen::Opening:
        p = EPhase::Opening;
        break;
    case EOpen::Loaded:
        p = FPause            ? EPhase::Paused
            : FPausedForCache ? EPhase::Buffering
            : !FRestarted     ? EPhase::Loaded
                              : EPhase::Playing;
        break;
    }
    if (p == FPhase) return;
    if (p == EPhase::Buffering) {
        FBufferCause = !FRestarted ? EBufferCause::Start
                       : FSeeking  ? EBufferCause::Seek
                                   : EBufferCause::Stall;
        if (FBufferPercent >= 100) FBufferPercent = 0; // the fill level of the last wait, not of this one
    }
    const EPhase old = FPhase;
    FPhase = p;
    PhaseChanged(old, p);
}

bool TMpvWidget::MediaActive() const {
    return FLatestIsLoad && !FLatestDone;
}

void TMpvWidget::Command(std::initializer_list<const char*> args, std::uint64_t reply) {
    if (!FMpv) return;
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    mpv_command_async(FMpv, reply, argv.data());
}

void TMpvWidget::SetFlag(const char* name, bool value) {
    if (!FMpv) return;
    int flag = value ? 1 : 0;
    mpv_set_property_async(FMpv, 0, name, MPV_FORMAT_FLAG, &flag);
}

std::int64_t TMpvWidget::DroppedFrames() const {
    std::int64_t total = 0;
    for (const char* name : {"frame-drop-count", "decoder-frame-drop-count"}) {
        std::int64_t n = 0;
        if (FMpv && mpv_get_property(FMpv, name, MPV_FORMAT_INT64, &n) >= 0) total += n;
    }
    return total;
}

QString TMpvWidget::VideoRenderer() const {
    return FVideo->Ready() ? QString::fromLatin1(FVideo->Kind()) : QString();
}

void TMpvWidget::RendererReady() {
    if (!FMpv) return;
    if (FPrepareWanted) PrepareVideoOutput();
    // A clip that started while no renderer was up plays without picture (mpv gave its video
    // up): select its video track again so that the picture comes.
    if (FOpen == EOpen::Loaded && PropertyString(FMpv, "vid") == QLatin1String("no")) {
        mpv_node node;
        if (mpv_get_property(FMpv, "track-list", MPV_FORMAT_NODE, &node) < 0) return;
        std::int64_t id = -1;
        if (node.format == MPV_FORMAT_NODE_ARRAY && node.u.list) {
            for (int i = 0; i < node.u.list->num && id < 0; ++i) {
                const mpv_node& track = node.u.list->values[i];
                if (track.format != MPV_FORMAT_NODE_MAP || !track.u.list) continue;
                std::int64_t trackId = -1;
                bool video = false;
                for (int k = 0; k < track.u.list->num; ++k) {
                    const mpv_node& v = track.u.list->values[k];
                    if (std::strcmp(track.u.list->keys[k], "type") == 0 && v.format == MPV_FORMAT_STRING)
                        video = std::strcmp(v.u.string, "video") == 0;
                    if (std::strcmp(track.u.list->keys[k], "id") == 0 && v.format == MPV_FORMAT_INT64)
                        trackId = v.u.int64;
                }
                if (video) id = trackId;
            }
        }
        mpv_free_node_contents(&node);
        if (id >= 0) mpv_set_property_async(FMpv, 0, "vid", MPV_FORMAT_INT64, &id);
    }
}

void TMpvWidget::PrepareVideoOutput() {
    if (!FMpv || FPrepareEntry != 0 || FOpen != EOpen::None || MediaActive()) return;
    // Before the renderer is up (an OpenGL picture not shown yet) the output is made with it.
    FPrepareWanted = !FVideo->Ready();
    if (FPrepareWanted) return;
    const char* yes = "yes";
    if (mpv_set_property(FMpv, "force-window", MPV_FORMAT_STRING, &yes) < 0) return;
    // mpv makes a forced output only when it becomes idle, and the renderer builds its code for
    // a picture format at the first picture. Both happen with one frame of a tiny YUV 4:2:0
    // clip played from memory (the common format of real clips); the output stays up after it.
    // Its events are told apart by their playlist entry.
    const QByteArray clip = PrepareClip();
    const char* args[] = {"loadfile", clip.constData(), "replace", nullptr};
    if (mpv_command(FMpv, args) < 0) return;
    std::int64_t entry = 0;
    if (mpv_get_property(FMpv, "playlist/0/id", MPV_FORMAT_INT64, &entry) >= 0) FPrepareEntry = entry;
}

void TMpvWidget::Open(const QString& address) {
    if (!FMpv) return;
    FAddress = address;
    ++FSeq;
    FLatestIsLoad = true;
    FLatestReplied = false;
    FLatestDone = false;
    FErrorCode = 0;
    FErrorText.clear();
    FPosition = 0; // the times of the clip before are gone
    FDuration = 0;
    FFurther.clear();
    FChaining = false;
    if (FResolveCancel) FResolveCancel->store(true); // a metafile still being read is void
    FResolveCancel.reset();
    if (metafile::IsMetafileAddress(address)) {
        // The metafile is fetched and read on a thread of its own; meanwhile the engine is
        // opening, and what played before stops.
        FChaining = true;
        FPause = false;
        Command({"stop"});
        StartResolving(address);
        UpdatePhase();
        return;
    }
    LoadTarget(address);
}

void TMpvWidget::LoadTarget(const QString& address, const QString& refusedText) {
    EndStreamRecord(); // a recording never goes on into another clip's file
    const QString target = EngineTarget(address);
    FLatestRefused = target.isEmpty();
    FRefusedText = refusedText;
    FPause = false;
    SetFlag("pause", false);
    const QByteArray bytes = FLatestRefused ? QByteArray(kRefusedTarget) : target.toUtf8();
    Command({"loadfile", bytes.constData(), "replace"}, FSeq);
}

void TMpvWidget::LoadNextFurther() {
    // A command of its own: the ending file is the one before it.
    ++FSeq;
    FLatestReplied = false;
    FChaining = true;
    LoadTarget(FFurther.takeFirst());
}

void TMpvWidget::StartResolving(const QString& address) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::pair<QStringList, QString>>();
    FResolveCancel = cancel;
    QThread* worker = QThread::create(
        [address, cancel, result] { result->first = metafile::Resolve(address, *cancel, &result->second); });
    const std::uint64_t seq = FSeq;
    // Queued to this engine: gone with it when the engine goes first.
    connect(worker, &QThread::finished, this,
            [this, seq, result] { MetafileResolved(seq, result->first, result->second); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void TMpvWidget::MetafileResolved(std::uint64_t seq, const QStringList& addresses, const QString& error) {
    if (!FMpv || seq != FSeq || !FChaining) return; // a newer command came meanwhile
    FResolveCancel.reset();
    FFurther = addresses.mid(1);
    // A metafile that cannot be read or lists nothing fails like an address that cannot be
    // opened.
    LoadTarget(addresses.isEmpty() ? QString() : addresses.first(), addresses.isEmpty() ? error : QString());
}

void TMpvWidget::StopMedia() {
    if (!FMpv) return;
    ++FSeq;
    FFurther.clear();
    FChaining = false;
    if (FResolveCancel) FResolveCancel->store(true);
    FResolveCancel.reset();
    FLatestIsLoad = false;
    FLatestDone = true;
    FPosition = 0;
    FDuration = 0;
    Command({"stop"});
}

void TMpvWidget::SetPaused(bool paused) {
    if (!FMpv) return;
    FPause = paused;
    SetFlag("pause", paused);
}

void TMpvWidget::SeekTo(double seconds) {
    if (!FMpv || FOpen != EOpen::Loaded) return;
    seconds = std::max(0.0, seconds);
    FPosition = seconds;
    FSeeking = true;
    const QByteArray pos = QByteArray::number(seconds, 'f', 3);
    Command({"seek", pos.constData(), "absolute+exact"});
}

QString TMpvWidget::FileFormat() const {
    if (!FMpv || FOpen != EOpen::Loaded) return {};
    return PropertyString(FMpv, "file-format");
}

bool TMpvWidget::SetStreamRecord(const QString& path) {
    if (!FMpv) return false;
    if (path.isEmpty()) {
        if (FStreamRecording) Command({"dump-cache", "0", "0", ""}); // an empty name ends the dump
        FStreamRecording = false;
        return true;
    }
    // The recording starts at the picture shown: mpv's continuous cache dump writes what it has
    // already read ahead from there, then every packet that arrives (the stream-record property
    // would write only what arrives after it is set, leaving out up to the whole read-ahead).
    double position = 0;
    if (mpv_get_property(FMpv, "time-pos", MPV_FORMAT_DOUBLE, &position) < 0) return false;
    const QByteArray start = QByteArray::number(position, 'f', 3);
    const QByteArray value = path.toUtf8();
    Command({"dump-cache", start.constData(), "no", value.constData()});
    FStreamRecording = true;
    return true;
}

double TMpvWidget::ReadAheadSeconds() const {
    double seconds = 0;
    if (!FMpv || mpv_get_property(FMpv, "demuxer-cache-duration", MPV_FORMAT_DOUBLE, &seconds) < 0) return 0;
    return seconds;
}

void TMpvWidget::EndStreamRecord() {
    if (!FStreamRecording) return;
    FStreamRecording = false;
    Command({"dump-cache", "0", "0", ""});
    emit StreamRecordEnded();
}

QString TMpvWidget::MetaText(std::initializer_list<const char*> keys) const {
    for (const char* key : keys) {
        const QString v = FMetadata.value(QString::fromLatin1(key)).toString().trimmed();
        if (!v.isEmpty()) return v;
    }
    return {};
}

QString TMpvWidget::StreamSummary() const {
    if (!FMpv || FOpen != EOpen::Loaded) return {};
    QStringList parts;
    const QString vcodec = PropertyString(FMpv, "video-format");
    if (!vcodec.isEmpty()) {
        const QString w = PropertyString(FMpv, "video-params/w"), h = PropertyString(FMpv, "video-params/h");
        parts << (w.isEmpty() || h.isEmpty() ? vcodec : vcodec + QLatin1Char(' ') + w + QLatin1Char('x') + h);
    }
    const QString acodec = PropertyString(FMpv, "audio-codec-name");
    if (!acodec.isEmpty()) {
        const QString rate = PropertyString(FMpv, "audio-params/samplerate");
        parts << (rate.isEmpty() ? acodec : acodec + QLatin1Char(' ') + rate + QStringLiteral(" Hz"));
    }
    const QString format = PropertyString(FMpv, "file-format");
    const QString streams = parts.join(QStringLiteral(", "));
    if (format.isEmpty()) return streams;
    return streams.isEmpty() ? format : format + QStringLiteral(": ") + streams;
}

void TMpvWidget::SetVideoFullScreen(bool on) {
    if (on == FFullScreen) return;
    QWidget* host = window();
    if (on) {
        // The window that holds the engine goes full screen showing the picture alone: every
        // visible widget beside the chain from the window down to this engine is hidden, and
        // each link of the chain that no layout places fills its parent. No window changes its
        // parent, so the picture keeps its renderer.
        FFullScreen = true;
        FFullHost = host;
        FFullRestoreState = host->windowState();
        FFullRestore =
            host->isMaximized() || host->isFullScreen() ? host->normalGeometry() : host->geometry();
        FFullHidden.clear();
        FFullPlaced.clear();
        for (QWidget* link = this; link != host && link->parentWidget(); link = link->parentWidget()) {
            QWidget* parent = link->parentWidget();
            for (QObject* child : parent->children()) {
                auto* sibling = qobject_cast<QWidget*>(child);
                if (!sibling || sibling == link || sibling->isWindow() || sibling->isHidden()) continue;
                FFullHidden << QPointer<QWidget>(sibling);
            }
            if (!parent->layout() && link != this) {
                FFullPlaced.append({QPointer<QWidget>(link), link->geometry()});
                parent->installEventFilter(this);
            }
        }
        for (const QPointer<QWidget>& w : FFullHidden)
            w->hide();
        for (const auto& [link, geometry] : FFullPlaced)
            link->setGeometry(link->parentWidget()->rect());
        emit VideoFullScreenChanged(true);
        QScreen* screen = host->screen() ? host->screen() : QGuiApplication::primaryScreen();
        // The whole screen also where no window manager honours the full-screen state. (A
        // Wayland compositor always does, and refuses a size of a client's own choosing for a
        // maximised window.)
        if (screen && host != this && !OnWayland()) host->setGeometry(screen->geometry());
        host->showFullScreen();
        host->raise();
        host->activateWindow();
        FVideoWidget->setFocusPolicy(Qt::StrongFocus);
        FVideoWidget->setFocus(Qt::OtherFocusReason);
    } else {
        FFullScreen = false;
        FVideoWidget->clearFocus();
        FVideoWidget->setFocusPolicy(Qt::NoFocus);
        for (const auto& [link, geometry] : FFullPlaced) {
            if (!link) continue;
            if (QWidget* parent = link->parentWidget()) parent->removeEventFilter(this);
            link->setGeometry(geometry);
        }
        FFullPlaced.clear();
        for (const QPointer<QWidget>& w : FFullHidden)
            if (w) w->show();
        FFullHidden.clear();
        // A window that is no longer shown (closing, or being destroyed with us) is left as it is.
        if (QWidget* h = FFullHost.data(); h && h->isVisible()) {
            // The normal geometry comes back first, also under a maximised window: the window
            // system keeps it for when the window is restored later. Where the window system
            // answers the end of full screen later (Wayland) with a size of its own, ours follows
            // that answer, also when this engine is gone by then; so does the maximised state
            // (a compositor asked to leave full screen for the maximised state at once may
            // answer with a maximised state of no size, which no window can match).
            const QRect geometry = FFullRestore;
            const bool maximised = (FFullRestoreState & Qt::WindowMaximized) != 0;
            windowsize::ToNormal(h, [h, geometry, maximised] {
                h->setGeometry(geometry);
                if (maximised) h->showMaximized();
            });
        }
        FFullHost.clear();
        emit VideoFullScreenChanged(false);
    }
}

void TMpvWidget::SetStretchToFit(bool on) {
    FStretch = on;
    if (!FMpv) return;
    // Stretched: scaled to the panel keeping its aspect; otherwise at its own size unless
    // the panel is smaller.
    const char* value = on ? "no" : "downscale-big";
    mpv_set_property_async(FMpv, 0, "video-unscaled", MPV_FORMAT_STRING, &value);
}

void TMpvWidget::SetOutputVolume(double percent) {
    if (!FMpv) return;
    double v = std::clamp(percent, 0.0, 100.0);
    mpv_set_property_async(FMpv, 0, "volume", MPV_FORMAT_DOUBLE, &v);
}

double TMpvWidget::OutputVolume() const {
    double v = -1;
    if (FMpv) mpv_get_property(FMpv, "volume", MPV_FORMAT_DOUBLE, &v);
    return v;
}

bool TMpvWidget::event(QEvent* e) {
    // Follow the panel we are in, whichever it is.
    if (e->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
    if (e->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        if (!parentWidget()->layout() && !isWindow()) setGeometry(parentWidget()->rect());
    }
    return QWidget::event(e);
}

void TMpvWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    FVideoWidget->setGeometry(rect());
}

bool TMpvWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == parentWidget() && e->type() == QEvent::Resize && !parentWidget()->layout())
        setGeometry(parentWidget()->rect());
    if (FFullScreen && e->type() == QEvent::Resize)
        for (const auto& [link, geometry] : FFullPlaced)
            if (link && watched == link->parentWidget()) link->setGeometry(link->parentWidget()->rect());
    return QWidget::eventFilter(watched, e);
}

void TMpvWidget::PhaseChanged(EPhase, EPhase) {}
void TMpvWidget::BufferProgress(int) {}
void TMpvWidget::ClipLoaded() {}
void TMpvWidget::MetadataChanged() {}
void TMpvWidget::EngineWarning(EWarning, const QString&) {}
