// The user's settings: the e-mail of the last sign-in and the show-hidden
// flag persist under QSettings("tavix", "Browser"), group "General"; the raw
// listing flag lives only as long as the process.
#pragma once

#include <QString>

class BrowserSettings {
public:
    QString lastLoggedEmail;   // "LastLoggedEmail"
    int showHiddenFiles = 0;   // "ShowHiddenFiles"
    int rawListing = 0;        // not stored

    // Defaults first, then the two stored values.
    void LoadSettings();
    // Writes the two stored values.
    void SaveSettings() const;
};

// The process-wide settings object: set by the application object while it
// runs, null before and after.
extern BrowserSettings *g_browserSettings;
