/*
 * Builds the library window and ties it to the store it owns. Menus, tool bar and clicks turn into
 * calls on the store, and the store's signals come back to slots that change the page, the status
 * line or a dialog. Tile view and list view show the same model, and a stack holds them beside an
 * empty page and a loading page. The checked state of the grid action is the window's record of
 * the chosen layout, also while another page is on top. Size and position go into the settings
 * after a short pause and again on closing.
 */
#include "library/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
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
#include "app/app_paths.h"
#include "app/help_dialog.h"
#include "library/list_delegate.h"
#include "app/outside_links.h"
#include "app/plain_text.h"
#include "library/tile_delegate.h"

namespace {

// An expanding spacer takes the free width of the bar and pushes what follows to the right edge; a
// fixed one is a gap of 12 pixels.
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
    // The tool bar makes the button itself when the action is added, so it has to be looked up. An
    // action shown by another kind of widget, or not on this bar, is passed over.
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action)))
        button->setFont(font);
}

using Mode = ShelvixStore::Mode;
using Sort = ShelvixStore::Sort;

// In a series the author order is the series' own order.
QString sortLabel(Sort sort, bool inSeries)
{
    // There is no default branch, so a Sort value added later would get the Author or Index label
    // until it has a case of its own.
    switch (sort) {
    case Sort::AToZ: return QStringLiteral("A–Z");
    case Sort::ZToA: return QStringLiteral("Z–A");
    case Sort::Newest: return QStringLiteral("Newest");
    case Sort::Oldest: return QStringLiteral("Oldest");
    case Sort::Author: break;
    }
    return inSeries ? QStringLiteral("Index") : QStringLiteral("Author");
}

// The orders a list offers, first the one a new mode starts at.
QList<Sort> sortsOffered(Mode mode, bool inSeries)
{
    // Tested before the mode, because an opened series offers the same three orders whichever mode
    // it was reached from.
    if (inSeries)
        return {Sort::Author, Sort::AToZ, Sort::ZToA};
    switch (mode) {
    case Mode::Books: return {Sort::Newest, Sort::Oldest, Sort::Author, Sort::AToZ, Sort::ZToA};
    case Mode::Series: return {Sort::Author, Sort::AToZ, Sort::ZToA};
    case Mode::Author:
    case Mode::Tags: break;
    }
    return {Sort::AToZ, Sort::ZToA};
}

// Gives QProcess::startDetached, which has further optional parameters, the plain two-argument
// shape of the launcher. The started process lives on when this one ends.
bool launchDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace

// Static, so one launcher serves all the windows of the process, and replacing it affects each of
// them.
MainWindow::InstanceLauncher MainWindow::s_launchInstance = launchDetached;

void MainWindow::setInstanceLauncherForTest(InstanceLauncher launcher)
{
    // A null launcher puts the real one back, so the pointer is never null when the menu calls it.
    s_launchInstance = launcher ? launcher : launchDetached;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), m_koboQuestions(m_store, m_selectedBook, this)
{
    setWindowTitle(QStringLiteral("Marlox Shelvix"));

    // Tiles are laid out for this width; only the height may change.
    const int w = 844 + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The scroll bar's width is added on top, so the tiles keep their room when the bar appears.
    resize(w, 818);
    setFixedWidth(w);

    buildMenus();
    buildToolBar();
    buildPages();
    // Has to follow the build steps: the size hint comes from the finished menus, tool bar and
    // pages, including the 612 pixels the stack asks for.
    setMinimumHeight(sizeHint().height());
    restoreSavedGeometry();

    // Each move or resize restarts this timer, so dragging the window for three seconds leads to
    // one save, a second after the last event, not to a stream of writes.
    m_geometryTimer.setSingleShot(true);
    m_geometryTimer.setInterval(1000);
    connect(&m_geometryTimer, &QTimer::timeout, this, &MainWindow::saveGeometrySetting);

    // The order matters. The signals are connected first so that the first load already reaches
    // the slots, and the saved mode and sort order are in the store before that load is asked for.
    connectStore();
    applySavedView();
    m_store.reload(false);

    if (m_store.settings().CheckForUpdates)
        m_updateChecker.check(this, true);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *newWindow = file->addAction(QStringLiteral("&New Window"));
    // A platform may define no key for New, and then the item stays without a shortcut. Where
    // there are several, the first is used.
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::New);
    if (!keys.isEmpty())
        newWindow->setShortcut(keys.first());
    newWindow->setObjectName(QStringLiteral("newWindowAction"));
    // A new window is a second process of the same program. The launcher is read at the click, so
    // one set after the menu was built is used too.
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

    m_backAction = bar->addAction(QStringLiteral("←"));
    m_backAction->setObjectName(QStringLiteral("backAction"));
    m_backAction->setToolTip(QStringLiteral("Back to Library"));
    connect(m_backAction, &QAction::triggered, this, &MainWindow::onLibraryBack);

    bar->addWidget(spacer(bar, false));
    m_browseCombo = new QComboBox(bar);
    m_browseCombo->setObjectName(QStringLiteral("browseCombo"));
    // Each entry carries its Mode as data and is found by it later, so neither the text nor the
    // position of an entry matters to the lookup.
    m_browseCombo->addItem(QStringLiteral("Books"), QVariant::fromValue(Mode::Books));
    m_browseCombo->addItem(QStringLiteral("Author"), QVariant::fromValue(Mode::Author));
    m_browseCombo->addItem(QStringLiteral("Series"), QVariant::fromValue(Mode::Series));
    m_browseCombo->addItem(QStringLiteral("Tags"), QVariant::fromValue(Mode::Tags));
    m_browseCombo->setToolTip(QStringLiteral("Browse: Books, Author, Series, or Tags"));
    // Connected after the entries are in: the first addItem moves the index from -1 to 0 and would
    // otherwise report a choice nobody made.
    connect(m_browseCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onBrowseChanged);
    bar->addWidget(m_browseCombo);

    bar->addWidget(spacer(bar, false));
    m_sortCombo = new QComboBox(bar);
    m_sortCombo->setObjectName(QStringLiteral("sortCombo"));
    m_sortCombo->setToolTip(QStringLiteral("Sort order"));
    // The box is still empty here. refreshSortCombo fills it, since the orders on offer depend on
    // the mode and on whether a series is open.
    connect(m_sortCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onSortChanged);
    bar->addWidget(m_sortCombo);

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

    m_gridViewAction = bar->addAction(QStringLiteral("⊞"));
    m_gridViewAction->setObjectName(QStringLiteral("gridViewAction"));
    m_gridViewAction->setCheckable(true);
    m_gridViewAction->setChecked(true);
    m_gridViewAction->setToolTip(QStringLiteral("Grid view"));
    // Uses triggered, which a click sends but setChecked does not. onViewMode can therefore set
    // both actions without being called again.
    connect(m_gridViewAction, &QAction::triggered, this, [this] { onViewMode(true); });

    m_listViewAction = bar->addAction(QStringLiteral("☰"));
    m_listViewAction->setObjectName(QStringLiteral("listViewAction"));
    m_listViewAction->setCheckable(true);
    m_listViewAction->setToolTip(QStringLiteral("List view"));
    connect(m_listViewAction, &QAction::triggered, this, [this] { onViewMode(false); });

    // With a bar font of 10 points the arrows and symbols get 13 and the grid sign 26. This comes
    // last because the buttons exist once their actions have been added.
    QFont f1 = bar->font();
    f1.setPointSize(bar->font().pointSize() + 3);
    QFont f2 = f1;
    f2.setPointSize(2 * f1.pointSize());
    for (QAction *a : {m_backAction, reload, search, m_listViewAction})
        setButtonFont(bar, a, f1);
    setButtonFont(bar, m_gridViewAction, f2);
}

void MainWindow::buildPages()
{
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stack"));

    m_tileView = new QListView(this);
    m_tileView->setObjectName(QStringLiteral("tileView"));
    m_tileView->setViewMode(QListView::IconMode);
    m_tileView->setResizeMode(QListView::Adjust);
    m_tileView->setMovement(QListView::Static);
    m_tileView->setSpacing(12);
    m_tileView->setGridSize(QSize(200, 300));
    m_tileView->setMinimumHeight(612);
    m_stack->setMinimumHeight(612);
    m_tileView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view measures one item and takes its size for all, which spares it asking the delegate
    // about a whole library. It holds as long as the delegate gives all items the same size.
    m_tileView->setUniformItemSizes(true);
    m_tileView->setModel(m_store.model());
    m_tileView->setItemDelegate(new TileDelegate(this));
    m_tileView->setMouseTracking(true); // the delegate paints the hovered tile
    m_tileView->viewport()->setCursor(Qt::PointingHandCursor);
    m_tileView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tileView, &QListView::customContextMenuRequested, this, &MainWindow::showContextMenu);

    m_listView = new QListView(this);
    m_listView->setObjectName(QStringLiteral("listView"));
    m_listView->setModel(m_store.model());
    // The same promise as for the tiles: ListDelegate answers with one fixed height.
    m_listView->setUniformItemSizes(true);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listView->setIconSize(QSize(54, 60));
    m_listView->setItemDelegate(new ListDelegate(this));
    m_listView->viewport()->setCursor(Qt::PointingHandCursor);
    m_listView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listView, &QListView::customContextMenuRequested, this, &MainWindow::showContextMenu);

    // A single click acts; the activation after it repeats the request, which
    // the load it started already answers (or the pending details refuse).
    for (QListView *view : {m_tileView, m_listView}) {
        connect(view, &QListView::clicked, this, &MainWindow::onTileActivated);
        connect(view, &QListView::activated, this, &MainWindow::onTileActivated);
    }

    m_emptyPage = new QWidget(this);
    m_emptyPage->setObjectName(QStringLiteral("emptyPage"));
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->addStretch();
    auto *noBooks = new QLabel(QStringLiteral("No books"), m_emptyPage);
    noBooks->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(noBooks);
    auto *hint = new QLabel(QStringLiteral("Set the SMB server and Calibre path in Settings → SMB"),
                            m_emptyPage);
    hint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(hint);
    auto *openSettings = new QPushButton(QStringLiteral("Open Settings"), m_emptyPage);
    openSettings->setObjectName(QStringLiteral("openSettingsButton"));
    connect(openSettings, &QPushButton::clicked, this, &MainWindow::onSettings);
    // The alignment keeps the button at its natural width; without it the layout would stretch it
    // across the page.
    emptyLayout->addWidget(openSettings, 0, Qt::AlignCenter);
    emptyLayout->addStretch();

    m_loadingPage = new QWidget(this);
    m_loadingPage->setObjectName(QStringLiteral("loadingPage"));
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch();
    auto *busy = new QProgressBar(m_loadingPage);
    // An empty range makes the bar a moving busy sign, as the page shows no measured progress.
    busy->setRange(0, 0);
    busy->setFixedWidth(200);
    loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
    auto *loadingLabel = new QLabel(QStringLiteral("Loading…"), m_loadingPage);
    loadingLabel->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(loadingLabel);
    loadingLayout->addStretch();

    // Pages are chosen by pointer, never by number, so they can be reordered. The first one added
    // is what the stack shows until a page is picked.
    m_stack->addWidget(m_tileView);
    m_stack->addWidget(m_listView);
    m_stack->addWidget(m_emptyPage);
    m_stack->addWidget(m_loadingPage);
    setCentralWidget(m_stack);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setContentsMargins(12, 4, 12, 4);
    // One line only, so a long message cannot make the status bar grow and take height from the
    // list.
    m_statusLabel->setWordWrap(false);
    // It shows the core's and the reader's messages as they are written.
    m_statusLabel->setTextFormat(Qt::PlainText);
    // Added as a permanent widget because temporary status bar messages, such as status tips,
    // would hide a normal one.
    statusBar()->addPermanentWidget(m_statusLabel, 1);
}

void MainWindow::restoreSavedGeometry()
{
    // Empty when no geometry has been saved; the size set in the constructor then stands.
    const QByteArray saved = m_store.settings().WindowGeometry;
    if (saved.isEmpty())
        return;
    restoreGeometry(saved);
    const QRect frame = frameGeometry();
    // Tests the middle of the frame, so a window partly off the edge stays where it was. It is
    // moved only when no screen contains that point.
    const QPoint centre((frame.left() + frame.right()) / 2, (frame.top() + frame.bottom()) / 2);
    if (QGuiApplication::screenAt(centre))
        return;
    // The monitor it was on is gone.
    if (QScreen *primary = QGuiApplication::primaryScreen()) {
        // The available area leaves out task bars and docks. With an area from 0 to 1919 and a
        // window 860 wide, the left edge becomes 959 - 430 = 529.
        const QRect avail = primary->availableGeometry();
        move((avail.left() + avail.right()) / 2 - width() / 2,
             (avail.top() + avail.bottom()) / 2 - height() / 2);
    }
}

// Meant to run once: a second call would connect every signal again and each slot would then run
// twice per signal.
void MainWindow::connectStore()
{
    connect(&m_store, &ShelvixStore::countsChanged, this, &MainWindow::onCounts);
    connect(&m_store, &ShelvixStore::statusChanged, this, &MainWindow::onStatus);
    connect(&m_store, &ShelvixStore::loadingChanged, this, &MainWindow::onLoading);
    connect(&m_store, &ShelvixStore::dbError, this, &MainWindow::onDbError);
    connect(&m_store, &ShelvixStore::detailReady, this, &MainWindow::onDetailReady);
    connect(&m_store, &ShelvixStore::koboResolved, this, &MainWindow::onKoboResolved);
    connect(&m_store, &ShelvixStore::handoffOffer, this, &MainWindow::onHandoffOffer);
    connect(&m_store, &ShelvixStore::koboOutcome, this, &MainWindow::onKoboOutcome);
}

// Refills the box from the store's mode and drill state, so the store must be up to date before
// the call. The blocker is needed because clearing and filling move the current index, which
// onSortChanged would take for the user's choice. In an opened series the entries read Index, A–Z,
// Z–A, and a stored Newest is shown as Index.
void MainWindow::refreshSortCombo()
{
    const QSignalBlocker blocker(m_sortCombo);
    m_sortCombo->clear();
    const bool inSeries = m_store.drill() == DrillKind::Series;
    for (const Sort sort : sortsOffered(m_store.mode(), inSeries))
        m_sortCombo->addItem(sortLabel(sort, inSeries), QVariant::fromValue(sort));
    // An order this list does not offer shows its first; the store keeps it.
    m_sortCombo->setCurrentIndex(qMax(0, m_sortCombo->findData(QVariant::fromValue(m_store.sort()))));
}

void MainWindow::applySavedView()
{
    const AppSettings &s = m_store.settings();
    // Comes before refreshSortCombo, which reads mode and sort order back from the store.
    m_store.setInitialView(s.BrowseMode, s.SortOrder);
    {
        // Shows the saved mode without setting off onBrowseChanged. The braces end the blocking as
        // soon as the box is set.
        const QSignalBlocker blocker(m_browseCombo);
        m_browseCombo->setCurrentIndex(m_browseCombo->findData(QVariant::fromValue(s.BrowseMode)));
    }
    refreshSortCombo();
    // This also saves: opening the window hands the layout just read straight back to the store.
    onViewMode(s.ViewMode == ViewLayout::Grid);
}

// Asks the action and not the stack, because the stack may be showing the loading or the empty
// page.
ViewLayout MainWindow::viewLayout() const
{
    return m_gridViewAction->isChecked() ? ViewLayout::Grid : ViewLayout::List;
}

void MainWindow::onViewMode(bool grid)
{
    // A click on the checked action has already unchecked it.
    m_gridViewAction->setChecked(grid);
    // Setting both actions keeps exactly one of them checked, also when the checked one was
    // clicked. It has to precede the save below, since viewLayout() reads the grid action.
    m_listViewAction->setChecked(!grid);
    m_stack->setCurrentWidget(grid ? m_tileView : m_listView);
    m_store.saveViewSettings(viewLayout());
}

// Puts the loading page up at the start and picks the page again at the end: the empty page for a
// model without rows, otherwise the view of the chosen layout. A layout chosen earlier thus
// survives the load.
void MainWindow::onLoading(bool loading)
{
    if (loading) {
        m_stack->setCurrentWidget(m_loadingPage);
        return;
    }
    // The store gives no report that a detail request ended without details
    // (failed, timed out). Details that did come arrive right after this, in
    // the same handler of the store; clear the request once that has passed.
    if (m_detailPending)
        QTimer::singleShot(0, this, [this] { m_detailPending = false; });
    if (m_store.model()->rowCount() == 0)
        m_stack->setCurrentWidget(m_emptyPage);
    else
        m_stack->setCurrentWidget(m_gridViewAction->isChecked() ? m_tileView : m_listView);
}

// Returning to the window is the moment the store is asked to probe its metadata; no timer here
// does so. The event still goes on to the base class, which needs it for its own handling.
bool MainWindow::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        m_store.probeMetadataStale();
    return QMainWindow::event(e);
}

void MainWindow::moveEvent(QMoveEvent *e)
{
    // Starting a running timer sets it back to the full second, which is what joins a burst of
    // events into one save.
    m_geometryTimer.start();
    QMainWindow::moveEvent(e);
}

void MainWindow::resizeEvent(QResizeEvent *e)
{
    m_geometryTimer.start();
    QMainWindow::resizeEvent(e);
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    // Saves at once, because the timer may still be waiting and a move made just before closing
    // would be lost.
    saveGeometrySetting();
    QWidget::closeEvent(e);
}

void MainWindow::saveGeometrySetting()
{
    // The store takes the settings as a whole, so a copy of the current ones is changed in one
    // field and handed back; starting from fresh settings would reset the others. The value is
    // Qt's own byte format, which restoreSavedGeometry gives back to restoreGeometry.
    AppSettings copy = m_store.settings();
    copy.WindowGeometry = saveGeometry();
    m_store.saveSettings(copy);
}

void MainWindow::onHelp()
{
    // Lives on the stack and runs modally: exec() returns when the dialog is closed, and it is
    // destroyed before the window could delete it as a child.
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
    const QString dir = dataDirPath();
    // The folder may not exist yet, and a missing one could not be opened. mkpath also creates
    // missing parents and leaves an existing folder as it is.
    QDir().mkpath(dir);
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        return;
    // Reached when the desktop did not take the request. The path is part of the message, so the
    // user can still find the folder by hand.
    plainWarning(this, QStringLiteral("Data Folder"), QStringLiteral("Could not open:\n") + dir);
}
