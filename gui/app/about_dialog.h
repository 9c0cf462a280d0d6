#ifndef SHELVIX_ABOUT_DIALOG_H
#define SHELVIX_ABOUT_DIALOG_H

// Help → About: name, version, the maker's site, the donation button and a
// loud update check. Modal and short-lived; every widget is a child.

#include <QDialog>

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

private:
    void onDonate();
    void onCheckUpdates();
};

#endif
