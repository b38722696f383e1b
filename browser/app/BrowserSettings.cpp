#include "BrowserSettings.h"

#include <QSettings>

BrowserSettings *g_browserSettings = nullptr;

namespace {
const char kCompany[] = "tavix";
const char kProgram[] = "Browser";
const char kSection[] = "General";
const char kEmailKey[] = "LastLoggedEmail";
const char kShowHiddenKey[] = "ShowHiddenFiles";
} // namespace

void BrowserSettings::LoadSettings()
{
    lastLoggedEmail.clear();
    showHiddenFiles = 0;
    rawListing = 0;
    QSettings settings(QString::fromLatin1(kCompany), QString::fromLatin1(kProgram));
    settings.beginGroup(QString::fromLatin1(kSection));
    lastLoggedEmail = settings.value(QString::fromLatin1(kEmailKey), lastLoggedEmail).toString();
    bool ok = false;
    const int hidden = settings.value(QString::fromLatin1(kShowHiddenKey), showHiddenFiles).toInt(&ok);
    if (ok)
        showHiddenFiles = hidden;
    settings.endGroup();
}

void BrowserSettings::SaveSettings() const
{
    QSettings settings(QString::fromLatin1(kCompany), QString::fromLatin1(kProgram));
    settings.beginGroup(QString::fromLatin1(kSection));
    settings.setValue(QString::fromLatin1(kEmailKey), lastLoggedEmail);
    settings.setValue(QString::fromLatin1(kShowHiddenKey), showHiddenFiles);
    settings.endGroup();
    settings.sync();
}
