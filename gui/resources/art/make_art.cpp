// Draws the program's own images and writes them into the resources folder:
//   appicon.ico  (16, 32, 48 and 256 pixel PNG images in one Windows icon)
//   tag.png      (1256 x 1026, the tag picture of the tags list)
//   donatel.png  (190 x 20, the donation button)
// Run through the shelvix-regenerate-art target; the output is committed.

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>

namespace {

// Books on a shelf inside a rounded square, drawn in a 256-unit space.
QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    const bool tiny = size <= 16; // fewer, bolder shapes that survive 16 pixels

    QLinearGradient bg(0, 0, 0, 256);
    bg.setColorAt(0, QColor(38, 84, 124));
    bg.setColorAt(1, QColor(20, 48, 74));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    // The shelf board.
    p.setBrush(QColor(214, 160, 92));
    p.drawRoundedRect(QRectF(30, 190, 196, tiny ? 26 : 18), 4, 4);

    struct Spine { qreal x, w, h; QColor color; };
    const QList<Spine> spines = tiny
        ? QList<Spine>{{48, 44, 130, QColor(232, 93, 74)},
                       {104, 44, 150, QColor(246, 196, 83)},
                       {160, 44, 118, QColor(110, 190, 150)}}
        : QList<Spine>{{44, 30, 120, QColor(232, 93, 74)},
                       {78, 36, 146, QColor(246, 196, 83)},
                       {118, 26, 108, QColor(110, 190, 150)},
                       {148, 32, 134, QColor(150, 132, 214)}};
    for (const Spine &s : spines) {
        const QRectF r(s.x, 190 - s.h, s.w, s.h);
        p.setBrush(s.color);
        p.drawRoundedRect(r, 3, 3);
        if (!tiny) {
            // Two bands across each spine, as on a printed book.
            p.setBrush(s.color.darker(135));
            p.drawRect(QRectF(r.x(), r.y() + 14, r.width(), 7));
            p.drawRect(QRectF(r.x(), r.bottom() - 24, r.width(), 7));
        }
    }
    if (!tiny) {
        // One book leaning against the others.
        p.save();
        p.translate(226, 190);
        p.rotate(-18);
        p.setBrush(QColor(92, 170, 222));
        p.drawRoundedRect(QRectF(-30, -124, 28, 124), 3, 3);
        p.setBrush(QColor(92, 170, 222).darker(135));
        p.drawRect(QRectF(-30, -110, 28, 7));
        p.restore();
    }
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A Windows icon file whose images are stored as PNG (allowed since Vista);
// Qt's own ICO writer only writes bitmaps.
QByteArray icoFile(const QList<QImage> &images)
{
    QList<QByteArray> pngs;
    for (const QImage &image : images)
        pngs.append(pngBytes(image));

    QByteArray out;
    auto put16 = [&out](quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    auto put32 = [&out](quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };

    put16(0); // reserved
    put16(1); // type: icon
    put16(quint16(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int side = images.at(i).width();
        out.append(char(side >= 256 ? 0 : side)); // 0 means 256
        out.append(char(side >= 256 ? 0 : side));
        out.append(char(0)); // palette size
        out.append(char(0)); // reserved
        put16(1);            // colour planes
        put16(32);           // bits per pixel
        put32(quint32(pngs.at(i).size()));
        put32(offset);
        offset += quint32(pngs.at(i).size());
    }
    for (const QByteArray &png : pngs)
        out.append(png);
    return out;
}

// A luggage-style tag with its string, on a transparent background.
QImage drawTag()
{
    QImage image(1256, 1026, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    p.translate(628, 540);
    p.rotate(-14);

    // Body: a rectangle whose left end is cut to a point.
    QPainterPath body;
    body.moveTo(-330, -250);
    body.lineTo(430, -250);
    body.quadTo(470, -250, 470, -210);
    body.lineTo(470, 210);
    body.quadTo(470, 250, 430, 250);
    body.lineTo(-330, 250);
    body.lineTo(-520, 0);
    body.closeSubpath();

    QPainterPath hole;
    hole.addEllipse(QPointF(-340, 0), 52, 52);

    QLinearGradient fill(0, -250, 0, 250);
    fill.setColorAt(0, QColor(250, 178, 72));
    fill.setColorAt(1, QColor(226, 128, 40));
    p.setPen(QPen(QColor(150, 78, 20), 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(body.subtracted(hole));

    // A ring around the hole and three lines standing for the label's text.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 78, 20), 14));
    p.drawEllipse(QPointF(-340, 0), 74, 74);
    p.setPen(QPen(QColor(255, 240, 214), 34, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(-170, -110), QPointF(360, -110));
    p.drawLine(QPointF(-170, 0), QPointF(360, 0));
    p.drawLine(QPointF(-170, 110), QPointF(200, 110));

    // The string, looping out of the hole.
    QPainterPath string;
    string.moveTo(-340, 0);
    string.cubicTo(-470, -200, -560, -300, -520, -420);
    string.cubicTo(-490, -500, -380, -470, -400, -380);
    p.setPen(QPen(QColor(96, 74, 60), 16, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(string);
    return image;
}

// The donation button: a rounded pill with a heart and "Donate".
QImage drawDonate()
{
    QImage image(190, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient fill(0, 0, 0, 20);
    fill.setColorAt(0, QColor(255, 214, 102));
    fill.setColorAt(1, QColor(240, 176, 46));
    p.setPen(QPen(QColor(196, 136, 20), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 189, 19), 9.5, 9.5);

    QPainterPath heart;
    heart.moveTo(62, 7);
    heart.cubicTo(62, 4, 57, 3.5, 56.5, 7.5);
    heart.cubicTo(56.5, 10.5, 60, 12.5, 62, 15);
    heart.cubicTo(64, 12.5, 67.5, 10.5, 67.5, 7.5);
    heart.cubicTo(67, 3.5, 62, 4, 62, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(206, 52, 64));
    p.drawPath(heart);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(40, 52, 92));
    p.drawText(QRectF(72, 0, 80, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Donate"));
    return image;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_art <resources folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    QList<QImage> icons;
    for (int side : {16, 32, 48, 256})
        icons.append(drawIcon(side));

    const bool ok = writeFile(out.filePath(QStringLiteral("appicon.ico")), icoFile(icons))
                    && writeFile(out.filePath(QStringLiteral("tag.png")), pngBytes(drawTag()))
                    && writeFile(out.filePath(QStringLiteral("donatel.png")), pngBytes(drawDonate()));
    return ok ? 0 : 1;
}
