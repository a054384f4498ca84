// The disk search tool's search as the user sees it, beside `find DIR -type f > /dev/null` and
// `fdfind -j1 -u -t f . DIR > /dev/null`, over two generated trees of 200 000 files in 20 000
// folders each: in one a file in ten is a media file, in the other every file is one (every
// file found becomes a row).
//
// The tool's time runs from the click on "开始搜索" until the final status has been painted, for
// the trees as drives and for the first tree as a folder chosen with "指定文件夹" (that walk also
// enters the disks mounted below and keeps folders from being walked twice), in the real window
// (offscreen unless QT_QPA_PLATFORM says otherwise; bench/run_on_display.sh runs it on a virtual
// X display), with every row in the table and every folder in the tree. The three contenders take
// turns in every round, after one warm-up run each; the report gives each one's median and
// range, the ratios of the medians and the machine's load.
//
//   bench_durnel [--rounds N]      (default 7)
//
// The trees are made once under the temporary folder ($TMPDIR) and removed at the end. fdfind is
// the Debian package fd-find; without it that line is left out.
#include "disksearch/searchDisk.h"
#include "disksearch/searchDisk2.h"
#include "platform/drives.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "mediasearch/openpath.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 199;    // per top folder: 100 + 100 * 199 = 20 000 folders
constexpr int kFilesPerFolder = 10; // 20 000 * 10 = 200 000 files

void Touch(const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + file);
    ::close(fd);
}

void MakeFiles(const std::string& folder, bool allMedia) {
    for (int i = 0; i < kFilesPerFolder; ++i)
        Touch(folder + (i == 0 || allMedia ? "/track" + std::to_string(i) + ".mp3"
                                           : "/file" + std::to_string(i) + ".dat"));
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The generated trees, with a fake mount table that makes each a fixed disk of its own.
class TScratchTree {
public:
    TScratchTree() {
        std::string tmpl = (fs::temp_directory_path() / "durnel-bench.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        FBase = tmpl;
        FTree = (FBase / "tree").string();
        FMediaTree = (FBase / "media").string();
        for (const bool allMedia : {false, true}) {
            const std::string& root = allMedia ? FMediaTree : FTree;
            std::fprintf(stderr, "generating %d files in %d folders under %s ...\n",
                         kTopFolders * (kSubFolders + 1) * kFilesPerFolder, kTopFolders * (kSubFolders + 1),
                         root.c_str());
            for (int t = 0; t < kTopFolders; ++t) {
                const std::string top = root + "/top" + std::to_string(t);
                fs::create_directories(top);
                MakeFiles(top, allMedia);
                for (int s = 0; s < kSubFolders; ++s) {
                    const std::string sub = top + "/sub" + std::to_string(s);
                    fs::create_directory(sub);
                    MakeFiles(sub, allMedia);
                }
            }
        }
        fs::create_directories(FBase / "sys/block/sdz/sdz1");
        fs::create_directories(FBase / "sys/block/sdz/sdz2");
        WriteText(FBase / "sys/block/sdz/removable", "0\n");
        WriteText(FBase / "mountinfo", "1 0 8:241 / " + FTree + " rw - ext4 /dev/sdz1 rw\n" + "2 0 8:242 / " +
                                           FMediaTree + " rw - ext4 /dev/sdz2 rw\n");
        drives::SetSourcesForTesting({(FBase / "mountinfo").string(), (FBase / "sys").string()});
    }
    ~TScratchTree() {
        drives::ResetSources();
        std::error_code ec;
        fs::remove_all(FBase, ec);
    }
    TScratchTree(const TScratchTree&) = delete;
    TScratchTree& operator=(const TScratchTree&) = delete;

    const std::string& Tree() const { return FTree; }
    const std::string& MediaTree() const { return FMediaTree; }

private:
    fs::path FBase;
    std::string FTree, FMediaTree;
};

// Runs a program (argument vector, no shell) with its output sent to /dev/null; the wall time in
// milliseconds, or a negative number when it could not run or failed.
double RunProgram(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The tool's window: one search from the click on "开始搜索" until the final status is painted.
class TToolRun : public QObject {
public:
    explicit TToolRun(const std::string& tree, const std::string& mediaTree) {
        FForm.show();
        QApplication::processEvents();
        FFam = FForm.famSearchDisk;
        FPanel = FFam->findChild<QWidget*>(QStringLiteral("StatusPanel0"));
        if (!FPanel) throw std::runtime_error("no status panel");
        FPanel->installEventFilter(this);
        FDrive = FFam->cbxDrivers->findText(QString::fromStdString(tree));
        FMediaDrive = FFam->cbxDrivers->findText(QString::fromStdString(mediaTree));
        if (FDrive <= 0 || FMediaDrive <= 0) throw std::runtime_error("the trees are not offered as drives");
    }
    // Adds the tree as a folder of its own to the location list, as the user does with
    // "指定文件夹" and the folder picker; the walk it starts is a warm-up.
    void ChooseFolder(const std::string& folder) {
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* picker = qobject_cast<TfrmOpenDirectory*>(QApplication::activeModalWidget());
            if (!picker || !picker->isVisible()) return;
            answer.stop();
            if (!picker->SelectPath(QString::fromStdString(folder))) picker->reject();
            picker->FlatButton1->click();
        });
        answer.start(5);
        FFam->btnOpenFolder->click();
        WaitForTheEnd();
        FFolder = FFam->cbxDrivers->currentIndex();
        if (FFam->cbxDrivers->currentText().toStdString() != folder + "/")
            throw std::runtime_error("the folder was not chosen");
    }
    // Chooses a drive or the folder in the location list.
    void UseDrive() { FFam->cbxDrivers->setCurrentIndex(FDrive); }
    void UseMediaDrive() { FFam->cbxDrivers->setCurrentIndex(FMediaDrive); }
    void UseFolder() { FFam->cbxDrivers->setCurrentIndex(FFolder); }

    double Run(const QString& endStatus) {
        FEndStatus = endStatus;
        FPainted = false;
        QElapsedTimer clock;
        clock.start();
        FFam->btnSearchStart->click();
        QEventLoop loop;
        FLoop = &loop;
        if (!FPainted) loop.exec();
        FLoop = nullptr;
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (FFam->StatusText() != endStatus || FFam->Busy())
            throw std::runtime_error("the search did not finish");
        return ms;
    }
    void WaitForTheEnd() {
        QEventLoop loop;
        QObject::connect(FFam, &TfamSearchDisk::WalkFinished, &loop, &QEventLoop::quit);
        if (FFam->Busy()) loop.exec();
    }
    std::size_t Found() const { return FFam->Results().size(); }
    int Rows() const { return FFam->Rows()->rowCount(); }

protected:
    // The clock stops once the status panel has been painted with the final status.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FPanel && event->type() == QEvent::Paint && !FPainted && !FEndStatus.isEmpty() &&
            FFam->StatusText() == FEndStatus && !FFam->Busy()) {
            // The loop ends after this paint event has been handled.
            FPainted = true;
            if (FLoop) FLoop->quit();
        }
        return false;
    }

private:
    TfrmSDisk FForm;
    TfamSearchDisk* FFam = nullptr;
    QWidget* FPanel = nullptr;
    QEventLoop* FLoop = nullptr;
    QString FEndStatus;
    bool FPainted = false;
    int FDrive = -1, FMediaDrive = -1, FFolder = -1;
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct TSeries {
    const char* Name;
    std::function<double()> Run;
    std::vector<double> Times;
    double Median() const {
        std::vector<double> t = Times;
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }
};

} // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    try {
        TScratchTree tree;
        TToolRun tool(tree.Tree(), tree.MediaTree());
        const std::string dir = tree.Tree(), media = tree.MediaTree();
        tool.ChooseFolder(dir);
        const QString driveEnd = QStringLiteral("硬盘上所有的多媒体文档搜索完毕!");
        const QString folderEnd = QStringLiteral("文件夹") + QString::fromStdString(dir) +
                                  QStringLiteral("/中的多媒体文档搜索完毕!");
        std::vector<TSeries> series = {
            {"durnel, 10% media, drive",
             [&] {
                 tool.UseDrive();
                 return tool.Run(driveEnd);
             },
             {}},
            {"durnel, 10% media, folder",
             [&] {
                 tool.UseFolder();
                 return tool.Run(folderEnd);
             },
             {}},
            {"find, 10% media tree",
             [&] {
                 return RunProgram({"find", dir, "-type", "f"});
             },
             {}},
            {"fdfind -j1, 10% media tree",
             [&] {
                 return RunProgram({"fdfind", "-j1", "-u", "-t", "f", ".", dir});
             },
             {}},
            {"durnel, all media, drive",
             [&] {
                 tool.UseMediaDrive();
                 return tool.Run(driveEnd);
             },
             {}},
            {"find, all-media tree",
             [&] {
                 return RunProgram({"find", media, "-type", "f"});
             },
             {}},
            {"fdfind -j1, all-media tree",
             [&] {
                 return RunProgram({"fdfind", "-j1", "-u", "-t", "f", ".", media});
             },
             {}},
        };
        // Warm-up: the page cache and the window's first search.
        for (TSeries& s : series)
            if (s.Run() < 0) {
                std::printf("%s: not available, left out\n", s.Name);
                s.Run = nullptr;
            }
        const std::string loadBefore = LoadAverage();
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < series.size(); ++k) {
                TSeries& s = series[(k + static_cast<std::size_t>(r)) % series.size()]; // take turns
                if (s.Run) s.Times.push_back(s.Run());
            }
        const std::string loadAfter = LoadAverage();

        std::printf("trees: %d files in %d folders each; durnel found %zu media files, %d rows in the table "
                    "(last search)\n",
                    kTopFolders * (kSubFolders + 1) * kFilesPerFolder, kTopFolders * (kSubFolders + 1),
                    tool.Found(), tool.Rows());
        std::printf("platform %s, %u processors, load average %s before, %s after, %d rounds\n",
                    qPrintable(QGuiApplication::platformName()), std::thread::hardware_concurrency(),
                    loadBefore.c_str(), loadAfter.c_str(), rounds);
        for (const TSeries& s : series) {
            if (s.Times.empty()) continue;
            const auto [lo, hi] = std::minmax_element(s.Times.begin(), s.Times.end());
            std::printf("  %-28s median %7.1f ms   min..max %7.1f .. %7.1f ms\n", s.Name, s.Median(), *lo,
                        *hi);
        }
        // Each of the tool's searches beside find and fdfind on the same tree.
        const std::pair<std::size_t, std::size_t> against[] = {{0, 2}, {1, 2}, {4, 5}};
        for (const auto& [t, f] : against) {
            const double toolMs = series[t].Median();
            if (!series[f].Times.empty())
                std::printf("%s / find   = %.2fx (target: at most 1.5x)\n", series[t].Name,
                            toolMs / series[f].Median());
            if (!series[f + 1].Times.empty())
                std::printf("%s / fdfind = %.2fx (target: at most 1.0x)\n", series[t].Name,
                            toolMs / series[f + 1].Median());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_durnel: %s\n", e.what());
        return 1;
    }
    return 0;
}
