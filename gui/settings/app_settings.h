#ifndef SHELVIX_APP_SETTINGS_H
#define SHELVIX_APP_SETTINGS_H

// The user's settings: a plain value record, loaded from and saved to
// settings.json in the settings folder. Passwords live in the platform's
// credential store, never in the file we write. load and save run on the GUI
// thread (the credential store needs its event loop); copies may go anywhere.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "app/theme.h"
#include "core/library_query.h"
#include "settings/stored_choice.h"

// Where the library lives: a local folder, or the first SMB server's first share.
enum class LibraryKind { Smb, Local };

// How the books are shown: cover tiles or a list.
enum class ViewLayout { Grid, List };

struct SmbShare
{
    QString Name;
    QString CalibreMetadataPath; // folder inside the share that holds metadata.db
};

struct SmbServer
{
    QString Label;
    QString Host;
    int Port = 445; // kept and written back; the library description does not carry it
    QString User;
    QString Domain;
    QList<SmbShare> Shares;
};

// What went wrong in a load or a save, for the settings dialog to show. Both
// texts are empty when all went well; neither ever holds a password.
struct SettingsStatus
{
    QString fileError;     // settings.json could not be read, parsed or written
    QString passwordError; // the credential store failed; passwords held in memory only
};

class AppSettings
{
public:
    // Read from exactly "local" or "smb"; any other text acts as Smb and is kept.
    StoredChoice<LibraryKind, QString> LibrarySource = LibraryKind::Smb;
    QString LocalLibraryDir;
    QList<SmbServer> SmbServers;
    QJsonObject Passwords; // SMB host -> password
    QString KoboIp;
    QStringList KoboIps;
    QJsonObject KoboPasswords; // trimmed e-reader address -> password
    bool KoboHandoffPromptDone = false;
    // A number other than 0..2 acts as Light and is kept.
    StoredChoice<Theme, int> ThemePreference = Theme::System;
    Browse::Mode BrowseMode = Browse::Mode::Books;
    Browse::Sort SortOrder = Browse::Sort::Newest;
    ViewLayout ViewMode = ViewLayout::Grid;
    bool CheckForUpdates = true;
    bool DiagLogging = false;
    QByteArray WindowGeometry;

    // The record from settings.json with its passwords, or the defaults. A
    // file that cannot be used is renamed aside (".bad") and logged.
    static AppSettings load(SettingsStatus *status = nullptr);
    // Writes the passwords to the credential store and settings.json through a
    // save file. True when settings.json was replaced; on false the old file is
    // untouched and status->fileError says why. Passwords the store did not
    // take are never written in their place: status->passwordError says why.
    // The program saves only through ShelvixStore::saveSettings.
    bool save(SettingsStatus *status = nullptr) const;

    // The full path of settings.json: settingsFilePath() from app/app_paths.h,
    // which the floors below the settings use.
    static QString settingsPath();

    // Compact LibraryConfig text of the configured library for the core.
    QString sourceJson(bool fresh, bool diag) const;
    // One line for the start-up log; never holds a password.
    QString sourceDescription() const;
    bool isConfigured() const;
    const SmbServer *firstSmbServer() const;

    QString smbPassword(const QString &host) const;
    void setSmbPassword(const QString &host, const QString &password);
    // The reader to ask: the default (trimmed), or the one listed when there
    // is no default; empty when there is none to ask.
    QString activeKoboIp() const;
    QString koboPassword(const QString &ip) const;
    void setKoboPassword(const QString &ip, const QString &password);
    // Renames the first listed reader equal to oldIp (both trimmed): its
    // password and the default go along. A rename onto a listed address
    // leaves two equal entries.
    void renameKoboIp(const QString &oldIp, const QString &newIp);

private:
    void fetchStoredPasswords(SettingsStatus *status);
    QSet<QString> storePasswords(SettingsStatus *status) const;

    // Credential-store keys this record has held a password for. Only these are
    // ever deleted from the store, so a record that knows nothing (defaults
    // after an unusable file) deletes nothing.
    QSet<QString> m_credentialKeys;
    // Passwords read from the file's legacy "Passwords" and "KoboPasswords".
    // While the credential store cannot take one, save keeps it in the file as
    // it was, rather than lose it.
    QJsonObject m_legacySmb;
    QJsonObject m_legacyKobo;
};

#endif
