// The disk search tool's walk beside `find DIR -type f`, over one generated tree of 200 000 files
// in 20 000 folders (one file in ten a media file). The walk is the tool's own search: the window
// is shown (offscreen unless QT_QPA_PLATFORM says otherwise), input is processed after every
// entry, the status is set for every file and results go into the tree and the table. `find`
// runs as a child process with its output sent to /dev/null. The tree is made once in a scratch
// folder under the temporary folder ($TMPDIR) and removed at the end.
#include "disksearch/searchDisk.h"
#include "disksearch/searchDisk2.h"
#include "platform/drives.h"

#include <QApplication>
#include <QComboBox>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

void MakeFiles(const std::string& folder) {
    for (int i = 0; i < kFilesPerFolder; ++i)
        Touch(folder +
              (i == 0 ? "/track" + std::to_string(i) + ".mp3" : "/file" + std::to_string(i) + ".dat"));
}

// The generated tree, with a fake mount table that makes it a fixed disk of its own.
class TScratchTree {
public:
    TScratchTree() {
        std::string tmpl = (fs::temp_directory_path() / "durnel-bench.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        FBase = tmpl;
        FTree = (FBase / "tree").string();
        std::fprintf(stderr, "generating %d files in %d folders under %s ...\n",
                     kTopFolders * (kSubFolders + 1) * kFilesPerFolder, kTopFolders * (kSubFolders + 1),
                     FTree.c_str());
        for (int t = 0; t < kTopFolders; ++t) {
            const std::string top = FTree + "/top" + std::to_string(t);
            fs::create_directories(top);
            MakeFiles(top);
            for (int s = 0; s < kSubFolders; ++s) {
                const std::string sub = top + "/sub" + std::to_string(s);
                fs::create_directory(sub);
                MakeFiles(sub);
            }
        }
        fs::create_directories(FBase / "sys/block/sdz/sdz1");
        std::FILE* f = std::fopen((FBase / "sys/block/sdz/removable").c_str(), "w");
        std::fputs("0\n", f);
        std::fclose(f);
        f = std::fopen((FBase / "mounts").c_str(), "w");
        std::fprintf(f, "/dev/sdz1 %s ext4 rw 0 0\n", FTree.c_str());
        std::fclose(f);
        drives::SetSourcesForTesting({(FBase / "mounts").string(), (FBase / "sys").string()});
    }
    ~TScratchTree() {
        drives::ResetSources();
        std::error_code ec;
        fs::remove_all(FBase, ec);
    }
    TScratchTree(const TScratchTree&) = delete;
    TScratchTree& operator=(const TScratchTree&) = delete;

    const std::string& Tree() const { return FTree; }

private:
    fs::path FBase;
    std::string FTree;
};

void BM_DurnelWalk(benchmark::State& state, const TScratchTree* tree) {
    TfrmSDisk form;
    form.show();
    QApplication::processEvents();
    TfamSearchDisk* fam = form.famSearchDisk;
    fam->cbxDrivers->setCurrentIndex(fam->cbxDrivers->findText(QString::fromStdString(tree->Tree())));
    if (fam->cbxDrivers->currentIndex() <= 0) {
        state.SkipWithError("the tree is not offered as a drive");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        fam->Search();
        found = fam->Results().size();
    }
    state.counters["media_found"] = static_cast<double>(found);
    state.counters["table_rows"] = fam->Rows()->rowCount();
}

// Runs `find DIR -type f` (argument vector, no shell) with its output sent to /dev/null;
// true when it ran and succeeded.
bool RunFind(const std::string& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "find", folder = dir, type = "-type", f = "f";
    char* argv[] = {program.data(), folder.data(), type.data(), f.data(), nullptr};
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_FindTypeF(benchmark::State& state, const TScratchTree* tree) {
    for (auto _ : state) {
        if (!RunFind(tree->Tree())) {
            state.SkipWithError("find failed");
            break;
        }
    }
}

// The console report, then the walk's time as a multiple of find's.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                FTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto walk = FTimes.find("DurnelWalk"), find = FTimes.find("FindTypeF");
        if (walk != FTimes.end() && find != FTimes.end() && find->second > 0)
            std::printf("durnel walk / find -type f = %.2fx (target: at most 2x)\n",
                        walk->second / find->second);
    }

private:
    std::map<std::string, double> FTimes;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TScratchTree tree;
    // Warm the page cache for both contenders alike.
    if (!RunFind(tree.Tree())) std::fprintf(stderr, "warning: the warm-up find failed\n");

    for (auto* b : {benchmark::RegisterBenchmark("DurnelWalk", BM_DurnelWalk, &tree),
                    benchmark::RegisterBenchmark("FindTypeF", BM_FindTypeF, &tree)})
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
