// The result table of the disk search tool: the rows (one per file, each with a check box) and
// the report view that shows them.
#pragma once

#include "disksearch/diskWalk.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <vector>

class QMouseEvent;
class QPainter;

// The rows of the result table: each row shows one collected result and has its own check box.
// Rows appended during a walk wait until Flush(), so the view takes them in batches.
class TDiskRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDiskRows(const std::vector<TDiskResult>& results, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Clear();
    // Shows exactly the given results, in that order.
    void SetRows(const std::vector<int>& results);
    // Appends a row for the result at the next Flush().
    void Append(int result) { FPending.push_back(result); }
    bool HasPending() const { return !FPending.empty(); }
    void Flush();
    void RemoveRow(int row);
    void SetAllChecked(bool checked);
    bool IsChecked(int row) const { return FRows[static_cast<std::size_t>(row)].Checked; }
    // Index into the collected results of the row's file.
    int ResultOf(int row) const { return FRows[static_cast<std::size_t>(row)].Result; }
    // The row under the mouse is underlined (-1: none).
    void SetHotRow(int row);
    int HotRow() const { return FHotRow; }

private:
    struct TRow {
        int Result;
        bool Checked;
    };
    const std::vector<TDiskResult>& FResults;
    std::vector<TRow> FRows;
    std::vector<int> FPending;
    int FHotRow = -1;
};

// The result table: a read-only report view (rows of three columns under a header) that hands
// its custom drawing and mouse events to the frame's handlers.
class TDiskTable : public QTableView {
    Q_OBJECT
public:
    explicit TDiskTable(QWidget* parent = nullptr);

    std::function<void(QPainter&)> OnCustomDraw;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void(QMouseEvent*)> OnMouseDown;
    std::function<void()> OnMouseLeave;

    // Whether the point (viewport coordinates) lies on a row's check box.
    bool IsOnCheckBox(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
