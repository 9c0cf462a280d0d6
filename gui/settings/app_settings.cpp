/*
 * Loads and saves the settings record and manages its passwords. Loading parses settings.json,
 * takes in passwords found there, renames an unusable file aside and then turns to the credential
 * store. Saving hands the passwords to the store first, because the set of keys it did not take
 * decides which passwords from an old file are written back into the JSON. The password setters
 * also record credential keys, which tie edits in memory to their entries in the store.
 */
#include "settings/app_settings.h"

#include "app/app_paths.h"
#include "diagnostics/error_log.h"
#include "settings/password_store.h"
#include "settings/app_settings_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <optional>

namespace {

const QString kLogTag = QStringLiteral("settings");

// Renames an unusable settings file out of the way, never over an earlier one.
// Answers the new path, or an empty text when the rename failed.
QString keepAside(const QString &path)
{
    // For settings.json the names tried are settings.json.bad, settings.json.1.bad and so on up to
    // settings.json.999.bad; when all are taken, the file stays where it is.
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? path + QStringLiteral(".bad")
                                      : QStringLiteral("%1.%2.bad").arg(path, QString::number(n));
        const QFileInfo info(target);
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to
        // count that name as taken too.
        if (info.exists() || info.isSymLink())
            continue;
        // The first free name decides: when this rename fails, no further name is tried.
        return QFile::rename(path, target) ? target : QString();
    }
    return QString();
}

// Why the file's bytes cannot be used as settings, or an empty text.
QString unusableReason(const QByteArray &bytes, QJsonObject &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("it is not valid JSON (%1 at offset %2)")
            .arg(error.errorString(), QString::number(error.offset));
    if (!doc.isObject())
        return QStringLiteral("it does not hold a JSON object");
    // json is filled only on success; after either failure above the caller's object is unchanged.
    json = doc.object();
    return QString();
}

} // namespace

QString AppSettings::settingsPath()
{
    return settingsFilePath();
}

AppSettings AppSettings::load(SettingsStatus *status)
{
    AppSettings s;
    const QString path = settingsPath();
    QFile file(path);
    // A missing file is no error: the defaults stand and fileError is not set.
    if (file.exists()) {
        QJsonObject json;
        QString reason;
        if (!file.open(QIODevice::ReadOnly)) {
            reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        } else {
            const QByteArray bytes = file.readAll();
            // readAll() returns what it got even after a read error, so the error is checked
            // first; a partly read file is then not reported as bad JSON.
            reason = file.error() != QFileDevice::NoError
                ? QStringLiteral("it cannot be read (%1)").arg(file.errorString())
                : unusableReason(bytes, json);
            // Closed before keepAside() may rename it, since Windows refuses to rename a file that
            // is held open like this.
            file.close();
        }

        if (reason.isEmpty()) {
            readSettingsJson(json, s);
            // Older versions kept passwords in the file: read them, never write them.
            const QJsonObject smb = json.value(QLatin1String("Passwords")).toObject();
            for (auto it = smb.begin(); it != smb.end(); ++it) {
                if (!it.value().isString() || it.value().toString().isEmpty())
                    continue;
                s.setSmbPassword(it.key(), it.value().toString());
                // This second copy is not touched by later edits, so save() can tell an old
                // password from one changed since.
                s.m_legacySmb.insert(it.key(), it.value());
            }
            const QJsonObject kobo = json.value(QLatin1String("KoboPasswords")).toObject();
            for (auto it = kobo.begin(); it != kobo.end(); ++it) {
                if (!it.value().isString() || it.value().toString().isEmpty()
                    || it.key().trimmed().isEmpty())
                    continue;
                s.setKoboPassword(it.key(), it.value().toString());
                // Trimmed like the key setKoboPassword() uses, because save() looks up the same
                // key in both objects.
                s.m_legacyKobo.insert(it.key().trimmed(), it.value());
            }
        } else {
            // Keep the user's file for repair instead of saving defaults over it.
            const QString aside = keepAside(path);
            const QString message = aside.isEmpty()
                ? QStringLiteral("%1 is not usable: %2; it could not be renamed aside; "
                                 "using the default settings")
                      .arg(QDir::toNativeSeparators(path), reason)
                : QStringLiteral("%1 is not usable: %2; kept as %3; using the default settings")
                      .arg(QDir::toNativeSeparators(path), reason,
                           QDir::toNativeSeparators(aside));
            ErrorLog(QFileInfo(path).absolutePath()).append(kLogTag, message);
            if (status)
                status->fileError = message;
        }
    }
    // Runs after every outcome above, also with the defaults, and only once the passwords from the
    // file are in the record.
    s.fetchStoredPasswords(status);
    return s;
}

bool AppSettings::save(SettingsStatus *status) const
{
    const QSet<QString> unstored = storePasswords(status);

    OrderedJson json = settingsJson(*this);
    // A password from an older file that the credential store could not take
    // yet stays where it was; new or changed passwords never go into the file.
    const auto carryOver = [&](const QJsonObject &legacy, const QJsonObject &current,
                               QString (*keyOf)(const QString &)) {
        OrderedJson kept = OrderedJson::object();
        bool any = false;
        for (auto it = legacy.begin(); it != legacy.end(); ++it) {
            // Both tests must hold. If the file had "a" for a host and the user has since set "b",
            // nothing is kept for that host, even when storing "b" failed.
            if (unstored.contains(keyOf(it.key())) && current.value(it.key()) == it.value()) {
                kept.add(it.key(), OrderedJson::string(it.value().toString()));
                any = true;
            }
        }
        // With no entry to keep, the whole key is left out of the file rather than written as an
        // empty object.
        return any ? std::optional<OrderedJson>(std::move(kept)) : std::nullopt;
    };
    if (auto kept = carryOver(m_legacySmb, Passwords, &smbPasswordKey))
        json.add(QStringLiteral("Passwords"), std::move(*kept));
    if (auto kept = carryOver(m_legacyKobo, KoboPasswords, &koboPasswordKey))
        json.add(QStringLiteral("KoboPasswords"), std::move(*kept));

    const QString path = settingsPath();
    const QString dir = QFileInfo(path).absolutePath();
    QString error;
    if (!QDir().mkpath(dir)) {
        error = QStringLiteral("The settings folder %1 cannot be created.")
                    .arg(QDir::toNativeSeparators(dir));
    } else {
        // The old file stays whole until the new one is complete on disk.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("%1 cannot be written: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString());
        } else {
            // QSaveFile::commit (Qt 6.4) renames even after a short write or a
            // failed flush, so check both; an uncommitted file is discarded.
            const QByteArray bytes = json.toJson(OrderedJson::Format::Indented);
            if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
                error = QStringLiteral("%1 cannot be written: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString());
        }
    }
    if (error.isEmpty())
        return true;
    ErrorLog(dir).append(kLogTag, error);
    if (status)
        status->fileError = error;
    return false;
}

QString AppSettings::smbPassword(const QString &host) const
{
    const QString password = Passwords.value(host).toString();
    // A null text stands for no password, whether the host is unknown or its entry is empty.
    return password.isEmpty() ? QString() : password;
}

void AppSettings::setSmbPassword(const QString &host, const QString &password)
{
    if (password.isEmpty()) {
        // The credential key stays in m_credentialKeys, since only keys listed there may be
        // deleted from the store.
        Passwords.remove(host);
        return;
    }
    Passwords.insert(host, password);
    m_credentialKeys.insert(smbPasswordKey(host));
}

QString AppSettings::activeKoboIp() const
{
    const QString ip = KoboIp.trimmed();
    if (!ip.isEmpty())
        return ip;
    // With two or more readers listed and no default, the answer is empty rather than a pick among
    // them.
    return KoboIps.size() == 1 ? KoboIps.first().trimmed() : QString();
}

QString AppSettings::koboPassword(const QString &ip) const
{
    const QString password = KoboPasswords.value(ip.trimmed()).toString();
    return password.isEmpty() ? QString() : password;
}

void AppSettings::setKoboPassword(const QString &ip, const QString &password)
{
    const QString key = ip.trimmed();
    // A blank address is ignored, so no password is ever filed under an empty key.
    if (key.isEmpty())
        return;
    if (password.isEmpty()) {
        KoboPasswords.remove(key);
        return;
    }
    KoboPasswords.insert(key, password);
    m_credentialKeys.insert(koboPasswordKey(key));
}

void AppSettings::renameKoboIp(const QString &oldIp, const QString &newIp)
{
    const QString from = oldIp.trimmed();
    const QString to = newIp.trimmed();
    if (from.isEmpty() || to.isEmpty() || from == to)
        return;
    // An address that is not listed ends the rename here, before its password or the default is
    // touched.
    const qsizetype at = KoboIps.indexOf(from);
    if (at < 0)
        return;
    KoboIps[at] = to;
    const QString password = koboPassword(from);
    // koboPassword() answers null when there is none; a password already held for the new address
    // then stays. Otherwise the moved one replaces it.
    if (!password.isNull()) {
        setKoboPassword(from, QString());
        setKoboPassword(to, password);
    }
    if (KoboIp == from)
        KoboIp = to;
}
