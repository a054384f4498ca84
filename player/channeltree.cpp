/*
 * Builds the channel tree from the catalogue files and serves it to a QTreeView. ReadChannelTree
 * fills one TChannelTreeData from the shipped file, the user file and, for category 3, the
 * favourites file. Index then lays each parent's children out in one flat array, sorted by
 * ChannelTextLess. TLoadFiles runs that read on a worker thread and queues the result to a
 * callback on the receiver's thread. The model swaps whole read-only data objects and keeps item
 * numbers in each index's internalId. The delegate and style draw rows at depth 3 and below as a
 * coloured box around the text after ")".
 */
#include "player/channeltree.h"

#include "catalogue/channel.h"
#include "platform/codec.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <numeric>

namespace {

// Only ASCII a–z are upper-cased; bytes 0x80 and above pass through.
unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

} // namespace

// Gives a strict order. Letters compare without case, a shorter prefix comes first ("ab" before
// "ABC"), and equal folded texts fall back to raw bytes ("ABC" before "abc").
bool ChannelTextLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Latin letters without case; the second byte of a GBK character is compared as it stands,
    // so a character is never folded into another one.
    bool lead = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        const unsigned char fx = lead ? x : Fold(x);
        const unsigned char fy = lead ? y : Fold(y);
        if (fx != fy) return fx < fy;
        // lead is true when the next byte is a trail byte. It follows a byte ≥ 0x81 that was not
        // itself a trail. In 0xB0 0x61, the 0x61 is compared unfolded.
        lead = !lead && x >= 0x81;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// With no ")", the whole text is the name.
std::string_view ChannelNameOf(std::string_view nodeText) {
    const std::size_t at = nodeText.find(')');
    return at == std::string_view::npos ? nodeText : nodeText.substr(at + 1);
}

// ---------------------------------------------------------------------------------------
// Load result

void TChannelTreeData::Index() {
    const int n = Tree.Count();
    // This is a counting sort. There is one counter per parent slot, the root parent -1 included,
    // plus one end slot, and each child count is stored one slot ahead.
    FStart.assign(static_cast<std::size_t>(n) + 2, 0);
    FDepth.assign(static_cast<std::size_t>(n), 0);
    FRow.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const int p = Tree.Parent(i);
        // Depth saturates at 255 to fit the byte.
        ++FStart[Slot(p) + 1];
        // A parent always precedes its children.
        FDepth[static_cast<std::size_t>(i)] =
            p < 0 ? 0 : static_cast<std::uint8_t>(std::min(255, FDepth[static_cast<std::size_t>(p)] + 1));
    }
    // The running sum turns the shifted counts into start offsets. Counts 0,2,1 become starts
    // 0,2,3.
    std::partial_sum(FStart.begin(), FStart.end(), FStart.begin());
    FChildren.assign(static_cast<std::size_t>(n), 0);
    // Each parent gets a write cursor that begins at its start offset.
    std::vector<int> fill(FStart.begin(), FStart.end() - 1);
    // Children land in file order. The stable sort below keeps file order among equal texts.
    for (int i = 0; i < n; ++i) FChildren[static_cast<std::size_t>(fill[Slot(Tree.Parent(i))]++)] = i;
    for (int p = -1; p < n; ++p) {
        auto first = FChildren.begin() + FStart[Slot(p)];
        auto last = FChildren.begin() + FStart[Slot(p) + 1];
        if (last - first > 1)
            std::stable_sort(first, last, [this](int x, int y) { return ChannelTextLess(Tree.Text(x), Tree.Text(y)); });
        // FRow is the sorted position among siblings, which IndexOf uses as the view row.
        for (auto it = first; it != last; ++it) FRow[static_cast<std::size_t>(*it)] = static_cast<int>(it - first);
    }
}

void TChannelTreeData::Walk(const std::function<void(int)>& visit) const {
    // Before Index has run, nothing is visited.
    if (FStart.empty()) return;
    // Depth first without recursion: a stack of (parent, next row).
    std::vector<std::pair<int, int>> stack{{-1, 0}};
    while (!stack.empty()) {
        auto& [parent, row] = stack.back();
        if (row >= ChildCount(parent)) {
            stack.pop_back();
            continue;
        }
        // row is advanced before emplace_back, which can invalidate the parent and row bindings.
        const int item = Child(parent, row++);
        visit(item);
        // Pre-order: each item is visited before its children.
        if (ChildCount(item) > 0) stack.emplace_back(item, 0);
    }
}

// Splits at the last "/", and the path keeps it. "a/b/c.tvc" gives Path "a/b/" and FileName
// "c.tvc". With no slash, Path is empty.
void PointAt(TNetMediaClass& catalogue, const std::string& fullName) {
    const std::size_t slash = fullName.rfind('/');
    catalogue.Path = slash == std::string::npos ? std::string() : fullName.substr(0, slash + 1);
    catalogue.FileName = fullName.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::shared_ptr<TChannelTreeData> ReadChannelTree(const progfiles::TProgramFiles& files, int category,
                                                  const TChannelTreeData* previous) {
    auto data = std::make_shared<TChannelTreeData>();
    // The previous tree is copied in first. The shipped file is then filled with clearFirst set,
    // and the other files add to it. ChannelList follows the same order: shipped, user,
    // favourites.
    if (previous) data->Tree = previous->Tree;
    try {
        auto add = [&](TNetMediaClass& file, bool clearFirst) {
            PointAt(file, files.Read(file.GetFileName()));
            file.FillTree(data->Tree, category, clearFirst);
            data->ChannelList.insert(data->ChannelList.end(), file.ChannelTexts.begin(), file.ChannelTexts.end());
        };
        TNetMediaClass shipped;
        add(shipped, true);
        TUserNetMedia user;
        add(user, false);
        if (category == 3) {
            TUserFavMedia favourites;
            add(favourites, false);
        }
    } catch (const std::exception& e) {
        // A failing file leaves what was read so far. Index still runs, so the partial data stays
        // consistent.
        data->Error = e.what();
    }
    data->Index();
    return data;
}

// ---------------------------------------------------------------------------------------
// Loader thread

TLoadFiles::TLoadFiles(progfiles::TProgramFiles files, int category, std::shared_ptr<const TChannelTreeData> previous,
                       QObject* receiver, TDone done)
    : FFiles(std::move(files)), FCategory(category), FPrevious(std::move(previous)), FReceiver(receiver),
      FDone(std::move(done)) {
    setObjectName(QStringLiteral("TLoadFiles"));
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TLoadFiles::run() {
    std::shared_ptr<TChannelTreeData> data = ReadChannelTree(FFiles, FCategory, FPrevious.get());
    // Drops the thread's hold on the old tree before handing over the new one.
    FPrevious.reset();
    // Runs on the receiver's thread; dropped when the receiver is gone.
    QMetaObject::invokeMethod(
        FReceiver, [done = FDone, data = std::move(data)]() mutable { done(std::move(data)); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------
// Model

TChannelTreeModel::TChannelTreeModel(QObject* parent)
    : QAbstractItemModel(parent), FData(std::make_shared<TChannelTreeData>()) {
    // The cast is sound because the object was just created here. Indexing the empty data makes
    // Count and ChildCount usable before the first load.
    std::const_pointer_cast<TChannelTreeData>(FData)->Index();
}

void TChannelTreeModel::SetData(std::shared_ptr<const TChannelTreeData> data) {
    // After the reset every old index is invalid. Their internalIds were item numbers of the
    // replaced data.
    beginResetModel();
    FData = std::move(data);
    endResetModel();
}

int TChannelTreeModel::ItemOf(const QModelIndex& index) const {
    // An invalid index maps to -1, the item number used for the top level's parent.
    return index.isValid() ? static_cast<int>(index.internalId()) : -1;
}

QModelIndex TChannelTreeModel::IndexOf(int item) const {
    if (item < 0 || item >= FData->Count()) return {};
    return createIndex(FData->RowOf(item), 0, static_cast<quintptr>(item));
}

QString TChannelTreeModel::TextOf(const QModelIndex& index) const {
    const int item = ItemOf(index);
    if (item < 0) return {};
    const std::string_view text = FData->Text(item);
    return QString::fromStdString(codec::GbkToUtf8(std::string(text)));
}

QModelIndex TChannelTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const int p = ItemOf(parent);
    // Only column 0 exists. A row past the parent's child count yields an invalid index.
    if (column != 0 || row < 0 || row >= FData->ChildCount(p)) return {};
    return createIndex(row, 0, static_cast<quintptr>(FData->Child(p, row)));
}

QModelIndex TChannelTreeModel::parent(const QModelIndex& child) const {
    const int item = ItemOf(child);
    return item < 0 ? QModelIndex() : IndexOf(FData->Parent(item));
}

int TChannelTreeModel::rowCount(const QModelIndex& parent) const {
    // Following the Qt convention, only column 0 items have children.
    if (parent.column() > 0) return 0;
    return FData->ChildCount(ItemOf(parent));
}

int TChannelTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TChannelTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TChannelTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return TextOf(index);
    if (role == DepthRole) return FData->Depth(ItemOf(index));
    return {};
}

Qt::ItemFlags TChannelTreeModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---------------------------------------------------------------------------------------
// Drawing

QRect TChannelDelegate::TextRect(const QFontMetrics& metrics, const QRect& cell, const QString& text) {
    const int margin = 2;
    // The box starts at the cell's left edge, spans the full height and is 4 pixels wider than the
    // text. A 60-pixel text gives a 64-wide box.
    return QRect(cell.left(), cell.top(), metrics.horizontalAdvance(text) + 2 * margin, cell.height());
}

int TChannelDelegate::BoxColor(bool selected, bool focused, bool hot) {
    // The view marks its current row as focused whenever it has the keyboard focus, so the
    // channel just clicked is selected and focused at once: it counts as selected.
    if (selected && hot) return 4259584;
    if (hot) return 8421631;
    if (selected || focused) return 10184960;
    // -1 means no highlight; paint then uses the base colour.
    return -1;
}

int TChannelTreeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const {
    // The selection shows on the channel's name (the delegate's box), not across the indent.
    if (hint == QStyle::SH_ItemView_ShowDecorationSelected) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void TChannelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Rows above depth 3 get the default drawing.
    if (index.data(TChannelTreeModel::DepthRole).toInt() < 3) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    QRect box = TextRect(option.fontMetrics, option.rect, text);
    // Cuts 20 pixels off the right, matching the dead zone in tvChannelMouseUp. With a box from 0
    // to 63, right becomes 43.
    box.setRight(std::abs(box.right() - 20));
    const int color = BoxColor(option.state & QStyle::State_Selected, option.state & QStyle::State_HasFocus,
                               option.state & QStyle::State_MouseOver);
    const QColor fill = color < 0 ? option.palette.color(QPalette::Base)
                                  : QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    // Saved and restored so the fill colour, font and pen do not leak into later rows.
    painter->save();
    painter->fillRect(box, fill);
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    const int at = text.indexOf(QLatin1Char(')'));
    // The text is inset by the 2-pixel margin and shows only the part after ")".
    painter->drawText(box.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      at < 0 ? text : text.mid(at + 1));
    painter->restore();
}
