/*
 * Decides from a file's name whether the desktop can open it, and if so downloads the file,
 * registers the copy with the watcher and starts the application on it. The name is checked first,
 * so nothing is downloaded for a type that would be refused.
 */
#include "RemoteFileOpener.h"

#include "ActionFailure.h"
#include "DefaultApplication.h"
#include "LocalCopyWatcher.h"
#include "LocalFiles.h"
#include "MessageService.h"
#include "Wrappers.h"

QString OpenFileRefusal(const QString &fileName)
{
    // The desktop knows some types by the whole name (README, Makefile).
    if (HasDefaultApplication(fileName))
        return QString();
    // The extension keeps its dot, so "notes.xyz" is refused with ".xyz" in the message.
    const QString extension = FileExtension(fileName);
    if (extension.isEmpty())
        return QStringLiteral("This file has no extension");
    return QStringLiteral("No application is associated with the file type \"%1\"").arg(extension);
}

bool OpenRemoteFile(AS3_Connection *connection, const QString &remotePath,
                    CLocalCopyWatcher &watcher, QWidget *parent)
{
    const QString name = remotePath.section(QLatin1Char('/'), -1);
    const QString refusal = OpenFileRefusal(name);
    if (!refusal.isEmpty()) {
        MessageService::Show(parent, refusal, QMessageBox::Ok);
        return false;
    }
    // Lives until the function returns, so a failure noted during the download is shown on the way
    // out.
    ActionFailure action(QStringLiteral("%1 was not opened.").arg(name));
    const QString version = watcher.RemoteVersion(remotePath);
    QString localPath;
    if (RunDownloadToTemp(connection, nullptr, remotePath, AS3_ITEM_FILE, localPath) != 0 || localPath.isEmpty())
        return false;
    watcher.RegisterLocalCopy(localPath, remotePath, version);
    const LaunchedApplication launched = LaunchDefaultApplication(localPath);
    watcher.SetLaunchedApplication(localPath, launched.pid, launched.program);
    return launched.launched;
}
