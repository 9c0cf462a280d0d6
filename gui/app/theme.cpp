#include "app/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

namespace {
constexpr int kPortalTimeoutMs = 300;

// The portal's answer comes wrapped once or twice in a variant (v(v(u)) from
// Read); unwrap until the number shows.
QVariant unwrapVariant(QVariant value)
{
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

bool looksDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// The palette the platform gave us, judged once before applyTheme replaces it.
bool platformPaletteLooksDark()
{
    static const bool dark = looksDark(QGuiApplication::palette());
    return dark;
}
} // namespace

ColorScheme portalColorScheme(const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return ColorScheme::Unknown;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return ColorScheme::Unknown;
    const QVariant value = unwrapVariant(reply.arguments().constFirst());
    // The portal sends a uint; other whole numbers are taken too, texts are not.
    switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return ColorScheme::Unknown;
    }
    switch (value.toLongLong()) {
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return ColorScheme::Unknown;
    }
}

ColorScheme systemColorScheme()
{
#ifdef Q_OS_WIN
    // Windows keeps the choice in the registry; Qt 6.4's palette ignores it.
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant appsUseLight = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (appsUseLight.isValid())
        return appsUseLight.toInt() == 0 ? ColorScheme::Dark : ColorScheme::Light;
#endif
    const ColorScheme portal = portalColorScheme(QDBusConnection::sessionBus(), kPortalTimeoutMs);
    if (portal != ColorScheme::Unknown)
        return portal;
    return platformPaletteLooksDark() ? ColorScheme::Dark : ColorScheme::Light;
}

QPalette darkPalette()
{
    // Roles not set here (Light, Mid, Shadow, tool tips …) keep the current values.
    QPalette palette;
    const QColor white(255, 255, 255);
    const QColor blue(42, 130, 218);
    const struct { QPalette::ColorRole role; QColor color; } roles[] = {
        {QPalette::Window, QColor(30, 30, 30)},
        {QPalette::WindowText, white},
        {QPalette::Base, QColor(18, 18, 18)},
        {QPalette::AlternateBase, QColor(30, 30, 30)},
        {QPalette::Text, white},
        {QPalette::Button, QColor(45, 45, 45)},
        {QPalette::ButtonText, white},
        {QPalette::BrightText, QColor(255, 0, 0)},
        {QPalette::Link, blue},
        {QPalette::Highlight, blue},
        {QPalette::HighlightedText, white},
        {QPalette::PlaceholderText, QColor(150, 150, 150)},
    };
    for (const auto &entry : roles) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, entry.role, entry.color);
    }
    return palette;
}

void applyTheme(Theme theme)
{
    // Judge the platform's palette before the first change hides it.
    platformPaletteLooksDark();

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    bool dark = theme == Theme::Dark;
    if (theme == Theme::System)
        dark = systemColorScheme() == ColorScheme::Dark;

    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
}
