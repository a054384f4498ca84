// What the catalogue needs of a tree view and of a list view's rows, with in-memory forms.
// The windows adapt these to their widgets; a worker thread can fill the in-memory tree and
// hand it to the user-interface thread, which turns it into widget nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------
// Tree

class TTreeNodes {
public:
    using Node = std::intptr_t; // opaque; kNoNode stands for the top level
    static constexpr Node kNoNode = 0;

    virtual ~TTreeNodes() = default;
    // Adds a node with the text as the last child of `parent` (kNoNode: at the top level).
    virtual Node AddChild(Node parent, const std::string& text) = 0;
    // Removes every node.
    virtual void Clear() = 0;
    // The first node at the top level, or kNoNode for an empty tree.
    virtual Node TopNode() const = 0;
    // Update mode: no repaint between the two calls.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

// The whole tree in memory. Nodes are kept in the order they were added; a node's parent
// always precedes it, so replaying the list in order rebuilds the tree.
class TMemTree : public TTreeNodes {
public:
    struct TItem {
        std::string Text;
        int Parent; // index into Items(), -1 at the top level
    };

    Node AddChild(Node parent, const std::string& text) override;
    void Clear() override { FItems.clear(); }
    Node TopNode() const override;

    const std::vector<TItem>& Items() const { return FItems; }
    // Index of a node handle in Items(), -1 for kNoNode.
    static int IndexOf(Node n) { return static_cast<int>(n) - 1; }
    static Node NodeOf(int index) { return static_cast<Node>(index) + 1; }
    // Children of an item (index -1: the top level), in order. Linear in the tree size.
    std::vector<int> ChildrenOf(int index) const;
    void Reserve(std::size_t n) { FItems.reserve(n); }

private:
    std::vector<TItem> FItems;
};

// ---------------------------------------------------------------------------------------
// List rows

struct TListRow {
    std::string Caption;
    std::vector<std::string> SubItems;
    bool Checked = false;

    // The sub-text at `i`, empty when the row has fewer.
    const std::string& SubItem(std::size_t i) const;
};

class TListRows {
public:
    virtual ~TListRows() = default;
    virtual int Count() const = 0;
    virtual TListRow Row(int index) const = 0;
    virtual void Add(TListRow row) = 0;
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

class TMemRows : public TListRows {
public:
    int Count() const override { return static_cast<int>(Rows.size()); }
    TListRow Row(int index) const override { return Rows.at(static_cast<std::size_t>(index)); }
    void Add(TListRow row) override { Rows.push_back(std::move(row)); }

    std::vector<TListRow> Rows;
};
