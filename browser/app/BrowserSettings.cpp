/*
 * Loads and saves the user's settings through QSettings, with the key names kept in one place so
 * that both directions agree. Numbers go through a checked read that falls back to the default,
 * and the process-wide pointer starts out null until it is set elsewhere.
 */
#include "BrowserSettings.h"

#include <QSettings>

BrowserSettings *g_browserSettings = nullptr;

namespace {
const char kCompany[] = "tavix";
const char kProgram[] = "Browser";
const char kSection[] = "General";
const char kEmailKey[] = "LastLoggedEmail";
const char kShowHiddenKey[] = "ShowHiddenFiles";
const char kGeometryKey[] = "WindowGeometry";
const char kViewModeKey[] = "ViewMode";
const char kSortColumnKey[] = "SortColumn";
const char kSortAscendingKey[] = "SortAscending";

// A stored number, or the default when the value is no number.
int ReadNumber(const QSettings &settings, const char *key, int fallback)
{
    // A missing key fails the conversion just as text like "abc" does, so both give the fallback.
    bool ok = false;
    const int value = settings.value(QString::fromLatin1(key)).toInt(&ok);
    return ok ? value : fallback;
}
} // namespace

// The reset comes first because the fields themselves serve as the fallbacks below; it also puts
// rawListing back to 0.
void BrowserSettings::LoadSettings()
{
    *this = BrowserSettings();
    QSettings settings(QString::fromLatin1(kCompany), QString::fromLatin1(kProgram));
    settings.beginGroup(QString::fromLatin1(kSection));
    lastLoggedEmail = settings.value(QString::fromLatin1(kEmailKey), lastLoggedEmail).toString();
    showHiddenFiles = ReadNumber(settings, kShowHiddenKey, showHiddenFiles);
    windowGeometry = settings.value(QString::fromLatin1(kGeometryKey)).toByteArray();
    viewMode = ReadNumber(settings, kViewModeKey, viewMode);
    sortColumn = ReadNumber(settings, kSortColumnKey, sortColumn);
    sortAscending = ReadNumber(settings, kSortAscendingKey, sortAscending);
    settings.endGroup();
}

void BrowserSettings::SaveSettings() const
{
    QSettings settings(QString::fromLatin1(kCompany), QString::fromLatin1(kProgram));
    settings.beginGroup(QString::fromLatin1(kSection));
    settings.setValue(QString::fromLatin1(kEmailKey), lastLoggedEmail);
    settings.setValue(QString::fromLatin1(kShowHiddenKey), showHiddenFiles);
    // An empty geometry is not written, so one stored earlier stays.
    if (!windowGeometry.isEmpty())
        settings.setValue(QString::fromLatin1(kGeometryKey), windowGeometry);
    settings.setValue(QString::fromLatin1(kViewModeKey), viewMode);
    settings.setValue(QString::fromLatin1(kSortColumnKey), sortColumn);
    settings.setValue(QString::fromLatin1(kSortAscendingKey), sortAscending);
    settings.endGroup();
    // Writes the changes out now instead of leaving that to a later moment.
    settings.sync();
}
