// The panes' storage commands with the real storage library against the test
// gateway, reached through a TCP proxy of the test's own that a case cuts:
// Delete All leaves the key object and the account usable; a folder rename
// (F2 in the tree, a new label, Enter) moves every item; a rename whose names
// would not come back from the local copy is refused; a rename cut off during
// its upload keeps the source whole; a rename keeps its source when another
// client stores into it or replaces a file of it meanwhile, and stores
// nothing over what another client stored under the new name meanwhile; a
// raw key renamed to a path written with backslashes is checked against the
// item its request reaches; the raw listing offers no key whose requests
// would reach another item; a drag that moves items keeps its sources when
// another client changes them meanwhile.
// Skipped without the gateway's variables.
#include "BrowserSettings.h"
#include "FileListModel.h"
#include "FileView.h"
#include "FolderView.h"
#include "FolderViewDrop.h"
#include "RemoteMove.h"
#include "StorageDataObject.h"
#include "ItemPaths.h"
#include "MessageService.h"
#include "ProgressDlg.h"
#include "ResourceIds.h"
#include "StorageLibrary.h"
#include "Wrappers.h"
#include "support/gateway_account.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

namespace {

const QString kEmail = QStringLiteral("commands@example.org");
const QString kPassword = QStringLiteral("pane commands ✓");

// Every key below folder ("" the whole bucket) with its size, through the library.
std::map<QString, quint64> Keys(AS3_Connection *connection, const QString &folder)
{
    std::map<QString, quint64> keys;
    StorageItemList items;
    if (RunEnumerate(connection, nullptr, folder.isEmpty() ? QString() : folder, items) != 0)
        return {{QStringLiteral("<listing failed>"), 0}};
    for (StorageItem *item : items) {
        if (item->GetKind() == kFileKind) {
            keys[item->name] = static_cast<FileItem *>(item)->size;
        } else {
            const QString below = (folder.endsWith('/') ? folder : folder + '/') + item->name;
            for (const auto &[name, size] : Keys(connection, below))
                keys[item->name + '/' + name] = size;
        }
    }
    qDeleteAll(items);
    return keys;
}

// Visible progress dialogs of a template.
CProgressDlg *VisibleProgress(int templateId)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dlg = qobject_cast<CProgressDlg *>(w);
        if (dlg && dlg->isVisible() && dlg->TemplateId() == templateId)
            return dlg;
    }
    return nullptr;
}

class GatewayPaneCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        skipReason = account.Start(kEmail, kPassword);
        if (!skipReason.isEmpty())
            return;
        proxy = new QProcess;
        proxyAddress = StartTcpProxy(*proxy, account.endpoint, work.filePath(QStringLiteral("proxy-port")));
        if (!proxyAddress.isEmpty())
            qputenv("CIRROLA_S3_ENDPOINT", proxyAddress.toUtf8());
    }
    static void TearDownTestSuite()
    {
        StopTcpProxy(proxy);
        account.Stop();
    }
    void SetUp() override
    {
        if (!skipReason.isEmpty())
            GTEST_SKIP() << skipReason.toStdString();
        ASSERT_FALSE(proxyAddress.isEmpty()) << "the proxy did not start";
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons buttons) {
            messages << text;
            return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        });
        connection = SignIn(kEmail, kPassword, nullptr);
        ASSERT_NE(connection, nullptr);
        tree.SetFileView(&list);
        list.SetFolderView(&tree);
    }
    void TearDown() override
    {
        if (proxy)
            ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR2);
        tree.SetConnection(QString(), nullptr);
        MessageService::SetHandler({});
        if (connection)
            Storage().Disconnect(connection);
    }

    // Stores count files of (i + 1) * 100 bytes under folder.
    void Store(const QString &folder, const QStringList &names)
    {
        Storage().BeginUploadTransaction(connection);
        for (int i = 0; i < names.size(); ++i) {
            const QString local = work.filePath(QStringLiteral("upload.bin"));
            QFile file(local);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray((i + 1) * 100, char('a' + i % 26)));
            file.close();
            ASSERT_EQ(RunUpload(connection, nullptr, folder + '/' + names[i], local), 0) << names[i].toStdString();
        }
    }
    // A rename of source to newName (an item of type) while another client
    // stores kOtherSize bytes at stored.
    struct Meanwhile {
        const char *source;
        const char *newName;
        int type;
        const char *stored;
    };
    static constexpr int kOtherSize = 100;   // as long as a.txt, other bytes
    // The first folder of path ("/Busy" for "/Busy/a.txt").
    static QString TopFolder(const QString &path)
    {
        const qsizetype slash = path.indexOf('/', 1);
        return slash < 0 ? path : path.left(slash);
    }
    // Runs action; the other client, on a connection of its own, stores
    // kOtherSize bytes at stored as soon as the progress dialog of templateId
    // shows. The action's result.
    int WhileAnotherClientStores(int templateId, const QString &stored, const std::function<int()> &action)
    {
        AS3_Connection *other = Storage().Connect(ToLibraryText(account.access), ToLibraryText(account.secret),
                                                  ToLibraryText(account.bucket), ToLibraryText(kPassword));
        EXPECT_NE(other, nullptr);
        const QString local = work.filePath(QStringLiteral("other.bin"));
        QFile file(local);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kOtherSize, 'z'));
        file.close();
        int storedResult = -1;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (storedResult == -1 && other && VisibleProgress(templateId))
                storedResult = Storage().UploadFile(other, ToLibraryText(stored), ToLibraryText(local), nullptr, 0);
        });
        watch.start(1);
        messages.clear();
        const int result = action();
        watch.stop();
        EXPECT_EQ(storedResult, 0) << "the other client stored nothing";
        if (other)
            Storage().Disconnect(other);
        return result;
    }
    int RenameWhileAnotherClientStores(int templateId, const Meanwhile &row)
    {
        return WhileAnotherClientStores(templateId, QString::fromLatin1(row.stored), [&] {
            Storage().BeginUploadTransaction(connection);
            return RenameRemoteItem(connection, QString::fromLatin1(row.source), QString::fromLatin1(row.newName),
                                    row.type);
        });
    }
    bool Run(CCommandTarget &pane, int id)
    {
        CommandState state;
        if (!pane.UpdateCommand(id, state) || !state.enabled)
            return false;
        pane.HandleCommand(id);
        return true;
    }

    static inline QString skipReason;
    static inline GatewayAccount account;
    static inline QTemporaryDir work;
    static inline QProcess *proxy = nullptr;
    static inline QString proxyAddress;

    CFolderView tree;
    CFileView list;
    AS3_Connection *connection = nullptr;
    QStringList messages;
};

// The storage cannot be reached when a folder is opened: one message says
// that it was not listed, and it keeps its expand button; once the storage
// is back, opening it again lists it.
TEST_F(GatewayPaneCommandsTest, AFolderNotListedWhileTheStorageIsCutIsListedWhenOpenedAgain)
{
    Store(QStringLiteral("/Far"), {QStringLiteral("x.txt")});
    tree.SetConnection(account.bucket, connection);
    auto *far = static_cast<QTreeWidgetItem *>(FindItemByPath(tree.RootItem(), QStringLiteral("/Far"))->treeNode);
    ASSERT_NE(far, nullptr);
    messages.clear();
    ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR1);
    QThread::msleep(300);
    tree.TreeControl()->setCurrentItem(far);
    EXPECT_EQ(messages, QStringList{"Documents/Far was not listed.\n\nFile enumeration failed."});
    EXPECT_EQ(far->childCount(), 1) << "the expand button stays";
    EXPECT_EQ(list.Model()->rowCount(), 0);

    ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR2);
    QThread::msleep(300);
    tree.TreeControl()->setCurrentItem(static_cast<QTreeWidgetItem *>(tree.RootItem()->treeNode));
    tree.TreeControl()->setCurrentItem(far);
    ASSERT_EQ(list.Model()->rowCount(), 1);
    EXPECT_EQ(list.Model()->ItemAt(0)->name, QStringLiteral("x.txt"));
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(GatewayPaneCommandsTest, DeleteAllLeavesTheKeyObjectAndTheAccountUsable)
{
    Store(QStringLiteral("/Docs"), {QStringLiteral("a.txt")});
    Store(QString(), {QStringLiteral("top.txt")});
    tree.SetConnection(account.bucket, connection);
    const std::map<QString, quint64> before = Keys(connection, QString());
    ASSERT_EQ(before.count(QStringLiteral("auth:key")), 1u);
    unsigned total = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&total] {
        if (CProgressDlg *dlg = VisibleProgress(134))
            total = dlg->GetTotal();
    });
    watch.start(5);
    ASSERT_TRUE(Run(tree, ID_DELETE_ALL));
    watch.stop();
    EXPECT_EQ(messages.first(), QStringLiteral("Do you want to delete ALL folders and files in your account?"));
    EXPECT_EQ(total, unsigned(before.size() - 1));
    const std::map<QString, quint64> after = Keys(connection, QString());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.begin()->first, QStringLiteral("auth:key"));
    // The content key is still there: the account signs in again.
    AS3_Connection *again = SignIn(kEmail, kPassword, nullptr);
    EXPECT_NE(again, nullptr);
    if (again)
        Storage().Disconnect(again);
}

TEST_F(GatewayPaneCommandsTest, FolderRenameMovesEveryItem)
{
    Store(QStringLiteral("/Src"), {QStringLiteral("a.txt"), QStringLiteral("b:c.txt")});
    Store(QStringLiteral("/Src/sub"), {QStringLiteral("deep.bin")});
    const std::map<QString, quint64> source = Keys(connection, QStringLiteral("/Src"));
    ASSERT_EQ(source.size(), 3u);
    // Renamed as a user does: F2's command on the selected folder, the new
    // name typed over the label, Enter.
    tree.show();
    tree.SetConnection(account.bucket, connection);
    auto *node = static_cast<QTreeWidgetItem *>(FindItemByPath(tree.RootItem(), QStringLiteral("/Src"))->treeNode);
    tree.TreeControl()->setCurrentItem(node);
    ASSERT_TRUE(Run(tree, ID_EDIT_RENAME));
    auto *edit = tree.TreeControl()->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("Dst"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The rename runs once the editor has closed; then the parent is listed
    // again and selected.
    EXPECT_TRUE(QTest::qWaitFor([this] { return FindItemByPath(tree.RootItem(), QStringLiteral("/Dst")) != nullptr; }, 60000));
    EXPECT_EQ(tree.GetSelectedItem(), tree.RootItem());
    EXPECT_EQ(FindItemByPath(tree.RootItem(), QStringLiteral("/Src")), nullptr);
    EXPECT_EQ(Keys(connection, QStringLiteral("/Dst")), source);
    EXPECT_TRUE(Keys(connection, QStringLiteral("/Src")).empty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

TEST_F(GatewayPaneCommandsTest, RenamesThatWouldLoseDataAreRefusedBeforeAnythingIsDeleted)
{
    Store(QStringLiteral("/Clash"), {QStringLiteral("a:b"), QStringLiteral("a%3Ab")});
    Store(QStringLiteral("/Taken"), {QStringLiteral("x.txt"), QStringLiteral("y.txt")});
    const std::map<QString, quint64> clash = Keys(connection, QStringLiteral("/Clash"));
    const std::map<QString, quint64> taken = Keys(connection, QStringLiteral("/Taken"));
    struct Row {
        const char *oldName;
        const char *newName;
        int type;
        const char *message;
    };
    const std::vector<Row> table = {
        {"/Clash", "Other", 2,
         "\"/Clash\" cannot be moved: the name of \"a%3Ab\" in it would not come back unchanged from its local copy. "
         "Nothing was changed."},
        {"/Taken/x.txt", "Y.TXT", 1, "The name \"Y.TXT\" is already used in this folder. Please use a different name."},
        {"/Taken", "clash", 2, "The name \"clash\" is already used in this folder. Please use a different name."},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.oldName);
        messages.clear();
        EXPECT_EQ(RenameRemoteItem(connection, row.oldName, row.newName, row.type), -1);
        EXPECT_EQ(messages, QStringList{QString::fromUtf8(row.message)});
    }
    EXPECT_EQ(Keys(connection, QStringLiteral("/Clash")), clash);
    EXPECT_EQ(Keys(connection, QStringLiteral("/Taken")), taken);
    EXPECT_TRUE(Keys(connection, QStringLiteral("/Other")).empty());
}

TEST_F(GatewayPaneCommandsTest, RenameCutOffDuringItsUploadKeepsTheSource)
{
    QStringList names;
    for (int i = 0; i < 24; ++i)
        names << QStringLiteral("file%1.bin").arg(i, 2, 10, QLatin1Char('0'));
    Store(QStringLiteral("/Whole"), names);
    const std::map<QString, quint64> source = Keys(connection, QStringLiteral("/Whole"));
    ASSERT_EQ(source.size(), size_t(names.size()));
    // The network goes as soon as the upload's dialog is up.
    bool cut = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&cut] {
        if (!cut && VisibleProgress(132)) {
            ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR1);
            cut = true;
        }
    });
    watch.start(2);
    Storage().BeginUploadTransaction(connection);
    EXPECT_NE(RenameRemoteItem(connection, QStringLiteral("/Whole"), QStringLiteral("Moved"), 2), 0);
    watch.stop();
    ASSERT_TRUE(cut);
    EXPECT_EQ(messages, QStringList{"Uploading failed"});
    ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR2);
    QThread::msleep(300);
    EXPECT_EQ(Keys(connection, QStringLiteral("/Whole")), source);
}

// Another client stores into the source while the rename uploads its copy:
// what it stored was not copied, so the source stays.
TEST_F(GatewayPaneCommandsTest, RenameKeepsTheSourceWhenAnotherClientChangesItMeanwhile)
{
    const std::vector<Meanwhile> table = {
        {"/Busy1", "Moved1", 2, "/Busy1/new.txt"},
        {"/Busy2", "Moved2", 2, "/Busy2/sub/a.txt"},
        {"/Busy3/a.txt", "c.txt", 1, "/Busy3/a.txt"},   // replaced by as many other bytes
    };
    for (const Meanwhile &row : table) {
        SCOPED_TRACE(row.source);
        const QString source = QString::fromLatin1(row.source);
        const QString folder = TopFolder(source);
        Store(folder, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        Store(folder + QStringLiteral("/sub"), {QStringLiteral("a.txt")});
        const std::map<QString, quint64> before = Keys(connection, folder);
        EXPECT_EQ(RenameWhileAnotherClientStores(IDD_UPLOAD_PROGRESS, row), -1);
        const QString moved = source.left(source.lastIndexOf('/') + 1) + QString::fromLatin1(row.newName);
        EXPECT_EQ(messages, QStringList{QStringLiteral("\"%1\" changed while it was being moved, or could not be "
                                                       "listed again. \"%1\" was kept; its copy is at \"%2\".")
                                            .arg(source, moved)});
        // The source holds what it held and what the other client stored.
        std::map<QString, quint64> expected = before;
        expected[QString::fromLatin1(row.stored).mid(folder.size() + 1)] = kOtherSize;
        if (row.type == 1)   // the copy is made beside the file
            expected[moved.mid(folder.size() + 1)] = before.at(source.mid(folder.size() + 1));
        EXPECT_EQ(Keys(connection, folder), expected);
    }
}

// A drag from one folder onto another, a move, while another client
// replaces a file of a moved folder, or a moved file, by as many other bytes
// (the counts stay the same): the sources are kept whole, and the copies
// stay at the target.
TEST_F(GatewayPaneCommandsTest, DragMoveKeepsItsSourcesWhenAnotherClientChangesThemMeanwhile)
{
    const std::vector<Meanwhile> table = {
        {"/Drag1/sub", "", 2, "/Drag1/sub/a.txt"},
        {"/Drag2/a.txt", "", 1, "/Drag2/a.txt"},
    };
    Store(QStringLiteral("/Target"), {QStringLiteral("t.txt")});
    for (const Meanwhile &row : table) {
        SCOPED_TRACE(row.source);
        const QString source = QString::fromLatin1(row.source);
        const QString folder = TopFolder(source);
        const QString name = RemoteName(source);
        Store(folder, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        Store(folder + QStringLiteral("/sub"), {QStringLiteral("a.txt")});
        const std::map<QString, quint64> before = Keys(connection, folder);
        tree.SetConnection(account.bucket, connection);
        StorageItem *target = FindItemByPath(tree.RootItem(), QStringLiteral("/Target"));
        ASSERT_NE(target, nullptr);
        const QString temp = work.filePath(QStringLiteral("drag-") + name);
        ASSERT_TRUE(QDir().mkpath(temp));
        CStorageDataObject object;
        object.connection = connection;
        object.SetTempFolder(temp);
        object.SetSource(false, account.bucket, folder);
        object.AddItem(source, row.type);
        object.SetDeferredDownload(true);
        Qt::DropAction effect = Qt::IgnoreAction;
        EXPECT_EQ(WhileAnotherClientStores(IDD_UPLOAD_PROGRESS, QString::fromLatin1(row.stored),
                                           [&] { return tree.Drop()->PerformDrop(target, &object, &effect, true); }),
                  0);
        EXPECT_EQ(effect, Qt::MoveAction);
        EXPECT_EQ(messages, QStringList{ChangedWhileMovedMessage(source, QStringLiteral("/Target/") + name)});
        std::map<QString, quint64> expected = before;
        expected[QString::fromLatin1(row.stored).mid(folder.size() + 1)] = kOtherSize;
        EXPECT_EQ(Keys(connection, folder), expected);
        EXPECT_EQ(Keys(connection, QStringLiteral("/Target")).count(row.type == 1 ? name : name + "/a.txt"), 1u);
    }
}

// Another client stores under the new name while the rename downloads its
// source: the rename stores nothing over it and keeps the source.
TEST_F(GatewayPaneCommandsTest, RenameStoresNothingOverWhatAnotherClientStoredUnderTheNewName)
{
    const std::vector<Meanwhile> table = {
        {"/Took1/b.txt", "c.txt", 1, "/Took1/c.txt"},
        {"/Took2", "Taken2", 2, "/Taken2/a.txt"},
    };
    for (const Meanwhile &row : table) {
        SCOPED_TRACE(row.source);
        Store(TopFolder(QString::fromLatin1(row.source)), {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        const std::map<QString, quint64> before = Keys(connection, QString());
        EXPECT_EQ(RenameWhileAnotherClientStores(IDD_DOWNLOAD_PROGRESS, row), -1);
        EXPECT_EQ(messages, QStringList{QStringLiteral("The name \"%1\" is already used in this folder. Please use "
                                                       "a different name.").arg(QString::fromLatin1(row.newName))});
        // Everything as it was, and what the other client stored.
        std::map<QString, quint64> expected = before;
        const QString stored = QString::fromLatin1(row.stored);
        expected[stored] = kOtherSize;
        if (row.type == 2)
            expected[stored.left(stored.lastIndexOf('/') + 1)] = 0;   // its folder's marker
        EXPECT_EQ(Keys(connection, QString()), expected);
    }
}

// The request takes a backslash for a slash: "\\Raw\\a.txt" would store over
// "/Raw/a.txt", so that is the name looked at.
TEST_F(GatewayPaneCommandsTest, RawKeyRenameLooksAtTheItemItsRequestReaches)
{
    Store(QStringLiteral("/Raw"), {QStringLiteral("a.txt")});
    Store(QString(), {QStringLiteral("x"), QStringLiteral("raw-b.txt")});   // 200 bytes at "/raw-b.txt"
    const QString local = work.filePath(QStringLiteral("raw.bin"));
    ASSERT_EQ(RunDownloadTo(connection, nullptr, QStringLiteral("/raw-b.txt"), local, AS3_ITEM_FILE), 0);
    ASSERT_EQ(RunUpload(connection, nullptr, QStringLiteral("raw-b.txt"), local), 0);
    const std::map<QString, quint64> before = Keys(connection, QString());
    ASSERT_EQ(before.at(QStringLiteral("raw-b.txt")), 200u);
    for (const char *typed : {"\\Raw\\a.txt", "/Raw\\a.txt"}) {
        SCOPED_TRACE(typed);
        messages.clear();
        Storage().BeginUploadTransaction(connection);
        EXPECT_EQ(RenameRemoteItem(connection, QStringLiteral("raw-b.txt"), QString::fromLatin1(typed), AS3_ITEM_FILE),
                  -1);
        const QString name = QString::fromLatin1(typed).mid(QString::fromLatin1(typed).lastIndexOf('\\') + 1);
        EXPECT_EQ(messages, QStringList{QStringLiteral("The name \"%1\" is already used in this folder. Please use "
                                                       "a different name.").arg(name)});
        EXPECT_EQ(Keys(connection, QString()), before);
    }
}

// Another tool stored "\\Raw2\\a.txt"; a request for it reaches "/Raw2/a.txt".
// Deleting it from the raw listing would delete the user's file instead.
TEST_F(GatewayPaneCommandsTest, RawListingOffersNoKeyWhoseRequestsReachAnotherItem)
{
    Store(QStringLiteral("/Raw2"), {QStringLiteral("a.txt")});
    QProcess put;
    put.start(QStringLiteral("python3"), {BrowserFixturePath("../../tools/s3v2.py"), QStringLiteral("request"),
                                          QStringLiteral("PUT"), '/' + account.bucket + QStringLiteral("/%5CRaw2%5Ca.txt"),
                                          QStringLiteral("--body"), BrowserFixturePath("tcp_proxy.py")});
    ASSERT_TRUE(put.waitForFinished(60000));
    ASSERT_EQ(put.exitCode(), 0) << put.readAllStandardError().toStdString();
    BrowserSettings settings;
    settings.rawListing = 1;
    g_browserSettings = &settings;
    tree.SetConnection(account.bucket, connection);
    QStringList rows;
    for (int row = 0; row < list.Model()->rowCount(); ++row) {
        rows << list.Model()->data(list.Model()->index(row, CFileListModel::kNameColumn)).toString();
        if (rows.last() == QStringLiteral("\\Raw2\\a.txt"))
            list.SelectionModel()->select(list.Model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    EXPECT_FALSE(rows.contains(QStringLiteral("\\Raw2\\a.txt")));
    if (list.SelectionModel()->hasSelection()) {
        EXPECT_TRUE(Run(list, ID_EDIT_DELETE));
    }
    g_browserSettings = nullptr;
    EXPECT_EQ(Keys(connection, QStringLiteral("/Raw2")).count(QStringLiteral("a.txt")), 1u);
}

} // namespace
