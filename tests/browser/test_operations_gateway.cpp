// The sign-in sequence and a rename with the real storage library, against
// the test S3 gateway and a stand-in of the account service
// (ops_account_service.py). Skipped when the gateway's variables
// (CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY, CIRROLA_TEST_SECRET_KEY)
// are missing or the library is not beside the test program.
#include "DialogTemplate.h"
#include "MainFrame.h"
#include "MainWindow.h"
#include "LocalFiles.h"
#include "ProgressDlg.h"
#include "MessageService.h"
#include "OperationRunner.h"
#include "StorageLibrary.h"
#include "Wrappers.h"
#include "support/fake_sign_in.h"
#include "support/gateway_account.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Drives sign-in, connecting, listing, upload, rename, cancelling and download end to end against
// one account that is started once and shared by the whole suite. A case that needs a connection
// signs in itself and keeps it in the fixture, which disconnects it in TearDown; message boxes are
// replaced by a handler that collects their texts. Because the account outlives a case, a changed
// password or environment variable has to be put back before the case ends. The cases also write
// to separate remote folders, so that a listing shows only their own objects.
const QString kEmail = QStringLiteral("jürgen+ops@example.org");
// The umlaut and the euro sign take several bytes in UTF-8, and the space, "&", "=" and "%" have a
// meaning of their own in URL-encoded text, so credentials put into such text without escaping
// would arrive changed.
const QString kPassword = QStringLiteral("Pässwort & €=%");

class GatewayOperationsTest : public ::testing::Test {
protected:
    // An empty result means the account is ready. The text is kept in a static because the skip
    // itself is issued for each case, in SetUp.
    static void SetUpTestSuite() { skipReason = account.Start(kEmail, kPassword); }
    static void TearDownTestSuite() { account.Stop(); }

    void SetUp() override
    {
        // The skip returns from SetUp, so the case's body does not run. TearDown still does, and
        // finds connection null.
        if (!skipReason.isEmpty())
            GTEST_SKIP() << skipReason.toStdString();
        // Answering Ok at once keeps a modal box from waiting for a user; the texts stay in
        // messages for the case to compare.
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
            messages.push_back(text);
            return QMessageBox::Ok;
        });
    }

    void TearDown() override
    {
        // The handler captures this fixture object, which is destroyed after TearDown, so it must
        // not stay installed.
        MessageService::SetHandler({});
        if (connection)
            Storage().Disconnect(connection);
        connection = nullptr;
    }

    static inline QString skipReason;
    static inline GatewayAccount account;

    std::vector<QString> messages;
    // Disconnected by TearDown when not null. A case that disconnects it earlier must set it to
    // null, or it would be disconnected twice.
    AS3_Connection *connection = nullptr;
};

TEST_F(GatewayOperationsTest, SignInReachesAConnection)
{
    QString signedBucket;
    connection = SignIn(kEmail, kPassword, &signedBucket);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(signedBucket, account.bucket);
    EXPECT_TRUE(messages.empty());
}

TEST_F(GatewayOperationsTest, WrongPasswordIsRefusedByTheAccountService)
{
    // The preset value shows that a refused sign-in leaves the output parameter untouched.
    QString signedBucket = QStringLiteral("kept");
    EXPECT_EQ(SignIn(kEmail, QStringLiteral("wrong"), &signedBucket), nullptr);
    EXPECT_EQ(signedBucket, QStringLiteral("kept"));
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Unable to authenticate on server")}));
    EXPECT_EQ(MessageService::LastDetail(),
              QStringLiteral("the account service refused the e-mail address or password"));
}

// A loopback port that nothing listens on.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 in the zeroed address, which lets bind pick a free one; getsockname then
    // reads which it was. Since listen is never called and the socket is closed, a connection to
    // that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays 0 as the result when socket, bind or getsockname fails.
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// The message keeps its text; the box's detail says why.
TEST_F(GatewayOperationsTest, FailureMessagesCarryTheirCause)
{
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    {
        // The environment belongs to the whole process, so the address is kept and put back right
        // after the call; later sign-ins, in this case and in others, need the real one.
        const QByteArray kept = qgetenv("CIRROLA_AUTH_URL");
        qputenv("CIRROLA_AUTH_URL", ("http://" + closed + "/tools/authentify.htm").toUtf8());
        QString bucket;
        EXPECT_EQ(SignIn(kEmail, kPassword, &bucket), nullptr);
        qputenv("CIRROLA_AUTH_URL", kept);
        EXPECT_EQ(messages.back(), QStringLiteral("Unable to authenticate on server"));
        EXPECT_EQ(MessageService::LastDetail(),
                  "could not connect to " + closed + ": Connection refused");
    }
    {
        // Only the access key is wrong here; secret, bucket and password are the account's own, so
        // the refusal can come from nothing else.
        EXPECT_EQ(RunConnect(nullptr, QStringLiteral("AKNOSUCHKEY000000000"), account.secret,
                             account.bucket, kPassword),
                  nullptr);
        EXPECT_TRUE(MessageService::LastDetail().contains(QStringLiteral("HTTP 403 InvalidAccessKeyId")))
            << MessageService::LastDetail().toStdString();
    }
    QString bucket;
    // The sign-in comes before the endpoint is redirected, so that the failure below is that of
    // the listing and not of connecting. The expected detail names the closed port, so the
    // variable has to take effect on a connection that is already open.
    connection = SignIn(kEmail, kPassword, &bucket);
    ASSERT_NE(connection, nullptr);
    {
        const QByteArray kept = qgetenv("CIRROLA_S3_ENDPOINT");
        qputenv("CIRROLA_S3_ENDPOINT", closed.toUtf8());
        StorageItemList items;
        EXPECT_EQ(RunEnumerate(connection, nullptr, QStringLiteral("/"), items), -1);
        qputenv("CIRROLA_S3_ENDPOINT", kept);
        EXPECT_EQ(MessageService::LastDetail(),
                  "could not connect to " + closed + ": Connection refused");
    }
}

TEST_F(GatewayOperationsTest, WrongPasswordForTheKeyObjectFailsToConnect)
{
    // Both keys are valid, so the storage server accepts the request and only the password can
    // fail.
    EXPECT_EQ(RunConnect(nullptr, account.access, account.secret, account.bucket, QStringLiteral("not the password")), nullptr);
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Connection failed or invalid password")}));
    EXPECT_EQ(MessageService::LastDetail(),
              "the password does not open the key object of bucket " + account.bucket);
}

// A password change reaches the key object only; the account service keeps
// the old password. Signing in with it then asks for the password of the
// files and connects with the new one: no password is left that opens
// nothing.
TEST_F(GatewayOperationsTest, AfterAPasswordChangeTheOldPasswordSignsInAndTheNewOneOpensTheFiles)
{
    const QString changed = QStringLiteral("neues Passwort ✓");
    connection = SignIn(kEmail, kPassword, nullptr);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(Storage().ChangePassword(connection, ToLibraryText(changed)), 1);
    // The case starts over from a signed-out state, and the null keeps TearDown from disconnecting
    // the same connection again.
    Storage().Disconnect(connection);
    connection = nullptr;

    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    SetMainWindow(&frame);
    QStringList asked;
    QTimer answer;
    // The sign-in call below does not return while a dialog is open, so the answer comes from a
    // timer that fires inside the dialog's event loop. Other modal widgets and a dialog that is
    // not visible are passed over until a later tick.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        asked << dlg->labelText();
        dlg->setTextValue(changed);
        dlg->accept();
    });
    answer.start(10);
    ASSERT_TRUE(SignInThroughConnectDialog(frame, kEmail, kPassword));
    answer.stop();
    // One entry means the password of the files was asked for once and the new one was accepted at
    // the first try.
    EXPECT_EQ(asked.size(), 1);
    ASSERT_NE(frame.Connection(), nullptr);
    // The streamed front() is evaluated only when the check fails, which is when the list has an
    // entry.
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
    // The account as it was, for the other cases.
    EXPECT_EQ(Storage().ChangePassword(frame.Connection(), ToLibraryText(kPassword)), 1);
    // This connection belongs to the frame; the fixture's pointer is still null, so TearDown would
    // not close it. The main window pointer is cleared next because frame is a local.
    frame.Disconnect();
    SetMainWindow(nullptr);
}

TEST_F(GatewayOperationsTest, RenameOfAnUploadedFile)
{
    connection = SignIn(kEmail, kPassword, nullptr);
    ASSERT_NE(connection, nullptr);

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString source = local.filePath(QStringLiteral("a.txt"));
    const QByteArray content = "the content of a.txt, ünïcödé";
    {
        // The inner scope closes the file, and so flushes it, before the upload reads it.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    Storage().BeginUploadTransaction(connection);
    ASSERT_EQ(RunUpload(connection, nullptr, QStringLiteral("/docs/a.txt"), source), 0);

    Storage().BeginUploadTransaction(connection);
    // The blanks around the new name are to be trimmed: "  b.txt " must show up as "b.txt" in the
    // listing below.
    ASSERT_EQ(RenameRemoteItem(connection, QStringLiteral("/docs/a.txt"), QStringLiteral("  b.txt "), 1), 0);

    StorageItemList items;
    ASSERT_EQ(RunEnumerate(connection, nullptr, QStringLiteral("/docs"), items), 0);
    // The names are collected only so that a wrong count can print what was listed.
    std::vector<QString> names;
    for (StorageItem *item : items)
        names.push_back(item->name);
    ASSERT_EQ(items.size(), 1) << "listing: " << QStringList(QList<QString>(names.begin(), names.end())).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(items[0]->GetKind(), kFileKind);
    EXPECT_EQ(items[0]->name, QStringLiteral("b.txt"));
    // The cast is valid only for an item of kFileKind. The size is compared in bytes, and content
    // has more bytes than characters because of its accented letters.
    EXPECT_EQ(static_cast<FileItem *>(items[0])->size, static_cast<quint64>(content.size()));
    // The caller owns the listed items. qDeleteAll frees them but leaves their pointers in the
    // list, so the second listing has to replace the contents: appending would give 2 items, where
    // 1 is expected.
    qDeleteAll(items);

    // The renamed object holds the old content.
    const QString back = local.filePath(QStringLiteral("back.txt"));
    ASSERT_EQ(RunDownloadTo(connection, nullptr, QStringLiteral("/docs/b.txt"), back, 1), 0);
    QFile file(back);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);

    // A new name that differs only in case changes nothing.
    EXPECT_EQ(RenameRemoteItem(connection, QStringLiteral("/docs/b.txt"), QStringLiteral("B.TXT"), 1), 0);
    ASSERT_EQ(RunEnumerate(connection, nullptr, QStringLiteral("/docs"), items), 0);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name, QStringLiteral("b.txt"));
    qDeleteAll(items);
    EXPECT_TRUE(messages.empty());
}

// Presses the progress dialog's Cancel once the running transfer has moved
// its progress bar: a single file is stopped in flight.
class CancelOnProgress {
public:
    // Create it before starting the transfer, which blocks its caller: the timer can only tick
    // from the events handled while the transfer runs. Destroying the object stops the timer.
    CancelOnProgress()
    {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            CProgressDlg *dlg = OperationRunner::Instance().progressDialog;
            // The pressed flag limits this to one click, and the busy check ignores a dialog
            // without a running operation.
            if (pressed || !OperationRunner::Instance().IsBusy() || !dlg)
                return;
            auto *bar = dlg->findChild<QProgressBar *>(QStringLiteral("id1020"));
            auto *cancel = qobject_cast<QPushButton *>(DialogControl(dlg, 2));
            if (bar && cancel && bar->value() > 0 && cancel->isEnabled()) {
                cancel->click();
                pressed = true;
            }
        });
        m_timer.start();
    }
    // Remains false when the transfer ends before the bar has moved, so the cases check it to be
    // sure that a cancel took place.
    bool pressed = false;

private:
    QTimer m_timer;
};

// Writes the file in blocks of 1 MiB, so that memory use does not grow with its size: 192 gives
// 192 * 1048576 = 201326592 bytes. Returns an empty string when opening or writing fails.
QString WriteLargeFile(const QTemporaryDir &dir, const QString &name, qint64 mib, char fill)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray block(1 << 20, fill);
    for (qint64 i = 0; i < mib; ++i)
        if (file.write(block) != block.size())
            return QString();
    return path;
}

TEST_F(GatewayOperationsTest, CancelStopsASingleFileInFlightAndLosesNothing)
{
    connection = SignIn(kEmail, kPassword, nullptr);
    ASSERT_NE(connection, nullptr);
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString small = WriteLargeFile(local, QStringLiteral("small.bin"), 1, 's');
    // The large file keeps a transfer running long enough for the 2 ms timer to press Cancel, and
    // the two sizes tell which content an object holds.
    const QString large = WriteLargeFile(local, QStringLiteral("large.bin"), 192, 'L');
    ASSERT_FALSE(small.isEmpty());
    ASSERT_FALSE(large.isEmpty());

    // The earlier object stays as it was when its replacement is cancelled.
    Storage().BeginUploadTransaction(connection);
    ASSERT_EQ(RunUpload(connection, nullptr, QStringLiteral("/cancel/one.bin"), small), 0);
    {
        // The block ends the canceller before the next transfer, which has to run to its end. A
        // cancelled transfer returns 1, a finished one 0.
        CancelOnProgress cancel;
        Storage().BeginUploadTransaction(connection);
        EXPECT_EQ(RunUpload(connection, nullptr, QStringLiteral("/cancel/one.bin"), large), 1);
        EXPECT_TRUE(cancel.pressed);
    }
    const QString back = local.filePath(QStringLiteral("back.bin"));
    ASSERT_EQ(RunDownloadTo(connection, nullptr, QStringLiteral("/cancel/one.bin"), back, 1), 0);
    // 1 << 20 bytes is the size of small.bin; a replaced object would have 192 times as many.
    EXPECT_EQ(QFileInfo(back).size(), 1 << 20);

    // A cancelled download of one large file leaves no file at all.
    Storage().BeginUploadTransaction(connection);
    ASSERT_EQ(RunUpload(connection, nullptr, QStringLiteral("/cancel/large.bin"), large), 0);
    const QString target = local.filePath(QStringLiteral("target.bin"));
    {
        CancelOnProgress cancel;
        EXPECT_EQ(RunDownloadTo(connection, nullptr, QStringLiteral("/cancel/large.bin"), target, 1), 1);
        EXPECT_TRUE(cancel.pressed);
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    // The three files are small.bin, large.bin and back.bin. Hidden files are counted too, so a
    // partial download left under a dotted name would make it 4.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << QDir(local.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(messages.empty());
}

} // namespace
