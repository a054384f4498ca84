/*
 * Implements the in-memory tree as a flat list of items with parent indices, and the
 * bounds-checked sub-text lookup for list rows.
 */
#include "catalogue/tree.h"

TTreeNodes::Node TMemTree::AddChild(Node parent, const std::string& text) {
    // Handles are index plus one, so kNoNode maps to parent -1 and the first item gets handle 1.
    FItems.push_back(TItem{FTexts.size(), text.size(), IndexOf(parent)});
    FTexts += text;
    return NodeOf(static_cast<int>(FItems.size()) - 1);
}

TTreeNodes::Node TMemTree::TopNode() const { return FItems.empty() ? kNoNode : NodeOf(0); }

std::vector<int> TMemTree::ChildrenOf(int index) const {
    std::vector<int> out;
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Parent == index) out.push_back(static_cast<int>(i));
    return out;
}

const std::string& TListRow::SubItem(std::size_t i) const {
    static const std::string empty;
    return i < SubItems.size() ? SubItems[i] : empty;
}
