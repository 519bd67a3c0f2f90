/*
 * A command's state query and its execution both try the pane first; an id the pane does not
 * answer for can only be the fill command, which needs an unmaximised window.
 */
#include "views/DocumentChildFrame.h"

#include "shell/MainMenu.h"

bool CDocumentChildFrame::GetCommandState(int id, bool* enabled, bool* checked)
{
    if (ICommandTarget* pane = CommandPane(); pane && pane->GetCommandState(id, enabled, checked))
        return true;
    if (id != cmd::FillDisplaysWithDocument)
        return false;
    if (enabled)
        *enabled = !isMaximized();
    if (checked)
        *checked = false;
    return true;
}

bool CDocumentChildFrame::OnCommand(int id)
{
    if (ICommandTarget* pane = CommandPane()) {
        bool enabled = false, checked = false;
        // A command the pane knows ends there, even if disabled.
        if (pane->GetCommandState(id, &enabled, &checked))
            return pane->OnCommand(id);
    }
    if (id != cmd::FillDisplaysWithDocument)
        return false;
    if (!isMaximized())
        FillDisplaysWithDocument();
    return true;
}
