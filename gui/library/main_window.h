/*
 * Declares the library's main window, which sits between the store and the views. Slots driven by
 * menus, combo boxes and views ask m_store to change mode, sort, search or drill down. Slots fed
 * with results update the status line, show details or pass Kobo answers to m_koboQuestions. A few
 * flags carry state between a request and its later answer, so the slots that set and clear them
 * have to be changed together.
 */
#ifndef SHELVIX_MAIN_WINDOW_H
#define SHELVIX_MAIN_WINDOW_H

#include <QMainWindow>
#include <QList>
#include <QModelIndex>
#include <QTimer>

#include "core/book_rows.h"
#include "reader/kobo_questions.h"
#include "store/shelvix_store.h"
#include "app/update_checker.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QStackedWidget;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Test-only: the window's store, for driving its signals and hooks.
    ShelvixStore &storeForTest() { return m_store; }
    // Test-only: what File → New Window starts the program with (null: the default).
    using InstanceLauncher = bool (*)(const QString &program, const QStringList &arguments);
    static void setInstanceLauncherForTest(InstanceLauncher launcher);

protected:
    bool event(QEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private Q_SLOTS:
    void onReload();
    void onBrowseChanged(int i);
    void onSortChanged(int i);
    void onViewMode(bool grid);
    void onLibraryBack();
    void onTileActivated(const QModelIndex &idx);
    void onCounts(const QString &text);
    void onStatus(const QString &text, bool kobo, bool ok);
    void onLoading(bool loading);
    void onDbError(const QString &message);
    void showDbError(const QString &message);
    void onDetailReady(const DetailItem &detail);
    void showContextMenu(const QPoint &pos);
    void onKoboResolved(const KoboResolution &resolution);
    void onHandoffOffer(const QString &ip);
    void onKoboOutcome(const KoboOutcome &outcome);
    void onSearch();
    void onSettings();
    void onHelp();
    void onAbout();
    void onChangelog();
    void onOpenDataFolder();
    void saveGeometrySetting();

private:
    void buildMenus();
    void buildToolBar();
    void buildPages();
    void restoreSavedGeometry();
    void connectStore();
    void refreshSortCombo();
    void applySavedView();
    void openBookDetail(int row);
    ViewLayout viewLayout() const;

    ShelvixStore m_store;
    UpdateChecker m_updateChecker;
    QComboBox *m_browseCombo = nullptr;
    QComboBox *m_sortCombo = nullptr;
    QAction *m_backAction = nullptr;
    QListView *m_tileView = nullptr;
    QListView *m_listView = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_loadingPage = nullptr;
    QLabel *m_statusLabel = nullptr;
    QAction *m_gridViewAction = nullptr;
    QAction *m_listViewAction = nullptr;
    BookRecord m_selectedBook;
    // Row openBookDetail was given, kept so that onDetailReady can fetch the cover; -1 until the
    // first request.
    int m_selectedRow = -1;
    // Holds what requestDetail returned. While true, openBookDetail ignores further requests;
    // onDetailReady clears it.
    bool m_detailPending = false;
    // True while a non-empty Kobo message occupies the status line: counts and ordinary status
    // texts are then dropped. An empty Kobo message, a browse change, going back or a reload ends
    // the hold.
    bool m_koboStatusHeld = false;
    // Set before the error box is queued and cleared once it closes, so errors arriving in between
    // open no second box.
    bool m_dbErrorPending = false;
    QTimer m_geometryTimer;
    KoboQuestions m_koboQuestions;

    static InstanceLauncher s_launchInstance;
};

#endif
