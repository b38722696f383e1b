// The storage data object and the drop checks against a stand-in library:
// the byte layouts of every format, downloads on first demand, failures,
// the move flag, the temporary folder's life, the tree's CanDropOn, the
// local round trip of names that a move relies on, names with one local form,
// and the name checks of drops and pastes.
#include "BrowserSettings.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "FolderViewDrop.h"
#include "HandedOutFolders.h"
#include "ItemPaths.h"
#include "MessageService.h"
#include "MoveNameCheck.h"
#include "ResourceIds.h"
#include "StorageDataObject.h"
#include "support/fake_sign_in.h"
#include "support/fake_storage.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrl>
#include <QtEndian>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// What the stand-in's downloads did and will do.
struct FakeDownloads {
    QStringList calls;          // "remote -> local", "upload remote", "delete remote"
    int result = 0;             // of every download
    int uploadResult = 0;
} g_downloads;

AS3_WChar *NewText(const QString &text)
{
    auto *out = static_cast<AS3_WChar *>(std::malloc((text.size() + 1) * sizeof(AS3_WChar)));
    std::memcpy(out, text.utf16(), text.size() * sizeof(AS3_WChar));
    out[text.size()] = 0;
    return out;
}

// The library's mapping: ":" "\" "/" become %3A %5C %2F; back, every %XX of
// a character from 0x20 to 0x7F is decoded.
AS3_WChar *FakeRemoteToLocal(const AS3_WChar *remote)
{
    QString text = QString::fromUtf16(remote);
    text.replace(QLatin1Char(':'), QStringLiteral("%3A")).replace(QLatin1Char('\\'), QStringLiteral("%5C"));
    return NewText(text.replace(QLatin1Char('/'), QStringLiteral("%2F")));
}
AS3_WChar *FakeLocalToRemote(const AS3_WChar *local)
{
    const QString text = QString::fromUtf16(local);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool ok = false;
        const int code = i + 2 < text.size() && text[i] == QLatin1Char('%') ? text.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (ok && code >= 0x20 && code <= 0x7F) {
            out += QChar(code);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return NewText(out);
}
int FakeGetFileCount(AS3_Connection *, const AS3_WChar *, int, int) { return 1; }
int FakeDownloadFileTo(AS3_Connection *, const AS3_WChar *remote, const AS3_WChar *local, int,
                       AS3_ProgressCallback, intptr_t)
{
    const QString localPath = QString::fromUtf16(local);
    g_downloads.calls << QString::fromUtf16(remote) + QStringLiteral(" -> ") + localPath;
    if (g_downloads.result != 0)
        return g_downloads.result;
    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(QString::fromUtf16(remote).toUtf8());
    return 0;
}

// The folder and the name of a remote path.
std::pair<QString, QString> SplitRemote(const AS3_WChar *remote)
{
    const QString path = QString::fromUtf16(remote);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return {slash > 0 ? path.left(slash) : QStringLiteral("/"), path.mid(slash + 1)};
}

// A successful upload stores the local file's size under the remote name.
int FakeUploadFile(AS3_Connection *, const AS3_WChar *remote, const AS3_WChar *local, AS3_ProgressCallback, intptr_t)
{
    g_downloads.calls << QStringLiteral("upload ") + QString::fromUtf16(remote);
    if (g_downloads.uploadResult != 0)
        return g_downloads.uploadResult;
    const QFileInfo file(QString::fromUtf16(local));
    if (!file.isFile())
        return -1;
    const auto [folder, name] = SplitRemote(remote);
    FakeRemoveEntry(folder, name);
    FakeAddFile(folder, name, quint64(file.size()));
    return 0;
}
int FakeDeleteFile(AS3_Connection *, const AS3_WChar *remote, int, int, AS3_ProgressCallback, intptr_t)
{
    g_downloads.calls << QStringLiteral("delete ") + QString::fromUtf16(remote);
    const auto [folder, name] = SplitRemote(remote);
    FakeRemoveEntry(folder, name);
    return 0;
}
void FakeBeginUploadTransaction(AS3_Connection *) {}

QByteArray Utf16(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        const char16_t unit = qToLittleEndian(c.unicode());
        out.append(reinterpret_cast<const char *>(&unit), 2);
    }
    return out.append(2, '\0');
}
QByteArray Unit(char16_t value)
{
    const char16_t unit = qToLittleEndian(value);
    return QByteArray(reinterpret_cast<const char *>(&unit), 2);
}

class DataObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeSignIn("bucket");
        static StorageFunctions table;
        table = Storage();
        table.RemoteToLocal = &FakeRemoteToLocal;
        table.LocalToRemote = &FakeLocalToRemote;
        table.GetFileCount = &FakeGetFileCount;
        table.DownloadFileTo = &FakeDownloadFileTo;
        table.UploadFile = &FakeUploadFile;
        table.DeleteFile = &FakeDeleteFile;
        table.BeginUploadTransaction = &FakeBeginUploadTransaction;
        SetStorageFunctionsForTest(&table);
        g_downloads = FakeDownloads();
        g_browserSettings = &settings;
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
            messages << text;
            return text.contains(QStringLiteral("already exists")) ? replaceAnswer : QMessageBox::Ok;
        });
        temp = MakeTempFolderForTest();
    }
    void TearDown() override
    {
        QDir(temp).removeRecursively();
        MessageService::SetHandler({});
        RemoveFakeSignIn();
        g_browserSettings = nullptr;
    }
    static QString MakeTempFolderForTest();

    // A file-list object of the given remote files in /Docs.
    std::unique_ptr<CStorageDataObject> Files(const QStringList &names)
    {
        auto object = std::make_unique<CStorageDataObject>();
        object->connection = kFakeConnection;
        object->SetTempFolder(temp);
        object->SetSource(false, QStringLiteral("bucket"), QStringLiteral("/Docs"));
        for (const QString &name : names)
            object->AddItem(QStringLiteral("/Docs/") + name, kLibraryFile);
        return object;
    }

    BrowserSettings settings;
    QStringList messages;
    QMessageBox::StandardButton replaceAnswer = QMessageBox::Yes;
    QString temp;
};

QString DataObjectTest::MakeTempFolderForTest()
{
    const QString path = QDir::tempPath() + QStringLiteral("/dataobject-test-%1").arg(QRandomGenerator::global()->generate());
    QDir().mkpath(path);
    return path;
}

TEST_F(DataObjectTest, FormatsCarryTheirByteLayouts)
{
    auto files = Files({QStringLiteral("a.txt"), QStringLiteral("b c%.bin")});
    ASSERT_TRUE(files->DownloadNow());
    CStorageDataObject folder;
    folder.connection = kFakeConnection;
    folder.SetTempFolder(MakeTempFolderForTest());
    folder.SetSource(true, QStringLiteral("bucket"), QStringLiteral("/"));
    folder.AddItem(QStringLiteral("/Mu:sic"), kLibraryFolder);
    folder.SetMoveFlag(true);

    const QByteArray uris = "file://" + QUrl::toPercentEncoding(temp + "/a.txt", "/") + "\r\n" +
                            "file://" + QUrl::toPercentEncoding(temp + "/b c%.bin", "/") + "\r\n";
    struct Case {
        CStorageDataObject *object;
        QString format;
        QByteArray bytes;
    } cases[] = {
        {files.get(), QStringLiteral("Preferred DropEffect"), QByteArray("\x01\0\0\0", 4)},
        {files.get(), QStringLiteral("text/uri-list"), uris},
        {files.get(), QStringLiteral("x-special/gnome-copied-files"),
         "copy\n" + QByteArray(uris).replace("\r\n", "\n").chopped(1)},
        // File-list drag: flag 0, the bucket, the folder, no folder paths.
        {files.get(), QStringLiteral("AS3StorageInfo"), Unit(0) + Utf16("bucket") + Utf16("/Docs") + Unit(0)},
        {files.get(), QStringLiteral("AS3StorageMove"), QByteArray(1, '\0')},
        {&folder, QStringLiteral("AS3StorageInfo"),
         Unit(1) + Utf16("bucket") + Utf16("/") + Utf16("/Mu:sic") + Unit(0)},
        {&folder, QStringLiteral("AS3StorageMove"), QByteArray(1, '\1')},
        {files.get(), QStringLiteral("text/plain"), QByteArray()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.object->FormatBytes(c.format, false), c.bytes) << c.format.toStdString();
    // The folder's local name keeps its ":" as %3A.
    QStringList local;
    ASSERT_TRUE(folder.LocalFiles(local));
    EXPECT_EQ(local, QStringList{folder.TempFolder() + "/Mu%3Asic"});
    EXPECT_EQ(files->formats(), (QStringList{"Preferred DropEffect", "text/uri-list",
                                              "x-special/gnome-copied-files", "AS3StorageInfo"}));
}

TEST_F(DataObjectTest, SecondRequestGivesTheSameListWithoutDownloading)
{
    auto object = Files({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    object->SetDeferredDownload(false);
    // Not armed (a drag still hovering): nothing is downloaded, and a target
    // looking at the list meanwhile reads the one it will get at the drop,
    // never an empty one (which file managers fail on).
    const QByteArray hovering = object->data(QStringLiteral("text/uri-list"));
    EXPECT_TRUE(g_downloads.calls.isEmpty());
    EXPECT_EQ(hovering.count("file://"), 2) << hovering.toStdString();
    object->SetDeferredDownload(true);
    // Armed: asking whether the list is there fetches the files first.
    EXPECT_TRUE(object->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_EQ(g_downloads.calls.size(), 2);
    const QByteArray first = object->data(QStringLiteral("text/uri-list"));
    EXPECT_EQ(first, hovering);
    EXPECT_EQ(g_downloads.calls.size(), 2);
    EXPECT_EQ(object->data(QStringLiteral("text/uri-list")), first);
    QStringList local;
    EXPECT_TRUE(object->LocalFiles(local));
    EXPECT_EQ(g_downloads.calls.size(), 2);
    EXPECT_EQ(local, (QStringList{temp + "/a.txt", temp + "/b.txt"}));
    QFile file(temp + "/b.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("/Docs/b.txt"));
}

TEST_F(DataObjectTest, FailedDownloadThenEveryDataRequestFails)
{
    g_downloads.result = -1;
    auto object = Files({QStringLiteral("a.txt")});
    EXPECT_FALSE(object->DownloadNow());
    EXPECT_TRUE(object->IsFailed());
    g_downloads.result = 0;
    EXPECT_FALSE(object->DownloadNow());
    // No list is offered any more: a target asking for one is refused
    // instead of reading an empty list.
    EXPECT_EQ(object->formats(), (QStringList{"Preferred DropEffect", "AS3StorageInfo"}));
    for (const char *format : {"text/uri-list", "x-special/gnome-copied-files"})
        EXPECT_FALSE(object->hasFormat(QString::fromLatin1(format))) << format;
    for (const char *format : {"text/uri-list", "x-special/gnome-copied-files", "Preferred DropEffect",
                               "AS3StorageInfo"})
        EXPECT_TRUE(object->data(QString::fromLatin1(format)).isEmpty()) << format;
    QStringList local;
    EXPECT_FALSE(object->LocalFiles(local));
    EXPECT_EQ(g_downloads.calls.size(), 1);
}

TEST_F(DataObjectTest, MoveFlagReadsAnyNonZeroByteAsMove)
{
    QMimeData foreign;
    bool move = false;
    EXPECT_FALSE(ReadMoveFlag(&foreign, move));
    foreign.setData(QStringLiteral("AS3StorageMove"), QByteArray(1, '\2'));
    ASSERT_TRUE(ReadMoveFlag(&foreign, move));
    EXPECT_TRUE(move);
    // Only the program's own objects take the flag.
    EXPECT_FALSE(WriteMoveFlag(&foreign, false));
    auto object = Files({QStringLiteral("a.txt")});
    ASSERT_TRUE(WriteMoveFlag(object.get(), true));
    ASSERT_TRUE(ReadMoveFlag(object.get(), move));
    EXPECT_TRUE(move);
    StorageInfo info;
    EXPECT_FALSE(ReadStorageInfo(&foreign, info));
    ASSERT_TRUE(ReadStorageInfo(object.get(), info));
    EXPECT_FALSE(info.sourceIsFolder);
    EXPECT_EQ(info.bucketName, QStringLiteral("bucket"));
    EXPECT_EQ(info.sourceFolder, QStringLiteral("/Docs"));
    EXPECT_TRUE(info.folderPaths.isEmpty());
}

TEST_F(DataObjectTest, TemporaryFolderGoesWithTheObjectUnlessHandedOut)
{
    Files({QStringLiteral("a.txt")})->DownloadNow();
    EXPECT_FALSE(QFileInfo::exists(temp));

    // A drag cancelled after another program looked at the list while it
    // hovered: nothing was downloaded, nothing is kept.
    temp = MakeTempFolderForTest();
    EXPECT_FALSE(Files({QStringLiteral("a.txt")})->data(QStringLiteral("text/uri-list")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temp));

    temp = MakeTempFolderForTest();
    {
        auto object = Files({QStringLiteral("a.txt")});
        ASSERT_TRUE(object->DownloadNow());
        // Another program read the list (Qt asks on its behalf).
        EXPECT_FALSE(object->data(QStringLiteral("text/uri-list")).isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(temp + "/a.txt"));
    RemoveHandedOutFolders();
    EXPECT_FALSE(QFileInfo::exists(temp));

    // A paste of this program reads the files while it uploads them; another
    // program taking the clipboard meanwhile destroys the object. The files
    // stay until the upload is over, and go then.
    temp = MakeTempFolderForTest();
    {
        auto object = Files({QStringLiteral("a.txt")});
        QStringList paths;
        ASSERT_TRUE(object->LocalFiles(paths));
        ASSERT_EQ(paths.size(), 1);
    }
    EXPECT_TRUE(QFileInfo::exists(temp + "/a.txt")) << "wiped under the paste's upload";
    ReleaseReadFolder(temp);
    EXPECT_FALSE(QFileInfo::exists(temp));

    // Read and done while the object lives: they go with the object.
    temp = MakeTempFolderForTest();
    {
        auto object = Files({QStringLiteral("a.txt")});
        QStringList paths;
        ASSERT_TRUE(object->LocalFiles(paths));
        object->EndRead();
    }
    EXPECT_FALSE(QFileInfo::exists(temp));

    // Read, and handed out to another program too: kept until the end.
    temp = MakeTempFolderForTest();
    {
        auto object = Files({QStringLiteral("a.txt")});
        QStringList paths;
        ASSERT_TRUE(object->LocalFiles(paths));
        EXPECT_FALSE(object->data(QStringLiteral("text/uri-list")).isEmpty());
    }
    ReleaseReadFolder(temp);
    EXPECT_TRUE(QFileInfo::exists(temp + "/a.txt"));
    RemoveHandedOutFolders();
    EXPECT_FALSE(QFileInfo::exists(temp));
}

// Another program (a file manager's paste) still reads a handed-out file
// when this program ends, or when a later run clears the folders of runs
// that ended: it must go on reading the bytes it opened, not the zeros and
// the empty file the overwriting removal leaves.
TEST_F(DataObjectTest, FilesStillReadElsewhereKeepTheirBytesWhenTheirFolderGoes)
{
    // reader: a process holding path open as its standard input.
    const auto startReader = [](QProcess &reader, const QString &path) {
        reader.setStandardInputFile(path);
        reader.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        return reader.waitForStarted();
    };
    const auto readThrough = [](const QProcess &reader) {
        QFile in(QStringLiteral("/proc/%1/fd/0").arg(reader.processId()));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
    };

    QProcess atExit;
    {
        auto object = Files({QStringLiteral("a.txt")});
        ASSERT_TRUE(object->DownloadNow());
        EXPECT_FALSE(object->data(QStringLiteral("text/uri-list")).isEmpty());
        ASSERT_TRUE(startReader(atExit, temp + QStringLiteral("/a.txt")));
    }
    RemoveHandedOutFolders();
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(readThrough(atExit), QByteArray("/Docs/a.txt"));

    // A folder of an ended run, in a temporary folder of the test's own.
    const QString tempRoot = MakeTempFolderForTest();
    struct TmpDir {
        const bool had = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray old = qgetenv("TMPDIR");
        ~TmpDir() { had ? qputenv("TMPDIR", old) : qunsetenv("TMPDIR"); }
    } restore;
    qputenv("TMPDIR", QFile::encodeName(tempRoot));
    QProcess ended;
    ended.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    ASSERT_TRUE(ended.waitForFinished());
    const QString left = tempRoot + QStringLiteral("/AS3BROWSER-%1-1-1-1").arg(QString::fromLatin1(ended.readAll().trimmed()));
    ASSERT_TRUE(QDir().mkpath(left + QStringLiteral("/sub")));
    QFile file(left + QStringLiteral("/sub/b.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("left by a run that crashed");
    file.close();
    QProcess atStart;
    ASSERT_TRUE(startReader(atStart, file.fileName()));
    RemoveFoldersOfEndedRuns();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(readThrough(atStart), QByteArray("left by a run that crashed"));
    QDir(tempRoot).removeRecursively();
    for (QProcess *reader : {&atExit, &atStart}) {
        reader->kill();
        reader->waitForFinished();
    }
}

TEST_F(DataObjectTest, LocalFilesOfOtherProgramsAreTakenAsTheyAre)
{
    QMimeData data;
    const QStringList paths = {QStringLiteral("/tmp/a b/\"q\" 100%.txt"), QStringLiteral("/tmp/ünï\nline")};
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    EXPECT_TRUE(HasFileDrop(&data));
    QStringList read;
    ASSERT_TRUE(ReadLocalFiles(&data, read));
    EXPECT_EQ(read, paths);
}

TEST_F(DataObjectTest, NamesThatChangeOnTheLocalRoundTripAreFound)
{
    EXPECT_TRUE(NameSurvivesLocalRoundTrip(QStringLiteral("a:b")));
    EXPECT_TRUE(NameSurvivesLocalRoundTrip(QStringLiteral("plain name.txt")));
    EXPECT_FALSE(NameSurvivesLocalRoundTrip(QStringLiteral("a%3Ab")));
    EXPECT_FALSE(NameSurvivesLocalRoundTrip(QStringLiteral("50%20off")));
    QString offending;
    QList<QList<RemoteTreeEntry>> trees;
    EXPECT_FALSE(MoveNamesSurvive(kFakeConnection, {QStringLiteral("/Docs/ok"), QStringLiteral("/Docs/a%3Ab")},
                                  {kLibraryFile, kLibraryFile}, &offending, trees));
    EXPECT_EQ(offending, QStringLiteral("/Docs/a%3Ab"));
    // Below a moved folder too.
    FakeAddFolder(QStringLiteral("/"), QStringLiteral("F"));
    FakeAddFolder(QStringLiteral("/F"), QStringLiteral("sub"));
    FakeAddFile(QStringLiteral("/F/sub"), QStringLiteral("x%3Ay"));
    EXPECT_FALSE(MoveNamesSurvive(kFakeConnection, {QStringLiteral("/F")}, {kLibraryFolder}, &offending, trees));
    EXPECT_EQ(offending, QStringLiteral("/F/sub/x%3Ay"));
}

// "a:b" and "a%3Ab" have one local form: copied together, one download
// would replace the other and the list would name one file twice.
TEST_F(DataObjectTest, NamesWithOneLocalFormFailTheObjectBeforeAnyDownload)
{
    auto object = Files({QStringLiteral("a:b"), QStringLiteral("x.txt"), QStringLiteral("a%3Ab")});
    EXPECT_TRUE(object->IsFailed());
    EXPECT_FALSE(object->DownloadNow());
    QStringList local;
    EXPECT_FALSE(object->LocalFiles(local));
    EXPECT_TRUE(object->data(QStringLiteral("text/uri-list")).isEmpty());
    EXPECT_TRUE(g_downloads.calls.isEmpty());
    EXPECT_EQ(messages, QStringList{"\"/Docs/a:b\" and \"/Docs/a%3Ab\" would be the same local file \"a%3Ab\"; "
                                    "they cannot be copied together."});
}

class CanDropOnTest : public DataObjectTest {
protected:
    void SetUp() override
    {
        DataObjectTest::SetUp();
        for (const char *name : {"Music", "Videos", "Photos", "A"})
            FakeAddFolder(QStringLiteral("/"), QString::fromLatin1(name));
        FakeAddFolder(QStringLiteral("/A"), QStringLiteral("B"));
        tree.SetFileView(&list);
        list.SetFolderView(&tree);
        tree.SetConnection(QStringLiteral("bucket"), kFakeConnection);
        tree.RefreshFolderByPath(QStringLiteral("/A"), false, false, nullptr);
    }
    void TearDown() override
    {
        tree.SetConnection(QString(), nullptr);
        DataObjectTest::TearDown();
    }
    StorageItem *Item(const char *path) { return FindItemByPath(tree.RootItem(), QString::fromLatin1(path)); }
    // Local files (a name ending in "/" a folder) in the test's folder, as a
    // file list of another program.
    QMimeData *LocalFiles(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            const QString path = temp + QLatin1Char('/') + name;
            if (path.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(path);
            } else {
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
                file.write("local");
            }
            urls << QUrl::fromLocalFile(path);
        }
        auto *data = new QMimeData;
        data->setUrls(urls);
        return data;
    }

    CFolderView tree;
    CFileView list;
};

TEST_F(CanDropOnTest, SameAccountMovesOthersCopyAndLoopsAreRefused)
{
    auto info = [](bool isFolder, const char *bucket, const char *source, QStringList folders) {
        auto *data = new QMimeData;
        QByteArray block = Unit(isFolder ? 1 : 0) + Utf16(bucket) + Utf16(source);
        for (const QString &f : folders)
            block += Utf16(f);
        data->setData(QStringLiteral("AS3StorageInfo"), block + Unit(0));
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
        return std::unique_ptr<QMimeData>(data);
    };
    QMimeData desktop;
    desktop.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    struct Case {
        const char *what;
        std::unique_ptr<QMimeData> data;
        const char *target;
        int result;
        bool move;
    };
    Case cases[] = {
        {"files from the desktop", nullptr, "/Music", 0, false},
        {"another account", info(false, "other", "/Music", {}), "/Music", 0, false},
        {"files onto the folder they are in", info(false, "BUCKET", "/music", {}), "/Music", 1, false},
        {"files of the same account elsewhere", info(false, "bucket", "/Videos", {}), "/Music", 0, true},
        {"a folder onto itself", info(true, "bucket", "/", {"/A"}), "/A", 1, false},
        {"a folder into its subtree", info(true, "bucket", "/", {"/A"}), "/A/B", 1, false},
        {"a folder onto a sibling of its parent", info(true, "bucket", "/A", {"/A/B"}), "/Music", 0, true},
        {"a folder onto a name that only begins like it", info(true, "bucket", "/", {"/Mus"}), "/Music", 0, true},
    };
    for (Case &c : cases) {
        bool move = !c.move;
        const QMimeData *data = c.data ? c.data.get() : &desktop;
        ASSERT_NE(Item(c.target), nullptr) << c.target;
        EXPECT_EQ(tree.Drop()->CanDropOn(Item(c.target), data, &move), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(move, c.move) << c.what;
        }
    }
}

// A drag of files from /Videos dropped on /Music, moves allowed.
TEST_F(CanDropOnTest, MoveStoresEverythingBeforeDeletingAndKeepsTheSourceOtherwise)
{
    // The stand-in's download writes the remote path as the content.
    const qint64 kMovedSize = qint64(sizeof "/Videos/x.txt") - 1;
    const qint64 kExistingSize = 3;
    const QString notice = QStringLiteral("If you want to see this file on your Tavix box");
    struct Case {
        const char *what;
        QString name;
        bool existsAtTarget;
        QMessageBox::StandardButton replace;
        int uploadResult;
        int dropResult;
        QStringList calls;
        qint64 sizeAtTarget;    // afterwards; -1: none there
        bool keptAtSource;
        const char *failure = "";   // the one message of a failure
    } cases[] = {
        {"a move", "x.txt", false, QMessageBox::Yes, 0, 0,
         {"/Videos/x.txt -> %1/x.txt", "upload /Music/x.txt", "delete /Videos/x.txt"}, kMovedSize, false},
        {"a failed upload", "x.txt", false, QMessageBox::Yes, -1, 0,
         {"/Videos/x.txt -> %1/x.txt", "upload /Music/x.txt"}, -1, true,
         "x.txt was not uploaded to Documents/Music.\n\nUploading failed."},
        {"a name that changes on the way", "a%3Ab", false, QMessageBox::Yes, 0, 1, {}, -1, true},
        {"an existing name kept", "x.txt", true, QMessageBox::No, 0, 0, {"/Videos/x.txt -> %1/x.txt"},
         kExistingSize, true},
        {"an existing name replaced", "x.txt", true, QMessageBox::Yes, 0, 0,
         {"/Videos/x.txt -> %1/x.txt", "upload /Music/x.txt", "delete /Videos/x.txt"}, kMovedSize, false},
    };
    QStringList shownBy;
    for (const Case &c : cases) {
        FakeRemoveEntry(QStringLiteral("/Music"), c.name);
        FakeRemoveEntry(QStringLiteral("/Videos"), c.name);
        FakeAddFile(QStringLiteral("/Videos"), c.name, kMovedSize);
        if (c.existsAtTarget)
            FakeAddFile(QStringLiteral("/Music"), c.name, kExistingSize);
        tree.RefreshFolderByPath(QStringLiteral("/Music"), true, false, nullptr);
        g_downloads = FakeDownloads();
        g_downloads.uploadResult = c.uploadResult;
        replaceAnswer = c.replace;
        messages.clear();
        CStorageDataObject object;
        object.connection = kFakeConnection;
        object.SetTempFolder(MakeTempFolderForTest());
        object.SetSource(false, QStringLiteral("bucket"), QStringLiteral("/Videos"));
        object.AddItem(QStringLiteral("/Videos/") + c.name, kLibraryFile);
        object.SetDeferredDownload(true);
        Qt::DropAction effect = Qt::IgnoreAction;
        EXPECT_EQ(tree.Drop()->PerformDrop(Item("/Music"), &object, &effect, true), c.dropResult) << c.what;
        QStringList expected;
        for (const QString &call : c.calls)
            expected << (call.contains(QStringLiteral("%1")) ? call.arg(object.TempFolder()) : call);
        EXPECT_EQ(g_downloads.calls, expected) << c.what;
        const FakeEntry *atTarget = FakeFindEntry(QStringLiteral("/Music"), c.name);
        EXPECT_EQ(atTarget ? qint64(atTarget->size) : -1, c.sizeAtTarget) << c.what;
        EXPECT_EQ(FakeFindEntry(QStringLiteral("/Videos"), c.name) != nullptr, c.keptAtSource) << c.what;
        EXPECT_EQ(messages.filter(QStringLiteral("failed")), *c.failure ? QStringList{QString::fromUtf8(c.failure)}
                                                                        : QStringList{}) << c.what;
        for (qsizetype i = messages.filter(notice).size(); i > 0; --i)
            shownBy << QString::fromLatin1(c.what);
    }
    // After the first drop that completed, and only once a run.
    EXPECT_EQ(shownBy, QStringList{"a move"});
}

TEST_F(CanDropOnTest, SameAccountFilesOfAnotherProgramAreCopiedNotMoved)
{
    QFile local(temp + QStringLiteral("/f.txt"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("f");
    local.close();
    QMimeData data;
    data.setData(QStringLiteral("AS3StorageInfo"), Unit(0) + Utf16("bucket") + Utf16("/Videos") + Unit(0));
    data.setUrls({QUrl::fromLocalFile(local.fileName())});
    Qt::DropAction effect = Qt::IgnoreAction;
    ASSERT_EQ(tree.Drop()->PerformDrop(Item("/Music"), &data, &effect, true), 0);
    EXPECT_EQ(effect, Qt::CopyAction);
    QCoreApplication::processEvents();  // the posted uploads
    EXPECT_EQ(g_downloads.calls, QStringList{"upload /Music/f.txt"});
}

// The folder was listed before another client stored into it: the drop lists
// it again and asks before replacing a file or merging into a folder; when
// that listing fails nothing is stored.
TEST_F(CanDropOnTest, DropChecksNamesAgainstAFreshListing)
{
    tree.RefreshFolderByPath(QStringLiteral("/Music"), false, false, nullptr);
    FakeAddFile(QStringLiteral("/Music"), QStringLiteral("x.txt"), 3);
    FakeAddFolder(QStringLiteral("/Music"), QStringLiteral("Sub"));
    replaceAnswer = QMessageBox::No;
    std::unique_ptr<QMimeData> data(LocalFiles({QStringLiteral("x.txt"), QStringLiteral("Sub/")}));
    Qt::DropAction effect = Qt::IgnoreAction;
    ASSERT_EQ(tree.Drop()->PerformDrop(Item("/Music"), data.get(), &effect, false), 0);
    QCoreApplication::processEvents();  // the posted uploads
    EXPECT_EQ(messages, (QStringList{"\"x.txt\" already exists in this folder. Do you want to replace it?",
                                     "\"Sub\" already exists in this folder. Do you want to replace it?"}));
    EXPECT_TRUE(g_downloads.calls.isEmpty());
    ASSERT_NE(FakeFindEntry(QStringLiteral("/Music"), QStringLiteral("x.txt")), nullptr);
    EXPECT_EQ(FakeFindEntry(QStringLiteral("/Music"), QStringLiteral("x.txt"))->size, 3u);

    messages.clear();
    FakeFailListing(QStringLiteral("/Music"));
    ASSERT_EQ(tree.Drop()->PerformDrop(Item("/Music"), data.get(), &effect, false), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(g_downloads.calls.isEmpty());
    // One message, which says that nothing was uploaded.
    EXPECT_EQ(messages, QStringList{"Nothing was uploaded to Documents/Music.\n\nFile enumeration failed."});
}

// A paste of this program's own copy uploads from the object's folder: when
// the object goes before the posted upload runs (another program took the
// clipboard), the files are still there for it, and go once it is over.
TEST_F(CanDropOnTest, PastedFilesOutliveTheirObjectUntilTheUploadIsOver)
{
    FakeAddFile(QStringLiteral("/Videos"), QStringLiteral("v.txt"), 7);
    auto object = std::make_unique<CStorageDataObject>();
    object->connection = kFakeConnection;
    object->SetTempFolder(MakeTempFolderForTest());
    object->SetSource(false, QStringLiteral("bucket"), QStringLiteral("/Videos"));
    object->AddItem(QStringLiteral("/Videos/v.txt"), kLibraryFile);
    const QString folder = object->TempFolder();
    Qt::DropAction effect = Qt::IgnoreAction;
    ASSERT_EQ(tree.Drop()->PerformDrop(Item("/Music"), object.get(), &effect, false), 0);
    object.reset();
    EXPECT_TRUE(QFileInfo::exists(folder + "/v.txt")) << "wiped before the upload";
    QCoreApplication::processEvents();   // the posted upload
    EXPECT_TRUE(g_downloads.calls.contains(QStringLiteral("upload /Music/v.txt")))
        << g_downloads.calls.join("|").toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "left after the upload";
}

// Two dropped items with one name in the storage ("a b.txt" and
// "a%20b.txt"): the second would silently replace the first, so the drop is
// refused before anything is stored.
TEST_F(CanDropOnTest, DropOfTwoItemsWithOneRemoteNameIsRefused)
{
    std::unique_ptr<QMimeData> data(LocalFiles({QStringLiteral("a b.txt"), QStringLiteral("a%20b.txt")}));
    Qt::DropAction effect = Qt::IgnoreAction;
    EXPECT_EQ(tree.Drop()->PerformDrop(Item("/Music"), data.get(), &effect, false), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(g_downloads.calls.isEmpty()) << g_downloads.calls.join("|").toStdString();
    EXPECT_EQ(messages, QStringList{QStringLiteral("\"a b.txt\" and \"a%20b.txt\" cannot both be stored here: "
                                                   "their name in the storage would be \"a b.txt\" for both. "
                                                   "Nothing was stored.")});
}

// In the raw listing a name is a whole key: a dropped file that would be
// stored as "auth:key" replaces the account's content key, after which no
// file of the account can be read. It is refused, even when the user would
// answer Yes to replacing it.
TEST_F(CanDropOnTest, RawDropNeverReplacesTheKeyObject)
{
    settings.rawListing = 1;
    FakeSetRawKeys({QStringLiteral("auth:key"), QStringLiteral("del:/x")});
    tree.RefreshFolderByPath(QStringLiteral("/"), true, false, nullptr);
    for (const char *name : {"auth%3Akey", "AUTH:KEY"}) {
        SCOPED_TRACE(name);
        messages.clear();
        std::unique_ptr<QMimeData> data(LocalFiles({QString::fromLatin1(name)}));
        Qt::DropAction effect = Qt::IgnoreAction;
        tree.Drop()->PerformDrop(Item("/"), data.get(), &effect, false);
        QCoreApplication::processEvents();   // the posted upload
        EXPECT_TRUE(g_downloads.calls.isEmpty()) << g_downloads.calls.join("|").toStdString();
        EXPECT_EQ(messages, QStringList{QStringLiteral("auth:key holds the account's content key and cannot be moved "
                                                       "or replaced.")});
    }
}

// Folders whose names differ only in case are two folders: a drop onto one
// asks about the files of that one, not of its twin, whichever comes first.
TEST_F(CanDropOnTest, DropOntoOneOfTwoCaseTwinsChecksThatFolder)
{
    FakeAddFolder(QStringLiteral("/"), QStringLiteral("music"));
    tree.RefreshFolderByPath(QStringLiteral("/"), true, false, nullptr);
    int generation = 0;
    for (const char *folder : {"/Music", "/music"}) {
        SCOPED_TRACE(folder);
        const QString path = QString::fromLatin1(folder);
        const QString name = QStringLiteral("x%1.txt").arg(++generation);
        FakeAddFile(path, name, 3);
        messages.clear();
        g_downloads = FakeDownloads();
        replaceAnswer = QMessageBox::No;
        std::unique_ptr<QMimeData> data(LocalFiles({name}));
        Qt::DropAction effect = Qt::IgnoreAction;
        StorageItem *target = Item(folder);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(GetItemPath(target), path);
        EXPECT_EQ(tree.Drop()->PerformDrop(target, data.get(), &effect, false), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages, QStringList{QStringLiteral("\"%1\" already exists in this folder. Do you want to "
                                                       "replace it?").arg(name)});
        EXPECT_TRUE(g_downloads.calls.isEmpty()) << g_downloads.calls.join("|").toStdString();
        EXPECT_EQ(FakeFindEntry(path, name)->size, 3u);
    }
}

// Local names whose remote form is no item's name ("dir\x.txt" unpacked from
// a Windows archive would be stored as dir/x.txt, "a%2Fb" as a/b, "%2E%2E" as
// "..") refuse a drop and a paste alike before anything is stored.
TEST_F(CanDropOnTest, DropAndPasteRefuseLocalNamesThatAreNoItemsName)
{
    struct Case {
        const char *local;
        const char *remote;
        bool paste;
    } cases[] = {
        {"dir\\x.txt", "dir\\x.txt", false},
        {"a%2Fb", "a/b", true},
        {"%2E%2E", "..", false},
        {"%2e", ".", true},
    };
    tree.RefreshFolderByPath(QStringLiteral("/Music"), false, true, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        messages.clear();
        g_downloads = FakeDownloads();
        QMimeData *data = LocalFiles({QStringLiteral("ok.txt"), QString::fromLatin1(c.local)});
        if (c.paste) {
            QGuiApplication::clipboard()->setMimeData(data);
            ASSERT_TRUE(tree.Drop()->CanPaste());
            tree.Drop()->Paste();
        } else {
            Qt::DropAction effect = Qt::IgnoreAction;
            EXPECT_EQ(tree.Drop()->PerformDrop(Item("/Music"), data, &effect, false), 0);
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(g_downloads.calls.isEmpty()) << g_downloads.calls.join("|").toStdString();
        EXPECT_EQ(FakeFindEntry(QStringLiteral("/Music"), QStringLiteral("ok.txt")), nullptr);
        EXPECT_EQ(messages, QStringList{QStringLiteral("\"%1\" cannot be stored: its name in the storage would be "
                                                       "\"%2\", and a name must not be \".\" or \"..\", nor hold "
                                                       "\"/\" or \"\\\". Nothing was stored.")
                                            .arg(QString::fromLatin1(c.local), QString::fromLatin1(c.remote))});
        if (!c.paste)
            delete data;
    }
    QGuiApplication::clipboard()->clear();
}

// A copy from the list of two files with one local form leaves the
// clipboard as it was.
TEST_F(CanDropOnTest, ListCopyOfNamesWithOneLocalFormPutsNothingOnTheClipboard)
{
    FakeAddFile(QStringLiteral("/Music"), QStringLiteral("a:b"), 5);
    FakeAddFile(QStringLiteral("/Music"), QStringLiteral("a%3Ab"), 5);
    tree.RefreshFolderByPath(QStringLiteral("/Music"), true, true, nullptr);
    ASSERT_EQ(list.Model()->rowCount(), 2);
    list.SelectionModel()->select(QItemSelection(list.Model()->index(0, 0), list.Model()->index(1, 0)),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto *before = new QMimeData;
    QGuiApplication::clipboard()->setMimeData(before);
    list.HandleCommand(ID_EDIT_COPY);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData(), before);
    EXPECT_TRUE(g_downloads.calls.isEmpty());
    EXPECT_EQ(messages.size(), 1);
    QGuiApplication::clipboard()->clear();
}

} // namespace
