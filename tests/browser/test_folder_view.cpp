// The folder tree against the in-memory stand-in library: the standard
// folders of a new account, names that block them, hidden folders, the
// forced refresh that keeps what still exists, failed listings, raw
// listings, and the path helpers.
#include "BrowserSettings.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "ItemPaths.h"
#include "MainWindow.h"
#include "MessageService.h"
#include "ResourceIds.h"
#include "support/fake_sign_in.h"
#include "support/fake_storage.h"

#include <QLocale>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Number and date texts of one locale, read once by the formatters.
const bool kLocaleSet = (QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)), true);

// Joins a folder tree and a file list over the fake library, which is global state set up and
// removed around each test. Tests put entries into the fake library first and then call Connect,
// because connecting lists the root and creates the missing standard folders at once.
class FolderViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallFakeSignIn("bucket");
        g_browserSettings = &settings;
        // The handler records the text and answers Ok, so no box waits for a user and a test can
        // check both the wording and the number of messages.
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
            messages << text;
            return QMessageBox::Ok;
        });
        tree.SetFileView(&list);
        list.SetFolderView(&tree);
    }
    void TearDown() override
    {
        // Disconnecting comes first, while the fake library, the handler and the settings pointer
        // are still in place. The handler captures this fixture, so it has to be dropped before
        // the fixture is destroyed.
        tree.SetConnection(QString(), nullptr);
        MessageService::SetHandler({});
        RemoveFakeSignIn();
        g_browserSettings = nullptr;
    }

    void Connect() { tree.SetConnection(QStringLiteral("bucket"), kFakeConnection); }
    QTreeWidgetItem *RootNode() const { return tree.TreeControl()->topLevelItem(0); }
    // Goes from path to library item to tree node, and gives null for a path that has no item. A
    // subfolder can be found here once its parent has been listed, so tests open parents before
    // children.
    QTreeWidgetItem *NodeOf(const QString &path)
    {
        StorageItem *item = FindItemByPath(tree.RootItem(), path);
        return item ? static_cast<QTreeWidgetItem *>(item->treeNode) : nullptr;
    }
    // Direct children in display order, so comparing the result checks the sorting as well. An
    // expand placeholder counts as a child too.
    static QStringList ChildTexts(const QTreeWidgetItem *node)
    {
        QStringList texts;
        for (int i = 0; i < node->childCount(); ++i)
            texts << node->child(i)->text(0);
        return texts;
    }
    qsizetype TimesListed(const QString &folder) const { return FakeListedFolders().count(folder); }

    BrowserSettings settings;
    CFolderView tree;
    CFileView list;
    QStringList messages;
};

TEST_F(FolderViewTest, EmptyAccountGetsMusicVideosPhotosCreatedInOrderAndShownSorted)
{
    Connect();
    EXPECT_EQ(FakeCreatedFolders(), (QStringList{"/Music", "/Videos", "/Photos"}));
    // One connect lists the root twice when standard folders had to be created.
    EXPECT_EQ(FakeListedFolders(), (QStringList{"/", "/"}));
    ASSERT_EQ(tree.TreeControl()->topLevelItemCount(), 1);
    EXPECT_EQ(RootNode()->text(0), QStringLiteral("Documents (bucket)"));
    EXPECT_EQ(ChildTexts(RootNode()), (QStringList{"Music", "Photos", "Videos"}));
    EXPECT_TRUE(RootNode()->isExpanded());
    EXPECT_EQ(tree.GetSelectedItem(), tree.RootItem());
    EXPECT_EQ(list.CurrentFolder(), tree.RootItem());
    // Each new folder has its expand placeholder until it is opened.
    EXPECT_EQ(NodeOf("/Music")->childCount(), 1);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(FolderViewTest, AnyItemOfTheSameNameInAnyCaseBlocksAStandardFolder)
{
    // A row holds one entry already in the root and the standard folders still expected. A plain
    // file "music" is enough to block /Music, which leaves /Videos and /Photos to be created.
    struct Row {
        const char *name;
        bool folder;
        QStringList created;
    };
    const std::vector<Row> rows = {
        {"music", false, {"/Videos", "/Photos"}},
        {"VIDEOS", true, {"/Music", "/Photos"}},
        {"Photos", false, {"/Music", "/Videos"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Installing the fake again gives the row an empty library and an empty log of created
        // folders; otherwise the folders of the row before would still be there and block the new
        // ones.
        InstallFakeSignIn("bucket");
        FakeAddEntry("/", FakeEntry{QString::fromLatin1(row.name), row.folder, 3, 0});
        Connect();
        EXPECT_EQ(FakeCreatedFolders(), row.created);
    }
}

TEST_F(FolderViewTest, HiddenFoldersAreCountedButNotShown)
{
    for (const char *name : {"Music", "Videos", "Photos", ".cache"})
        FakeAddFolder("/", QString::fromLatin1(name));
    FakeAddFile("/", "a.txt", 1025);
    Connect();
    EXPECT_TRUE(FakeCreatedFolders().isEmpty());
    EXPECT_EQ(ChildTexts(RootNode()), (QStringList{"Music", "Photos", "Videos"}));
    // Four folders and one file make 5 items, with .cache counted although the tree leaves it out.
    // The size is rounded up: 1025 bytes is one more than 1 KB and shows as 2 KB.
    EXPECT_EQ(tree.GetStatusText(), QStringLiteral("Items: 5, Size: 2 KB"));

    settings.showHiddenFiles = 1;
    Connect();
    EXPECT_EQ(ChildTexts(RootNode()), (QStringList{".cache", "Music", "Photos", "Videos"}));
}

TEST_F(FolderViewTest, ForcedRefreshKeepsTheExpandedSubtreeOfFoldersThatStillExist)
{
    for (const char *name : {"Music", "Videos", "Photos"})
        FakeAddFolder("/", QString::fromLatin1(name));
    FakeAddFolder("/Music", "Old");
    FakeAddFolder("/Music", "New");
    FakeAddFolder("/Music/Old", "Deep");
    FakeAddFolder("/Music/New", "Gone");
    Connect();
    NodeOf("/Music")->setExpanded(true);  // lists /Music
    NodeOf("/Music/Old")->setExpanded(true);
    NodeOf("/Music/New")->setExpanded(true);
    // The node and item pointers are kept to prove that the refresh reuses the same objects. Equal
    // names alone would also pass if the subtree had been rebuilt.
    QTreeWidgetItem *oldNode = NodeOf("/Music/Old");
    StorageItem *deep = FindItemByPath(tree.RootItem(), "/Music/Old/Deep");
    ASSERT_NE(deep, nullptr);

    FakeRemoveEntry("/Music", "New");
    FakeAddFolder("/Music", "Jazz");
    FakeAddFile("/Music", "old");  // a file of a folder's name is kept beside it
    tree.RefreshFolderByPath("/Music", true, true, nullptr);

    EXPECT_EQ(ChildTexts(NodeOf("/Music")), (QStringList{"Jazz", "Old"}));
    EXPECT_EQ(NodeOf("/Music/Old"), oldNode);
    EXPECT_TRUE(oldNode->isExpanded());
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/Music/Old/Deep"), deep);
    EXPECT_EQ(ChildTexts(oldNode), QStringList{"Deep"});
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/Music/New"), nullptr);
    // The three children are the folders Jazz and Old and the file old; the tree shows just the
    // two folders. The file must not be matched with the folder Old, whose name differs in case
    // alone.
    EXPECT_EQ(static_cast<FolderItem *>(FindItemByPath(tree.RootItem(), "/Music"))->children.size(), 3);
    // /Music is listed once when expanded and once by the refresh. /Music/Old stays at one
    // listing, so its kept subtree comes from memory and not from a new request.
    EXPECT_EQ(TimesListed("/Music"), 2);
    EXPECT_EQ(TimesListed("/Music/Old"), 1);
    EXPECT_EQ(tree.GetSelectedItem(), FindItemByPath(tree.RootItem(), "/Music"));
}

TEST_F(FolderViewTest, RefreshTellsFoldersOfAnotherCaseApart)
{
    for (const char *name : {"Music", "Videos", "Photos", "Work", "docs"})
        FakeAddFolder("/", QString::fromLatin1(name));
    FakeAddFolder("/docs", "Old");
    Connect();
    NodeOf("/docs")->setExpanded(true);
    StorageItem *docs = FindItemByPath(tree.RootItem(), "/docs");
    StorageItem *old = FindItemByPath(tree.RootItem(), "/docs/Old");
    ASSERT_NE(old, nullptr);

    // Another client makes /Docs beside /docs (listed first, as the storage
    // orders keys) and renames /Work to /WORK.
    FakeRemoveEntry("/", "docs");
    FakeRemoveEntry("/", "Work");
    FakeAddFolder("/", "Docs");
    FakeAddFolder("/", "docs");
    FakeAddFolder("/", "WORK");
    // Old and new folders have to be matched by exact case. A match that ignored case would reach
    // Docs first and hand it the subtree that belongs to docs.
    tree.RefreshRoot();

    QStringList names;
    for (const StorageItem *child : tree.RootItem()->children)
        names << child->name;
    // The default sort compares case-sensitively, so capitals come first and "docs" ends up after
    // "WORK".
    names.sort();
    EXPECT_EQ(names, (QStringList{"Docs", "Music", "Photos", "Videos", "WORK", "docs"}));
    EXPECT_EQ(ChildTexts(RootNode()).size(), 6);
    EXPECT_FALSE(ChildTexts(RootNode()).contains("Work"));
    // /docs keeps its listed subtree; /Docs is a folder of its own, not yet listed.
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/docs"), docs);
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/docs/Old"), old);
    // Lookup also accepts another case, so finding something at /Docs proves little by itself; the
    // pointer and the name are checked to rule out that docs was returned.
    const StorageItem *twin = FindItemByPath(tree.RootItem(), "/Docs");
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin, docs);
    EXPECT_EQ(twin->name, QStringLiteral("Docs"));
    // The path is built back from the item, which shows that it carries the new name. The lookup
    // alone could also succeed on an item still called Work.
    EXPECT_EQ(GetItemPath(FindItemByPath(tree.RootItem(), "/WORK")), QStringLiteral("/WORK"));
}

// A failed listing says what was not listed, once; the folder keeps its
// expand button and stays unlisted, so opening it again tries again.
TEST_F(FolderViewTest, FailedListingLeavesTheFolderUnlistedSoThatOpeningItTriesAgain)
{
    for (const char *name : {"Music", "Videos", "Photos"})
        FakeAddFolder("/", QString::fromLatin1(name));
    FakeAddFile("/Music", "song.mp3", 10);
    FakeFailListing("/Music");
    Connect();
    // Connecting listed the root alone, so this selection is the first request for /Music and the
    // first to fail.
    tree.TreeControl()->setCurrentItem(NodeOf("/Music"));
    EXPECT_EQ(messages, QStringList{"Documents/Music was not listed.\n\nFile enumeration failed."});
    EXPECT_EQ(NodeOf("/Music")->childCount(), 1);  // the expand button stays
    EXPECT_FALSE(NodeOf("/Music")->isExpanded());
    EXPECT_EQ(static_cast<FolderItem *>(FindItemByPath(tree.RootItem(), "/Music"))->enumerated, 0);
    EXPECT_EQ(list.Model()->rowCount(), 0);

    // Expanding it tries again, and so does selecting it again.
    tree.TreeControl()->setCurrentItem(RootNode());
    NodeOf("/Music")->setExpanded(true);
    EXPECT_EQ(TimesListed("/Music"), 2);
    EXPECT_EQ(messages.size(), 2);
    FakeFailListing("/Music", false);
    tree.TreeControl()->setCurrentItem(NodeOf("/Music"));
    // The three requests are the first selection, the expansion and this selection. The last one
    // succeeds, so the message count below stays at 2.
    EXPECT_EQ(TimesListed("/Music"), 3);
    ASSERT_EQ(list.Model()->rowCount(), 1);
    EXPECT_EQ(list.Model()->ItemAt(0)->name, QStringLiteral("song.mp3"));
    EXPECT_EQ(messages.size(), 2);
}

TEST_F(FolderViewTest, RawListingShowsOnlyTheServiceObjectsAsFilesOfTheRoot)
{
    for (const char *name : {"Music", "Videos", "Photos"})
        FakeAddFolder("/", QString::fromLatin1(name));
    Connect();
    // Raw listing is switched on after a normal connect, so the root already holds three folders
    // that the refresh has to drop.
    settings.rawListing = 1;
    // Of the three keys, the two that begin with a slash belong to the library's own folders and
    // files and are left out; "auth:key" remains as the one row.
    FakeSetRawKeys({"/Music/", "auth:key", "/Music/a.mp3"});
    tree.RefreshRoot();
    EXPECT_EQ(FakeListedFolders().last(), QString());
    EXPECT_EQ(RootNode()->childCount(), 0);
    ASSERT_EQ(list.Model()->rowCount(), 1);
    EXPECT_EQ(list.Model()->ItemAt(0)->name, QStringLiteral("auth:key"));
}

TEST_F(FolderViewTest, PathsAndLookupByPath)
{
    for (const char *name : {"Music", "Videos", "Photos"})
        FakeAddFolder("/", QString::fromLatin1(name));
    FakeAddFile("/", "a.txt");
    Connect();
    StorageItem *music = FindItemByPath(tree.RootItem(), "/Music");
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(GetItemPath(tree.RootItem()), QStringLiteral("/"));
    EXPECT_EQ(GetItemPath(music), QStringLiteral("/Music"));
    // A trailing slash, a missing leading slash and another case all lead to the same item.
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/Music/"), music);
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "MUSIC"), music);
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/"), tree.RootItem());
    // The file must be found first, so that the null for /a.txt/b shows that a path cannot lead
    // through a file.
    ASSERT_NE(FindItemByPath(tree.RootItem(), "/a.txt"), nullptr);
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/a.txt/b"), nullptr);
    EXPECT_EQ(FindItemByPath(tree.RootItem(), "/Nothing"), nullptr);
}

TEST_F(FolderViewTest, DisconnectEmptiesTreeAndList)
{
    FakeAddFile("/", "a.txt");
    Connect();
    // The root also holds the three standard folders created by the connect, yet the list has one
    // row, as folders appear in the tree and not here.
    EXPECT_EQ(list.Model()->rowCount(), 1);
    // A null connection means disconnect. The root item itself stays valid and just loses its
    // children. TearDown disconnects once more, so doing it twice has to work.
    tree.SetConnection(QString(), nullptr);
    EXPECT_EQ(tree.TreeControl()->topLevelItemCount(), 0);
    EXPECT_TRUE(tree.RootItem()->children.isEmpty());
    EXPECT_EQ(list.Model()->rowCount(), 0);
    EXPECT_TRUE(tree.GetStatusText().isEmpty());
}

} // namespace
