#ifndef SHELVIX_SETTINGS_DIALOG_H
#define SHELVIX_SETTINGS_DIALOG_H

// The settings: library source and folder, the file server and its login, the
// e-readers, theme, update check and diagnostic logging. Edits a copy of the
// settings and saves nothing; the caller reads settings() after Save.

#include <QDialog>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include "settings/app_settings.h"
#include "settings/test_pill.h"

struct ConnectionCheck;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// Fits the widget to its contents, but never taller than 80 % of its screen's
// available height.
void fitDialogToScreen(QWidget *w);


class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(AppSettings settings, QWidget *parent);

    AppSettings settings() const { return m_settingsCopy; }

private Q_SLOTS:
    void onSourceChanged();
    void onBrowse();
    void onTestLocal();
    void onTestSmb();
    void onTestDb();
    void onShowPass(bool show);
    void onKoboAdd();
    void onThemeChanged(int i);

public Q_SLOTS:
    // Copies the fields into the edited settings and closes; checks nothing.
    void accept() override;

private:
    QWidget *buildSourceGroup();
    QWidget *buildSmbGroup();
    QWidget *buildKoboGroup();
    QWidget *buildGeneralGroup();
    void buildKoboRow(const QString &ip);
    void collect();
    void runProbe(QLabel *pill);
    void refreshKoboRows();
    void dropPendingResults();
    bool rowsHold(QWidget *w) const;

    void onStarClicked(const QString &ip);
    void onIpEdited(const QString &ip, QLineEdit *field);
    void onRowPasswordEdited(const QString &ip, const QString &password);
    void onRowShowClicked(const QString &ip);
    void testKobo(const QString &ip, QLabel *pill);
    void onKoboTestDone(QLabel *pill, const ConnectionCheck &check);
    void onRowDeleteClicked(const QString &ip);
    void installStackingFix(QPushButton *button);
    void onStackingFixDone(const QString &ip, QPushButton *button, const QJsonObject &result);
    void onUpdatesToggled(bool on);
    void onDiagToggled(bool on);

    AppSettings m_settingsCopy;
    QRadioButton *m_smbRadio = nullptr;
    QRadioButton *m_localRadio = nullptr;
    QLineEdit *m_localDirEdit = nullptr;
    QLabel *m_localPill = nullptr;
    QLineEdit *m_hostEdit = nullptr;
    QLineEdit *m_shareEdit = nullptr;
    QLineEdit *m_pathEdit = nullptr;
    QLineEdit *m_userEdit = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QLineEdit *m_domainEdit = nullptr;
    QLabel *m_smbPill = nullptr;
    QLabel *m_calibrePill = nullptr;
    QVBoxLayout *m_koboRows = nullptr;
    QLineEdit *m_koboIpEdit = nullptr;
    QLabel *m_koboStatus = nullptr;
    QComboBox *m_themeCombo = nullptr;
    QCheckBox *m_updatesCheck = nullptr;
    QCheckBox *m_diagCheck = nullptr;
    QSet<QString> m_revealedKoboIps;
};

#endif
