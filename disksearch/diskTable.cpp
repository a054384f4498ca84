/*
 * Shows disk search results in a three-column table with a checkbox per row. TDiskRows is the Qt
 * model, and each of its rows keeps only an index into FResults plus its own check state. Rows are
 * replaced wholesale by SetRows, or taken from FPending and appended in one insert by Flush. The
 * hot row is drawn underlined. TDiskTable is the view, and it hands painting and mouse events to
 * optional handlers after Qt's own handling.
 */
#include "disksearch/diskTable.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {

// File and folder names are kept as the bytes the file system gives; this is how they are shown.
QString Decode(const std::string& bytes) {
    return DisplayName(bytes);
}

} // namespace

// --- TDiskRows -------------------------------------------------------------------------------

TDiskRows::TDiskRows(const std::vector<TDiskResult>& results, QObject* parent)
    : QAbstractTableModel(parent), FResults(results) {}

int TDiskRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDiskRows::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant TDiskRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TRow& row = FRows[static_cast<std::size_t>(index.row())];
    // The row holds only the result's index; the name and folder are stored as raw bytes and
    // decoded for display.
    const TDiskResult& result = FResults[static_cast<std::size_t>(row.Result)];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return Decode(result.Name);
        case 1:
            return QString::fromStdString(result.SizeText());
        case 2:
            return Decode(result.Folder);
        default:
            return {};
        }
    case Qt::ToolTipRole: // a long name or folder is cut short in its column
        if (index.column() == 0) return Decode(result.Name);
        if (index.column() == 2) return Decode(result.Folder);
        return {};
    case Qt::CheckStateRole:
        if (index.column() == 0) return row.Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::FontRole:
        // Every column of the hot row is underlined, not just the cell under the pointer.
        if (index.row() == FHotRow) {
            QFont font;
            font.setUnderline(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

bool TDiskRows::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only checkbox changes on the name column are accepted; anything else returns false, so the
    // view keeps its current value.
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    FRows[static_cast<std::size_t>(index.row())].Checked =
        static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant TDiskRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0:
        return QStringLiteral("文档名");
    case 1:
        return QStringLiteral("文档大小");
    case 2:
        return QStringLiteral("路径");
    default:
        return {};
    }
}

Qt::ItemFlags TDiskRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

void TDiskRows::Clear() {
    SetRows({});
}

void TDiskRows::SetRows(const std::vector<int>& results) {
    // A full reset also drops queued rows and the hot row, since the old row numbers no longer
    // apply.
    beginResetModel();
    FRows.clear();
    FRows.reserve(results.size());
    for (int r : results)
        FRows.push_back({r, false});
    FPending.clear();
    FHotRow = -1;
    endResetModel();
}

void TDiskRows::Flush() {
    // With nothing pending there is no insert notice, which would otherwise name a range whose
    // last row comes before its first.
    if (FPending.empty()) return;
    // Example: with 10 rows and 3 pending, rows 10 to 12 are announced and appended together.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(FPending.size()) - 1);
    for (int r : FPending)
        FRows.push_back({r, false});
    FPending.clear();
    endInsertRows();
}

void TDiskRows::RemoveRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    FRows.erase(FRows.begin() + row);
    // Keeps the hot row on the same result: removing row 2 moves hot row 5 to 4, and removing the
    // hot row clears it.
    if (FHotRow == row)
        FHotRow = -1;
    else if (FHotRow > row)
        --FHotRow;
    endRemoveRows();
}

void TDiskRows::SetAllChecked(bool checked) {
    for (TRow& row : FRows)
        row.Checked = checked;
    // One notice covers the whole name column rather than one per row; it is skipped when the
    // table is empty, where the last row would be -1.
    if (!FRows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

void TDiskRows::SetHotRow(int row) {
    if (row == FHotRow) return;
    const int old = FHotRow;
    FHotRow = row;
    // Repaints both the old and the new hot row across all three columns; -1 and out-of-range rows
    // are skipped.
    for (int r : {old, row})
        if (r >= 0 && r < rowCount()) emit dataChanged(index(r, 0), index(r, 2), {Qt::FontRole});
}

// --- TDiskTable ------------------------------------------------------------------------------

TDiskTable::TDiskTable(QWidget* parent) : QTableView(parent) {
    // Tracking makes OnMouseMove see moves even when no button is pressed.
    setMouseTracking(true);
}

void TDiskTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (OnCustomDraw) {
        QPainter painter(viewport());
        painter.translate(-viewport()->pos()); // the handler draws in the table's coordinates
        OnCustomDraw(painter);
    }
}

void TDiskTable::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    if (OnMouseMove) OnMouseMove(event);
}

void TDiskTable::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    if (OnMouseDown) OnMouseDown(event);
}

void TDiskTable::leaveEvent(QEvent* event) {
    QTableView::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave();
}

bool TDiskTable::IsOnCheckBox(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.column() != 0) return false;
    // Builds an item option for the cell with a check indicator, so the style reports the box's
    // rectangle; clicks elsewhere in the cell return false.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return box.contains(pos);
}
