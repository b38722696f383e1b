#include "RememberedPassword.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

const QString kServiceName = QStringLiteral("Tavix File Browser");
const QString kSecretServiceBus = QStringLiteral("org.freedesktop.secrets");
// Long enough for a store that asks nothing; an unlock prompt is not waited for.
constexpr int kStoreAnswerMs = 3000;

// Runs the job and waits for its answer. Hands the job back when the store
// did what was asked, null otherwise; a job that did not answer in time
// deletes itself whenever it finishes.
template <typename JobType>
std::unique_ptr<JobType> RunJob(std::unique_ptr<JobType> job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&loop, &finished] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kStoreAnswerMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        job->setAutoDelete(true);
        job.release();
        return nullptr;
    }
    if (job->error() != QKeychain::NoError) {
        // Nothing kept for the address is the usual case, not a failure.
        if (job->error() != QKeychain::EntryNotFound)
            qWarning("the secret store failed: %s", qPrintable(job->errorString()));
        return nullptr;
    }
    return job;
}

} // namespace

namespace RememberedPassword {

QString WhyUnavailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("The password cannot be remembered: there is no D-Bus session.");
    QDBusConnectionInterface *names = bus.interface();
    if (!names || (!names->isServiceRegistered(kSecretServiceBus).value()
                   && !names->activatableServiceNames().value().contains(kSecretServiceBus)))
        return QStringLiteral("The password cannot be remembered: no secret store "
                              "(Secret Service) runs on the D-Bus session.");
    return QString();
}

QString Read(const QString &email)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(kServiceName);
    job->setKey(email);
    job = RunJob(std::move(job));
    return job ? job->textData() : QString();
}

bool Keep(const QString &email, const QString &password)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(kServiceName);
    job->setKey(email);
    job->setTextData(password);
    return RunJob(std::move(job)) != nullptr;
}

void Forget(const QString &email)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(kServiceName);
    job->setKey(email);
    RunJob(std::move(job));
}

} // namespace RememberedPassword
