#include "platform/windowsize.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace windowsize {

namespace {

// Calls the resize at the window's first resize (the compositor's answer) or when the time is
// up, once, then goes.
class TPendingResize : public QObject {
public:
    TPendingResize(QWidget* window, std::function<void()> resize)
        : QObject(window), FWindow(window), FResize(std::move(resize)) {
        window->installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { Apply(); });
    }
    bool Waiting() const { return static_cast<bool>(FResize); }
    void Drop() {
        FResize = nullptr;
        FWindow->removeEventFilter(this);
        deleteLater();
    }
    // A newer size for the same answer.
    void Replace(std::function<void()> resize) { FResize = std::move(resize); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == FWindow && e->type() == QEvent::Resize)
            QTimer::singleShot(0, this, [this] { Apply(); }); // once the window has taken the size
        return QObject::eventFilter(watched, e);
    }

private:
    void Apply() {
        if (!FResize) return;
        const auto resize = std::move(FResize);
        Drop();
        resize();
    }

    QWidget* FWindow;
    std::function<void()> FResize;
};

TPendingResize* Pending(QWidget* window) {
    for (QObject* child : window->children())
        if (auto* p = dynamic_cast<TPendingResize*>(child); p && p->Waiting()) return p;
    return nullptr;
}

} // namespace

void ToNormal(QWidget* window, std::function<void()> then) {
    // The window is already on its way back: the size waits for the same answer.
    if (TPendingResize* pending = Pending(window)) {
        pending->Replace(std::move(then));
        return;
    }
    const bool held = window->isMaximized() || window->isFullScreen();
    if (held) window->showNormal();
    if (held && QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && window->isVisible())
        new TPendingResize(window, std::move(then));
    else
        then();
}

void Forget(QWidget* window) {
    if (TPendingResize* pending = Pending(window)) pending->Drop();
}

} // namespace windowsize
