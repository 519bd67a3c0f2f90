#pragma once
// Finding a document's view of one kind, or the active view of that kind.
#include "platform/gui/DocView.h"

// With a document, its first view of type T; without, the frame's active view
// when it is one.
template <class T> T* FindViewOfType(plat::Document* document, plat::MDIFrame* frame)
{
    if (document) {
        for (plat::View* view : document->GetViews())
            if (auto* found = dynamic_cast<T*>(view))
                return found;
        return nullptr;
    }
    return frame ? dynamic_cast<T*>(frame->GetActiveView()) : nullptr;
}
