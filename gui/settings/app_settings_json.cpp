/*
 * Translates between the settings record and the JSON object of settings.json. Reading goes key by
 * key through small helpers that check the JSON type and assign only when it fits, so one bad
 * value does not spoil the rest. Source and theme values without a name travel in a StoredChoice,
 * which carries both the choice to act on and the raw value to write back. Writing builds the
 * nested arrays first and then moves them into one ordered object.
 */
#include "settings/app_settings_json.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

// A JSON number with an integral value in the 32-bit range.
bool readWhole(const QJsonValue &v, int &out)
{
    // A number in quotes, such as "445", is refused here; out is written only when every check has
    // passed.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The range is checked before the cast, because converting a double outside the int range is
    // undefined. 445.0 passes, while 1.5 and 3000000000 are refused.
    if (!std::isfinite(d) || std::floor(d) != d || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(d);
    return true;
}

void readText(const QJsonValue &v, QString &out)
{
    if (v.isString())
        out = v.toString();
}

void readBool(const QJsonValue &v, bool &out)
{
    if (v.isBool())
        out = v.toBool();
}

// Every choice is limited here, once: the record holds only named choices.
// A source text or theme number without a name is kept for writing back and
// acts as the file server or the light theme.
void readSource(const QJsonValue &v, StoredChoice<LibraryKind, QString> &out)
{
    if (!v.isString())
        return;
    const QString text = v.toString();
    // The comparison is exact, so "Local" counts as unnamed: it acts as Smb and is written back as
    // "Local".
    if (text == QLatin1String("local"))
        out = LibraryKind::Local;
    else if (text == QLatin1String("smb"))
        out = LibraryKind::Smb;
    else
        out = StoredChoice<LibraryKind, QString>::unnamed(LibraryKind::Smb, text);
}

void readTheme(const QJsonValue &v, StoredChoice<Theme, int> &out)
{
    int n = 0;
    if (!readWhole(v, n))
        return;
    // A theme number of 7 acts as Light and is saved as 7 again, while 1.5 has already returned
    // above and leaves the record's theme alone.
    if (n >= int(Theme::System) && n <= int(Theme::Dark))
        out = Theme(n);
    else
        out = StoredChoice<Theme, int>::unnamed(Theme::Light, n);
}

// Out of range is limited to the nearest end, not rejected.
template <typename Choice>
void readLimited(const QJsonValue &v, Choice first, Choice last, Choice &out)
{
    // Needs first <= last, as qBound() does. A number above last becomes last, and the number from
    // the file is not remembered, so the next save writes the limited one.
    int n = 0;
    if (readWhole(v, n))
        out = Choice(qBound(int(first), n, int(last)));
}

void readView(const QJsonValue &v, ViewLayout &out)
{
    // Any text other than "list" selects the grid; a value that is not text leaves the layout as
    // it was.
    if (v.isString())
        out = v.toString() == QLatin1String("list") ? ViewLayout::List : ViewLayout::Grid;
}

OrderedJson sourceValue(const StoredChoice<LibraryKind, QString> &source)
{
    // The unnamed value has to be tested first: its choice is Smb, so going by the choice alone
    // would overwrite the kept text with "smb".
    if (source.unnamedValue())
        return OrderedJson::string(*source.unnamedValue());
    return OrderedJson::string(source == LibraryKind::Local ? QStringLiteral("local")
                                                            : QStringLiteral("smb"));
}

OrderedJson themeValue(const StoredChoice<Theme, int> &theme)
{
    // As with the source, a kept number wins over the choice it acts as.
    return OrderedJson::number(theme.unnamedValue() ? *theme.unnamedValue() : int(theme.choice()));
}

SmbShare readShare(const QJsonValue &v)
{
    SmbShare share;
    const QJsonObject o = v.toObject(); // not an object: a share with the defaults
    readText(o.value(QLatin1String("Name")), share.Name);
    readText(o.value(QLatin1String("CalibreMetadataPath")), share.CalibreMetadataPath);
    return share;
}

SmbServer readServer(const QJsonValue &v)
{
    SmbServer server;
    // Anything but an object gives an empty one here, so such an entry still becomes a server,
    // with the default values.
    const QJsonObject o = v.toObject();
    readText(o.value(QLatin1String("Label")), server.Label);
    readText(o.value(QLatin1String("Host")), server.Host);
    // A missing or fractional port leaves the 445 that SmbServer starts with.
    readWhole(o.value(QLatin1String("Port")), server.Port);
    readText(o.value(QLatin1String("User")), server.User);
    readText(o.value(QLatin1String("Domain")), server.Domain);
    // toArray() gives an empty array when Shares is missing or of another type, so the server then
    // has no shares.
    for (const QJsonValue share : o.value(QLatin1String("Shares")).toArray())
        server.Shares.append(readShare(share));
    return server;
}

} // namespace

// The two password keys are not read here; AppSettings::load() takes them from the same JSON
// object itself.
void readSettingsJson(const QJsonObject &json, AppSettings &s)
{
    readSource(json.value(QLatin1String("LibrarySource")), s.LibrarySource);
    readText(json.value(QLatin1String("LocalLibraryDir")), s.LocalLibraryDir);
    const QJsonValue servers = json.value(QLatin1String("SmbServers"));
    if (servers.isArray()) {
        // An array in the file replaces the list instead of adding to it, so even an empty array
        // clears the record's servers. Without an array the list stays.
        s.SmbServers.clear();
        for (const QJsonValue server : servers.toArray())
            s.SmbServers.append(readServer(server));
    }
    readText(json.value(QLatin1String("KoboIp")), s.KoboIp);
    const QJsonValue ips = json.value(QLatin1String("KoboIps"));
    if (ips.isArray()) {
        s.KoboIps.clear();
        for (const QJsonValue ip : ips.toArray())
            s.KoboIps.append(ip.toString()); // not a string: an empty entry, kept
    }
    readBool(json.value(QLatin1String("KoboHandoffPromptDone")), s.KoboHandoffPromptDone);
    readTheme(json.value(QLatin1String("ThemePreference")), s.ThemePreference);
    // The two limits must be the first and last enumerators of the mode; one added after Tags
    // would be read back as Tags until the limit here is moved.
    readLimited(json.value(QLatin1String("BrowseMode")), Browse::Mode::Books, Browse::Mode::Tags,
                s.BrowseMode);
    readLimited(json.value(QLatin1String("SortOrder")), Browse::Sort::Author, Browse::Sort::Oldest,
                s.SortOrder);
    readView(json.value(QLatin1String("ViewMode")), s.ViewMode);
    readBool(json.value(QLatin1String("CheckForUpdates")), s.CheckForUpdates);
    readBool(json.value(QLatin1String("DiagLogging")), s.DiagLogging);
    const QJsonValue geometry = json.value(QLatin1String("WindowGeometry"));
    // The window geometry is binary, so it is stored as Base64 text; settingsJson() does the
    // matching encoding.
    if (geometry.isString())
        s.WindowGeometry = QByteArray::fromBase64(geometry.toString().toLatin1());
}

// Passwords are left out on purpose: AppSettings::save() adds those it must keep to the returned
// object, which puts them after the keys written here.
OrderedJson settingsJson(const AppSettings &s)
{
    OrderedJson servers = OrderedJson::array();
    for (const SmbServer &server : s.SmbServers) {
        OrderedJson shares = OrderedJson::array();
        for (const SmbShare &share : server.Shares) {
            shares.append(OrderedJson::object()
                              .add(QStringLiteral("Name"), OrderedJson::string(share.Name))
                              .add(QStringLiteral("CalibreMetadataPath"),
                                   OrderedJson::string(share.CalibreMetadataPath)));
        }
        // shares is moved into its server and declared anew for the next one, so no share carries
        // over.
        servers.append(OrderedJson::object()
                           .add(QStringLiteral("Label"), OrderedJson::string(server.Label))
                           .add(QStringLiteral("Host"), OrderedJson::string(server.Host))
                           .add(QStringLiteral("Port"), OrderedJson::number(server.Port))
                           .add(QStringLiteral("User"), OrderedJson::string(server.User))
                           .add(QStringLiteral("Domain"), OrderedJson::string(server.Domain))
                           .add(QStringLiteral("Shares"), std::move(shares)));
    }
    OrderedJson ips = OrderedJson::array();
    for (const QString &ip : s.KoboIps)
        ips.append(OrderedJson::string(ip));

    // The order of the add() calls is the order of the keys in the file.
    OrderedJson json = OrderedJson::object();
    json.add(QStringLiteral("LibrarySource"), sourceValue(s.LibrarySource))
        .add(QStringLiteral("LocalLibraryDir"), OrderedJson::string(s.LocalLibraryDir))
        .add(QStringLiteral("SmbServers"), std::move(servers))
        .add(QStringLiteral("KoboIp"), OrderedJson::string(s.KoboIp))
        .add(QStringLiteral("KoboIps"), std::move(ips))
        .add(QStringLiteral("KoboHandoffPromptDone"), OrderedJson::boolean(s.KoboHandoffPromptDone))
        .add(QStringLiteral("ThemePreference"), themeValue(s.ThemePreference))
        .add(QStringLiteral("BrowseMode"), OrderedJson::number(int(s.BrowseMode)))
        .add(QStringLiteral("SortOrder"), OrderedJson::number(int(s.SortOrder)))
        .add(QStringLiteral("ViewMode"), OrderedJson::string(s.ViewMode == ViewLayout::List
                                                                 ? QStringLiteral("list")
                                                                 : QStringLiteral("grid")))
        .add(QStringLiteral("CheckForUpdates"), OrderedJson::boolean(s.CheckForUpdates))
        .add(QStringLiteral("DiagLogging"), OrderedJson::boolean(s.DiagLogging))
        .add(QStringLiteral("WindowGeometry"),
             OrderedJson::string(QString::fromLatin1(s.WindowGeometry.toBase64())));
    return json;
}
