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

#include "settings/app_settings.h"
#include "diagnostics/dev_trace.h"
#include "diagnostics/error_log.h"
#include "store/cover_disk_cache.h"
#include "store/shelvix_store.h"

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
    s.LibrarySource = LibraryKind::Local;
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

// The "[diag]" lines of errors.log, each cut to its space-separated fields
// `from` to `to` (section indexes, as QString::section counts them).
inline QStringList diagFields(int from, int to)
{
    QStringList fields;
    for (const QString &line : errorLogText().split(QLatin1Char('\n')))
        if (line.contains(QLatin1String(" [diag] ")))
            fields << line.section(QLatin1Char(' '), from, to);
    return fields;
}

inline QString traceText()
{
    return readText(traceFilePath());
}

// How many loads the trace saw start.
inline int loadStarts()
{
    return int(traceText().count(QStringLiteral(" load start gen=")));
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

#endif
