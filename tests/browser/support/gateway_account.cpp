/*
 * Gives tests a bucket of their own on a real S3 gateway, and starts and stops the Python helper
 * processes that run beside them. Start reads the gateway's address and keys from the environment,
 * creates the bucket, makes the key object through the storage library, then launches the account
 * service and publishes its address in CIRROLA_AUTH_URL. Each helper process reports its port by
 * writing a file, which the code polls for. Stop undoes whatever part of Start was reached, so it
 * belongs after a failed Start as well.
 */
#include "gateway_account.h"

#include "StorageLibrary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// True when the script exits normally with code 0 within 60 seconds. A script that overruns is
// killed and then waited for, so that the QProcess is not destroyed while its child still runs.
bool RunBucketScript(const QString &action, const QString &bucket)
{
    QProcess script;
    script.start(QStringLiteral("python3"), {BrowserFixturePath("../../tools/s3v2.py"), action, bucket});
    if (!script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished(5000);
        return false;
    }
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

} // namespace

QString BrowserFixturePath(const char *name)
{
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../")
           + QLatin1String(name);
}

QString StartTcpProxy(QProcess &proxy, const QString &endpoint, const QString &portFile)
{
    const QStringList target = endpoint.split(QLatin1Char(':'));
    // Exactly one colon is accepted: "localhost:9000" gives two parts, while a bare host or an
    // IPv6 literal gives another count and yields an empty result.
    if (target.size() != 2)
        return QString();
    proxy.start(QStringLiteral("python3"), {BrowserFixturePath("tcp_proxy.py"), portFile, target[0], target[1]});
    QElapsedTimer waited;
    waited.start();
    // The file's existence is the start signal, so portFile must not exist beforehand; a leftover
    // would end the wait at once with an old port.
    while (!QFile::exists(portFile) && waited.elapsed() < 15000)
        QThread::msleep(50);
    QFile file(portFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray port = file.readAll().trimmed();
    return port.isEmpty() ? QString() : QStringLiteral("127.0.0.1:") + QString::fromLatin1(port);
}

void StopTcpProxy(QProcess *&proxy)
{
    if (!proxy)
        return;
    proxy->kill();
    proxy->waitForFinished(5000);
    delete proxy;
    proxy = nullptr;
}

QString GatewayAccount::Start(const QString &email, const QString &password)
{
    endpoint = QString::fromUtf8(qgetenv("CIRROLA_TEST_S3_ENDPOINT"));
    access = QString::fromUtf8(qgetenv("CIRROLA_TEST_ACCESS_KEY"));
    secret = QString::fromUtf8(qgetenv("CIRROLA_TEST_SECRET_KEY"));
    if (endpoint.isEmpty() || access.isEmpty() || secret.isEmpty())
        return QStringLiteral("CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY and CIRROLA_TEST_SECRET_KEY are not set");
    if (!QFile::exists(StorageLibraryPath()))
        return QStringLiteral("no storage library beside the test program");
    qputenv("CIRROLA_S3_ENDPOINT", endpoint.toUtf8());

    // Process ID plus 32 random bits as eight zero-padded hex digits, such as "ops-4242-00c0ffee",
    // keep concurrent runs in separate buckets.
    bucket = QStringLiteral("ops-%1-%2").arg(getpid()).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    if (!RunBucketScript(QStringLiteral("create"), bucket)) {
        ADD_FAILURE() << "cannot create the bucket";
        return QString();
    }
    // Set before the later steps, so that Stop removes the bucket even when one of them fails.
    m_bucketCreated = true;
    // AS3_CreateKey is not among the program's functions: take it from the
    // same library file the loader uses.
    void *handle = dlopen(QFile::encodeName(StorageLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    auto createKey = handle ? reinterpret_cast<decltype(&AS3_CreateKey)>(dlsym(handle, "AS3_CreateKey")) : nullptr;
    char *contentKey = nullptr;
    int exists = 0;
    if (!createKey || createKey(ToLibraryText(access), ToLibraryText(secret), ToLibraryText(bucket),
                                ToLibraryText(password), &contentKey, &exists) != 1) {
        ADD_FAILURE() << "cannot make the key object";
        return QString();
    }
    // The library allocated this buffer, so it is released through the library's own Free.
    Storage().Free(contentKey);

    // The account service stand-in on a free port.
    const QString portFile = m_serviceDir.filePath(QStringLiteral("port"));
    m_service = std::make_unique<QProcess>();
    m_service->start(QStringLiteral("python3"), {BrowserFixturePath("ops_account_service.py"), portFile, email,
                                                 password, access, secret, bucket, QStringLiteral("600")});
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(portFile) && waited.elapsed() < 15000)
        QThread::msleep(20);
    QFile port(portFile);
    if (!port.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the account service did not start";
        return QString();
    }
    qputenv("CIRROLA_AUTH_URL", "http://127.0.0.1:" + port.readAll().trimmed() + "/tools/authentify.htm");
    return QString();
}

void GatewayAccount::Stop()
{
    if (m_service) {
        m_service->kill();
        m_service->waitForFinished(5000);
        m_service.reset();
    }
    if (m_bucketCreated) {
        EXPECT_TRUE(RunBucketScript(QStringLiteral("destroy"), bucket));
    }
    // Cleared so that a second Stop does not try to destroy the same bucket again.
    m_bucketCreated = false;
}
