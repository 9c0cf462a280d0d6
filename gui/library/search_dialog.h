#ifndef SHELVIX_SEARCH_DIALOG_H
#define SHELVIX_SEARCH_DIALOG_H

// The search form: free text, title, author, series and tag, with the
// library's series and tag names loaded in the background.

#include <QDialog>
#include <QJsonObject>
#include <QPair>
#include <QStringList>

#include "settings/app_settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class SearchDialog : public QDialog
{
    Q_OBJECT

public:
    SearchDialog(const AppSettings &settings, QWidget *parent);

    // The SearchParams object, read from the fields now.
    QJsonObject params() const;

private:
    using Lists = QPair<QStringList, QStringList>; // series names, tag names

    void loadLists();
    void onListsLoaded(const Lists &lists);
    void validateAndAccept();

    QLineEdit *m_generalEdit = nullptr;
    QLineEdit *m_titleEdit = nullptr;
    QLineEdit *m_authorEdit = nullptr;
    QComboBox *m_seriesCombo = nullptr;
    QComboBox *m_tagCombo = nullptr;
    QCheckBox *m_expandTagCheck = nullptr;
    QString m_librarySource;
};

#endif
