/*
 * Builds a tree of JSON values and turns it into UTF-8 text by walking it depth first. The
 * factories fix a value's kind, and add and append take finished children by value, so a later
 * change to the original does not reach the tree. toJson then passes one output buffer through
 * write, which calls itself for each child one level deeper.
 */
#include "settings/ordered_json.h"

namespace {

// Works on UTF-8 bytes, not characters: the bytes of a multi-byte character are all 0x80 or above,
// so they match no escape and pass through unchanged.
void writeString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // char may be signed: a byte such as 0xC3 would then be negative and count as a control
        // character below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void indent(QByteArray &out, int depth)
{
    out.append(QByteArray(depth * 4, ' '));
}

} // namespace

OrderedJson OrderedJson::string(const QString &text)
{
    OrderedJson v(Kind::String);
    v.m_text = text;
    return v;
}

OrderedJson OrderedJson::number(qint64 value)
{
    OrderedJson v(Kind::Number);
    v.m_number = value;
    return v;
}

OrderedJson OrderedJson::boolean(bool value)
{
    OrderedJson v(Kind::Bool);
    v.m_bool = value;
    return v;
}

OrderedJson OrderedJson::array()
{
    return OrderedJson(Kind::Array);
}

OrderedJson OrderedJson::object()
{
    return OrderedJson(Kind::Object);
}

OrderedJson &OrderedJson::add(const QString &key, OrderedJson value)
{
    Q_ASSERT(m_kind == Kind::Object);
    // Both lists grow together, since write pairs key i with value i.
    m_keys.push_back(key);
    m_values.push_back(std::move(value));
    return *this;
}

OrderedJson &OrderedJson::append(OrderedJson value)
{
    Q_ASSERT(m_kind == Kind::Array);
    m_values.push_back(std::move(value));
    return *this;
}

QByteArray OrderedJson::toJson(Format format) const
{
    QByteArray out;
    write(out, format, 0);
    if (format == Format::Indented)
        out += '\n';
    return out;
}

void OrderedJson::write(QByteArray &out, Format format, int depth) const
{
    switch (m_kind) {
    case Kind::String:
        writeString(out, m_text);
        return;
    case Kind::Number:
        out += QByteArray::number(m_number);
        return;
    case Kind::Bool:
        out += m_bool ? "true" : "false";
        return;
    case Kind::Array:
    case Kind::Object:
        break;
    }

    const bool isObject = m_kind == Kind::Object;
    out += isObject ? '{' : '[';
    // An empty container closes at once, so the indented form has no blank line inside it.
    if (m_values.empty()) {
        out += isObject ? '}' : ']';
        return;
    }
    const bool indented = format == Format::Indented;
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (i > 0)
            out += ',';
        if (indented) {
            out += '\n';
            indent(out, depth + 1);
        }
        if (isObject) {
            writeString(out, m_keys[i]);
            out += indented ? ": " : ":";
        }
        m_values[i].write(out, format, depth + 1);
    }
    // The closing bracket goes back to this value's own depth, one step left of its children.
    if (indented) {
        out += '\n';
        indent(out, depth);
    }
    out += isObject ? '}' : ']';
}
