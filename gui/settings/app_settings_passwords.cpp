// The settings' passwords in the credential store.

#include "settings/app_settings.h"

#include "diagnostics/error_log.h"
#include "settings/password_store.h"

#include <algorithm>
#include <optional>

namespace {

// What this process knows the store holds under a key (a password, or nothing),
// so that the many saves after view and geometry changes cause no store traffic
// when the passwords did not change. GUI thread only, like the store.
QHash<QString, std::optional<QString>> &knownEntries()
{
    static QHash<QString, std::optional<QString>> known;
    return known;
}

// Logs a store failure once per distinct text, not on every save.
void logOnce(const QString &message)
{
    static QString lastLogged;
    if (message == lastLogged)
        return;
    lastLogged = message;
    ErrorLog(dataDirPath()).append(QStringLiteral("settings"), message);
}

QStringList sortedKeys(const QHash<QString, QString> &map)
{
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

void AppSettings::fetchStoredPasswords(SettingsStatus *status)
{
    // Off the GUI thread even the cache below is out of bounds.
    if (const QString why = PasswordStore::wrongPlaceReason(); !why.isEmpty()) {
        if (status)
            status->passwordError = QStringLiteral("Saved passwords could not be read. %1").arg(why);
        return;
    }
    QStringList hosts;
    for (const SmbServer &server : SmbServers) {
        if (!server.Host.isEmpty() && !hosts.contains(server.Host))
            hosts.append(server.Host);
    }
    QStringList ips;
    for (const QString &ip : QStringList{KoboIp} + KoboIps) {
        const QString trimmed = ip.trimmed();
        if (!trimmed.isEmpty() && !ips.contains(trimmed))
            ips.append(trimmed);
    }

    auto &known = knownEntries();
    const PasswordStore store;
    // The first failure ends the round: the store is down or locked, and
    // asking again per entry only adds waiting.
    const auto fetch = [&](const QString &key) -> std::optional<QString> {
        const PasswordStore::Result r = store.read(key);
        if (r.outcome == PasswordStore::Outcome::Failed) {
            const QString message =
                QStringLiteral("Saved passwords could not be read. %1").arg(r.error);
            logOnce(message);
            if (status)
                status->passwordError = message;
            return std::nullopt;
        }
        // A locked store may answer "not found" for an entry it holds, so only
        // what was found is remembered.
        if (r.ok() && !r.password.isEmpty())
            known.insert(key, r.password);
        return r.password;
    };
    for (const QString &host : hosts) {
        const std::optional<QString> password = fetch(smbPasswordKey(host));
        if (!password)
            return;
        if (!password->isEmpty())
            setSmbPassword(host, *password);
    }
    for (const QString &ip : ips) {
        const std::optional<QString> password = fetch(koboPasswordKey(ip));
        if (!password)
            return;
        if (!password->isEmpty())
            setKoboPassword(ip, *password);
    }
}

QSet<QString> AppSettings::storePasswords(SettingsStatus *status) const
{
    QHash<QString, QString> wanted;
    for (auto it = Passwords.begin(); it != Passwords.end(); ++it) {
        if (!it.value().toString().isEmpty())
            wanted.insert(smbPasswordKey(it.key()), it.value().toString());
    }
    for (auto it = KoboPasswords.begin(); it != KoboPasswords.end(); ++it) {
        if (!it.value().toString().isEmpty() && !it.key().trimmed().isEmpty())
            wanted.insert(koboPasswordKey(it.key()), it.value().toString());
    }

    if (const QString why = PasswordStore::wrongPlaceReason(); !why.isEmpty()) {
        if (status)
            status->passwordError =
                QStringLiteral("Passwords could not be saved in the credential store. %1").arg(why);
        const QList<QString> keys = wanted.keys();
        return QSet<QString>(keys.begin(), keys.end());
    }

    auto &known = knownEntries();
    const PasswordStore store;
    QString error;
    QSet<QString> unstored;
    for (const QString &key : sortedKeys(wanted)) {
        const QString &password = wanted[key];
        const auto entry = known.constFind(key);
        if (entry != known.constEnd() && *entry == password)
            continue;
        if (!error.isEmpty()) {
            unstored.insert(key);
            continue;
        }
        const PasswordStore::Result r = store.write(key, password);
        if (r.ok()) {
            known.insert(key, password);
        } else {
            error = r.error;
            known.remove(key);
            unstored.insert(key);
        }
    }

    // Only entries this record once held are removed: a record that never saw
    // a password (the defaults after an unusable file) must not wipe the store.
    QStringList stale;
    for (const QString &key : m_credentialKeys) {
        if (!wanted.contains(key))
            stale.append(key);
    }
    std::sort(stale.begin(), stale.end());
    for (const QString &key : stale) {
        if (!error.isEmpty())
            break;
        const auto entry = known.constFind(key);
        if (entry != known.constEnd() && !entry->has_value())
            continue;
        const PasswordStore::Result r = store.remove(key);
        if (r.outcome == PasswordStore::Outcome::Failed) {
            error = r.error;
            known.remove(key);
        } else {
            known.insert(key, std::nullopt);
        }
    }

    if (!error.isEmpty()) {
        const QString message = QStringLiteral(
            "Passwords could not be saved in the credential store; they are kept for this "
            "session only. %1").arg(error);
        logOnce(message);
        if (status)
            status->passwordError = message;
    }
    return unstored;
}
