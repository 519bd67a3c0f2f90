#pragma once
// The editing operations of the macro-set tree, apart from any window: items
// are added, duplicated, cut, copied, pasted, moved and deleted relative to
// the selected item and the chosen destination.
#include "automation/gui/MacroSetFile.h"

#include <memory>
#include <string>

class CAutoProcessingNode;

enum class EMacroDestination { Above, Below, FirstInFolder, LastInFolder };
enum class EMacroMove { ToTop, Up, Down, ToBottom };

class CMacroSetTree {
public:
    explicit CMacroSetTree(CMacroSetNodes& nodes) : m_nodes(nodes) {}

    // Places the item relative to selected (the top level when null). First
    // and last in folder go inside selected when it is a folder, else into
    // selected's own folder. Answers the placed item; null, with the reason in
    // Refusal, when its folders would nest deeper than a set may hold.
    CAutoProcessingNode* Place(std::unique_ptr<CAutoProcessingNode> item, CAutoProcessingNode* selected,
                               EMacroDestination destination);
    CAutoProcessingNode* Duplicate(CAutoProcessingNode* selected, EMacroDestination destination);
    // False when selected is not in the tree.
    bool Copy(const CAutoProcessingNode* selected);
    bool Cut(CAutoProcessingNode* selected);
    // Places a copy of the clipboard's item (several pastes give several
    // copies); null when the clipboard is empty.
    CAutoProcessingNode* Paste(CAutoProcessingNode* selected, EMacroDestination destination);
    bool Delete(CAutoProcessingNode* selected);
    // False when the item cannot move that way (already first or last).
    bool Move(CAutoProcessingNode* selected, EMacroMove move);
    bool CanMove(const CAutoProcessingNode* selected, EMacroMove move) const;

    // Why the last Place, Duplicate or Paste placed nothing.
    const std::string& Refusal() const { return m_refusal; }

    bool HasClipboard() const { return m_clipboard != nullptr; }
    const CAutoProcessingNode* Clipboard() const { return m_clipboard.get(); }
    // The list that holds the node (a folder's children or the top level);
    // null when the node is not in the tree.
    CMacroSetNodes* ContainerOf(const CAutoProcessingNode* node) const;
    int IndexIn(const CMacroSetNodes& list, const CAutoProcessingNode* node) const;

private:
    std::unique_ptr<CAutoProcessingNode> Take(CAutoProcessingNode* node);

    CMacroSetNodes& m_nodes;
    std::unique_ptr<CAutoProcessingNode> m_clipboard;
    std::string m_refusal;
};
