// What the catalogue needs of a tree view and of a list view's rows, with in-memory forms.
// The windows adapt these to their widgets; a worker thread can fill the in-memory tree and
// hand it to the user-interface thread, which turns it into widget nodes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
// always precedes it, so replaying the list in order rebuilds the tree. The texts share one
// buffer, so a large catalogue costs no allocation per node.
class TMemTree : public TTreeNodes {
public:
    struct TItem {
        std::size_t Offset; // of the text in the shared buffer
        std::size_t Length;
        int Parent; // index of the parent item, -1 at the top level
    };

    Node AddChild(Node parent, const std::string& text) override;
    void Clear() override {
        FItems.clear();
        FTexts.clear();
    }
    Node TopNode() const override;

    const std::vector<TItem>& Items() const { return FItems; }
    int Count() const { return static_cast<int>(FItems.size()); }
    std::string_view Text(int index) const {
        const TItem& it = FItems[static_cast<std::size_t>(index)];
        return std::string_view(FTexts).substr(it.Offset, it.Length);
    }
    int Parent(int index) const { return FItems[static_cast<std::size_t>(index)].Parent; }
    // Index of a node handle in Items(), -1 for kNoNode.
    static int IndexOf(Node n) { return static_cast<int>(n) - 1; }
    static Node NodeOf(int index) { return static_cast<Node>(index) + 1; }
    // Children of an item (index -1: the top level), in order. Linear in the tree size.
    std::vector<int> ChildrenOf(int index) const;

private:
    std::vector<TItem> FItems;
    std::string FTexts;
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
