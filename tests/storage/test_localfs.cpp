// Local side of the transfers without a server: secure removal (never
// through a symbolic link, never outside the tree), temporary folders and
// files, and the progress chunk functions.
#include "internal.h"
#include "local_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

// Test bytes that can be made again from the same length and seed. The multiplier 131 is odd, so
// the first term repeats after 256 bytes; adding i >> 8 shifts the next block by one, so a block
// that is lost or swapped shows in a comparison. With seed 1, byte 0 is 7, byte 1 is 138 and byte
// 256 is 8.
std::string Pattern(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// A scratch folder that holds the tree under test and, beside it, an
// "outside" folder that removal must never touch.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/transfers-localfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Set before the two sub-folders are made, so that TearDown knows what to remove even if
        // one of those steps fails.
        root = pattern;
        tree = root + "/tree";
        outside = root + "/outside";
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    }
    void TearDown() override { RemoveTree(root); }
    std::string root, tree, outside;
};

using SecureDeleteTest = ScratchTest;

TEST_F(SecureDeleteTest, FileIsEmptiedThenRemoved)
{
    // An open descriptor keeps the inode alive, so the state the removal left
    // in the file itself can be seen afterwards.
    std::string file = tree + "/data.bin";
    WriteFile(file, Pattern(2500, 1));
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    // SecureDeleteLocal answers nonzero for success and zero for a refusal or failure, the reverse
    // of the system calls around it.
    EXPECT_NE(SecureDeleteLocal(file.c_str()), 0);
    EXPECT_FALSE(Exists(file));
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    // Size zero shows that the content was cut off before the name went, since unlinking alone
    // would leave 2500 bytes here. The link count of zero shows that the name itself is gone.
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_nlink, 0u);
    close(fd);
}

TEST_F(SecureDeleteTest, HardLinkedFileKeepsItsContentOutside)
{
    // The same content under a second name outside the tree is not the
    // tree's to destroy: only the name inside goes.
    const std::string content = Pattern(2500, 3);
    std::string file = tree + "/data.bin";
    std::string other = outside + "/other-name.bin";
    WriteFile(file, content);
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);

    // The call names the tree and not the file, so the check for a second name has to work on
    // files met during the walk. Comparing the full content afterwards catches an overwrite as
    // well as a truncation.
    EXPECT_NE(SecureDeleteLocal(tree.c_str()), 0);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadFile(other), content);
}

TEST_F(SecureDeleteTest, TreeWithLinksLeavesOutsideUntouched)
{
    const std::string secret = Pattern(3000, 2);
    const std::string keep = outside + "/keep.txt";
    WriteFile(keep, secret);
    ASSERT_EQ(mkdir((outside + "/dir").c_str(), 0755), 0);
    WriteFile(outside + "/dir/inner.txt", secret);

    ASSERT_EQ(mkdir((tree + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/a/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/empty").c_str(), 0755), 0);
    WriteFile(tree + "/top.txt", Pattern(10, 3));
    WriteFile(tree + "/a/b/deep.txt", Pattern(5000, 4));
    ASSERT_EQ(symlink(keep.c_str(), (tree + "/a/link-to-file").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/dir").c_str(), (tree + "/a/b/link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/keep.txt", (tree + "/relative-link").c_str()), 0);
    // The target does not exist, so a removal that looked through the link would find nothing
    // there and leave the name behind, and the tree could not be removed.
    ASSERT_EQ(symlink("/nonexistent/target", (tree + "/dangling").c_str()), 0);
    // Opening a FIFO for writing normally blocks until a reader comes, so a removal that opened it
    // like a regular file in order to wipe it would hang here.
    ASSERT_EQ(mkfifo((tree + "/a/fifo").c_str(), 0600), 0);

    EXPECT_NE(SecureDeleteLocal(tree.c_str()), 0);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadFile(keep), secret);
    EXPECT_EQ(ReadFile(outside + "/dir/inner.txt"), secret);
    EXPECT_TRUE(Exists(outside + "/dir"));
}

TEST_F(SecureDeleteTest, LinkNamedDirectlyIsRemovedNotFollowed)
{
    const std::string secret = Pattern(1500, 5);
    WriteFile(outside + "/keep.txt", secret);
    ASSERT_EQ(mkdir((outside + "/folder").c_str(), 0755), 0);
    WriteFile(outside + "/folder/f.txt", secret);
    struct Case {
        std::string link, target;
    } cases[] = {
        {tree + "/file-link", outside + "/keep.txt"},
        {tree + "/folder-link", outside + "/folder"},
    };
    // Each link is made twice, because the first removal takes the name away and the second pass
    // needs it again for the path with a slash.
    for (const Case &c : cases) {
        ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
        EXPECT_NE(SecureDeleteLocal(c.link.c_str()), 0) << c.link;
        EXPECT_FALSE(Exists(c.link)) << c.link;
        // A trailing slash must not turn the link into its target folder.
        ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
        // The system resolves a link that is named with a slash after it, so the slash has to be
        // dropped before the path is examined. For the link to a file, the system would otherwise
        // report that it is not a folder.
        std::string slashed = c.link + "/";
        EXPECT_NE(SecureDeleteLocal(slashed.c_str()), 0) << slashed;
        EXPECT_FALSE(Exists(c.link)) << slashed;
    }
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), secret);
    EXPECT_EQ(ReadFile(outside + "/folder/f.txt"), secret);
}

// However deep a tree is, its removal holds a bounded number of descriptors:
// it succeeds with only a few allowed.
TEST_F(SecureDeleteTest, DeepTreeIsRemovedWithFewDescriptors)
{
    int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Builds 2000 nested folders, each with one small file. Working relative to the descriptor of
    // the current level keeps the names one letter long, and the loop holds at most two folder
    // descriptors at once.
    for (int level = 0; level < 2000; ++level) {
        ASSERT_EQ(mkdirat(fd, "d", 0700), 0);
        int file = openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "data", 4), 4);
        close(file);
        int child = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        // The parent is closed before the child is checked, so a failed assertion does not leave
        // it open.
        close(fd);
        ASSERT_GE(child, 0);
        fd = child;
    }
    close(fd);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit few = saved;
    // Just the soft limit goes down; the hard limit stays, so a process without privileges can
    // raise it again. A walk that kept one descriptor open per level would run out near level 30
    // of 2000.
    few.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    int removed = SecureDeleteLocal(tree.c_str());
    // The limit is put back before the result is checked, because it applies to the whole process
    // and the checks and later tests need descriptors too.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_NE(removed, 0);
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(Exists(outside));
}

// A sub-folder that cannot be opened is removed when empty, and the files
// listed after it are wiped and removed all the same. Root opens any folder,
// so as root the removal runs in a child process as nobody.
// Runs SecureDeleteLocal(path) as a user without the powers of root when the
// tests run as root (owned: what that user is given first), so that modes
// bind as they bind the users of the program. Its result, or -1 when the
// process could not become that user.
int SecureDeleteAsUser(const std::string &path, const std::vector<std::string> &owned)
{
    // Without root the modes already bind this process, so the call is made directly and the owned
    // list is not used.
    if (geteuid() != 0)
        return SecureDeleteLocal(path.c_str());
    // Ownership is changed here while the process still has the right to do so. lchown acts on a
    // link itself, not on its target. Callers list the scratch root as well, because mkdtemp makes
    // it with mode 0700 and the user must be able to enter it and remove the tree's name from it.
    for (const std::string &item : owned)
        if (lchown(item.c_str(), 65534, 65534) != 0)
            return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group. Exit code 2 is kept for this failure, apart from 0 for a removal that
        // succeeded and 1 for one that did not.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        // _exit and not exit, so that the child does not run the exit handlers or flush the output
        // buffers it copied from the test process.
        _exit(SecureDeleteLocal(path.c_str()) != 0 ? 0 : 1);
    }
    int status = 0;
    // A child ended by a signal has no exit code, so a crash in the removal is also reported as -1
    // and not as a refusal.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return -1;
    return WEXITSTATUS(status) == 0;
}

// The order in which a folder lists its entries is not defined, so 60 files surround the one
// closed folder to make it very likely that some come after it.
TEST_F(SecureDeleteTest, FilesAfterAFolderThatCannotBeOpenedAreRemoved)
{
    std::vector<std::string> owned = {root, tree, tree + "/d"};
    for (int i = 0; i < 60; ++i) {
        WriteFile(tree + "/f" + std::to_string(i), "secret");
        owned.push_back(tree + "/f" + std::to_string(i));
    }
    ASSERT_EQ(mkdir((tree + "/d").c_str(), 0755), 0);
    // With mode 0 the owner cannot list the folder, but removing an empty folder needs write
    // permission on its parent, not on the folder itself.
    ASSERT_EQ(chmod((tree + "/d").c_str(), 0), 0);
    int removed = SecureDeleteAsUser(tree, owned);
    ASSERT_NE(removed, -1) << "could not become nobody";
    EXPECT_NE(removed, 0);
    EXPECT_FALSE(Exists(tree)) << "files listed after the folder stay";
}

// A copy the application or the user made read-only is still overwritten
// before it goes: its plain text must not stay on the disk.
TEST_F(SecureDeleteTest, ReadOnlyFileIsEmptiedThenRemoved)
{
    std::string file = tree + "/data.bin";
    WriteFile(file, Pattern(2500, 6));
    // Mode 0444 makes an open for writing fail for the owner too. The owner may still change the
    // mode, which is why the file is in the list handed to the user below.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int removed = SecureDeleteAsUser(tree, {root, tree, file});
    ASSERT_NE(removed, -1) << "could not become nobody";
    EXPECT_NE(removed, 0);
    EXPECT_FALSE(Exists(tree));
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, 0) << "the read-only file kept its content";
    close(fd);
}

// The same for files in folders made read-only or closed to everyone.
TEST_F(SecureDeleteTest, FilesInLockedFoldersAreEmptiedThenRemoved)
{
    std::vector<std::string> owned = {root, tree};
    std::vector<int> descriptors;
    // Parents come before children, since "/closed/inner" needs "/closed" to exist. The
    // descriptors are opened now, while the folders can still be entered.
    for (const char *folder : {"/read-only", "/closed", "/closed/inner"}) {
        std::string path = tree + folder;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        WriteFile(path + "/data.bin", Pattern(2000, 7));
        descriptors.push_back(open((path + "/data.bin").c_str(), O_RDONLY));
        ASSERT_GE(descriptors.back(), 0);
        owned.insert(owned.end(), {path, path + "/data.bin"});
    }
    // The modes are set from the inside out: once "/closed" has mode 0, a process without root's
    // powers can no longer reach "/closed/inner" to change it. The three modes differ in effect:
    // 0500 and 0555 let the owner list but not unlink, and 0 does not even allow listing.
    ASSERT_EQ(chmod((tree + "/closed/inner").c_str(), 0500), 0);
    ASSERT_EQ(chmod((tree + "/closed").c_str(), 0), 0);
    ASSERT_EQ(chmod((tree + "/read-only").c_str(), 0555), 0);
    int removed = SecureDeleteAsUser(tree, owned);
    ASSERT_NE(removed, -1) << "could not become nobody";
    EXPECT_NE(removed, 0);
    EXPECT_FALSE(Exists(tree));
    for (int fd : descriptors) {
        struct stat info;
        ASSERT_EQ(fstat(fd, &info), 0);
        EXPECT_EQ(info.st_size, 0) << "a file in a locked folder kept its content";
        close(fd);
    }
}

TEST_F(SecureDeleteTest, RefusedPaths)
{
    WriteFile(tree + "/x", "x");
    const std::string missing = tree + "/missing";
    // This names the scratch root, the parent of the tree, and the next one names the tree itself.
    // Either would remove far more than its last component suggests, so both forms are refused
    // even though the folders exist.
    const std::string dotdot = tree + "/..";
    const std::string dot = tree + "/.";
    const char *refused[] = {nullptr, "", "/", missing.c_str(), dotdot.c_str(), dot.c_str()};
    for (const char *path : refused)
        EXPECT_EQ(SecureDeleteLocal(path), 0) << (path ? path : "(null)");
    EXPECT_TRUE(Exists(tree + "/x"));
    EXPECT_TRUE(Exists(outside));
}

// Only a download folder of this user's, directly in the temporary folder,
// is ever removed; any other path leaves everything as it was.
TEST_F(SecureDeleteTest, DeleteDownloadedFileRemovesOnlyADownloadFolder)
{
    const std::string temp = g_get_tmp_dir();
    char *made = MakeTempDownloadFolder();
    ASSERT_NE(made, nullptr);
    const std::string download = made;
    // The returned string belongs to the caller and comes from GLib's allocator, hence the copy
    // followed by g_free.
    g_free(made);
    ASSERT_EQ(mkdir((download + "/folder").c_str(), 0700), 0);
    WriteFile(download + "/folder/a.txt", "a");

    // Look-alikes: a user's folder, a name downloads never give, a folder
    // one level deeper, a link to a user's folder, another user's folder.
    ASSERT_EQ(mkdir((tree + "/Documents").c_str(), 0700), 0);
    WriteFile(tree + "/Documents/thesis.odt", "thesis");
    // The fourth field is a letter where a number is required. The process id at the end keeps
    // test runs side by side from using the same name.
    const std::string badName = temp + "/AS3-1-2-x-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(badName.c_str(), 0700), 0);
    WriteFile(badName + "/f", "f");
    const std::string deeper = download + "/folder";
    // The name has the accepted form of four numbers, so the refusal has to come from the entry
    // being a link and not a folder.
    const std::string link = temp + "/AS3-7-7-7-" + std::to_string(getpid());
    ASSERT_EQ(symlink((tree + "/Documents").c_str(), link.c_str()), 0);
    // This name is well formed too and belongs to a real folder, so ownership is the one thing
    // left to refuse it by.
    const std::string foreign = temp + "/AS3-8-8-8-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    WriteFile(foreign + "/f", "f");
    // Giving a folder away needs privileges. Where that fails, the last case below repeats the
    // refused Documents path, as this folder would still be the user's own.
    bool canChown = chown(foreign.c_str(), 65534, 65534) == 0;

    struct Case {
        std::string path;
        std::string kept;
    } refused[] = {
        {tree + "/Documents/thesis.odt", tree + "/Documents/thesis.odt"},
        {badName + "/f", badName + "/f"},
        {deeper + "/a.txt", deeper + "/a.txt"},
        {link + "/thesis.odt", tree + "/Documents/thesis.odt"},
        {download, download + "/folder/a.txt"},
        {canChown ? foreign + "/f" : tree + "/Documents/thesis.odt", foreign + "/f"},
    };
    // The paths name an item inside the candidate folder, as a caller would pass a downloaded
    // file. The case that passes the download folder itself is refused because its parent is the
    // temporary folder, which is not a download folder.
    for (const Case &c : refused) {
        AS3_WChar *wide = LocalToWide(c.path.c_str());
        EXPECT_EQ(AS3_DeleteDownloadedFile(nullptr, wide), 0) << c.path;
        AS3_Free(wide);
        EXPECT_TRUE(Exists(c.kept)) << c.path;
    }
    EXPECT_EQ(AS3_DeleteDownloadedFile(nullptr, nullptr), 0);
    EXPECT_EQ(AS3_DeleteDownloadedFile(nullptr, u"report.txt"), 0);
    EXPECT_EQ(AS3_DeleteDownloadedFile(nullptr, u""), 0);

    // Naming the item "folder" removes the download folder that holds it, not just the item. This
    // comes last because the refused cases above need that folder in place.
    AS3_WChar *wide = LocalToWide((download + "/folder").c_str());
    EXPECT_NE(AS3_DeleteDownloadedFile(nullptr, wide), 0);
    AS3_Free(wide);
    EXPECT_FALSE(Exists(download));
    EXPECT_TRUE(Exists(temp));

    // These look-alikes lie directly in the temporary folder, outside the scratch root, so
    // TearDown would not reach them.
    RemoveTree(badName);
    RemoveTree(foreign);
    unlink(link.c_str());
}

TEST(DownloadFolderName, OnlyTheFormDownloadsGive)
{
    // Four numbers are required. 4294967295 is the largest value of 32 unsigned bits, with ten
    // digits; the refused list below has a field of eleven digits.
    for (const char *name : {"AS3-1-2-3-4", "AS3-4294967295-0-12-99"})
        EXPECT_TRUE(IsDownloadFolderName(name)) << name;
    for (const char *name : {"AS3-1-2-3", "AS3-1-2-3-4-5", "AS3-1-2-3-", "AS3--1-2-3",
                             "as3-1-2-3-4", "AS3-1-2-3-4x", "AS3-a-2-3-4", "Documents",
                             "AS3-12345678901-2-3-4", ""})
        EXPECT_FALSE(IsDownloadFolderName(name)) << name;
    EXPECT_FALSE(IsDownloadFolderName(nullptr));
}

// ---- temporary folders and files ------------------------------------------

class UmaskScope {
public:
    // The umask belongs to the whole process. The destructor restores it even when a failed ASSERT
    // returns from the test early.
    explicit UmaskScope(mode_t mask) : old(umask(mask)) {}
    ~UmaskScope() { umask(old); }

private:
    mode_t old;
};

TEST(TempItems, DownloadFolderIsPrivateAndNamed)
{
    // Mask 0277 is the hard case: mkdir with mode 0700 would give 0700 & ~0277 = 0500, a folder
    // its owner cannot write to. The mode therefore has to be right whatever the mask takes away.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        UmaskScope scope(mask);
        char *folder = MakeTempDownloadFolder();
        ASSERT_NE(folder, nullptr);
        std::string path(folder);
        g_free(folder);
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u) << "umask " << mask;
        std::string temp = g_get_tmp_dir();
        // This has to stop the test on failure, because the substr below throws when the path is
        // shorter than the prefix.
        ASSERT_EQ(path.compare(0, temp.size() + 1, temp + "/"), 0) << path;
        std::string leaf = path.substr(temp.size() + 1);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(leaf, match, std::regex("AS3-(\\d+)-(\\d+)-(\\d+)-(\\d+)")))
            << leaf;
        EXPECT_EQ(std::stoul(match[1]), static_cast<unsigned long>(getpid()));
        EXPECT_EQ(std::stoul(match[2]), static_cast<unsigned long>(gettid()));
        EXPECT_EQ(rmdir(path.c_str()), 0);
    }
}

TEST(TempItems, TwoDownloadFoldersDiffer)
{
    char *first = MakeTempDownloadFolder();
    char *second = MakeTempDownloadFolder();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both calls share the process id and thread id, so the difference has to come from the last
    // two fields of the name.
    EXPECT_STRNE(first, second);
    rmdir(first);
    rmdir(second);
    g_free(first);
    g_free(second);
}

// Another user of the temporary folder cannot make the names beforehand:
// every name that the process id, the thread id, the tick count of the
// next 300 ms and the first values of the C library's unseeded rand()
// give is taken, and new download folders are still made.
TEST(TempItems, DownloadFolderNamesCannotBeMadeBeforehand)
{
    char pattern[] = "/tmp/cirrola-names-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string temp = pattern;
    // GLib reads the temporary folder once per process and keeps it, so this must happen before
    // the first g_get_tmp_dir call. The next check fails if something in the process asked for it
    // earlier.
    setenv("TMPDIR", temp.c_str(), 1);
    ASSERT_EQ(std::string(g_get_tmp_dir()), temp) << "the temporary folder was read before";
    const int kDraws = 10, kTicks = 300;
    srand(1);   // the sequence of a process that never seeds it
    std::vector<unsigned int> draws;
    for (int i = 0; i < kDraws; ++i)
        draws.push_back(static_cast<unsigned int>(rand()));
    unsigned int now = static_cast<unsigned int>(g_get_monotonic_time() / 1000);
    // Makes 300 ticks times 10 draws, that is 3000 folders. The tick is the monotonic clock in
    // milliseconds, cut to 32 bits.
    for (unsigned int tick = now; tick < now + kTicks; ++tick)
        for (unsigned int drawn : draws) {
            g_autofree char *name = g_strdup_printf(
                "%s/AS3-%u-%u-%u-%u", temp.c_str(), static_cast<unsigned int>(getpid()),
                static_cast<unsigned int>(gettid()), tick, drawn);
            ASSERT_EQ(mkdir(name, 0700), 0);
        }
    // Rewinds rand() after the draws above, so that a name taken from it would meet the values
    // that are already used.
    srand(1);
    for (int i = 0; i < 3; ++i) {
        g_autofree char *folder = MakeTempDownloadFolder();
        EXPECT_NE(folder, nullptr);
    }
    RemoveTree(temp);
}

TEST(TempItems, MarkerFilesAreCreatedExclusively)
{
    struct Case {
        const char *prefix;
    } cases[] = {{"AS3DelFile"}, {"AS3CrFold"}};
    for (const Case &c : cases) {
        char *first = nullptr;
        char *second = nullptr;
        ASSERT_NE(MakeTempMarkerFile(c.prefix, &first), 0);
        ASSERT_NE(MakeTempMarkerFile(c.prefix, &second), 0);
        std::string expectedStart = std::string(g_get_tmp_dir()) + "/" + c.prefix + ".";
        for (const char *path : {first, second}) {
            std::string text(path);
            EXPECT_EQ(text.compare(0, expectedStart.size(), expectedStart), 0) << text;
            // Six characters follow the prefix and the dot, so the name is checked for its length
            // as well as its start.
            EXPECT_EQ(text.size(), expectedStart.size() + 6) << text;
            struct stat info;
            ASSERT_EQ(lstat(path, &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_size, 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        EXPECT_STRNE(first, second);
        unlink(first);
        unlink(second);
        g_free(first);
        g_free(second);
    }
    // A folder that does not exist gives a null pointer, and a missing prefix gives zero below,
    // the failure value of MakeTempMarkerFile.
    EXPECT_EQ(MakeExclusiveTempFile("/nonexistent-folder-for-transfers", "x"), nullptr);
    char *unused = nullptr;
    EXPECT_EQ(MakeTempMarkerFile(nullptr, &unused), 0);
}

// ---- chunk functions ----------------------------------------------------------

struct Report {
    std::u16string remote, local;
    int32_t done, total, index;
    intptr_t user;
};

struct Recorder {
    std::vector<Report> reports;
    // What the callback returns: nonzero lets the transfer go on, zero asks for a stop.
    int answer = 1;
};

// Finds its Recorder through the user value, which carries that object's address. The names are
// copied into strings, with null stored as an empty string, so a report does not depend on how
// long the pointers live. The braces fill Report in the order of its fields.
int RecordProgress(AS3_Connection *, const AS3_WChar *remote, const AS3_WChar *local,
                   int32_t done, int32_t total, int32_t index, intptr_t user)
{
    Recorder *recorder = reinterpret_cast<Recorder *>(user);
    recorder->reports.push_back({remote ? remote : u"", local ? local : u"", done, total, index,
                                 user});
    return recorder->answer;
}

class ChunkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = NewConnection();
        connection->progressCallback = RecordProgress;
        connection->remoteName = u"/docs/a.txt";
        connection->localName = u"/tmp/a.txt";
        connection->userData = reinterpret_cast<intptr_t>(&recorder);
        connection->fileIndex = 7;
        connection->bytesDone = 0;
        // -1 marks a total that is not known yet; the chunk functions replace it when they learn
        // the size.
        connection->bytesTotal = -1;
    }
    void TearDown() override
    {
        FreeConnection(connection);
        g_slist_free_full(lines, g_free);
    }
    // Prepends, so the list runs from the newest line to the oldest, the order the chunk functions
    // are given. The line is duplicated because TearDown frees the entries with g_free.
    void AddLine(const char *line) { lines = g_slist_prepend(lines, g_strdup(line)); }

    AS3_Connection *connection = nullptr;
    Recorder recorder;
    GSList *lines = nullptr;
};

TEST_F(ChunkTest, DownloadTotalsFromContentLength)
{
    struct Case {
        const char *line;
        int64_t total;
    } cases[] = {
        {"Content-Length: 2500\r\n", 2500},
        {"Content-Length: 0\r\n", 0},
        // 5 GiB + 1: the record keeps 64 bits.
        {"Content-Length: 5368709121\r\n", 5368709121LL},
        {"content-length: 2500\r\n", 0},
        {"Content-Type: text/plain\r\n", 0},
    };
    // The last two cases give 0 and not -1: the header name is matched with its exact case, and a
    // response without a match counts as having total 0.
    for (const Case &c : cases) {
        g_slist_free_full(lines, g_free);
        // Freeing the list leaves the pointer as it was, so it must be cleared before AddLine
        // prepends to it again.
        lines = nullptr;
        AddLine("HTTP/1.1 200 OK\r\n");
        AddLine(c.line);
        connection->bytesDone = 0;
        connection->bytesTotal = -1;
        ReportDownloadChunk(100, lines, connection);
        EXPECT_EQ(connection->bytesTotal, c.total) << c.line;
        EXPECT_EQ(connection->bytesDone, 100) << c.line;
    }
}

// The list holds the lines of two responses, an interim one and the final one. The newest line is
// at the front, so 22 is met before 11.
TEST_F(ChunkTest, MostRecentContentLengthWins)
{
    AddLine("HTTP/1.1 100 Continue\r\n");
    AddLine("Content-Length: 11\r\n");
    AddLine("HTTP/1.1 200 OK\r\n");
    AddLine("Content-Length: 22\r\n");
    ReportDownloadChunk(5, lines, connection);
    EXPECT_EQ(connection->bytesTotal, 22);
}

TEST_F(ChunkTest, ReportsWrapTo32BitsAndFinalCallAddsNothing)
{
    AddLine("Content-Length: 5368709121\r\n");
    connection->bytesDone = 0;
    connection->bytesTotal = -1;
    ReportDownloadChunk(16384, lines, connection);
    connection->bytesDone = 5368709121LL - 1;  // as if the body had nearly ended
    // The record reaches 5368709120 + 1 = 5368709121 in 64 bits, while the callback gets that
    // minus 4294967296, which is 1073741825. The call with -1 that follows reports the same
    // numbers again.
    ReportDownloadChunk(1, lines, connection);
    ReportDownloadChunk(-1, lines, connection);
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_EQ(recorder.reports[0].done, 16384);
    // 5368709121 mod 2^32 = 1073741825
    EXPECT_EQ(recorder.reports[0].total, 1073741825);
    EXPECT_EQ(recorder.reports[1].done, 1073741825);
    EXPECT_EQ(recorder.reports[2].done, 1073741825);
    EXPECT_EQ(connection->bytesDone, 5368709121LL);
    for (const Report &r : recorder.reports) {
        EXPECT_EQ(r.remote, u"/docs/a.txt");
        EXPECT_EQ(r.local, u"/tmp/a.txt");
        EXPECT_EQ(r.index, 7);
        EXPECT_EQ(r.user, reinterpret_cast<intptr_t>(&recorder));
    }
    EXPECT_EQ(connection->abortFlag, 0);
}

TEST_F(ChunkTest, EmptyObjectSeesOnlyTheFinalCall)
{
    AddLine("Content-Length: 0\r\n");
    // With no body the final call is also the first one, so it has to read the total from the
    // headers itself, turning -1 into 0.
    ReportDownloadChunk(-1, lines, connection);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].done, 0);
    EXPECT_EQ(recorder.reports[0].total, 0);
}

TEST_F(ChunkTest, ZeroFromTheCallbackAsksForAStop)
{
    recorder.answer = 0;
    AddLine("Content-Length: 10\r\n");
    ReportDownloadChunk(10, lines, connection);
    EXPECT_EQ(connection->abortFlag, 1);
    // Cleared so that the second check proves that the upload function raises the flag on its own.
    connection->abortFlag = 0;
    int64_t size = 10;
    // The list entry points at a variable on the stack, so the list is later released with
    // g_slist_free, which frees the nodes and leaves the data alone.
    GSList *sizeList = g_slist_prepend(nullptr, &size);
    connection->bytesDone = 0;
    connection->bytesTotal = -1;
    ReportUploadChunk(10, sizeList, connection);
    g_slist_free(sizeList);
    EXPECT_EQ(connection->abortFlag, 1);
}

// Without a callback both functions leave the counters as they were: the total stays -1 although a
// length is in the headers. The upload call also passes a null list, which must do no harm.
TEST_F(ChunkTest, NoCallbackNoReportNoState)
{
    connection->progressCallback = nullptr;
    AddLine("Content-Length: 10\r\n");
    ReportDownloadChunk(10, lines, connection);
    ReportUploadChunk(10, nullptr, connection);
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_EQ(connection->bytesDone, 0);
    EXPECT_EQ(connection->bytesTotal, -1);
}

TEST_F(ChunkTest, UploadTotalsFromTheSizeList)
{
    int64_t size = 6442450945LL;  // 6 GiB + 1
    GSList *sizeList = g_slist_prepend(nullptr, &size);
    ReportUploadChunk(65536, sizeList, connection);
    ReportUploadChunk(0, sizeList, connection);
    // The final call passes no list, yet it still reports the total, because the first call stored
    // it in the connection. The chunk of 0 bytes before it also produces a report, hence three in
    // all.
    ReportUploadChunk(-1, nullptr, connection);
    g_slist_free(sizeList);
    EXPECT_EQ(connection->bytesTotal, 6442450945LL);
    EXPECT_EQ(connection->bytesDone, 65536);
    ASSERT_EQ(recorder.reports.size(), 3u);
    // 6442450945 mod 2^32 = 2147483649, which reads as -2147483647 in 32 bits
    EXPECT_EQ(recorder.reports[0].total, -2147483647);
    EXPECT_EQ(recorder.reports[2].total, -2147483647);
    EXPECT_EQ(recorder.reports[2].done, 65536);

    // A final call without a list leaves an unknown total unknown.
    recorder.reports.clear();
    connection->bytesDone = 0;
    connection->bytesTotal = -1;
    // This differs from a download, where headers without a length turn the total into 0.
    ReportUploadChunk(-1, nullptr, connection);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].total, -1);
}

}  // namespace
