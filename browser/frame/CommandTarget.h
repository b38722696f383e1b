// What the main frame asks of whoever handles commands: the frame itself and
// the two panes. The frame offers each command to the active pane first, then
// handles it itself; the same answer enables and checks the command's action
// in the menus, the toolbar, the accelerators and the context menus.
#pragma once

struct CommandState {
    bool enabled = false;
    bool checkable = false;
    bool checked = false;
};

class CCommandTarget {
public:
    virtual ~CCommandTarget() = default;

    // False when this target does not handle the command; otherwise true,
    // with the command's enabled and checked state filled in from its rule.
    virtual bool UpdateCommand(int id, CommandState &state) = 0;
    // Carries out a command this target handles and whose rule enables it.
    virtual void HandleCommand(int id) = 0;
};
