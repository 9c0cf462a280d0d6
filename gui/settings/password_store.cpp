/*
 * Turns QtKeychain's asynchronous jobs into calls that wait for their result. read, write and
 * remove first ask cannotRun, then build a job for the service and key and hand it to run, which
 * spins a local event loop until the job finishes or a timer fires. A job that times out is
 * counted in stalledJobs, and while that count is above zero new calls fail at once instead of
 * waiting.
 */
#include "settings/password_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

// Jobs that ran out of time and are still queued or running (GUI thread only).
int stalledJobs = 0;

PasswordStore::Result failure(const QString &error)
{
    PasswordStore::Result r;
    r.outcome = PasswordStore::Outcome::Failed;
    r.error = error;
    return r;
}

// Only a read job brings text back; for the write and delete jobs the cast gives null and the
// password stays empty.
PasswordStore::Result resultOf(QKeychain::Job *job)
{
    PasswordStore::Result r;
    switch (job->error()) {
    case QKeychain::NoError:
        r.outcome = PasswordStore::Outcome::Ok;
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            r.password = read->textData();
        break;
    case QKeychain::EntryNotFound:
        r.outcome = PasswordStore::Outcome::NotFound;
        break;
    default: {
        const QString detail = job->errorString().trimmed();
        r.outcome = PasswordStore::Outcome::Failed;
        r.error = detail.isEmpty()
            ? QStringLiteral("The credential store failed (error %1).").arg(int(job->error()))
            : QStringLiteral("The credential store failed: %1").arg(detail);
        break;
    }
    }
    return r;
}

// Runs one job to its end or to the time limit. A job that runs out of time is
// left alone (it deletes itself when it ends): deleting a running job is not safe.
PasswordStore::Result run(QKeychain::Job *job, int timeoutMs)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);

    bool done = false;
    PasswordStore::Result result;
    QEventLoop loop;
    const QMetaObject::Connection finished =
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
            done = true;
            result = resultOf(j);
            loop.quit();
        });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);

    job->start();
    // A job may finish inside start(); its quit() then comes before the loop runs and has no
    // effect, so entering the loop would wait out the whole timer. User input is held back
    // meanwhile, so no click can start another action in the middle of the call.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (done)
        return result;

    // The handler writes to this call's locals, so it must be gone before they are. The job itself
    // is the context of the new connection, which therefore outlasts this call and lowers the
    // count when the job ends.
    QObject::disconnect(finished);
    ++stalledJobs;
    QObject::connect(job, &QKeychain::Job::finished, job, [] { --stalledJobs; });
    return failure(QStringLiteral("The credential store did not answer within %1 seconds.")
                       .arg(timeoutMs / 1000.0));
}

// The thread check comes first because stalledJobs is a plain counter that only the GUI thread may
// read.
QString cannotRun()
{
    if (const QString why = PasswordStore::wrongPlaceReason(); !why.isEmpty())
        return why;
    if (stalledJobs > 0)
        return QStringLiteral("The credential store is not responding.");
    return QString();
}

} // namespace

// The host is used as it stands, so "nas" and " nas" name two entries, unlike the trimmed reader
// addresses.
QString smbPasswordKey(const QString &host)
{
    return QStringLiteral("smb:") + host;
}

QString koboPasswordKey(const QString &ip)
{
    return QStringLiteral("kobo:") + ip.trimmed();
}

PasswordStore::PasswordStore(const QString &service, int timeoutMs)
    : m_service(service), m_timeoutMs(timeoutMs)
{
}

PasswordStore::Result PasswordStore::read(const QString &key) const
{
    if (const QString why = cannotRun(); !why.isEmpty())
        return failure(why);
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    return run(job, m_timeoutMs);
}

PasswordStore::Result PasswordStore::write(const QString &key, const QString &password) const
{
    if (const QString why = cannotRun(); !why.isEmpty())
        return failure(why);
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(password);
    return run(job, m_timeoutMs);
}

PasswordStore::Result PasswordStore::remove(const QString &key) const
{
    if (const QString why = cannotRun(); !why.isEmpty())
        return failure(why);
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    return run(job, m_timeoutMs);
}

bool PasswordStore::isStalled()
{
    return stalledJobs > 0;
}

QString PasswordStore::wrongPlaceReason()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return QStringLiteral("The credential store needs the application to be running.");
    if (QThread::currentThread() != app->thread())
        return QStringLiteral("The credential store can only be used from the GUI thread.");
    return QString();
}
