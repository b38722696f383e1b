#include "HandedOutFolders.h"

#include "LocalFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace {

QStringList &KeptFolders()
{
    static QStringList folders;
    return folders;
}

bool ProcessRuns(qint64 pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

void KeepUntilExit(const QString &folder)
{
    if (!folder.isEmpty() && !KeptFolders().contains(folder))
        KeptFolders().append(folder);
}

void RemoveHandedOutFolders()
{
    for (const QString &folder : std::as_const(KeptFolders()))
        DeleteLocalTree(folder);
    KeptFolders().clear();
}

void RemoveFoldersOfEndedRuns()
{
    // Names as MakeTempFolder makes them: AS3BROWSER-<pid>-<tid>-<ms>-<random>.
    const QDir temp(QDir::tempPath());
    const QFileInfoList entries =
        temp.entryInfoList({QStringLiteral("AS3BROWSER-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (!IsOwnFolder(entry.absoluteFilePath()))
            continue;
        const QStringList parts = entry.fileName().split(QLatin1Char('-'));
        bool ok = false;
        const qint64 pid = parts.size() == 5 ? parts[1].toLongLong(&ok) : 0;
        if (ok && pid != getpid() && !ProcessRuns(pid))
            DeleteLocalTree(entry.absoluteFilePath());
    }
}
