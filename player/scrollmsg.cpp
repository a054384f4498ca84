#include "player/scrollmsg.h"

#include "catalogue/WinReg.h"
#include "catalogue/http.h"
#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/progdir.h"
#include "platform/sysutils.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using sysutils::SameText;
using sysutils::Trim;

namespace {

// The news site of the last StartAnalyse; each worker takes its own copy when it is made.
std::string gNewsSite;

constexpr std::size_t kMaxEntries = 200;
// Pages up to this size are converted to GBK in memory; a bigger one is analysed as it came.
constexpr std::uintmax_t kMaxConvertedPage = 64u * 1024 * 1024;

bool StartsWithNoCase(std::string_view s, std::string_view lowPrefix) {
    return s.size() >= lowPrefix.size() && SameText(s.substr(0, lowPrefix.size()), lowPrefix);
}

bool HasScheme(std::string_view s) { return StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://"); }

// Removes every occurrence of `lowPattern` (lower case), ignoring case.
std::string CutAllNoCase(const std::string& s, std::string_view lowPattern) {
    std::string low = sysutils::LowerCase(s);
    std::string out;
    std::size_t from = 0;
    for (std::size_t p = low.find(lowPattern); p != std::string::npos; p = low.find(lowPattern, from)) {
        out.append(s, from, p - from);
        from = p + lowPattern.size();
    }
    out.append(s, from, std::string::npos);
    return out;
}

// A file's lines as a string list loads them (CR LF, LF or CR ends); a missing file is empty.
std::vector<std::string> LoadLines(const std::string& fileName) {
    std::vector<std::string> lines;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return lines;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        lines.emplace_back(bytes, start, end - start);
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

// A fresh folder of this worker's own for its page (two workers of one site never share it).
std::string MakePageFolder(const std::string& scratch) {
    std::string tmpl = scratch + "page.XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl + "/";
}

QString Shown(const std::string& gbk) { return QString::fromStdString(codec::GbkToUtf8(gbk)); }

} // namespace

const std::string& NewsIntroLine() {
    static const std::string text = codec::Utf8ToGbk("随后是新闻快报，点击阅读详细报道:");
    return text;
}

bool IsNewsPage(const std::string& fileName) {
    // The file's own name: the folders above it are the scratch folder's.
    const auto slash = fileName.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(fileName)
                                                             : std::string_view(fileName).substr(slash + 1);
    for (const char* ext : {".htm", ".html", ".shtm", ".shtml", ".php", ".cgi", ".asp"})
        if (name.find(ext) != std::string_view::npos) return true;
    return false;
}

void ReadNewsPage(const std::string& localFile, const std::string& address, const std::string& contentType,
                  TAnalyseResults& r, const std::function<void()>& addHeadline,
                  const std::atomic<bool>* stop) {
    std::error_code ec;
    const std::string base = UrlLinkBase(address);
    if (std::filesystem::file_size(localFile, ec) <= kMaxConvertedPage) {
        // A page in another character set (today's UTF-8 portals) is read in GBK.
        std::ifstream in(localFile, std::ios::binary);
        if (!in) return;
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error("the page file cannot be read");
        in.close();
        const std::string gbk = PageToGbk(body, contentType);
        if (gbk != body && !atomicfile::WriteFile(localFile, gbk)) return;
    }
    SplitAtTag(localFile, "<frame");
    SplitLinks(localFile);

    r.Headlines.clear();
    r.Addresses.clear();
    std::ifstream in(localFile, std::ios::binary);
    if (!in) return;
    std::string line;
    std::string low;
    std::string anchor;
    while (std::getline(in, line)) {
        if (stop && *stop) return;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        sysutils::LowerCaseInto(low, line);
        const auto frame = low.find("<frame ");
        if (frame != std::string::npos) {
            const auto src = low.find("src=");
            if (src != std::string::npos && frame < src) continue; // frame pages are not followed
        }
        const auto href = low.find("href=");
        if (href == std::string::npos || href > low.find('>')) continue;
        if (!ParseAnchor(line, base, anchor)) continue;
        const auto gt = anchor.find('>');
        std::string text = Trim(gt == std::string::npos ? std::string() : anchor.substr(gt + 1));
        if (text.size() <= 10) continue;
        r.LinkAddress = CutAllNoCase(anchor.substr(0, gt), "target=_blank");
        r.LinkText = std::move(text);
        addHeadline();
    }
    if (in.bad()) throw std::runtime_error("the page file cannot be read");
}

// ---------------------------------------------------------------------------------------
// TNamedLock

TNamedLock::TNamedLock(const char* name, int limitMs, const std::atomic<bool>* stop) {
    const std::string folder = progdir::RuntimeFolder();
    if (folder.empty()) return;
    FFd = ::open((folder + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0) return;
    const bool bounded = limitMs >= 0 || stop;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    while (::flock(FFd, bounded ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const bool held = errno == EWOULDBLOCK;
        if (held && !(stop && *stop) && (limitMs < 0 || std::chrono::steady_clock::now() < deadline)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        FTimedOut = held;
        ::close(FFd);
        FFd = -1;
        return;
    }
}

TNamedLock::~TNamedLock() {
    if (FFd >= 0) ::close(FFd); // closing releases the lock
}

// ---------------------------------------------------------------------------------------
// TScrollNews

TScrollNews::TScrollNews(std::string scratchFolder, QObject* parent)
    : QObject(parent), FFolder(scratchFolder.empty() ? progdir::ScratchFolder() : std::move(scratchFolder)),
      FStop(std::make_shared<std::atomic<bool>>(false)), FLatest(std::make_shared<std::atomic<int>>(0)) {
    setObjectName(QStringLiteral("ScrollNews"));
    ResetSlots();
}

TScrollNews::~TScrollNews() {
    *FStop = true;
    // Workers break off their transfer and analysis at once and never wait for this thread
    // once told to stop.
    for (const QPointer<QThread>& w : FWorkers)
        if (w) w->wait(10000);
}

void TScrollNews::SetPaintBox(QWidget* paintBox) { FBox = paintBox; }

void TScrollNews::ResetSlots() {
    for (int k = 0; k < 4; ++k) {
        Slots[k].X = 12 * k;
        Slots[k].Width = 0;
        Slots[k].Text.clear();
        Slots[k].ShownValid = false;
    }
    NextIndex = 0;
}

void TScrollNews::AddMessage(const std::string& text) {
    if (Headlines.size() > kMaxEntries) {
        Headlines.erase(Headlines.begin());
        // Headline i keeps address i.
        if (!Addresses.empty()) Addresses.erase(Addresses.begin());
        if (NextIndex > static_cast<int>(Headlines.size()) - 1) NextIndex = 0;
    }
    Headlines.push_back(text);
    Headlines.emplace_back();
}

int TScrollNews::PaddedWidth(const std::string& text) const {
    const QFont font = FBox ? FBox->font() : QFont();
    return QFontMetrics(font).horizontalAdvance(Shown(PadLeft(text, 20)));
}

void TScrollNews::MoveSlot(int k) {
    TSlot& s = Slots[k];
    s.X -= 1;
    if (s.X >= -6 * static_cast<int>(s.Text.size())) return;
    const TSlot& before = Slots[(k + 3) % 4];
    s.X = before.X + PaddedWidth(before.Text) + 20;
    if (NextIndex > static_cast<int>(Headlines.size()) - 1) {
        s.Text.clear();
        NextIndex = 0;
    } else {
        const int i = std::max(NextIndex, 0);
        s.Text = Headlines[i];
        NextIndex = i + 1;
    }
    s.ShownValid = false;
}

void TScrollNews::Scroll() {
    for (int step = 0; step < 4; ++step) {
        for (int k = 0; k < 4; ++k) MoveSlot(k);
        Render();
    }
}

void TScrollNews::Render() {
    if (!FBox) return;
    const int w = FBox->width();
    const int h = FBox->height();
    if (w <= 0 || h <= 0) return;
    try {
        const QSize stripSize(std::max(w - 10, 0), std::max(h - 2, 0));
        if (FStrip.size() != stripSize) FStrip = QImage(stripSize, QImage::Format_RGB32);
        if (FComposite.size() != QSize(w, h)) FComposite = QImage(w, h, QImage::Format_RGB32);
        const QColor back = FBox->palette().color(FBox->backgroundRole());
        FComposite.fill(back);
        const QFont font = FBox->font();
        if (font != FFont) {
            // Laid out anew in the new font.
            FFont = font;
            for (TSlot& s : Slots) s.ShownValid = false;
        }
        if (!FStrip.isNull()) {
            FStrip.fill(back);
            QPainter p(&FStrip);
            p.setFont(font);
            const QFontMetrics metrics(font);
            // The underline is drawn as a line of its own: a text item in a fallback font (Latin
            // letters in a Chinese headline) would otherwise go without it.
            const int underlineY = 1 + metrics.ascent() + std::max(1, metrics.underlinePos());
            const int lineWidth = std::max(1, metrics.lineWidth());
            for (TSlot& s : Slots) {
                const bool link = !s.Text.empty() && s.Text.front() == '.';
                if (!s.ShownValid) {
                    s.Width = metrics.horizontalAdvance(Shown(s.Text));
                    const QString shown = Shown(link ? s.Text.substr(1) : s.Text);
                    s.ShownWidth = metrics.horizontalAdvance(shown);
                    s.Shown.setText(shown);
                    s.Shown.setTextFormat(Qt::PlainText);
                    s.Shown.prepare(QTransform(), font);
                    s.ShownValid = true;
                }
                if (s.Text.empty() || s.X >= stripSize.width() || s.X + s.Width < 0) continue;
                const QColor colour = link ? QColor(Qt::white) : QColor(0, 255, 0);
                p.setPen(colour);
                p.drawStaticText(s.X, 1, s.Shown);
                if (link) p.fillRect(s.X, underlineY, s.ShownWidth, lineWidth, colour);
            }
            p.end();
            QPainter c(&FComposite);
            c.drawImage(5, 1, FStrip);
        }
    } catch (...) {
        // The previous picture stays.
    }
}

int TScrollNews::SlotAt(int x) const {
    const int pos = x - 5;
    for (int k = 0; k < 4; ++k)
        if (Slots[k].X < pos && pos < Slots[k].X + Slots[k].Width) return k;
    return -1;
}

bool TScrollNews::IsLinkAt(int x) const {
    const int k = SlotAt(x);
    if (k < 0) return false;
    const std::string_view t = sysutils::TrimView(Slots[k].Text);
    return !t.empty() && t.front() == '.';
}

std::string TScrollNews::LinkAt(int x) const {
    if (!IsLinkAt(x) || Addresses.empty()) return {};
    const std::string& text = Slots[SlotAt(x)].Text;
    for (std::size_t i = 0; i < Headlines.size(); ++i)
        if (SameText(Headlines[i], text)) return i < Addresses.size() ? Addresses[i] : std::string();
    return {};
}

void TScrollNews::StartAnalyse(const std::string& site) {
    gNewsSite = site;
    const int generation = ++*FLatest;
    auto* worker = new TAnalyseEngThread(gNewsSite, FFolder, FStop, FLatest, generation);
    connect(
        worker, &QThread::finished, this,
        [this, generation, results = worker->Results()] { WorkerEnded(generation, results->Failed); },
        Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    std::erase_if(FWorkers, [](const QPointer<QThread>& w) { return w.isNull() || w->isFinished(); });
    FWorkers.emplace_back(worker);
    worker->start();
}

int TScrollNews::RunningWorkers() const {
    int n = 0;
    for (const QPointer<QThread>& w : FWorkers)
        if (w && !w->isFinished()) ++n;
    return n;
}

void TScrollNews::WorkerEnded(int generation, bool failed, int attempt) {
    // A later worker's results are the ones wanted; a failed fetch keeps the strip as it is.
    if (generation == *FLatest && !failed && !ReadNewFromFile()) {
        // Another program of the user holds the lock: tried again shortly, for some seconds.
        if (attempt < 50) {
            QTimer::singleShot(100, this,
                               [this, generation, attempt] { WorkerEnded(generation, false, attempt + 1); });
            return;
        }
    }
    emit NewsLoaded();
}

bool TScrollNews::ReadNewFromFile() {
    std::vector<std::string> addresses, headlines;
    {
        // The workers write both files under the same lock: the two read here belong together.
        // The window thread never waits for it.
        const TNamedLock lock("ReadNews", kLockWaitMs);
        if (lock.TimedOut()) return false;
        addresses = LoadLines(AddressFile());
        headlines = LoadLines(MessageFile());
        std::error_code ec;
        std::filesystem::remove(AddressFile(), ec);
        std::filesystem::remove(MessageFile(), ec);
    }
    Addresses = std::move(addresses);
    Headlines = std::move(headlines);
    ResetSlots();
    Scroll();
    return true;
}

// ---------------------------------------------------------------------------------------
// TAnalyseEngThread

TAnalyseEngThread::TAnalyseEngThread(std::string site, std::string scratchFolder,
                                     std::shared_ptr<std::atomic<bool>> stop,
                                     std::shared_ptr<std::atomic<int>> latest, int generation)
    : FSite(std::move(site)), FFolder(std::move(scratchFolder)), FStop(std::move(stop)),
      FLatest(std::move(latest)), FGeneration(generation), FResults(std::make_shared<TAnalyseResults>()) {
    setObjectName(QStringLiteral("AnalyseEngThread"));
}

std::string TAnalyseEngThread::LocalFileName(const std::string& folder, const std::string& address) {
    return PageFileName(folder + MakeFolderName(UrlFolder(address)) + UrlToFileName(address));
}

void TAnalyseEngThread::run() {
    // 1. The end handler is joined by StartAnalyse. 2. The lists; the site.
    std::string address = FSite;
    // Until the results are written, the fetch counts as failed.
    FResults->Failed = true;
    // 3. The scratch folder: when it cannot be had the worker ends without results.
    if (FFolder.empty() || !progdir::MakePrivateFolder(FFolder)) return;
    const std::string pageFolder = MakePageFolder(FFolder);
    if (pageFolder.empty()) return;
    struct TRemove {
        std::string Folder;
        ~TRemove() {
            std::error_code ec;
            std::filesystem::remove_all(Folder, ec);
        }
    } removePage{pageFolder};
    try {
        // 4. The local file; 5. the scheme.
        const std::string local = LocalFileName(pageFolder, address);
        if (!HasScheme(sysutils::TrimView(address))) address = "http://" + Trim(address);
        // 6. Download and analysis.
        TDownloadOptions options;
        options.TimeoutMs = 30000;
        options.ChunkSize = 1024;
        options.Stop = FStop.get();
        options.DeleteFirst = {local};
        options.TestConnection = false;
        options.ContentType = &ContentType;
        options.MaxBytes = TScrollNews::kMaxPageBytes;
        // A page that did not arrive whole is no news: the strip keeps what it shows.
        if (DownloadToFile(address, local, options) != kTransferDone || Stopped() || Superseded()) return;
        AnalysePage(local, address);
        if (Stopped() || Superseded()) return;
    } catch (...) {
        // A page that cannot be read or a folder that cannot be made: no results.
        return;
    }
    // 7. The intro line.
    TAnalyseResults& r = *FResults;
    if (!r.Headlines.empty()) {
        r.Headlines.insert(r.Headlines.begin(), NewsIntroLine());
        r.Addresses.insert(r.Addresses.begin(), std::string());
    }
    // 8. Both files, each whole, under the lock the end handler reads them with; not by a
    // worker that a later one has replaced.
    const TNamedLock lock("ReadNews", -1, FStop.get());
    if (Stopped() || Superseded()) return;
    r.Failed = false;
    const std::string folder = FFolder;
    atomicfile::WriteFile(folder + "addr.txt", JoinLines(r.Addresses));
    atomicfile::WriteFile(folder + "msg.txt", JoinLines(r.Headlines));
}

void TAnalyseEngThread::AnalysePage(const std::string& localFile, const std::string& address) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(localFile, ec) || !IsConnected() || !IsNewsPage(localFile)) return;
    struct TDelete {
        const std::string& File;
        ~TDelete() {
            std::error_code e;
            std::filesystem::remove(File, e);
        }
    } deleteAfterwards{localFile};
    ReadNewsPage(
        localFile, address, ContentType, *FResults, [this] { SynchronizeAddHeadline(); }, FStop.get());
}

void TAnalyseEngThread::AddHeadline() { AddHeadlineTo(*FResults); }

void TAnalyseEngThread::AddHeadlineTo(TAnalyseResults& r) {
    std::string text = r.LinkText;
    std::string address = r.LinkAddress;
    if (!text.empty() && text.front() == '[') return;
    const auto bracket = sysutils::FindGbk(text, ']');
    if (bracket != std::string::npos && bracket + 1 == text.size()) return;
    if (!HasScheme(address)) address = "http://" + address;
    // The lists are this worker's and only the window thread touches them: when another program
    // of the user holds the lock they are judged without it rather than the window waiting.
    const TNamedLock lock("ReadNews", 0);
    address = Trim(address);
    text = Trim(text);
    for (const std::string& a : r.Addresses)
        if (SameText(a, address)) return;
    if (text.find("document.write") != std::string::npos) return;
    if (text.size() <= 26 || text.size() >= 60) return;
    r.Headlines.push_back("." + text);
    r.Addresses.push_back(address);
}

void TAnalyseEngThread::SynchronizeAddHeadline() {
    struct TCall {
        std::mutex M;
        std::condition_variable Cv;
        bool Done = false;
        bool Abandoned = false;
    };
    auto call = std::make_shared<TCall>();
    // The window thread runs the step on a worker that may have given up waiting by then; it
    // holds the results and the call itself, never the worker.
    auto results = FResults;
    auto step = [call, results] {
        const std::lock_guard<std::mutex> hold(call->M);
        if (call->Abandoned) return;
        AddHeadlineTo(*results);
        call->Done = true;
        call->Cv.notify_all();
    };
    if (!QMetaObject::invokeMethod(qApp, step, Qt::QueuedConnection)) return;
    std::unique_lock<std::mutex> wait(call->M);
    while (!call->Done) {
        if (Stopped()) {
            call->Abandoned = true;
            return;
        }
        call->Cv.wait_for(wait, std::chrono::milliseconds(20));
    }
}
