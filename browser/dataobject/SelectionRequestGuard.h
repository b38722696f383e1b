// Keeps other programs' selection requests from breaking this program's
// clipboard and drags on X11.
//
// A selection request carries a timestamp chosen by the program that asks.
// Some file managers (GTK 2 ones such as pcmanfm, while a drag hovers over
// them) send one far ahead of the X server's clock. Qt takes the newest
// timestamp it has seen as the time of its next request of ownership, and
// the X server ignores a request of ownership stamped in the future: after
// such a drag every Copy ran its download but left the clipboard with the
// other program ("Cannot set X11 selection owner").
//
// The guard sees each X event before Qt does. A request stamped ahead of the
// server's clock has its time replaced by "current time", so Qt's clock
// stays right. Requests for the data of a drag of this program
// (XdndSelection) are answered here from the dragged data object, whatever
// their time: Qt matches them to its drag by timestamp and refused those
// file managers, so they could not take the drop.
#pragma once

class QMimeData;

// Installs the guard when the program runs on X11 (once).
void InstallSelectionRequestGuard();
// The data object of the drag under way (it serves the drag's requests for
// as long as it lives).
void SetDraggedData(QMimeData *data);
