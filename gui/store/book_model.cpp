/*
 * Serves rows and their covers to the views, with two pixmap caches keyed by each row's path. A
 * load replaces the rows through setRows, which also empties both caches. Painting then asks
 * data() for a cover, a miss emits coverNeeded, and the finished image comes back through
 * applyCovers, whose dataChanged makes the views ask again. The functions that build rows are
 * static and touch no model state, so they can run before the swap on another thread.
 */
#include "store/book_model.h"

#include <QThreadPool>

namespace {
// In pixels; the width follows the image's proportions, so a 600 by 900 cover becomes 120 by 180.
constexpr int kListCoverHeight = 180;
}

BookModel::BookModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

BookModel::~BookModel() = default;

int BookModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant BookModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const BookRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case Qt::DecorationRole:
        return cover(m_listCovers, row.path);
    case AuthorRole:
        return row.author;
    case PathRole:
        return row.path;
    case CoverRole:
        return cover(m_tileCovers, row.path);
    case IdRole:
        return QVariant::fromValue<qlonglong>(row.id);
    case SeriesRole:
        return row.series;
    case SeriesIndexRole:
        return row.seriesIndex;
    case TagsRole:
        return row.tags;
    case IsTagRole:
        return row.isTag;
    case TimestampRole:
        return row.timestamp;
    default:
        return {};
    }
}

// Called from the const data(), while emitting needs a non-const object, hence the cast. Rows with
// an empty path, such as those from tagRows, get no cover and never ask for one.
QVariant BookModel::cover(const QHash<QString, QPixmap> &cache, const QString &path) const
{
    const auto hit = cache.constFind(path);
    if (hit != cache.constEnd())
        return *hit;
    // Every miss asks again; the store drops requests already under way.
    if (!path.isEmpty())
        Q_EMIT const_cast<BookModel *>(this)->coverNeeded(path);
    return {};
}

void BookModel::setBooks(const QList<BookRecord> &books)
{
    // The list is passed by value, so the moves inside bookRows empty a copy and the caller's
    // records keep their texts.
    setRows(bookRows(books));
}

void BookModel::setGroups(const QStringList &names, const QStringList &subtitles,
                          const QList<qint64> &ids, const QStringList &paths, bool isTag)
{
    QList<BookRow> rows;
    rows.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        BookRow row;
        row.id = ids.value(i, -1);
        row.title = names.at(i);
        // Subtitles may be shorter than names as well: with three names and two subtitles, the
        // third row has an empty one.
        row.author = subtitles.value(i);
        row.path = paths.value(i);
        row.isTag = isTag;
        rows.append(std::move(row));
    }
    setRows(std::move(rows));
}

namespace {

// One model row per record, the record's texts moved over.
template <typename Record, typename MakeRow>
QList<BookRow> rowsFrom(QList<Record> &records, MakeRow makeRow)
{
    QList<BookRow> rows;
    rows.reserve(records.size());
    for (Record &record : records)
        rows.append(makeRow(record));
    return rows;
}

} // namespace

// Takes the list by value: a caller that moves its list in hands the texts over without copying
// them.
QList<BookRow> BookModel::bookRows(QList<BookRecord> books)
{
    return rowsFrom(books, [](BookRecord &book) {
        BookRow row;
        row.id = book.id;
        row.title = std::move(book.title);
        row.author = std::move(book.author);
        row.path = std::move(book.path);
        row.series = std::move(book.series);
        row.seriesIndex = book.seriesIndex;
        row.tags = std::move(book.tags);
        row.timestamp = std::move(book.timestamp);
        return row;
    });
}

QList<BookRow> BookModel::groupRows(QList<GroupRow> groups)
{
    return rowsFrom(groups, [](GroupRow &group) {
        BookRow row;
        row.id = group.id;
        row.title = std::move(group.name);
        row.author = std::move(group.subtitle);
        // The first book's cover stands for the group.
        row.path = std::move(group.firstBookPath);
        return row;
    });
}

QList<BookRow> BookModel::tagRows(QList<TagRow> tags)
{
    return rowsFrom(tags, [](TagRow &tag) {
        BookRow row;
        row.id = tag.id;
        row.title = std::move(tag.name);
        row.author = std::move(tag.subtitle);
        row.isTag = true;
        return row;
    });
}

void BookModel::setRows(QList<BookRow> rows)
{
    beginResetModel();
    // After the swap the parameter holds the old rows. They are released only after endResetModel,
    // when the views have let go of them.
    m_rows.swap(rows);
    // Covers are asked for afresh after each load; the store keeps its own.
    m_tileCovers.clear();
    m_listCovers.clear();
    endResetModel();
    releaseRows(std::move(rows));
}

void BookModel::releaseRows(QList<BookRow> &&rows)
{
    // Freeing 50,000 rows takes the GUI thread tens of milliseconds; the
    // texts are shared by counts that any thread may drop.
    if (!rows.isEmpty())
        QThreadPool::globalInstance()->start([old = std::move(rows)]() mutable { old.clear(); });
}

// A row out of range gives a default record. A group row gives its name as title and its subtitle
// as author, and the tag flag is not passed on.
BookRecord BookModel::bookAt(int row) const
{
    BookRecord record;
    if (row < 0 || row >= m_rows.size())
        return record;
    const BookRow &r = m_rows.at(row);
    record.id = r.id;
    record.title = r.title;
    record.author = r.author;
    record.path = r.path;
    record.series = r.series;
    record.seriesIndex = r.seriesIndex;
    record.tags = r.tags;
    record.timestamp = r.timestamp;
    return record;
}

// A row without an id also holds -1, so that result alone does not prove the row is out of range.
qint64 BookModel::idAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return -1;
    return m_rows.at(row).id;
}

// Must run on the GUI thread, as it makes pixmaps. Both caches are filled together, so tile and
// list views are served by one request. A path that no current row has is stored too and stays
// until the next setRows.
void BookModel::applyCovers(const QList<QPair<QString, QImage>> &covers)
{
    // Covers that arrive while a load has emptied the model are dropped here.
    if (covers.isEmpty() || m_rows.isEmpty())
        return;
    for (const auto &[path, image] : covers) {
        if (path.isEmpty() || image.isNull())
            continue;
        m_tileCovers.insert(path, QPixmap::fromImage(image));
        // Scaled once here, so painting a list row costs nothing.
        m_listCovers.insert(path, QPixmap::fromImage(
                                      image.scaledToHeight(kListCoverHeight, Qt::SmoothTransformation)));
    }
    // Several rows may share a key (groups with the same first book), so all rows.
    Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {CoverRole, Qt::DecorationRole});
}
