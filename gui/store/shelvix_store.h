#ifndef SHELVIX_SHELVIX_STORE_H
#define SHELVIX_SHELVIX_STORE_H

// The GUI's central state, and the windows' one way to the library and the
// e-reader: the settings as the running program uses them, the list model
// behind both views and the error log, with its concerns in parts behind it:
// the view state and its navigation, the load pipeline, the cover pipeline,
// the staleness probe and the e-reader flows.
// Lives on the GUI thread; every call into the core runs as a task on Qt's
// global thread pool and comes back through a future watcher.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "core/book_rows.h"
#include "core/library_query.h"
#include "core/reader_replies.h"
#include "diagnostics/error_log.h"
#include "store/book_model.h"
#include "settings/app_settings.h"
#include "store/cover_pipeline.h"
#include "store/load_pipeline.h"
#include "store/navigation.h"
#include "store/reader_flows.h"
#include "store/staleness_probe.h"
#include "store/store_core_calls.h"
#include "store/store_timings.h"
#include "store/navigation_state.h"

class ShelvixStore : public QObject
{
    Q_OBJECT

public:
    // Shared with the settings and the main window; registered with Qt's
    // meta-types under these names, since slots take them.
    using Mode = Browse::Mode;
    using Sort = Browse::Sort;
    using LoadResult = ::LoadResult;

    explicit ShelvixStore(QObject *parent = nullptr);
    ~ShelvixStore() override;

    const AppSettings &settings() const { return m_settings; }
    BookModel *model() { return &m_model; }
    Mode mode() const { return m_view.mode; }
    Sort sort() const { return m_view.sort; }
    QString drillKind() const { return drillKindName(m_view.drill); }
    DrillKind drill() const { return m_view.drill; }
    bool searchActive() const { return m_view.searchActive; }
    bool searchSeries() const { return m_view.searchSeries; }
    // True from the start of a load until nothing is left to load: a view
    // asked for meanwhile follows the running load without a gap.
    bool isLoading() const { return m_loads.isLoading(); }
    int loadGeneration() const { return m_loads.generation(); }
    int viewGeneration() const { return m_view.viewGen; }

    // Before the first reload only: no load, no signal, no save.
    void setInitialView(Mode mode, Sort sort);
    // Writes mode, sort and the layout into the settings and saves them.
    bool saveViewSettings(ViewLayout layout);
    // Replaces the settings; the caller follows with reload(true). A running
    // load of another library is given up with any view waiting for it
    // (loadingChanged(false)).
    void setSettings(const AppSettings &settings);
    // Saves settings to settings.json, then replaces the store's with them as
    // setSettings does. The program's one writer of the file: the windows and
    // the store's parts all save through here. False when the file was not
    // written; the settings are replaced either way.
    bool saveSettings(const AppSettings &settings);
    // What a click on a row means: whether the model's rows are books, and
    // else which groups they are (the kind and mode of the load that showed
    // them). While a load runs they may be an earlier view's than the one
    // mode(), sort() and the drill and search state ask for.
    bool showsBooks() const;
    LoadKind shownKind() const { return m_loads.shownKind(); }
    Mode shownMode() const { return m_loads.shownMode(); }

    static void logStartup(ErrorLog &log, const QString &version, const AppSettings &settings);

    void setTimingsForTest(const StoreTimings &timings) { m_timings = timings; }
    void setCoreCallsForTest(const StoreCoreCalls &calls) { m_calls = calls; }

public Q_SLOTS:
    void reload(bool fresh = false);
    void reloadView(bool fresh);
    void probeMetadataStale();
    void setMode(ShelvixStore::Mode m);
    void setSort(ShelvixStore::Sort s);
    void drillAuthor(qlonglong id, const QString &title);
    void drillSeries(qlonglong id, const QString &title);
    void drillTag(const QString &tag);
    void exitDrill();
    void exitSearch();
    void runSearch(const QJsonObject &params);
    // False when refused: no details come for it.
    bool requestDetail(qlonglong id);
    void openOnKobo(qlonglong id, const QString &title, const QString &author);
    void openKoboPath(const QString &path);
    void syncOnKobo(qlonglong id, const QString &title);
    void answerHandoff(bool install);

Q_SIGNALS:
    void countsChanged(const QString &text);
    void statusChanged(const QString &text, bool kobo, bool ok);
    void loadingChanged(bool loading);
    void dbError(const QString &message);
    void koboOutcome(const KoboOutcome &outcome);
    void koboResolved(const KoboResolution &resolution);
    void koboProgress(const QString &title, qlonglong done, qlonglong total);
    void handoffOffer(const QString &ip);
    void detailReady(const DetailItem &detail);

private:
    // Declaration order is construction order: the parts behind the store
    // hold references to the members above them.
    AppSettings m_settings;
    BookModel m_model;
    ErrorLog m_log;
    StoreTimings m_timings;
    StoreCoreCalls m_calls = StoreCoreCalls::core();
    NavigationState m_view;
    LoadPipeline m_loads;
    Navigation m_navigation;
    CoverPipeline m_covers;
    StalenessProbe m_probe;
    ReaderFlows m_reader;
};

#endif
