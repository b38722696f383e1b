#include "MoveNameCheck.h"

#include "LocalFiles.h"
#include "ProgressDlg.h"
#include "ResourceIds.h"
#include "Wrappers.h"

namespace {

QString LastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool FolderNamesSurvive(AS3_Connection *connection, CProgressDlg &dlg, const QString &folder, QString *offending)
{
    StorageItemList children;
    if (RunEnumerate(connection, &dlg, folder, children) != 0)
        return false;
    bool ok = true;
    QStringList subfolders;
    for (StorageItem *child : children) {
        const QString path = folder + QLatin1Char('/') + child->name;
        if (ok && !NameSurvivesLocalRoundTrip(child->name)) {
            *offending = path;
            ok = false;
        }
        if (child->GetKind() == kFolderKind)
            subfolders.append(path);
    }
    qDeleteAll(children);
    for (const QString &sub : subfolders) {
        if (!ok || !FolderNamesSurvive(connection, dlg, sub, offending))
            return false;
    }
    return ok;
}

} // namespace

bool NameSurvivesLocalRoundTrip(const QString &remoteName)
{
    const QString local = RemoteNameToLocal(remoteName);
    return !local.isEmpty() && LocalNameToRemote(local) == remoteName;
}

bool MoveNamesSurvive(AS3_Connection *connection, const QStringList &paths, const QList<int> &kinds,
                      QString *offending)
{
    offending->clear();
    for (const QString &path : paths) {
        if (!NameSurvivesLocalRoundTrip(LastComponent(path))) {
            *offending = path;
            return false;
        }
    }
    std::unique_ptr<CProgressDlg> dlg;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (kinds.value(i) != AS3_ITEM_FOLDER)
            continue;
        if (!dlg) {
            dlg = std::make_unique<CProgressDlg>(IDD_LISTING_PROGRESS);
            dlg->Show();
        }
        if (!FolderNamesSurvive(connection, *dlg, paths[i], offending))
            return false;
    }
    return true;
}
