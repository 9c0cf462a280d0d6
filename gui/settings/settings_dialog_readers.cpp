// The settings dialog's e-reader list and its general options. Every change
// goes into the dialog's copy of the settings at once; Save takes it along.

#include "settings/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pool_call.h"
#include "core/connection_check.h"
#include "core/reader_calls.h"
#include "settings/monospace_font.h"
#include "settings/stacking_fix_report.h"

namespace {

// For hints and neutral messages; the result of an install brings its own colour from
// stackingFixReport.
const QString kGray = QStringLiteral("color: gray");

} // namespace

// Lays out a fixed frame around a row layout that is still empty; refreshKoboRows fills and
// refills it. The row layout, the address field and the status label are created here, so this
// must run before refreshKoboRows or any of the Kobo handlers.
QWidget *SettingsDialog::buildKoboGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Kobo"));
    auto *box = new QVBoxLayout(group);

    // Must sit in the group's layout before a row is built: buildKoboRow takes the parent of its
    // widgets from this layout, which has none until it is added to a widget's layout.
    m_koboRows = new QVBoxLayout;
    box->addLayout(m_koboRows);

    auto *add = new QPushButton(QStringLiteral("Add"), group);
    add->setObjectName(QStringLiteral("koboAddButton"));
    connect(add, &QPushButton::clicked, this, &SettingsDialog::onKoboAdd);
    auto *install = new QPushButton(QStringLiteral("Install stacking fix"), group);
    install->setObjectName(QStringLiteral("stackingFixButton"));
    install->setToolTip(
        QStringLiteral("Install the KOReader stacking-fix on the active Kobo (needs key login)"));
    // The button goes along so that it can be disabled while the install runs. It belongs to the
    // fixed part of the group, so rebuilding the rows leaves it alone.
    connect(install, &QPushButton::clicked, this, [this, install] { installStackingFix(install); });
    m_koboIpEdit = new QLineEdit(group);
    m_koboIpEdit->setObjectName(QStringLiteral("koboIpEdit"));
    m_koboIpEdit->setPlaceholderText(QStringLiteral("Kobo IP address"));
    m_koboIpEdit->setFont(monospaceFont());
    m_koboIpEdit->setFixedWidth(150);
    auto *controls = new QHBoxLayout;
    controls->addWidget(add);
    controls->addWidget(install);
    controls->addWidget(m_koboIpEdit);
    controls->addStretch();
    box->addLayout(controls);

    auto *help = new QLabel(
        QStringLiteral("Star selects default for Read on Kobo. IP + password edit in place; "
                       "password is optional. Test checks the connection. Fix installs the "
                       "KOReader stacking-fix on the active Kobo (needs key login)."),
        group);
    help->setWordWrap(true);
    help->setStyleSheet(kGray);
    box->addWidget(help);

    // Shows typed addresses and the reader's own output: never markup.
    m_koboStatus = new QLabel(group);
    m_koboStatus->setObjectName(QStringLiteral("koboStatus"));
    m_koboStatus->setTextFormat(Qt::PlainText);
    m_koboStatus->setWordWrap(true);
    m_koboStatus->setStyleSheet(kGray);
    box->addWidget(m_koboStatus);
    return group;
}

// Each control takes its value from the settings copy first and is connected afterwards. The other
// way round, filling the controls would run the handlers as if the user had made a change.
QWidget *SettingsDialog::buildGeneralGroup()
{
    auto *group = new QGroupBox(QStringLiteral("General"));
    auto *box = new QVBoxLayout(group);

    m_themeCombo = new QComboBox(group);
    m_themeCombo->setObjectName(QStringLiteral("themeCombo"));
    m_themeCombo->addItem(QStringLiteral("System"), QVariant::fromValue(Theme::System));
    m_themeCombo->addItem(QStringLiteral("Light"), QVariant::fromValue(Theme::Light));
    m_themeCombo->addItem(QStringLiteral("Dark"), QVariant::fromValue(Theme::Dark));
    // Set before connecting, so opening the dialog changes nothing (a theme
    // number kept from the file stays as it was).
    m_themeCombo->setCurrentIndex(
        m_themeCombo->findData(QVariant::fromValue(m_settingsCopy.ThemePreference.choice())));
    connect(m_themeCombo, &QComboBox::currentIndexChanged, this, &SettingsDialog::onThemeChanged);
    auto *theme = new QHBoxLayout;
    theme->addWidget(new QLabel(QStringLiteral("Theme"), group));
    theme->addWidget(m_themeCombo);
    theme->addStretch();
    box->addLayout(theme);

    m_updatesCheck = new QCheckBox(QStringLiteral("Check for updates at startup"), group);
    m_updatesCheck->setObjectName(QStringLiteral("updatesCheck"));
    m_updatesCheck->setChecked(m_settingsCopy.CheckForUpdates);
    connect(m_updatesCheck, &QCheckBox::toggled, this, &SettingsDialog::onUpdatesToggled);
    box->addWidget(m_updatesCheck, 0, Qt::AlignLeft);

    m_diagCheck = new QCheckBox(QStringLiteral("Diagnostic logging"), group);
    m_diagCheck->setObjectName(QStringLiteral("diagCheck"));
    m_diagCheck->setToolTip(QStringLiteral("Log per-load timings ([diag] in errors.log)"));
    m_diagCheck->setChecked(m_settingsCopy.DiagLogging);
    connect(m_diagCheck, &QCheckBox::toggled, this, &SettingsDialog::onDiagToggled);
    box->addWidget(m_diagCheck, 0, Qt::AlignLeft);
    return group;
}

// Throws all rows away and builds them anew from KoboIps. The handlers of a row hold the address
// it was built with, so a row cannot simply be relabelled after a rename; its star, password and
// delete button would still act on the old address.
void SettingsDialog::refreshKoboRows()
{
    // Runs inside handlers of the very widgets it removes: they are hidden
    // now and deleted once control is back in the event loop.
    while (QLayoutItem *item = m_koboRows->takeAt(0)) {
        if (QLayout *row = item->layout()) {
            // The layout does not own the widgets, the group box does. Deleting a part frees only
            // the layout's entry for it, so each widget needs its own deleteLater; the stretch at
            // the end of a row has no widget and goes with its entry.
            while (QLayoutItem *part = row->takeAt(0)) {
                if (QWidget *w = part->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete part;
            }
        }
        // For a row this is the layout itself, emptied above.
        delete item;
    }
    for (const QString &ip : std::as_const(m_settingsCopy.KoboIps))
        buildKoboRow(ip);
    fitDialogToScreen(this);
}

// Builds one row whose handlers each capture the address by value. That address is the key to the
// reader's entry, its password and its revealed state, so whatever changes the address list has to
// end in refreshKoboRows.
void SettingsDialog::buildKoboRow(const QString &ip)
{
    auto *row = new QHBoxLayout;
    m_koboRows->addLayout(row);
    QWidget *parent = m_koboRows->parentWidget();
    // Kept by address in the dialog, not in the field, because the field does not outlive a
    // rebuild.
    const bool revealed = m_revealedKoboIps.contains(ip);

    const bool isDefault = m_settingsCopy.KoboIp == ip;
    auto *star = new QPushButton(isDefault ? QStringLiteral("★") : QStringLiteral("☆"), parent);
    star->setObjectName(QStringLiteral("koboStar"));
    if (isDefault)
        star->setStyleSheet(QStringLiteral("color: goldenrod; font-weight: bold; font-size: 14pt;"));
    connect(star, &QPushButton::clicked, this, [this, ip] { onStarClicked(ip); });

    auto *address = new QLineEdit(ip, parent);
    address->setObjectName(QStringLiteral("koboAddress"));
    address->setFont(monospaceFont());
    address->setFixedWidth(150);
    address->setPlaceholderText(QStringLiteral("IP address"));
    // Sent on Enter or when the field loses focus, not on each key, so a half-typed address never
    // becomes a rename.
    connect(address, &QLineEdit::editingFinished, this, [this, ip, address] { onIpEdited(ip, address); });

    auto *password = new QLineEdit(m_settingsCopy.koboPassword(ip), parent);
    password->setObjectName(QStringLiteral("koboPassword"));
    password->setFixedWidth(100);
    password->setPlaceholderText(QStringLiteral("optional"));
    password->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    // Connected after the text is set: filling the field is no edit.
    connect(password, &QLineEdit::textChanged, this,
            [this, ip](const QString &text) { onRowPasswordEdited(ip, text); });

    auto *show = new QPushButton(revealed ? QStringLiteral("Hide") : QStringLiteral("Show"), parent);
    show->setObjectName(QStringLiteral("koboShow"));
    connect(show, &QPushButton::clicked, this, [this, ip] { onRowShowClicked(ip); });

    auto *pill = new QLabel(parent);
    pill->setObjectName(QStringLiteral("koboPill"));
    sizeTestPill(pill);
    auto *test = new QPushButton(QStringLiteral("Test"), parent);
    test->setObjectName(QStringLiteral("koboTest"));
    // Pill and button are in the same row and are removed in the same pass, so a click still finds
    // its pill. The wait for the answer is longer, and testKobo guards the pointer for that.
    connect(test, &QPushButton::clicked, this, [this, ip, pill] { testKobo(ip, pill); });

    auto *remove = new QPushButton(QStringLiteral("🗑"), parent);
    remove->setObjectName(QStringLiteral("koboDelete"));
    connect(remove, &QPushButton::clicked, this, [this, ip] { onRowDeleteClicked(ip); });

    row->addWidget(star);
    row->addWidget(address);
    row->addWidget(new QLabel(QStringLiteral("Password"), parent));
    row->addWidget(password);
    row->addWidget(show);
    row->addWidget(test);
    row->addWidget(pill);
    row->addWidget(remove);
    row->addStretch();
}

// Asks the row layouts and not the widget's parent: a removed widget keeps the group box as its
// parent until it is deleted, but it has left its layout at once.
bool SettingsDialog::rowsHold(QWidget *w) const
{
    for (int i = 0; i < m_koboRows->count(); ++i) {
        const QLayout *row = m_koboRows->itemAt(i)->layout();
        if (row && row->indexOf(w) >= 0)
            return true;
    }
    return false;
}

// Takes the typed text without its outer spaces and refuses only an empty or already listed
// address; whether it is a well-formed address is not checked here.
void SettingsDialog::onKoboAdd()
{
    const QString ip = m_koboIpEdit->text().trimmed();
    if (ip.isEmpty()) {
        m_koboStatus->setStyleSheet(kGray);
        m_koboStatus->setText(QStringLiteral("Enter a Kobo IP address first."));
        return;
    }
    if (m_settingsCopy.KoboIps.contains(ip)) {
        m_koboStatus->setStyleSheet(kGray);
        m_koboStatus->setText(QStringLiteral("%1 is already listed.").arg(ip));
        return;
    }
    m_settingsCopy.KoboIps.append(ip);
    // Not only for the first reader: deleting the default leaves none, and then the next one added
    // takes its place. With A (default) and B listed, deleting A and adding C makes C the default,
    // not B.
    if (m_settingsCopy.KoboIp.trimmed().isEmpty()) {
        m_settingsCopy.KoboIp = ip;
        m_koboStatus->setText(QStringLiteral("Added %1 (default)").arg(ip));
    } else {
        m_koboStatus->setText(QStringLiteral("Added %1").arg(ip));
    }
    // Cleared only after a successful add, so a refused entry stays in the field to be corrected.
    m_koboIpEdit->clear();
    refreshKoboRows();
}

// The default is a single address, so setting it takes the star from the former one; the rebuild
// redraws both.
void SettingsDialog::onStarClicked(const QString &ip)
{
    m_settingsCopy.KoboIp = ip;
    m_koboStatus->setText(QStringLiteral("Default Kobo: %1").arg(ip));
    refreshKoboRows();
}

// Here ip is the address the row was built with and the field holds what the user made of it.
// Spaces around an unchanged address count as no change, and the rebuild removes them from view.
void SettingsDialog::onIpEdited(const QString &ip, QLineEdit *field)
{
    const QString newIp = field->text().trimmed();
    if (!newIp.isEmpty() && newIp != ip)
        m_settingsCopy.renameKoboIp(ip, newIp);
    // Also when nothing changed: an emptied field shows the address again.
    refreshKoboRows();
}

// Stored on each key, so a test started right after typing uses the current text. No rebuild here:
// it would replace the field under the user's cursor.
void SettingsDialog::onRowPasswordEdited(const QString &ip, const QString &password)
{
    m_settingsCopy.setKoboPassword(ip, password);
}

void SettingsDialog::onRowShowClicked(const QString &ip)
{
    // A toggle: remove returns false when the address was not in the set, and only then is it
    // inserted.
    if (!m_revealedKoboIps.remove(ip))
        m_revealedKoboIps.insert(ip);
    refreshKoboRows();
}

// Drops each entry equal to this address and blanks its password as well, so no password is kept
// for a reader that is no longer listed.
void SettingsDialog::onRowDeleteClicked(const QString &ip)
{
    m_settingsCopy.KoboIps.removeAll(ip);
    m_settingsCopy.setKoboPassword(ip, QString());
    // No other reader becomes the default behind the user's back.
    if (m_settingsCopy.KoboIp == ip)
        m_settingsCopy.KoboIp.clear();
    refreshKoboRows();
}

// The password is read here, before the pool takes over, so the worker uses its own copies and
// never touches the dialog's settings. The guarded pointer turns null if a rebuild deletes the
// pill while the connection is being tried.
void SettingsDialog::testKobo(const QString &ip, QLabel *pill)
{
    pill->setText(QStringLiteral("…"));
    const QString password = m_settingsCopy.koboPassword(ip);
    const QPointer<QLabel> target = pill;
    runOnPool(this, [ip, password]() { return koboTestConnection(ip, password); },
              [this, target](const ConnectionCheck &check) { onKoboTestDone(target.data(), check); });
}

// A dropped answer is not carried over to the rebuilt row: its new pill stays blank until the test
// is run again.
void SettingsDialog::onKoboTestDone(QLabel *pill, const ConnectionCheck &check)
{
    // A rebuild since the test started took the row's pill away: it may
    // still exist for a moment, but it is in no row any more.
    if (!pill || !rowsHold(pill))
        return;
    showTestResult(pill, check.passed);
}

// Works on the active reader, not on a row. Address and password are fixed at the click, so
// editing the list during the install changes neither the target nor the address named in the
// report.
void SettingsDialog::installStackingFix(QPushButton *button)
{
    const QString ip = m_settingsCopy.activeKoboIp();
    m_koboStatus->setStyleSheet(kGray);
    if (ip.isEmpty()) {
        m_koboStatus->setText(QStringLiteral("No active Kobo — add an IP first."));
        return;
    }
    // Keeps a second install from starting during the first; onStackingFixDone enables the button
    // again after success and failure alike.
    button->setEnabled(false);
    m_koboStatus->setText(QStringLiteral("Installing stacking fix on %1…").arg(ip));
    const QString password = m_settingsCopy.koboPassword(ip);
    runOnPool(this, [ip, password]() { return koboHandoffEnsure(ip, password); },
              [this, ip, button](const QJsonObject &result) { onStackingFixDone(ip, button, result); });
}

void SettingsDialog::onStackingFixDone(const QString &ip, QPushButton *button, const QJsonObject &result)
{
    button->setEnabled(true);
    const StackingFixReport report = stackingFixReport(ip, result);
    // Only ever set, never taken back: a failed attempt leaves an earlier true in place.
    if (report.done)
        m_settingsCopy.KoboHandoffPromptDone = true;
    m_koboStatus->setStyleSheet(report.styleSheet);
    m_koboStatus->setText(report.text);
}

// Reads the theme stored with the item, so the order of the entries is free to change. Assigning a
// plain theme drops a number kept from the file; picking the entry already shown sends no signal
// and so keeps it.
void SettingsDialog::onThemeChanged(int i)
{
    // Applied by the caller after Save, never while the dialog is open.
    m_settingsCopy.ThemePreference = m_themeCombo->itemData(i).value<Theme>();
}

void SettingsDialog::onUpdatesToggled(bool on)
{
    m_settingsCopy.CheckForUpdates = on;
}

void SettingsDialog::onDiagToggled(bool on)
{
    m_settingsCopy.DiagLogging = on;
}
