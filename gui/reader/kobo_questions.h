#ifndef SHELVIX_KOBO_QUESTIONS_H
#define SHELVIX_KOBO_QUESTIONS_H

// The questions of "Read on Kobo": what the window asks when the store's
// lookup of a book on the reader answers, the stacking-fix offer and a failed
// open. The answers go back to the store's e-reader slots. Texts of the core
// and the reader show as typed; a choice between files on the reader names
// each one's folder there. GUI thread only.

#include <QJsonObject>
#include <QList>
#include <QString>

#include "core/book_rows.h"

class QWidget;
class ShelvixStore;

// "title — author", or the title alone when the candidate has no author.
QString koboCandidateLabel(const QJsonObject &candidate);

class KoboQuestions
{
public:
    // book is the window's selected book, read when an answer comes (it may
    // change while a question is open); window parents the questions when no
    // dialog is running.
    KoboQuestions(ShelvixStore &store, const BookRecord &book, QWidget *window);

    void onResolved(const QJsonObject &resolution);
    void onHandoffOffer();
    void onOutcome(const QJsonObject &outcome);

private:
    void offerOtherAuthor(const QList<QJsonObject> &candidates);
    void chooseCopy(const QList<QJsonObject> &candidates);
    // The parent of a box that answers a background report: over a running
    // details dialog when there is one.
    QWidget *questionParent() const;

    ShelvixStore &m_store;
    const BookRecord &m_book;
    QWidget *m_window;
};

#endif
