// A program folder and a desktop session of the player's own for the window tests.
#pragma once

#include "catalogue/channel.h"
#include "platform/codec.h"
#include "platform/mpvwidget.h"
#include "platform/netstate.h"
#include "testutil.h"

#include <QAbstractItemModel>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace playerfixture {

// The program folder: the blank help page and the Flash engine's files beside it.
class PlayerFolder {
public:
    PlayerFolder() {
        std::filesystem::create_directories(FDir.path() / "help");
        testutil::WriteAll(FDir.file("help/index.htm"), "<html><body></body></html>");
        std::filesystem::create_directory_symlink(QOLBY_RUFFLE_DIR, FDir.path() / "ruffle");
    }
    std::string Folder() const { return FDir.folder(); }
    std::string File(const std::string& name) const { return FDir.file(name); }

private:
    testutil::TempDir FDir;
};

// A catalogue record of a channel under 华北/北京 (texts given in UTF-8).
inline TNetMediaRec BeijingChannel(int no, const char* name, const std::string& url) {
    TNetMediaRec r;
    r.No = no;
    r.ChanCaption = codec::Utf8ToGbk(name);
    r.Area = codec::Utf8ToGbk("华北");
    r.City = codec::Utf8ToGbk("北京");
    r.URL = url;
    return r;
}

// The first row of the channel tree (depth first) whose text ends with `text`.
inline QModelIndex FindInTree(const QAbstractItemModel* model, const QString& text,
                              const QModelIndex& parent = QModelIndex()) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (model->data(i).toString().endsWith(text)) return i;
        if (const QModelIndex inner = FindInTree(model, text, i); inner.isValid()) return inner;
    }
    return {};
}

// Silent engines, and a runtime and configuration folder of the suite's own, so that another
// player running on this machine does not answer for the window under test. The machine counts
// as off line, so the player's start-up update checks never leave it (tests that want them
// make it on line and point the endpoints at a loopback server). Call once per test program.
inline void PrepareSession() {
    TMpvWidget::SetEngineOption(QStringLiteral("ao"), QStringLiteral("null"));
    netstate::SetConnectionProbe([] { return false; });
    static testutil::TempDir session;
    std::filesystem::permissions(session.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", session.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", session.path().c_str(), 1);
}

} // namespace playerfixture
