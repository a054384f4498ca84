// The channel tree of the player's pad: what a load reads from the catalogue files (on the
// loader thread), the model the tree view shows, and the drawing of channel rows.
//
// A load reads the files into an in-memory tree, sorts every node's children by their texts and
// hands the whole result to the user-interface thread in one piece, where it replaces the model's
// data. The view then creates its rows as it needs them, so even a very large catalogue costs the
// user-interface thread no more than a model reset.
#pragma once

#include "catalogue/tree.h"
#include "platform/progfiles.h"

#include <QAbstractItemModel>
#include <QProxyStyle>
#include <QStyledItemDelegate>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Tree order of node texts: Latin letters compared without case, then the bytes as they stand
// (GBK bytes, so Chinese texts come in the code page's order); digits compare as characters,
// so "A12)" comes before "A3)".
bool ChannelTextLess(std::string_view a, std::string_view b);

// The channel name of a node text: everything after its first ")", or the whole text when it
// has none.
std::string_view ChannelNameOf(std::string_view nodeText);

// One load's result.
class TChannelTreeData {
public:
    TMemTree Tree;                         // nodes in the order they were added
    std::vector<std::string> ChannelList;  // channel texts in load order
    std::string Error;                     // what stopped the load early, empty when none

    // Sorts the children of every node; call once after the tree is filled.
    void Index();

    int Count() const { return Tree.Count(); }
    // Children of item `i` (-1: the top level), sorted.
    int ChildCount(int i) const { return FStart[Slot(i) + 1] - FStart[Slot(i)]; }
    int Child(int i, int row) const { return FChildren[static_cast<std::size_t>(FStart[Slot(i)] + row)]; }
    // The item's row among its parent's sorted children.
    int RowOf(int i) const { return FRow[static_cast<std::size_t>(i)]; }
    int Depth(int i) const { return FDepth[static_cast<std::size_t>(i)]; }
    std::string_view Text(int i) const { return Tree.Text(i); }
    int Parent(int i) const { return Tree.Parent(i); }
    // Every item in tree order (depth first, children sorted).
    void Walk(const std::function<void(int item)>& visit) const;

private:
    static std::size_t Slot(int i) { return static_cast<std::size_t>(i + 1); }
    std::vector<int> FStart; // FChildren[FStart[i+1] .. FStart[i+2]) are item i's children
    std::vector<int> FChildren;
    std::vector<int> FRow;
    std::vector<std::uint8_t> FDepth;
};

class TNetMediaClass;

// Reads the tree of one category from the catalogue files of `files`: the shipped catalogue
// (starting afresh), the user's channels and, for the songs category, the favourites. `previous`
// is the tree shown now: a missing shipped catalogue leaves its nodes in place. A read error
// ends the load with what was read so far and the error text.
std::shared_ptr<TChannelTreeData> ReadChannelTree(const progfiles::TProgramFiles& files, int category,
                                                  const TChannelTreeData* previous);

// Points a catalogue object at the file `fullName`: its folder and its name as found on disk.
void PointAt(TNetMediaClass& catalogue, const std::string& fullName);

// The loader thread: reads the tree and hands the result to `done`, which runs on the thread of
// `receiver` (the user-interface thread) unless the receiver is gone by then. The thread object
// deletes itself when it has finished.
class TLoadFiles : public QThread {
    Q_OBJECT
public:
    using TDone = std::function<void(std::shared_ptr<TChannelTreeData>)>;
    TLoadFiles(progfiles::TProgramFiles files, int category, std::shared_ptr<const TChannelTreeData> previous,
               QObject* receiver, TDone done);

protected:
    void run() override;

private:
    progfiles::TProgramFiles FFiles;
    int FCategory;
    std::shared_ptr<const TChannelTreeData> FPrevious;
    QObject* FReceiver;
    TDone FDone;
};

// The tree view's model: one column, the node texts.
class TChannelTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int DepthRole = Qt::UserRole + 1;

    explicit TChannelTreeModel(QObject* parent = nullptr);

    // Shows a new tree (a model reset).
    void SetData(std::shared_ptr<const TChannelTreeData> data);
    const std::shared_ptr<const TChannelTreeData>& Data() const { return FData; }

    // The item behind an index (-1 for the invisible top) and the index of an item.
    int ItemOf(const QModelIndex& index) const;
    QModelIndex IndexOf(int item) const;
    // The node text of an index, decoded.
    QString TextOf(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::shared_ptr<const TChannelTreeData> FData;
};

// Draws channel rows (depth 3 and below) the player's way: a coloured box over the node's text
// less 20 pixels at the right, the colour following the exact drawing state, and the channel
// name alone. Group rows are drawn as usual.
class TChannelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The rectangle of a node's text within its cell, as the click and drawing rules use it.
    static QRect TextRect(const QFontMetrics& metrics, const QRect& cell, const QString& text);
    // The box colour (24-bit, red in the low byte) for a drawing state; -1: the tree's colour.
    static int BoxColor(bool selected, bool focused, bool hot);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The tree view's style: a selected row is not painted across its indent.
class TChannelTreeStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
