/*
 * Builds the search form, fills its series and tag lists from a pool thread, and hands the entered
 * values over as one JSON object. The constructor creates the widgets first and then starts the
 * load, so the form can be used before the names arrive. Pressing Search goes through
 * validateAndAccept, which closes the dialog only when a field holds text. The caller runs the
 * dialog and reads params() after it was accepted, while the dialog still exists.
 */
#include "library/search_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/pool_call.h"
#include "core/library_calls.h"

namespace {

// Runs on a pool thread: touches nothing but its own copy of the source. A
// failed call gives no names: the lists are a convenience, not worth an error.
QPair<QStringList, QStringList> loadSearchLists(const QString &librarySource)
{
    // Kept in a local so that both calls below use the same UTF-8 bytes.
    const QByteArray source = librarySource.toUtf8();
    QStringList series = libraryNames(source, Browse::Mode::Series);
    QStringList tags = libraryNames(source, Browse::Mode::Tags);
    // Series first, tags second: onListsLoaded relies on this order, and as both halves have the
    // same type the compiler would not notice a swap.
    return {series, tags};
}

} // namespace

// Takes the library source from the settings once, so the dialog keeps searching names in that
// library for as long as it lives.
SearchDialog::SearchDialog(const AppSettings &settings, QWidget *parent)
    : QDialog(parent), m_librarySource(settings.sourceJson(false, false))
{
    setWindowTitle(QStringLiteral("Search Books"));
    setMinimumWidth(440);

    auto *layout = new QVBoxLayout(this);
    // Created without a parent; addLayout below gives it to the outer layout, which then owns it.
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_generalEdit = new QLineEdit(this);
    m_generalEdit->setObjectName(QStringLiteral("generalEdit"));
    m_generalEdit->setPlaceholderText(
        QStringLiteral("Search all fields (e.g. james bond, author:asimov, tag:espionage)"));
    m_titleEdit = new QLineEdit(this);
    m_titleEdit->setObjectName(QStringLiteral("titleEdit"));
    m_authorEdit = new QLineEdit(this);
    m_authorEdit->setObjectName(QStringLiteral("authorEdit"));
    m_seriesCombo = new QComboBox(this);
    m_seriesCombo->setObjectName(QStringLiteral("seriesCombo"));
    m_seriesCombo->setEditable(true);
    m_tagCombo = new QComboBox(this);
    m_tagCombo->setObjectName(QStringLiteral("tagCombo"));
    m_tagCombo->setEditable(true);
    m_expandTagCheck = new QCheckBox(QStringLiteral("Expand tag to series"), this);
    m_expandTagCheck->setObjectName(QStringLiteral("expandTagCheck"));
    // Starts ticked, so a tag search sends expand_tag as true unless the user clears it.
    m_expandTagCheck->setChecked(true);

    form->addRow(QStringLiteral("General"), m_generalEdit);
    form->addRow(QStringLiteral("Title"), m_titleEdit);
    form->addRow(QStringLiteral("Author"), m_authorEdit);
    form->addRow(QStringLiteral("Series"), m_seriesCombo);
    form->addRow(QStringLiteral("Tag"), m_tagCombo);
    form->addRow(m_expandTagCheck);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Search"));
    // Connected to the check and not to accept() directly, so an empty form keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &SearchDialog::validateAndAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Comes last because onListsLoaded writes to both combo boxes, which must exist by then.
    loadLists();
}

// All six keys are present whatever was filled in; an untouched text field gives an empty string.
QJsonObject SearchDialog::params() const
{
    // As typed: the blanks only matter to the check before accepting.
    return QJsonObject{
        {QStringLiteral("query"), m_generalEdit->text()},
        {QStringLiteral("title"), m_titleEdit->text()},
        {QStringLiteral("author"), m_authorEdit->text()},
        {QStringLiteral("series"), m_seriesCombo->currentText()},
        {QStringLiteral("tag"), m_tagCombo->currentText()},
        {QStringLiteral("expand_tag"), m_expandTagCheck->isChecked()},
    };
}

void SearchDialog::loadLists()
{
    // When the dialog goes first, the names have nowhere to arrive and are
    // dropped.
    const QString source = m_librarySource;
    // The pool job captures the string by value and not the dialog. Only the second lambda, which
    // receives the result, touches widgets.
    runOnPool(this, [source]() { return loadSearchLists(source); },
              [this](const Lists &lists) { onListsLoaded(lists); });
}

void SearchDialog::onListsLoaded(const Lists &lists)
{
    m_seriesCombo->addItems(lists.first);
    m_tagCombo->addItems(lists.second);
    // No name preselected; on an editable combo this also clears typed text.
    m_seriesCombo->setCurrentIndex(-1);
    m_tagCombo->setCurrentIndex(-1);
}

// Blanks count as empty: a title of two spaces and nothing else brings up the message, while a tag
// of "espionage" alone is accepted. The checkbox does not count as a field.
void SearchDialog::validateAndAccept()
{
    const QString fields[] = {m_generalEdit->text(), m_titleEdit->text(), m_authorEdit->text(),
                              m_seriesCombo->currentText(), m_tagCombo->currentText()};
    for (const QString &field : fields) {
        if (!field.trimmed().isEmpty()) {
            accept();
            return;
        }
    }
    QMessageBox::information(this, QStringLiteral("Search"), QStringLiteral("Fill at least one field."),
                             QMessageBox::Ok);
}
