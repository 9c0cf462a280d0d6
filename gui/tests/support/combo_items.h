#ifndef SHELVIX_COMBO_ITEMS_H
#define SHELVIX_COMBO_ITEMS_H

#include <QComboBox>
#include <QStringList>

// The texts a combo box offers, in order.
inline QStringList comboItems(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

#endif
