#include "LocalCopyWatcher.h"

#include "ActionFailure.h"
#include "ItemPaths.h"
#include "LocalFiles.h"
#include "MessageService.h"
#include "RemoteFileState.h"
#include "StorageLibrary.h"
#include "Wrappers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <time.h>
#include <unistd.h>

const char CLocalCopyWatcher::kRecordFileName[] = ".tavix-local-copy";

namespace {

quint32 TickCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<quint32>(quint64(now.tv_sec) * 1000 + quint64(now.tv_nsec) / 1000000);
}

QString RecordFileOf(const QString &localPath)
{
    return QFileInfo(localPath).path() + QLatin1Char('/') + QLatin1String(CLocalCopyWatcher::kRecordFileName);
}

QString ModifiedQuestion(const LocalCopyRecord &r)
{
    return QStringLiteral("The file %1 was modified. Do you want to upload it to %2?")
        .arg(QFileInfo(r.localPath).fileName(), ShownPath(r.remotePath));
}

// True when the remote file is known to have been changed, moved or deleted
// since the copy was downloaded.
bool ChangedElsewhere(const LocalCopyRecord &r, const QString &etagNow, bool looked)
{
    return looked && !r.remoteEtag.isEmpty() && etagNow != r.remoteEtag;
}

// The question before a store-back, with what became of the remote file
// since the copy was downloaded, when that is known: an upload replaces a
// change made elsewhere, or brings back a file moved or deleted meanwhile.
QString StoreQuestion(const LocalCopyRecord &r, const QString &etagNow, bool looked)
{
    if (!ChangedElsewhere(r, etagNow, looked))
        return ModifiedQuestion(r);
    const QString what = etagNow.isEmpty()
        ? QStringLiteral("%1 is no longer there: it was moved, renamed or "
                         "deleted since the file was opened.")
        : QStringLiteral("%1 was changed since the file was opened: "
                         "uploading replaces that change.");
    return ModifiedQuestion(r) + QStringLiteral("\n\n") + what.arg(ShownPath(r.remotePath));
}

QString KeptNotice(const LocalCopyRecord &r)
{
    return QStringLiteral("The changes to %1 were not stored in %2. The modified file is kept; "
                          "it will be offered for upload again after its next change "
                          "and at the next sign-in.")
        .arg(QFileInfo(r.localPath).fileName(), ShownPath(r.remotePath));
}

QString KeptFilesNotice(const QString &folder)
{
    return QStringLiteral("The local copy is removed. The folder %1 also holds files that "
                          "were not downloaded, such as files saved under another name; "
                          "they are kept there.")
        .arg(folder);
}

// True when the copy's folder holds nothing but the copy and its record.
bool HoldsOnlyTheCopy(const QString &localPath)
{
    const QFileInfo copy(localPath);
    const QStringList entries = QDir(copy.path()).entryList(QDir::AllEntries | QDir::Hidden |
                                                           QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries)
        if (name != copy.fileName() && name != QLatin1String(CLocalCopyWatcher::kRecordFileName))
            return false;
    return true;
}

} // namespace

CLocalCopyWatcher::CLocalCopyWatcher(QObject *parent) : QObject(parent)
{
    m_hooks.tickCount = TickCount;
    m_hooks.isHeld = IsCopyHeld;
    m_hooks.upload = [this](const QString &remote, const QString &local) {
        return m_connection ? RunUpload(m_connection, nullptr, remote, local) : -1;
    };
    m_hooks.deleteCopy = [this](const QString &local) {
        Storage().DeleteDownloadedFile(m_connection, ToLibraryText(local));
    };
    m_hooks.remoteEtag = [this](const QString &remote, QString *etag) {
        return m_connection ? LookUpRemoteEtag(m_connection, remote, etag) : -1;
    };
}

CLocalCopyWatcher::~CLocalCopyWatcher() = default;

void CLocalCopyWatcher::SetHooks(const Hooks &hooks)
{
    if (hooks.tickCount)
        m_hooks.tickCount = hooks.tickCount;
    if (hooks.isHeld)
        m_hooks.isHeld = hooks.isHeld;
    if (hooks.upload)
        m_hooks.upload = hooks.upload;
    if (hooks.deleteCopy)
        m_hooks.deleteCopy = hooks.deleteCopy;
    if (hooks.remoteEtag)
        m_hooks.remoteEtag = hooks.remoteEtag;
}

void CLocalCopyWatcher::SetConnection(AS3_Connection *connection, const QString &bucketName)
{
    m_connection = connection;
    m_bucketName = bucketName;
}

quint32 CLocalCopyWatcher::Now() const
{
    return m_hooks.tickCount();
}

bool CLocalCopyWatcher::IsCopyHeld(const LocalCopyRecord &record)
{
    if (IsFileOpenElsewhere(record.localPath) || HasOfficeLockFile(record.localPath))
        return true;
    if (record.launchedPid && record.launchedStart
        && ProcessStartTime(record.launchedPid) == record.launchedStart)
        return true;
    return IsProgramRunning(record.program);
}

void CLocalCopyWatcher::RegisterLocalCopy(const QString &localPath, const QString &remotePath,
                                          const QString &remoteEtag)
{
    LocalCopyRecord record;
    record.localPath = localPath;
    record.remotePath = remotePath;
    record.bucketName = m_bucketName;
    record.registrationTime = Now();
    record.registered = ReadFileSignature(localPath);
    record.remoteEtag = remoteEtag;
    WriteRecordFile(record);
    m_records.append(record);
}

void CLocalCopyWatcher::SetLaunchedApplication(const QString &localPath, qint64 pid,
                                               const QString &program)
{
    for (LocalCopyRecord &record : m_records) {
        if (record.localPath != localPath)
            continue;
        record.launchedPid = pid;
        record.launchedStart = ProcessStartTime(pid);
        record.program = program;
        WriteRecordFile(record);   // a later sign-in or run still knows who holds it
    }
}

void CLocalCopyWatcher::Tick(bool windowEnabled)
{
    if (!windowEnabled || m_busy || m_records.isEmpty())
        return;
    const quint32 now = Now();
    if (m_checked && now - m_lastCheck < kCheckIntervalMs)
        return;
    m_checked = true;
    m_lastCheck = now;
    CheckLocalCopies();
}

void CLocalCopyWatcher::CheckLocalCopies()
{
    if (m_busy)
        return;
    m_busy = true;
    // Every record is examined once; the questions may take long. Records are
    // only appended meanwhile, so the index stays valid, unless the whole
    // list is dropped (Disconnect, Close): then the check ends there.
    const quint64 dropCount = m_dropCount;
    for (int i = 0; i < m_records.size();) {
        LocalCopyRecord record = m_records[i];
        const Outcome outcome = CheckRecord(record);
        if (m_dropCount != dropCount)
            break;
        if (outcome == Outcome::Remove) {
            m_records.removeAt(i);
        } else {
            m_records[i] = record;
            ++i;
        }
    }
    m_busy = false;
}

CLocalCopyWatcher::Outcome CLocalCopyWatcher::CheckRecord(LocalCopyRecord &record)
{
    if (Now() - record.registrationTime < kGracePeriodMs)
        return Outcome::Keep;
    const bool held = m_hooks.isHeld(record);
    const LocalFileSignature now = ReadFileSignature(record.localPath);
    if (!now.exists) {
        // An application that saves by deleting and writing anew leaves a
        // moment without the file: while it may still write, wait.
        if (held)
            return Outcome::Keep;
        RemoveRecordFile(record.localPath);
        QDir().rmdir(QFileInfo(record.localPath).path());   // only when empty
        return Outcome::Remove;
    }
    if (held)
        return Outcome::Keep;
    return OfferUpload(record, now);
}

CLocalCopyWatcher::Outcome CLocalCopyWatcher::OfferUpload(LocalCopyRecord &record,
                                                          const LocalFileSignature &now)
{
    const LocalFileSignature &base = record.notStored ? record.notStoredAt : record.registered;
    const bool modified = now != base;
    if (record.notStored && !modified) {
        if (!record.declined)
            return Outcome::Keep;   // the edit is not stored yet: keep it until it changes
        RemoveCopy(record.localPath);   // declined, and let go without a further change
        return Outcome::Remove;
    }
    if (modified) {
        const quint64 dropCount = m_dropCount;
        QString etagNow;
        const bool looked = !record.remoteEtag.isEmpty() &&
                            m_hooks.remoteEtag(record.remotePath, &etagNow) == 0;
        if (m_dropCount != dropCount)
            return Outcome::Keep;
        // Enter stores the user's own edit; over a change made elsewhere it
        // replaces nothing.
        const bool conflict = ChangedElsewhere(record, etagNow, looked);
        const QMessageBox::StandardButton answer =
            MessageService::Show(m_parent, StoreQuestion(record, etagNow, looked),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
                                 conflict ? QMessageBox::No : QMessageBox::Yes);
        // Dropped while the question was up: the copy stays with its record
        // for the next sign-in, and nothing is stored over a closed connection.
        if (m_dropCount != dropCount)
            return Outcome::Keep;
        if (answer != QMessageBox::Yes && !conflict)
            return Declined(record, now);
        // Kept over a change made elsewhere, or failed (the runner has shown
        // "Uploading failed"): the edit stays where it is, said once.
        const LocalFileSignature sent = ReadFileSignature(record.localPath);
        bool stored = false;
        bool told = false;
        if (answer == QMessageBox::Yes) {
            // A failed upload's message says where the edit is kept.
            ActionFailure action(KeptNotice(record));
            stored = m_hooks.upload(record.remotePath, record.localPath) == 0;
            told = action.Failed();
        }
        if (stored)
            emit CopyStored(record.remotePath);
        if (!stored) {
            if (!told && (!record.notStored || record.declined))
                MessageService::Show(m_parent, KeptNotice(record), QMessageBox::Ok, QMessageBox::Information);
            // What was offered, not what is there now: a save made while
            // the upload ran (which fails it) is offered in turn.
            record.notStored = true;
            record.declined = false;
            record.notStoredAt = sent;
            return Outcome::Keep;
        }
        // Saved again, or taken up again, while the question was up or the
        // upload ran: what is stored is the start of the next round.
        if (ReadFileSignature(record.localPath) != sent || m_hooks.isHeld(record)) {
            record.registered = sent;
            record.notStored = false;
            record.declined = false;
            record.registrationTime = Now();
            record.remoteEtag = RemoteVersion(record.remotePath);
            WriteRecordFile(record);
            return Outcome::Keep;
        }
    }
    RemoveCopy(record.localPath);
    return Outcome::Remove;
}

CLocalCopyWatcher::Outcome CLocalCopyWatcher::Declined(LocalCopyRecord &record,
                                                       const LocalFileSignature &offered)
{
    // The copy goes, as the answer says; a save made while the question was
    // up was never offered, and an application that took the copy up again
    // may still save: then it waits until it is let go.
    record.notStored = true;
    record.declined = true;
    record.notStoredAt = offered;
    if (ReadFileSignature(record.localPath) != offered || m_hooks.isHeld(record))
        return Outcome::Keep;
    RemoveCopy(record.localPath);
    return Outcome::Remove;
}

QString CLocalCopyWatcher::RemoteVersion(const QString &remotePath)
{
    QString etag;
    if (m_hooks.remoteEtag(remotePath, &etag) != 0)
        etag.clear();   // unknown: no change can be told
    return etag;
}

void CLocalCopyWatcher::RemoveCopy(const QString &localPath)
{
    if (HoldsOnlyTheCopy(localPath)) {
        m_hooks.deleteCopy(localPath);
        return;
    }
    // The application saved something else beside the copy: only the copy
    // and its record go.
    DeleteLocalTree(localPath);
    RemoveRecordFile(localPath);
    MessageService::Show(m_parent, KeptFilesNotice(QFileInfo(localPath).path()), QMessageBox::Ok,
                         QMessageBox::Information);
}

bool CLocalCopyWatcher::ConfirmLocalCopies(const QString &verb)
{
    // A copy of the list: a copy opened while a question is up is appended.
    // A kept edit that no application holds is not asked about: it waits on
    // disk for the next sign-in.
    const QList<LocalCopyRecord> records = m_records;
    for (const LocalCopyRecord &record : records) {
        if (record.notStored && !record.declined && !m_hooks.isHeld(record))
            continue;
        const QString text = QStringLiteral("The file %1 (%2) is still open in an application. "
                                            "Do you want to %3 (not recommended)")
                                 .arg(QFileInfo(record.localPath).fileName(), ShownPath(record.remotePath), verb);
        if (MessageService::Show(m_parent, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Question) != QMessageBox::Yes)
            return false;
    }
    // The copies stay on disk with their records beside them, so that the
    // next sign-in to the account offers them again.
    m_records.clear();
    ++m_dropCount;
    return true;
}

void CLocalCopyWatcher::WriteRecordFile(const LocalCopyRecord &record) const
{
    QSettings file(RecordFileOf(record.localPath), QSettings::IniFormat);
    file.setValue(QStringLiteral("bucket"), record.bucketName);
    file.setValue(QStringLiteral("remote"), record.remotePath);
    file.setValue(QStringLiteral("remoteEtag"), record.remoteEtag);
    file.setValue(QStringLiteral("name"), QFileInfo(record.localPath).fileName());
    file.setValue(QStringLiteral("device"), quint64(record.registered.device));
    file.setValue(QStringLiteral("inode"), quint64(record.registered.inode));
    file.setValue(QStringLiteral("size"), record.registered.size);
    file.setValue(QStringLiteral("modifiedNs"), record.registered.modifiedNs);
    file.setValue(QStringLiteral("ownerPid"), qint64(getpid()));
    file.setValue(QStringLiteral("ownerStart"), ProcessStartTime(getpid()));
    file.setValue(QStringLiteral("launchedPid"), record.launchedPid);
    file.setValue(QStringLiteral("launchedStart"), record.launchedStart);
    file.setValue(QStringLiteral("program"), record.program);
    file.sync();
}

void CLocalCopyWatcher::RemoveRecordFile(const QString &localPath) const
{
    QFile::remove(RecordFileOf(localPath));
}

void CLocalCopyWatcher::AdoptLeftCopies()
{
    const QDir temp(QDir::tempPath());
    const QStringList folders = temp.entryList({QStringLiteral("AS3-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    bool adopted = false;
    for (const QString &folder : folders)
        adopted = AdoptLeftCopy(temp.filePath(folder)) || adopted;
    if (adopted)
        CheckLocalCopies();
}

bool CLocalCopyWatcher::AdoptLeftCopy(const QString &folder)
{
    // Only a download folder of this user's own, private as the library makes
    // it: a record in anyone else's could name this account and a remote file
    // to be overwritten.
    const QString recordPath = folder + QLatin1Char('/') + QLatin1String(kRecordFileName);
    if (!IsPrivateFolder(folder) || !IsOwnRegularFile(recordPath))
        return false;
    QSettings file(recordPath, QSettings::IniFormat);
    if (file.value(QStringLiteral("bucket")).toString() != m_bucketName)
        return false;
    // A copy that another running program watches is that program's; this
    // program's own, kept at a Disconnect, is taken up again unless watched.
    const qint64 owner = file.value(QStringLiteral("ownerPid")).toLongLong();
    const quint64 ownerStart = file.value(QStringLiteral("ownerStart")).toULongLong();
    if (owner != getpid() && ownerStart && ProcessStartTime(owner) == ownerStart)
        return false;
    const QString name = QFileInfo(file.value(QStringLiteral("name")).toString()).fileName();
    LocalCopyRecord record;
    record.localPath = folder + QLatin1Char('/') + name;
    for (const LocalCopyRecord &watched : m_records)
        if (watched.localPath == record.localPath)
            return false;
    record.remotePath = file.value(QStringLiteral("remote")).toString();
    record.bucketName = m_bucketName;
    record.registered.exists = true;
    record.registered.device = static_cast<dev_t>(file.value(QStringLiteral("device")).toULongLong());
    record.registered.inode = static_cast<ino_t>(file.value(QStringLiteral("inode")).toULongLong());
    record.registered.size = file.value(QStringLiteral("size")).toLongLong();
    record.registered.modifiedNs = file.value(QStringLiteral("modifiedNs")).toLongLong();
    record.launchedPid = file.value(QStringLiteral("launchedPid")).toLongLong();
    record.launchedStart = file.value(QStringLiteral("launchedStart")).toULongLong();
    record.program = file.value(QStringLiteral("program")).toString();
    record.remoteEtag = file.value(QStringLiteral("remoteEtag")).toString();
    if (name.isEmpty() || record.remotePath.isEmpty())
        return false;   // a damaged record: whatever the folder holds stays
    if (!LocalPathExists(record.localPath)) {
        // Nothing left to store; files saved beside it stay.
        RemoveRecordFile(record.localPath);
        QDir().rmdir(folder);
        return false;
    }
    if (!IsOwnRegularFile(record.localPath))
        return false;   // a link or anything but the user's own file stays as it is
    // Past its grace period: it is looked at right away.
    record.registrationTime = Now() - kGracePeriodMs;
    WriteRecordFile(record);
    m_records.append(record);
    return true;
}
