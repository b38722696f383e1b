// The sign-in sequence and a rename with the real storage library, against
// the test S3 gateway and a stand-in of the account service
// (ops_account_service.py). Skipped when the gateway's variables
// (CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY, CIRROLA_TEST_SECRET_KEY)
// are missing or the library is not beside the test program.
#include "LocalFiles.h"
#include "MessageService.h"
#include "OperationRunner.h"
#include "StorageLibrary.h"
#include "Wrappers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kEmail = QStringLiteral("jürgen+ops@example.org");
const QString kPassword = QStringLiteral("Pässwort & €=%");

QString FixturePath(const char *name)
{
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QLatin1Char('/') + QLatin1String(name);
}

bool RunBucketScript(const QString &action, const QString &bucket)
{
    QProcess script;
    script.start(QStringLiteral("python3"), {FixturePath("../../tools/s3v2.py"), action, bucket});
    if (!script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished(5000);
        return false;
    }
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

class GatewayOperationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        skipReason.clear();
        const QByteArray endpoint = qgetenv("CIRROLA_TEST_S3_ENDPOINT");
        access = QString::fromUtf8(qgetenv("CIRROLA_TEST_ACCESS_KEY"));
        secret = QString::fromUtf8(qgetenv("CIRROLA_TEST_SECRET_KEY"));
        if (endpoint.isEmpty() || access.isEmpty() || secret.isEmpty()) {
            skipReason = "CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY and CIRROLA_TEST_SECRET_KEY are not set";
            return;
        }
        if (!QFile::exists(StorageLibraryPath())) {
            skipReason = "no storage library beside the test program";
            return;
        }
        qputenv("CIRROLA_S3_ENDPOINT", endpoint);

        // A bucket of its own, with its key object made under the password.
        bucket = QStringLiteral("ops-%1-%2").arg(getpid()).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        ASSERT_TRUE(RunBucketScript(QStringLiteral("create"), bucket));
        bucketCreated = true;
        // AS3_CreateKey is not among the program's functions: take it from
        // the same library file the loader uses.
        void *handle = dlopen(QFile::encodeName(StorageLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto createKey = reinterpret_cast<decltype(&AS3_CreateKey)>(dlsym(handle, "AS3_CreateKey"));
        ASSERT_NE(createKey, nullptr);
        char *contentKey = nullptr;
        int exists = 0;
        ASSERT_EQ(createKey(ToLibraryText(access), ToLibraryText(secret), ToLibraryText(bucket),
                            ToLibraryText(kPassword), &contentKey, &exists), 1);
        Storage().Free(contentKey);

        // The account service stand-in on a free port.
        ASSERT_TRUE(serviceDir.isValid());
        const QString portFile = serviceDir.filePath(QStringLiteral("port"));
        service = new QProcess;
        service->start(QStringLiteral("python3"), {FixturePath("ops_account_service.py"), portFile, kEmail,
                                                   kPassword, access, secret, bucket, QStringLiteral("300")});
        ASSERT_TRUE(service->waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(portFile) && waited.elapsed() < 15000)
            QThread::msleep(20);
        QFile port(portFile);
        ASSERT_TRUE(port.open(QIODevice::ReadOnly)) << "the account service did not start";
        const QByteArray number = port.readAll().trimmed();
        qputenv("CIRROLA_AUTH_URL", "http://127.0.0.1:" + number + "/tools/authentify.htm");
    }

    static void TearDownTestSuite()
    {
        if (service) {
            service->kill();
            service->waitForFinished(5000);
            delete service;
            service = nullptr;
        }
        if (bucketCreated) {
            EXPECT_TRUE(RunBucketScript(QStringLiteral("destroy"), bucket));
        }
        bucketCreated = false;
    }

    void SetUp() override
    {
        if (!skipReason.isEmpty())
            GTEST_SKIP() << skipReason.toStdString();
        ASSERT_NE(service, nullptr);
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
            messages.push_back(text);
            return QMessageBox::Ok;
        });
    }

    void TearDown() override
    {
        MessageService::SetHandler({});
        if (connection)
            Storage().Disconnect(connection);
        connection = nullptr;
    }

    static inline QString skipReason;
    static inline QString access, secret, bucket;
    static inline bool bucketCreated = false;
    static inline QTemporaryDir serviceDir;
    static inline QProcess *service = nullptr;

    std::vector<QString> messages;
    AS3_Connection *connection = nullptr;
};

TEST_F(GatewayOperationsTest, SignInReachesAConnection)
{
    QString signedBucket;
    connection = SignIn(kEmail, kPassword, &signedBucket);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(signedBucket, bucket);
    EXPECT_TRUE(messages.empty());
}

TEST_F(GatewayOperationsTest, WrongPasswordIsRefusedByTheAccountService)
{
    QString signedBucket = QStringLiteral("kept");
    EXPECT_EQ(SignIn(kEmail, QStringLiteral("wrong"), &signedBucket), nullptr);
    EXPECT_EQ(signedBucket, QStringLiteral("kept"));
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Unable to authenticate on server")}));
}

TEST_F(GatewayOperationsTest, WrongPasswordForTheKeyObjectFailsToConnect)
{
    EXPECT_EQ(RunConnect(nullptr, access, secret, bucket, QStringLiteral("not the password")), nullptr);
    EXPECT_EQ(messages, std::vector<QString>({QStringLiteral("Connection failed or invalid password")}));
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
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    Storage().BeginUploadTransaction(connection);
    ASSERT_EQ(RunUpload(connection, nullptr, QStringLiteral("/docs/a.txt"), source), 0);

    Storage().BeginUploadTransaction(connection);
    ASSERT_EQ(RenameRemoteItem(connection, QStringLiteral("/docs/a.txt"), QStringLiteral("  b.txt "), 1), 0);

    StorageItemList items;
    ASSERT_EQ(RunEnumerate(connection, nullptr, QStringLiteral("/docs"), items), 0);
    std::vector<QString> names;
    for (StorageItem *item : items)
        names.push_back(item->name);
    ASSERT_EQ(items.size(), 1) << "listing: " << QStringList(QList<QString>(names.begin(), names.end())).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(items[0]->GetKind(), 2);
    EXPECT_EQ(items[0]->name, QStringLiteral("b.txt"));
    EXPECT_EQ(static_cast<FileItem *>(items[0])->size, static_cast<quint64>(content.size()));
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

} // namespace
