/*
 * Turns answers about a book on the Kobo into modal questions and passes the user's choice to the
 * store. onResolved decides by status: it warns, offers a sync, opens a path at once, or lets the
 * user pick through chooseCopy or offerOtherAuthor, which itself goes on to chooseCopy for a
 * longer list. Buttons and list entries are matched to candidates by position, so they must be
 * built in the candidates' order. Each box runs its own event loop, and the store is called with
 * the answer after that loop has ended.
 */
#include "reader/kobo_questions.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/format_size.h"
#include "app/plain_text.h"
#include "store/shelvix_store.h"

namespace {

// Where the reader keeps its books; the core reaches nothing outside it.
const QString kStorage = QStringLiteral("/mnt/onboard/");

QString quoted(const QString &text)
{
    return QStringLiteral("“%1”").arg(text);
}

// The path as the user sees the reader's storage over USB: without
// "/mnt/onboard/"; a path elsewhere stays whole.
QString onStorage(const QString &path)
{
    // The prefix includes its final slash, so what remains is relative:
    // "/mnt/onboard/Backup/a.epub" becomes "Backup/a.epub".
    return path.startsWith(kStorage) ? path.mid(kStorage.size()) : path;
}

// The folder a candidate's file lies in, which tells copies of one book
// apart: "Backup/Flann O'Brien/", "the top folder" for a file at the top of
// the storage; empty when there is no path.
QString folderOf(const QString &path)
{
    // Kept apart from the no-slash case below, so that a candidate without a path is not said to
    // lie in the top folder.
    if (path.isEmpty())
        return QString();
    const QString shown = onStorage(path);
    const qsizetype slash = shown.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral("the top folder");
    // Keeps the slash, so "Backup/a.epub" gives "Backup/".
    return shown.left(slash + 1);
}

// "Open “label”" over "in folder/", one per candidate, in order; the full
// path is the tool tip. Two lines keep a box of three copies narrower than
// the screen.
QList<QAbstractButton *> addOpenButtons(QMessageBox &box, const QList<KoboCandidate> &candidates)
{
    // Position i belongs to candidate i. The callers look up the clicked button here and use the
    // index on their own list, so skipping or reordering a candidate would open the wrong file.
    QList<QAbstractButton *> buttons;
    for (const KoboCandidate &candidate : candidates) {
        const QString &path = candidate.path;
        const QString folder = folderOf(path);
        QString text = QStringLiteral("Open %1").arg(quoted(koboCandidateLabel(candidate)));
        if (!folder.isEmpty())
            text += QStringLiteral("\nin %1").arg(folder);
        QAbstractButton *button = box.addButton(plainButtonText(text), QMessageBox::ActionRole);
        button->setToolTip(plainToolTip(path, true));
        buttons.append(button);
    }
    return buttons;
}

// A question built from the core's texts: shown as typed.
void preparePlainQuestion(QMessageBox &box, const QString &title)
{
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(title);
    // Titles, authors and messages can contain characters that look like markup; with automatic
    // detection Qt could render them as rich text.
    box.setTextFormat(Qt::PlainText);
}

} // namespace

// Title and author joined by a dash, or the title alone when the author is empty, so no dash is
// left dangling.
QString koboCandidateLabel(const KoboCandidate &candidate)
{
    if (candidate.author.isEmpty())
        return candidate.title;
    return QStringLiteral("%1 — %2").arg(candidate.title, candidate.author);
}

KoboQuestions::KoboQuestions(ShelvixStore &store, const BookRecord &book, QWidget *window)
    : m_store(store), m_book(book), m_window(window)
{
}

// Parents a box to the modal dialog currently open, if there is one, so the question appears over
// that dialog and not behind it. Asked afresh for each box, since dialogs come and go.
QWidget *KoboQuestions::questionParent() const
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return m_window;
}

// Handles one resolution, in this order: failure, book missing, then found. A found book with an
// automatic path opens without a question; otherwise authorMatched decides which question is
// asked.
void KoboQuestions::onResolved(const KoboResolution &resolution)
{
    if (resolution.status == KoboStatus::Failed) {
        // Whole and selectable: a refused host key names the file to edit.
        plainWarning(questionParent(), QStringLiteral("Kobo"), resolution.message);
        return;
    }
    if (resolution.status == KoboStatus::Missing) {
        // A negative size means unknown; 0 counts as a known size and is shown.
        const QString question = resolution.sizeBytes >= 0
            ? QStringLiteral("Sync this %1 book to Kobo via WiFi?").arg(formatSize(resolution.sizeBytes))
            : QStringLiteral("Sync this book to Kobo via WiFi? (size unknown)");
        QMessageBox box(questionParent());
        preparePlainQuestion(box, QStringLiteral("Not on Kobo"));
        box.setText(resolution.message + QStringLiteral("\n\n") + question);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.exec();
        // Cancel and Escape do nothing. A book with an empty title is not synced even after OK.
        if (box.clickedButton() == box.button(QMessageBox::Ok) && !m_book.title.isEmpty())
            m_store.syncOnKobo(m_book.id, m_book.title);
        return;
    }
    if (resolution.status != KoboStatus::Found)
        return;

    // Takes precedence over the candidates, which are not looked at when this path is set.
    if (!resolution.autoPath.isEmpty()) {
        m_store.openKoboPath(resolution.autoPath);
        return;
    }
    // With no candidates there would be nothing to open, so neither question is asked.
    if (resolution.candidates.isEmpty())
        return;
    if (resolution.authorMatched)
        chooseCopy(resolution.candidates);
    else
        offerOtherAuthor(resolution.candidates);
}

// Asked when the title was found but the author did not match. The user can sync the library's
// book, open one of the others, or cancel.
void KoboQuestions::offerOtherAuthor(const QList<KoboCandidate> &candidates)
{
    QMessageBox box(questionParent());
    preparePlainQuestion(box, QStringLiteral("Not on Kobo"));
    QString text = QStringLiteral("%1 isn't on the Kobo under this author.").arg(quoted(m_book.title));
    if (!m_book.author.isEmpty())
        text += QStringLiteral(" Library author: %1.").arg(m_book.author);
    // A single candidate is named in the text; several are only mentioned, as their buttons carry
    // the names.
    if (candidates.size() == 1)
        text += QStringLiteral("\n\nThe Kobo has a different book with that title: %1.")
                    .arg(koboCandidateLabel(candidates.first()));
    else
        text += QStringLiteral("\n\nDifferent books on the Kobo share that title.");
    box.setText(text);
    box.setInformativeText(QStringLiteral("Sync the library copy, or open one of those instead?"));

    QAbstractButton *sync = box.addButton(QStringLiteral("Sync this book"), QMessageBox::AcceptRole);
    // At most three buttons. mid() starts at 0, so a button's index is also valid in the full
    // candidate list used below.
    const QList<QAbstractButton *> opens = addOpenButtons(box, candidates.mid(0, 3));
    // With five candidates the box shows three open buttons and "Choose…"; with three or fewer
    // this stays null, hence the check before it is compared below.
    QAbstractButton *choose = candidates.size() > 3
        ? box.addButton(QStringLiteral("Choose…"), QMessageBox::ActionRole)
        : nullptr;
    box.addButton(QMessageBox::Cancel);
    box.exec();

    QAbstractButton *clicked = box.clickedButton();
    if (!clicked)
        return;
    if (clicked == sync) {
        // The same title check as in onResolved: without a title no sync starts.
        if (!m_book.title.isEmpty())
            m_store.syncOnKobo(m_book.id, m_book.title);
        return;
    }
    // indexOf gives -1 for Cancel and "Choose…", so only an open button gets into this branch.
    if (const qsizetype i = opens.indexOf(clicked); i >= 0) {
        m_store.openKoboPath(candidates.at(i).path);
        return;
    }
    // Passes the whole list, including the three already offered. As it holds more than three,
    // chooseCopy shows its list dialog and not another button box.
    if (choose && clicked == choose)
        chooseCopy(candidates);
}

// Lets the user pick one file: a button for each of up to three candidates, a drop-down list for
// more. Nothing is opened when the user cancels.
void KoboQuestions::chooseCopy(const QList<KoboCandidate> &candidates)
{
    const QString title = QStringLiteral("Several copies on Kobo");
    if (candidates.size() <= 3) {
        QMessageBox box(questionParent());
        preparePlainQuestion(box, title);
        box.setText(QStringLiteral("More than one file on the Kobo matches this book. Open which one?"));
        const QList<QAbstractButton *> opens = addOpenButtons(box, candidates);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // Cancel is not among the open buttons, so it gives -1 and the store is not called.
        if (const qsizetype i = opens.indexOf(box.clickedButton()); i >= 0)
            m_store.openKoboPath(candidates.at(i).path);
        return;
    }

    // The whole path under the storage: copies in "Backup/Author/" and
    // "Author/" end in the same folder and name.
    QStringList entries;
    // Adds one entry for each candidate, without skipping, because both the tool tips and the
    // final lookup use the entry's index as the candidate's.
    for (const KoboCandidate &candidate : candidates) {
        const QString label = koboCandidateLabel(candidate);
        const QString where = onStorage(candidate.path);
        // Label and place together, for example "Title — Author  ·  Backup/a.epub"; the label
        // alone when there is no path.
        entries.append(where.isEmpty() ? label : QStringLiteral("%1  ·  %2").arg(label, where));
    }
    QInputDialog dialog(questionParent());
    dialog.setWindowTitle(title);
    dialog.setLabelText(QStringLiteral("Open which one?"));
    dialog.setComboBoxItems(entries);
    dialog.setComboBoxEditable(false);
    // first() needs a non-empty list, which holds here because shorter lists were handled above.
    dialog.setTextValue(entries.first());
    // QInputDialog offers no access to its combo box, so it is looked up as a child. If none is
    // found, only the tool tips are lost.
    if (auto *list = dialog.findChild<QComboBox *>()) {
        for (int i = 0; i < list->count() && i < candidates.size(); ++i)
            list->setItemData(i, plainToolTip(candidates.at(i).path, true), Qt::ToolTipRole);
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog returns text, not an index, so the entry is looked up again; of two identical
    // entries the first is taken.
    if (const qsizetype i = entries.indexOf(dialog.textValue()); i >= 0)
        m_store.openKoboPath(candidates.at(i).path);
}

// Asks once whether to install the fix and reports the answer to the store, whichever way the box
// is closed.
void KoboQuestions::onHandoffOffer()
{
    QMessageBox box(m_window);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("KOReader stacking fix"));
    box.setText(QStringLiteral(
        "KOReader can pile up reader instances when opening book after book. Install a tiny, "
        "reversible fix on the Kobo so each new book replaces the last? Reading goes ahead either way."));
    box.setStandardButtons(QMessageBox::NoButton);
    QAbstractButton *install = box.addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    // The reject role lets Escape and the window's close button count as "Not Now"; the box has no
    // standard Cancel.
    box.addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box.exec();
    // True only for Install. A refusal is reported as well, as false, so the store gets an answer
    // each time the box was shown.
    m_store.answerHandoff(box.clickedButton() == install);
}

// A book that opened needs no message; any other status shows the outcome's text as a warning.
void KoboQuestions::onOutcome(const KoboOutcome &outcome)
{
    if (outcome.status == KoboStatus::Opened)
        return;
    plainWarning(questionParent(), QStringLiteral("Kobo"), outcome.message);
}
