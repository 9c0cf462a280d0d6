// The store object itself: construction, the settings it keeps, the view it
// starts from, and the slots that hand navigation, probing and the e-reader
// to its parts.

#include "store/shelvix_store.h"

#include "app/app_version.h"

ShelvixStore::ShelvixStore(QObject *parent)
    : QObject(parent)
    , m_log(dataDirPath(), 262144)
    , m_loads(m_settings, m_model, m_log, m_view, m_timings)
    , m_navigation(m_view, m_loads)
    , m_covers(m_settings, m_model, m_view, m_timings, m_calls)
    , m_probe(m_settings, m_log, m_loads, m_timings, m_calls)
    , m_reader(m_settings, m_log)
{
    // Slots take the enums and signals carry the e-reader replies, so queued
    // connections of the windows must know them by name. DetailItem, which
    // signals carry too, is registered along with its type (core/book_rows.cpp).
    qRegisterMetaType<ShelvixStore::Mode>("ShelvixStore::Mode");
    qRegisterMetaType<ShelvixStore::Sort>("ShelvixStore::Sort");
    qRegisterMetaType<KoboResolution>("KoboResolution");
    qRegisterMetaType<KoboOutcome>("KoboOutcome");

    m_settings = AppSettings::load();
    logStartup(m_log, QString::fromLatin1(kAppVersion), m_settings);

    connect(&m_loads, &LoadPipeline::countsChanged, this, &ShelvixStore::countsChanged);
    connect(&m_loads, &LoadPipeline::statusChanged, this, &ShelvixStore::statusChanged);
    connect(&m_loads, &LoadPipeline::loadingChanged, this, &ShelvixStore::loadingChanged);
    connect(&m_loads, &LoadPipeline::dbError, this, &ShelvixStore::dbError);
    connect(&m_loads, &LoadPipeline::detailReady, this, &ShelvixStore::detailReady);
    connect(&m_probe, &StalenessProbe::stale, this, [this]() { reloadView(true); });
    connect(&m_model, &BookModel::coverNeeded, &m_covers, &CoverPipeline::onCoverNeeded);
    connect(&m_reader, &ReaderFlows::statusChanged, this, &ShelvixStore::statusChanged);
    connect(&m_reader, &ReaderFlows::handoffOffer, this, &ShelvixStore::handoffOffer);
    connect(&m_reader, &ReaderFlows::koboResolved, this, &ShelvixStore::koboResolved);
    connect(&m_reader, &ReaderFlows::koboOutcome, this, &ShelvixStore::koboOutcome);
    connect(&m_reader, &ReaderFlows::koboProgress, this, &ShelvixStore::koboProgress);
    connect(&m_reader, &ReaderFlows::handoffSettled, this, [this] {
        AppSettings edited = m_settings;
        edited.KoboHandoffPromptDone = true;
        saveSettings(edited);
    });
}

// Running tasks are neither cancelled nor waited for: load, probe and
// e-reader tasks work on their own copies, cover tasks hold their own reference to the disk
// cache, and the watchers detach from their futures as they go.
ShelvixStore::~ShelvixStore() = default;

void ShelvixStore::logStartup(ErrorLog &log, const QString &version, const AppSettings &settings)
{
    log.append(QStringLiteral("startup"),
               ErrorLog::startupMessage(version, settings.sourceDescription()));
}

void ShelvixStore::setInitialView(Mode mode, Sort sort)
{
    m_view.mode = mode;
    m_view.sort = sort;
}

bool ShelvixStore::saveViewSettings(ViewLayout layout)
{
    AppSettings edited = m_settings;
    edited.BrowseMode = m_view.mode;
    edited.SortOrder = m_view.sort;
    edited.ViewMode = layout;
    return saveSettings(edited);
}

void ShelvixStore::setSettings(const AppSettings &settings)
{
    // A load of another library is given up, or its rows (or a book's
    // details) would pass for the new library's: the caller's reload waits
    // for it and, asking for the same view, takes its rows as the answer.
    // Settings of the same library (the saved geometry) leave it running.
    const bool otherLibrary = m_loads.isLoading()
        && settings.sourceJson(false, false) != m_settings.sourceJson(false, false);
    m_settings = settings;
    if (otherLibrary)
        m_loads.abandon();
}

bool ShelvixStore::saveSettings(const AppSettings &settings)
{
    const bool saved = settings.save();
    setSettings(settings);
    return saved;
}

bool ShelvixStore::showsBooks() const
{
    return m_navigation.showsBooks();
}

void ShelvixStore::reload(bool fresh)
{
    m_navigation.reload(fresh);
}

void ShelvixStore::reloadView(bool fresh)
{
    m_navigation.reloadView(fresh);
}

void ShelvixStore::probeMetadataStale()
{
    m_probe.probe();
}

void ShelvixStore::setMode(ShelvixStore::Mode m)
{
    m_navigation.setMode(m);
}

void ShelvixStore::setSort(ShelvixStore::Sort s)
{
    m_navigation.setSort(s);
}

void ShelvixStore::drillAuthor(qlonglong id, const QString &title)
{
    Q_UNUSED(title) // the window's display name; the id is what the core needs
    m_navigation.drillAuthor(id);
}

void ShelvixStore::drillSeries(qlonglong id, const QString &title)
{
    Q_UNUSED(title)
    m_navigation.drillSeries(id);
}

void ShelvixStore::drillTag(const QString &tag)
{
    m_navigation.drillTag(tag);
}

void ShelvixStore::exitDrill()
{
    m_navigation.exitDrill();
}

void ShelvixStore::exitSearch()
{
    m_navigation.exitSearch();
}

void ShelvixStore::runSearch(const QJsonObject &params)
{
    m_navigation.runSearch(params);
}

bool ShelvixStore::requestDetail(qlonglong id)
{
    return m_navigation.requestDetail(id);
}

void ShelvixStore::openOnKobo(qlonglong id, const QString &title, const QString &author)
{
    m_reader.openOnKobo(id, title, author);
}

void ShelvixStore::openKoboPath(const QString &path)
{
    m_reader.openKoboPath(path);
}

void ShelvixStore::syncOnKobo(qlonglong id, const QString &title)
{
    m_reader.syncOnKobo(id, title);
}

void ShelvixStore::answerHandoff(bool install)
{
    m_reader.answerHandoff(install);
}
