// The local copy watcher: its state table driven by a fake clock and a fake
// "held" answer over real files, the questions at Disconnect and Close, the
// copies left by an earlier run, and the system probes behind "held".
#include "LocalCopyProbe.h"
#include "LocalCopyWatcher.h"
#include "LocalFiles.h"
#include "MessageService.h"
#include "RemoteFileOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

void WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

// A save as many editors make it: a new file renamed over the old one,
// with the old size and modification time.
void SaveByRename(const QString &path, const QByteArray &content)
{
    struct stat old;
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &old), 0);
    const QString temp = path + QStringLiteral(".new");
    WriteFile(temp, content);
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(temp).constData(), times, 0), 0);
    ASSERT_EQ(rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
}

// Process teardown takes a moment on a busy machine: polls pred for a while.
bool Eventually(const std::function<bool()> &pred)
{
    for (int i = 0; i < 500; ++i) {
        if (pred())
            return true;
        QThread::msleep(10);
    }
    return false;
}

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        watcher.SetConnection(nullptr, QStringLiteral("bucket-1"));
        CLocalCopyWatcher::Hooks hooks;
        hooks.tickCount = [this] { return now; };
        hooks.isHeld = [this](const LocalCopyRecord &r) { return held.contains(r.localPath); };
        hooks.upload = [this](const QString &remote, const QString &local) {
            events.push_back("upload " + remote.toStdString() + " " + QFileInfo(local).fileName().toStdString());
            if (duringUpload)
                duringUpload(local);
            return uploadResult;
        };
        hooks.deleteCopy = [this](const QString &local) {
            events.push_back("delete " + QFileInfo(local).fileName().toStdString());
            QDir(QFileInfo(local).path()).removeRecursively();
        };
        hooks.remoteEtag = [this](const QString &remote, QString *etag) {
            lookups.push_back(remote.toStdString());
            if (lookupFails)
                return -1;
            *etag = remoteEtags.value(remote);
            return 0;
        };
        watcher.SetHooks(hooks);
        MessageService::SetRequestHandler([this](const MessageService::Request &request) {
            messages.push_back(request.text.toStdString());
            defaults.push_back(request.defaultButton);
            if (whileAsked)
                whileAsked();
            if (answers.empty())
                return QMessageBox::Ok;
            const QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    void TearDown() override
    {
        MessageService::SetHandler({});
        qunsetenv("TMPDIR");
    }

    // A downloaded copy in a folder of its own, as the library makes it.
    QString Download(const QString &name, const QByteArray &content = "original")
    {
        const QString folder = temp.filePath(QStringLiteral("AS3-1-2-3-%1").arg(++folders));
        EXPECT_EQ(mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        const QString path = folder + QLatin1Char('/') + name;
        WriteFile(path, content);
        return path;
    }
    // Opened as the program opens it: the version looked up, the download,
    // the copy registered. storedMeanwhile, when given, is what another
    // client stores while the download runs.
    QString Register(const QString &name, const char *storedMeanwhile = nullptr)
    {
        const QString remote = QStringLiteral("/docs/") + name;
        const QString version = watcher.RemoteVersion(remote);
        const QString path = Download(name);
        if (storedMeanwhile)
            remoteEtags[remote] = QString::fromLatin1(storedMeanwhile);
        watcher.RegisterLocalCopy(path, remote, version);
        return path;
    }
    std::vector<std::string> Take(std::vector<std::string> &list)
    {
        std::vector<std::string> out;
        out.swap(list);
        return out;
    }
    // The hooks of a watcher of a later run: nothing is held, every upload
    // works, and both are noted in events.
    CLocalCopyWatcher::Hooks LaterRunHooks()
    {
        CLocalCopyWatcher::Hooks hooks;
        hooks.tickCount = [this] { return now; };
        hooks.isHeld = [](const LocalCopyRecord &) { return false; };
        hooks.upload = [this](const QString &remote, const QString &local) {
            events.push_back("upload " + remote.toStdString() + " " + QFileInfo(local).fileName().toStdString());
            return 0;
        };
        hooks.deleteCopy = [this](const QString &local) {
            events.push_back("delete " + QFileInfo(local).fileName().toStdString());
            QDir(QFileInfo(local).path()).removeRecursively();
        };
        return hooks;
    }
    // Marks the copies' records as left by a run that has ended.
    void EndRun(const QStringList &copies)
    {
        for (const QString &path : copies) {
            QSettings record(QFileInfo(path).path() + QLatin1Char('/') + QLatin1String(CLocalCopyWatcher::kRecordFileName),
                             QSettings::IniFormat);
            record.setValue(QStringLiteral("ownerPid"), 0);
            record.setValue(QStringLiteral("ownerStart"), 0);
        }
    }
    std::string Question(const QString &path, const char *remote)
    {
        return "The file " + QFileInfo(path).fileName().toStdString() + " was modified. Do you want to upload it to "
               "Documents" + remote + "?";
    }

    QTemporaryDir temp;
    CLocalCopyWatcher watcher;
    quint32 now = 4294960000u;   // the tick count wraps during the test
    QStringList held;
    int uploadResult = 0;
    std::function<void(const QString &)> duringUpload;
    QMap<QString, QString> remoteEtags;   // what the storage holds now, by path
    bool lookupFails = false;
    std::vector<std::string> lookups;
    int folders = 0;
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<QMessageBox::StandardButton> defaults;   // of each box shown
    std::function<void()> whileAsked;
};

TEST_F(WatcherTest, StateTable)
{
    struct Step {
        quint32 advanceMs;
        const char *action;      // what happens to the copy before the check
        QMessageBox::StandardButton answer;
        int uploadResult;
        std::vector<std::string> events;
        int questions;           // "was modified" questions in this step
        int notices;             // "kept" notices in this step
        bool watched;            // the record is still there afterwards
        const char *whileAsked = "";   // what happens while the question is up
    };
    using B = QMessageBox::StandardButton;
    const struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"grace, then released unchanged",
         {{9999, "", B::NoButton, 0, {}, 0, 0, true},
          {1, "", B::NoButton, 0, {"delete a.txt"}, 0, 0, false}}},
        {"changed in the grace period, released after it",
         {{5000, "write", B::NoButton, 0, {}, 0, 0, true},
          {5000, "", B::Yes, 0, {"upload /docs/a.txt a.txt", "delete a.txt"}, 1, 0, false}}},
        {"held for long, then saved and released",
         {{10000, "hold", B::NoButton, 0, {}, 0, 0, true},
          {3600000, "rename", B::NoButton, 0, {}, 0, 0, true},
          {1000, "release", B::Yes, 0, {"upload /docs/a.txt a.txt", "delete a.txt"}, 1, 0, false}}},
        {"answer No discards the copy",
         {{10000, "write", B::No, 0, {"delete a.txt"}, 1, 0, false}}},
        {"answer No while the application took the copy up again: discarded once let go unchanged",
         {{10000, "write", B::No, 0, {}, 1, 0, true, "hold"},
          {1000, "release", B::NoButton, 0, {"delete a.txt"}, 0, 0, false}}},
        {"answer No while the application took the copy up again: a later change is offered",
         {{10000, "write", B::No, 0, {}, 1, 0, true, "hold"},
          {1000, "write release", B::Yes, 0, {"upload /docs/a.txt a.txt", "delete a.txt"}, 1, 0, false}}},
        {"vanished while released: removed without a question",
         {{10000, "remove", B::NoButton, 0, {}, 0, 0, false}}},
        {"vanished while held: kept, back again",
         {{10000, "remove hold", B::NoButton, 0, {}, 0, 0, true},
          {1000, "recreate release", B::Yes, 0, {"upload /docs/a.txt a.txt", "delete a.txt"}, 1, 0, false}}},
        {"a failed upload keeps the copy; asked again only after a change",
         {{10000, "write", B::Yes, -1, {"upload /docs/a.txt a.txt"}, 1, 1, true},
          {1000, "", B::NoButton, 0, {}, 0, 0, true},
          {60000, "", B::NoButton, 0, {}, 0, 0, true},
          {1000, "rename", B::Yes, -1, {"upload /docs/a.txt a.txt"}, 1, 0, true},
          {1000, "write", B::Yes, 0, {"upload /docs/a.txt a.txt", "delete a.txt"}, 1, 0, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Register(QStringLiteral("a.txt"));
        int generation = 0;
        for (const Step &step : c.steps) {
            now += step.advanceMs;
            const QString action = QString::fromLatin1(step.action);
            if (action.contains(QStringLiteral("hold")))
                held << path;
            if (action.contains(QStringLiteral("release")))
                held.removeAll(path);
            if (action.contains(QStringLiteral("write")))
                WriteFile(path, "edited " + QByteArray::number(++generation));
            if (action.contains(QStringLiteral("rename")))
                SaveByRename(path, "renamed " + QByteArray::number(++generation));
            if (action.contains(QStringLiteral("remove")))
                QFile::remove(path);
            if (action.contains(QStringLiteral("recreate")))
                WriteFile(path, "recreated");
            if (step.answer != B::NoButton)
                answers.push_back(step.answer);
            uploadResult = step.uploadResult;
            whileAsked = [&] {
                if (QString::fromLatin1(step.whileAsked).contains(QStringLiteral("hold")))
                    held << path;
            };
            watcher.CheckLocalCopies();
            whileAsked = nullptr;
            EXPECT_EQ(Take(events), step.events) << "at " << step.action;
            const std::vector<std::string> shown = Take(messages);
            int questions = 0, notices = 0;
            for (const std::string &m : shown) {
                if (m == Question(path, "/docs/a.txt"))
                    ++questions;
                else if (m.find("The changes to a.txt were not stored in Documents/docs/a.txt.") == 0)
                    ++notices;
                else
                    ADD_FAILURE() << "unexpected message: " << m;
            }
            EXPECT_EQ(questions, step.questions) << "at " << step.action;
            EXPECT_EQ(notices, step.notices) << "at " << step.action;
            EXPECT_EQ(watcher.Records().size(), step.watched ? 1 : 0) << "at " << step.action;
            // A copy that is still watched is still on disk, with its edit.
            if (step.watched && !action.contains(QStringLiteral("remove"))) {
                EXPECT_TRUE(QFile::exists(path));
            }
        }
        held.clear();
        answers.clear();
        while (!watcher.Records().isEmpty()) {   // leave nothing for the next case
            QFile::remove(path);
            watcher.CheckLocalCopies();
        }
        Take(events);
        Take(messages);
    }
}

// An application may save its work under another name in the copy's folder
// (Save As, a native format): removing the copy leaves those files, and says
// where they are.
TEST_F(WatcherTest, FilesSavedBesideTheCopyAreKept)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited and stored" : "closed unchanged");
        const QString copy = Register(QStringLiteral("photo.png"));
        const QString folder = QFileInfo(copy).path();
        const QString saved = folder + QStringLiteral("/photo.xcf");
        WriteFile(saved, "the user's work");
        if (edited) {
            SaveByRename(copy, "edited");
            answers = {QMessageBox::Yes};
        }
        now += 10000;
        watcher.CheckLocalCopies();
        EXPECT_EQ(Take(events), edited ? std::vector<std::string>{"upload /docs/photo.png photo.png"}
                                       : std::vector<std::string>{});
        const std::vector<std::string> shown = Take(messages);
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown.back().find(folder.toStdString()), std::string::npos) << shown.back();
        EXPECT_TRUE(watcher.Records().isEmpty());
        EXPECT_FALSE(LocalPathExists(copy));
        EXPECT_FALSE(LocalPathExists(folder + QLatin1Char('/') + QLatin1String(CLocalCopyWatcher::kRecordFileName)));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("the user's work"));
    }
}

// A save made while the question is up or the upload runs is not lost with
// the copy: the copy stays watched, and that save is offered in turn, also
// when it made the upload fail (a file written to while it is sent).
TEST_F(WatcherTest, SavedAgainDuringTheStoreIsOfferedInTurn)
{
    for (const int firstUpload : {0, -1}) {
        SCOPED_TRACE(firstUpload == 0 ? "stored" : "the upload failed");
        const QString copy = Register(QStringLiteral("a.txt"));
        WriteFile(copy, "first save");
        duringUpload = [](const QString &local) { SaveByRename(local, "second save, longer"); };
        uploadResult = firstUpload;
        answers = {QMessageBox::Yes};
        now += 10000;
        watcher.CheckLocalCopies();
        EXPECT_EQ(Take(events), std::vector<std::string>({"upload /docs/a.txt a.txt"}));
        ASSERT_EQ(watcher.Records().size(), 1);
        EXPECT_TRUE(LocalPathExists(copy));
        duringUpload = nullptr;
        uploadResult = 0;
        Take(messages);
        answers = {QMessageBox::Yes};
        now += 10000;
        watcher.CheckLocalCopies();
        EXPECT_EQ(Take(messages), std::vector<std::string>({Question(copy, "/docs/a.txt")}));
        EXPECT_EQ(Take(events), std::vector<std::string>({"upload /docs/a.txt a.txt", "delete a.txt"}));
        EXPECT_TRUE(watcher.Records().isEmpty());
    }
}

// Copies kept at a Disconnect are offered again at the next sign-in of the
// same run, and the application the desktop started for a copy is still
// known to hold it, then and in a later run.
TEST_F(WatcherTest, KeptCopiesAreTakenUpAgainWithTheirApplication)
{
    const QString edited = Register(QStringLiteral("edited.txt"));
    const QString open = Register(QStringLiteral("open.txt"));
    watcher.SetLaunchedApplication(open, 4242, QStringLiteral("/usr/bin/editor"));
    answers = {QMessageBox::Yes, QMessageBox::Yes};
    ASSERT_TRUE(watcher.ConfirmLocalCopies(QStringLiteral("disconnect?")));
    Take(messages);
    SaveByRename(edited, "changed while signed out");
    SaveByRename(open, "changed, still open");

    CLocalCopyWatcher::Hooks hooks = LaterRunHooks();
    hooks.isHeld = [](const LocalCopyRecord &r) { return r.launchedPid == 4242; };
    watcher.SetHooks(hooks);
    answers = {QMessageBox::Yes};
    watcher.AdoptLeftCopies();   // the same run signs in again
    EXPECT_EQ(Take(messages), std::vector<std::string>({Question(edited, "/docs/edited.txt")}));
    EXPECT_EQ(Take(events), std::vector<std::string>({"upload /docs/edited.txt edited.txt",
                                                      "delete edited.txt"}));
    ASSERT_EQ(watcher.Records().size(), 1);
    EXPECT_EQ(watcher.Records()[0].program, QStringLiteral("/usr/bin/editor"));
    watcher.AdoptLeftCopies();   // a copy already watched is not taken twice
    EXPECT_EQ(watcher.Records().size(), 1);

    answers = {QMessageBox::Yes};
    ASSERT_TRUE(watcher.ConfirmLocalCopies(QStringLiteral("close application?")));
    EndRun({open});
    CLocalCopyWatcher next;
    next.SetConnection(nullptr, QStringLiteral("bucket-1"));
    next.SetHooks(hooks);
    next.AdoptLeftCopies();
    ASSERT_EQ(next.Records().size(), 1) << "still held by the application started for it";
    EXPECT_EQ(next.Records()[0].launchedPid, 4242);
    EXPECT_TRUE(LocalPathExists(open));
}

// The store-back question says when the remote file changed or went away
// since the copy was downloaded: an upload would replace a change made
// elsewhere, or bring back a file that was moved or deleted.
TEST_F(WatcherTest, StoreQuestionSaysWhatBecameOfTheRemoteFile)
{
    const struct Case {
        const char *name;
        const char *etagAtOpen;   // nullptr: could not be looked up then
        const char *etagNow;      // "": no such file now; nullptr: lookup fails
        const char *addition;     // expected after the plain question, "" for none
        const char *storedDuringDownload = nullptr;
    } cases[] = {
        {"unchanged", "\"e1\"", "\"e1\"", ""},
        {"changed elsewhere", "\"e1\"", "\"e2\"", "was changed since the file was opened"},
        {"moved or deleted", "\"e1\"", "", "is no longer there"},
        {"lookup fails now", "\"e1\"", nullptr, ""},
        {"not known at open", nullptr, "\"e2\"", ""},
        // Stored by another client while the download ran: the copy may hold
        // either version, so an upload may replace the other client's.
        {"changed during the download", "\"e1\"", "\"e2\"", "was changed since the file was opened",
         "\"e2\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remoteEtags.clear();
        lookupFails = c.etagAtOpen == nullptr;
        if (c.etagAtOpen)
            remoteEtags[QStringLiteral("/docs/a.txt")] = QString::fromLatin1(c.etagAtOpen);
        const QString copy = Register(QStringLiteral("a.txt"), c.storedDuringDownload);
        lookupFails = c.etagNow == nullptr;
        remoteEtags.clear();
        if (c.etagNow && *c.etagNow)
            remoteEtags[QStringLiteral("/docs/a.txt")] = QString::fromLatin1(c.etagNow);
        SaveByRename(copy, "edited");
        answers = {QMessageBox::Yes};
        now += 10000;
        defaults.clear();
        watcher.CheckLocalCopies();
        const std::vector<std::string> shown = Take(messages);
        ASSERT_EQ(shown.size(), 1u);
        const std::string plain = Question(copy, "/docs/a.txt");
        if (*c.addition) {
            EXPECT_EQ(shown[0].compare(0, plain.size() + 2, plain + "\n\n"), 0) << shown[0];
            EXPECT_NE(shown[0].find("Documents/docs/a.txt " + std::string(c.addition)),
                      std::string::npos) << shown[0];
        } else {
            EXPECT_EQ(shown[0], plain);
        }
        // Enter stores the user's edit, but replaces no change made elsewhere.
        EXPECT_EQ(defaults, std::vector<QMessageBox::StandardButton>{*c.addition ? QMessageBox::No : QMessageBox::Yes});
        EXPECT_EQ(Take(events), std::vector<std::string>({"upload /docs/a.txt a.txt", "delete a.txt"}));
        EXPECT_TRUE(watcher.Records().isEmpty());
    }
}

TEST_F(WatcherTest, EveryRecordIsExaminedInOnePass)
{
    const QString a = Register(QStringLiteral("a.txt"));
    const QString b = Register(QStringLiteral("b.txt"));
    const QString c = Register(QStringLiteral("c.txt"));
    const QString d = Register(QStringLiteral("d.txt"));
    held << c;
    QFile::remove(b);
    WriteFile(d, "edited");
    answers = {QMessageBox::No};
    now += 10000;
    watcher.CheckLocalCopies();
    EXPECT_EQ(Take(events), std::vector<std::string>({"delete a.txt", "delete d.txt"}));
    EXPECT_EQ(Take(messages), std::vector<std::string>{Question(d, "/docs/d.txt")});
    ASSERT_EQ(watcher.Records().size(), 1);
    EXPECT_EQ(watcher.Records()[0].localPath, c);
}

// Declined, the copy is gone: it is not offered at the next sign-in, and
// Disconnect does not warn about it. An edit kept after a failed upload is
// not "used by an application" either; it waits for the next sign-in.
TEST_F(WatcherTest, DeclinedCopiesAreNeitherOfferedAgainNorWarnedAbout)
{
    const QString declined = Register(QStringLiteral("declined.txt"));
    const QString failed = Register(QStringLiteral("failed.txt"));
    WriteFile(declined, "edited");
    WriteFile(failed, "edited");
    answers = {QMessageBox::No, QMessageBox::Yes};
    uploadResult = -1;
    now += 10000;
    watcher.CheckLocalCopies();
    EXPECT_EQ(Take(events), std::vector<std::string>({"delete declined.txt", "upload /docs/failed.txt failed.txt"}));
    Take(messages);
    EXPECT_FALSE(QFile::exists(declined));
    EXPECT_TRUE(QFile::exists(failed));
    EXPECT_TRUE(watcher.ConfirmLocalCopies(QStringLiteral("close connection?")));
    EXPECT_TRUE(Take(messages).empty());

    EndRun({failed});
    CLocalCopyWatcher next;
    next.SetConnection(nullptr, QStringLiteral("bucket-1"));
    next.SetHooks(LaterRunHooks());
    answers = {QMessageBox::Yes};
    next.AdoptLeftCopies();
    EXPECT_EQ(Take(messages), std::vector<std::string>({Question(failed, "/docs/failed.txt")}));
    EXPECT_EQ(Take(events), std::vector<std::string>({"upload /docs/failed.txt failed.txt", "delete failed.txt"}));
}

TEST_F(WatcherTest, TickChecksAtMostOnceASecondAndOnlyWhileEnabled)
{
    const QString a = Register(QStringLiteral("a.txt"));
    now += 10000;
    watcher.Tick(false);
    EXPECT_EQ(watcher.Records().size(), 1) << "no check while the window is disabled";
    held << a;
    watcher.Tick(true);                        // checks: held
    held.clear();
    now += 999;
    watcher.Tick(true);                        // too soon
    EXPECT_EQ(watcher.Records().size(), 1);
    now += 1;
    watcher.Tick(true);
    EXPECT_TRUE(watcher.Records().isEmpty());
    EXPECT_EQ(Take(events), std::vector<std::string>({"delete a.txt"}));
}

TEST_F(WatcherTest, ConfirmAsksForEveryCopyAndAnyNoKeepsThemAll)
{
    const QString a = Register(QStringLiteral("a.txt"));
    const QString b = Register(QStringLiteral("b.txt"));
    const std::string first = "The file a.txt (Documents/docs/a.txt) is still open in an application. "
                              "Do you want to close connection? (not recommended)";
    answers = {QMessageBox::Yes, QMessageBox::No};
    EXPECT_FALSE(watcher.ConfirmLocalCopies(QStringLiteral("close connection?")));
    const std::vector<std::string> asked = Take(messages);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], first);
    EXPECT_EQ(watcher.Records().size(), 2);

    answers = {QMessageBox::Yes, QMessageBox::Yes};
    EXPECT_TRUE(watcher.ConfirmLocalCopies(QStringLiteral("close application?")));
    EXPECT_TRUE(watcher.Records().isEmpty());
    EXPECT_TRUE(QFile::exists(a) && QFile::exists(b)) << "the copies stay on disk";
    EXPECT_TRUE(events.empty());
}

// Disconnect or Close may drop the records while a question is up: the check
// ends there, nothing is stored or removed, and the copies stay on disk with
// their records for the next sign-in.
TEST_F(WatcherTest, RecordsDroppedWhileAskingEndTheCheck)
{
    const QString a = Register(QStringLiteral("a.txt"));
    const QString b = Register(QStringLiteral("b.txt"));
    WriteFile(a, "edited a");
    WriteFile(b, "edited b");
    now += 10000;
    MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
        messages.push_back(text.toStdString());
        if (text.contains(QStringLiteral("was modified"))) {
            EXPECT_TRUE(watcher.ConfirmLocalCopies(QStringLiteral("close application?")));
        }
        return QMessageBox::Yes;
    });
    watcher.CheckLocalCopies();
    const std::vector<std::string> asked = Take(messages);
    ASSERT_EQ(asked.size(), 3u) << "the first question, then the two of the close";
    EXPECT_EQ(asked[0], Question(a, "/docs/a.txt"));
    EXPECT_TRUE(events.empty()) << events.front();
    EXPECT_TRUE(watcher.Records().isEmpty());
    EXPECT_FALSE(watcher.IsBusy());
    for (const QString &copy : {a, b}) {
        EXPECT_TRUE(QFile::exists(copy));
        EXPECT_TRUE(QFile::exists(QFileInfo(copy).path() + QLatin1Char('/') +
                                  QLatin1String(CLocalCopyWatcher::kRecordFileName)));
    }
}

TEST_F(WatcherTest, CopiesLeftByAnEarlierRunAreOfferedAtTheNextSignIn)
{
    const QString edited = Register(QStringLiteral("edited.txt"));
    const QString untouched = Register(QStringLiteral("untouched.txt"));
    const QString damaged = Register(QStringLiteral("damaged.txt"));
    answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    ASSERT_TRUE(watcher.ConfirmLocalCopies(QStringLiteral("close application?")));
    Take(messages);
    // Another account's copy, and the run that left them has ended.
    const QString other = Download(QStringLiteral("other.txt"));
    {
        CLocalCopyWatcher otherAccount;
        otherAccount.SetConnection(nullptr, QStringLiteral("bucket-2"));
        otherAccount.RegisterLocalCopy(other, QStringLiteral("/x/other.txt"), QString());
    }
    EndRun({edited, untouched, other, damaged});
    QSettings(QFileInfo(damaged).path() + QLatin1Char('/') + QLatin1String(CLocalCopyWatcher::kRecordFileName),
              QSettings::IniFormat)
        .setValue(QStringLiteral("remote"), QString());
    SaveByRename(edited, "changed after the crash");
    SaveByRename(damaged, "changed, its record damaged");

    CLocalCopyWatcher next;
    next.SetConnection(nullptr, QStringLiteral("bucket-1"));
    next.SetHooks(LaterRunHooks());
    answers = {QMessageBox::Yes};
    next.AdoptLeftCopies();
    EXPECT_EQ(Take(messages), std::vector<std::string>({Question(edited, "/docs/edited.txt")}));
    std::vector<std::string> done = Take(events);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, std::vector<std::string>({"delete edited.txt", "delete untouched.txt",
                                              "upload /docs/edited.txt edited.txt"}));
    EXPECT_TRUE(next.Records().isEmpty());
    EXPECT_TRUE(QFile::exists(other)) << "another account's copy is left alone";
    EXPECT_TRUE(QFile::exists(damaged)) << "a copy whose record is damaged is left alone";
}

// Only the user's own private download folders are taken over: a record
// planted in a folder anyone else made, or one that leads elsewhere, would
// name this account and a remote file to be overwritten.
TEST_F(WatcherTest, LeftCopiesOutsideTheUsersOwnFoldersAreLeftAlone)
{
    const uid_t stranger = 65534;
    const struct Case {
        const char *name;
        bool needsRoot;   // giving a file to another user
        std::function<void(const QString &copy)> plant;
    } cases[] = {
        {"folder open to others", false,
         [](const QString &copy) { chmod(QFile::encodeName(QFileInfo(copy).path()).constData(), 0755); }},
        {"folder is a link to a private folder", false,
         [](const QString &copy) {
             const QFileInfo folder(QFileInfo(copy).path());
             const QByteArray link = QFile::encodeName(folder.filePath());
             const QByteArray real = QFile::encodeName(folder.path() + "/elsewhere-" + folder.fileName());
             ASSERT_EQ(rename(link.constData(), real.constData()), 0);
             ASSERT_EQ(symlink(real.constData(), link.constData()), 0);
         }},
        {"copy is a link to another file", false,
         [](const QString &copy) {
             const QByteArray path = QFile::encodeName(copy);
             ASSERT_EQ(rename(path.constData(), (path + ".target").constData()), 0);
             ASSERT_EQ(symlink((path + ".target").constData(), path.constData()), 0);
         }},
        {"folder of another user", true,
         [stranger](const QString &copy) {
             ASSERT_EQ(chown(QFile::encodeName(QFileInfo(copy).path()).constData(), stranger, stranger), 0);
         }},
        {"record of another user", true,
         [stranger](const QString &copy) {
             const QString record = QFileInfo(copy).path() + QLatin1Char('/') +
                                    QLatin1String(CLocalCopyWatcher::kRecordFileName);
             ASSERT_EQ(chown(QFile::encodeName(record).constData(), stranger, stranger), 0);
         }},
        {"copy of another user", true,
         [stranger](const QString &copy) { ASSERT_EQ(chown(QFile::encodeName(copy).constData(), stranger, stranger), 0); }},
    };
    const QString mine = Register(QStringLiteral("mine.txt"));
    QStringList planted;
    for (const Case &c : cases) {
        if (c.needsRoot && geteuid() != 0)
            continue;   // only root can give a file to another user
        const QString copy = Register(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) + ".txt");
        planted << copy;
    }
    answers = std::deque<QMessageBox::StandardButton>(planted.size() + 1, QMessageBox::Yes);
    ASSERT_TRUE(watcher.ConfirmLocalCopies(QStringLiteral("close application?")));
    Take(messages);
    const QStringList all = QStringList(planted) << mine;
    EndRun(all);
    for (const QString &copy : all)
        SaveByRename(copy, "changed after the run ended");
    int index = 0;
    for (const Case &c : cases) {
        if (c.needsRoot && geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        c.plant(planted[index++]);
    }

    CLocalCopyWatcher next;
    next.SetConnection(nullptr, QStringLiteral("bucket-1"));
    next.SetHooks(LaterRunHooks());
    answers = {QMessageBox::Yes};
    next.AdoptLeftCopies();
    EXPECT_EQ(Take(messages), std::vector<std::string>({Question(mine, "/docs/mine.txt")}))
        << "only the user's own private copy is offered";
    EXPECT_EQ(Take(events), std::vector<std::string>({"upload /docs/mine.txt mine.txt", "delete mine.txt"}));
    EXPECT_TRUE(next.Records().isEmpty());
    for (const QString &copy : planted)
        EXPECT_TRUE(LocalPathExists(copy)) << copy.toStdString() << " is left as it is";
}

// The probe takes a lease on the file for a moment; a process that opens the
// file then breaks it, and the signal that brings must not end the program.
TEST(LocalCopyProbe, ALeaseBreakDoesNotEndTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    WriteFile(path, "x");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        IsFileOpenElsewhere(path);
        raise(SIGIO);   // as the kernel sends it at a lease break
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The probes behind "held", against real processes.
TEST(LocalCopyProbe, HeldWhileOpenLockedOrItsApplicationRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report final.odt"));
    WriteFile(path, "x");
    EXPECT_FALSE(IsFileOpenElsewhere(path));
    EXPECT_FALSE(HasOfficeLockFile(path));

    // A process that keeps the file open.
    QProcess holder;
    holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$1\"; echo ready; exec sleep 30"),
                                        QStringLiteral("sh"), path});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    EXPECT_TRUE(IsFileOpenElsewhere(path));
    const qint64 pid = holder.processId();
    EXPECT_NE(ProcessStartTime(pid), 0u);
    holder.kill();
    holder.waitForFinished(5000);
    EXPECT_TRUE(Eventually([&] { return !IsFileOpenElsewhere(path); }));
    EXPECT_TRUE(Eventually([&] { return ProcessStartTime(pid) == 0; }));

    WriteFile(dir.filePath(QStringLiteral(".~lock.report final.odt#")), "lock");
    EXPECT_TRUE(HasOfficeLockFile(path));

    // A running script counts as its program running.
    const QString script = dir.filePath(QStringLiteral("viewer.sh"));
    WriteFile(script, "#!/bin/sh\necho ready\nsleep 30\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(IsProgramRunning(script));
    QProcess viewer;
    viewer.start(QStringLiteral("/bin/sh"), {script});
    ASSERT_TRUE(viewer.waitForReadyRead(10000));
    EXPECT_TRUE(IsProgramRunning(script));
    viewer.kill();
    viewer.waitForFinished(5000);
    EXPECT_TRUE(Eventually([&] { return !IsProgramRunning(script); }));
}

TEST(LocalCopyProbe, SignatureSeesSavesByRename)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    WriteFile(path, "12345");
    const LocalFileSignature before = ReadFileSignature(path);
    EXPECT_TRUE(before.exists);
    EXPECT_EQ(before.size, 5);
    SaveByRename(path, "54321");
    const LocalFileSignature after = ReadFileSignature(path);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modifiedNs, before.modifiedNs);
    EXPECT_NE(after, before);
    QFile::remove(path);
    EXPECT_FALSE(ReadFileSignature(path).exists);
}

// Opening is refused, with the message of the case, when the type of the
// name has no default application (told by the whole name, or else by its
// extension).
TEST(RemoteFileOpener, RefusesNamesWithoutAnApplication)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath(QStringLiteral("data/applications"));
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    WriteFile(dir.filePath(QStringLiteral("data/applications/viewer.desktop")),
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\nMimeType=text/plain;\n");
    WriteFile(dir.filePath(QStringLiteral("config/mimeapps.list")),
              "[Default Applications]\ntext/plain=viewer.desktop\n");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_DIRS", "/usr/share");
    const struct {
        const char *name;
        const char *refusal;
    } cases[] = {
        {"notes.txt", ""},
        // Known to the MIME database by the whole name, as kinds of text.
        {"README", ""},
        {"Makefile", ""},
        {"zzqxdata", "This file has no extension"},
        {"data.zzqx", "No application is associated with the file type \".zzqx\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenFileRefusal(QString::fromLatin1(c.name)), QString::fromLatin1(c.refusal)) << c.name;
}

} // namespace
