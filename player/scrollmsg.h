// The news ticker: the one-line strip across the top of the player's playback area. Texts move
// through it from right to left: the player's own messages (lime) and headlines that a worker
// picked out of a news portal's front page (white, underlined; a click opens the article).
//
// TScrollNews lives on the window thread only. TAnalyseEngThread downloads and analyses one
// page on a thread of its own; its AddHeadline steps and the ticker's end handler
// (ReadNewFromFile) run on the window thread through queued invocations. The worker leaves its
// results in two files of the private scratch folder, msg.txt and addr.txt.
#pragma once

#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStaticText>
#include <QThread>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

// The first line of a worker's results when it found headlines (GBK).
const std::string& NewsIntroLine();

// Whether a page file may be analysed: its name holds ".htm", ".html", ".shtm", ".shtml",
// ".php", ".cgi" or ".asp", in the case written (".HTM" is not analysed).
bool IsNewsPage(const std::string& fileName);

// The results of one worker and its candidate link; shared between the worker and the
// invocations it posts to the window thread, so that a late invocation never outlives them.
struct TAnalyseResults {
    std::vector<std::string> Headlines; // "." + text
    std::vector<std::string> Addresses;
    std::string LinkAddress; // the current candidate
    std::string LinkText;
    // The page did not arrive whole (no answer, an error status, a cut or oversized body) or
    // could not be read: the worker wrote no result files.
    bool Failed = false;
};

// Reads a downloaded news page (the file `localFile`, fetched from `address`, in the character set
// `contentType` names) into headline candidates. The file is rewritten on the way: in GBK, a
// frame tag and each link on a line of their own. Every link whose text is longer than ten bytes
// becomes r.LinkAddress and r.LinkText, and `addHeadline` judges it; r's lists are emptied first.
// `stop`, when set, breaks off between lines. Throws when the file cannot be read.
void ReadNewsPage(const std::string& localFile, const std::string& address, const std::string& contentType,
                  TAnalyseResults& r, const std::function<void()>& addHeadline,
                  const std::atomic<bool>* stop = nullptr);

class TScrollNews : public QObject {
    Q_OBJECT
public:
    struct TSlot {
        int X = 0;
        int Width = 0;
        std::string Text; // GBK; a leading "." marks a link headline
        // Drawing cache of Text (the text without its marker, laid out once).
        QStaticText Shown;
        int ShownWidth = 0;
        bool ShownValid = false;
    };

    // `scratchFolder`: where the workers' result files and pages go (with a trailing "/";
    // empty: the user's private scratch folder).
    explicit TScrollNews(std::string scratchFolder = {}, QObject* parent = nullptr);
    // Tells running workers to stop and waits for them.
    ~TScrollNews() override;

    // The paint box whose colour, font and size the ticker uses.
    void SetPaintBox(QWidget* paintBox);
    QWidget* PaintBox() const { return FBox; }

    // A plain message followed by a gap. With more than 200 entries the first is dropped first.
    void AddMessage(const std::string& text);
    // One timer tick: four single-pixel steps, each moving the four slots and rendering.
    void Scroll();
    void MoveSlot(int k);
    void Render();
    // The address of the link headline drawn at x of the paint box, or empty.
    std::string LinkAt(int x) const;
    bool IsLinkAt(int x) const;
    // Starts a worker for the site at once. Earlier workers go on, but their results are
    // dropped: the strip shows the site asked for last.
    void StartAnalyse(const std::string& site);
    // The result files become the ticker's lists. False when another process of the user has
    // held the "ReadNews" lock too long: the lists and the files stay as they are.
    bool ReadNewFromFile();

    // The picture the paint box shows.
    const QImage& Composite() const { return FComposite; }
    const std::string& ScratchFolder() const { return FFolder; }
    std::string MessageFile() const { return FFolder + "msg.txt"; }
    std::string AddressFile() const { return FFolder + "addr.txt"; }
    // Workers started and not yet ended.
    int RunningWorkers() const;

    std::vector<std::string> Headlines;
    std::vector<std::string> Addresses;
    int NextIndex = 0;
    std::array<TSlot, 4> Slots;
    // Set at creation and by the ticker option; the timer clears it when it starts a fetch.
    bool FetchPending = true;

    // How long the window thread waits for the "ReadNews" lock: not at all. When another program
    // of the user holds it, the end handler's timer tries again later.
    static constexpr int kLockWaitMs = 0;
    // A news page larger than this is not analysed (the fetch counts as failed).
    static constexpr long long kMaxPageBytes = 4 * 1024 * 1024;

signals:
    // A worker's end handler has run: its results were loaded, or dropped because a later
    // worker was started, or the lists were kept because its fetch failed.
    void NewsLoaded();

private:
    // The end handler of the worker started as number `generation`.
    void WorkerEnded(int generation, bool failed, int attempt = 0);
    void RemoveResultFiles();
    void ResetSlots();
    int PaddedWidth(const std::string& text) const;
    int SlotAt(int x) const;

    QPointer<QWidget> FBox;
    std::string FFolder;
    QImage FStrip;
    QImage FComposite;
    QFont FFont; // the font the slots were laid out in
    std::shared_ptr<std::atomic<bool>> FStop;
    // The number of the worker started last; a worker whose number it no longer is writes
    // nothing, and its end handler changes nothing.
    std::shared_ptr<std::atomic<int>> FLatest;
    std::vector<QPointer<QThread>> FWorkers;
};

// Downloads one news page and collects its headline links into msg.txt and addr.txt of the
// scratch folder. Frees itself when it has ended.
class TAnalyseEngThread : public QThread {
    Q_OBJECT
public:
    // `site`: the news site as the ticker was given it. `stop`: set by the ticker as it goes.
    // `latest` and `generation`: the results are written only while `latest` holds `generation`.
    TAnalyseEngThread(std::string site, std::string scratchFolder, std::shared_ptr<std::atomic<bool>> stop,
                      std::shared_ptr<std::atomic<int>> latest = {}, int generation = 0);

    // The local file the page of `address` is downloaded to, in `folder` (with "/").
    static std::string LocalFileName(const std::string& folder, const std::string& address);
    // Collects the page's headlines (nothing unless the file exists, the machine is on line and
    // IsNewsPage). The file is deleted afterwards.
    void AnalysePage(const std::string& localFile, const std::string& address);
    // Judges the candidate (Results()->LinkText and LinkAddress); runs on the window thread.
    void AddHeadline();
    static void AddHeadlineTo(TAnalyseResults& results);

    const std::shared_ptr<TAnalyseResults>& Results() const { return FResults; }
    // The Content-Type of the downloaded page (for its character set).
    std::string ContentType;

protected:
    void run() override; // Execute

private:
    // Runs AddHeadline on the window thread and waits for it (gives up once told to stop).
    void SynchronizeAddHeadline();
    bool Stopped() const { return FStop && *FStop; }
    bool Superseded() const { return FLatest && *FLatest != FGeneration; }

    std::string FSite;
    std::string FFolder;
    std::shared_ptr<std::atomic<bool>> FStop;
    std::shared_ptr<std::atomic<int>> FLatest;
    int FGeneration = 0;
    std::shared_ptr<TAnalyseResults> FResults;
};

// A lock shared by every process of this user: a locked file in the runtime folder ("ReadNews"
// guards the headline lists and the result files). Locks on construction, waiting at most
// `limitMs` (negative: without limit) and giving up as soon as `stop` is set; Locked() tells.
class TNamedLock {
public:
    explicit TNamedLock(const char* name, int limitMs = -1, const std::atomic<bool>* stop = nullptr);
    ~TNamedLock();
    TNamedLock(const TNamedLock&) = delete;
    TNamedLock& operator=(const TNamedLock&) = delete;
    bool Locked() const { return FFd >= 0; }
    // Another holder kept it past the limit (or until the stop).
    bool TimedOut() const { return FTimedOut; }

private:
    int FFd = -1;
    bool FTimedOut = false;
};
