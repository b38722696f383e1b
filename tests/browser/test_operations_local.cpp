// The local file helpers of the desktop program.
#include "LocalFiles.h"
#include "StorageLibrary.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Checks the helpers that count, delete and look up local files, take a name's extension, make
// temporary folders and turn local names into remote ones. The fixture's cases build their trees
// with the small functions at the top, inside a temporary folder that goes away with the fixture.
// What a deletion does to a file's data is watched through descriptors opened beforehand, since no
// path leads to the data afterwards. A failed ASSERT in one of the void helpers ends only that
// helper, and the calling case goes on.
void WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

// The marker makes a file that cannot be opened differ from an empty one, so a comparison with the
// expected content fails visibly.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Takes the target first, as symlink does. The target need not exist, which is how the cases make
// broken links.
void MakeLink(const QString &target, const QString &link)
{
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

class LocalFilesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the case's body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    QString Path(const QString &name) const { return root.filePath(name); }
    QTemporaryDir root;
};

TEST_F(LocalFilesTest, CountLocalItems)
{
    const QString folder = Path(QStringLiteral("f"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/empty")));
    WriteFile(folder + QStringLiteral("/a.txt"), "a");
    WriteFile(folder + QStringLiteral("/b.txt"), "bb");
    const QString deep = Path(QStringLiteral("deep"));
    ASSERT_TRUE(QDir().mkpath(deep + QStringLiteral("/x/y")));
    WriteFile(deep + QStringLiteral("/x/y/z"), "z");
    WriteFile(deep + QStringLiteral("/top"), "t");

    struct Case {
        QString path;
        bool countFolders;
        int count;
    };
    // The starting folder counts as well: f, empty, a.txt and b.txt make 4, and without folders
    // the two files are left. For deep it is deep, x, y, z and top, so 5 and 2. An empty folder is
    // 1 or 0, and a missing path is 0 either way.
    const Case cases[] = {
        {folder, true, 4},  {folder, false, 2},
        {folder + QStringLiteral("/"), true, 4},
        {folder + QStringLiteral("/a.txt"), true, 1}, {folder + QStringLiteral("/a.txt"), false, 1},
        {Path(QStringLiteral("missing")), true, 0}, {Path(QStringLiteral("missing")), false, 0},
        {folder + QStringLiteral("/empty"), true, 1}, {folder + QStringLiteral("/empty"), false, 0},
        {deep, true, 5}, {deep, false, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CountLocalItems(c.path, c.countFolders), c.count)
            << c.path.toStdString() << " flag " << c.countFolders;
}

// The count is the total of the upload's progress counter, and the upload
// follows links: a link to a file or a folder outside counts what it leads
// to, a link back into the folders being walked and a broken link count 0.
TEST_F(LocalFilesTest, CountLocalItemsFollowsLinksAsTheUploadDoes)
{
    const QString folder = Path(QStringLiteral("f"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    WriteFile(folder + QStringLiteral("/a"), "a");
    const QString outside = Path(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    WriteFile(outside + QStringLiteral("/x"), "x");
    WriteFile(outside + QStringLiteral("/y"), "y");
    // Following this link would lead from f to sub to loop and back to f without end.
    MakeLink(folder, folder + QStringLiteral("/sub/loop"));            // 0: already being walked
    MakeLink(outside, folder + QStringLiteral("/out"));                // 3: folder and two files
    MakeLink(outside + QStringLiteral("/x"), folder + QStringLiteral("/x-link"));  // 1
    MakeLink(Path(QStringLiteral("gone")), folder + QStringLiteral("/broken"));   // 0
    struct Case {
        QString path;
        bool countFolders;
        int count;
    };
    // The file x counts twice, once through the folder link and once through x-link, because only
    // folders being walked are left out, not files already seen. The third row starts at a link,
    // which is followed like one met on the way.
    const Case cases[] = {
        {folder, true, 7},     // f, a, sub, out, out/x, out/y, x-link
        {folder, false, 4},    // a, out/x, out/y, x-link
        {folder + QStringLiteral("/out"), true, 3},
        {folder + QStringLiteral("/broken"), true, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CountLocalItems(c.path, c.countFolders), c.count)
            << c.path.toStdString() << " flag " << c.countFolders;
}

TEST_F(LocalFilesTest, DeleteLocalTreeRemovesTheTreeAndNeverFollowsLinks)
{
    // Outside the tree: a file, a folder with a file, a file with a second name.
    const QString outsideFile = Path(QStringLiteral("outside.txt"));
    WriteFile(outsideFile, "keep me");
    const QString outsideDir = Path(QStringLiteral("outside-dir"));
    ASSERT_TRUE(QDir().mkpath(outsideDir));
    WriteFile(outsideDir + QStringLiteral("/inner.txt"), "keep me too");
    // This file gets a second name inside the tree. Both names share the same data, so emptying
    // the file through the tree's name would empty it here too; the deletion may only remove the
    // name.
    const QString shared = Path(QStringLiteral("shared.txt"));
    WriteFile(shared, "shared data");

    const QString tree = Path(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub/deeper")));
    WriteFile(tree + QStringLiteral("/data.bin"), QByteArray(3000, 'd'));
    WriteFile(tree + QStringLiteral("/sub/deeper/x"), "x");
    MakeLink(outsideFile, tree + QStringLiteral("/link-to-file"));
    MakeLink(outsideDir, tree + QStringLiteral("/sub/link-to-dir"));
    MakeLink(Path(QStringLiteral("nothing")), tree + QStringLiteral("/dangling"));
    ASSERT_EQ(link(QFile::encodeName(shared).constData(),
                   QFile::encodeName(tree + QStringLiteral("/hardlink")).constData()), 0);

    // An open descriptor shows what happened to a deleted file's data.
    int fd = open(QFile::encodeName(tree + QStringLiteral("/data.bin")).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);

    EXPECT_TRUE(DeleteLocalTree(tree));
    EXPECT_FALSE(LocalPathExists(tree));
    EXPECT_EQ(ReadFile(outsideFile), QByteArray("keep me"));
    EXPECT_EQ(ReadFile(outsideDir + QStringLiteral("/inner.txt")), QByteArray("keep me too"));
    EXPECT_EQ(ReadFile(shared), QByteArray("shared data"));

    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the deleted file was emptied";
    close(fd);
}

// Files of a tree that the user or an application made read-only, and
// folders made read-only or closed, are still overwritten before they go:
// their plain text must not stay on the disk. Run as "nobody" when the tests
// run as root, for whom no permission is missing.
TEST_F(LocalFilesTest, DeleteLocalTreeOverwritesReadOnlyFilesAndLockedFolders)
{
    const QString tree = Path(QStringLiteral("AS3BROWSER-locked"));
    // Everything the deletion must change has to belong to the user it runs as, since only an
    // owner may change a mode. The root folder is in the list because removing tree needs write
    // permission in its parent.
    QStringList owned = {root.path(), tree};
    std::vector<int> readers;
    ASSERT_TRUE(QDir().mkpath(tree));
    // The empty name stands for the tree itself. Four folders with two files each give 8
    // descriptors to check at the end.
    for (const char *folder : {"", "/read-only", "/closed", "/closed/inner"}) {
        const QString path = tree + QLatin1String(folder);
        ASSERT_TRUE(QDir().mkpath(path));
        for (const char *name : {"/a.txt", "/b.txt"}) {
            WriteFile(path + QLatin1String(name), QByteArray(3000, 's'));
            // Opened before the modes are changed: permission is checked at opening, so these
            // descriptors go on working once the files and folders are locked.
            readers.push_back(open(QFile::encodeName(path + QLatin1String(name)).constData(), O_RDONLY));
            ASSERT_GE(readers.back(), 0);
            owned << path << path + QLatin1String(name);
        }
    }
    ASSERT_EQ(chmod(QFile::encodeName(tree + "/a.txt").constData(), 0444), 0);
    // The inner folder is changed before the outer one, because without root's rights nothing
    // below a folder of mode 0 can be reached.
    ASSERT_EQ(chmod(QFile::encodeName(tree + "/closed/inner").constData(), 0500), 0);
    ASSERT_EQ(chmod(QFile::encodeName(tree + "/closed").constData(), 0), 0);
    ASSERT_EQ(chmod(QFile::encodeName(tree + "/read-only").constData(), 0555), 0);
    bool removed = false;
    if (geteuid() != 0) {
        removed = DeleteLocalTree(tree);
    } else {
        for (const QString &item : owned)
            ASSERT_EQ(lchown(QFile::encodeName(item).constData(), 65534, 65534), 0);
        // Changing the user cannot be undone for the process, so a child does it and the parent
        // stays root for the checks and the cleanup.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: after setuid the process no longer has the right to change it.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            // The exit code carries the result: 0 removed, 1 not removed, 2 could not change the
            // user. _exit skips destructors and exit handlers, so the child does not delete the
            // parent's temporary folder or carry on with the test run.
            _exit(DeleteLocalTree(tree) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A 2 is ruled out here, so that a failed change of user is not reported as a failed
        // deletion.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become nobody";
        removed = WEXITSTATUS(status) == 0;
    }
    EXPECT_TRUE(removed);
    EXPECT_FALSE(QFileInfo::exists(tree));
    // The parent's descriptors refer to the same files the child worked on, so the sizes seen here
    // are those the deletion left.
    for (int fd : readers) {
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 0) << "a file kept its content";
        close(fd);
    }
}

TEST_F(LocalFilesTest, DeleteLocalTreeOfALinkRemovesOnlyTheLink)
{
    const QString target = Path(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target));
    WriteFile(target + QStringLiteral("/f"), "stay");
    const QString link = Path(QStringLiteral("link"));
    MakeLink(target, link);
    EXPECT_TRUE(DeleteLocalTree(link));
    EXPECT_FALSE(LocalPathExists(link));
    EXPECT_EQ(ReadFile(target + QStringLiteral("/f")), QByteArray("stay"));
    // A trailing "/" does not make the link's target the thing removed.
    const QString link2 = Path(QStringLiteral("link2"));
    MakeLink(target, link2);
    // The system resolves a link written with a trailing "/" to the folder behind it, so the
    // helper cannot use the path as it is given.
    EXPECT_TRUE(DeleteLocalTree(link2 + QStringLiteral("/")));
    EXPECT_FALSE(LocalPathExists(link2));
    EXPECT_EQ(ReadFile(target + QStringLiteral("/f")), QByteArray("stay"));
}

TEST_F(LocalFilesTest, DeleteLocalTreeOfASingleFileAndOfNothing)
{
    const QString file = Path(QStringLiteral("one.txt"));
    WriteFile(file, "secret");
    EXPECT_TRUE(DeleteLocalTree(file));
    EXPECT_FALSE(LocalPathExists(file));
    // Having nothing to delete is reported as false, not as success; an empty path is treated in
    // the same way.
    EXPECT_FALSE(DeleteLocalTree(Path(QStringLiteral("missing"))));
    EXPECT_FALSE(DeleteLocalTree(QString()));
}

TEST_F(LocalFilesTest, LocalPathExists)
{
    WriteFile(Path(QStringLiteral("f")), "");
    MakeLink(Path(QStringLiteral("none")), Path(QStringLiteral("dangling")));
    EXPECT_TRUE(LocalPathExists(Path(QStringLiteral("f"))));
    EXPECT_TRUE(LocalPathExists(root.path()));
    // The entry itself counts, not what it leads to: a broken link exists, although its target
    // "none" does not. QFile::exists follows links and would say no here.
    EXPECT_TRUE(LocalPathExists(Path(QStringLiteral("dangling"))));
    EXPECT_FALSE(LocalPathExists(Path(QStringLiteral("none"))));
}

TEST(LocalFiles, FileExtension)
{
    struct Case {
        const char *name;
        const char *extension;
    };
    // The extension runs from the last dot after the last "/", with the dot and the case kept. In
    // "/home/u/a.b/readme" the dot belongs to a folder, and "/a/b.c/" has nothing after its last
    // "/", so both give an empty string. "a." gives just the dot, and ".profile" is an extension
    // as a whole.
    const Case cases[] = {
        {"report.final.txt", ".txt"}, {"/home/u/a.b/readme", ""}, {"readme", ""},
        {"a.", "."},                  {".profile", ".profile"},   {"dir.d/x.tar.gz", ".gz"},
        {"", ""},                     {"/tmp/photo.JPG", ".JPG"}, {"/a/b.c/", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.extension)) << c.name;
}

TEST(LocalFiles, MakeTempFolderGivesNewPrivateFolders)
{
    const QString first = MakeTempFolder();
    const QString second = MakeTempFolder();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    // The first number must be this process's own id; the three after it may be any digits.
    const QRegularExpression form(QStringLiteral("^AS3BROWSER-%1-\\d+-\\d+-\\d+$").arg(getpid()));
    for (const QString &path : {first, second}) {
        struct stat st;
        // lstat does not follow links, so a link to a folder would fail the check for a directory.
        ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask also keeps the set-id and sticky bits, so the mode must be exactly 0700: full
        // access for the owner and none for others.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_TRUE(form.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
        EXPECT_TRUE(QDir(path).isEmpty());
        // These folders lie directly in the system's temporary folder and not in a QTemporaryDir,
        // so the case has to remove them itself.
        EXPECT_TRUE(DeleteLocalTree(path));
    }
}

TEST(LocalFiles, LocalNameToRemoteUsesTheLibrary)
{
    // The conversion is done by the storage library, so without its file there is nothing to test.
    if (!QFile::exists(StorageLibraryPath()))
        GTEST_SKIP() << "no storage library beside the test program";
    // "%3A" is the escape for ":", and a name without escapes comes back unchanged.
    EXPECT_EQ(LocalNameToRemote(QStringLiteral("a%3Ab.txt")), QStringLiteral("a:b.txt"));
    EXPECT_EQ(LocalNameToRemote(QStringLiteral("plain.txt")), QStringLiteral("plain.txt"));
    // UTF-16 throughout: characters of no narrow code page survive.
    EXPECT_EQ(LocalNameToRemote(QStringLiteral("Ωmega%5C☃.txt")), QStringLiteral("Ωmega\\☃.txt"));
}

} // namespace
