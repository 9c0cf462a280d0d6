// The resources compiled into the program: the icon file's four PNG images,
// the tag and donation pictures, and the help page, all stored uncompressed;
// and the font of the address fields.

#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>
#include <QResource>
#include <QtEndian>
#include <QtTest>

#include "settings/monospace_font.h"

namespace {
QByteArray resourceBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class UiResourcesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconFileHoldsFourPngImages();
    void iconImagesAreDrawn();
    void pictureSizes_data();
    void pictureSizes();
    void helpPageIsUtf8Html();
    void storedUncompressed_data();
    void storedUncompressed();
    void addressFontHasOneAdvance();
};

void UiResourcesTest::iconFileHoldsFourPngImages()
{
    // The ICO container itself: a header, four directory entries, PNG payloads.
    const QByteArray ico = resourceBytes(QStringLiteral(":/shelvix/appicon.ico"));
    QVERIFY(ico.size() > 6 + 4 * 16);
    const auto u16 = [&ico](int at) { return qFromLittleEndian<quint16>(ico.constData() + at); };
    const auto u32 = [&ico](int at) { return qFromLittleEndian<quint32>(ico.constData() + at); };
    QCOMPARE(u16(0), quint16(0));
    QCOMPARE(u16(2), quint16(1)); // an icon, not a cursor
    QCOMPARE(u16(4), quint16(4));
    QList<int> sides;
    for (int i = 0; i < 4; ++i) {
        const int entry = 6 + 16 * i;
        const int side = quint8(ico.at(entry)) == 0 ? 256 : quint8(ico.at(entry));
        QCOMPARE(quint8(ico.at(entry + 1)) == 0 ? 256 : quint8(ico.at(entry + 1)), side);
        QCOMPARE(u16(entry + 6), quint16(32)); // bits per pixel
        const quint32 size = u32(entry + 8);
        const quint32 offset = u32(entry + 12);
        QVERIFY(offset + size <= quint32(ico.size()));
        const QByteArray png = ico.mid(offset, size);
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage image = QImage::fromData(png, "PNG");
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.hasAlphaChannel());
        sides.append(side);
    }
    QCOMPARE(sides, (QList<int>{16, 32, 48, 256}));
}

void UiResourcesTest::iconImagesAreDrawn()
{
    // Through Qt's own reader, as the window icon will be.
    QImageReader reader(QStringLiteral(":/shelvix/appicon.ico"));
    QCOMPARE(reader.imageCount(), 4);
    QList<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        sides.append(image.width());
        // Clear corners (a rounded tile) and colour in the middle.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 8);
    }
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides, (QList<int>{16, 32, 48, 256}));

    const QList<QSize> available = QIcon(QStringLiteral(":/shelvix/appicon.ico")).availableSizes();
    for (int side : {16, 32, 48, 256})
        QVERIFY(available.contains(QSize(side, side)));
}

void UiResourcesTest::pictureSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("tag") << QStringLiteral(":/shelvix/tag.png") << QSize(1256, 1026);
    QTest::newRow("donation button") << QStringLiteral(":/shelvix/donatel.png") << QSize(190, 20);
}

void UiResourcesTest::pictureSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QVERIFY(resourceBytes(path).startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image(path);
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    QVERIFY(image.pixelColor(size.width() / 2, size.height() / 2).alpha() > 0);
}

void UiResourcesTest::helpPageIsUtf8Html()
{
    const QByteArray page = resourceBytes(QStringLiteral(":/shelvix/help.html"));
    QVERIFY(page.size() > 8000);
    QVERIFY(page.contains("<meta charset=\"utf-8\">"));
    const QString text = QString::fromUtf8(page);
    QCOMPARE(text.toUtf8(), page); // valid UTF-8 throughout
    QVERIFY(text.contains(QStringLiteral("✕ Close")));
    QVERIFY(text.contains(QStringLiteral("src=\"donatel.png\"")));
}

void UiResourcesTest::storedUncompressed_data()
{
    QTest::addColumn<QString>("path");
    for (const char *name : {"help.html", "appicon.ico", "donatel.png", "tag.png"})
        QTest::newRow(name) << QStringLiteral(":/shelvix/") + QLatin1String(name);
}

void UiResourcesTest::storedUncompressed()
{
    QFETCH(QString, path);
    const QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
}

// Address fields ask for "Consolas" with the monospace style hint. Which face
// answers depends on the machine's fonts, and so does what Qt says of it: with
// fonts-noto-mono installed, fontconfig answers with Noto Sans Mono, which
// Qt 6.4 reports as not fixed-pitch although it is. What holds on every
// machine is the request, and that the face it gets gives every character one
// advance, so addresses line up.
void UiResourcesTest::addressFontHasOneAdvance()
{
    const QFont font = monospaceFont();
    QCOMPARE(font.family(), QStringLiteral("Consolas"));
    QCOMPARE(font.styleHint(), QFont::Monospace);

    const QFontMetrics metrics(font);
    const QString face = QFontInfo(font).family();
    const int narrow = metrics.horizontalAdvance(QStringLiteral("iiii"));
    QVERIFY2(narrow > 0, qPrintable(face));
    // The extremes of a proportional face, and what addresses are made of.
    for (const char *run : {"WWWW", "mmmm", "....", "0000", "::::", "[]1a"}) {
        const QString text = QString::fromLatin1(run);
        QVERIFY2(metrics.horizontalAdvance(text) == narrow,
                 qPrintable(QStringLiteral("%1: \"%2\" %3 px, \"iiii\" %4 px")
                                .arg(face, text)
                                .arg(metrics.horizontalAdvance(text))
                                .arg(narrow)));
    }
}

QTEST_MAIN(UiResourcesTest)
#include "ui_resources_test.moc"
