/*
 * The favourites editor: a dialog whose table holds the user's channel catalogue as rows of nine
 * texts (number, name, main address, two group names, kind, three spare addresses), all kept as
 * GBK bytes. FormCreate starts TLoadChannels, which reads the catalogue on its own thread and
 * posts the rows to TChannelRowsModel in parts, then posts the load's end. The commands stay
 * disabled until LoadEnded runs. The entry panel, the series panel and the toolbar then change the
 * rows in the model. Save, export and closing write the rows back through the catalogue object or
 * as an M3U playlist.
 */
#include "player/editor.h"

#include "catalogue/grouplist.h"
#include "platform/atomicfile.h"
#include "platform/codec.h"
#include "platform/sysutils.h"
#include "player/channeltree.h"
#include "player/guide.h"
#include "player/iReplace.h"
#include "player/uitext.h"
#include "tools/catalogue_io.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

using sysutils::Trim;
using uitext::FromGbk;
using uitext::ToGbk;
using uitext::U;

namespace {

// TPartRows flushes whenever its part reaches this many rows, so the window thread takes in the
// catalogue in queued calls of at most this many rows each; the last call may carry fewer.
constexpr int kPartRows = 2000; // rows per hand-over while the catalogue is read
// Button4Click refuses a series when last - first reaches this value, so at most this many rows
// come from one series: 0..99999 (100000 rows) passes, 0..100000 is refused.
constexpr long long kMaxSeriesRows = 100000; // rows one series may add

// Latin letters folded, the trail byte of a GBK double-byte character kept.
unsigned char Folded(unsigned char c) {
    // Only the bytes 'A'..'Z' change; every byte from 0x80 up is returned as it stands.
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// The cells hold GBK bytes, so the text is converted first and trimmed after.
std::string Trimmed(const QString& text) {
    return Trim(ToGbk(text));
}
std::string Trimmed(const QLineEdit* edit) {
    return Trimmed(edit->text());
}

// `n` in decimal, with leading zeros up to `width` characters.
std::string Padded(long long n, std::size_t width) {
    // The width counts the sign, and longer numbers are never cut: Padded(7, 3) gives "007",
    // Padded(-7, 3) gives "-07", Padded(1234, 2) gives "1234".
    std::string digits = std::to_string(n < 0 ? -n : n);
    const std::size_t sign = n < 0 ? 1 : 0;
    if (digits.size() + sign < width) digits.insert(0, width - digits.size() - sign, '0');
    return (n < 0 ? "-" : "") + digits;
}

bool ReadWholeFile(const std::string& fileName, std::string& bytes, std::string& error) {
    // On success `bytes` holds the whole file. On failure `error` names the file and the system's
    // reason, and whatever was read before a read error stays in `bytes`.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = fileName + ": cannot open: " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is simply tried again; only other errors end the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = fileName + ": cannot read: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // A read of zero bytes is the end of the file.
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// The suffix is matched without regard to case, so "LIST.M3U8" counts as a playlist name.
bool IsPlaylistName(const QString& fileName) {
    return fileName.endsWith(QStringLiteral(".m3u"), Qt::CaseInsensitive) ||
           fileName.endsWith(QStringLiteral(".m3u8"), Qt::CaseInsensitive);
}

// Whether a playlist's text begins with its header line (after a byte-order mark and blanks).
bool HasPlaylistHeader(std::string_view text) {
    // The UTF-8 byte-order mark is dropped before the first non-blank character is looked for.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    // A text of blanks only has no header. A remainder shorter than seven characters gives a
    // shorter substring, which cannot match.
    return start != std::string_view::npos && sysutils::SameText(text.substr(start, 7), "#EXTM3U");
}

// The bad lines of a playlist: how many, and the first twenty with their reasons.
QString FaultList(const std::vector<catio::EInputError>& faults) {
    // The count covers every bad line, but only the first twenty are listed. With 25 bad lines the
    // text ends with "..." after the twentieth.
    QString text = U("播放列表中有 %1 行没有导入:").arg(faults.size());
    const std::size_t shown = std::min<std::size_t>(faults.size(), 20);
    for (std::size_t i = 0; i < shown; ++i)
        text += U("\n第 %1 行: %2").arg(faults[i].Line()).arg(uitext::Reason(faults[i].Message()));
    if (shown < faults.size()) text += QStringLiteral("\n...");
    return text;
}

// Built once on first use. The import and export dialogs compare selectedNameFilter() against this
// same string, so the text shown and the text compared cannot drift apart.
const QString& BackupFilter() {
    static const QString f = U("Zorvant备份(*.tv)");
    return f;
}
const QString& PlaylistFilter() {
    static const QString f = U("M3U 播放列表(*.m3u *.m3u8)");
    return f;
}

} // namespace

// Returns -1, 0 or 1, byte by byte. A GBK lead byte in `a` marks the next byte as a trail byte,
// and both bytes of that character are compared unfolded; only single-byte Latin letters fold.
// Example: "Abc" against "abd" gives 'a' = 'a', 'b' = 'b', then 'c' < 'd', so -1. When one text is
// a prefix of the other, the shorter is less: "ab" against "abc" gives -1.
int CompareTextNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    bool trail = false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (trail) {
            trail = false;
        } else if (sysutils::IsGbkLead(x)) {
            trail = true;
        } else {
            x = Folded(x);
            y = Folded(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Rows model

const QStringList& TChannelRowsModel::Captions() {
    // Column order of every row: 0 the number, 1 the name, 2 the main address, 3 and 4 the two
    // group names, 5 the kind, and 6 to 8 the spare addresses. RowFromFields, AllAddresses and the
    // import and export code rely on these indices.
    static const QStringList captions{U("编号"), U("名称"),      U("网址"),      U("主类"),     U("分类"),
                                      U("总类"), U("备用网址0"), U("备用网址1"), U("备用网址2")};
    return captions;
}

int TChannelRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : Count();
}
int TChannelRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TChannelRowsModel::data(const QModelIndex& index, int role) const {
    // Only the display role is served; a row past Count() gives an empty value.
    if (!index.isValid() || index.row() >= Count() || role != Qt::DisplayRole) return {};
    const std::string_view text = Cell(index.row(), index.column());
    // Numbers and most addresses are plain ASCII: no conversion needed.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return FromGbk(std::string(text));
}

QVariant TChannelRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal captions are the model's own; everything else falls back to the base
    // class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
        return Captions().at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Caption and sub-items are joined into one byte string FBytes. FEnd[c] is the end offset of text
// c, and text c starts at FEnd[c-1], or at 0 for the caption. Example: caption "12" and sub-items
// "ab", "" give FBytes "12ab" and FEnd {2, 4, 4, ...}. Offsets are 32-bit.
TChannelRow::TChannelRow(const TListRow& row) {
    std::size_t size = row.Caption.size();
    for (const std::string& s : row.SubItems)
        size += s.size();
    FBytes.reserve(size);
    FBytes = row.Caption;
    FEnd[0] = static_cast<std::uint32_t>(FBytes.size());
    for (int c = 1; c < kTexts; ++c) {
        FBytes += row.SubItem(static_cast<std::size_t>(c - 1));
        FEnd[static_cast<std::size_t>(c)] = static_cast<std::uint32_t>(FBytes.size());
    }
}

// The inverse of the constructor: it rebuilds the caption and kTexts - 1 sub-items from the
// offsets.
TListRow TChannelRow::ToListRow() const {
    TListRow row;
    row.Caption = std::string(Text(0));
    row.SubItems.reserve(kTexts - 1);
    for (int c = 1; c < kTexts; ++c)
        row.SubItems.emplace_back(Text(c));
    return row;
}

void TChannelRow::SetText(int c, std::string_view text) {
    // Text c occupies [begin, end) of FBytes; its replacement may be longer or shorter than the
    // old text.
    const std::uint32_t begin = c == 0 ? 0 : FEnd[static_cast<std::size_t>(c - 1)];
    const std::uint32_t end = FEnd[static_cast<std::size_t>(c)];
    FBytes.replace(begin, end - begin, text);
    const std::int64_t delta =
        static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(end - begin);
    // Every later end offset shifts by the change in length. Example: FEnd {2, 4, 4} and
    // SetText(1, "xyz") give begin 2, end 4, delta +1, so FEnd becomes {2, 5, 5}.
    for (int k = c; k < kTexts; ++k)
        FEnd[static_cast<std::size_t>(k)] =
            static_cast<std::uint32_t>(FEnd[static_cast<std::size_t>(k)] + delta);
}

void TChannelRowsModel::SetRow(int row, const TListRow& value) {
    // The whole row is rebuilt from the list row, and the view is told that all its columns
    // changed.
    FRows[static_cast<std::size_t>(row)] = TChannelRow(value);
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

void TChannelRowsModel::Add(TListRow row) {
    // Inserts one row at the end; the insert signals bracket the change so that views and
    // selections stay in step.
    beginInsertRows(QModelIndex(), Count(), Count());
    FRows.emplace_back(row);
    endInsertRows();
}

// The loader's parts arrive here in order, on the window thread.
void TChannelRowsModel::Append(std::vector<TChannelRow> rows) {
    if (rows.empty()) return;
    beginInsertRows(QModelIndex(), Count(), Count() + static_cast<int>(rows.size()) - 1);
    // An empty table without room for the part takes over the part's storage whole. After
    // StartLoading's Reserve the capacity usually suffices, and the rows are moved into the
    // reserved storage instead.
    if (FRows.empty() && FRows.capacity() < rows.size())
        FRows = std::move(rows);
    else
        FRows.insert(FRows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

// Each list row is converted into a compact TChannelRow as it is appended.
void TChannelRowsModel::Append(const std::vector<TListRow>& rows) {
    if (rows.empty()) return;
    beginInsertRows(QModelIndex(), Count(), Count() + static_cast<int>(rows.size()) - 1);
    for (const TListRow& r : rows)
        FRows.emplace_back(r);
    endInsertRows();
}

// `rows` are row numbers of the current table. Sorting them first lets neighbours merge into runs:
// {9, 3, 4, 5} becomes the runs (3,5) and (9,9).
void TChannelRowsModel::Remove(std::vector<int> rows) {
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    // Runs of neighbouring rows, each removed in one step from the end; a scattered selection
    // is removed in a single pass instead.
    std::vector<std::pair<int, int>> runs;
    for (int r : rows) {
        if (!runs.empty() && runs.back().second + 1 == r)
            runs.back().second = r;
        else
            runs.emplace_back(r, r);
    }
    // With up to 16 runs, each run gets its own remove signals, from the last run back, so the row
    // numbers of the runs still to come stay valid. With more runs, one reset and one pass with a
    // mask replace many erasures, each of which would shift the rows behind it.
    if (runs.size() <= 16) {
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            beginRemoveRows(QModelIndex(), it->first, it->second);
            FRows.erase(FRows.begin() + it->first, FRows.begin() + it->second + 1);
            endRemoveRows();
        }
        return;
    }
    beginResetModel();
    std::vector<bool> gone(FRows.size(), false);
    for (int r : rows)
        gone[static_cast<std::size_t>(r)] = true;
    std::size_t k = 0;
    std::erase_if(FRows, [&](const TChannelRow&) { return gone[k++]; });
    endResetModel();
}

void TChannelRowsModel::Clear() {
    // Reset and shrink_to_fit: the rows and their storage go together.
    beginResetModel();
    FRows.clear();
    FRows.shrink_to_fit();
    endResetModel();
}

// The sort is ascending by the column's text, lower-cased through sysutils::LowerCaseInto and
// compared as bytes. Numbers therefore sort as text: "10", "9", "2" become "10", "2", "9".
// Clicking again sorts the same way; it never reverses the order.
void TChannelRowsModel::SortByColumn(int column) {
    if (column < 0 || column >= kColumns || FRows.size() < 2) return;
    // The column's texts folded once; ties keep the row order (the row index decides).
    std::vector<std::pair<std::string, int>> keys(FRows.size());
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        sysutils::LowerCaseInto(keys[i].first, Cell(static_cast<int>(i), column));
        keys[i].second = static_cast<int>(i);
    }
    // The original row index breaks ties, which makes the sort stable: keys "b", "a", "b" in rows
    // 0, 1, 2 sort to (a,1), (b,0), (b,2).
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    });

    // The signal comes before any row moves, so views can record their persistent indexes against
    // the old order.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newPos(FRows.size());
    std::vector<TChannelRow> sorted;
    sorted.reserve(FRows.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // newPos maps each old row to its new row. In the example above, newPos[1] = 0, newPos[0]
        // = 1 and newPos[2] = 2.
        newPos[static_cast<std::size_t>(keys[i].second)] = static_cast<int>(i);
        sorted.push_back(std::move(FRows[static_cast<std::size_t>(keys[i].second)]));
    }
    FRows = std::move(sorted);
    // Selections and the current index are persistent indexes; each is carried to its row's new
    // position before layoutChanged is emitted.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.append(index(newPos[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------------------
// Loader thread

namespace {

// Collects the rows of LoadItems and hands them over in parts.
class TPartRows : public TListRows {
public:
    // Thrown out of LoadItems when a stop is asked for; run() catches it and ends without posting
    // the load's end.
    struct TStopped {};

    TPartRows(const std::atomic<bool>& stop, std::function<void(std::vector<TChannelRow>)> flush)
        : FStop(stop), FFlush(std::move(flush)) {}

    int Count() const override { return FCount; }
    // The collected rows leave with each flush, so this side never gives rows back.
    TListRow Row(int) const override { return {}; }
    void Add(TListRow row) override {
        // The stop flag is checked at every row read, so Stop() takes effect at the next row.
        if (FStop) throw TStopped{};
        // The conversion into a TChannelRow costs time, and here it is spent on the loader thread.
        FPart.emplace_back(row); // compact here, off the window thread
        ++FCount;
        if (FPart.size() >= kPartRows) Flush();
    }
    // Called whenever a part fills, and once more by run() for the last, partial part. An empty
    // part is never handed over.
    void Flush() {
        if (FPart.empty()) return;
        FFlush(std::move(FPart));
        // A moved-from vector is left in a valid but unspecified state, so it is reset before new
        // capacity is reserved.
        FPart = {};
        FPart.reserve(kPartRows);
    }

private:
    // A reference to the loader's own flag, which outlives this object inside run().
    const std::atomic<bool>& FStop;
    std::function<void(std::vector<TChannelRow>)> FFlush;
    std::vector<TChannelRow> FPart;
    int FCount = 0;
};

} // namespace

TLoadChannels::TLoadChannels(std::string fileName, QObject* receiver,
                             std::function<void(std::vector<TChannelRow>)> rows,
                             std::function<void(std::string)> ended)
    : FFileName(std::move(fileName)), FReceiver(receiver), FRows(std::move(rows)), FEnded(std::move(ended)) {
    // The object name is set for the thread so that it can be identified while running.
    setObjectName(QStringLiteral("TLoadChannels"));
}

void TLoadChannels::run() {
    // Each part runs on the receiver's thread; parts for a receiver that is gone are dropped.
    auto post = [this](auto fn) {
        QMetaObject::invokeMethod(FReceiver, std::move(fn), Qt::QueuedConnection);
    };
    std::string error;
    try {
        // The catalogue object lives on the loader thread only; PointAt gives it the folder and
        // the name of the user's catalogue.
        TUserNetMedia media;
        PointAt(media, FFileName);
        TPartRows rows(FStop, [&](std::vector<TChannelRow> part) {
            // The part goes into a shared_ptr captured by the posted call, and the call moves it
            // out when it runs. FRows is copied into each call.
            post([fn = FRows, part = std::make_shared<std::vector<TChannelRow>>(std::move(part))] {
                fn(std::move(*part));
            });
        });
        // LoadItems feeds every row through rows.Add, which flushes full parts as it goes. The
        // final Flush() hands over the remaining rows before the end is posted.
        media.LoadItems(rows);
        rows.Flush();
    } catch (const TPartRows::TStopped&) {
        // A stop posts no end, so LoadEnded never runs for this load. The owner that called Stop()
        // waits for the thread and deletes it.
        return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The end is posted after every part, so on the window thread LoadEnded always runs after all
    // parts were appended. On an error, the parts posted before it are still appended first.
    post([fn = FEnded, error] { fn(error); });
}

// ---------------------------------------------------------------------------------------
// The window

namespace {

QLabel* Caption(QWidget* parent, const char* text) {
    // The texts of captions, tools and buttons are written as UTF-8 literals, and U() turns them
    // into QStrings.
    return new QLabel(U(text), parent);
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QToolButton* Tool(QToolBar* bar, const char* name, const char* text) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(U(text));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(b);
    return b;
}

QPushButton* Push(QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(U(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // A button that is not auto-default does not become the dialog's default when it takes focus,
    // so Enter in an edit field does not press it.
    b->setAutoDefault(false);
    return b;
}

// Editable group lists: NoInsert keeps typed text out of the list on Enter, and without a
// completer nothing is completed while typing.
QComboBox* GroupBox(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    return c;
}

QStringList Entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Puts the text into the list when it is not empty and not there yet (without regard to case).
void AddGroupName(QComboBox* box, const std::string& text) {
    // Qt::MatchFixedString matches without regard to case, so "Asia" is not added when "asia" is
    // already listed.
    if (text.empty()) return;
    const QString t = FromGbk(text);
    if (box->findText(t, Qt::MatchFixedString) >= 0) return;
    // Adding the first item to an empty list makes it the current item, which would replace the
    // edited text. The text is saved before and restored after.
    const QString shown = box->currentText();
    box->addItem(t);
    box->setEditText(shown);
}

// Replaces the list by the file's lines when the file can be read.
void LoadGroupFile(QComboBox* box, const std::string& fileName) {
    // An unreadable file leaves the list as it was built, which for cbxArea is the built-in set of
    // regions.
    std::vector<std::string> lines;
    if (!grouplist::Read(fileName, lines)) return;
    box->clear();
    for (const std::string& line : lines)
        box->addItem(FromGbk(line));
}

// Every entry is converted to GBK and written through grouplist::Write; on failure `error`
// receives the reason.
bool SaveGroupFile(const QComboBox* box, const std::string& fileName, std::string& error) {
    std::vector<std::string> entries;
    for (int i = 0; i < box->count(); ++i)
        entries.push_back(ToGbk(box->itemText(i)));
    return grouplist::Write(fileName, entries, &error);
}

} // namespace

// The window is built, sized 754 by 512, and centred on the primary screen's available area;
// FormCreate then starts the load.
TfrmEditor::TfrmEditor(const progfiles::TProgramFiles& files, QWidget* parent)
    : QDialog(parent), FFiles(files) {
    setObjectName(QStringLiteral("frmEditor"));
    setWindowTitle(U("Zorvant收藏夹"));
    BuildWindow();
    resize(754, 512);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(754 / 2, 512 / 2));
    }
    FormCreate();
}

// Stop() then wait() ensures that run() has returned before the thread object goes. Calls already
// posted to this window are dropped together with it.
TfrmEditor::~TfrmEditor() {
    if (FLoader) {
        FLoader->Stop();
        FLoader->wait();
        delete FLoader;
        FLoader = nullptr;
    }
}

void TfrmEditor::BuildWindow() {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    btnAddSingle = Tool(ToolBar1, "btnAddSingle", "增加");
    btnAddBatch = Tool(ToolBar1, "btnAddBatch", "批量增加");
    ToolButton4 = Tool(ToolBar1, "ToolButton4", "删除");
    ToolButton5 = Tool(ToolBar1, "ToolButton5", "清除所有");
    ToolBar1->addSeparator();
    btnImport = Tool(ToolBar1, "btnImport", "导入");
    btnExport = Tool(ToolBar1, "btnExport", "导出");
    ToolBar1->addSeparator();
    btnAutoChange = Tool(ToolBar1, "btnAutoChange", "自动转换");
    btnSave = Tool(ToolBar1, "btnSave", "存盘");
    btnReplace = Tool(ToolBar1, "btnReplace", "替换");
    col->addWidget(ToolBar1);

    // The model is owned by the window; lvChannel only shows it.
    FModel = new TChannelRowsModel(this);
    // A report list: a table without grid or row headers, rows of one height.
    lvChannel = new QTableView(this);
    lvChannel->setObjectName(QStringLiteral("lvChannel"));
    lvChannel->setModel(FModel);
    lvChannel->setShowGrid(false);
    lvChannel->setWordWrap(false);
    lvChannel->setCornerButtonEnabled(false);
    lvChannel->verticalHeader()->hide();
    lvChannel->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvChannel->verticalHeader()->setDefaultSectionSize(lvChannel->fontMetrics().height() + 4);
    lvChannel->horizontalHeader()->setHighlightSections(false);
    lvChannel->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvChannel->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvChannel->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = lvChannel->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(20);
    // Starting widths of the nine columns, in the column order of Captions().
    const int widths[TChannelRowsModel::kColumns] = {40, 150, 300, 100, 100, 40, 200, 200, 200};
    for (int c = 0; c < TChannelRowsModel::kColumns; ++c)
        header->resizeSection(c, widths[c]);
    // The number column stays between 20 and 50 pixels wide.
    connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
        // A resize outside 20..50 pixels triggers a second resize to the clamped width. That
        // second resize lands inside the range, so it ends there.
        if (section == 0 && (size < 20 || size > 50)) header->resizeSection(0, std::clamp(size, 20, 50));
    });
    connect(header, &QHeaderView::sectionClicked, this, &TfrmEditor::lvChannelColumnClick);
    connect(lvChannel, &QTableView::clicked, this, &TfrmEditor::lvChannelClick);
    col->addWidget(lvChannel, 1);

    // The entry panel and, over it when shown, the series panel.
    auto* bottom = new QWidget(this);
    auto* stack = new QGridLayout(bottom);
    stack->setContentsMargins(4, 0, 4, 4);

    // Panel1 and pnlBatAdd share cell (0, 0) of `stack`. When shown, the series panel lies over
    // the entry panel, and its filled background hides the entry panel beneath it.
    Panel1 = new QFrame(bottom);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(2, 2, 2, 2);
    edtChanCaption = Edit(Panel1, "edtChanCaption");
    edtURL = Edit(Panel1, "edtURL");
    edtURL0 = Edit(Panel1, "edtURL0");
    edtURL1 = Edit(Panel1, "edtURL1");
    edtURL2 = Edit(Panel1, "edtURL2");
    cbxKind = new QComboBox(Panel1);
    cbxKind->setObjectName(QStringLiteral("cbxKind"));
    for (const char* k : {"电视", "广播", "电影", "音乐", "娱乐", "教学", "游戏"})
        cbxKind->addItem(U(k));
    cbxArea = GroupBox(Panel1, "cbxArea");
    for (const char* a : {"中国内地", "港澳台地区", "欧洲", "北美", "南美", "亚洲", "其他地区"})
        cbxArea->addItem(U(a));
    cbxCity = GroupBox(Panel1, "cbxCity");
    lblNo = new QLabel(QStringLiteral("No."), Panel1);
    lblNo->setObjectName(QStringLiteral("lblNo"));
    Button3 = Push(Panel1, "Button3", "保存修改");
    grid->addWidget(Caption(Panel1, "收藏名称"), 0, 0);
    grid->addWidget(edtChanCaption, 0, 1);
    grid->addWidget(Caption(Panel1, "视听总类"), 0, 2);
    grid->addWidget(cbxKind, 0, 3);
    grid->addWidget(lblNo, 0, 4);
    grid->addWidget(Caption(Panel1, "收藏网址(主)"), 1, 0);
    grid->addWidget(edtURL, 1, 1);
    grid->addWidget(Caption(Panel1, "视听分类"), 1, 2);
    grid->addWidget(cbxArea, 1, 3);
    grid->addWidget(cbxCity, 1, 4);
    grid->addWidget(Caption(Panel1, "备用网址(一)"), 2, 0);
    grid->addWidget(edtURL0, 2, 1);
    grid->addWidget(Caption(Panel1, "备用网址(二)"), 2, 2);
    grid->addWidget(edtURL1, 2, 3, 1, 2);
    grid->addWidget(Caption(Panel1, "备用网址(三)"), 3, 0);
    grid->addWidget(edtURL2, 3, 1);
    grid->addWidget(Button3, 3, 4);
    auto* help =
        new QLabel(U("要在浏览器中播放的网址请在前面加上标记“[webtv]”，其他网址不要带这个标记。"), Panel1);
    help->setObjectName(QStringLiteral("Label8"));
    help->setWordWrap(true);
    grid->addWidget(help, 4, 0, 1, 5);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(4, 1);
    stack->addWidget(Panel1, 0, 0);

    pnlBatAdd = new QFrame(bottom);
    pnlBatAdd->setObjectName(QStringLiteral("pnlBatAdd"));
    pnlBatAdd->setAutoFillBackground(true);
    pnlBatAdd->setFrameShape(QFrame::StyledPanel);
    auto* bat = new QGridLayout(pnlBatAdd);
    bat->setContentsMargins(2, 2, 2, 2);
    edtChanCaption0 = Edit(pnlBatAdd, "edtChanCaption0");
    edtURLAdd = Edit(pnlBatAdd, "edtURLAdd");
    lblBatHelp = new QLabel(
        U("本栏用于批量增加视频网址,在要自动变动的地址的请加入通配符“[?]”，将自动进行累进。"), pnlBatAdd);
    lblBatHelp->setObjectName(QStringLiteral("Label11"));
    lblBatHelp->setWordWrap(true);
    edtMin = Edit(pnlBatAdd, "edtMin");
    edtMin->setText(QStringLiteral("0"));
    edtMax = Edit(pnlBatAdd, "edtMax");
    edtMax->setText(QStringLiteral("100"));
    chkAutoFill = new QCheckBox(U("自动补零"), pnlBatAdd);
    chkAutoFill->setObjectName(QStringLiteral("chkAutoFill"));
    Button4 = Push(pnlBatAdd, "Button4", "批量生成到列表");
    Button5 = Push(pnlBatAdd, "Button5", "结束");
    bat->addWidget(Caption(pnlBatAdd, "频道名称"), 0, 0);
    bat->addWidget(edtChanCaption0, 0, 1, 1, 3);
    bat->addWidget(Caption(pnlBatAdd, "频道网址(主)"), 1, 0);
    bat->addWidget(edtURLAdd, 1, 1, 1, 3);
    bat->addWidget(lblBatHelp, 2, 0, 1, 4);
    bat->addWidget(Caption(pnlBatAdd, "起始数："), 3, 0);
    bat->addWidget(edtMin, 3, 1);
    bat->addWidget(Caption(pnlBatAdd, "终止数："), 3, 2);
    bat->addWidget(edtMax, 3, 3);
    bat->addWidget(chkAutoFill, 4, 0, 1, 2);
    bat->addWidget(Button4, 4, 2);
    bat->addWidget(Button5, 4, 3);
    stack->addWidget(pnlBatAdd, 0, 0);
    pnlBatAdd->hide();
    col->addWidget(bottom);

    connect(btnAddSingle, &QToolButton::clicked, this, &TfrmEditor::btnAddSingleClick);
    connect(btnAddBatch, &QToolButton::clicked, this, &TfrmEditor::btnAddBatchClick);
    connect(ToolButton4, &QToolButton::clicked, this, &TfrmEditor::ToolButton4Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TfrmEditor::ToolButton5Click);
    connect(btnImport, &QToolButton::clicked, this, &TfrmEditor::ToolButton7Click);
    connect(btnExport, &QToolButton::clicked, this, &TfrmEditor::ToolButton8Click);
    connect(btnAutoChange, &QToolButton::clicked, this, &TfrmEditor::btnAutoChangeClick);
    connect(btnSave, &QToolButton::clicked, this, &TfrmEditor::btnSaveClick);
    connect(btnReplace, &QToolButton::clicked, this, &TfrmEditor::btnReplaceClick);
    connect(Button3, &QPushButton::clicked, this, &TfrmEditor::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TfrmEditor::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TfrmEditor::Button5Click);
}

QStringList TfrmEditor::AreaList() const {
    return Entries(cbxArea);
}
QStringList TfrmEditor::CityList() const {
    return Entries(cbxCity);
}

// The group list files replace the built-in region list when they can be read. The city list
// starts with nothing chosen, and the region list starts on its first entry. The table is still
// empty and unmodified when the load starts.
void TfrmEditor::FormCreate() {
    FMedia = std::make_unique<TUserNetMedia>();
    FMedia->Path = FFiles.ProgramFolder();
    LoadGroupFile(cbxCity, FFiles.Read("city.dat"));
    LoadGroupFile(cbxArea, FFiles.Read("area.dat"));
    cbxCity->setCurrentIndex(-1);
    cbxCity->setEditText(QString());
    cbxArea->setCurrentIndex(cbxArea->count() > 0 ? 0 : -1);
    cbxKind->setCurrentIndex(0);
    FModified = false;
    StartLoading();
}

void TfrmEditor::StartLoading() {
    // FFiles.Read gives the catalogue's path for reading; saving goes through FFiles.Write.
    const std::string fileName = FFiles.Read("user.tvc");
    {
        TUserNetMedia probe;
        PointAt(probe, fileName);
        try {
            // The record count lets the model reserve room for all rows, so that the loader's
            // parts are moved into one block of storage.
            if (const int count = probe.RecordCount(); count > 0)
                FModel->Reserve(static_cast<std::size_t>(count));
        } catch (const std::exception&) {
            // The loader meets the same failure and reports it.
        }
    }
    // The commands stay off until LoadEnded switches them back on.
    SetCommandsEnabled(false);
    // Both callbacks run on the window thread, through the loader's queued calls.
    FLoader = new TLoadChannels(
        fileName, this, [this](std::vector<TChannelRow> part) { FModel->Append(std::move(part)); },
        [this](std::string error) { LoadEnded(error); });
    FLoader->start();
}

// The loader posts the end as its last step, so the wait is short. The thread object is deleted
// here, on the window thread.
void TfrmEditor::LoadEnded(const std::string& error) {
    if (FLoader) {
        FLoader->wait();
        delete FLoader;
        FLoader = nullptr;
    }
    SetCommandsEnabled(true);
    if (!error.empty()) {
        // The table stays as it was before the load: empty.
        FModel->Clear();
        ShowError(error);
    }
    // ItemsLoaded is emitted on success and on failure alike.
    emit ItemsLoaded();
}

void TfrmEditor::SetCommandsEnabled(bool on) {
    // Nothing may change or write the table before all of the catalogue is in it.
    ToolBar1->setEnabled(on);
    // The series panel's end button stays usable, and so does a click into the table, which only
    // fills the entry fields.
    Button3->setEnabled(on);
    Button4->setEnabled(on);
}

void TfrmEditor::ShowError(const std::string& what) {
    QMessageBox::critical(this, uitext::ApplicationTitle(), uitext::Reason(what));
}

void TfrmEditor::Message(const QString& text) {
    QMessageBox::information(this, uitext::ApplicationTitle(), text);
}

void TfrmEditor::ClearEntryFields() {
    // lblNo back at "No." matches no row number, so the next Button3Click adds a new row instead
    // of replacing one.
    for (QLineEdit* e : {edtChanCaption, edtURL, edtURL0, edtURL1, edtURL2})
        e->clear();
    lblNo->setText(QStringLiteral("No."));
}

void TfrmEditor::AddGroupNames(const std::string& area, const std::string& city) {
    AddGroupName(cbxCity, city);
    AddGroupName(cbxArea, area);
}

// Four addresses per row: the main one and the three spare ones, trimmed. Blank addresses are
// included too.
std::vector<std::string> TfrmEditor::AllAddresses() const {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(FModel->Count()) * 4);
    for (int r = 0; r < FModel->Count(); ++r)
        for (int c : {2, 6, 7, 8})
            out.push_back(Trim(FModel->Cell(r, c)));
    return out;
}

// The sub-items follow columns 1 to 8. With no kind chosen (index -1), kind 0 is stored.
TListRow TfrmEditor::RowFromFields(const std::string& number) const {
    TListRow row;
    row.Caption = number;
    row.SubItems = {Trimmed(edtChanCaption),
                    Trimmed(edtURL),
                    Trimmed(cbxArea->currentText()),
                    Trimmed(cbxCity->currentText()),
                    std::to_string(std::max(0, cbxKind->currentIndex())),
                    Trimmed(edtURL0),
                    Trimmed(edtURL1),
                    Trimmed(edtURL2)};
    return row;
}

// ---------------------------------------------------------------------------------------
// Commands

void TfrmEditor::btnAddSingleClick() {
    // Empties the entry fields; the next save through Button3 then adds a row.
    ClearEntryFields();
}

void TfrmEditor::btnAddBatchClick() {
    pnlBatAdd->show();
    pnlBatAdd->raise();
    // The save button of the entry panel is hidden while the series panel is up.
    Button3->hide();
}

void TfrmEditor::Button5Click() {
    pnlBatAdd->hide();
    Button3->show();
}

void TfrmEditor::lvChannelClick() {
    // The current row is taken when it is selected; otherwise the first selected row is taken.
    // Nothing happens without a selection.
    const QItemSelectionModel* selection = lvChannel->selectionModel();
    int row = -1;
    const QModelIndex current = lvChannel->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), QModelIndex()))
        row = current.row();
    else if (const QModelIndexList rows = selection->selectedRows(); !rows.isEmpty())
        row = rows.first().row();
    if (row < 0) return;
    const TListRow r = FModel->Row(row);
    edtChanCaption->setText(FromGbk(r.SubItem(0)));
    edtURL->setText(FromGbk(r.SubItem(1)));
    cbxArea->setEditText(FromGbk(r.SubItem(2)));
    cbxCity->setEditText(FromGbk(r.SubItem(3)));
    // A kind that is not a number falls back to 0, and so does a number outside the kind list.
    const int kind = sysutils::StrToIntDef(sysutils::TrimView(r.SubItem(4)), 0);
    cbxKind->setCurrentIndex(kind >= 0 && kind < cbxKind->count() ? kind : 0);
    edtURL0->setText(FromGbk(r.SubItem(5)));
    edtURL1->setText(FromGbk(r.SubItem(6)));
    edtURL2->setText(FromGbk(r.SubItem(7)));
    // The row's number goes into lblNo, and Button3Click uses it to find the row to replace.
    lblNo->setText(FromGbk(Trim(r.Caption)));
}

// A row whose number equals lblNo is replaced as it is, without an address check. Any other number
// adds a row, but only when its main address is found nowhere among the main and spare addresses
// of the table.
void TfrmEditor::Button3Click() {
    const std::string url = Trimmed(edtURL);
    const std::string city = Trimmed(cbxCity->currentText());
    const std::string area = Trimmed(cbxArea->currentText());
    if (url.empty()) return Message(U("网址没有填写！"));
    if (city.empty() || area.empty()) return Message(U("频道属性没有填写！"));
    // The edit counts as a change from here on, even when the duplicate check below refuses it.
    FModified = true;

    const std::string number = Trimmed(lblNo->text());
    int found = -1;
    // Row numbers are compared as the exact bytes of column 0; the first match wins.
    for (int r = 0; r < FModel->Count() && found < 0; ++r)
        if (FModel->Cell(r, 0) == number) found = r;
    if (found >= 0) {
        FModel->SetRow(found, RowFromFields(number));
    } else {
        bool known = false;
        for (int r = 0; r < FModel->Count() && !known; ++r)
            for (int c : {2, 6, 7, 8})
                if (sysutils::TrimView(FModel->Cell(r, c)) == url) known = true;
        if (known) return Message(U("同样网址已经存在！"));
        // Empty spare addresses take the main address before the row is built.
        for (QLineEdit* alt : {edtURL0, edtURL1, edtURL2})
            if (Trimmed(alt).empty()) alt->setText(edtURL->text());
        // A new row's number is the row count before it is added.
        FModel->Add(RowFromFields(std::to_string(FModel->Count())));
    }
    AddGroupNames(area, city);
    ClearEntryFields();
}

// Builds a series of rows from an address pattern. The first "[?]" in the pattern is replaced by
// each number from the start to the end, and the results are checked against all known addresses.
// The rows are appended in one step at the end.
void TfrmEditor::Button4Click() {
    const std::string pattern = Trimmed(edtURLAdd);
    const std::string city = Trimmed(cbxCity->currentText());
    const std::string area = Trimmed(cbxArea->currentText());
    if (pattern.empty()) return Message(U("网址没有填写！"));
    if (city.empty() || area.empty()) return Message(U("频道属性没有填写！"));
    // Text that is not a number counts as 0.
    const long long first = sysutils::StrToIntDef(Trimmed(edtMin), 0);
    const long long last = sysutils::StrToIntDef(Trimmed(edtMax), 0);
    // A series is built in memory before it enters the table: a mistyped end number must not take the
    // machine's whole memory.
    if (last >= first && last - first >= kMaxSeriesRows)
        return Message(U("一次最多批量生成%1个频道！").arg(kMaxSeriesRows));
    FModified = true;
    if (last < first) return;

    // The width is the number of characters typed as the end number. With an end of "100", n = 7
    // gives "007" in the name, and in the address as well when zero filling is on.
    const std::size_t width = static_cast<std::size_t>(edtMax->text().trimmed().size());
    const std::string stem = Trimmed(edtChanCaption0);
    const std::vector<std::string> existing = AllAddresses();
    std::unordered_set<std::string> known(existing.begin(), existing.end());
    std::vector<TListRow> added;
    bool duplicate = false;
    // Without "[?]" every row gets the same address, so the second row already meets a duplicate.
    for (long long n = first; n <= last; ++n) {
        std::string address = pattern;
        if (const std::size_t at = address.find("[?]"); at != std::string::npos)
            address.replace(at, 3, chkAutoFill->isChecked() ? Padded(n, width) : std::to_string(n));
        // The entry fields serve as scratch space for each row: name and address are set here,
        // RowFromFields reads them, and ClearEntryFields empties them again.
        edtChanCaption->setText(FromGbk(stem + "[" + Padded(n, width) + "]"));
        // The first address already known ends the series. The rows built before it are still
        // appended, and the message comes after.
        if (known.count(address) > 0) {
            duplicate = true;
            break;
        }
        edtURL->setText(FromGbk(address));
        for (QLineEdit* alt : {edtURL0, edtURL1, edtURL2})
            if (Trimmed(alt).empty()) alt->setText(edtURL->text());
        // Numbers continue from the table's count plus the rows already built in this series.
        TListRow row = RowFromFields(std::to_string(FModel->Count() + static_cast<int>(added.size())));
        // Sub-items 1, 5, 6 and 7 are the main and spare addresses, so later rows of the same
        // series are checked against this row too.
        for (std::size_t s : {1, 5, 6, 7})
            known.insert(row.SubItems[s]);
        added.push_back(std::move(row));
        ClearEntryFields();
    }
    FModel->Append(added);
    AddGroupNames(area, city);
    if (duplicate) Message(U("同样网址已经存在！"));
}

void TfrmEditor::ToolButton4Click() {
    // selectedRows() gives one index per fully selected row; the table selects whole rows.
    const QModelIndexList selected = lvChannel->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    QMessageBox box(QMessageBox::Warning, U("警告!"), U("你确认要删除选中的频道吗?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    if (box.exec() != QMessageBox::Ok) return;
    FModified = true;
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& i : selected)
        rows.push_back(i.row());
    // Remove() takes the row numbers as they were before any row goes.
    FModel->Remove(std::move(rows));
    for (QLineEdit* e : {edtChanCaption, edtURL, edtURL0, edtURL1, edtURL2})
        e->clear();
    cbxArea->setEditText(QString());
    cbxCity->setEditText(QString());
    cbxKind->setCurrentIndex(0);
}

void TfrmEditor::ToolButton5Click() {
    // Empties the table at once, without asking first.
    FModel->Clear();
}

void TfrmEditor::btnAutoChangeClick() {
    // For each row, a spare address that is blank after trimming takes the trimmed main address.
    // FModified is set when ForEachRow returns true.
    if (FModel->ForEachRow([](TChannelRow& r) {
            bool changed = false;
            const std::string url = Trim(r.Text(2));
            for (int c = 6; c <= 8; ++c) {
                // The second test keeps an empty spare from counting as a change when the main
                // address is empty too. A spare of "  " still becomes "" in that case.
                if (sysutils::TrimView(r.Text(c)).empty() && r.Text(c) != url) {
                    r.SetText(c, url);
                    changed = true;
                }
            }
            return changed;
        }))
        FModified = true;
}

bool TfrmEditor::SaveCatalogue() {
    // The catalogue object is pointed at the path for writing before every save.
    PointAt(*FMedia, FFiles.Write("user.tvc"));
    try {
        // A failed write shows the error and returns false; the edits stay unsaved.
        FMedia->SaveItems(*FModel);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    return true;
}

void TfrmEditor::btnSaveClick() {
    if (!SaveCatalogue()) return;
    FModified = false;
    Message(U("频道内容已经保存!"));
}

void TfrmEditor::btnReplaceClick() {
    // The replace window is created once, as the editor's child, and is shown without blocking the
    // editor.
    if (!frmReplace) frmReplace = new TfrmReplace(this);
    frmReplace->show();
    frmReplace->raise();
    frmReplace->activateWindow();
    frmReplace->edtFind->setFocus();
}

void TfrmEditor::lvChannelColumnClick(int column) {
    // The column is recorded, and the table is sorted ascending by it.
    FSortColumn = column;
    FModel->SortByColumn(column);
}

// ---------------------------------------------------------------------------------------
// Backups and playlists

void TfrmEditor::ToolButton7Click() {
    QFileDialog dialog(this, U("导入"), QString::fromStdString(FFiles.ProgramFolder()));
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({BackupFilter(), PlaylistFilter()});
    dialog.selectFile(QStringLiteral("channel.tv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString chosen = dialog.selectedFiles().first();
    // A name ending in .m3u or .m3u8 is read as a playlist even when the backup filter was chosen.
    const bool playlist = dialog.selectedNameFilter() == PlaylistFilter() || IsPlaylistName(chosen);
    std::vector<TListRow> rows;
    // A failed or empty import leaves the table and the modified flag as they were.
    if (!ReadImport(chosen.toStdString(), playlist, rows) || rows.empty()) return;
    FModel->Append(rows);
    FModified = true;
}

// Fills `rows` from a backup or a playlist and reports failures itself. It returns false only when
// nothing is to be imported.
bool TfrmEditor::ReadImport(const std::string& fileName, bool playlist, std::vector<TListRow>& rows) {
    if (!playlist) {
        // Into a list of its own first: a failure part way leaves the table as it was.
        TMemRows read;
        try {
            FMedia->LoadItemsFrom(read, fileName);
        } catch (const std::exception& e) {
            ShowError(e.what());
            return false;
        }
        rows = std::move(read.Rows);
        return true;
    }

    std::string bytes, error;
    if (!ReadWholeFile(fileName, bytes, error)) {
        ShowError(error);
        return false;
    }
    // Playlists are UTF-8; a line saved in the Chinese code page is read as such.
    if (catio::FindInvalidUtf8(bytes) != std::string::npos) {
        std::string text;
        text.reserve(bytes.size());
        for (std::size_t pos = 0; pos < bytes.size();) {
            // Without a further newline, `end` is the size of the text, and the last line gets no
            // '\n' added.
            const std::size_t end = std::min(bytes.find('\n', pos), bytes.size());
            const std::string_view line = std::string_view(bytes).substr(pos, end - pos);
            if (catio::FindInvalidUtf8(line) != std::string_view::npos && codec::Decodes(line, "gbk"))
                text += codec::GbkToUtf8(line);
            else
                text += line;
            if (end < bytes.size()) text += '\n';
            pos = end + 1;
        }
        bytes = std::move(text);
    }
    std::vector<catio::EInputError> faults;
    catio::TParseOptions options;
    options.Scheme = &kSchemeB;
    // The city and the kind come from the entry panel, with the city shortened by sysutils::Cut to
    // 20.
    options.City = std::string(sysutils::Cut(Trimmed(cbxCity->currentText()), 20));
    options.Kind = std::max(0, cbxKind->currentIndex());
    options.Faults = &faults;
    catio::TGuideNotes guideNotes;
    options.Guide = &guideNotes;
    std::vector<TNetMediaRec> records;
    try {
        records = catio::ParseM3u(bytes, fileName, options);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    // A file that is no playlist (random bytes, a text under a playlist's name) gives a few
    // accidental entries among many bad lines: it is refused whole.
    if (records.empty() || (!HasPlaylistHeader(bytes) && faults.size() > records.size())) {
        QString text = U("这个文件不是播放列表，没有导入任何频道。");
        if (!faults.empty()) text += U("\n") + FaultList(faults);
        QMessageBox::warning(this, uitext::ApplicationTitle(), text);
        return false;
    }
    // The guide addresses and ids found in the playlist are passed on only once the import is
    // accepted.
    guide::NoteImport(FFiles, guideNotes.GuideUrls, guideNotes.TvgIds);
    const std::string area = Trimmed(cbxArea->currentText());
    const std::string city = Trimmed(cbxCity->currentText());
    const std::string kind = std::to_string(options.Kind);
    // The imported rows are numbered on from the rows already in the table.
    int number = FModel->Count();
    for (const TNetMediaRec& r : records) {
        TListRow row;
        row.Caption = std::to_string(number++);
        // The playlist's group replaces the chosen region when it has one. The spare addresses are
        // left empty, unlike rows added by hand.
        const std::string group = Trim(r.Area.view());
        row.SubItems = {Trim(r.ChanCaption.view()),
                        Trim(r.URL.view()),
                        group.empty() ? area : group,
                        city,
                        kind,
                        std::string(),
                        std::string(),
                        std::string()};
        rows.push_back(std::move(row));
    }
    if (!faults.empty()) QMessageBox::warning(this, uitext::ApplicationTitle(), FaultList(faults));
    return true;
}

// The dialog starts in the program folder when it can be written to, and in the user folder
// otherwise.
void TfrmEditor::ToolButton8Click() {
    QFileDialog dialog(this, U("导出"),
                       QString::fromStdString(FFiles.ProgramFolderWritable() ? FFiles.ProgramFolder()
                                                                             : FFiles.UserFolder()));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({BackupFilter(), PlaylistFilter()});
    dialog.setDefaultSuffix(QStringLiteral("tv"));
    dialog.selectFile(QStringLiteral("channel.tv"));
    // The proposed name follows the chosen kind of file.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        const bool playlist = filter == PlaylistFilter();
        dialog.setDefaultSuffix(playlist ? QStringLiteral("m3u") : QStringLiteral("tv"));
        dialog.selectFile(playlist ? QStringLiteral("channel.m3u") : QStringLiteral("channel.tv"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString chosen = dialog.selectedFiles().first();
    const bool playlist = dialog.selectedNameFilter() == PlaylistFilter() || IsPlaylistName(chosen);
    WriteExport(chosen.toStdString(), playlist);
}

// A backup is written by the catalogue object. A playlist takes only columns 1 to 3 of each row,
// with its row index as the number, and is written through atomicfile::WriteFile.
bool TfrmEditor::WriteExport(const std::string& fileName, bool playlist) {
    if (!playlist) {
        try {
            FMedia->SaveItemsTo(*FModel, fileName);
        } catch (const std::exception& e) {
            ShowError(e.what());
            return false;
        }
        Message(U("频道内容已经保存!"));
        return true;
    }
    std::vector<TNetMediaRec> records;
    records.reserve(static_cast<std::size_t>(FModel->Count()));
    for (int r = 0; r < FModel->Count(); ++r) {
        TNetMediaRec rec;
        rec.No = r;
        rec.ChanCaption = FModel->Cell(r, 1);
        rec.URL = FModel->Cell(r, 2);
        rec.Area = sysutils::Cut(FModel->Cell(r, 3), 20);
        records.push_back(rec);
    }
    std::size_t leftOut = 0;
    // FormatM3u reports in `leftOut` how many rows it did not write; the message below counts them
    // as channels without an address.
    const std::string text = catio::FormatM3u(records, &leftOut);
    std::string error;
    if (!atomicfile::WriteFile(fileName, text, &error)) {
        ShowError(fileName + ": " + error);
        return false;
    }
    QString done = U("频道内容已经保存!");
    if (leftOut > 0) done += U("\n%1 个没有网址的频道没有写入播放列表。").arg(leftOut);
    Message(done);
    return true;
}

// ---------------------------------------------------------------------------------------
// Closing

bool TfrmEditor::FormClose() {
    // Cancel closes without saving. Ok writes the catalogue, then the city list, then the region
    // list. The group lists are written only here, and only when something was modified.
    if (FModified) {
        QMessageBox box(QMessageBox::Question, U("存盘提示"), U("你已经对频道内容做了修改,是否存盘?"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        if (box.exec() == QMessageBox::Ok) {
            // A catalogue or list that could not be written keeps the window open, with the
            // edits, so that nothing is lost.
            if (!SaveCatalogue()) return false;
            std::string error;
            if (!SaveGroupFile(cbxCity, FFiles.Write("city.dat"), error) ||
                !SaveGroupFile(cbxArea, FFiles.Write("area.dat"), error)) {
                ShowError(error);
                return false;
            }
            FModified = false;
            Message(U("已经将修订结果进行存盘!请点击OK退出!"));
        }
    }
    // The replace window is closed together with the editor.
    if (frmReplace) frmReplace->close();
    return true;
}

// Runs for the close button as well. A refused close keeps the window and the loader as they are.
// Otherwise a load still running is stopped and waited for before the dialog closes.
void TfrmEditor::reject() {
    if (!FormClose()) return;
    if (FLoader) {
        FLoader->Stop();
        FLoader->wait();
        delete FLoader;
        FLoader = nullptr;
    }
    QDialog::reject();
}

void TfrmEditor::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the window (the edits would be gone with a slip of the finger).
    if (event->key() == Qt::Key_Escape) {
        // Every other key goes to QDialog as usual.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
