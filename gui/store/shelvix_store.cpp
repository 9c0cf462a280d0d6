// The store object itself: construction, the settings it keeps and the view
// it starts from. Loads, navigation, covers, the probe and the e-reader flows
// live in the store_*.cpp files.

#include "store/shelvix_store.h"

#include "app/app_version.h"
#include "diagnostics/dev_trace.h"

ShelvixStore::ShelvixStore(QObject *parent)
    : QObject(parent)
    , m_log(dataDirPath(), 262144)
    , m_diskCache(std::make_shared<CoverDiskCache>(coverCacheDirPath(), 268435456LL))
{
    // Slots take the enums and a signal carries DetailItem, so queued
    // connections of the windows must know them by name.
    qRegisterMetaType<ShelvixStore::Mode>();
    qRegisterMetaType<ShelvixStore::Sort>();
    qRegisterMetaType<DetailItem>("DetailItem");

    m_settings = AppSettings::load();
    logStartup(m_log, QString::fromLatin1(kAppVersion), m_settings);

    connect(&m_loadWatcher, &QFutureWatcher<LoadResult>::finished, this, &ShelvixStore::onLoaded);
    connect(&m_probeWatcher, &QFutureWatcher<QJsonObject>::finished, this,
            &ShelvixStore::onStaleProbed);
    connect(&m_model, &BookModel::coverNeeded, this, &ShelvixStore::onCoverNeeded);
    m_progressTimer.setInterval(500);
    connect(&m_progressTimer, &QTimer::timeout, this, &ShelvixStore::onKoboPoll);
}

StoreCoreCalls StoreCoreCalls::core()
{
    return StoreCoreCalls{&StoreCoreCalls::coreFetchCover, &StoreCoreCalls::coreProbeStale};
}

// Running tasks are neither cancelled nor waited for: load and probe tasks
// work on their own copies, cover tasks hold their own reference to the disk
// cache, and the watchers detach from their futures as they go.
ShelvixStore::~ShelvixStore() = default;

void ShelvixStore::logStartup(ErrorLog &log, const QString &version, const AppSettings &settings)
{
    log.append(QStringLiteral("startup"),
               ErrorLog::startupMessage(version, settings.sourceDescription()));
}

void ShelvixStore::setInitialView(Mode mode, Sort sort)
{
    m_mode = mode;
    m_sort = sort;
}

void ShelvixStore::setInitialView(int mode, int sort)
{
    setInitialView(static_cast<Mode>(mode), static_cast<Sort>(sort));
}

bool ShelvixStore::saveViewSettings(const QString &viewMode)
{
    m_settings.BrowseMode = static_cast<int>(m_mode);
    m_settings.SortOrder = static_cast<int>(m_sort);
    m_settings.ViewMode = viewMode;
    return m_settings.save();
}

void ShelvixStore::setSettings(const AppSettings &settings)
{
    // A load of another library is given up: the caller's reload would be
    // refused while it runs, and its rows would pass for the new library's.
    // Settings of the same library (the saved geometry) leave it running.
    const bool otherLibrary =
        m_loading && settings.sourceJson(false, false) != m_settings.sourceJson(false, false);
    m_settings = settings;
    if (otherLibrary)
        abandonLoad();
}

void ShelvixStore::abandonLoad()
{
    appendTrace(QStringLiteral("load ABANDONED gen=%1 ms=%2").arg(m_loadGen).arg(m_loadTimer.elapsed()));
    ++m_loadGen; // its result, when it comes, is stale
    m_loading = false;
    Q_EMIT loadingChanged(false);
}
