// The watcher of local copies of opened remote files. Each copy is watched
// from its download until the application it was opened with has let go of
// it; then, if it was changed, the user is asked whether to store it back,
// and the copy is removed. No discards the copy, unless it was saved again
// while the question was up (that change was never offered). An edit is
// never lost otherwise: a copy whose upload failed, or whose upload would
// have replaced a change made elsewhere, stays on disk and watched, and is
// offered again after its next change or at the next sign-in.
//
// A copy counts as held while a process has it open, while an office lock
// file lies beside it, and while the application it was opened with runs
// (most editors read the file, close it and write it back on every save).
// Beside each copy lies a small record of its remote path and account, so
// that copies left behind by an earlier run are offered at the next sign-in
// to the same account.
#pragma once

#include "LocalCopyProbe.h"

#include <cirrola.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

struct LocalCopyRecord {
    QString localPath;
    QString remotePath;
    QString bucketName;
    QString remoteEtag;                 // the remote file's when downloaded; empty: unknown
    LocalFileSignature registered;      // the copy as downloaded
    quint32 registrationTime = 0;       // tick count, compared by unsigned subtraction
    qint64 launchedPid = 0;             // the process the desktop started, 0: none
    quint64 launchedStart = 0;          // its start time, against reuse of the id
    QString program;                    // the application's executable, when known
    bool notStored = false;             // an edit was declined or failed to upload
    bool declined = false;              // ... declined: the copy goes once it is let go unchanged
    LocalFileSignature notStoredAt;     // the copy when that happened
};

class CLocalCopyWatcher : public QObject {
    Q_OBJECT
public:
    // Milliseconds of grace after registration while the application starts.
    static constexpr quint32 kGracePeriodMs = 10000;
    // At most one check per this interval.
    static constexpr quint32 kCheckIntervalMs = 1000;
    // The record's name beside each copy.
    static const char kRecordFileName[];

    // What the watcher uses of the rest of the program; tests replace them.
    struct Hooks {
        std::function<quint32()> tickCount;
        std::function<bool(const LocalCopyRecord &)> isHeld;
        std::function<int(const QString &remotePath, const QString &localPath)> upload;
        std::function<void(const QString &localPath)> deleteCopy;
        // 0 with the remote file's ETag now (empty: no such file), -1 when
        // it could not be looked up.
        std::function<int(const QString &remotePath, QString *etag)> remoteEtag;
    };

    explicit CLocalCopyWatcher(QObject *parent = nullptr);
    ~CLocalCopyWatcher() override;

    void SetHooks(const Hooks &hooks);
    // The connection and the account the copies belong to (null: signed out).
    void SetConnection(AS3_Connection *connection, const QString &bucketName);
    // The window that owns the questions.
    void SetParentWidget(QWidget *parent) { m_parent = parent; }

    // The storage's version (ETag) of a remote file now; empty when it cannot
    // be told. Taken before a download, it dates the copy: a change stored
    // elsewhere from then on, even while the download runs, is told at the
    // store-back.
    QString RemoteVersion(const QString &remotePath);
    // A downloaded copy to watch, of the remote version given (empty: unknown).
    void RegisterLocalCopy(const QString &localPath, const QString &remotePath,
                           const QString &remoteEtag);
    // The application the copy was opened with (after the launch).
    void SetLaunchedApplication(const QString &localPath, qint64 pid, const QString &program);

    // Called from the frame's timer: one check at most once a second, and
    // only while the main window is enabled.
    void Tick(bool windowEnabled);
    void CheckLocalCopies();
    // Asks about every watched copy before Disconnect and Close; true to go
    // on (the records are dropped, the copies stay on disk).
    bool ConfirmLocalCopies(const QString &verb);
    // Takes over the copies an earlier run left for this account.
    void AdoptLeftCopies();

    const QList<LocalCopyRecord> &Records() const { return m_records; }
    // True while a check runs (its questions wait for the user).
    bool IsBusy() const { return m_busy; }
    // Default check of whether a copy is held (see the class comment).
    static bool IsCopyHeld(const LocalCopyRecord &record);

signals:
    // A copy was stored back at its remote path.
    void CopyStored(const QString &remotePath);

private:
    enum class Outcome { Keep, Remove };
    Outcome CheckRecord(LocalCopyRecord &record);
    Outcome OfferUpload(LocalCopyRecord &record, const LocalFileSignature &now);
    Outcome Declined(LocalCopyRecord &record, const LocalFileSignature &offered);
    // Takes over the copy an earlier run left in folder; false: none taken.
    bool AdoptLeftCopy(const QString &folder);
    void RemoveCopy(const QString &localPath);
    void WriteRecordFile(const LocalCopyRecord &record) const;
    void RemoveRecordFile(const QString &localPath) const;
    quint32 Now() const;

    Hooks m_hooks;
    AS3_Connection *m_connection = nullptr;
    QString m_bucketName;
    QPointer<QWidget> m_parent;
    QList<LocalCopyRecord> m_records;
    quint32 m_lastCheck = 0;
    bool m_checked = false;
    bool m_busy = false;                // a check or a question is under way
    quint64 m_dropCount = 0;            // times the records were dropped
};
