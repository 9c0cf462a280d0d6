#ifndef SHELVIX_ORDERED_JSON_H
#define SHELVIX_ORDERED_JSON_H

// A JSON value for writing only, whose objects keep their members in the order
// they were added (QJsonObject sorts its keys). Files and descriptions we write
// keep a fixed, readable key order this way.

#include <QByteArray>
#include <QString>

#include <vector>

class OrderedJson
{
public:
    enum class Format { Compact, Indented };

    static OrderedJson string(const QString &text);
    static OrderedJson number(qint64 value);
    static OrderedJson boolean(bool value);
    static OrderedJson array();
    static OrderedJson object();

    // Adds a member to an object; the key is not checked for duplicates.
    OrderedJson &add(const QString &key, OrderedJson value);
    // Adds an element to an array.
    OrderedJson &append(OrderedJson value);

    // UTF-8 text; Indented looks like QJsonDocument::Indented and ends in a line feed.
    QByteArray toJson(Format format) const;

private:
    enum class Kind { String, Number, Bool, Array, Object };

    explicit OrderedJson(Kind kind) : m_kind(kind) {}
    void write(QByteArray &out, Format format, int depth) const;

    Kind m_kind;
    QString m_text;
    qint64 m_number = 0;
    bool m_bool = false;
    std::vector<QString> m_keys;       // objects only, parallel to m_values
    std::vector<OrderedJson> m_values; // array elements or object values
};

#endif
