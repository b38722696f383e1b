// A plain-text picture of what the main window shows, written when the
// environment names a file in BROWSER_STATE_FILE: the tree's nodes, the
// list's rows, its mode and sort order, and the status panes, with the
// screen rectangles of nodes and headers. End-to-end tests read it to see
// the program the way a user does; nothing is written otherwise.
#pragma once

class CMainFrame;

// Writes the picture when it changed since the last call.
void WriteStateDump(CMainFrame *frame);
