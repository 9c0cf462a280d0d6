#ifndef SHELVIX_HELP_DIALOG_H
#define SHELVIX_HELP_DIALOG_H

// Help → Marlox Shelvix Help: the built-in help page in a text browser. Its
// "shelvix:close" link closes the dialog; web links open in the system's browser.

#include <QDialog>

class QTextBrowser;
class QUrl;

class HelpDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HelpDialog(QWidget *parent = nullptr);
    ~HelpDialog() override;

    static constexpr char kPageUrl[] = "qrc:/shelvix/help.html";
    static constexpr char kCloseUrl[] = "shelvix:close";

private:
    static void onAnchorClicked(QTextBrowser *browser, const QUrl &url);
};

#endif
