#include "library/search_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "core/library_calls.h"

namespace {

// Runs on a pool thread: touches nothing but its own copy of the source. A
// failed call gives no names: the lists are a convenience, not worth an error.
QPair<QStringList, QStringList> loadSearchLists(const QString &librarySource)
{
    const QByteArray source = librarySource.toUtf8();
    QStringList series = libraryNames(source, Browse::Mode::Series);
    QStringList tags = libraryNames(source, Browse::Mode::Tags);
    return {series, tags};
}

} // namespace

SearchDialog::SearchDialog(const AppSettings &settings, QWidget *parent)
    : QDialog(parent), librarySource(settings.sourceJson(false, false))
{
    setWindowTitle(QStringLiteral("Search Books"));
    setMinimumWidth(440);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    generalEdit = new QLineEdit(this);
    generalEdit->setObjectName(QStringLiteral("generalEdit"));
    generalEdit->setPlaceholderText(
        QStringLiteral("Search all fields (e.g. james bond, author:asimov, tag:espionage)"));
    titleEdit = new QLineEdit(this);
    titleEdit->setObjectName(QStringLiteral("titleEdit"));
    authorEdit = new QLineEdit(this);
    authorEdit->setObjectName(QStringLiteral("authorEdit"));
    seriesCombo = new QComboBox(this);
    seriesCombo->setObjectName(QStringLiteral("seriesCombo"));
    seriesCombo->setEditable(true);
    tagCombo = new QComboBox(this);
    tagCombo->setObjectName(QStringLiteral("tagCombo"));
    tagCombo->setEditable(true);
    expandTagCheck = new QCheckBox(QStringLiteral("Expand tag to series"), this);
    expandTagCheck->setObjectName(QStringLiteral("expandTagCheck"));
    expandTagCheck->setChecked(true);

    form->addRow(QStringLiteral("General"), generalEdit);
    form->addRow(QStringLiteral("Title"), titleEdit);
    form->addRow(QStringLiteral("Author"), authorEdit);
    form->addRow(QStringLiteral("Series"), seriesCombo);
    form->addRow(QStringLiteral("Tag"), tagCombo);
    form->addRow(expandTagCheck);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Search"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SearchDialog::validateAndAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    loadLists();
}

QJsonObject SearchDialog::params() const
{
    // As typed: the blanks only matter to the check before accepting.
    return QJsonObject{
        {QStringLiteral("query"), generalEdit->text()},
        {QStringLiteral("title"), titleEdit->text()},
        {QStringLiteral("author"), authorEdit->text()},
        {QStringLiteral("series"), seriesCombo->currentText()},
        {QStringLiteral("tag"), tagCombo->currentText()},
        {QStringLiteral("expand_tag"), expandTagCheck->isChecked()},
    };
}

void SearchDialog::loadLists()
{
    // A child of the dialog: when the dialog goes first, the result has
    // nowhere to arrive and is dropped with the task's future.
    auto *watcher = new QFutureWatcher<Lists>(this);
    connect(watcher, &QFutureWatcher<Lists>::finished, this, &SearchDialog::onListsLoaded);
    const QString source = librarySource;
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                         [source]() { return loadSearchLists(source); }));
}

void SearchDialog::onListsLoaded()
{
    auto *watcher = static_cast<QFutureWatcher<Lists> *>(sender());
    const Lists lists = watcher->result();
    watcher->deleteLater();

    seriesCombo->addItems(lists.first);
    tagCombo->addItems(lists.second);
    // No name preselected; on an editable combo this also clears typed text.
    seriesCombo->setCurrentIndex(-1);
    tagCombo->setCurrentIndex(-1);
}

void SearchDialog::validateAndAccept()
{
    const QString fields[] = {generalEdit->text(), titleEdit->text(), authorEdit->text(),
                              seriesCombo->currentText(), tagCombo->currentText()};
    for (const QString &field : fields) {
        if (!field.trimmed().isEmpty()) {
            accept();
            return;
        }
    }
    QMessageBox::information(this, QStringLiteral("Search"), QStringLiteral("Fill at least one field."),
                             QMessageBox::Ok);
}
