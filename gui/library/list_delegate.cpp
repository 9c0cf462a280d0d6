/*
 * Draws a row in layers: hover background, then picture, then text. sizeHint gives rows the fixed
 * height that the offsets in paint are measured against. All values come from the model's roles at
 * paint time, so a changed item needs nothing more than a repaint.
 */
#include "library/list_delegate.h"

#include <QDate>
#include <QPainter>
#include <QPixmap>

#include "store/book_model.h"
#include "library/item_painting.h"

namespace {
constexpr int kRowHeight = 196;
constexpr int kCoverArea = 180;
// The picture area plus 8 pixels on either side: 8 + 180 + 8. A change to kCoverArea has to be
// carried over here and into kTextInset.
constexpr int kTextLeft = 196;
constexpr int kTextInset = 205; // text left plus 9 pixels on the right
} // namespace

ListDelegate::ListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

ListDelegate::~ListDelegate() = default;

QSize ListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height is the same for all rows, which the list view's uniform item sizes rely on.
    return QSize(option.rect.width(), kRowHeight);
}

void ListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    // The view uses the same painter for the rows that follow, so font and pen changes are undone
    // by the restore at the end.
    painter->save();
    const QRect r = option.rect;
    const int x = r.x();
    const int y = r.y();
    // A row narrower than the inset gets a text width of 0, not a negative one.
    const int textWidth = qMax(0, r.width() - kTextInset);

    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, option.palette.brush(QPalette::Current, QPalette::AlternateBase));

    if (index.data(BookModel::IsTagRole).toBool()) {
        drawTagIcon(painter, QRectF(x + 8, y, kCoverArea, kRowHeight));
    } else {
        // The model's list pixmap is already scaled to a height of 180.
        const QPixmap cover = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!cover.isNull()) {
            // Centres the cover in the 180 x 196 area. One of 120 x 180 lands 8 + 30 = 38 pixels
            // from the left and 8 from the top.
            const int w = qMin(cover.width(), kCoverArea);
            const int h = qMin(cover.height(), kCoverArea);
            painter->drawPixmap(QRect(x + 8 + (kCoverArea - w) / 2, y + (kRowHeight - h) / 2, w, h), cover);
        }
    }

    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    // Every line keeps its fixed place, whether the lines above it are drawn or not.
    auto line = [&](int top, int height, const QString &text, const QFontMetrics &metrics) {
        painter->drawText(QRect(x + kTextLeft, y + top, textWidth, height), flags,
                          metrics.elidedText(text, Qt::ElideRight, textWidth));
    };

    QFont titleFont = painter->font();
    titleFont.setWeight(QFont::DemiBold);
    QFont secondaryFont = titleFont;
    // One point below the title but at least 8: 10 gives 9, and 8 stays 8. A font sized in pixels
    // reports -1 and also ends at 8.
    secondaryFont.setPointSize(qMax(titleFont.pointSize() - 1, 8));

    painter->setFont(titleFont);
    painter->setPen(option.palette.color(QPalette::Current, QPalette::Text));
    line(78, 22,
         seriesLabel(index.data(BookModel::TitleRole).toString(),
                     index.data(BookModel::SeriesRole).toString(),
                     index.data(BookModel::SeriesIndexRole).toDouble()),
         QFontMetrics(titleFont, painter->device()));

    painter->setFont(secondaryFont);
    painter->setPen(Qt::gray);
    const QFontMetrics secondary(secondaryFont, painter->device());
    line(100, 18, index.data(BookModel::AuthorRole).toString(), secondary);

    const QString tags = index.data(BookModel::TagsRole).toString();
    if (!tags.isEmpty())
        line(122, 18, tags, secondary);

    const QString series = index.data(BookModel::SeriesRole).toString();
    if (!series.isEmpty())
        line(140, 18, series, secondary);

    // The first ten characters are the date part, so "2024-03-05T10:00:00" gives 2024-03-05. An
    // empty or unreadable value yields an invalid date and the line is left out.
    const QDate added = QDate::fromString(index.data(BookModel::TimestampRole).toString().left(10), Qt::ISODate);
    if (added.isValid())
        line(158, 18, QStringLiteral("Added ") + added.toString(Qt::ISODate), secondary);

    painter->restore();
}
