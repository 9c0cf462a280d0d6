#ifndef SHELVIX_TILE_DELEGATE_H
#define SHELVIX_TILE_DELEGATE_H

// Paints one cell of the cover grid: the cover (or the tag picture, or a
// "No cover" box) above a title line and a gray author line. Stateless; reads
// only the model's roles and never blocks.

#include <QStyledItemDelegate>

class TileDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TileDelegate(QObject *parent = nullptr);
    ~TileDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

#endif
