// Transfers against the test gateway (and two scripted servers): round trips
// of files and folder trees, folder and deletion markers, delete order,
// stops, and what a failed or refused download leaves on the disk.
#include "gateway_bucket.h"
#include "internal.h"
#include "local_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every temporary item this process makes lands in a private folder, so
// that a test can see everything a download left behind.
std::string PrivateTempFolder()
{
    static std::string folder = [] {
        char pattern[] = "/tmp/transfers-tmp-XXXXXX";
        std::string made = mkdtemp(pattern) ? pattern : "/tmp";
        setenv("TMPDIR", made.c_str(), 1);
        return made;
    }();
    return folder;
}
const std::string g_privateTemp = PrivateTempFolder();

struct RemoveTempAtExit {
    ~RemoveTempAtExit()
    {
        if (g_privateTemp != "/tmp")
            rmdir(g_privateTemp.c_str());   // only when the tests left it empty
    }
} g_removeTempAtExit;

std::u16string Wide(const std::string &utf8)
{
    AS3_WChar *wide = Utf8ToWide(utf8.c_str());
    std::u16string result(wide ? wide : u"");
    g_free(wide);
    return result;
}

std::string Narrow(const AS3_WChar *wide)
{
    char *utf8 = WideToUtf8(wide);
    std::string result(utf8 ? utf8 : "");
    g_free(utf8);
    return result;
}

std::vector<std::string> Entries(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Relative path -> size and digest ("/" for a folder) of everything under root.
void Snapshot(const std::string &root, const std::string &relative,
              std::map<std::string, std::string> *out)
{
    for (const std::string &name : Entries(root + relative)) {
        std::string child = relative + "/" + name;
        struct stat info;
        ASSERT_EQ(lstat((root + child).c_str(), &info), 0);
        if (S_ISDIR(info.st_mode)) {
            (*out)[child] = "/";
            Snapshot(root, child, out);
        } else {
            std::string bytes = ReadFile(root + child);
            gchar *digest = g_compute_checksum_for_data(
                G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
            (*out)[child] = std::to_string(bytes.size()) + ":" + digest;
            g_free(digest);
        }
    }
}

std::string MakeContentKey()
{
    std::string key = RandomBytes(95, 4242);
    for (char &c : key)
        if (c == '\0')
            c = 'k';
    return key;
}

// ---- progress recording -------------------------------------------------------

struct Report {
    std::string remote;
    bool hasLocal;
    std::string local;
    int32_t done, total, index;
};

struct Progress {
    std::vector<Report> reports;
    int stopAt = -1;      // answer 0 at this report (0-based)
    std::function<void(size_t)> hook;
};

int RecordProgress(AS3_Connection *, const AS3_WChar *remote, const AS3_WChar *local,
                   int32_t done, int32_t total, int32_t index, intptr_t user)
{
    Progress *progress = reinterpret_cast<Progress *>(user);
    progress->reports.push_back(
        {remote ? Narrow(remote) : "", local != nullptr, local ? Narrow(local) : "", done,
         total, index});
    size_t number = progress->reports.size() - 1;
    if (progress->hook)
        progress->hook(number);
    return static_cast<int>(number) == progress->stopAt ? 0 : 1;
}

// ---- fixture ---------------------------------------------------------------------

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GatewayEnv::Load(&env))
            GTEST_SKIP() << "CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY and "
                            "CIRROLA_TEST_SECRET_KEY are not set";
        bucket.reset(new TestBucket(env, "transfers"));
        ASSERT_TRUE(bucket->Created());
        connection = bucket->Connection();
        std::string key = MakeContentKey();
        connection->contentKey = static_cast<char *>(g_malloc0(96));
        std::copy(key.begin(), key.end(), connection->contentKey);
        char pattern[] = "/tmp/transfers-work-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
    }
    void TearDown() override
    {
        if (!work.empty())
            RemoveTree(work);
        bucket.reset();
        EXPECT_EQ(Entries(g_privateTemp), std::vector<std::string>())
            << "temporary items left behind";
    }

    std::set<std::string> Keys()
    {
        std::vector<std::string> all = bucket->AllKeys();
        return std::set<std::string>(all.begin(), all.end());
    }

    int Upload(const std::string &remote, const std::string &local, Progress *progress = nullptr)
    {
        std::u16string r = Wide(remote), l = Wide(local);
        return AS3_UploadFile(connection, r.c_str(), l.c_str(),
                              progress ? RecordProgress : nullptr,
                              reinterpret_cast<intptr_t>(progress));
    }
    int DownloadTo(const std::string &remote, const std::string &local, int type,
                   Progress *progress = nullptr)
    {
        std::u16string r = Wide(remote), l = Wide(local);
        return AS3_DownloadFileTo(connection, r.c_str(), l.c_str(), type,
                                  progress ? RecordProgress : nullptr,
                                  reinterpret_cast<intptr_t>(progress));
    }
    int Download(const std::string &remote, int type, std::string *local,
                 Progress *progress = nullptr)
    {
        std::u16string r = Wide(remote);
        AS3_WChar *path = nullptr;
        int result = AS3_DownloadFile(connection, r.c_str(), type, &path,
                                      progress ? RecordProgress : nullptr,
                                      reinterpret_cast<intptr_t>(progress));
        if (path) {
            *local = Narrow(path);
            AS3_Free(path);
        }
        return result;
    }
    int Delete(const std::string &remote, int type, int marker, Progress *progress = nullptr)
    {
        std::u16string r = Wide(remote);
        return AS3_DeleteFile(connection, r.c_str(), type, marker,
                              progress ? RecordProgress : nullptr,
                              reinterpret_cast<intptr_t>(progress));
    }
    int CreateFolder(const std::string &remote)
    {
        std::u16string r = Wide(remote);
        return AS3_CreateFolder(connection, r.c_str());
    }
    void Release(const std::string &local)
    {
        std::u16string l = Wide(local);
        EXPECT_NE(AS3_DeleteDownloadedFile(connection, l.c_str()), 0) << local;
    }

    GatewayEnv env;
    std::unique_ptr<TestBucket> bucket;
    AS3_Connection *connection = nullptr;
    std::string work;
};

// ---- files -----------------------------------------------------------------------

TEST_F(TransferTest, FilesRoundTripByteForByte)
{
    const size_t sizes[] = {0, 1, 16383, 16384, 16385, 3 * 1024 * 1024 + 7};
    for (size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string name = "file-" + std::to_string(size) + ".bin";
        std::string source = work + "/" + name;
        std::string content = RandomBytes(size, static_cast<unsigned>(size));
        WriteFile(source, content);
        std::string remote = "/round/" + name;
        Progress up;
        ASSERT_EQ(Upload(remote, source, &up), 0);
        ASSERT_FALSE(up.reports.empty());
        EXPECT_EQ(up.reports.back().total, static_cast<int32_t>(size));
        EXPECT_EQ(up.reports.back().done, static_cast<int32_t>(size));

        // The object holds the same number of bytes, not the plain text.
        std::string raw;
        ASSERT_EQ(bucket->Get(remote, &raw), 200u);
        EXPECT_EQ(raw.size(), size);
        if (size > 16) {
            EXPECT_NE(raw, content);
        }

        std::string local;
        Progress down;
        ASSERT_EQ(Download(remote, 1, &local, &down), 0);
        EXPECT_EQ(ReadFile(local), content);
        std::string temp = g_privateTemp + "/";
        ASSERT_EQ(local.compare(0, temp.size(), temp), 0) << local;
        std::string rest = local.substr(temp.size());
        EXPECT_EQ(rest.substr(0, 4), "AS3-");
        EXPECT_EQ(rest.substr(rest.find('/') + 1), name);
        ASSERT_FALSE(down.reports.empty());
        EXPECT_EQ(down.reports.back().total, static_cast<int32_t>(size));
        EXPECT_EQ(down.reports.back().done, static_cast<int32_t>(size));
        EXPECT_EQ(down.reports.back().index, 0);
        Release(local);
        EXPECT_FALSE(Exists(local));

        std::string target = work + "/copy-" + name;
        ASSERT_EQ(DownloadTo(remote, target, 1), 0);
        EXPECT_EQ(ReadFile(target), content);
        EXPECT_EQ(connection->fileIndex, 1);
    }
}

// A backslash in a remote path is a slash in the request; the object is
// encrypted under the key it is stored at, so the listing's name reads it.
TEST_F(TransferTest, BackslashPathIsStoredAndReadAtItsSlashKey)
{
    std::string source = work + "/q1.txt";
    std::string content = RandomBytes(5000, 3);
    WriteFile(source, content);
    ASSERT_EQ(Upload("/bs/report\\q1.txt", source), 0);
    EXPECT_EQ(Keys().count("/bs/report/q1.txt"), 1u);
    std::string target = work + "/back.txt";
    ASSERT_EQ(DownloadTo("/bs/report/q1.txt", target, 1), 0);
    EXPECT_EQ(ReadFile(target), content);
}

TEST_F(TransferTest, FailedDownloadKeepsTheFileThatWasThere)
{
    std::string target = work + "/existing.txt";
    WriteFile(target, "the old content");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);

    EXPECT_EQ(DownloadTo("/missing/none.txt", target, 1), -1);
    EXPECT_EQ(ReadFile(target), "the old content");
    EXPECT_EQ(Entries(work), std::vector<std::string>{"existing.txt"});

    // A download that succeeds replaces it and keeps its mode.
    std::string source = work + "/new.bin";
    WriteFile(source, "new bytes");
    ASSERT_EQ(Upload("/present/new.bin", source), 0);
    ASSERT_EQ(DownloadTo("/present/new.bin", target, 1), 0);
    EXPECT_EQ(ReadFile(target), "new bytes");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(Entries(work), (std::vector<std::string>{"existing.txt", "new.bin"}));

    // One that cannot take the target's place (a folder is there) fails
    // after its transfer and leaves the folder and no temporary file.
    std::string folder = work + "/taken";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFile(folder + "/inside.txt", "inside");
    EXPECT_EQ(DownloadTo("/present/new.bin", folder, 1), -1);
    EXPECT_EQ(ReadFile(folder + "/inside.txt"), "inside");
    EXPECT_EQ(Entries(work), (std::vector<std::string>{"existing.txt", "new.bin", "taken"}));
}

TEST_F(TransferTest, BadArgumentsMakeNothing)
{
    AS3_WChar *path = nullptr;
    EXPECT_EQ(AS3_DownloadFile(connection, u"/round/a.txt", 3, &path, nullptr, 0), -1);
    EXPECT_EQ(AS3_DownloadFile(connection, u"/round/a.txt", 0, &path, nullptr, 0), -1);
    EXPECT_EQ(AS3_DownloadFile(connection, u"/round/", 1, &path, nullptr, 0), -1);
    EXPECT_EQ(AS3_DownloadFile(connection, u"/round/..", 2, &path, nullptr, 0), -1);
    EXPECT_EQ(AS3_DownloadFile(nullptr, u"/a", 1, &path, nullptr, 0), -1);
    EXPECT_EQ(AS3_DownloadFile(connection, nullptr, 1, &path, nullptr, 0), -1);
    EXPECT_EQ(AS3_DownloadFile(connection, u"/a", 1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(Entries(g_privateTemp), std::vector<std::string>());
    std::u16string target = Wide(work + "/x");
    EXPECT_EQ(AS3_DownloadFileTo(connection, u"/a", target.c_str(), 3, nullptr, 0), -1);
    EXPECT_EQ(AS3_DownloadFileTo(nullptr, u"/a", target.c_str(), 1, nullptr, 0), -1);
    EXPECT_EQ(AS3_UploadFile(connection, u"/a", nullptr, nullptr, 0), -1);
    EXPECT_EQ(AS3_DeleteFile(connection, u"/a", 3, 0, nullptr, 0), -1);
    EXPECT_EQ(AS3_CreateFolder(nullptr, u"/a"), -1);
    EXPECT_EQ(Upload("/a", work + "/does-not-exist"), -1);
    EXPECT_EQ(Entries(work), std::vector<std::string>());
    EXPECT_EQ(connection->callDepth, 0);
}

// A stop asked for by the progress callback ends the file in flight: a
// download leaves nothing, an upload leaves the object as it was.
TEST_F(TransferTest, StopDuringChunksOfOneFileEndsIt)
{
    std::string source = work + "/big.bin";
    std::string content = RandomBytes(6000000, 7);
    WriteFile(source, content);
    ASSERT_EQ(Upload("/one/big.bin", source), 0);
    Progress progress;
    progress.stopAt = 0;
    std::string target = work + "/copy.bin";
    EXPECT_EQ(DownloadTo("/one/big.bin", target, AS3_ITEM_FILE, &progress), 1);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(Entries(work), std::vector<std::string>{"big.bin"});
    std::string local;
    Progress again;
    again.stopAt = 0;
    EXPECT_EQ(Download("/one/big.bin", AS3_ITEM_FILE, &local, &again), 1);
    EXPECT_TRUE(local.empty());

    WriteFile(source, RandomBytes(6000000, 8));
    Progress upload;
    upload.stopAt = 0;
    EXPECT_EQ(Upload("/one/big.bin", source, &upload), 1);
    ASSERT_EQ(DownloadTo("/one/big.bin", target, AS3_ITEM_FILE), 0);
    EXPECT_TRUE(ReadFile(target) == content) << "the stored object changed";

    // A stop asked for while nothing runs does not stop the next operation.
    AS3_Abort(connection);
    EXPECT_EQ(DownloadTo("/one/big.bin", target, AS3_ITEM_FILE), 0);
}

// ---- folders ---------------------------------------------------------------------

TEST_F(TransferTest, FolderTreeRoundTripWithAwkwardNames)
{
    // Local names; the remote names are their remote forms.
    std::string tree = work + "/Photos";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    struct Item {
        std::string local;    // relative, "" content marks a folder when folder is set
        bool folder;
        std::string remote;   // expected key under /up/Photos
    } items[] = {
        {"a%3Ab.txt", false, "a:b.txt"},
        {"50%.txt", false, "50%.txt"},
        {"with blank.txt", false, "with blank.txt"},
        {"\xC3\x9C" "ber \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", false,
         "\xC3\x9C" "ber \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"},
        {"empty", true, "empty/"},
        {"sub dir", true, "sub dir/"},
        {"sub dir/deeper", true, "sub dir/deeper/"},
        {"sub dir/deeper/semi;colon & co.bin", false, "sub dir/deeper/semi;colon & co.bin"},
        {"sub dir/\xC3\xA9t\xC3\xA9", true, "sub dir/\xC3\xA9t\xC3\xA9/"},
    };
    std::map<std::string, std::string> expected;
    unsigned seed = 1;
    for (const Item &item : items) {
        std::string path = tree + "/" + item.local;
        if (item.folder) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        } else {
            WriteFile(path, RandomBytes(1000 * seed, seed));
            ++seed;
        }
    }
    ASSERT_EQ(Upload("/up/Photos", tree), 0);

    std::set<std::string> keys = Keys();
    std::set<std::string> expectedKeys = {"/up/", "/up/Photos/"};
    for (const Item &item : items)
        expectedKeys.insert("/up/Photos/" + item.remote);
    EXPECT_EQ(keys, expectedKeys);

    // Downloaded to a new folder, the tree comes back with the local forms.
    std::map<std::string, std::string> before, after;
    Snapshot(tree, "", &before);
    std::string target = work + "/Back";
    ASSERT_EQ(DownloadTo("/up/Photos", target, 2), 0);
    Snapshot(target, "", &after);
    EXPECT_EQ(after, before);

    std::string local;
    ASSERT_EQ(Download("/up/Photos", 2, &local), 0);
    std::map<std::string, std::string> viaTemp;
    Snapshot(local, "", &viaTemp);
    EXPECT_EQ(viaTemp, before);
    Release(local);

    // An empty remote folder gives an empty local folder.
    std::string emptyTarget = work + "/EmptyBack";
    ASSERT_EQ(DownloadTo("/up/Photos/empty", emptyTarget, 2), 0);
    EXPECT_TRUE(Exists(emptyTarget));
    EXPECT_EQ(Entries(emptyTarget), std::vector<std::string>());
}

TEST_F(TransferTest, LinkBackToAnOuterFolderIsNotWalkedAgain)
{
    // Links are followed (a linked file is stored with its content), but a
    // link that leads back into a folder being uploaded would never end.
    std::string tree = work + "/Loop";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    WriteFile(tree + "/a.txt", "alpha");
    WriteFile(work + "/outside.txt", "linked content");
    ASSERT_EQ(symlink("..", (tree + "/sub/back").c_str()), 0);
    ASSERT_EQ(symlink(tree.c_str(), (tree + "/sub/absolute").c_str()), 0);
    ASSERT_EQ(symlink((work + "/outside.txt").c_str(), (tree + "/sub/file-link").c_str()), 0);

    ASSERT_EQ(Upload("/loop", tree), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/loop/", "/loop/a.txt", "/loop/sub/",
                                             "/loop/sub/file-link"}));
    std::string back = work + "/back.txt";
    ASSERT_EQ(DownloadTo("/loop/sub/file-link", back, 1), 0);
    EXPECT_EQ(ReadFile(back), "linked content");
}

TEST_F(TransferTest, FolderDownloadOntoAnExistingFolderLeavesIt)
{
    std::string source = work + "/f.txt";
    WriteFile(source, "f");
    ASSERT_EQ(Upload("/exists/f.txt", source), 0);
    std::string target = work + "/Target";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    WriteFile(target + "/mine.txt", "mine");
    EXPECT_EQ(DownloadTo("/exists", target, 2), -1);
    EXPECT_EQ(Entries(target), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(ReadFile(target + "/mine.txt"), "mine");
}

class StopTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string tree = work + "/src";
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        for (int i = 0; i < 6; ++i)
            WriteFile(tree + "/f" + std::to_string(i) + ".txt", RandomBytes(3000, i));
        ASSERT_EQ(Upload("/stop", tree), 0);
        RemoveTree(tree);
    }
};

TEST_F(StopTest, CallbackZeroStopsFolderDownloadAndLeavesNothing)
{
    Progress progress;
    progress.stopAt = 2;
    std::string target = work + "/Stopped";
    EXPECT_EQ(DownloadTo("/stop", target, 2, &progress), 1);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(Entries(work), std::vector<std::string>());
    // The stop came between files: exactly the files reported were fetched.
    std::set<int32_t> indexes;
    for (const Report &r : progress.reports)
        indexes.insert(r.index);
    EXPECT_LE(indexes.size(), 3u);

    Progress again;
    again.stopAt = 0;
    std::string local;
    EXPECT_EQ(Download("/stop", 2, &local, &again), 1);
    EXPECT_TRUE(local.empty());
}

// What comes into the new folder tree while it downloads is not the
// download's: a stop removes the files and folders the download made, and
// leaves the user's file, a file put in place of a downloaded one, and the
// folders that hold them.
TEST_F(TransferTest, StoppedFolderDownloadLeavesWhatTheUserPutThere)
{
    std::string tree = work + "/src";
    for (const char *folder : {"", "/sub", "/other"})
        ASSERT_EQ(mkdir((tree + folder).c_str(), 0755), 0);
    for (const char *file : {"/a.txt", "/b.txt", "/sub/c.txt", "/sub/d.txt", "/other/e.txt"})
        WriteFile(tree + file, RandomBytes(3000, file[1]));
    ASSERT_EQ(Upload("/made", tree), 0);
    RemoveTree(tree);

    std::string target = work + "/Made";
    std::string replaced;
    Progress progress;
    progress.hook = [&](size_t number) {
        // At the fourth file of five the user replaces the first and adds
        // one of their own; the download then stops.
        if (progress.reports[number].index != 3 || progress.stopAt >= 0)
            return;
        replaced = progress.reports.front().local;
        WriteFile(replaced + ".new", "replaced");
        ASSERT_EQ(rename((replaced + ".new").c_str(), replaced.c_str()), 0);
        WriteFile(target + "/mine.txt", "mine");
        progress.stopAt = static_cast<int>(number);
    };
    ASSERT_EQ(DownloadTo("/made", target, 2, &progress), 1);
    ASSERT_EQ(replaced.compare(0, target.size() + 1, target + "/"), 0) << replaced;

    std::map<std::string, std::string> expected = {{"/mine.txt", "4:"}};
    std::string relative = replaced.substr(target.size());
    expected[relative] = "8:";
    for (size_t slash = relative.rfind('/'); slash > 0; slash = relative.rfind('/', slash - 1))
        expected[relative.substr(0, slash)] = "/";
    std::map<std::string, std::string> left;
    Snapshot(target, "", &left);
    for (auto &entry : left)
        if (entry.second != "/")
            entry.second = entry.second.substr(0, entry.second.find(':') + 1);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadFile(target + "/mine.txt"), "mine");
    EXPECT_EQ(ReadFile(replaced), "replaced");
}

TEST_F(StopTest, AbortFromAnotherThreadBetweenFiles)
{
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false, aborted = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return asked; });
        AS3_Abort(connection);
        aborted = true;
        changed.notify_all();
    });
    Progress progress;
    progress.hook = [&](size_t) {
        // At the first report of the second file, let the other thread stop
        // the download and wait until it has.
        if (progress.reports.back().index != 1 || asked)
            return;
        std::unique_lock<std::mutex> guard(lock);
        asked = true;
        changed.notify_all();
        changed.wait(guard, [&] { return aborted; });
    };
    std::string target = work + "/Aborted";
    int result = DownloadTo("/stop", target, 2, &progress);
    if (!asked) {
        std::unique_lock<std::mutex> guard(lock);
        asked = true;
        changed.notify_all();
    }
    other.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(Exists(target));
    int32_t highest = 0;
    for (const Report &r : progress.reports)
        highest = std::max(highest, r.index);
    EXPECT_EQ(highest, 1);
}

// ---- many files, several requests at once ---------------------------------------

// A folder of many small files, a sub-folder, an empty folder and a file
// larger than one range goes up, comes back and goes away whole, whether
// one request or eight are in flight: every folder's marker, no deletion
// marker left, each item reported once and in the order of the file index
// (a folder before what it holds), and a stop half-way through a download
// leaves nothing.
TEST_F(TransferTest, ManyFilesRoundTripInOrderAtAnyParallelism)
{
    const int64_t savedRange = g_rangeBytes;
    g_rangeBytes = 64 * 1024;
    std::string tree = work + "/Many";
    for (const char *folder : {"", "/sub", "/empty"})
        ASSERT_EQ(mkdir((tree + folder).c_str(), 0755), 0);
    for (int i = 0; i < 60; ++i)
        WriteFile(tree + "/f" + std::to_string(i) + ".txt", RandomBytes(100 + i, i));
    for (int i = 0; i < 30; ++i)
        WriteFile(tree + "/sub/g" + std::to_string(i), RandomBytes(3000, 100 + i));
    WriteFile(tree + "/large.bin", RandomBytes(200 * 1024, 7));
    std::map<std::string, std::string> source;
    Snapshot(tree, "", &source);

    for (int parallel : {1, 8}) {
        SCOPED_TRACE(parallel);
        ASSERT_EQ(AS3_SetParallelRequests(connection, parallel), 1);
        ASSERT_EQ(bucket->Put("del:/up/Many/f3.txt", ""), 200u);
        ASSERT_EQ(bucket->Put("del:/up/Many/sub/g4", ""), 200u);
        AS3_BeginUploadTransaction(connection);
        Progress up;
        ASSERT_EQ(Upload("/up/Many", tree, &up), 0);
        std::set<std::string> keys = Keys();
        for (const char *marker : {"/up/", "/up/Many/", "/up/Many/sub/", "/up/Many/empty/"})
            EXPECT_TRUE(keys.count(marker)) << marker;
        EXPECT_EQ(keys.size(), 4u + 91u);
        for (const std::string &key : keys)
            EXPECT_NE(key.compare(0, 4, "del:"), 0) << key;

        // Reports in the order of the file index; a folder's before its files'.
        std::map<std::string, int32_t> firstIndex;
        for (size_t i = 0; i < up.reports.size(); ++i) {
            if (i > 0)
                EXPECT_GE(up.reports[i].index, up.reports[i - 1].index);
            firstIndex.emplace(up.reports[i].remote, up.reports[i].index);
        }
        EXPECT_EQ(firstIndex.size(), 3u + 91u);
        EXPECT_LT(firstIndex["/up/Many/sub"], firstIndex["/up/Many/sub/g0"]);

        std::string back = work + "/back";
        Progress down;
        ASSERT_EQ(DownloadTo("/up/Many", back, AS3_ITEM_FOLDER, &down), 0);
        std::map<std::string, std::string> fetched;
        Snapshot(back, "", &fetched);
        EXPECT_EQ(fetched, source);
        std::set<std::string> reported;
        for (size_t i = 0; i < down.reports.size(); ++i) {
            if (i > 0)
                EXPECT_GE(down.reports[i].index, down.reports[i - 1].index);
            reported.insert(down.reports[i].local);
            EXPECT_TRUE(Exists(down.reports[i].local)) << down.reports[i].local;
        }
        EXPECT_EQ(reported.size(), 91u);
        RemoveTree(back);

        Progress stopped;
        stopped.stopAt = 20;
        EXPECT_EQ(DownloadTo("/up/Many", back, AS3_ITEM_FOLDER, &stopped), 1);
        EXPECT_FALSE(Exists(back));
        EXPECT_EQ(Entries(work), std::vector<std::string>{"Many"});

        Progress gone;
        ASSERT_EQ(Delete("/up/Many", AS3_ITEM_FOLDER, 1, &gone), 0);
        EXPECT_EQ(gone.reports.size(), 3u + 91u);
        EXPECT_EQ(Keys(), (std::set<std::string>{"/up/", "del:/up/Many/"}));
        bucket->DeleteMany(bucket->AllKeys());
    }
    g_rangeBytes = savedRange;
}

// ---- names that meet locally ------------------------------------------------------

// Remote a:b and a%3Ab both have the local name a%3Ab: inside a folder
// download every item is new, so the second fails the download instead of
// replacing the first, and nothing of the download is left.
TEST_F(TransferTest, TwoRemoteNamesWithOneLocalNameFailTheFolderDownload)
{
    struct Case {
        const char *folder;
        std::vector<std::string> keys;
    } cases[] = {
        {"/same", {"/same/a:b", "/same/a%3Ab"}},
        {"/kinds", {"/kinds/x:y/inner.txt", "/kinds/x%3Ay"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        for (const std::string &key : c.keys) {
            std::string source = work + "/src";
            WriteFile(source, "content of " + key);
            ASSERT_EQ(Upload(key, source), 0);
            unlink(source.c_str());
        }
        std::string target = work + "/Back";
        EXPECT_EQ(DownloadTo(c.folder, target, AS3_ITEM_FOLDER), -1);
        EXPECT_EQ(Entries(work), std::vector<std::string>());
        std::string local;
        EXPECT_EQ(Download(c.folder, AS3_ITEM_FOLDER, &local), -1);
        EXPECT_TRUE(local.empty());
    }
    // A single file still replaces what is at its target.
    std::string target = work + "/a%3Ab";
    WriteFile(target, "old");
    ASSERT_EQ(DownloadTo("/same/a:b", target, AS3_ITEM_FILE), 0);
    EXPECT_EQ(ReadFile(target), "content of /same/a:b");
}

// Without the right to pass over permission bits (as root has), so that a
// folder of mode 000 cannot be read; restored when the scope ends.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        struct __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (changed_)
            syscall(SYS_capset, &header_, saved_);
    }

private:
    struct __user_cap_header_struct header_ = {};
    struct __user_cap_data_struct saved_[2] = {};
    bool changed_ = false;
};

// A folder upload fails before any of a folder's entries is sent when two
// entries get one remote name, when an entry's remote name is one that no
// download could give back, or when the folder cannot be read.
TEST_F(TransferTest, FolderUploadRefusesNamesAndUnreadableFolders)
{
    struct Case {
        const char *name;
        std::vector<std::string> files;   // under the folder; "dir/" makes a folder
    } cases[] = {
        {"one remote name twice", {"a:b", "a%3Ab"}},
        {"dots", {"ok.txt", "%2E%2E"}},
        {"one dot", {"%2E"}},
        {"a slash", {"a%2Fb"}},
        {"a backslash", {"report\\q1.txt"}},
        {"an escaped backslash", {"a%5Cb"}},
        {"unreadable folder", {"ok.txt", "locked/", "locked/inner.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string tree = work + "/Tree";
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        for (const std::string &file : c.files) {
            std::string path = tree + "/" + file;
            if (file.back() == '/')
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            else
                WriteFile(path, "x");
        }
        std::string locked = tree + "/locked";
        bool hasLocked = Exists(locked);
        if (hasLocked) {
            ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        }
        {
            WithoutPermissionOverride scope;
            EXPECT_EQ(Upload("/up/Tree", tree), -1);
        }
        if (hasLocked) {
            chmod(locked.c_str(), 0755);
            // Only what came before the unreadable folder was stored.
            EXPECT_EQ(Keys().count("/up/Tree/locked/inner.txt"), 0u);
        } else {
            EXPECT_EQ(Keys(), std::set<std::string>());
        }
        RemoveTree(tree);
        bucket->DeleteMany(bucket->AllKeys());
    }
}

// Pipes, sockets, devices and links that lead nowhere inside a folder are
// passed over; as the item itself they fail the upload before anything
// changes remotely.
TEST_F(TransferTest, SpecialFilesArePassedOverInFoldersAndRefusedAlone)
{
    std::string tree = work + "/Tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    WriteFile(tree + "/a.txt", "a");
    ASSERT_EQ(mkfifo((tree + "/pipe").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socketPath = tree + "/socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(symlink("/dev/null", (tree + "/device").c_str()), 0);
    ASSERT_EQ(symlink("user@host.1234:1", (tree + "/.#a.txt").c_str()), 0);  // an editor's lock

    ASSERT_EQ(Upload("/sp/Tree", tree), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/sp/", "/sp/Tree/", "/sp/Tree/a.txt"}));
    bucket->DeleteMany(bucket->AllKeys());

    for (const char *name : {"pipe", "socket", "device", ".#a.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Upload(std::string("/alone/") + name, tree + "/" + name), -1);
        EXPECT_EQ(Keys(), std::set<std::string>());
    }
    close(sock);
}

// A file written to while it is sent fails its upload, and no object is
// stored cut to the length it had when the upload began.
// A file written to while it is sent fails its upload, and nothing is
// stored: what was read may mix the old bytes and the new, also when the
// length stays the same.
TEST_F(TransferTest, FileWrittenDuringItsUploadFails)
{
    const struct Case {
        const char *name;
        off_t offset;   // where the write lands; -1: appended
        size_t length;
    } cases[] = {
        {"grows", -1, 4},
        {"rewritten whole in place", 0, 600000},
        {"rewritten at its end", 599000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = work + "/changing.bin";
        WriteFile(source, RandomBytes(600000, 11));
        std::string remote = std::string("/change/") + c.name;
        Progress progress;
        progress.hook = [&](size_t number) {
            if (number != 0)
                return;
            int fd = open(source.c_str(), O_WRONLY | (c.offset < 0 ? O_APPEND : 0));
            ASSERT_GE(fd, 0);
            std::string bytes = RandomBytes(c.length, 12);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), c.offset < 0 ? 0 : c.offset),
                      static_cast<ssize_t>(bytes.size()));
            close(fd);
        };
        EXPECT_EQ(Upload(remote, source, &progress), -1);
        std::string body;
        EXPECT_EQ(bucket->Get(remote, &body), 404u);
    }
}

// ---- markers ---------------------------------------------------------------------

TEST_F(TransferTest, ParentMarkersOncePerTransactionAndDeletionMarkersRemoved)
{
    std::string source = work + "/a.txt";
    WriteFile(source, "content");
    ASSERT_EQ(bucket->Put("del:/m/sub/a.txt", ""), 200u);
    ASSERT_EQ(bucket->Put("del:/m/sub/", ""), 200u);
    ASSERT_EQ(bucket->Put("del:/m/", ""), 200u);

    AS3_BeginUploadTransaction(connection);
    connection->fileIndex = 10;
    ASSERT_EQ(Upload("/m/sub/a.txt", source), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/m/", "/m/sub/", "/m/sub/a.txt"}));
    // Markers /m/sub/ and /m/ (each a deletion-marker removal and a PUT),
    // then the file's own removal and PUT: six requests, counted on.
    EXPECT_EQ(connection->fileIndex, 16);

    // Within the transaction the markers are not made again.
    ASSERT_EQ(bucket->Delete("/m/"), 204u);
    ASSERT_EQ(bucket->Delete("/m/sub/"), 204u);
    ASSERT_EQ(Upload("/m/sub/b.txt", source), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/m/sub/a.txt", "/m/sub/b.txt"}));
    EXPECT_EQ(connection->fileIndex, 18);

    // Letter case makes a new entry of the folder table.
    ASSERT_EQ(Upload("/M/sub/c.txt", source), 0);
    EXPECT_TRUE(Keys().count("/M/sub/"));
    EXPECT_TRUE(Keys().count("/M/"));

    AS3_BeginUploadTransaction(connection);
    ASSERT_EQ(Upload("/m/sub/d.txt", source), 0);
    EXPECT_TRUE(Keys().count("/m/"));
    EXPECT_TRUE(Keys().count("/m/sub/"));
}

// Folders whose names differ only in letter case each get their markers in
// one transaction, and each loses its deletion marker, whatever their hashes.
TEST_F(TransferTest, ParentMarkersOfFoldersDifferingInCase)
{
    std::string source = work + "/a.txt";
    WriteFile(source, "content");
    ASSERT_EQ(bucket->Put("del:/work/", ""), 200u);
    AS3_BeginUploadTransaction(connection);
    ASSERT_EQ(Upload("/WORK/notes/a.txt", source), 0);
    ASSERT_EQ(Upload("/work/notes/b.txt", source), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/WORK/", "/WORK/notes/", "/WORK/notes/a.txt",
                                             "/work/", "/work/notes/", "/work/notes/b.txt"}));
}

TEST_F(TransferTest, RawKeysAndMarkerPathsGetNoParents)
{
    std::string source = work + "/a.txt";
    WriteFile(source, "raw");
    ASSERT_EQ(bucket->Put("del:/rawkey", ""), 200u);
    ASSERT_EQ(Upload("rawkey", source), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"rawkey", "del:/rawkey"}));

    ASSERT_EQ(Upload("/p/q/", source), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"rawkey", "del:/rawkey", "/p/q/"}));
}

TEST_F(TransferTest, UploadStopsAtTheFolderReport)
{
    std::string tree = work + "/Tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    WriteFile(tree + "/a.txt", "a");
    Progress progress;
    progress.stopAt = 0;
    EXPECT_EQ(Upload("/t/Tree", tree, &progress), 1);
    EXPECT_EQ(Keys(), std::set<std::string>());
    ASSERT_EQ(progress.reports.size(), 1u);
    EXPECT_EQ(progress.reports[0].remote, "/t/Tree");
    EXPECT_EQ(progress.reports[0].local, tree);
    EXPECT_EQ(progress.reports[0].done, 0);
    EXPECT_EQ(progress.reports[0].total, 0);
}

TEST_F(TransferTest, DeleteWritesMarkers)
{
    struct Case {
        std::string key;
        int marker;
        std::set<std::string> after;
    } cases[] = {
        {"/d/a.txt", 1, {"del:/d/a.txt"}},
        {"/d/b.txt", 0, {}},
        {"abc", 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(bucket->Put(c.key, "x"), 200u);
        EXPECT_EQ(Delete(c.key, 1, c.marker), 0);
        EXPECT_EQ(Keys(), c.after);
        bucket->DeleteMany(bucket->AllKeys());
    }
}

TEST_F(TransferTest, FolderDeleteGoesInDescendingKeyOrder)
{
    for (const char *key : {"/docs/", "/docs/a.txt", "/docs/sub/", "/docs/sub/b.txt", "/docsx"})
        ASSERT_EQ(bucket->Put(key, "x"), 200u);
    Progress progress;
    connection->fileIndex = 50;
    ASSERT_EQ(Delete("/docs", 2, 1, &progress), 0);
    std::vector<std::string> order;
    for (const Report &r : progress.reports) {
        order.push_back(r.remote);
        EXPECT_FALSE(r.hasLocal);
        EXPECT_EQ(r.done, 0);
        EXPECT_EQ(r.total, 0);
        EXPECT_EQ(r.index, static_cast<int32_t>(order.size() - 1));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/docs/sub/b.txt", "/docs/sub/", "/docs/a.txt",
                                               "/docs/"}));
    EXPECT_EQ(Keys(), (std::set<std::string>{"/docsx", "del:/docs/"}));

    // A folder with nothing in it still gets its marker.
    EXPECT_EQ(Delete("/nothing", 2, 1), 0);
    EXPECT_TRUE(Keys().count("del:/nothing/"));
}

TEST_F(TransferTest, FolderDeleteStoppedAtTheFirstReport)
{
    for (const char *key : {"/s/", "/s/a.txt"})
        ASSERT_EQ(bucket->Put(key, "x"), 200u);
    Progress progress;
    progress.stopAt = 0;
    EXPECT_EQ(Delete("/s", 2, 1, &progress), 1);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/s/", "/s/a.txt"}));
}

// Keys another tool stored with a backslash go with their folder: each listed
// key is deleted as it stands, not as the slash key a remote path makes of it.
TEST_F(TransferTest, FolderDeleteRemovesKeysHoldingABackslash)
{
    ASSERT_EQ(bucket->Put("/docs/", ""), 200u);
    ASSERT_EQ(bucket->PutExact("/docs/a\\b.txt", "x"), 200u);
    ASSERT_EQ(bucket->PutExact("/docs/sub\\", "x"), 200u);
    ASSERT_EQ(bucket->Put("/docs/a/b.txt", "keep"), 200u);
    ASSERT_EQ(Keys(), (std::set<std::string>{"/docs/", "/docs/a\\b.txt", "/docs/a/b.txt",
                                             "/docs/sub\\"}));
    ASSERT_EQ(Delete("/docs/a", 2, 0), 0);
    // The sibling folder's keys stay: only the folder named went.
    EXPECT_EQ(Keys(), (std::set<std::string>{"/docs/", "/docs/a\\b.txt", "/docs/sub\\"}));
    ASSERT_EQ(Delete("/docs", 2, 1), 0);
    EXPECT_EQ(Keys(), std::set<std::string>{"del:/docs/"});
}

// A backslash in a remote path parts it as a slash does, wherever it stands:
// the folder deleted is the one whose marker is written, and the markers
// written and removed are those of the path the request reaches.
TEST_F(TransferTest, BackslashPathsAddressTheirSlashPaths)
{
    for (const char *key : {"/docs/", "/docs/sub/", "/docs/sub/a.txt", "/docs/b.txt"})
        ASSERT_EQ(bucket->Put(key, "x"), 200u);
    EXPECT_EQ(Delete("/docs\\sub", 2, 1), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/docs/", "/docs/b.txt", "del:/docs/sub/"}));
    EXPECT_EQ(Delete("\\docs\\b.txt", 1, 1), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/docs/", "del:/docs/sub/", "del:/docs/b.txt"}));
    EXPECT_EQ(Delete("\\docs", 2, 1), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"del:/docs/sub/", "del:/docs/b.txt", "del:/docs/"}));

    std::string source = work + "/b.txt";
    WriteFile(source, "again");
    ASSERT_EQ(Upload("\\docs\\b.txt", source), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"del:/docs/sub/", "/docs/", "/docs/b.txt"}));
    EXPECT_EQ(CreateFolder("/docs\\new\\"), 0);
    EXPECT_TRUE(Keys().count("/docs/new/"));
    EXPECT_EQ(Keys().count("/docs/new//"), 0u);

    // The calls that list a folder list the one its slash path names.
    std::u16string folder = Wide("\\docs");
    EXPECT_EQ(AS3_GetFileCount(connection, folder.c_str(), AS3_ITEM_FOLDER, 0), 1);
    std::string target = work + "/got";
    ASSERT_EQ(DownloadTo("\\docs", target, AS3_ITEM_FOLDER), 0);
    EXPECT_EQ(ReadFile(target + "/b.txt"), "again");
}

TEST_F(TransferTest, CreateFolderStoresOneMarker)
{
    ASSERT_EQ(bucket->Put("del:/docs/", ""), 200u);
    EXPECT_EQ(CreateFolder("/docs"), 0);
    EXPECT_EQ(Keys(), std::set<std::string>{"/docs/"});
    EXPECT_EQ(CreateFolder("/docs/"), 0);
    EXPECT_EQ(Keys(), std::set<std::string>{"/docs/"});
    EXPECT_EQ(CreateFolder("/a/b"), 0);
    EXPECT_EQ(Keys(), (std::set<std::string>{"/docs/", "/a/b/"}));
    std::string raw = "unset";
    ASSERT_EQ(bucket->Get("/a/b/", &raw), 200u);
    EXPECT_EQ(raw, "");
}

// ---- scripted servers ------------------------------------------------------------

// transfers_listing.py on a free loopback port, stopped by its process id.
class ListingServer {
public:
    ListingServer() { pid = StartPortServer("transfers_listing.py", {}, &port); }
    ~ListingServer() { StopPortServer(pid); }
    pid_t pid = 0;
    int port = 0;
};

class ScriptedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = NewConnection();
        connection->accessKeyId = g_strdup("AKFIXTURE");
        connection->secretAccessKey = g_strdup("secret");
        connection->bucket = g_strdup("fixture");
        std::string key = MakeContentKey();
        connection->contentKey = static_cast<char *>(g_malloc0(96));
        std::copy(key.begin(), key.end(), connection->contentKey);
        char pattern[] = "/tmp/transfers-scripted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
    }
    void TearDown() override
    {
        FreeConnection(connection);
        RemoveTree(work);
        EXPECT_EQ(Entries(g_privateTemp), std::vector<std::string>());
    }
    AS3_Connection *connection = nullptr;
    std::string work;
};

TEST_F(ScriptedTest, HostileListingNamesAreRefused)
{
    ListingServer server;
    ASSERT_NE(server.port, 0);
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(server.port));

    // The control: a plain name downloads.
    std::string good = work + "/ok";
    std::u16string goodWide = Wide(good);
    ASSERT_EQ(AS3_DownloadFileTo(connection, u"/ok", goodWide.c_str(), 2, nullptr, 0), 0);
    EXPECT_EQ(Entries(good), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(ReadFile(good + "/good.txt").size(), 5u);

    for (const char *folder : {"/dots", "/dotfile", "/dot", "/blank"}) {
        SCOPED_TRACE(folder);
        std::string target = work + "/inner/target";
        ASSERT_EQ(mkdir((work + "/inner").c_str(), 0755), 0);
        std::u16string remote = Wide(folder), local = Wide(target);
        EXPECT_EQ(AS3_DownloadFileTo(connection, remote.c_str(), local.c_str(), 2, nullptr, 0),
                  -1);
        EXPECT_EQ(Entries(work + "/inner"), std::vector<std::string>());
        AS3_WChar *path = nullptr;
        EXPECT_EQ(AS3_DownloadFile(connection, remote.c_str(), 2, &path, nullptr, 0), -1);
        EXPECT_EQ(path, nullptr);
        EXPECT_EQ(Entries(g_privateTemp), std::vector<std::string>());
        RemoveTree(work + "/inner");
        EXPECT_EQ(Entries(work), std::vector<std::string>{"ok"});
    }
}

// A folder download checks each file's bytes against an ETag that is the MD5
// of what the storage stored: a bit flipped on the way fails the download
// and leaves nothing of it.
TEST_F(ScriptedTest, FolderDownloadRefusesBytesThatDifferFromTheirEtag)
{
    ListingServer server;
    ASSERT_NE(server.port, 0);
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(server.port));
    for (int32_t parallel : {1, 8}) {
        SCOPED_TRACE(parallel);
        ASSERT_EQ(AS3_SetParallelRequests(connection, parallel), 1);
        std::string target = work + "/flipped";
        std::u16string local = Wide(target);
        EXPECT_EQ(AS3_DownloadFileTo(connection, u"/flipped", local.c_str(), 2, nullptr, 0), -1);
        EXPECT_EQ(Entries(work), std::vector<std::string>());
        AS3_WChar *cause = AS3_GetLastFailure();
        ASSERT_NE(cause, nullptr);
        g_autofree char *text = WideToUtf8(cause);
        AS3_Free(cause);
        EXPECT_NE(strstr(text, "differ from those the storage stored"), nullptr) << text;
    }
}

// multi_delete.py on a free loopback port, logging to a file.
class MultiDeleteServer {
public:
    explicit MultiDeleteServer(const std::string &log)
    {
        pid = StartPortServer("multi_delete.py", {log}, &port);
    }
    ~MultiDeleteServer() { StopPortServer(pid); }
    pid_t pid = 0;
    int port = 0;
};

// A folder deletion deletes the folder's keys with multi-object deletes;
// where the server refuses those it deletes them one by one, and where it
// answers an error for a key the deletion fails and leaves no deletion
// marker. No key outside the folder is ever sent, the key object least of
// all.
TEST_F(ScriptedTest, FolderDeleteWithMultiObjectDeletes)
{
    struct Case {
        const char *folder;
        int result;
        bool singleDeletes;
        bool marker;
    } cases[] = {
        {"/whole", 0, false, true},
        {"/refuse", 0, true, true},
        {"/partial", -1, false, false},
    };
    std::string log = work + "/requests.log";
    MultiDeleteServer server(log);
    ASSERT_NE(server.port, 0);
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(server.port));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = c.folder;
        unlink(log.c_str());
        connection->multiDeleteRefused = false;
        std::u16string remote = Wide(folder);
        EXPECT_EQ(AS3_DeleteFile(connection, remote.c_str(), AS3_ITEM_FOLDER, 1, nullptr, 0),
                  c.result);

        std::vector<std::string> lines;
        std::string text = ReadFile(log);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        size_t posts = 0;
        std::set<std::string> batched, single;
        bool marker = false;
        for (const std::string &line : lines) {
            posts += line.rfind("POST /fixture/?delete", 0) == 0 ? 1 : 0;
            if (line.rfind("KEY ", 0) == 0)
                batched.insert(line.substr(4));
            if (line.rfind("DELETE /fixture/", 0) == 0)
                single.insert(line.substr(16));
            marker = marker || line == "PUT /fixture/del:" + folder + "/";
        }
        std::set<std::string> expected;
        for (const char *name : {"/", "/a.txt", "/locked.txt", "/sub/", "/sub/b.txt"})
            expected.insert(folder + name);
        EXPECT_EQ(posts, 1u);
        if (!c.singleDeletes)
            EXPECT_EQ(batched, expected);
        // Single deletions go out escaped: compare what they name.
        std::set<std::string> singleKeys;
        for (const std::string &path : single) {
            g_autofree char *key = g_uri_unescape_string(path.c_str(), nullptr);
            singleKeys.insert(key ? key : "");
        }
        EXPECT_EQ(singleKeys, c.singleDeletes ? expected : std::set<std::string>());
        EXPECT_EQ(marker, c.marker);
        for (const std::string &outside : {folder + "x", std::string("auth:key")}) {
            EXPECT_EQ(batched.count(outside), 0u) << outside;
            EXPECT_EQ(singleKeys.count(outside), 0u) << outside;
        }
    }
}

// The key object is never deleted by the deletion of many keys.
TEST_F(ScriptedTest, DeletionOfManyKeysRefusesTheKeyObject)
{
    std::string log = work + "/keyobject.log";
    MultiDeleteServer server(log);
    ASSERT_NE(server.port, 0);
    ScopedEndpoint endpoint("127.0.0.1:" + std::to_string(server.port));
    EXPECT_EQ(DeleteKeys(connection, {"/whole/a.txt", "auth:key"}), -1);
    EXPECT_EQ(ReadFile(log), "");
}

// A server that sends part of a body and then goes quiet; the stall limit is
// short so that the transfer is given up quickly.
class StallTest : public ScriptedTest {
protected:
    void SetUp() override
    {
        ScriptedTest::SetUp();
        server.reset(new FixtureServer("stall"));
        ASSERT_TRUE(server->Running());
        endpoint.reset(new ScopedEndpoint(server->Endpoint()));
        saved = g_stallWaitMs;
        g_stallWaitMs = 300;
    }
    void TearDown() override
    {
        g_stallWaitMs = saved;
        endpoint.reset();
        server.reset();
        ScriptedTest::TearDown();
    }
    std::unique_ptr<FixtureServer> server;
    std::unique_ptr<ScopedEndpoint> endpoint;
    int saved = 0;
};

TEST_F(StallTest, StallMidBodyLeavesNoLocalFile)
{
    std::string existing = work + "/existing.txt";
    WriteFile(existing, "keep me");
    std::u16string existingWide = Wide(existing);
    EXPECT_EQ(AS3_DownloadFileTo(connection, u"/s/a.bin", existingWide.c_str(), 1, nullptr, 0),
              -1);
    EXPECT_EQ(ReadFile(existing), "keep me");

    std::u16string fresh = Wide(work + "/fresh.bin");
    EXPECT_EQ(AS3_DownloadFileTo(connection, u"/s/a.bin", fresh.c_str(), 1, nullptr, 0), -1);
    EXPECT_EQ(Entries(work), std::vector<std::string>{"existing.txt"});

    AS3_WChar *path = nullptr;
    EXPECT_EQ(AS3_DownloadFile(connection, u"/s/a.bin", 1, &path, nullptr, 0), -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(Entries(g_privateTemp), std::vector<std::string>());
}

// The plain text of a part of an object is overwritten before it goes: a
// second name given to the file while it downloads finds it emptied. The
// temporary file beside a target is written through the descriptor that
// made it, never opened again by its name.
// A body that stops coming is left at once when another thread asks for a
// stop, long before the stall limit.
TEST_F(StallTest, AbortEndsARequestInFlightWithinASecond)
{
    g_stallWaitMs = 10000;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        AS3_Abort(connection);
    });
    gint64 start = g_get_monotonic_time();
    std::u16string target = Wide(work + "/dripped.bin");
    int result = AS3_DownloadFileTo(connection, u"/s/a.bin", target.c_str(), AS3_ITEM_FILE,
                                    nullptr, 0);
    gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
    other.join();
    EXPECT_EQ(result, 1);
    EXPECT_LT(elapsedMs, 1300);
    EXPECT_EQ(Entries(work), std::vector<std::string>());
}

TEST_F(StallTest, PartOfAFileIsOverwrittenAndTheTemporaryFileOpenedOnce)
{
    std::string peek = work + "/peek";
    Progress progress;
    progress.hook = [&](size_t number) {
        if (number == 0) {
            EXPECT_EQ(link(progress.reports[0].local.c_str(), peek.c_str()), 0);
        }
    };
    AS3_WChar *path = nullptr;
    EXPECT_EQ(AS3_DownloadFile(connection, u"/s/a.bin", AS3_ITEM_FILE, &path, RecordProgress,
                               reinterpret_cast<intptr_t>(&progress)),
              -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(ReadFile(peek), "") << "the 100 bytes received were left in the clear";
    unlink(peek.c_str());

    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, work.c_str(), IN_OPEN), 0);
    Progress toPath;
    toPath.hook = [&](size_t number) {
        for (const std::string &name : Entries(work))
            if (number == 0 && name.compare(0, 12, ".AS3Download") == 0) {
                EXPECT_EQ(link((work + "/" + name).c_str(), peek.c_str()), 0);
            }
    };
    std::u16string target = Wide(work + "/target.bin");
    EXPECT_EQ(AS3_DownloadFileTo(connection, u"/s/a.bin", target.c_str(), AS3_ITEM_FILE,
                                 RecordProgress, reinterpret_cast<intptr_t>(&toPath)),
              -1);
    int opens = 0;
    alignas(struct inotify_event) char events[8192];
    ssize_t length;
    while ((length = read(watch, events, sizeof events)) > 0)
        for (char *p = events; p < events + length;) {
            const struct inotify_event *event = reinterpret_cast<struct inotify_event *>(p);
            if (event->len > 0 && std::string(event->name).compare(0, 12, ".AS3Download") == 0)
                ++opens;
            p += sizeof(struct inotify_event) + event->len;
        }
    close(watch);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(ReadFile(peek), "");
    EXPECT_EQ(Entries(work), std::vector<std::string>{"peek"});
}

}  // namespace
