/*
 * Gives the player window its keys: three window-wide shortcut actions for quit, find and full
 * screen, and one event filter on the window and on the two sliders for Space, Esc, Up and Down.
 * Esc and F11 share LeaveFullScreen, which undoes the first kind of full screen it finds, so F11
 * enters full screen through the window only when nothing is full screen yet.
 */
#include "player/playerkeys.h"

#include "platform/mediaplayer.h"
#include "platform/realaudio.h"
#include "player/main.h"

#include <QAbstractSlider>
#include <QAction>
#include <QKeyEvent>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

TPlayerKeys::TPlayerKeys(TfrmChannel* window) : QObject(window), FWindow(window) {
    setObjectName(QStringLiteral("PlayerKeys"));
    // Shortcuts of the window itself: they work whatever has the focus in it, also full screen
    // when the menu bar is hidden.
    auto shortcut = [this](const char* name, const QKeySequence& keys, auto handler) {
        // Each action is owned by the window and added to it, so its shortcut works for the
        // window's whole life without a menu.
        auto* a = new QAction(FWindow);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        FWindow->addAction(a);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    actQuit = shortcut("actQuit", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { FWindow->N19Click(); });
    actFind = shortcut("actFind", QKeySequence(Qt::CTRL | Qt::Key_F), [this] { FWindow->btnSearchClick(); });
    actFullScreen = shortcut("actFullScreen", QKeySequence(Qt::Key_F11), [this] { ToggleFullScreen(); });
    // Space, Esc, Up and Down reach the window only when the focused widget leaves them.
    FWindow->installEventFilter(this);
    // The casts give the braced list a single element type; filtering the sliders lets the filter
    // see their keys before the sliders handle them.
    for (QAbstractSlider* slider : {static_cast<QAbstractSlider*>(FWindow->TrackBar1), static_cast<QAbstractSlider*>(FWindow->pgbPlay)})
        slider->installEventFilter(this);
}

bool TPlayerKeys::LeaveFullScreen() {
    // Either engine may be null and is then skipped; a call leaves only the first engine found in
    // video full screen.
    for (TMpvWidget* engine : {static_cast<TMpvWidget*>(FWindow->RealAudio1), static_cast<TMpvWidget*>(FWindow->WindowsMediaPlayer1)}) {
        if (engine && engine->IsVideoFullScreen()) {
            engine->SetVideoFullScreen(false);
            return true;
        }
    }
    if (FWindow->isFullScreen()) {
        FWindow->showNormal();
        return true;
    }
    // The Flash page's full screen is the maximised window.
    if (FWindow->Notebook1->currentIndex() == kPageFlash && FWindow->isMaximized()) {
        FWindow->showNormal();
        return true;
    }
    return false;
}

void TPlayerKeys::ToggleFullScreen() {
    if (LeaveFullScreen()) return;
    FWindow->ToggleFullScreen();
}

void TPlayerKeys::StepVolume(int step) {
    QSlider* bar = FWindow->TrackBar1;
    // The new value is clamped to the bar's own range: at 250 with a maximum of 255, Up gives 255
    // instead of 266.
    bar->setValue(std::clamp(bar->value() + step, bar->minimum(), bar->maximum()));
}

bool TPlayerKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    Qt::KeyboardModifiers mods = key->modifiers();
    // Keypad keys carry the keypad modifier, so clearing it lets keypad arrows count as plain Up
    // and Down; any other modifier leaves the key to the widget.
    mods.setFlag(Qt::KeypadModifier, false);
    if (mods != Qt::NoModifier) return QObject::eventFilter(watched, event);
    const int k = key->key();
    if (watched != FWindow) {
        // The volume bar and the progress bar: Up and Down are the volume's.
        if (k == Qt::Key_Up || k == Qt::Key_Down) {
            StepVolume(k == Qt::Key_Up ? kVolumeStep : -kVolumeStep);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    switch (k) {
    case Qt::Key_Space: FWindow->btnPlayClick(); return true;
    // Esc is consumed only when some full screen was left; otherwise it goes on to the window's
    // usual handling.
    case Qt::Key_Escape: return LeaveFullScreen();
    case Qt::Key_Up: StepVolume(kVolumeStep); return true;
    case Qt::Key_Down: StepVolume(-kVolumeStep); return true;
    default: return QObject::eventFilter(watched, event);
    }
}
