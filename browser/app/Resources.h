// The program's resource set: string table, menus, accelerator tables,
// toolbars and icon (the dialog templates are read by dialogs/DialogTemplate).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QKeySequence>
#include <QList>
#include <QString>

// Registers the compiled-in resources; safe to call more than once.
void LoadResources();

// A text of the string table by id; empty when there is none.
QString ResourceString(int id);

// The program icon (resource 128).
QIcon ProgramIcon();

// A bitmap of the resource set (the toolbar's image strips); null when there
// is none.
QPixmap ResourceBitmap(int id);

// Command id 0 marks a separator in menus and toolbars.
constexpr int ID_SEPARATOR = 0;

// One item of a menu popup: a command with its text ("&" marks the access
// key, a tab separates the shortcut text), or a separator.
struct MenuItemResource {
    int id = ID_SEPARATOR;
    QString text;
    bool IsSeparator() const { return id == ID_SEPARATOR; }
};

struct MenuPopupResource {
    QString text;
    bool rightAligned = false;
    QList<MenuItemResource> items;
};

struct MenuResource {
    int id = 0;
    QList<MenuPopupResource> popups;
};

// One accelerator: a key combination and the command it sends.
struct AcceleratorResource {
    QKeySequence keys;
    int command = 0;
};

// One toolbar button (or separator) with the caption shown under its image.
struct ToolbarButtonResource {
    int id = ID_SEPARATOR;
    QString text;
    bool IsSeparator() const { return id == ID_SEPARATOR; }
};

struct ToolbarResource {
    int id = 0;
    int buttonWidth = 0;
    int buttonHeight = 0;
    QList<ToolbarButtonResource> buttons;
};

// Menu resource `id`; false when there is none or it is malformed (a command
// item without an id or text, a popup without text).
bool LoadMenuResource(int id, MenuResource &menu);

// Accelerator table `id`; false when there is none or an entry has a key
// combination Qt cannot read or no command.
bool LoadAcceleratorTable(int id, QList<AcceleratorResource> &table);

// Toolbar resource `id`; false when there is none or it is malformed.
bool LoadToolbarResource(int id, ToolbarResource &toolbar);
