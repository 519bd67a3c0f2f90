#pragma once
// A window that answers menu commands of its own. The main frame asks the
// active document window's view first, then that window, then itself: the
// first that knows a command decides its state and carries it out.
class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // False when the target does not know the command (the next one is asked).
    virtual bool GetCommandState(int id, bool* enabled, bool* checked) = 0;
    // False when the target does not know the command.
    virtual bool OnCommand(int id) = 0;
};

// A view that may show a profile line: the main frame has the active one drop it.
class IProfileView {
public:
    virtual ~IProfileView() = default;
    virtual void RemoveProfile() = 0;
};
