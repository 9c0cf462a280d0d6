// The store's e-reader slots. The flows are not built yet: until they are,
// every request answers with one e-reader status saying so, and the result
// handlers do nothing.

#include "store/shelvix_store.h"

namespace {

QString notAvailable()
{
    return QStringLiteral("Kobo failed: the e-reader is not available in this build yet");
}

} // namespace

void ShelvixStore::openOnKobo(qlonglong id, const QString &title, const QString &author)
{
    Q_UNUSED(id)
    Q_UNUSED(title)
    Q_UNUSED(author)
    Q_EMIT statusChanged(notAvailable(), true, false);
}

void ShelvixStore::openKoboPath(const QString &path)
{
    Q_UNUSED(path)
    Q_EMIT statusChanged(notAvailable(), true, false);
}

void ShelvixStore::syncOnKobo(qlonglong id, const QString &title)
{
    Q_UNUSED(id)
    Q_UNUSED(title)
    Q_EMIT statusChanged(notAvailable(), true, false);
}

void ShelvixStore::answerHandoff(bool install)
{
    Q_UNUSED(install) // no offer is ever made yet
    m_checkPending = false;
}

// Handlers of the e-reader tasks; no task starts them yet.
void ShelvixStore::onHandoffChecked() {}

void ShelvixStore::onHandoffEnsured() {}

void ShelvixStore::onKoboPoll() {}
