#ifndef SHELVIX_SHOWN_TEXT_H
#define SHELVIX_SHOWN_TEXT_H

// What a label, a message box or a tool tip puts on the screen for its text:
// the text itself when Qt takes it as plain, else what its markup renders to.
// A text holding "<b>x</b>" shows as typed only when this gives it back.

#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QTextDocument>

inline QString shownText(const QString &text, Qt::TextFormat format)
{
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich && format != Qt::MarkdownText)
        return text;
    QTextDocument document;
    if (format == Qt::MarkdownText)
        document.setMarkdown(text);
    else
        document.setHtml(text);
    return document.toPlainText();
}

inline QString shownText(const QLabel *label)
{
    return shownText(label->text(), label->textFormat());
}

inline QString shownText(const QMessageBox *box)
{
    return shownText(box->text(), box->textFormat());
}

// Tool tips have no format of their own: Qt guesses.
inline QString shownToolTip(const QWidget *widget)
{
    return shownText(widget->toolTip(), Qt::AutoText);
}

#endif
