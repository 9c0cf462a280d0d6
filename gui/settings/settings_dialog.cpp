// The settings dialog's frame, the library source and file-server groups,
// the library tests and Save. The e-reader and general groups are in
// settings_dialog_readers.cpp.

#include "settings/settings_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/pool_call.h"
#include "core/library_calls.h"
#include "settings/monospace_font.h"

namespace {

// Pool thread: opens the library the text describes and counts its books.
// Only whether that worked matters here; the reason is not shown.
bool probeLibrary(const QString &source)
{
    // Works from the text alone, so no widget or settings object is touched off the GUI thread.
    return testLibrary(source.toUtf8()).ok;
}

QLabel *newPill(const QString &objectName, QWidget *parent)
{
    auto *pill = new QLabel(parent);
    pill->setObjectName(objectName);
    sizeTestPill(pill);
    return pill;
}

QPushButton *newButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    return button;
}

QLineEdit *newField(const QString &objectName, const QString &placeholder, const QString &text,
                    QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    return field;
}

// The row has no parent yet: the caller must put it into another layout with addLayout or addRow,
// which then owns it.
QHBoxLayout *rowOf(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QHBoxLayout;
    for (QWidget *w : widgets)
        row->addWidget(w);
    return row;
}

} // namespace

void fitDialogToScreen(QWidget *w)
{
    // Sized to the contents first, so the height compared below is the one they ask for and not an
    // earlier one.
    w->adjustSize();
    const QScreen *screen = w->screen();
    if (!screen)
        return;
    // With 1000 pixels available the limit is 800: a height of 900 is cut to 800, one of 700
    // stays. Without a screen the adjusted size is kept as it is.
    const int limit = int(screen->availableGeometry().height() * 0.8);
    if (w->height() > limit)
        w->resize(w->width(), limit);
}

SettingsDialog::SettingsDialog(AppSettings settings, QWidget *parent)
    : QDialog(parent), m_settingsCopy(std::move(settings))
{
    setWindowTitle(QStringLiteral("Settings"));
    resize(778, 640);
    // The width is pinned, so the fit at the end changes only the height; what does not fit is
    // reached by scrolling down.
    setFixedWidth(778);

    // Made without a parent, like the groups: the layout gives the groups to the page, and
    // setWidget gives the page to the scroll area. The groups have to be built before the lines
    // further down, which use the radio buttons and fields they create.
    auto *page = new QWidget;
    auto *groups = new QVBoxLayout(page);
    groups->addWidget(buildSourceGroup());
    groups->addWidget(buildSmbGroup());
    groups->addWidget(buildKoboGroup());
    groups->addWidget(buildGeneralGroup());
    groups->addStretch();

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    // Cancel skips collect, but the tests and the source buttons may already have changed
    // m_settingsCopy, so settings() is meant to be read only after Save.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addWidget(buttons);

    (m_settingsCopy.LibrarySource == LibraryKind::Local ? m_localRadio : m_smbRadio)->setChecked(true);
    // Connected after the first setChecked, so setting up does not fire the slot; the direct call
    // below does that pass once. One button is enough to watch: the two exclude each other, so
    // each change of source toggles this one too.
    connect(m_smbRadio, &QRadioButton::toggled, this, &SettingsDialog::onSourceChanged);
    onSourceChanged();

    // A result that comes in after the dialog closed has nothing left to show.
    connect(this, &QDialog::finished, this, [this] { dropPendingResults(); });

    refreshKoboRows();
    fitDialogToScreen(this);
}

// Both radio buttons get the group as their parent, which is what makes them exclude each other.
// The constructor picks the checked one later, once both exist.
QWidget *SettingsDialog::buildSourceGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Library Source"));
    auto *box = new QVBoxLayout(group);

    m_smbRadio = new QRadioButton(QStringLiteral("SMB"), group);
    m_smbRadio->setObjectName(QStringLiteral("smbRadio"));
    m_localRadio = new QRadioButton(QStringLiteral("Local"), group);
    m_localRadio->setObjectName(QStringLiteral("localRadio"));
    QHBoxLayout *radios = rowOf({m_smbRadio, m_localRadio});
    radios->addStretch();
    box->addLayout(radios);

    m_localDirEdit = newField(QStringLiteral("localDirEdit"), QStringLiteral("Choose a Calibre folder…"),
                            m_settingsCopy.LocalLibraryDir, group);
    m_localDirEdit->setMinimumWidth(240);
    auto *browse = newButton(QStringLiteral("Browse"), QStringLiteral("browseButton"), group);
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::onBrowse);
    auto *test = newButton(QStringLiteral("Test"), QStringLiteral("testLocalButton"), group);
    connect(test, &QPushButton::clicked, this, &SettingsDialog::onTestLocal);
    m_localPill = newPill(QStringLiteral("localPill"), group);
    QHBoxLayout *row = rowOf({new QLabel(QStringLiteral("Local Calibre Path"), group), m_localDirEdit,
                              browse, test, m_localPill});
    row->addStretch();
    box->addLayout(row);
    return group;
}

QWidget *SettingsDialog::buildSmbGroup()
{
    auto *group = new QGroupBox(QStringLiteral("SMB"));
    auto *form = new QFormLayout(group);

    const SmbServer *server = m_settingsCopy.firstSmbServer();
    // Stands in when no server is saved, so the fields start from a default record. It has to live
    // as long as the reference below, which may be bound to it.
    const SmbServer none;
    const SmbServer &first = server ? *server : none;
    // A copy, because an empty share list has no element to refer to. Only the first server and
    // its first share appear in the fields.
    const SmbShare share = first.Shares.isEmpty() ? SmbShare() : first.Shares.first();

    m_hostEdit = newField(QStringLiteral("hostEdit"), QStringLiteral("hostname or IP"), first.Host, group);
    m_hostEdit->setFont(monospaceFont());
    auto *testSmb = newButton(QStringLiteral("Test SMB"), QStringLiteral("testSmbButton"), group);
    connect(testSmb, &QPushButton::clicked, this, &SettingsDialog::onTestSmb);
    m_smbPill = newPill(QStringLiteral("smbPill"), group);
    form->addRow(QStringLiteral("SMB Server"), rowOf({m_hostEdit, testSmb, m_smbPill}));

    m_shareEdit = newField(QStringLiteral("shareEdit"), QStringLiteral("share name"), share.Name, group);
    form->addRow(QStringLiteral("Share"), m_shareEdit);

    m_pathEdit = newField(QStringLiteral("pathEdit"), QStringLiteral("folder of metadata.db, e.g. calibre/"),
                        share.CalibreMetadataPath, group);
    // Both forms open: the library description sends a database path as its folder.
    m_pathEdit->setToolTip(
        QStringLiteral("Folder or database file inside the share, e.g. calibre or calibre/metadata.db"));
    auto *testDb = newButton(QStringLiteral("Test Calibre"), QStringLiteral("testCalibreButton"), group);
    connect(testDb, &QPushButton::clicked, this, &SettingsDialog::onTestDb);
    m_calibrePill = newPill(QStringLiteral("calibrePill"), group);
    form->addRow(QStringLiteral("SMB Calibre Path"), rowOf({m_pathEdit, testDb, m_calibrePill}));

    m_userEdit = newField(QStringLiteral("userEdit"), QStringLiteral("username"), first.User, group);
    form->addRow(QStringLiteral("User"), m_userEdit);

    // Passwords are kept by host and not in the server record, so the field starts with what is
    // held for the host shown above.
    m_passwordEdit = newField(QStringLiteral("passwordEdit"), QStringLiteral("Required"),
                            m_settingsCopy.smbPassword(first.Host), group);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    auto *show = newButton(QStringLiteral("Show"), QStringLiteral("showPasswordButton"), group);
    show->setCheckable(true);
    connect(show, &QPushButton::toggled, this, &SettingsDialog::onShowPass);
    form->addRow(QStringLiteral("Password"), rowOf({m_passwordEdit, show}));

    m_domainEdit = newField(QStringLiteral("domainEdit"), QStringLiteral("optional"), first.Domain, group);
    form->addRow(QStringLiteral("Domain"), m_domainEdit);
    return group;
}

// The fields are collected before the base class closes the dialog, because closing emits finished
// and hands control back to a caller that then reads settings().
void SettingsDialog::accept()
{
    collect();
    QDialog::accept();
}

// Runs at start-up and on each change of source. Only the folder field follows the choice; Browse,
// the tests and the file-server fields stay usable under either source.
void SettingsDialog::onSourceChanged()
{
    const bool local = m_localRadio->isChecked();
    m_settingsCopy.LibrarySource = local ? LibraryKind::Local : LibraryKind::Smb;
    m_localDirEdit->setEnabled(local);
}

void SettingsDialog::onBrowse()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Pick your Calibre library folder"), QString(),
        QFileDialog::ShowDirsOnly);
    // Cancelling the picker gives an empty path, and the folder already in the field then stays.
    if (!dir.isEmpty())
        m_localDirEdit->setText(dir);
}

void SettingsDialog::onTestLocal()
{
    // The folder is tested whichever source is selected; Save sets the
    // source from the radio buttons again.
    m_settingsCopy.LibrarySource = LibraryKind::Local;
    // For a local library sourceJson reads just the source and this folder, so the other fields
    // need not be collected and their edits stay in the widgets.
    m_settingsCopy.LocalLibraryDir = m_localDirEdit->text();
    runProbe(m_localPill);
}

void SettingsDialog::onTestSmb()
{
    // Collected first, so the test uses the fields as they are typed now, not as they were when
    // the dialog opened.
    collect();
    runProbe(m_smbPill);
}

void SettingsDialog::onTestDb()
{
    // The same probe as for the other file-server button; only the pill that shows the outcome
    // differs.
    collect();
    runProbe(m_calibrePill);
}

void SettingsDialog::onShowPass(bool show)
{
    // The new state comes from the checkable button, so the echo mode and the caption change
    // together. If the slot is called without a button as sender, the caption is left alone.
    m_passwordEdit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    if (auto *button = qobject_cast<QPushButton *>(sender()))
        button->setText(show ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

// Writes the source and file-server fields into m_settingsCopy, for Save and for the file-server
// tests alike. Further servers and shares in the lists are left as they are.
void SettingsDialog::collect()
{
    // As typed: a malformed field shows up when the library is loaded.
    m_settingsCopy.LibrarySource = m_localRadio->isChecked() ? LibraryKind::Local : LibraryKind::Smb;
    m_settingsCopy.LocalLibraryDir = m_localDirEdit->text();
    // Without a saved server one is created, because first() below needs an element. 445 is the
    // standard SMB port; it is set only here, so a saved server keeps its own.
    if (m_settingsCopy.SmbServers.isEmpty()) {
        SmbServer created;
        created.Port = 445;
        m_settingsCopy.SmbServers.append(created);
    }
    // Refers into the list, so nothing may be added to SmbServers while it is in use.
    SmbServer &server = m_settingsCopy.SmbServers.first();
    server.Host = m_hostEdit->text();
    // A server may be saved without a share, and first() must not meet an empty list. From here on
    // the server has at least a nameless share, so sourceJson sends the login fields too.
    if (server.Shares.isEmpty())
        server.Shares.append(SmbShare());
    server.Shares.first().Name = m_shareEdit->text();
    server.Shares.first().CalibreMetadataPath = m_pathEdit->text();
    server.User = m_userEdit->text();
    server.Domain = m_domainEdit->text();
    // Keyed by the host as it is now; a password kept for an earlier host
    // name stays with that name.
    m_settingsCopy.setSmbPassword(server.Host, m_passwordEdit->text());
}

void SettingsDialog::runProbe(QLabel *pill)
{
    // Always a fresh read: the test is about the library as it is now, not
    // about a copy the core kept from an earlier one.
    const QString source = m_settingsCopy.sourceJson(true, false);
    // The text is copied into the task, so edits made while a test runs do not affect it. The pill
    // is a bare pointer that lives no longer than the dialog, which is one more reason to drop
    // results still pending when the dialog closes.
    runOnPool(this, [source]() { return probeLibrary(source); },
              [pill](bool passed) { showTestResult(pill, passed); });
}

void SettingsDialog::dropPendingResults()
{
    // The tasks run on to their end on the pool; without their watchers
    // their results go nowhere.
    qDeleteAll(findChildren<QFutureWatcherBase *>(Qt::FindDirectChildrenOnly));
}
