#include "reader/kobo_questions.h"

#include <QApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QMessageBox>
#include <QPushButton>

#include "core/reader_replies.h"
#include "library/book_info_dialog.h"
#include "store/shelvix_store.h"

namespace {

QString quoted(const QString &text)
{
    return QStringLiteral("“%1”").arg(text);
}

// "Open “label”" buttons, one per candidate, in order.
QList<QAbstractButton *> addOpenButtons(QMessageBox &box, const QList<QJsonObject> &candidates)
{
    QList<QAbstractButton *> buttons;
    for (const QJsonObject &candidate : candidates)
        buttons.append(box.addButton(QStringLiteral("Open %1").arg(quoted(koboCandidateLabel(candidate))),
                                     QMessageBox::ActionRole));
    return buttons;
}

} // namespace

QString koboCandidateLabel(const QJsonObject &candidate)
{
    const QString title = candidate.value(QLatin1String("title")).toString();
    const QString author = candidate.value(QLatin1String("author")).toString();
    return author.isEmpty() ? title : QStringLiteral("%1 — %2").arg(title, author);
}

KoboQuestions::KoboQuestions(ShelvixStore &store, const BookRecord &book, QWidget *window)
    : m_store(store), m_book(book), m_window(window)
{
}

QWidget *KoboQuestions::questionParent() const
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return m_window;
}

void KoboQuestions::onResolved(const QJsonObject &resolution)
{
    const KoboStatus status = koboStatus(resolution);
    const QString message = resolution.value(QLatin1String("message")).toString();

    if (status == KoboStatus::Failed) {
        QMessageBox::warning(questionParent(), QStringLiteral("Kobo"), message, QMessageBox::Ok);
        return;
    }
    if (status == KoboStatus::Missing) {
        const double size = resolution.value(QLatin1String("size_bytes")).toDouble(-1);
        const QString question = size >= 0
            ? QStringLiteral("Sync this %1 book to Kobo via WiFi?").arg(formatSize(static_cast<qint64>(size)))
            : QStringLiteral("Sync this book to Kobo via WiFi? (size unknown)");
        const auto answer = QMessageBox::question(questionParent(), QStringLiteral("Not on Kobo"),
                                                  message + QStringLiteral("\n\n") + question,
                                                  QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok && !m_book.title.isEmpty())
            m_store.syncOnKobo(m_book.id, m_book.title);
        return;
    }
    if (status != KoboStatus::Found)
        return;

    const QString autoPath = resolution.value(QLatin1String("auto")).toString();
    if (!autoPath.isEmpty()) {
        m_store.openKoboPath(autoPath);
        return;
    }
    QList<QJsonObject> candidates;
    for (const QJsonValue &v : resolution.value(QLatin1String("candidates")).toArray())
        candidates.append(v.toObject());
    if (candidates.isEmpty())
        return;
    if (resolution.value(QLatin1String("author_matched")).toBool())
        chooseCopy(candidates);
    else
        offerOtherAuthor(candidates);
}

void KoboQuestions::offerOtherAuthor(const QList<QJsonObject> &candidates)
{
    QMessageBox box(questionParent());
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Not on Kobo"));
    QString text = QStringLiteral("%1 isn't on the Kobo under this author.").arg(quoted(m_book.title));
    if (!m_book.author.isEmpty())
        text += QStringLiteral(" Library author: %1.").arg(m_book.author);
    if (candidates.size() == 1)
        text += QStringLiteral("\n\nThe Kobo has a different book with that title: %1.")
                    .arg(koboCandidateLabel(candidates.first()));
    else
        text += QStringLiteral("\n\nDifferent books on the Kobo share that title.");
    box.setText(text);
    box.setInformativeText(QStringLiteral("Sync the library copy, or open one of those instead?"));

    QAbstractButton *sync = box.addButton(QStringLiteral("Sync this book"), QMessageBox::AcceptRole);
    const QList<QAbstractButton *> opens = addOpenButtons(box, candidates.mid(0, 3));
    QAbstractButton *choose = candidates.size() > 3
        ? box.addButton(QStringLiteral("Choose…"), QMessageBox::ActionRole)
        : nullptr;
    box.addButton(QMessageBox::Cancel);
    box.exec();

    QAbstractButton *clicked = box.clickedButton();
    if (!clicked)
        return;
    if (clicked == sync) {
        if (!m_book.title.isEmpty())
            m_store.syncOnKobo(m_book.id, m_book.title);
        return;
    }
    if (const qsizetype i = opens.indexOf(clicked); i >= 0) {
        m_store.openKoboPath(candidates.at(i).value(QLatin1String("path")).toString());
        return;
    }
    if (choose && clicked == choose)
        chooseCopy(candidates);
}

void KoboQuestions::chooseCopy(const QList<QJsonObject> &candidates)
{
    const QString title = QStringLiteral("Several copies on Kobo");
    if (candidates.size() <= 3) {
        QMessageBox box(questionParent());
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(title);
        box.setText(QStringLiteral("More than one file on the Kobo matches this book. Open which one?"));
        const QList<QAbstractButton *> opens = addOpenButtons(box, candidates);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        if (const qsizetype i = opens.indexOf(box.clickedButton()); i >= 0)
            m_store.openKoboPath(candidates.at(i).value(QLatin1String("path")).toString());
        return;
    }

    QStringList entries;
    for (const QJsonObject &candidate : candidates) {
        const QString label = koboCandidateLabel(candidate);
        // The file's folder and name tell copies with one title apart.
        const QStringList parts = candidate.value(QLatin1String("path")).toString().split(QLatin1Char('/'));
        const QString where = parts.mid(qMax(0, parts.size() - 2)).join(QLatin1Char('/'));
        entries.append(where.isEmpty() ? label : QStringLiteral("%1  ·  %2").arg(label, where));
    }
    bool ok = false;
    const QString chosen = QInputDialog::getItem(questionParent(), title, QStringLiteral("Open which one?"),
                                                 entries, 0, false, &ok);
    if (!ok)
        return;
    if (const qsizetype i = entries.indexOf(chosen); i >= 0)
        m_store.openKoboPath(candidates.at(i).value(QLatin1String("path")).toString());
}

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
    box.addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box.exec();
    m_store.answerHandoff(box.clickedButton() == install);
}

void KoboQuestions::onOutcome(const QJsonObject &outcome)
{
    if (koboStatus(outcome) == KoboStatus::Opened)
        return;
    QMessageBox::warning(questionParent(), QStringLiteral("Kobo"),
                         outcome.value(QLatin1String("message")).toString(), QMessageBox::Ok);
}
