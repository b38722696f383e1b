// The program's main window, as the dialogs and the operation runner see it.
#pragma once

class QWidget;

// The registered main window (the main frame); when none is registered, the
// application's active top-level window; null when there is neither.
QWidget *MainWindow();

// Registers the main window (null: none). The main frame does it itself.
void SetMainWindow(QWidget *window);
