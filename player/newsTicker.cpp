// The player window's side of the news ticker: creating and freeing it, the strip's paint box
// (paint, pointer, click), the ticker timer with its fetch trigger, and the news menu.
#include "player/main.h"

#include "catalogue/http.h"
#include "platform/codec.h"
#include "platform/endpoints.h"
#include "platform/sysutils.h"
#include "platform/webbrowser.h"
#include "player/brower.h"
#include "player/scrollmsg.h"

#include <QAction>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {

// Hands the paint box's events to the window's handlers.
class TPaintBoxEvents : public QObject {
public:
    // The filter is a child of the window, so it is deleted along with the window. FWindow is the
    // window whose handlers receive the strip's events.
    explicit TPaintBoxEvents(TfrmChannel* window) : QObject(window), FWindow(window) {}

protected:
    // Paint is consumed here by returning true, so the widget never paints itself. Mouse moves and
    // releases reach the window's handlers first and are then passed on to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Paint: FWindow->PaintBox2Paint(); return true;
        case QEvent::MouseMove:
            FWindow->PaintBox2MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            FWindow->PaintBox2MouseUp(mouse->button(), mouse->position().toPoint());
            break;
        }
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TfrmChannel* FWindow;
};

} // namespace

// The sequence here is: style the strip, hook its events, and build the scroller with three
// opening messages converted to GBK. Setting FTickerExists next is what lets PlayAddress run. The
// timer starts after that, and each news menu action found by object name is wired to its category
// index.
void TfrmChannel::CreateTicker() {
    // The strip: black, a 12-pixel font, drawn whole from the ticker's picture.
    QPalette palette = PaintBox2->palette();
    palette.setColor(QPalette::Window, Qt::black);
    PaintBox2->setPalette(palette);
    PaintBox2->setBackgroundRole(QPalette::Window);
    PaintBox2->setAutoFillBackground(false);
    // Opaque painting is safe here because PaintBox2Paint covers every pixel, either with the
    // picture or with a black fill.
    PaintBox2->setAttribute(Qt::WA_OpaquePaintEvent);
    QFont font = PaintBox2->font();
    font.setPixelSize(12);
    PaintBox2->setFont(font);
    PaintBox2->setMouseTracking(true);
    PaintBox2->installEventFilter(new TPaintBoxEvents(this));

    FScrollNews = new TScrollNews({}, this);
    FScrollNews->SetPaintBox(PaintBox2);
    for (const char* line : {"点击下面频道栏即可直接收看网络电视和广播，", "本软件收录的电视台与电台经测试均全部有效。",
                             "如果您在收视过程中存在不能收看的情况,请检查您的网络带宽情况,或者避免在网络繁忙时段选择拥挤的频道收视。"})
        FScrollNews->AddMessage(codec::Utf8ToGbk(line));
    FTickerExists = true;
    timScrollnews->start();

    // The news menu: each category fetches its page now and stays the source.
    for (std::size_t i = 0; i < endpoints::kNewsCount; ++i) {
        // Object names map to categories by position: N53 is category 0, N52 category 1, and so
        // on. An action that is not found is skipped.
        static const char* const names[endpoints::kNewsCount] = {"N53", "N52", "N51", "N50", "N49", "N48", "N47", "N46"};
        if (QAction* item = findChild<QAction*>(QString::fromLatin1(names[i])))
            connect(item, &QAction::triggered, this, [this, i] { NewsCategoryClick(static_cast<int>(i)); });
    }
}

void TfrmChannel::FreeTicker() {
    // With the scroller null, the timer, paint, pointer and click handlers all return without
    // doing anything.
    delete FScrollNews;
    FScrollNews = nullptr;
}

void TfrmChannel::NewsCategoryClick(int category) {
    // Out-of-range categories and a freed ticker are ignored. The fetch starts at once.
    // SetNewsSource keeps the source, so later refetches in timScrollnewsTimer use it.
    if (category < 0 || category >= static_cast<int>(endpoints::kNewsCount) || !FScrollNews) return;
    const std::string source = endpoints::Endpoints().NewsSource(static_cast<endpoints::TNews>(category));
    FScrollNews->StartAnalyse(source);
    SetNewsSource(source);
}

void TfrmChannel::PaintBox2Paint() {
    if (!PaintBox2->isVisible() || !FScrollNews) return;
    // A null picture is shown as a plain fill in the palette's black.
    const QImage& picture = FScrollNews->Composite();
    QPainter p(PaintBox2);
    if (picture.isNull())
        p.fillRect(PaintBox2->rect(), PaintBox2->palette().color(QPalette::Window));
    else
        p.drawImage(0, 0, picture);
}

void TfrmChannel::timScrollnewsTimer() {
    if (!FScrollNews) return;
    FTickerBusy = true;
    FScrollNews->Scroll();
    PaintBox2->update();
    // A refetch the scroller asks for waits while offline. FetchPending stays set and is tried
    // again on each tick until IsConnected holds.
    if (FScrollNews->FetchPending && IsConnected()) {
        FScrollNews->StartAnalyse(GetNewsSource());
        FScrollNews->FetchPending = false;
    }
    FTickerBusy = false;
}

void TfrmChannel::PaintBox2MouseMove(const QPoint& at) {
    // Links are looked up by the x coordinate alone.
    const bool link = FScrollNews && FScrollNews->IsLinkAt(at.x());
    PaintBox2->setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfrmChannel::PaintBox2MouseUp(Qt::MouseButton button, const QPoint& at) {
    if (button != Qt::LeftButton || !FScrollNews) return;
    const std::string link = FScrollNews->LinkAt(at.x());
    // A link that is empty or only spaces does nothing.
    if (sysutils::TrimView(link).empty()) return;
    // The check runs before Browser() so that only a newly made browser is placed 50 pixels right
    // and down from this window. An existing browser keeps its place.
    const bool made = frmBrowser.isNull();
    TfrmBrowser* browser = Browser();
    if (made) browser->move(pos() + QPoint(50, 50));
    browser->ShowInFront();
    // Links are held in GBK and converted to UTF-8 for the web view.
    browser->wb->Navigate(QString::fromStdString(codec::GbkToUtf8(link)));
}
