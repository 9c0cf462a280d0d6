#ifndef SHELVIX_PLAIN_TEXT_H
#define SHELVIX_PLAIN_TEXT_H

// Texts that come from the core, a server or the reader (paths, error texts,
// a server's answer) are shown as typed. Qt guesses rich text from a tag-like
// run in the first line, so a file named "<b>x</b>" would otherwise turn into
// markup; a push button would take an "&" for a shortcut mark.

#include <QMessageBox>
#include <QString>

// A tool tip that shows text as typed: tool tips have no format setting, so
// the text goes in escaped, as rich text. keepSpaces keeps runs of spaces and
// does not wrap (for a path); otherwise long texts wrap.
inline QString plainToolTip(const QString &text, bool keepSpaces = false)
{
    if (text.isEmpty())
        return QString();
    return (keepSpaces ? QStringLiteral("<p style=\"white-space:pre\">%1</p>") : QStringLiteral("<p>%1</p>"))
        .arg(text.toHtmlEscaped());
}

// A button text that shows every "&" as typed.
inline QString plainButtonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// QMessageBox::warning, with the text as typed and selectable, so a path in
// it can be copied.
inline void plainWarning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

#endif
