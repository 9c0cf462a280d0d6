#include "library/item_painting.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

QString seriesLabel(const QString &title, const QString &series, double index)
{
    // "!(index > 0)" so that a NaN leaves the title alone as well.
    if (series.trimmed().isEmpty() || !(index > 0))
        return title;
    double whole = 0;
    // 'f' with no decimals prints any whole value in full, however large.
    const QString number = std::modf(index, &whole) == 0.0 ? QString::number(index, 'f', 0)
                                                          : QString::number(index, 'g', 6);
    // One multi-argument call: markers such as %1 inside the title stay as they are.
    return QStringLiteral("%1 #%2").arg(title, number);
}

const QPixmap &tagPixmap()
{
    // A function-local static: one thread-safe load, never retried.
    static const QPixmap pixmap(QStringLiteral(":/shelvix/tag.png"));
    return pixmap;
}

void drawTagIcon(QPainter *painter, const QRectF &rect)
{
    if (!painter || !(rect.width() > 0) || !(rect.height() > 0))
        return;
    const QPixmap &pixmap = tagPixmap();
    if (pixmap.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF target = pixmap.size().scaled(rect.size().toSize(), Qt::KeepAspectRatio);
    const QRectF targetRect(rect.x() + rect.width() / 2 - target.width() / 2,
                            rect.y() + rect.height() / 2 - target.height() / 2,
                            target.width(), target.height());
    painter->drawPixmap(targetRect, pixmap, QRectF(pixmap.rect()));
    painter->restore();
}
