// The player's display sizes: page changes, the window's client size, the engine pages laid
// out at 50 %, 100 %, 200 %, maximised and full screen, staying on top, the floating size bar
// over the video, and the button row fitted to the video's width.
#include "player/main.h"

#include "platform/skins.h"

#include "platform/flashplayer.h"
#include "platform/mediaplayer.h"
#include "platform/mpvwidget.h"
#include "platform/realaudio.h"
#include "platform/skins.h"
#include "platform/topmost.h"
#include "platform/windowsize.h"

#include <QCursor>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

// ---------------------------------------------------------------------------------------
// Page changes and display sizes

void TfrmChannel::Notebook1PageChanged(int index) {
    const bool enginePage = index == kPageReal || index == kPageWmp || index == kPageFlash;
    PaintBox1->setVisible(enginePage);
    if (enginePage)
        Timer3->start();
    else
        Timer3->stop();
    PaintBox1->update();
    pnlTools->setFixedHeight(index == kPageWebTV ? 67 - pnlPlayPad->height() - pnlDuration->height() : 67);
    pnlPlayPad->setVisible(index != kPageWebTV);
    pnlDuration->setVisible(index != kPageWebTV);
    menNews->setChecked(index == kPageStart);
    UpdateRecordEntry();
}

void TfrmChannel::SetClientSize(int width, int height) {
    // The client area is the central widget; the menu bar comes on top of it (its height as
    // last laid out while the window showed, or its own size hint before that).
    const QSize extra = FClientExtra.isValid() ? FClientExtra : QSize(0, menuBar()->sizeHint().height());
    // The window's minimum size follows what is shown now (a pad or strip just hidden), not
    // what the layouts last saw: a stale minimum would clamp the new size.
    for (QLayout* l : {centralWidget()->layout(), pnlMain->layout(), layout()}) {
        if (!l) continue;
        l->invalidate();
        l->activate();
    }
    windowsize::Forget(this); // (a restore still waiting for the window system comes too late)
    resize(width + extra.width(), height + extra.height());
}

void TfrmChannel::LayoutEnginePage(int page, TVideoSize mode, bool showVerb) {
    QFrame* shape = page == kPageReal ? shpReal : page == kPageWmp ? shpWmp : shpFlash;
    QFrame* panel = page == kPageReal ? pnlReal : page == kPageWmp ? pnlwmp : pnlFlash;
    QWidget* engine = page == kPageReal  ? static_cast<QWidget*>(RealAudio1)
                      : page == kPageWmp ? static_cast<QWidget*>(WindowsMediaPlayer1)
                                         : static_cast<QWidget*>(ShockwaveFlash1);
    const int padWidth = pnlChannelPad->isVisibleTo(this) ? pnlChannelPad->width() : 0;
    const int newsHeight = pnlNews->isVisibleTo(this) ? pnlNews->height() : 0;
    auto videoSize = [&](int w, int h) {
        const int height = pnlTools->height() + newsHeight + h;
        windowsize::ToNormal(this, [this, w = w + padWidth, height] { SetClientSize(w, height); });
    };
    switch (mode) {
    case TVideoSize::Normal100:
        videoSize(320, 240);
        break;
    case TVideoSize::Double200:
        videoSize(510, 383);
        break;
    case TVideoSize::Mini50:
        ApplyTickerOption();
        pnlChannelPad->hide();
        // Without the pad the video control fills the client width: 160 is its width. (Its
        // widget's width would be read before the layout, from the last size.)
        windowsize::ToNormal(this, [this] { SetClientSize(160, 120); });
        break;
    case TVideoSize::Maximise:
        showMaximized();
        break;
    case TVideoSize::Fill:
        break;
    }
    panel->setGeometry(0, 0, shape->width(), shape->height());
    SyncPadButton();
    const bool full = mode != TVideoSize::Mini50;
    pnlTools->setVisible(full);
    for (QMenu* m : {menOption, menSetting, menHelp}) {
        m->menuAction()->setVisible(full);
        m->setEnabled(full);
    }
    if (showVerb && engine) engine->show();
}

void TfrmChannel::SetVideoSize(TVideoSize mode, bool showVerb) {
    for (int page : {kPageReal, kPageWmp, kPageFlash})
        LayoutEnginePage(page, mode, showVerb);
}

void TfrmChannel::btn_size_100Click() {
    SetVideoSize(TVideoSize::Normal100, true);
    show();
    raise();
    activateWindow();
}

void TfrmChannel::btn_size_200Click() {
    SetVideoSize(TVideoSize::Double200, true);
    show();
    raise();
    activateWindow();
}

// The size buttons resize the window in place: a window hidden and shown again after its flags
// changed would have Qt rebuild it, and with it the native windows the engines' video is drawn
// into (mpv ends when its window goes).
void TfrmChannel::btn_size_50Click() {
    SetVideoSize(TVideoSize::Mini50, true);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    SetStaysOnTop(true);
    btnOnTop->setChecked(true);
    if (sd1) sd1->RepaintWindow(this);
}

void TfrmChannel::ToggleFullScreen() {
    const int page = Notebook1->currentIndex();
    if (page == kPageFlash && FFlashOk) LayoutEnginePage(kPageFlash, TVideoSize::Maximise, true);
    if (page == kPageReal && FRealOk) RealAudio1->SetFullScreen();
    if (page == kPageWmp && FWmpOk && WindowsMediaPlayer1->isOnline() && FSteady)
        WindowsMediaPlayer1->setFullScreen(true);
}

void TfrmChannel::SetStaysOnTop(bool on) {
    // Never through Qt's window flag: a changed flag has Qt rebuild the window at its next show,
    // destroying the native windows the engines' video is drawn into (mpv ends when its window
    // goes).
    topmost::SetStaysOnTop(this, on);
}

void TfrmChannel::btnOnTopClick() {
    const QRect geometry = this->geometry();
    const bool visible = isVisible();
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    SetStaysOnTop(btnOnTop->isChecked());
    setGeometry(geometry);
    if (visible) show();
}

// ---------------------------------------------------------------------------------------
// The size bar over the video

bool TfrmChannel::EngineFullScreen() const {
    for (const TMpvWidget* engine :
         {static_cast<const TMpvWidget*>(RealAudio1), static_cast<const TMpvWidget*>(WindowsMediaPlayer1)})
        if (engine && engine->IsVideoFullScreen()) return true;
    return false;
}

void TfrmChannel::ShowSizeToolbar() {
    const int page = Notebook1->currentIndex();
    const bool show = (page == kPageReal || page == kPageWmp || page == kPageFlash) && !EngineFullScreen() &&
                      !FClosing && isVisible() && !isMinimized();
    if (!show) {
        barPlayer->hide();
        return;
    }
    PlaceSizeToolbar();
    barPlayer->show();
    barPlayer->raise();
    FPointerWatch->start();
}

void TfrmChannel::PointerWatchTick() {
    // The video windows keep the pointer's crossings from the window: the bar goes when the
    // pointer is outside the window, however it left, or when the page is no engine's.
    if (!barPlayer->isVisible() || !isVisible()) {
        FPointerWatch->stop();
        return;
    }
    const int page = Notebook1->currentIndex();
    const bool enginePage = page == kPageReal || page == kPageWmp || page == kPageFlash;
    if (!enginePage || !rect().contains(mapFromGlobal(QCursor::pos()))) {
        barPlayer->hide();
        FPointerWatch->stop();
    }
}

void TfrmChannel::WatchVideoSurfaces() {
    FPointerWatch = new QTimer(this);
    FPointerWatch->setInterval(250);
    connect(FPointerWatch, &QTimer::timeout, this, &TfrmChannel::PointerWatchTick);
    for (TMpvWidget* engine :
         {static_cast<TMpvWidget*>(RealAudio1), static_cast<TMpvWidget*>(WindowsMediaPlayer1)}) {
        if (!engine) continue;
        connect(engine, &TMpvWidget::VideoFullScreenChanged, this, [this](bool on) {
            if (on)
                barPlayer->hide();
            else if (barPlayer->isVisible())
                FPointerWatch->start();
        });
        if (QWidget* video = engine->findChild<QWidget*>(QStringLiteral("video"))) {
            video->setMouseTracking(true);
            video->installEventFilter(this);
            FVideoSurfaces << video;
        }
    }
}

void TfrmChannel::PlaceSizeToolbar() {
    // One pixel inside the top-left corner of pnlMain, and no wider than it: where the buttons
    // do not fit at their usual size (the 160-pixel video at 50 %) they close up to their text.
    const int room = std::max(0, pnlMain->width() - 2);
    if (barPlayer->property("room").toInt() != room) {
        barPlayer->setProperty("room", room);
        const auto hint = [this] {
            barPlayer->layout()->invalidate();
            return barPlayer->sizeHint().width();
        };
        QList<QToolButton*> buttons;
        for (QAction* a : barPlayer->actions())
            if (auto* b = qobject_cast<QToolButton*>(barPlayer->widgetForAction(a))) buttons << b;
        for (QToolButton* b : buttons)
            b->setMaximumWidth(QWIDGETSIZE_MAX);
        if (hint() > room) {
            for (QToolButton* b : buttons)
                b->setMaximumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 6);
            hint();
        }
    }
    barPlayer->resize(std::min(barPlayer->sizeHint().width(), room), barPlayer->sizeHint().height());
    barPlayer->move(1, 1);
    barPlayer->raise();
}

// ---------------------------------------------------------------------------------------
// The button row

void TfrmChannel::FitButtonRow() {
    // Margins and spacing of the row, the transport group, the pad and on-top buttons first
    // (with the stretch between them and the presets: four items, three gaps); then as many
    // preset buttons as fit, each with its gap.
    const QLayout* row = pnlOprate->layout();
    const QMargins m = row->contentsMargins();
    const int spacing = row->spacing();
    const int fixed = m.left() + m.right() + pnlPlay2->sizeHint().width() + btnChannel->sizeHint().width() +
                      btnOnTop->sizeHint().width() + 3 * spacing;
    const int each = SpeedButtons.isEmpty() ? 1 : SpeedButtons.first()->width() + spacing;
    const int fit = std::clamp((pnlOprate->width() - fixed) / each, 0, static_cast<int>(SpeedButtons.size()));
    for (int i = 0; i < SpeedButtons.size(); ++i)
        SpeedButtons.at(i)->setVisible(i < fit);
}
