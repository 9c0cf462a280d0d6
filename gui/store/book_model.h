#ifndef SHELVIX_BOOK_MODEL_H
#define SHELVIX_BOOK_MODEL_H

// The list model behind both the tile grid and the list view. GUI thread only.

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPixmap>
#include <QStringList>

#include "core/book_rows.h"

// One model row: a book, or a group (author, series, tag) shown like one.
struct BookRow
{
    qint64 id = -1;
    QString title;     // group rows: the name
    QString author;    // group rows: the subtitle
    QString path;      // cover key; group rows: the first book's location
    QString series;
    double seriesIndex = 0;
    QString tags;
    QString timestamp;
    bool isTag = false;
};

class BookModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The delegates and windows use these numbers.
    enum Roles {
        TitleRole = Qt::UserRole + 1,
        AuthorRole,
        PathRole,
        CoverRole, // tile cover pixmap
        IdRole,
        SeriesRole,
        SeriesIndexRole,
        TagsRole,
        IsTagRole,
        TimestampRole,
        TilePixmapRole = CoverRole,
    };

    explicit BookModel(QObject *parent = nullptr);
    ~BookModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setBooks(const QList<BookRecord> &books);
    // ids and paths may be shorter than names: missing ids are -1, paths empty.
    void setGroups(const QStringList &names, const QStringList &subtitles,
                   const QList<qint64> &ids, const QStringList &paths, bool isTag);

    // Rows made beforehand, on any thread, so that a large list costs the
    // GUI thread only the swap: the rows it replaces are freed elsewhere.
    static QList<BookRow> bookRows(QList<BookRecord> books);
    static QList<BookRow> groupRows(QList<GroupRow> groups);
    static QList<BookRow> tagRows(QList<TagRow> tags);
    void setRows(QList<BookRow> rows);
    // Frees rows no longer shown on the pool, not on the calling thread.
    static void releaseRows(QList<BookRow> &&rows);

    BookRecord bookAt(int row) const;
    qint64 idAt(int row) const;

    // Finished covers by cover key; empty keys and null images are skipped.
    void applyCovers(const QList<QPair<QString, QImage>> &covers);

Q_SIGNALS:
    // A view asked for a cover that neither cache holds; emitted on every miss.
    void coverNeeded(const QString &path);

private:
    QVariant cover(const QHash<QString, QPixmap> &cache, const QString &path) const;

    QList<BookRow> m_rows;
    QHash<QString, QPixmap> m_tileCovers; // as the core sent them
    QHash<QString, QPixmap> m_listCovers; // scaled once to the list height
};

#endif
