#include "HandedOutFolders.h"

#include "LocalCopyProbe.h"
#include "LocalFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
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

// Folders of gone data objects by the number of readers still at them.
QHash<QString, int> &ReadFolders()
{
    static QHash<QString, int> folders;
    return folders;
}

bool ProcessRuns(qint64 pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Removes a folder whose files other programs received. A file another
// process still has open (a file manager copying it) is only unlinked: the
// reader goes on reading what it opened, and the space is freed when it
// closes it. Overwriting it would hand the reader zeros and an early end.
void RemoveHandedOutFolder(const QString &folder)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (IsOwnRegularFile(path) && IsFileOpenElsewhere(path))
            unlink(QFile::encodeName(path).constData());
    }
    DeleteLocalTree(folder);
}

} // namespace

void KeepUntilExit(const QString &folder)
{
    if (!folder.isEmpty() && !KeptFolders().contains(folder))
        KeptFolders().append(folder);
}

void KeepWhileRead(const QString &folder, int readers)
{
    if (!folder.isEmpty() && readers > 0)
        ReadFolders()[folder] += readers;
}

void ReleaseReadFolder(const QString &folder)
{
    auto it = ReadFolders().find(folder);
    if (it == ReadFolders().end() || --it.value() > 0)
        return;
    ReadFolders().erase(it);
    if (!KeptFolders().contains(folder))
        RemoveHandedOutFolder(folder);
}

void RemoveHandedOutFolders()
{
    for (const QString &folder : std::as_const(KeptFolders()))
        RemoveHandedOutFolder(folder);
    KeptFolders().clear();
    for (auto it = ReadFolders().cbegin(); it != ReadFolders().cend(); ++it)
        RemoveHandedOutFolder(it.key());
    ReadFolders().clear();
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
            RemoveHandedOutFolder(entry.absoluteFilePath());
    }
}
