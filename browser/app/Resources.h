// The program's resource set: string table and icon (the dialog templates
// are read by dialogs/DialogTemplate).
#pragma once

#include <QIcon>
#include <QString>

// Registers the compiled-in resources; safe to call more than once.
void LoadResources();

// A text of the string table by id; empty when there is none.
QString ResourceString(int id);

// The program icon (resource 128).
QIcon ProgramIcon();
