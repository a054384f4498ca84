// Drives the player window of an installed suite as its user would, for test_install.sh. It is
// run as an ordinary user with the installed program folder:
//
//   installed_player save  FOLDER   saves a channel of the user's own (as the search tool does:
//                                   through the resolver into user.tvc), shows it in the reloaded
//                                   tree, plays it by a click and stores it as preset 1
//   installed_player check FOLDER   a restart: the channel is in the tree and preset 1 names it
//   installed_player clean FOLDER   another user: neither is there
//
// Exit status 0 when everything was as expected; what was not is written to stderr.
#include "catalogue/channel.h"
#include "platform/codec.h"
#include "platform/mpvwidget.h"
#include "platform/netstate.h"
#include "platform/progfiles.h"
#include "player/channeltree.h"
#include "player/main.h"
#include "player/presetCh.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

const char* const kChannelName = "本机测试台";
int Failures = 0;

void Expect(bool ok, const std::string& what) {
    if (ok) return;
    ++Failures;
    std::fprintf(stderr, "installed_player: %s\n", what.c_str());
}

bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class TDriver {
public:
    explicit TDriver(const std::string& folder) : FFolder(folder) {}

    bool Open() {
        FLoads = 0;
        FWindow = std::make_unique<TfrmChannel>(std::string(), FFolder);
        QObject::connect(FWindow.get(), &TfrmChannel::ChannelTreeLoaded, [this] { ++FLoads; });
        FWindow->show();
        return WaitFor([&] { return FLoads == 1; });
    }
    bool Reload() {
        const int loads = FLoads;
        FWindow->WMReloadChannels();
        return WaitFor([&] { return FLoads == loads + 1; });
    }
    void Close() {
        FWindow->close();
        FWindow.reset();
    }

    // The channel node whose text ends with the name, in tree order.
    QModelIndex FindChannel(const QModelIndex& parent = QModelIndex()) const {
        QAbstractItemModel* model = FWindow->tvChannel->model();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            if (model->data(i).toString().endsWith(QString::fromUtf8(")") + QString::fromUtf8(kChannelName))) return i;
            if (const QModelIndex inner = FindChannel(i); inner.isValid()) return inner;
        }
        return {};
    }
    bool ClickChannel() {
        FWindow->btnExpandClick();
        const QModelIndex i = FindChannel();
        if (!i.isValid()) return false;
        QTreeView* tree = FWindow->tvChannel;
        tree->scrollTo(i);
        const QRect r = TChannelDelegate::TextRect(tree->fontMetrics(), tree->visualRect(i), i.data().toString());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 3, r.center().y()));
        return WaitFor([&] { return FWindow->pnlcaption->text() == QString::fromUtf8(kChannelName); });
    }
    // Opens the preset dialog from its button and answers it with OK.
    void StorePreset() {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll] {
            auto* dialog = qobject_cast<TfrmPreset*>(QApplication::activeModalWidget());
            if (!dialog) return;
            poll->stop();
            poll->deleteLater();
            dialog->btnOK->click();
        });
        poll->start(10);
        FWindow->sbtnPreset->click();
    }
    QString PresetHint() const { return FWindow->SpeedButtons[0]->toolTip(); }

private:
    std::string FFolder;
    std::unique_ptr<TfrmChannel> FWindow;
    int FLoads = 0;
};

// A channel of the user's own, written where the search tool writes one.
void SaveUserChannel(const std::string& folder) {
    const progfiles::TProgramFiles files(folder);
    TUserNetMedia user;
    PointAt(user, files.Modify(user.GetFileName()));
    TNetMediaRec rec;
    rec.ChanCaption = codec::Utf8ToGbk(kChannelName);
    rec.Area = codec::Utf8ToGbk("本机");
    rec.City = codec::Utf8ToGbk("测试");
    rec.Kind = 0;
    rec.URL = "[webtv]http://127.0.0.1:9/installed.htm";
    user.WriteRecord(std::max(0, user.RecordCount()), rec);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "save") && std::strcmp(argv[1], "check") && std::strcmp(argv[1], "clean"))) {
        std::fprintf(stderr, "usage: installed_player save|check|clean PROGRAM-FOLDER\n");
        return 2;
    }
    const std::string phase = argv[1];
    std::string folder = argv[2];
    if (folder.back() != '/') folder += '/';
    QApplication app(argc, argv);
    TMpvWidget::SetEngineOption(QStringLiteral("ao"), QStringLiteral("null"));
    // Off line: the start-up update checks never leave the machine.
    netstate::SetConnectionProbe([] { return false; });

    TDriver driver(folder);
    if (!driver.Open()) {
        Expect(false, "the channel tree did not load");
        return 1;
    }
    const QString name = QString::fromUtf8(kChannelName);
    if (phase == "save") {
        Expect(!driver.FindChannel().isValid(), "the user's channel is there before it was saved");
        SaveUserChannel(folder);
        Expect(driver.Reload(), "the channel tree did not load again");
        Expect(driver.ClickChannel(), "the saved channel is not in the tree or did not start");
        driver.StorePreset();
        Expect(WaitFor([&] { return driver.PresetHint() == name; }), "preset 1 was not stored");
    } else if (phase == "check") {
        Expect(driver.FindChannel().isValid(), "the saved channel is not in the tree after a restart");
        Expect(driver.PresetHint() == name, "preset 1 does not name the saved channel after a restart");
    } else {
        Expect(!driver.FindChannel().isValid(), "another user's channel is in the tree");
        Expect(driver.PresetHint() != name, "another user's preset is shown");
    }
    driver.Close();
    return Failures == 0 ? 0 : 1;
}
