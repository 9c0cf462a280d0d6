#ifndef SHELVIX_LIST_DELEGATE_H
#define SHELVIX_LIST_DELEGATE_H

// Paints one row of the list view: the cover (or the tag picture) on the left
// and up to five lines beside it (title, author, tags, series, date added).
// Stateless; reads only the model's roles and never blocks.

#include <QStyledItemDelegate>

class ListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ListDelegate(QObject *parent = nullptr);
    ~ListDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

#endif
