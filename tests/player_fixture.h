// A program folder and a desktop session of the player's own for the window tests.
#pragma once

#include "platform/mpvwidget.h"
#include "platform/netstate.h"
#include "testutil.h"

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
