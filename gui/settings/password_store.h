#ifndef SHELVIX_PASSWORD_STORE_H
#define SHELVIX_PASSWORD_STORE_H

// Passwords in the platform's credential store (the Secret Service on Linux)
// through QtKeychain. Never falls back to a plain-text copy. Every call waits
// at most a time limit, so a missing or frozen store cannot hang the program.
// GUI thread only: the store's jobs need that thread's event dispatcher.

#include <QString>

#include "app/app_identity.h"

// Entry names: one namespace per kind of password, so a reader address that
// equals a server's host name cannot meet it.
QString smbPasswordKey(const QString &host);
QString koboPasswordKey(const QString &ip); // the address trimmed

class PasswordStore
{
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    enum class Outcome { Ok, NotFound, Failed };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QString password; // read only
        QString error;    // Failed only: a sentence for the user, never a password
        bool ok() const { return outcome == Outcome::Ok; }
    };

    explicit PasswordStore(const QString &service = QString::fromLatin1(kAppIdentifier),
                           int timeoutMs = kDefaultTimeoutMs);

    Result read(const QString &key) const;
    Result write(const QString &key, const QString &password) const;
    // Removing an entry that is not there answers Ok or NotFound, by backend.
    Result remove(const QString &key) const;

    // True while a call that ran out of time has not finished: QtKeychain runs
    // one job at a time, so every later job would wait behind it.
    static bool isStalled();
    // Why no call can be made from this thread (no application yet, or not the
    // GUI thread), or an empty text.
    static QString wrongPlaceReason();

private:
    const QString m_service;
    const int m_timeoutMs;
};

#endif
