/*
 * Tests whether remote names come through local files unchanged, the cheap part first: the names
 * of the items themselves need no request, and only when they pass is everything below them listed
 * and tested.
 */
#include "MoveNameCheck.h"

#include "LocalFiles.h"
#include "ProgressDlg.h"
#include "ResourceIds.h"
#include "Wrappers.h"

namespace {

// Without a slash lastIndexOf gives -1, so the whole text is returned.
QString LastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

bool NameSurvivesLocalRoundTrip(const QString &remoteName)
{
    const QString local = RemoteNameToLocal(remoteName);
    return !local.isEmpty() && LocalNameToRemote(local) == remoteName;
}

bool MoveNamesSurvive(AS3_Connection *connection, const QStringList &paths, const QList<int> &kinds,
                      QString *offending, QList<QList<RemoteTreeEntry>> &trees)
{
    offending->clear();
    trees.clear();
    for (const QString &path : paths) {
        if (!NameSurvivesLocalRoundTrip(LastComponent(path))) {
            *offending = path;
            return false;
        }
    }
    CProgressDlg dlg(IDD_LISTING_PROGRESS);
    dlg.Show();
    const int result = ListRemoteItems(connection, &dlg, paths, kinds, trees);
    dlg.Close();
    // The offending path is still empty here, which tells a failed listing from a bad name.
    if (result != 0)
        return false;
    // Entry i of trees belongs to paths[i], so a lost name is joined to that path.
    for (qsizetype i = 0; i < trees.size(); ++i) {
        const QString lost = FirstNameLostLocally(trees[i]);
        if (!lost.isEmpty()) {
            *offending = paths[i] + QLatin1Char('/') + lost;
            return false;
        }
    }
    return true;
}
