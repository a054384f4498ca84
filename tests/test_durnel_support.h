// Fixtures of the disk search tool's suites: answering modal dialogs, fake drives, file trees.
#pragma once

#include "disksearch/fileOpr.h"
#include "disksearch/searchDisk.h"
#include "disksearch/searchDisk2.h"
#include "mediasearch/openpath.h"
#include "platform/drives.h"

#include "testutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace durneltest {

namespace fs = std::filesystem;

// Answers the modal dialogs that come up, one queued action per dialog, in order. A dialog for
// which no action is queued (or that an action leaves open) is rejected and counted, so a test
// never waits on a dialog.
class TModalAnswerer : public QObject {
public:
    using TAction = std::function<void(QWidget*)>;

    TModalAnswerer() {
        connect(&FTimer, &QTimer::timeout, this, &TModalAnswerer::Tick);
        FTimer.start(2);
    }

    void Expect(TAction action) { FActions.push_back(std::move(action)); }
    int Unexpected() const { return FUnexpected; }
    std::size_t Pending() const { return FActions.size(); }
    // "title|text" of every message box and "picker|title" of every folder picker seen.
    const std::vector<std::string>& Seen() const { return FSeen; }

    // Chooses the folder in the picker and clicks "确定".
    static TAction Pick(const std::string& folder) {
        return [folder](QWidget* w) {
            auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
            ASSERT_NE(picker, nullptr) << "expected the folder picker";
            EXPECT_TRUE(picker->SelectPathBytes(folder)) << folder;
            picker->FlatButton1->click();
        };
    }
    // Clicks "取消" in the picker.
    static TAction CancelPicker() {
        return [](QWidget* w) {
            auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
            ASSERT_NE(picker, nullptr) << "expected the folder picker";
            picker->FlatButton2->click();
        };
    }
    // Clicks a button of a message box.
    static TAction Press(QMessageBox::StandardButton button) {
        return [button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << "expected a message box";
            ASSERT_NE(box->button(button), nullptr);
            box->button(button)->click();
        };
    }

private:
    void Tick() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        if (auto* box = qobject_cast<QMessageBox*>(w))
            FSeen.push_back((box->windowTitle() + "|" + box->text()).toStdString());
        else
            FSeen.push_back(("picker|" + w->windowTitle()).toStdString());
        if (!FActions.empty()) {
            const TAction action = std::move(FActions.front());
            FActions.pop_front();
            action(w);
        }
        if (QApplication::activeModalWidget() == w && w->isVisible()) {
            ++FUnexpected;
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
            else
                w->close();
        }
    }

    QTimer FTimer;
    std::deque<TAction> FActions;
    std::vector<std::string> FSeen;
    int FUnexpected = 0;
};

// Stands in for the system's opener while it lives: an "xdg-open" first on the search path that
// writes the address it is given to a log and ends with the given exit code. Opened() gives the
// files named by the addresses, their percent-encoded bytes decoded.
class TOpenCatcher {
public:
    explicit TOpenCatcher(int exitCode = 0) : FPath(qgetenv("PATH")) {
        const fs::path script = FDir.path() / "xdg-open";
        FLog = (FDir.path() / "opened.log").string();
        testutil::WriteAll(script.string(), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + FLog + "'\nexit " +
                                                std::to_string(exitCode) + "\n");
        fs::permissions(script, fs::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(FDir.path().string()) + ":" + FPath);
    }
    ~TOpenCatcher() { qputenv("PATH", FPath); }
    TOpenCatcher(const TOpenCatcher&) = delete;
    TOpenCatcher& operator=(const TOpenCatcher&) = delete;

    // The files opened so far, after waiting (with the window's events going on) until there are
    // at least `atLeast` of them.
    std::vector<std::string> Opened(std::size_t atLeast = 0) const {
        std::vector<std::string> files;
        const bool enough = QTest::qWaitFor(
            [&] {
                files.clear();
                std::error_code ec;
                if (!fs::exists(FLog, ec)) return atLeast == 0;
                const std::string log = testutil::ReadAll(FLog);
                for (std::size_t pos = 0, end; (end = log.find('\n', pos)) != std::string::npos;
                     pos = end + 1) {
                    const QByteArray address = QByteArray::fromStdString(log.substr(pos, end - pos));
                    files.push_back(address.startsWith("file://")
                                        ? QByteArray::fromPercentEncoding(address.mid(7)).toStdString()
                                        : "not a file address: " + address.toStdString());
                }
                return files.size() >= atLeast;
            },
            20000);
        static_cast<void>(enough); // the caller compares what there is
        return files;
    }

private:
    testutil::TempDir FDir;
    std::string FLog;
    QByteArray FPath;
};

// While it lives, no program can open a file for the tool: no address handler is set and the
// system's opener (xdg-open) is not on the search path.
class TNoOpener {
public:
    TNoOpener() : FPath(qgetenv("PATH")) { qputenv("PATH", "/nonexistent-folder"); }
    ~TNoOpener() { qputenv("PATH", FPath); }
    TNoOpener(const TNoOpener&) = delete;
    TNoOpener& operator=(const TNoOpener&) = delete;

private:
    QByteArray FPath;
};

inline void MakeFile(const fs::path& file, std::uintmax_t size = 0) {
    fs::create_directories(file.parent_path());
    testutil::WriteAll(file.string(), "");
    if (size > 0) fs::resize_file(file, size); // sparse
}

// A fake sysfs with a fixed disk "sdq" (partitions sdq1..sdq4) and a removable disk "sdr"
// (partition sdr1), and a mount table over it. Mount points are folders of the fixture.
class TFakeDrives {
public:
    explicit TFakeDrives(const fs::path& root) : FRoot(root) {
        fs::create_directories(root / "sys/block/sdq");
        testutil::WriteAll((root / "sys/block/sdq/removable").string(), "0\n");
        for (int i = 1; i <= 4; ++i)
            fs::create_directories(root / ("sys/block/sdq/sdq" + std::to_string(i)));
        fs::create_directories(root / "sys/block/sdr/sdr1");
        testutil::WriteAll((root / "sys/block/sdr/removable").string(), "1\n");
    }
    ~TFakeDrives() { drives::ResetSources(); }

    // Adds a mount of the device ("sdq1", "sdr1", "proc", "tmpfs") on a folder of the fixture
    // (made when missing), which is returned. `root` is the folder of the device's file system
    // shown there: "/" for the whole of it, another folder for a bind mount.
    std::string Mount(const std::string& device, const std::string& folder,
                      const std::string& fsType = "ext4", const std::string& root = "/") {
        const fs::path point = FRoot / folder;
        fs::create_directories(point);
        const bool block = device.rfind("sd", 0) == 0;
        const std::string dev = block ? "/dev/" + device : device;
        // Block devices by their name (8:N for sdqN, 8:16+N for sdrN); others get numbers of
        // their own, like every tmpfs or proc mount.
        ++FCount;
        const std::string number =
            block ? "8:" + std::to_string((device[2] == 'r' ? 16 : 0) + (device[3] - '0'))
                  : "0:" + std::to_string(100 + FCount);
        FTable += std::to_string(FCount) + " 1 " + number + " " + root + " " + point.string() + " rw - " +
                  fsType + " " + dev + " rw\n";
        testutil::WriteAll((FRoot / "mountinfo").string(), FTable);
        drives::SetSourcesForTesting({(FRoot / "mountinfo").string(), (FRoot / "sys").string()});
        return point.string();
    }

private:
    fs::path FRoot;
    std::string FTable;
    int FCount = 0;
};

// A real mount (tmpfs or a bind mount of a folder) on a folder, undone with the object. Mounting
// needs the right to; `ok()` tells whether it happened.
class TRealMount {
public:
    TRealMount(const std::string& source, const std::string& point, bool bind,
               const char* options = nullptr) {
        fs::create_directories(point);
        FOk = ::mount(bind ? source.c_str() : "none", point.c_str(), bind ? nullptr : "tmpfs",
                      bind ? MS_BIND : 0, options) == 0;
        if (FOk) FPoint = point;
    }
    ~TRealMount() {
        if (FOk) ::umount2(FPoint.c_str(), MNT_DETACH);
    }
    TRealMount(const TRealMount&) = delete;
    TRealMount& operator=(const TRealMount&) = delete;
    bool ok() const { return FOk; }

private:
    std::string FPoint;
    bool FOk = false;
};

// Holds the worker of a walk or of a copy at a test hook until released, so a test can act
// while the work runs. The hook stays installed (released, it lets everything pass), as the work
// may still be on its way out.
class TGate {
public:
    // Holds a walk at the first entry of that name, or at the very first entry when `at` is
    // empty, or at the entry after `skip` others.
    static TGate AtWalkEntry(std::string at = {}, int skip = 0) {
        return TGate([&](const std::shared_ptr<TState>& state) {
            TDiskWalker::SetEntryHookForTesting(
                [state, at = std::move(at), skip = std::make_shared<int>(skip)](std::string_view name) {
                    if (state->Released || (!at.empty() && name != at)) return;
                    if ((*skip)-- > 0) return;
                    state->Hold();
                });
        });
    }
    // Holds a copy after its first chunk.
    static TGate AfterCopyChunk() {
        return TGate([](const std::shared_ptr<TState>& state) {
            fileopr::SetChunkHookForTesting([state] { state->Hold(); });
        });
    }

    ~TGate() { Release(); }
    TGate(const TGate&) = delete;
    TGate& operator=(const TGate&) = delete;

    // Waits (with the window's events going on) until the worker is held.
    bool WaitHeld() {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard lock(FState->Mutex);
                return FState->Reached;
            },
            20000);
    }
    void Release() {
        {
            std::lock_guard lock(FState->Mutex);
            FState->Released = true;
        }
        FState->Cv.notify_all();
    }

private:
    struct TState;
    template <class TInstall> explicit TGate(TInstall install) : FState(std::make_shared<TState>()) {
        install(FState);
    }

    struct TState {
        std::mutex Mutex;
        std::condition_variable Cv;
        bool Reached = false;
        std::atomic<bool> Released{false};
        // On the worker's thread: waits there until released.
        void Hold() {
            std::unique_lock lock(Mutex);
            Reached = true;
            Cv.wait(lock, [&] { return Released.load(); });
        }
    };
    std::shared_ptr<TState> FState;
};

// A shown main window of the tool over fake drives.
class TDurnelFixture : public ::testing::Test {
protected:
    void CreateWindow() {
        Form = std::make_unique<TfrmSDisk>();
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Fam = Form->famSearchDisk;
    }
    void TearDown() override {
        Form.reset();
        QApplication::processEvents();
    }

    // Waits (the window's events going on) until no walk runs.
    static bool WaitIdle(TfamSearchDisk* fam) {
        return QTest::qWaitFor([fam] { return !fam->Busy(); }, 60000);
    }
    // Waits until no file command runs.
    bool WaitCommandDone() {
        return QTest::qWaitFor([&] { return !Fam->FileCommandRunning(); }, 60000);
    }

    // Chooses the location by its text and clicks "开始搜索"; returns once the search is over.
    void SearchAt(const std::string& location) {
        const int index = Fam->cbxDrivers->findText(QString::fromStdString(location));
        ASSERT_GE(index, 0) << location;
        Fam->cbxDrivers->setCurrentIndex(index);
        ASSERT_TRUE(Fam->btnSearchStart->isEnabled());
        QTest::mouseClick(Fam->btnSearchStart, Qt::LeftButton);
        ASSERT_TRUE(WaitIdle(Fam));
    }

    // The found files as paths relative to `base` (the order of finding kept).
    std::vector<std::string> Found(const std::string& base) const {
        std::vector<std::string> out;
        for (const TDiskResult& r : Fam->Results()) {
            const std::string full = r.Folder + r.Name;
            out.push_back(full.rfind(base + "/", 0) == 0 ? full.substr(base.size() + 1) : full);
        }
        return out;
    }
    std::set<std::string> FoundSet(const std::string& base) const {
        const std::vector<std::string> v = Found(base);
        return {v.begin(), v.end()};
    }

    // The texts of the table's rows, one "name|size|folder" per row.
    std::vector<std::string> TableRows() const {
        std::vector<std::string> rows;
        const TDiskRows* m = Fam->Rows();
        for (int r = 0; r < m->rowCount(); ++r) {
            std::string row;
            for (int c = 0; c < 3; ++c)
                row.append(c ? "|" : "").append(m->index(r, c).data().toString().toStdString());
            rows.push_back(row);
        }
        return rows;
    }

    testutil::TempDir Dir;
    TFakeDrives Drives{Dir.path()};
    std::unique_ptr<TfrmSDisk> Form;
    TfamSearchDisk* Fam = nullptr;
};

} // namespace durneltest
