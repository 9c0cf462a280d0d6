// The library description that the settings give the core, and the summaries
// of it for the start-up log and the store.

#include "settings/app_settings.h"
#include "settings/ordered_json.h"

namespace {

bool isLocal(const AppSettings &s)
{
    return s.LibrarySource == LibraryKind::Local;
}

// The folder the core wants, also when the user named the database file in
// it: "calibre/metadata.db" and "calibre\\metadata.db" both give "calibre".
QString libraryFolder(const QString &path)
{
    static const QLatin1String kDatabase("metadata.db");
    const auto isSeparator = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    // No letter outside ASCII folds to one of this name's, so this is the ASCII comparison.
    if (!path.endsWith(kDatabase, Qt::CaseInsensitive))
        return path;
    qsizetype end = path.size() - kDatabase.size();
    if (end > 0 && !isSeparator(path.at(end - 1)))
        return path; // "my-metadata.db" is some other file
    while (end > 0 && isSeparator(path.at(end - 1)))
        --end;
    return path.left(end);
}

} // namespace

const SmbServer *AppSettings::firstSmbServer() const
{
    return SmbServers.isEmpty() ? nullptr : &SmbServers.first();
}

bool AppSettings::isConfigured() const
{
    if (isLocal(*this))
        return !LocalLibraryDir.trimmed().isEmpty();
    const SmbServer *server = firstSmbServer();
    return server && !server->Host.trimmed().isEmpty();
}

QString AppSettings::sourceJson(bool fresh, bool diag) const
{
    OrderedJson json = OrderedJson::object();
    if (isLocal(*this)) {
        json.add(QStringLiteral("source"), OrderedJson::string(QStringLiteral("local")))
            .add(QStringLiteral("local_dir"), OrderedJson::string(LocalLibraryDir));
    } else {
        const SmbServer *server = firstSmbServer();
        const SmbShare *share = server && !server->Shares.isEmpty() ? &server->Shares.first()
                                                                    : nullptr;
        // Without a share the login fields stay empty too: nothing to log in to.
        json.add(QStringLiteral("source"), OrderedJson::string(QStringLiteral("smb")))
            .add(QStringLiteral("local_dir"), OrderedJson::string(QString()))
            .add(QStringLiteral("host"), OrderedJson::string(server ? server->Host : QString()))
            .add(QStringLiteral("share"), OrderedJson::string(share ? share->Name : QString()))
            .add(QStringLiteral("remote_dir"),
                 OrderedJson::string(share ? libraryFolder(share->CalibreMetadataPath) : QString()))
            .add(QStringLiteral("user"), OrderedJson::string(share ? server->User : QString()))
            .add(QStringLiteral("pass"),
                 OrderedJson::string(share ? smbPassword(server->Host) : QString()))
            .add(QStringLiteral("domain"), OrderedJson::string(share ? server->Domain : QString()));
    }
    if (fresh)
        json.add(QStringLiteral("fresh"), OrderedJson::string(QStringLiteral("1")));
    if (diag)
        json.add(QStringLiteral("diag"), OrderedJson::string(QStringLiteral("1")));
    return QString::fromUtf8(json.toJson(OrderedJson::Format::Compact));
}

QString AppSettings::sourceDescription() const
{
    if (isLocal(*this))
        return QStringLiteral("local dir=") + LocalLibraryDir;
    const SmbServer *server = firstSmbServer();
    if (!server || server->Host.trimmed().isEmpty())
        return QStringLiteral("smb (unconfigured)");
    const SmbShare share = server->Shares.isEmpty() ? SmbShare() : server->Shares.first();
    return QStringLiteral("smb host=%1 share=%2 path=%3 user=%4")
        .arg(server->Host, share.Name, share.CalibreMetadataPath, server->User);
}
