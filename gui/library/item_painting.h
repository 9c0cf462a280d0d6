#ifndef SHELVIX_ITEM_PAINTING_H
#define SHELVIX_ITEM_PAINTING_H

// Painting helpers shared by the tile and list delegates and the book details
// dialog. GUI thread only.

#include <QRectF>
#include <QString>

class QPainter;
class QPixmap;

// The title with its series number, "%1 #%2"; the title alone when the series
// is blank or the index is not above 0.
QString seriesLabel(const QString &title, const QString &series, double index);

// The tag picture (":/shelvix/tag.png"), decoded once per process; null when it
// could not be loaded, and then never tried again.
const QPixmap &tagPixmap();

// Draws the tag picture fitted and centred into rect. Does nothing without a
// painter, an empty rect or a picture.
void drawTagIcon(QPainter *painter, const QRectF &rect);

#endif
