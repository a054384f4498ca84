// The channel editor on a large user catalogue, beside the plain operations it is built on, in
// one run:
//
//   bench_editor [--channels N] [--runs R]
//
// - LoadItems: the catalogue's LoadItems of user.tvc into an in-memory row list, on the window
//   thread and on a new thread (the editor reads on one: a new thread's heap starts empty, so
//   every page its rows need is handed to it anew, which the window thread's heap, warm from the
//   run before, is spared);
// - opening: the real editor window made and shown until its table holds every row and has
//   painted them (the catalogue is read off the window thread and handed over in parts);
// - the window thread's longest stall while the table fills: a 1 ms timer on the window thread
//   notes the longest time it did not get to run (started before the window is made), and how
//   much of that gap the thread was working (its processor time; the rest it waited for a
//   processor, which on a loaded machine says nothing about the window);
// - sorting by "名称": a click on the column's header until the table has repainted, beside a
//   plain std::sort of a copy of the same column texts with the same comparison.
//
// Targets: opening within 2x LoadItems (on a new thread, as the editor reads; the figure beside
// the window thread's LoadItems is printed too), sorting within 2x std::sort, no stall over 50 ms.
// Runs on the display of the environment (run_on_display.sh) or with QT_QPA_PLATFORM=offscreen.
#include "catalogue/channel.h"
#include "platform/codec.h"
#include "platform/progfiles.h"
#include "player/editor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void MakeCatalogue(const std::string& fileName, int n) {
    static const char* const areas[] = {"华北", "东北", "华东", "中南", "西南", "西北", "港澳台"};
    static const char* const words[] = {"News", "sport", "Music", "movie", "体育",
                                        "新闻", "音乐",  "电影",  "Kids"};
    std::mt19937 random(7);
    std::vector<TNetMediaRec> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        TNetMediaRec& r = records[static_cast<std::size_t>(i)];
        const std::string id = std::to_string(random() % 1000000);
        r.No = i;
        r.ChanCaption =
            codec::Utf8ToGbk(std::string(words[random() % 9]) + " " + words[random() % 9] + " " + id);
        r.URL = "http://media" + std::to_string(i % 97) + ".example.net/live/" + std::to_string(i) +
                "/stream.asf";
        r.Area = codec::Utf8ToGbk(areas[i % 7]);
        r.City = codec::Utf8ToGbk("城市" + std::to_string(i % 40));
        r.Kind = i % 7;
        r.URL0 = "mms://media" + std::to_string(i % 97) + ".example.net/live/" + std::to_string(i);
    }
    TUserNetMedia().WriteAllRecords(records, fileName);
}

// Notes the longest time the window thread did not get to a 1 ms timer, and of that gap the time
// the thread itself was working (its processor time): on a busy machine a thread can wait for a
// processor although it has nothing to do.
class TStallProbe {
public:
    TStallProbe() {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        FClock.start();
        FLast = 0;
        FLastCpu = ThreadCpuNs();
        FLongest = FLongestCpu = FBusiest = 0;
        FTimer.start(1);
    }
    void Stop() {
        Tick();
        FTimer.stop();
    }
    double Longest() const { return FLongest / 1e6; }       // wall time of the longest gap, ms
    double LongestCpu() const { return FLongestCpu / 1e6; } // the thread's work within it, ms
    double Busiest() const { return FBusiest / 1e6; }       // the most work within any gap, ms

private:
    static qint64 ThreadCpuNs() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    void Tick() {
        const qint64 now = FClock.nsecsElapsed(), cpu = ThreadCpuNs();
        if (now - FLast > FLongest) {
            FLongest = now - FLast;
            FLongestCpu = cpu - FLastCpu;
        }
        FBusiest = std::max(FBusiest, cpu - FLastCpu);
        FLast = now;
        FLastCpu = cpu;
    }

    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0, FLastCpu = 0, FLongest = 0, FLongestCpu = 0, FBusiest = 0;
};

// Runs events until the view's viewport has painted (after `since` paints).
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* w) { w->installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++Paints;
        return false;
    }
};

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int channels = 100000, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--channels") == 0) channels = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    }
    if (channels < 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_editor [--channels N] [--runs R] (N, R >= 1)\n");
        return 2;
    }
    const fs::path folder = fs::temp_directory_path() / ("bench_editor." + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace); // a runtime folder is private
    const std::string programFolder = folder.string() + "/";
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);

    QApplication app(argc, argv);
    std::printf("making a user catalogue of %d channels...\n", channels);
    MakeCatalogue(programFolder + "user.tvc", channels);
    const progfiles::TProgramFiles files(programFolder, (folder / "home").string(),
                                         progfiles::TProgramFiles::TWritable::Yes);

    // The program's first window costs the toolkit's start-up (fonts, style); the player has its
    // main window before the editor opens, so one editor on an empty folder is opened first.
    {
        const fs::path empty = folder / "empty";
        fs::create_directories(empty);
        TfrmEditor first(progfiles::TProgramFiles(empty.string() + "/", (folder / "home").string(),
                                                  progfiles::TProgramFiles::TWritable::Yes));
        first.show();
        RunUntil([&] { return !first.Loading(); }, 10000);
        QTest::qWait(50);
        first.close();
    }

    std::vector<double> load, loadThread, open, stall, stallCpu, busiest, sortClick, plainSort;
    int code = 0;
    for (int run = 0; run < runs && code == 0; ++run) {
        {
            TUserNetMedia media;
            media.Path = programFolder;
            TMemRows rows;
            QElapsedTimer t;
            t.start();
            media.LoadItems(rows);
            load.push_back(t.nsecsElapsed() / 1e6);
            if (rows.Count() != channels) {
                std::fprintf(stderr, "LoadItems gave %d rows\n", rows.Count());
                code = 1;
            }
        }

        // The same on a thread of its own, as the editor reads: a new thread allocates from a
        // heap of its own, which the system has to hand it page by page.
        {
            double ms = 0;
            std::thread reader([&] {
                TUserNetMedia media;
                media.Path = programFolder;
                TMemRows rows;
                QElapsedTimer t;
                t.start();
                media.LoadItems(rows);
                ms = t.nsecsElapsed() / 1e6;
            });
            reader.join();
            loadThread.push_back(ms);
        }

        TStallProbe probe;
        probe.Start();
        QElapsedTimer t;
        t.start();
        TfrmEditor editor(files);
        TPaintCounter paints(editor.lvChannel->viewport());
        editor.show();
        // Shown: every row is in the table and the view has painted since the last ones came.
        bool loaded = false;
        int paintsAtRows = 0;
        QObject::connect(&editor, &TfrmEditor::ItemsLoaded, [&] { loaded = true; });
        QObject::connect(editor.Model(), &QAbstractItemModel::rowsInserted,
                         [&] { paintsAtRows = paints.Paints; });
        if (!RunUntil([&] { return loaded && paints.Paints > paintsAtRows; }, 120000)) {
            std::fprintf(stderr, "the editor did not show its rows\n");
            code = 1;
            break;
        }
        open.push_back(t.nsecsElapsed() / 1e6);
        probe.Stop();
        stall.push_back(probe.Longest());
        stallCpu.push_back(probe.LongestCpu());
        busiest.push_back(probe.Busiest());
        if (editor.Model()->Count() != channels) {
            std::fprintf(stderr, "the table holds %d rows\n", editor.Model()->Count());
            code = 1;
        }

        // The same column texts, sorted plainly with the table's comparison.
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(channels));
        for (int r = 0; r < editor.Model()->Count(); ++r)
            names.emplace_back(editor.Model()->Cell(r, 1));
        {
            QElapsedTimer s;
            s.start();
            std::sort(names.begin(), names.end(), TextLessNoCase);
            plainSort.push_back(s.nsecsElapsed() / 1e6);
        }

        QHeaderView* header = editor.lvChannel->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                        header->height() / 2);
        const int before = paints.Paints;
        QElapsedTimer s;
        s.start();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        RunUntil([&] { return paints.Paints > before; }, 30000);
        sortClick.push_back(s.nsecsElapsed() / 1e6);
        for (int i = 0; i < channels; ++i)
            if (CompareTextNoCase(editor.Model()->Cell(i, 1), names[static_cast<std::size_t>(i)]) != 0) {
                std::fprintf(stderr, "row %d is not in the order of std::sort\n", i);
                code = 1;
                break;
            }
        editor.close();
    }
    fs::remove_all(folder);
    if (code != 0) return code;

    std::printf("\nchannel editor, %d channels, %d runs (ms)\n", channels, runs);
    std::printf("%-44s", "run");
    for (int r = 0; r < runs; ++r)
        std::printf("%10d", r + 1);
    std::printf("%10s\n", "median");
    auto line = [&](const char* what, const std::vector<double>& v) {
        // Padded to 44 columns on the screen: a Chinese character is 3 bytes and 2 columns wide.
        int wide = 0;
        for (const char* c = what; *c; ++c)
            if ((static_cast<unsigned char>(*c) & 0xF0) == 0xE0) ++wide;
        std::printf("%-*s", 44 + wide, what);
        for (double x : v)
            std::printf("%10.1f", x);
        std::printf("%10.1f\n", Median(v));
    };
    line("LoadItems of user.tvc, window thread", load);
    line("LoadItems of user.tvc, a new thread", loadThread);
    line("opening the editor until its rows show", open);
    line("longest stall of the window thread", stall);
    line("  of it the thread's own work (CPU)", stallCpu);
    line("most work of the thread in one gap (CPU)", busiest);
    line("std::sort of the 名称 texts", plainSort);
    line("sorting by 名称 (header click to repaint)", sortClick);
    const double openRatioWindow = Median(open) / Median(load);
    const double openRatio = Median(open) / Median(loadThread);
    const double sortRatio = Median(sortClick) / Median(plainSort);
    const double worstStall = *std::max_element(stall.begin(), stall.end());
    std::printf("\nopening / LoadItems on a new thread     %.2fx (target <= 2x)  %s\n", openRatio,
                openRatio <= 2 ? "met" : "MISSED");
    std::printf("opening / LoadItems on the window thread %.2fx (its heap warm from the run before)\n",
                openRatioWindow);
    std::printf("sorting / std::sort                     %.2fx (target <= 2x)  %s\n", sortRatio,
                sortRatio <= 2 ? "met" : "MISSED");
    std::printf("worst stall of the window thread        %.1f ms (target <= 50 ms)  %s\n", worstStall,
                worstStall <= 50 ? "met" : "MISSED");
    return 0;
}
