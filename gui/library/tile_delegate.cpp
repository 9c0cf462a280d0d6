/*
 * Paints a fixed-size tile for the cover grid: a picture box on top, a title of up to a few words'
 * wrap below it, and one author line at the bottom. The view asks sizeHint for the cell and then
 * calls paint, which reads what it needs from the model's roles. The vertical offsets in paint are
 * plain numbers that must fit the tile and cover constants, so change them together.
 */
#include "library/tile_delegate.h"

#include <QPainter>
#include <QPixmap>

#include "store/book_model.h"
#include "library/item_painting.h"

namespace {
constexpr int kTileWidth = 200;
constexpr int kTileHeight = 300;
// The cover box, which starts 6 across and 4 down in the tile. It ends at 4 + 240 = 244, just
// above the title at 246.
constexpr int kCoverWidth = 187;
constexpr int kCoverHeight = 240;
const QColor kEmptyBox(0, 0, 0, 20);
} // namespace

TileDelegate::TileDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

TileDelegate::~TileDelegate() = default;

QSize TileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The same for each index, so the grid never has to load a book's data or cover to lay itself
    // out.
    return QSize(kTileWidth, kTileHeight);
}

void TileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    // Pen and font are changed below; the matching restore() gives the view its painter back
    // unchanged.
    painter->save();
    const QRect r = option.rect;
    const int x = r.x();
    const int y = r.y();

    // Hover is the only state shown; selection and focus are not drawn.
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, option.palette.brush(QPalette::Current, QPalette::AlternateBase));

    const QRect box(x + 6, y + 4, kCoverWidth, kCoverHeight);
    if (index.data(BookModel::IsTagRole).toBool()) {
        // This branch does not read TilePixmapRole, so painting a tag requests no cover.
        drawTagIcon(painter, QRectF(box));
    } else {
        // Asking for the pixmap is what makes the model fetch a missing cover.
        const QPixmap cover = index.data(BookModel::TilePixmapRole).value<QPixmap>();
        // Drawn under the cover too, so the faint box shows at the sides of a narrow cover or
        // above and below a wide one.
        painter->fillRect(box, kEmptyBox);
        if (cover.isNull()) {
            painter->setPen(Qt::gray);
            painter->drawText(box, Qt::AlignCenter, QStringLiteral("No cover"));
        } else {
            // Fits the cover inside the box with its proportions kept: 400×600 becomes 160×240,
            // and 300×200 becomes 187×124. The 160-wide one then starts 13 pixels from the box's
            // left edge.
            const QSize target = cover.size().scaled(kCoverWidth, kCoverHeight, Qt::KeepAspectRatio);
            const QPoint centre = box.center();
            const QRect targetRect(centre.x() - target.width() / 2, centre.y() - target.height() / 2,
                                   target.width(), target.height());
            // No smooth scaling: the model's tile covers are near this size already.
            painter->drawPixmap(targetRect, cover);
        }
    }

    const QFont viewFont = painter->font();
    QFont titleFont = viewFont;
    titleFont.setPointSize(9);
    QFont authorFont = viewFont;
    authorFont.setPointSize(8);

    const QString title = seriesLabel(index.data(BookModel::TitleRole).toString(),
                                      index.data(BookModel::SeriesRole).toString(),
                                      index.data(BookModel::SeriesIndexRole).toDouble());
    // Set again here because the "No cover" branch leaves the pen gray.
    painter->setPen(option.palette.color(QPalette::Current, QPalette::Text));
    painter->setFont(titleFont);
    painter->drawText(QRect(x, y + 246, kTileWidth, 34), Qt::TextWordWrap | Qt::AlignHCenter, title);

    // Elided with the view's metrics, so the line stays as long as the list's.
    const QString author = option.fontMetrics.elidedText(index.data(BookModel::AuthorRole).toString(),
                                                         Qt::ElideRight, 196);
    painter->setPen(Qt::gray);
    painter->setFont(authorFont);
    painter->drawText(QRect(x, y + 282, kTileWidth, 16), Qt::AlignHCenter, author);

    painter->restore();
}
