// An account on the test gateway for the desktop program's tests: a bucket
// of its own with its key object made under the password, and the account
// service stand-in (ops_account_service.py) that signs in to it.
// CIRROLA_S3_ENDPOINT and CIRROLA_AUTH_URL are set for the library.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class GatewayAccount {
public:
    // Empty when the account is ready; otherwise why the tests are skipped
    // (no gateway variables, no library). A broken set-up is a test failure.
    QString Start(const QString &email, const QString &password);
    void Stop();

    QString access, secret, bucket;
    QString endpoint;          // the gateway's host:port

private:
    bool m_bucketCreated = false;
    QTemporaryDir m_serviceDir;
    std::unique_ptr<QProcess> m_service;
};

// A file of tests/browser.
QString BrowserFixturePath(const char *name);

// Starts tcp_proxy.py in proxy in front of endpoint (host:port), its port
// written to portFile. The proxy's "127.0.0.1:port"; empty when it has not
// started within 15 s. SIGUSR1 to the process cuts it, SIGUSR2 restores it.
QString StartTcpProxy(QProcess &proxy, const QString &endpoint, const QString &portFile);
// Ends and deletes a proxy started with StartTcpProxy (null: nothing).
void StopTcpProxy(QProcess *&proxy);
