#include "library/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/about_dialog.h"
#include "app/help_dialog.h"
#include "library/list_delegate.h"
#include "app/outside_links.h"
#include "library/tile_delegate.h"

namespace {

QWidget *spacer(QWidget *parent, bool expanding)
{
    auto *w = new QWidget(parent);
    if (expanding) {
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        w->setFixedWidth(12);
    }
    return w;
}

void setButtonFont(QToolBar *bar, QAction *action, const QFont &font)
{
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action)))
        button->setFont(font);
}

QString sortLabel(ShelvixStore::Sort sort)
{
    switch (sort) {
    case ShelvixStore::Sort::AToZ: return QStringLiteral("A–Z");
    case ShelvixStore::Sort::ZToA: return QStringLiteral("Z–A");
    case ShelvixStore::Sort::Newest: return QStringLiteral("Newest");
    case ShelvixStore::Sort::Oldest: return QStringLiteral("Oldest");
    default: return QStringLiteral("Author");
    }
}

bool launchDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace

MainWindow::InstanceLauncher MainWindow::s_launchInstance = launchDetached;

void MainWindow::setInstanceLauncherForTest(InstanceLauncher launcher)
{
    s_launchInstance = launcher ? launcher : launchDetached;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), koboQuestions(store, selectedBook, this)
{
    setWindowTitle(QStringLiteral("Marlox Shelvix"));

    // Tiles are laid out for this width; only the height may change.
    const int w = 844 + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    resize(w, 818);
    setFixedWidth(w);

    buildMenus();
    buildToolBar();
    buildPages();
    setMinimumHeight(sizeHint().height());
    restoreSavedGeometry();

    geometryTimer.setSingleShot(true);
    geometryTimer.setInterval(1000);
    connect(&geometryTimer, &QTimer::timeout, this, &MainWindow::saveGeometrySetting);

    connectStore();
    applySavedView();
    store.reload(false);

    if (store.settings().CheckForUpdates)
        updateChecker.check(this, true);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *newWindow = file->addAction(QStringLiteral("&New Window"));
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::New);
    if (!keys.isEmpty())
        newWindow->setShortcut(keys.first());
    newWindow->setObjectName(QStringLiteral("newWindowAction"));
    connect(newWindow, &QAction::triggered, this,
            [] { s_launchInstance(QCoreApplication::applicationFilePath(), {}); });
    QAction *settings = file->addAction(QStringLiteral("&Settings…"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    connect(settings, &QAction::triggered, this, &MainWindow::onSettings);
    QAction *reload = file->addAction(QStringLiteral("&Reload"));
    connect(reload, &QAction::triggered, this, &MainWindow::onReload);
    connect(file->addAction(QStringLiteral("&Open Data Folder")), &QAction::triggered, this,
            &MainWindow::onOpenDataFolder);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("E&xit")), &QAction::triggered, qApp,
            &QCoreApplication::quit);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    connect(help->addAction(QStringLiteral("Marlox Shelvix &Help")), &QAction::triggered, this,
            &MainWindow::onHelp);
    connect(help->addAction(QStringLiteral("View &Changelog")), &QAction::triggered, this,
            &MainWindow::onChangelog);
    help->addSeparator();
    connect(help->addAction(QStringLiteral("&About Marlox Shelvix")), &QAction::triggered, this,
            &MainWindow::onAbout);
}

void MainWindow::buildToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("Main"));
    bar->setMovable(false);

    backAction = bar->addAction(QStringLiteral("←"));
    backAction->setObjectName(QStringLiteral("backAction"));
    backAction->setToolTip(QStringLiteral("Back to Library"));
    connect(backAction, &QAction::triggered, this, &MainWindow::onLibraryBack);

    bar->addWidget(spacer(bar, false));
    browseCombo = new QComboBox(bar);
    browseCombo->setObjectName(QStringLiteral("browseCombo"));
    browseCombo->addItems({QStringLiteral("Books"), QStringLiteral("Author"),
                           QStringLiteral("Series"), QStringLiteral("Tags")});
    browseCombo->setToolTip(QStringLiteral("Browse: Books, Author, Series, or Tags"));
    connect(browseCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onBrowseChanged);
    bar->addWidget(browseCombo);

    bar->addWidget(spacer(bar, false));
    sortCombo = new QComboBox(bar);
    sortCombo->setObjectName(QStringLiteral("sortCombo"));
    sortCombo->setToolTip(QStringLiteral("Sort order"));
    connect(sortCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onSortChanged);
    bar->addWidget(sortCombo);

    bar->addSeparator();
    bar->addWidget(spacer(bar, true));

    QAction *reload = bar->addAction(QStringLiteral("↻"));
    reload->setObjectName(QStringLiteral("reloadAction"));
    reload->setToolTip(QStringLiteral("Reload library (File → Reload)"));
    connect(reload, &QAction::triggered, this, &MainWindow::onReload);

    QAction *search = bar->addAction(QStringLiteral("🔍"));
    search->setObjectName(QStringLiteral("searchAction"));
    search->setToolTip(QStringLiteral("Search Books"));
    connect(search, &QAction::triggered, this, &MainWindow::onSearch);

    gridViewAction = bar->addAction(QStringLiteral("⊞"));
    gridViewAction->setObjectName(QStringLiteral("gridViewAction"));
    gridViewAction->setCheckable(true);
    gridViewAction->setChecked(true);
    gridViewAction->setToolTip(QStringLiteral("Grid view"));
    connect(gridViewAction, &QAction::triggered, this, [this] { onViewMode(true); });

    listViewAction = bar->addAction(QStringLiteral("☰"));
    listViewAction->setObjectName(QStringLiteral("listViewAction"));
    listViewAction->setCheckable(true);
    listViewAction->setToolTip(QStringLiteral("List view"));
    connect(listViewAction, &QAction::triggered, this, [this] { onViewMode(false); });

    QFont f1 = bar->font();
    f1.setPointSize(bar->font().pointSize() + 3);
    QFont f2 = f1;
    f2.setPointSize(2 * f1.pointSize());
    for (QAction *a : {backAction, reload, search, listViewAction})
        setButtonFont(bar, a, f1);
    setButtonFont(bar, gridViewAction, f2);
}

void MainWindow::buildPages()
{
    stack = new QStackedWidget(this);
    stack->setObjectName(QStringLiteral("stack"));

    tileView = new QListView(this);
    tileView->setObjectName(QStringLiteral("tileView"));
    tileView->setViewMode(QListView::IconMode);
    tileView->setResizeMode(QListView::Adjust);
    tileView->setMovement(QListView::Static);
    tileView->setSpacing(12);
    tileView->setGridSize(QSize(200, 300));
    tileView->setMinimumHeight(612);
    stack->setMinimumHeight(612);
    tileView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tileView->setUniformItemSizes(true);
    tileView->setModel(store.model());
    tileView->setItemDelegate(new TileDelegate(this));
    tileView->setMouseTracking(true); // the delegate paints the hovered tile
    tileView->viewport()->setCursor(Qt::PointingHandCursor);
    tileView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tileView, &QListView::customContextMenuRequested, this, &MainWindow::showContextMenu);

    listView = new QListView(this);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setModel(store.model());
    listView->setUniformItemSizes(true);
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setIconSize(QSize(54, 60));
    listView->setItemDelegate(new ListDelegate(this));
    listView->viewport()->setCursor(Qt::PointingHandCursor);
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listView, &QListView::customContextMenuRequested, this, &MainWindow::showContextMenu);

    // A single click acts; the activation after it is a repeat the store drops.
    for (QListView *view : {tileView, listView}) {
        connect(view, &QListView::clicked, this, &MainWindow::onTileActivated);
        connect(view, &QListView::activated, this, &MainWindow::onTileActivated);
    }

    emptyPage = new QWidget(this);
    emptyPage->setObjectName(QStringLiteral("emptyPage"));
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->addStretch();
    auto *noBooks = new QLabel(QStringLiteral("No books"), emptyPage);
    noBooks->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(noBooks);
    auto *hint = new QLabel(QStringLiteral("Set the SMB server and Calibre path in Settings → SMB"),
                            emptyPage);
    hint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(hint);
    auto *openSettings = new QPushButton(QStringLiteral("Open Settings"), emptyPage);
    openSettings->setObjectName(QStringLiteral("openSettingsButton"));
    connect(openSettings, &QPushButton::clicked, this, &MainWindow::onSettings);
    emptyLayout->addWidget(openSettings, 0, Qt::AlignCenter);
    emptyLayout->addStretch();

    loadingPage = new QWidget(this);
    loadingPage->setObjectName(QStringLiteral("loadingPage"));
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addStretch();
    auto *busy = new QProgressBar(loadingPage);
    busy->setRange(0, 0);
    busy->setFixedWidth(200);
    loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
    auto *loadingLabel = new QLabel(QStringLiteral("Loading…"), loadingPage);
    loadingLabel->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(loadingLabel);
    loadingLayout->addStretch();

    stack->addWidget(tileView);
    stack->addWidget(listView);
    stack->addWidget(emptyPage);
    stack->addWidget(loadingPage);
    setCentralWidget(stack);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setContentsMargins(12, 4, 12, 4);
    statusLabel->setWordWrap(false);
    statusBar()->addPermanentWidget(statusLabel, 1);
}

void MainWindow::restoreSavedGeometry()
{
    const QByteArray saved = store.settings().WindowGeometry;
    if (saved.isEmpty())
        return;
    restoreGeometry(saved);
    const QRect frame = frameGeometry();
    const QPoint centre((frame.left() + frame.right()) / 2, (frame.top() + frame.bottom()) / 2);
    if (QGuiApplication::screenAt(centre))
        return;
    // The monitor it was on is gone.
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        const QRect avail = primary->availableGeometry();
        move((avail.left() + avail.right()) / 2 - width() / 2,
             (avail.top() + avail.bottom()) / 2 - height() / 2);
    }
}

void MainWindow::connectStore()
{
    connect(&store, &ShelvixStore::countsChanged, this, &MainWindow::onCounts);
    connect(&store, &ShelvixStore::statusChanged, this, &MainWindow::onStatus);
    connect(&store, &ShelvixStore::loadingChanged, this, &MainWindow::onLoading);
    connect(&store, &ShelvixStore::dbError, this, &MainWindow::onDbError);
    connect(&store, &ShelvixStore::detailReady, this, &MainWindow::onDetailReady);
    connect(&store, &ShelvixStore::koboResolved, this, &MainWindow::onKoboResolved);
    connect(&store, &ShelvixStore::handoffOffer, this, &MainWindow::onHandoffOffer);
    connect(&store, &ShelvixStore::koboOutcome, this, &MainWindow::onKoboOutcome);
}

void MainWindow::refreshSortCombo()
{
    const QSignalBlocker blocker(sortCombo);
    sortCombo->clear();
    const ShelvixStore::Sort sort = store.sort();
    if (store.drillKind() == QLatin1String("series")) {
        sortCombo->addItems({QStringLiteral("Index"), QStringLiteral("A–Z"), QStringLiteral("Z–A")});
        sortCombo->setCurrentIndex(sort == ShelvixStore::Sort::ZToA   ? 2
                                   : sort == ShelvixStore::Sort::AToZ ? 1
                                                                      : 0);
        return;
    }
    const QString az = QStringLiteral("A–Z"), za = QStringLiteral("Z–A");
    switch (store.mode()) {
    case ShelvixStore::Mode::Books:
        sortCombo->addItems({QStringLiteral("Newest"), QStringLiteral("Oldest"),
                             QStringLiteral("Author"), az, za});
        break;
    case ShelvixStore::Mode::Series:
        sortCombo->addItems({QStringLiteral("Author"), az, za});
        break;
    default:
        sortCombo->addItems({az, za});
        break;
    }
    sortCombo->setCurrentIndex(qMax(0, sortCombo->findText(sortLabel(sort), Qt::MatchExactly
                                                                                | Qt::MatchCaseSensitive)));
}

void MainWindow::applySavedView()
{
    const AppSettings &s = store.settings();
    const int mode = qBound(0, s.BrowseMode, 3);
    const int sort = qBound(0, s.SortOrder, 4);
    const bool grid = s.ViewMode != QLatin1String("list");
    store.setInitialView(mode, sort);
    {
        const QSignalBlocker blocker(browseCombo);
        browseCombo->setCurrentIndex(mode);
    }
    refreshSortCombo();
    onViewMode(grid);
}

QString MainWindow::viewModeName() const
{
    return gridViewAction->isChecked() ? QStringLiteral("grid") : QStringLiteral("list");
}

void MainWindow::onViewMode(bool grid)
{
    // A click on the checked action has already unchecked it.
    gridViewAction->setChecked(grid);
    listViewAction->setChecked(!grid);
    stack->setCurrentWidget(grid ? tileView : listView);
    store.saveViewSettings(viewModeName());
}

void MainWindow::onLoading(bool loading)
{
    if (loading) {
        stack->setCurrentWidget(loadingPage);
        return;
    }
    // The store gives no report that a detail request ended without details
    // (failed, timed out). Details that did come arrive right after this, in
    // the same handler of the store; clear the request once that has passed.
    if (detailPending)
        QTimer::singleShot(0, this, [this] { detailPending = false; });
    if (store.model()->rowCount() == 0)
        stack->setCurrentWidget(emptyPage);
    else
        stack->setCurrentWidget(gridViewAction->isChecked() ? tileView : listView);
}

bool MainWindow::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        store.probeMetadataStale();
    return QMainWindow::event(e);
}

void MainWindow::moveEvent(QMoveEvent *e)
{
    geometryTimer.start();
    QMainWindow::moveEvent(e);
}

void MainWindow::resizeEvent(QResizeEvent *e)
{
    geometryTimer.start();
    QMainWindow::resizeEvent(e);
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    saveGeometrySetting();
    QWidget::closeEvent(e);
}

void MainWindow::saveGeometrySetting()
{
    AppSettings copy = store.settings();
    copy.WindowGeometry = saveGeometry();
    copy.save();
    store.setSettings(copy);
}

void MainWindow::onHelp()
{
    HelpDialog dialog(this);
    dialog.exec();
}

void MainWindow::onAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::onChangelog()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kChangelogUrl)));
}

void MainWindow::onOpenDataFolder()
{
    const QString dir = QFileInfo(AppSettings::settingsPath()).absolutePath();
    QDir().mkpath(dir);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        QMessageBox::warning(this, QStringLiteral("Data Folder"),
                             QStringLiteral("Could not open:\n") + dir, QMessageBox::Ok);
}
