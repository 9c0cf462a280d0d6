#ifndef SHELVIX_MAIN_WINDOW_H
#define SHELVIX_MAIN_WINDOW_H

#include <QMainWindow>
#include <QJsonObject>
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
    ShelvixStore &storeForTest() { return store; }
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
    void onKoboResolved(const QJsonObject &resolution);
    void onHandoffOffer(const QString &ip);
    void onKoboOutcome(const QJsonObject &outcome);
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
    QString viewModeName() const;

    ShelvixStore store;
    UpdateChecker updateChecker;
    QComboBox *browseCombo = nullptr;
    QComboBox *sortCombo = nullptr;
    QAction *backAction = nullptr;
    QListView *tileView = nullptr;
    QListView *listView = nullptr;
    QStackedWidget *stack = nullptr;
    QWidget *emptyPage = nullptr;
    QWidget *loadingPage = nullptr;
    QLabel *statusLabel = nullptr;
    QAction *gridViewAction = nullptr;
    QAction *listViewAction = nullptr;
    BookRecord selectedBook;
    int selectedRow = -1;
    bool detailPending = false;
    bool koboStatusHeld = false;
    bool dbErrorPending = false;
    QTimer geometryTimer;
    KoboQuestions koboQuestions;

    static InstanceLauncher s_launchInstance;
};

#endif
