#ifndef SHELVIX_COMPACT_JSON_H
#define SHELVIX_COMPACT_JSON_H

// The request text of a call's parameters, as the C entries take it.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

inline QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

#endif
