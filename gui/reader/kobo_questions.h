#ifndef SHELVIX_KOBO_QUESTIONS_H
#define SHELVIX_KOBO_QUESTIONS_H

// The questions of "Read on Kobo": what the window asks when the store's
// lookup of a book on the reader answers, the stacking-fix offer and a failed
// open. The answers go back to the store's e-reader slots. Texts of the core
// and the reader show as typed; a choice between files on the reader names
// each one's folder there. GUI thread only.

#include <QList>
#include <QString>

#include "core/book_rows.h"
#include "core/reader_replies.h"

class QWidget;
class ShelvixStore;

// "title — author", or the title alone when the candidate has no author.
QString koboCandidateLabel(const KoboCandidate &candidate);

class KoboQuestions
{
public:
    // book is the window's selected book, read when an answer comes (it may
    // change while a question is open); window parents the questions when no
    // dialog is running.
    KoboQuestions(ShelvixStore &store, const BookRecord &book, QWidget *window);

    void onResolved(const KoboResolution &resolution);
    void onHandoffOffer();
    void onOutcome(const KoboOutcome &outcome);

private:
    void offerOtherAuthor(const QList<KoboCandidate> &candidates);
    void chooseCopy(const QList<KoboCandidate> &candidates);
    // The parent of a box that answers a background report: over a running
    // details dialog when there is one.
    QWidget *questionParent() const;

    ShelvixStore &m_store;
    const BookRecord &m_book;
    QWidget *m_window;
};

#endif
