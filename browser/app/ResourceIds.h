// Every number of the resource set the program addresses by name: commands,
// bitmaps, dialog templates, controls, strings and child windows.
#pragma once

// Commands (menu 128, accelerator table 128, toolbar 128, context menus).
// The frame's commands begin at kFirstCommandId; the panes' own commands of
// the context menus lie below it.
constexpr int kFirstCommandId = 0x8000;
enum CommandId : int {
    ID_DELETE_ALL = 103,
    ID_CREATE_FOLDER = 104,
    ID_FILE_CONNECT = 32771,
    ID_FILE_DISCONNECT = 32772,
    ID_VIEW_REFRESH = 32775,
    ID_EDIT_DELETE = 32776,
    ID_VIEW_MODE = 32777,
    ID_VIEW_LARGEICONS = 32778,
    ID_VIEW_SMALLICONS = 32779,
    ID_VIEW_LIST = 32780,
    ID_VIEW_DETAILS = 32781,
    ID_FILE_CHANGE_PASSWORD = 32782,
    ID_VIEW_SHOW_HIDDEN = 32783,
    ID_EDIT_PROPERTIES = 32784,
    ID_EDIT_RENAME = 32785,
    ID_VIEW_FOLDER_TREE = 32786,
    ID_VIEW_RAW_LISTING = 32787,
    ID_HELP_PAGE = 32788,
    ID_FILE_OPEN = 32789,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// Resource set of the main frame: menu, accelerators, toolbar, icon, title.
constexpr int IDR_MAINFRAME = 128;
// Toolbar button strips (24 x 24 images): normal and disabled looks.
constexpr int IDB_TOOLBAR = 128;
constexpr int IDB_TOOLBAR_DISABLED = 147;
// The cursor of a drag that moves items inside the storage (drawn, 32 x 32).
constexpr int IDC_MOVE_CURSOR = 146;

// Strings.
constexpr int IDS_READY = 57345;
constexpr int IDS_PASSWORD_CHANGED = 240;
constexpr int IDS_PASSWORD_NOT_CHANGED = 241;
constexpr int IDS_PASSWORD_UNCERTAIN = 242;
constexpr int IDS_FILES_PASSWORD = 243;

// Dialog templates.
constexpr int IDD_UPLOAD_PROGRESS = 132;
constexpr int IDD_DOWNLOAD_PROGRESS = 133;
constexpr int IDD_DELETE_PROGRESS = 134;
constexpr int IDD_PROPERTIES_FILE = 136;
constexpr int IDD_LISTING_PROGRESS = 140;
constexpr int IDD_PROPERTIES_FOLDER = 144;

// Controls of the properties dialogs.
constexpr int IDC_PROP_ICON = 1010;
constexpr int IDC_PROP_NAME = 1011;
constexpr int IDC_PROP_TYPE = 1012;
constexpr int IDC_PROP_LOCATION = 1013;
constexpr int IDC_PROP_SIZE = 1014;
constexpr int IDC_PROP_MODIFIED = 1015;
constexpr int IDC_PROP_ITEMS = 1023;

// Child windows of the main frame and the control of each view.
constexpr int IDW_FOLDER_TREE = 1000;
constexpr int IDW_FILE_LIST = 1001;
constexpr int IDC_VIEW_CONTROL = 1000;
