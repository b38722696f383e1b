// cirrola mv: a copy through a private local folder, then the deletion of
// what was copied.
#include "commands.h"

#include "lib_strings.h"
#include "local_files.h"
#include "move_cleanup.h"
#include "move_snapshot.h"
#include "progress.h"
#include "remote.h"
#include "report.h"
#include "staging.h"
#include "stop.h"
#include "text.h"

#include <cstdio>
#include <memory>

namespace cli {

namespace {

constexpr int kWriteMarker = 1;  // a deletion leaves its deletion marker

struct Move {
    std::string from, to;
    Kind kind = Kind::Missing;
    Entry item;  // the source when it is a file
};

// Resolves OLD and NEW. kExitOk, or an exit code after a message (also when
// there is nothing to do).
int ResolveMove(Context &x, const Args &a, Move &m)
{
    m.from = NormaliseRemotePath(a.operands[0]);
    const std::string &given = a.operands[1];
    m.to = NormaliseRemotePath(given);
    if (m.from == "/")
        return Fail("mv", m.from, "cannot move the root folder");
    m.kind = LookupFor(x.c, "mv", m.from, true, &m.item);
    if (m.kind == Kind::Failed)
        return kExitFailed;
    Kind toKind = m.to == "/" ? Kind::Folder : LookupFor(x.c, "mv", m.to, false);
    if (toKind != Kind::Failed && (toKind == Kind::Folder || EndsInSeparator(given))) {
        m.to = RemoteJoin(m.to, RemoteBaseName(m.from));
        toKind = LookupFor(x.c, "mv", m.to, false);
    }
    if (toKind == Kind::Failed)
        return kExitFailed;
    if (m.to == m.from) {
        fprintf(stderr, "cirrola: mv %s: source and destination are the same; nothing done\n",
                m.from.c_str());
        return kExitOk;
    }
    if (m.kind == Kind::Folder && RemoteIsWithin(m.from, m.to))
        return Fail("mv", m.from, "cannot move a folder into itself");
    if (toKind == Kind::Folder || (toKind == Kind::File && m.kind == Kind::Folder))
        return Fail("mv", m.from, m.to + " already exists");
    return -1;
}

// The private local copy of the source, in a private temporary folder that
// is removed when the move ends (or at a second Ctrl-C).
struct TempCopy {
    std::unique_ptr<TemporaryPath> folder;
    std::string item;  // the copy inside it
    ~TempCopy()
    {
        if (folder)
            folder->Remove();
    }
};

// Progress of the download that also notes every remote path it reports:
// the files the move copied.
struct CopyLog {
    Progress *progress;
    std::set<std::string> copied;

    static int Callback(AS3_Connection *connection, const AS3_WChar *remoteName,
                        const AS3_WChar *localName, int32_t bytesDone, int32_t bytesTotal,
                        int32_t fileIndex, intptr_t userData)
    {
        CopyLog *self = reinterpret_cast<CopyLog *>(userData);
        if (remoteName != nullptr)
            self->copied.insert(NormaliseRemotePath(Narrow(remoteName)));
        return Progress::Callback(connection, remoteName, localName, bytesDone, bytesTotal,
                                  fileIndex, reinterpret_cast<intptr_t>(self->progress));
    }
};

int Download(Context &x, const Move &m, TempCopy &temp, CopyLog &log)
{
    Progress progress("mv: get", CountItems(x.c, m.from, m.kind, false, x.progress), x.progress);
    if (StopRequested())
        return 1;
    log.progress = &progress;
    std::string folder = MakeStagingFolder(SystemTempFolder(), kMoveStagingStem);
    std::string name = LocalName(RemoteBaseName(m.from));
    if (folder.empty() || name.empty())
        return -1;
    temp.folder = std::make_unique<TemporaryPath>(folder);
    temp.item = folder + "/" + name;
    std::u16string w = Wide(m.from), wl = Wide(temp.item);
    RunningCall running(x.c);
    return AS3_DownloadFileTo(x.c, w.c_str(), wl.c_str(), ItemType(m.kind), CopyLog::Callback,
                              reinterpret_cast<intptr_t>(&log));
}

int Upload(Context &x, const Move &m, const TempCopy &temp)
{
    std::u16string w = Wide(m.to), wl = Wide(temp.item);
    Progress progress("mv: put", CountLocalItems(temp.item, x.progress), x.progress);
    RunningCall running(x.c);
    AS3_BeginUploadTransaction(x.c);
    return AS3_UploadFile(x.c, w.c_str(), wl.c_str(), Progress::Callback,
                          reinterpret_cast<intptr_t>(&progress));
}

// A folder's destination, free when the move began, is looked at again once
// the download is done: what another client stored there meanwhile must not
// be mixed with the move, nor removed should its upload fail. False after a
// message.
bool DestinationStillFree(Context &x, const Move &m)
{
    if (m.kind != Kind::Folder)
        return true;
    Kind now = LookupFor(x.c, "mv", m.to, false);
    if (now == Kind::Missing)
        return true;
    if (now != Kind::Failed)
        Fail("mv", m.from, m.to + " appeared during the move; nothing moved");
    return false;
}

// After a failed or stopped upload: a folder's destination did not exist
// before the move (ResolveMove saw to that), so what the upload stored there
// is removed and a retry finds it free. The removal is not handed to the
// Ctrl-C watcher, so that it still runs after a stop; a second Ctrl-C ends
// it. Returns the exit code after the message.
int UploadEnded(Context &x, const Move &m, int result)
{
    std::string what = result == 1 ? "stopped" : WithCause("upload to " + m.to + " failed");
    if (m.kind == Kind::Folder) {
        std::u16string w = Wide(m.to);
        if (AS3_DeleteFile(x.c, w.c_str(), AS3_ITEM_FOLDER, kWriteMarker, nullptr, 0) == 0)
            what += "; what was stored at " + m.to + " is removed";
        else
            what += "; " + m.to + " is partly stored and should be removed before trying again";
    }
    Fail("mv", m.from, what + "; " + m.from + " is left as it was");
    return result == 1 ? kExitStopped : kExitFailed;
}

int ReportCleanup(const Move &m, const CleanupResult &done)
{
    if (done.status == 1) {
        fprintf(stderr, "cirrola: mv %s: stopped after %s was stored; %s is partly deleted\n",
                m.from.c_str(), m.to.c_str(), m.from.c_str());
        return kExitStopped;
    }
    if (done.status != 0)
        return Fail("mv", m.from, "deleting it failed after " + m.to + " was stored");
    if (done.kept.empty())
        return kExitOk;
    for (const auto &path : done.kept)
        fprintf(stderr, "cirrola: mv %s: %s changed or appeared during the move; it stays\n",
                m.from.c_str(), Printable(path).c_str());
    return Fail("mv", m.from,
                m.to + " is stored, but " + std::to_string(done.kept.size()) +
                    " item(s) stay at the source");
}

}  // namespace

int CmdMv(Context &x, const Args &a)
{
    Move m;
    int rc = ResolveMove(x, a, m);
    if (rc >= 0)
        return rc;
    SourceTree snapshot;
    if (!TakeSnapshot(x.c, m.from, m.kind, m.item, snapshot))
        return StopRequested() ? TransferExit(1, "mv", m.from, "")
                               : Fail("mv", m.from, WithCause("listing it failed"));
    std::string bad = FirstNameNotRoundTripping(snapshot, m.from);
    if (!bad.empty())
        return Fail("mv", m.from,
                    "the name of " + Printable(bad) +
                        " would not come back the same from a local copy; nothing moved");
    TempCopy temp;
    CopyLog log{nullptr, {}};
    int result = Download(x, m, temp, log);
    if (result != 0)
        return TransferExit(result, "mv", m.from, "download failed");
    if (StopRequested())
        return TransferExit(1, "mv", m.from, "");
    if (!DestinationStillFree(x, m))
        return kExitFailed;
    result = Upload(x, m, temp);
    if (result != 0)
        return UploadEnded(x, m, result);
    if (StopRequested()) {
        fprintf(stderr, "cirrola: mv %s: stopped after %s was stored; %s is still there\n",
                m.from.c_str(), m.to.c_str(), m.from.c_str());
        return kExitStopped;
    }
    return ReportCleanup(m, DeleteCopiedSource(x.c, snapshot, log.copied, x.progress));
}

}  // namespace cli
