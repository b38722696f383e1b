// Opening a remote file, editing it with the desktop's default application
// and storing it back, on a real X server against the test gateway and the
// account service stand-in. Run by xvfb_open_edit_test.sh.
//
// The default application for text files is a .desktop entry in the test's
// own XDG_DATA_HOME whose program reads the file, closes it, waits past the
// watcher's grace period, writes a new file, renames it over the old one and
// exits, as many editors save. The library reaches the gateway through a TCP
// proxy of the test's own, which the second case cuts before the user
// answers Yes.
#include "LocalCopyWatcher.h"
#include "MessageService.h"
#include "RemoteFileOpener.h"
#include "StorageLibrary.h"
#include "Wrappers.h"
#include "support/gateway_account.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <vector>

namespace {

const QString kEmail = QStringLiteral("editor@example.org");
const QString kPassword = QStringLiteral("open and edit");
const QByteArray kSaved = "saved by the editor\n";

void WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Serves events until pred holds; false after seconds.
bool ServeUntil(const std::function<bool()> &pred, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

class OpenEditTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        skipReason = account.Start(kEmail, kPassword);
        if (!skipReason.isEmpty())
            return;
        ASSERT_TRUE(work.isValid());
        // The default application for text files.
        const QString editor = work.filePath(QStringLiteral("editor.sh"));
        WriteFile(editor, "#!/bin/sh\n"
                          "content=$(cat \"$1\")\n"
                          "sleep \"${EDITOR_DELAY:-20}\"\n"
                          "printf '%s\\nsaved by the editor\\n' \"$content\" > \"$1.saving\"\n"
                          "mv \"$1.saving\" \"$1\"\n");
        QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString data = work.filePath(QStringLiteral("data"));
        const QString config = work.filePath(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/applications")) && QDir().mkpath(config));
        WriteFile(data + QStringLiteral("/applications/tavix-test-editor.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=" + QFile::encodeName(editor)
                      + " %f\nMimeType=text/plain;\nTerminal=false\n");
        WriteFile(config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\ntext/plain=tavix-test-editor.desktop\n");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        // The type database stays the system's; the default is the user's own.
        qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");

        // The proxy in front of the gateway.
        proxy = new QProcess;
        const QString address = StartTcpProxy(*proxy, account.endpoint, work.filePath(QStringLiteral("proxy-port")));
        ASSERT_FALSE(address.isEmpty()) << "the proxy did not start";
        qputenv("CIRROLA_S3_ENDPOINT", address.toUtf8());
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
        MessageService::SetHandler([this](const QString &text, QMessageBox::StandardButtons) {
            messages.push_back(text);
            if (!text.contains(QStringLiteral(" was modified. ")))
                return QMessageBox::Ok;
            if (beforeYes)
                beforeYes();
            return QMessageBox::Yes;
        });
        connection = SignIn(kEmail, kPassword, &bucket);
        ASSERT_NE(connection, nullptr);
        watcher.SetConnection(connection, bucket);
        QObject::connect(&tick, &QTimer::timeout, &watcher, [this] { watcher.Tick(true); });
        tick.start(100);
    }
    void TearDown() override
    {
        tick.stop();
        MessageService::SetHandler({});
        if (connection)
            Storage().Disconnect(connection);
    }

    // Stores content at remotePath and opens it with the default application.
    QString UploadAndOpen(const QString &remotePath, const QByteArray &content)
    {
        const QString source = work.filePath(QStringLiteral("source.txt"));
        WriteFile(source, content);
        Storage().BeginUploadTransaction(connection);
        EXPECT_EQ(RunUpload(connection, nullptr, remotePath, source), 0);
        EXPECT_TRUE(OpenRemoteFile(connection, remotePath, watcher, nullptr));
        if (watcher.Records().size() != 1)
            return QString();
        EXPECT_NE(watcher.Records()[0].launchedPid, 0);
        EXPECT_FALSE(watcher.Records()[0].remoteEtag.isEmpty()) << "the version opened is known";
        return watcher.Records()[0].localPath;
    }
    QByteArray RemoteContent(const QString &remotePath)
    {
        const QString back = work.filePath(QStringLiteral("back.txt"));
        QFile::remove(back);
        EXPECT_EQ(RunDownloadTo(connection, nullptr, remotePath, back, 1), 0);
        return ReadFile(back);
    }
    int Count(const QString &needle) const
    {
        int n = 0;
        for (const QString &m : messages)
            n += m.contains(needle) ? 1 : 0;
        return n;
    }

    static inline QString skipReason;
    static inline GatewayAccount account;
    static inline QTemporaryDir work;
    static inline QProcess *proxy = nullptr;

    AS3_Connection *connection = nullptr;
    QString bucket;
    CLocalCopyWatcher watcher;
    QTimer tick;
    std::vector<QString> messages;
    std::function<void()> beforeYes;
};

TEST_F(OpenEditTest, EditedCopyIsStoredBackAndRemoved)
{
    const QString local = UploadAndOpen(QStringLiteral("/notes/todo.txt"), "buy milk");
    ASSERT_FALSE(local.isEmpty());
    EXPECT_EQ(ReadFile(local), QByteArray("buy milk"));
    ASSERT_TRUE(ServeUntil([&] { return watcher.Records().isEmpty(); }, 90)) << "the watcher never let go";
    const QString question =
        QStringLiteral("The file todo.txt was modified. Do you want to upload it to Documents/notes/todo.txt?");
    EXPECT_EQ(messages, std::vector<QString>({question}));
    EXPECT_EQ(RemoteContent(QStringLiteral("/notes/todo.txt")), "buy milk\n" + kSaved);
    EXPECT_FALSE(QFileInfo::exists(local));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(local).path())) << "the copy's folder is left";
}

// Another client stores the file while it is open: the question says so.
TEST_F(OpenEditTest, QuestionSaysTheRemoteFileChangedMeanwhile)
{
    const QString local = UploadAndOpen(QStringLiteral("/notes/shared.txt"), "first");
    ASSERT_FALSE(local.isEmpty());
    const QString other = work.filePath(QStringLiteral("other.txt"));
    WriteFile(other, "stored meanwhile by another client");
    Storage().BeginUploadTransaction(connection);
    ASSERT_EQ(RunUpload(connection, nullptr, QStringLiteral("/notes/shared.txt"), other), 0);
    ASSERT_TRUE(ServeUntil([&] { return watcher.Records().isEmpty(); }, 90)) << "the watcher never let go";
    EXPECT_EQ(Count(QStringLiteral("was changed since the file was opened")), 1);
    EXPECT_EQ(RemoteContent(QStringLiteral("/notes/shared.txt")), "first\n" + kSaved)
        << "answered Yes, the edit replaces the other client's version";
}

TEST_F(OpenEditTest, EditSurvivesAFailedUploadAndIsStoredAfterTheNextSave)
{
    beforeYes = [] { ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR1); QThread::msleep(300); };
    const QString local = UploadAndOpen(QStringLiteral("/notes/plan.txt"), "plan A");
    ASSERT_FALSE(local.isEmpty());
    ASSERT_TRUE(ServeUntil([&] { return Count(QStringLiteral("were not stored")) == 1; }, 90));
    // One message: what was not stored, that the file is kept, and why.
    EXPECT_EQ(Count(QStringLiteral("Uploading failed")), 1);
    EXPECT_EQ(messages.size(), 2u);
    ASSERT_EQ(watcher.Records().size(), 1) << "the edited copy is no longer watched";
    EXPECT_EQ(ReadFile(local), "plan A\n" + kSaved);

    // Unchanged, it is not offered again, however often it is checked.
    beforeYes = [] { ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR2); QThread::msleep(300); };
    ServeUntil([] { return false; }, 3);
    EXPECT_EQ(Count(QStringLiteral(" was modified. ")), 1);
    EXPECT_EQ(watcher.Records().size(), 1);

    // The network is back (restored before Yes); a further save is stored.
    ::kill(static_cast<pid_t>(proxy->processId()), SIGUSR2);
    WriteFile(local + QStringLiteral(".saving"), "plan B\n");
    ASSERT_EQ(::rename(QFile::encodeName(local + QStringLiteral(".saving")).constData(),
                       QFile::encodeName(local).constData()), 0);
    ASSERT_TRUE(ServeUntil([&] { return watcher.Records().isEmpty(); }, 30));
    EXPECT_EQ(Count(QStringLiteral(" was modified. ")), 2);
    EXPECT_EQ(Count(QStringLiteral("were not stored")), 1) << "the kept edit is told once";
    EXPECT_EQ(RemoteContent(QStringLiteral("/notes/plan.txt")), QByteArray("plan B\n"));
    EXPECT_FALSE(QFileInfo::exists(local));
}

} // namespace
