/*
 * Edits a tree of nodes that nested vectors own through unique_ptr, with each node's parent
 * pointer naming the folder whose list holds it. The operations look up the selected node with
 * ContainerOf, which also proves that it belongs to the tree. Place is the one way in and Take the
 * one way out, and both keep list and parent pointer in step; Move only reorders a list. The
 * clipboard holds a detached node, either a clone or the cut node itself, and Paste clones it
 * again. Refusal carries a text only after the depth limit stopped a placement.
 */
#include "automation/gui/MacroSetTree.h"

#include "automation/gui/AutoProcessingMacro.h"

#include <algorithm>

namespace {

// Whether node is in list (at any depth).
bool Contains(const CMacroSetNodes& list, const CAutoProcessingNode* node)
{
    // Only addresses are compared, so node itself is not dereferenced here and ContainerOf can
    // test a pointer before it asks for its parent.
    for (const auto& item : list) {
        if (item.get() == node)
            return true;
        if (const auto* group = dynamic_cast<const CAutoProcessingGroup*>(item.get()))
            if (Contains(group->Children, node))
                return true;
    }
    return false;
}

} // namespace

CMacroSetNodes* CMacroSetTree::ContainerOf(const CAutoProcessingNode* node) const
{
    if (!node || !Contains(m_nodes, node))
        return nullptr;
    // Relies on the parent pointer set by Place; a node of the tree without a folder as parent
    // must stand at the top level.
    if (auto* group = dynamic_cast<CAutoProcessingGroup*>(node->GetParent()))
        return &group->Children;
    return &m_nodes;
}

// Looks at the direct entries only: a node deeper inside a folder of the list answers -1.
int CMacroSetTree::IndexIn(const CMacroSetNodes& list, const CAutoProcessingNode* node) const
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == node)
            return static_cast<int>(i);
    return -1;
}

CAutoProcessingNode* CMacroSetTree::Place(std::unique_ptr<CAutoProcessingNode> item,
                                          CAutoProcessingNode* selected, EMacroDestination destination)
{
    m_refusal.clear();
    if (!item)
        return nullptr;
    // With nothing valid selected these defaults append to the top level.
    CMacroSetNodes* list = &m_nodes;
    CAutoProcessingNode* parent = nullptr;
    size_t index = m_nodes.size();
    CMacroSetNodes* container = ContainerOf(selected);
    if (container) {
        auto* group = dynamic_cast<CAutoProcessingGroup*>(selected);
        const bool intoFolder =
            destination == EMacroDestination::FirstInFolder || destination == EMacroDestination::LastInFolder;
        if (intoFolder && group) {
            list = &group->Children;
            parent = group;
        } else {
            list = container;
            parent = selected->GetParent();
        }
        // When the item goes inside the selected folder, selected is not among its own children
        // and IndexIn answers -1; the clamp keeps the cast harmless, and the folder destinations
        // do not use the value.
        const size_t at = static_cast<size_t>(std::max(0, IndexIn(*list, selected)));
        switch (destination) {
        case EMacroDestination::Above:
            index = at;
            break;
        case EMacroDestination::Below:
            index = at + 1;
            break;
        case EMacroDestination::FirstInFolder:
            index = 0;
            break;
        case EMacroDestination::LastInFolder:
            index = list->size();
            break;
        }
    } else if (destination == EMacroDestination::Above || destination == EMacroDestination::FirstInFolder) {
        // Below and LastInFolder keep the default index, the end of the top level.
        index = 0;
    }
    // Counts the folders that would enclose the item, from parent up to the top level. Inside a
    // folder at level 30, an item holding two nested folders gives 30 + 2 = 32 and fits; three
    // give 33 and are refused. A plain macro adds 0, so it still fits at level 32.
    int above = 0;
    for (const CAutoProcessingNode* folder = parent; folder; folder = folder->GetParent())
        ++above;
    if (above + MacroSetFolderDepth(*item) > kMacroSetMaxFolderDepth) {
        m_refusal = "The item cannot go there: a macro set holds folders nested at most " +
                    std::to_string(kMacroSetMaxFolderDepth) + " deep.";
        // The item was passed by value, so a refused one is destroyed here and the tree stays
        // unchanged.
        return nullptr;
    }
    item->SetParent(parent);
    // The returned pointer stays good when the vector grows later, because only the unique_ptr
    // moves and not the node.
    return list->insert(list->begin() + static_cast<std::ptrdiff_t>(index), std::move(item))->get();
}

CAutoProcessingNode* CMacroSetTree::Duplicate(CAutoProcessingNode* selected, EMacroDestination destination)
{
    m_refusal.clear();
    // Without this test Place would treat a selection outside the tree as none and use the top
    // level.
    if (!ContainerOf(selected))
        return nullptr;
    return Place(CloneAutoProcessingNode(selected, nullptr), selected, destination);
}

bool CMacroSetTree::Copy(const CAutoProcessingNode* selected)
{
    if (!ContainerOf(selected))
        return false;
    m_clipboard = CloneAutoProcessingNode(selected, nullptr);
    return m_clipboard != nullptr;
}

std::unique_ptr<CAutoProcessingNode> CMacroSetTree::Take(CAutoProcessingNode* node)
{
    CMacroSetNodes* list = ContainerOf(node);
    if (!list)
        return nullptr;
    // ContainerOf has found the node, so the index is expected to be valid and is used unchecked.
    const int index = IndexIn(*list, node);
    auto taken = std::move((*list)[static_cast<size_t>(index)]);
    list->erase(list->begin() + index);
    taken->SetParent(nullptr);
    return taken;
}

bool CMacroSetTree::Cut(CAutoProcessingNode* selected)
{
    auto taken = Take(selected);
    if (!taken)
        return false;
    // The clipboard is replaced only after Take succeeded, so a failed cut keeps its former
    // content.
    m_clipboard = std::move(taken);
    return true;
}

CAutoProcessingNode* CMacroSetTree::Paste(CAutoProcessingNode* selected, EMacroDestination destination)
{
    m_refusal.clear();
    if (!m_clipboard)
        return nullptr;
    return Place(CloneAutoProcessingNode(m_clipboard.get(), nullptr), selected, destination);
}

bool CMacroSetTree::Delete(CAutoProcessingNode* selected)
{
    // The node is destroyed with the temporary at the end of this statement; after true, selected
    // must not be used again.
    return Take(selected) != nullptr;
}

bool CMacroSetTree::CanMove(const CAutoProcessingNode* selected, EMacroMove move) const
{
    const CMacroSetNodes* list = ContainerOf(selected);
    if (!list)
        return false;
    const int index = IndexIn(*list, selected);
    const bool up = move == EMacroMove::ToTop || move == EMacroMove::Up;
    // ToTop needs the same room as Up, and ToBottom the same as Down. In a list of 3, index 2
    // cannot go down because 2 + 1 < 3 is false.
    return up ? index > 0 : index + 1 < static_cast<int>(list->size());
}

bool CMacroSetTree::Move(CAutoProcessingNode* selected, EMacroMove move)
{
    if (!CanMove(selected, move))
        return false;
    CMacroSetNodes& list = *ContainerOf(selected);
    const auto index = static_cast<size_t>(IndexIn(list, selected));
    // CanMove has ruled out the ends, so the neighbour used below exists.
    auto it = list.begin() + static_cast<std::ptrdiff_t>(index);
    switch (move) {
    case EMacroMove::ToTop:
        // Rotating keeps the order of the others: C to the top turns A B C D into C A B D, and B
        // to the bottom gives A C D B.
        std::rotate(list.begin(), it, it + 1);
        break;
    case EMacroMove::Up:
        std::iter_swap(it, it - 1);
        break;
    case EMacroMove::Down:
        std::iter_swap(it, it + 1);
        break;
    case EMacroMove::ToBottom:
        std::rotate(it, it + 1, list.end());
        break;
    }
    return true;
}
