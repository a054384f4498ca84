/*
 * A table model over a vector of entries. Each entry holds one search result, its number parsed
 * once from the number text, and a check mark. Views read through data and headerData and change
 * only the check mark, through setData on the number column. Add, AddRows, Delete and Clear wrap
 * each change in Qt's begin/end notifications. FindRow's binary search depends on the parsed
 * numbers rising down the list.
 */
#include "mediasearch/searchresults.h"

#include "platform/codec.h"
#include "platform/sysutils.h"

#include <algorithm>

namespace {
QString FromGbk(const std::string& gbk) { return QString::fromStdString(codec::GbkToUtf8(gbk)); }

// -1 whenever TryStrToInt does not accept the text; such rows are never found by FindRow.
long long NumberOf(const std::string& no) {
    std::int64_t n = 0;
    return sysutils::TryStrToInt(no, n) ? n : -1;
}
} // namespace

TSearchResultModel::TSearchResultModel(QObject* parent) : QAbstractTableModel(parent) {}

// A valid parent means a child level, which this flat table does not have.
int TSearchResultModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int TSearchResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TSearchResultModel::data(const QModelIndex& index, int role) const {
    // A row beyond the list yields an empty value rather than reading past the vector.
    if (!index.isValid() || index.row() >= Count()) return {};
    const TEntry& e = FRows[static_cast<std::size_t>(index.row())];
    // Only the number column carries a check box, matching flags.
    if (role == Qt::CheckStateRole && index.column() == colNo) return e.Checked ? Qt::Checked : Qt::Unchecked;
    // A tooltip shows the same text as the cell, so long titles and addresses can be read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    case colNo: return FromGbk(e.Row.No);
    case colPage: return FromGbk(e.Row.Page);
    case colTitle: return FromGbk(e.Row.Title);
    case colState: return FromGbk(e.Row.State);
    case colSize: return FromGbk(e.Row.Size);
    case colURL: return FromGbk(e.Row.URL);
    case colFile: return FromGbk(e.Row.File);
    default: return {};
    }
}

bool TSearchResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the number column's check state can be edited; all other edits are refused.
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != colNo) return false;
    // Returns true even when the state is unchanged; SetChecked then does nothing and sends no
    // signal.
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

QVariant TSearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[kColumns] = {"序号", "主页", "名称(标题)", "状态", "文档大小", "链接地址", "文件名"};
    return section >= 0 && section < kColumns ? QString::fromUtf8(kTitles[section]) : QVariant();
}

Qt::ItemFlags TSearchResultModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The check box is offered on the number column only.
    if (index.isValid() && index.column() == colNo) f |= Qt::ItemIsUserCheckable;
    return f;
}

void TSearchResultModel::Clear() {
    beginResetModel();
    FRows.clear();
    endResetModel();
}

void TSearchResultModel::Add(const searchlib::TResultRow& row) {
    beginInsertRows(QModelIndex(), Count(), Count());
    // The number is parsed once here, so FindRow and CheckRange compare numbers without parsing
    // text again.
    FRows.push_back({row, NumberOf(row.No), false});
    endInsertRows();
}

void TSearchResultModel::AddRows(const std::vector<searchlib::TResultRow>& rows) {
    // An empty batch would give a last row before the first, which beginInsertRows does not
    // accept.
    if (rows.empty()) return;
    // One notification for the whole batch: 10 rows plus 3 new ones announce rows 10 to 12.
    beginInsertRows(QModelIndex(), Count(), Count() + static_cast<int>(rows.size()) - 1);
    for (const auto& row : rows)
        FRows.push_back({row, NumberOf(row.No), false});
    endInsertRows();
}

int TSearchResultModel::FindRow(const std::string& no) const {
    // A search adds its rows in the order of their numbers and rows are only ever deleted, so
    // the numbers rise down the list.
    const long long n = NumberOf(no);
    // Text that does not parse to a number cannot be found.
    if (n < 0) return -1;
    // Finds the first entry whose number is at least n.
    const auto it = std::lower_bound(FRows.begin(), FRows.end(), n,
                                     [](const TEntry& e, long long v) { return e.Number < v; });
    // Several texts can parse to the same number, so equal numbers are walked until the text
    // matches exactly.
    for (auto i = it; i != FRows.end() && i->Number == n; ++i)
        if (i->Row.No == no) return static_cast<int>(i - FRows.begin());
    return -1;
}

void TSearchResultModel::Delete(int index) {
    // Out-of-range indexes are ignored without notice.
    if (index < 0 || index >= Count()) return;
    beginRemoveRows(QModelIndex(), index, index);
    FRows.erase(FRows.begin() + index);
    endRemoveRows();
}

void TSearchResultModel::SetSize(int index, const std::string& sizeText) {
    if (index < 0 || index >= Count()) return;
    FRows[static_cast<std::size_t>(index)].Row.Size = sizeText;
    const QModelIndex cell = this->index(index, colSize);
    // Only the size cell is redrawn.
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void TSearchResultModel::SetChecked(int index, bool checked) {
    // Unchanged states return early, so no dataChanged signal is sent for them.
    if (index < 0 || index >= Count() || FRows[static_cast<std::size_t>(index)].Checked == checked) return;
    FRows[static_cast<std::size_t>(index)].Checked = checked;
    const QModelIndex cell = this->index(index, colNo);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void TSearchResultModel::SetAllChecked(bool checked) {
    for (TEntry& e : FRows)
        e.Checked = checked;
    // A single signal covers the whole number column instead of one per row.
    if (Count() > 0) emit dataChanged(index(0, colNo), index(Count() - 1, colNo), {Qt::CheckStateRole});
}

void TSearchResultModel::CheckRange(long long first, long long last, bool checked) {
    // Either order works: 20 to 10 checks the same rows as 10 to 20.
    if (last < first) std::swap(first, last);
    for (int i = 0; i < Count(); ++i) {
        const long long n = FRows[static_cast<std::size_t>(i)].Number;
        // Every row is tested, and each row that changes sends its own signal through SetChecked.
        if (n >= first && n <= last) SetChecked(i, checked);
    }
}

// Copies of the checked rows in list order.
std::vector<searchlib::TResultRow> TSearchResultModel::CheckedRows() const {
    std::vector<searchlib::TResultRow> out;
    for (const TEntry& e : FRows)
        if (e.Checked) out.push_back(e.Row);
    return out;
}

TMemRows TSearchResultModel::ListRows() const {
    TMemRows rows;
    rows.Rows.reserve(FRows.size());
    for (const TEntry& e : FRows) {
        TListRow r;
        r.Caption = e.Row.No;
        // The sub-texts follow the column order after the number.
        r.SubItems = {e.Row.Page, e.Row.Title, e.Row.State, e.Row.Size, e.Row.URL, e.Row.File};
        r.Checked = e.Checked;
        rows.Rows.push_back(std::move(r));
    }
    return rows;
}
