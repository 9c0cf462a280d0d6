#ifndef SHELVIX_STORE_TEST_ENV_H
#define SHELVIX_STORE_TEST_ENV_H

// What the store tests share: private folders for everything the store and
// the core write (settings, error log, trace, both cover caches, the core's
// data folder), a store set up on a library folder, and small waits.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_settings.h"
#include "dev_trace.h"
#include "error_log.h"
#include "shelvix_store.h"

// Must be built before the first store and the first core call: the
// locations are read from the environment.
class StoreTestEnv
{
public:
    StoreTestEnv()
    {
        for (const char *name : {"APPDATA", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const QString dir = m_root.path() + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(dir);
            qputenv(name, QFile::encodeName(dir));
        }
        // The trace goes to the temporary folder; keep it ours.
        QDir().mkpath(m_root.path() + QLatin1String("/tmp"));
        qputenv("TMPDIR", QFile::encodeName(m_root.path() + QLatin1String("/tmp")));
    }

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
};

inline AppSettings localSettings(const QString &dir)
{
    AppSettings s;
    s.LibrarySource = QStringLiteral("local");
    s.LocalLibraryDir = dir;
    return s;
}

inline std::unique_ptr<ShelvixStore> storeOn(const QString &dir)
{
    auto store = std::make_unique<ShelvixStore>();
    store->setSettings(localSettings(dir));
    return store;
}

inline QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline QString errorLogText()
{
    return readText(dataDirPath() + QLatin1String("/errors.log"));
}

inline QString traceText()
{
    return readText(traceFilePath());
}

inline QStringList modelTitles(ShelvixStore &store)
{
    QStringList titles;
    BookModel *model = store.model();
    for (int row = 0; row < model->rowCount(); ++row)
        titles << model->index(row).data(BookModel::TitleRole).toString();
    return titles;
}

// The store's signals in the order they came, with their first argument.
class SignalLog : public QObject
{
public:
    explicit SignalLog(ShelvixStore &store)
    {
        connect(&store, &ShelvixStore::loadingChanged, this,
                [this](bool on) {
                    events << (on ? QStringLiteral("loading=true") : QStringLiteral("loading=false"));
                });
        connect(&store, &ShelvixStore::countsChanged, this,
                [this](const QString &t) { events << QStringLiteral("counts=") + t; });
        connect(&store, &ShelvixStore::dbError, this,
                [this](const QString &m) { events << QStringLiteral("dbError=") + m; });
        connect(&store, &ShelvixStore::detailReady, this,
                [this](const DetailItem &d) { events << QStringLiteral("detail=") + d.title; });
        connect(&store, &ShelvixStore::statusChanged, this,
                [this](const QString &t) { events << QStringLiteral("status=") + t; });
    }
    QStringList events;
};

// Runs a request and waits until the load it starts has ended.
template <typename Request>
bool loadAndWait(ShelvixStore &store, Request request, int timeoutMs = 20000)
{
    request();
    if (!store.isLoading())
        return false;
    return QTest::qWaitFor([&] { return !store.isLoading(); }, timeoutMs);
}

// A library folder whose metadata.db is a FIFO: the core's open of it blocks
// until a writer comes, so a load hangs for as long as the test wants.
class HangingLibrary
{
public:
    HangingLibrary()
    {
        m_valid = m_dir.isValid() && ::mkfifo(QFile::encodeName(dbPath()).constData(), 0600) == 0;
    }
    ~HangingLibrary() { releaseUntilIdle(); }

    bool isValid() const { return m_valid; }
    QString dir() const { return m_dir.path(); }
    QString dbPath() const { return m_dir.path() + QLatin1String("/metadata.db"); }

    // Moves the FIFO aside (reads blocked on it stay blocked) and puts a real
    // database in its place.
    bool replaceWith(const QString &database) const
    {
        return QFile::rename(dbPath(), heldPath()) && QFile::copy(database, dbPath());
    }

    // Lets every read blocked on the FIFO see the end of the file.
    void release() const
    {
        for (const QString &path : {dbPath(), heldPath()}) {
            const QByteArray name = QFile::encodeName(path);
            struct stat info;
            if (::stat(name.constData(), &info) != 0 || !S_ISFIFO(info.st_mode))
                continue;
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }

    // Keeps releasing until the pool's tasks are done, so no core call is
    // left blocked when the test ends (the pool waits for its threads).
    bool releaseUntilIdle() const
    {
        return QTest::qWaitFor(
            [this] {
                release();
                return QThreadPool::globalInstance()->activeThreadCount() == 0;
            },
            90000);
    }

private:
    QString heldPath() const { return m_dir.path() + QLatin1String("/held.fifo"); }

    QTemporaryDir m_dir;
    bool m_valid = false;
};

#endif
