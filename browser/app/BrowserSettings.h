// The user's settings: the e-mail of the last sign-in, the show-hidden flag
// and the main window's look (size and place, the file list's view mode and
// sort order) persist under QSettings("tavix", "Browser"), group "General";
// the raw listing flag lives only as long as the process.
#pragma once

#include <QByteArray>
#include <QString>

class BrowserSettings {
public:
    QString lastLoggedEmail;   // "LastLoggedEmail"
    int showHiddenFiles = 0;   // "ShowHiddenFiles"
    int rawListing = 0;        // not stored
    QByteArray windowGeometry; // "WindowGeometry" (empty: the first run's size)
    int viewMode = 1;          // "ViewMode": the file list's mode, details
    int sortColumn = 0;        // "SortColumn": by name
    int sortAscending = 1;     // "SortAscending"

    // Defaults first, then the stored values.
    void LoadSettings();
    // Writes the stored values.
    void SaveSettings() const;
};

// The process-wide settings object: set by the application object while it
// runs, null before and after.
extern BrowserSettings *g_browserSettings;
