#pragma once
// The child window of a document: commands go to its pane first, then to the window's own
// "Fill intersecting displays with document", which it answers while it is not maximised.
#include "controls/ThemedControls.h"
#include "shell/CommandTarget.h"

class CDocumentChildFrame : public CThemedMDIChildWnd, public ICommandTarget {
    Q_OBJECT
public:
    explicit CDocumentChildFrame(QWidget* parent = nullptr) : CThemedMDIChildWnd(parent) {}

    bool GetCommandState(int id, bool* enabled, bool* checked) override;
    bool OnCommand(int id) override;

protected:
    // The pane that answers commands now; null for none.
    virtual ICommandTarget* CommandPane() const = 0;
    virtual void FillDisplaysWithDocument() = 0;
};
