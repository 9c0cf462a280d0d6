// The tile and list delegates painted into images: sizes, covers and their
// placeholder, the tag picture, hover, the text lines and their places, and
// the series label.

#include <QPainter>
#include <QStyleOptionViewItem>
#include <QtTest>

#include <cmath>
#include <limits>

#include "store/book_model.h"
#include "library/item_painting.h"
#include "library/list_delegate.h"
#include "library/tile_delegate.h"

namespace {

// Items are painted away from the image's corner, so that a delegate that
// ignores the option's position shows.
constexpr int kOx = 30;
constexpr int kOy = 40;
const QColor kBackground(Qt::white);
// Differs from the white background and from the green Highlight role, so a corner pixel tells
// hover shading apart from a selection fill.
const QColor kHover(120, 200, 255);
const QColor kShaded(235, 235, 235); // black at alpha 20 over white
const QColor kRed(Qt::red);

// One fixed family and an explicit point size, since several tests compare glyph extents and line
// positions that change with the font.
QFont viewFont(int points = 10)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(points);
    return font;
}

// Highlight and AlternateBase get colours that differ from each other and from the white
// background. A delegate that filled a selected item with Highlight would turn its corner green
// and fail hoverIsTheOnlyStateShown.
QPalette testPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::AlternateBase, kHover);
    palette.setColor(QPalette::Highlight, Qt::green);
    palette.setColor(QPalette::Base, Qt::white);
    return palette;
}

// Font and font metrics are separate fields of the option, so both are set from the same font;
// leaving the metrics at their default would make measuring and drawing disagree.
QStyleOptionViewItem optionFor(const QSize &size, QStyle::State state = QStyle::State_Enabled,
                               const QFont &font = viewFont())
{
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(kOx, kOy), size);
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.palette = testPalette();
    option.state = state;
    return option;
}

// The image reaches 39 pixels past the item on the right and below: a 200 pixel wide tile covers
// columns 30 to 229 of an image 269 wide. Painting that spills over an edge therefore lands on
// real pixels instead of being clipped away unseen.
QImage paintItem(const QStyledItemDelegate &delegate, const QModelIndex &index,
                 const QStyleOptionViewItem &option)
{
    QImage image(option.rect.right() + 40, option.rect.bottom() + 40, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be filled before painting for the exact
    // colour comparisons to mean anything.
    image.fill(kBackground);
    QPainter painter(&image);
    // A painter on an image starts with its default font, so the option's font is set here for a
    // delegate that draws with the painter's current one.
    painter.setFont(option.font);
    delegate.paint(&painter, option, index);
    return image;
}

// Paints at the size that sizeHints() expects from the tile delegate; the fixed rectangles in the
// tile tests hold for 200 x 300.
QImage paintTile(const QModelIndex &index, QStyle::State state = QStyle::State_Enabled,
                 const QFont &font = viewFont())
{
    return paintItem(TileDelegate(), index, optionFor(QSize(200, 300), state, font));
}

// The list tests derive the text column from this: it starts at 196 and is 600 - 205 = 395 wide,
// so its last column is 590.
constexpr int kListWidth = 600;

QImage paintRow(const QModelIndex &index, QStyle::State state = QStyle::State_Enabled)
{
    return paintItem(ListDelegate(), index, optionFor(QSize(kListWidth, 196), state));
}

// Pixel relative to the item's top-left corner.
QColor at(const QImage &image, int x, int y)
{
    // Coordinates just outside the item, such as -1, are valid here because the offset turns (-1,
    // -1) into image pixel (29, 39).
    return image.pixelColor(kOx + x, kOy + y);
}

// The image cut to an item-relative rectangle.
QImage crop(const QImage &image, const QRect &r)
{
    // The copy starts again at (0, 0), so crops from different places in two images can be
    // compared directly. Parts beyond the image come back as transparent pixels, which isBlank()
    // counts as ink.
    return image.copy(r.translated(kOx, kOy));
}

// The match is exact, so a single faintly antialiased pixel makes the area count as inked. An
// image without pixels is blank.
bool isBlank(const QImage &image, const QColor &colour = kBackground)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != colour)
                return false;
    return true;
}

// Left and right edge of the pixels that differ from the background, -1 when none.
QPair<int, int> inkColumns(const QImage &image, const QColor &background = kBackground)
{
    // Columns are the outer loop, so the first column with ink is the left edge and the last one
    // found is the right edge. Both are inclusive: ink in columns 10 to 14 returns {10, 14}, a
    // span of 5 pixels.
    int left = -1;
    int right = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) != background) {
                if (left < 0)
                    left = x;
                right = x;
                // Leaves the inner loop alone; one differing pixel settles this column and the
                // scan goes on with the next.
                break;
            }
    return {left, right};
}

// The bounding box of the pixels that are not fully transparent.
QRect inkBounds(const QImage &image)
{
    // The limits start inside out, so the first inked pixel sets all four. If right is still -1 at
    // the end there was no ink, and the null rectangle returned fails isValid().
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Smallest gray value in the image, used to tell text colours apart: antialiased edges are lighter
// than the pen, so the darkest pixel comes closest to it. Alpha is ignored, and an empty image
// gives 255.
int darkest(const QImage &image)
{
    int value = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            value = qMin(value, qGray(image.pixel(x, y)));
    return value;
}

// A single flat colour survives scaling unchanged, which lets the cover tests demand exact red
// right up to the edges.
QImage solid(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Covers are applied by path, so tests that keep the default path deliver theirs under "b/1". Two
// books made this way also share the id 1, which matters if a test needs to tell them apart by it.
BookRecord book(const QString &title, const QString &path = QStringLiteral("b/1"))
{
    BookRecord r;
    r.id = 1;
    r.title = title;
    r.author = QStringLiteral("Frank Herbert");
    r.path = path;
    return r;
}

// The tag picture drawn alone into rect of an item-sized image.
QImage tagAlone(const QSize &item, const QRectF &rect)
{
    // Uses the same offset as paintItem(), so the picture falls on the same pixel grid and is
    // scaled alike. That is what allows pixel-for-pixel comparison with a delegate's output.
    QImage image(item.width() + kOx + 40, item.height() + kOy + 40, QImage::Format_ARGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    drawTagIcon(&painter, rect.translated(kOx, kOy));
    return image;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row and reads its values with
// QFETCH under the column names. Each test builds its own model, so no state passes from one to
// the next.
class ItemDelegatesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void sizeHints();
    void seriesLabels_data();
    void seriesLabels();
    void tagIconFitsAndCentres_data();
    void tagIconFitsAndCentres();
    void tagIconIgnoresNothingToPaintOn();
    void painterStateRestored();
    void hoverIsTheOnlyStateShown_data();
    void hoverIsTheOnlyStateShown();

    void tileMissingCoverShowsPlaceholder();
    void tileCoverFittedAndCentred_data();
    void tileCoverFittedAndCentred();
    void tileCoverArrivesLater();
    void tileTagRowShowsTagPicture();
    void tileCaptionUsesSeriesLabel_data();
    void tileCaptionUsesSeriesLabel();
    void tileTitleWrapsWithinItsBox();
    void tileAuthorElidedWithViewMetrics();

    void listLinesKeepTheirPlaces_data();
    void listLinesKeepTheirPlaces();
    void listLinesShowTheRightText();
    void listCoverPlacement_data();
    void listCoverPlacement();
    void listMissingCoverDrawsNothing();
    void listTagRowShowsTagPicture();
    void listTextElidedInsideItsColumn();
    void listTitleInTextColourOthersGray();
};

// Qt Test calls this first and skips the test functions if it fails. The tag tests need a real
// pixmap: tagIconFitsAndCentres() divides by its width.
void ItemDelegatesTest::initTestCase()
{
    QVERIFY2(!tagPixmap().isNull(), "the tag picture is compiled in");
}

// The tile size ignores the option entirely, while the list takes its width from the option and
// keeps its own height. The option height of 40 matches neither result, so a delegate that passed
// it through would fail.
void ItemDelegatesTest::sizeHints()
{
    BookModel model;
    model.setBooks({book(QStringLiteral("Dune"))});
    const TileDelegate tile;
    const ListDelegate list;
    // The invalid index shows that the size does not depend on there being a row behind it.
    for (const QModelIndex &index : {model.index(0), QModelIndex()}) {
        for (int width : {120, 640, 1500}) {
            const QStyleOptionViewItem option = optionFor(QSize(width, 40));
            QCOMPARE(tile.sizeHint(option, index), QSize(200, 300));
            QCOMPARE(list.sizeHint(option, index), QSize(width, 196));
        }
    }
}

// Covers which indexes are appended to the title and how they are written. Whole numbers appear in
// full, fractions with up to six significant digits, and an index that is not above zero or a
// blank series leaves the title alone.
void ItemDelegatesTest::seriesLabels_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("series");
    QTest::addColumn<double>("index");
    QTest::addColumn<QString>("label");
    const QString dune = QStringLiteral("Dune");
    const QString saga = QStringLiteral("Dune Saga");
    QTest::newRow("first") << dune << saga << 1.0 << QStringLiteral("Dune #1");
    QTest::newRow("fraction") << dune << saga << 2.5 << QStringLiteral("Dune #2.5");
    QTest::newRow("whole, no point") << dune << saga << 12.0 << QStringLiteral("Dune #12");
    // Six-digit formatting would give 1e+15 here, so whole numbers need a path of their own.
    QTest::newRow("large whole") << dune << saga << 1e15 << QStringLiteral("Dune #1000000000000000");
    // The fraction sends this through six-digit formatting, which rounds 1234567.5 to 1.23457e+06.
    QTest::newRow("six digits") << dune << saga << 1234567.5 << QStringLiteral("Dune #1.23457e+06");
    QTest::newRow("small fraction") << dune << saga << 0.125 << QStringLiteral("Dune #0.125");
    QTest::newRow("zero") << dune << saga << 0.0 << dune;
    QTest::newRow("negative") << dune << saga << -3.0 << dune;
    // NaN compares false with everything, so a test of the form index <= 0 would let it through to
    // the label.
    QTest::newRow("NaN") << dune << saga << std::numeric_limits<double>::quiet_NaN() << dune;
    QTest::newRow("blank series") << dune << QStringLiteral(" \t ") << 4.0 << dune;
    QTest::newRow("no series") << dune << QString() << 4.0 << dune;
    // Place markers in the title must survive. Filling a pattern with chained arg() calls could
    // put the number into the title's own %1.
    QTest::newRow("markers in title") << QStringLiteral("Report %1 of %2") << saga << 3.0
                                      << QStringLiteral("Report %1 of %2 #3");
    // The separating space stays even though there is no title in front of it.
    QTest::newRow("empty title") << QString() << saga << 2.0 << QStringLiteral(" #2");
}

void ItemDelegatesTest::seriesLabels()
{
    QFETCH(QString, title);
    QFETCH(QString, series);
    QFETCH(double, index);
    QFETCH(QString, label);
    QCOMPARE(seriesLabel(title, series, index), label);
}

// At 1256 x 1026, the box of 300 x 100 holds the picture at about 122.4 x 100, leaving some 89
// pixels on either side. The box of 100 x 300 holds it at about 100 x 81.7, leaving some 109 above
// and below.
void ItemDelegatesTest::tagIconFitsAndCentres_data()
{
    QTest::addColumn<QRectF>("rect");
    // The picture is 1256 x 1026: a wide box leaves room left and right,
    // a tall box above and below.
    QTest::newRow("wide") << QRectF(0, 0, 300, 100);
    QTest::newRow("tall") << QRectF(0, 0, 100, 300);
    QTest::newRow("offset, fractional") << QRectF(20.5, 10.25, 187, 240);
}

// Works out where the picture should land from its size and the box, then compares the bounding
// box of what was really drawn with that.
void ItemDelegatesTest::tagIconFitsAndCentres()
{
    QFETCH(QRectF, rect);
    // Starts transparent so that inkBounds() can find the picture by alpha, and is large enough
    // for the longest box side of 300.
    QImage image(360, 360, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&image);
        drawTagIcon(&painter, rect);
    }
    const QSizeF fitted = QSizeF(tagPixmap().size()).scaled(rect.size(), Qt::KeepAspectRatio);
    const QRectF expected(rect.center().x() - fitted.width() / 2, rect.center().y() - fitted.height() / 2,
                          fitted.width(), fitted.height());
    // The ink of the picture itself, mapped into the expected rectangle.
    const QImage source = tagPixmap().toImage();
    // The picture's own transparent margin, if it has one, would shift the visible edges, so ink
    // is compared with ink and not with the edges of the scaled rectangle.
    const QRect sourceInk = inkBounds(source);
    // One factor serves both axes because the fitted size keeps the aspect ratio.
    const qreal scale = expected.width() / source.width();
    const QRectF expectedInk(expected.left() + sourceInk.left() * scale, expected.top() + sourceInk.top() * scale,
                             sourceInk.width() * scale, sourceInk.height() * scale);
    const QRect ink = inkBounds(image);
    QVERIFY(ink.isValid());
    // Two pixels of slack absorb smooth scaling and fractional positions. The calls add 1 to
    // right() and bottom() because QRect counts the last pixel as inside, while QRectF gives the
    // edge after it.
    const auto near = [](qreal a, qreal b) { return qAbs(a - b) <= 2.0; };
    QVERIFY2(near(ink.left(), expectedInk.left()) && near(ink.right() + 1, expectedInk.right())
                 && near(ink.top(), expectedInk.top()) && near(ink.bottom() + 1, expectedInk.bottom()),
             qPrintable(QStringLiteral("ink (%1,%2 %3x%4), expected (%5,%6 %7x%8)")
                            .arg(ink.left()).arg(ink.top()).arg(ink.width()).arg(ink.height())
                            .arg(expectedInk.left()).arg(expectedInk.top()).arg(expectedInk.width())
                            .arg(expectedInk.height())));
}

// A null painter must be survived, and a box with zero width or negative height must leave the
// image untouched.
void ItemDelegatesTest::tagIconIgnoresNothingToPaintOn()
{
    drawTagIcon(nullptr, QRectF(0, 0, 100, 100));
    QImage image(50, 50, QImage::Format_ARGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    drawTagIcon(&painter, QRectF(10, 10, 0, 40));
    drawTagIcon(&painter, QRectF(10, 10, 40, -5));
    // Ends painting before the image is read back.
    painter.end();
    QVERIFY(isBlank(image));
}

// A view hands one painter to its delegate for item after item, so a leaked pen, font or hint
// would change the next item. The book has a cover, tags, series and date so that the list's lines
// are all drawn, and the tag row takes the path that draws the tag picture.
void ItemDelegatesTest::painterStateRestored()
{
    BookModel model;
    BookRecord b = book(QStringLiteral("Dune"));
    b.series = QStringLiteral("Dune Saga");
    b.seriesIndex = 1;
    b.tags = QStringLiteral("sf");
    b.timestamp = QStringLiteral("2023-05-01T10:20:30+00:00");
    model.setBooks({b});
    model.applyCovers({{b.path, solid(QSize(100, 150), kRed)}});
    BookModel tags;
    tags.setGroups({QStringLiteral("sf")}, {QStringLiteral("3 books")}, {7}, {QStringLiteral("b/1")}, true);

    const TileDelegate tile;
    const ListDelegate list;
    for (const QModelIndex &index : {model.index(0), tags.index(0)}) {
        // The casts give both list entries the same pointer type; without them the braced list has
        // no single element type to deduce.
        for (const QStyledItemDelegate *delegate : {static_cast<const QStyledItemDelegate *>(&tile),
                                                    static_cast<const QStyledItemDelegate *>(&list)}) {
            // Left unfilled because this test reads the painter's state, not the pixels.
            QImage image(700, 400, QImage::Format_ARGB32);
            QPainter painter(&image);
            // 13 points differs from the 10 of the option's font, so a delegate that left the
            // option's font set would be noticed.
            const QFont font = viewFont(13);
            painter.setFont(font);
            painter.setPen(QPen(Qt::blue, 3));
            painter.setBrush(Qt::yellow);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            // The hover state makes the background fill run too, so its effect on pen and brush is
            // covered.
            delegate->paint(&painter, optionFor(QSize(600, 300), QStyle::State_MouseOver), index);
            QCOMPARE(painter.font(), font);
            QCOMPARE(painter.pen(), QPen(Qt::blue, 3));
            QCOMPARE(painter.brush(), QBrush(Qt::yellow));
            QVERIFY(!painter.testRenderHint(QPainter::SmoothPixmapTransform));
        }
    }
}

// The state travels as an int, which QFETCH handles without registering a type, and is turned back
// into QStyle::State in the test. Selection and focus expect the plain background, and selection
// combined with hover must look like hover alone.
void ItemDelegatesTest::hoverIsTheOnlyStateShown_data()
{
    QTest::addColumn<bool>("tile");
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("corner");
    const int enabled = QStyle::State_Enabled;
    for (bool tile : {true, false}) {
        const char *kind = tile ? "tile, " : "list, ";
        QTest::addRow("%splain", kind) << tile << enabled << kBackground;
        QTest::addRow("%shover", kind) << tile << (enabled | QStyle::State_MouseOver) << kHover;
        QTest::addRow("%sselected", kind) << tile << (enabled | QStyle::State_Selected) << kBackground;
        QTest::addRow("%sfocus", kind) << tile << (enabled | QStyle::State_HasFocus) << kBackground;
        QTest::addRow("%sselected and hover", kind)
            << tile << (enabled | QStyle::State_Selected | QStyle::State_MouseOver) << kHover;
    }
}

void ItemDelegatesTest::hoverIsTheOnlyStateShown()
{
    QFETCH(bool, tile);
    QFETCH(int, state);
    QFETCH(QColor, corner);
    BookModel model;
    model.setBooks({book(QStringLiteral("Dune"))});
    const QStyle::State s(state);
    const QImage image = tile ? paintTile(model.index(0), s) : paintRow(model.index(0), s);
    // Must match the sizes used by paintTile() and paintRow(), or the corner checks look at the
    // wrong pixels.
    const QSize size = tile ? QSize(200, 300) : QSize(kListWidth, 196);
    // The whole item is filled, and nothing outside it.
    QCOMPARE(at(image, 1, 1), corner);
    // The last pixel inside the item, (199, 299) for a tile; the checks below take the nearest
    // diagonal pixels outside it.
    QCOMPARE(at(image, size.width() - 1, size.height() - 1), corner);
    QCOMPARE(at(image, -1, -1), kBackground);
    QCOMPARE(at(image, size.width(), size.height()), kBackground);
}

// Uses a path other than the default so that the value carried by coverNeeded can be recognised as
// this book's path.
void ItemDelegatesTest::tileMissingCoverShowsPlaceholder()
{
    BookModel model;
    model.setBooks({book(QStringLiteral("Dune"), QStringLiteral("Frank Herbert/Dune (1)"))});
    // The spy has to exist before painting, since it records nothing emitted earlier.
    QSignalSpy asked(&model, &BookModel::coverNeeded);
    const QImage image = paintTile(model.index(0));

    // Painting is what asks the model for the cover.
    QVERIFY(asked.count() >= 1);
    QCOMPARE(asked.constFirst().constFirst().toString(), QStringLiteral("Frank Herbert/Dune (1)"));

    // The shaded box covers exactly (6, 4, 187, 240).
    QCOMPARE(at(image, 6, 4), kShaded);
    // The last pixel of the box: 6 + 187 - 1 = 192 and 4 + 240 - 1 = 243. The four checks after it
    // step one pixel outside on each side.
    QCOMPARE(at(image, 192, 243), kShaded);
    QCOMPARE(at(image, 5, 4), kBackground);
    QCOMPARE(at(image, 6, 3), kBackground);
    QCOMPARE(at(image, 193, 243), kBackground);
    QCOMPARE(at(image, 192, 244), kBackground);

    // "No cover" in gray in the middle of the box, nothing else in it.
    const QImage box = crop(image, QRect(6, 4, 187, 240));
    // The text must lie in rows 104 to 143, around the box's middle. The 90 rows at the top and at
    // the bottom of the box must be pure shading, and the ten rows between each pair of areas are
    // left unchecked as slack.
    const QImage middle = crop(image, QRect(6, 104, 187, 40));
    QVERIFY(!isBlank(middle, kShaded));
    QVERIFY(isBlank(crop(image, QRect(6, 4, 187, 90)), kShaded));
    QVERIFY(isBlank(crop(image, QRect(6, 154, 187, 90)), kShaded));
    const int dark = darkest(box);
    // The upper limit lies below the shade of 235, so there must be text, and the lower limit
    // rules out text in the black text colour.
    QVERIFY2(dark >= 140 && dark < 215, qPrintable(QString::number(dark)));
    const auto [left, right] = inkColumns(middle, kShaded);
    // Column 93 is the middle of the 187 pixel wide crop; three pixels allow for the uneven side
    // bearings of the glyphs.
    QVERIFY(qAbs((left + right) / 2 - 93) <= 3);
}

void ItemDelegatesTest::tileCoverFittedAndCentred_data()
{
    QTest::addColumn<QSize>("cover");
    QTest::addColumn<QRect>("drawn"); // item-relative; the rest of the box stays shaded
    // Centred on the box's centre point (99, 123) with whole-pixel halves, so a
    // cover of the full box height starts one row above the box.
    QTest::newRow("exact size") << QSize(187, 240) << QRect(6, 3, 187, 240);
    // 270 x 180 fits as 187 x 124.
    QTest::newRow("landscape") << QSize(270, 180) << QRect(6, 61, 187, 124);
    // 100 x 400 fits as 60 x 240.
    QTest::newRow("tall") << QSize(100, 400) << QRect(69, 3, 60, 240);
    // Small covers are scaled up to the box.
    QTest::newRow("small") << QSize(50, 80) << QRect(24, 3, 150, 240);
}

// Checks that the drawn area is solid red and that the pixel beyond the middle of each side is
// not, which pins down both size and place.
void ItemDelegatesTest::tileCoverFittedAndCentred()
{
    QFETCH(QSize, cover);
    QFETCH(QRect, drawn);
    BookModel model;
    model.setBooks({book(QStringLiteral("Dune"))});
    model.applyCovers({{QStringLiteral("b/1"), solid(cover, kRed)}});
    const QImage image = paintTile(model.index(0));

    QVERIFY(isBlank(crop(image, drawn), kRed));
    const QRect box(6, 4, 187, 240);
    for (const QPoint &p : {QPoint(drawn.left() - 1, drawn.center().y()), QPoint(drawn.right() + 1, drawn.center().y()),
                            QPoint(drawn.center().x(), drawn.top() - 1), QPoint(drawn.center().x(), drawn.bottom() + 1)}) {
        // What surrounds the cover depends on the side. For the exact size the pixel above is row
        // 2, outside the box and white, while the one below is row 243, still inside the box and
        // shaded.
        const QColor expected = box.contains(p) ? kShaded : kBackground;
        QCOMPARE(at(image, p.x(), p.y()), expected);
    }
}

// The probe at (99, 50) lies in the part of the box that the placeholder text leaves free, so it
// shows plain shading before the cover comes and red after it.
void ItemDelegatesTest::tileCoverArrivesLater()
{
    BookModel model;
    model.setBooks({book(QStringLiteral("Dune"))});
    const QImage before = paintTile(model.index(0));
    QCOMPARE(at(before, 99, 50), kShaded);

    // Created after the first paint so that the count covers the cover's arrival alone. The single
    // dataChanged is what tells a view to repaint the row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.applyCovers({{QStringLiteral("b/1"), solid(QSize(187, 240), kRed)}});
    QCOMPARE(changed.count(), 1);
    const QImage after = paintTile(model.index(0));
    QCOMPARE(at(after, 99, 50), kRed);
    QCOMPARE(at(after, 99, 123), kRed); // the placeholder text is gone
}

// A tag row never asks for a cover, and its picture is drawn into the same box that a book's cover
// would use.
void ItemDelegatesTest::tileTagRowShowsTagPicture()
{
    BookModel model;
    model.setGroups({QStringLiteral("Science Fiction")}, {QStringLiteral("12 books")}, {4},
                    {QStringLiteral("b/1")}, true);
    // Even a cover held for the row's key is not used for a tag.
    model.applyCovers({{QStringLiteral("b/1"), solid(QSize(187, 240), kRed)}});
    QSignalSpy asked(&model, &BookModel::coverNeeded);
    const QImage image = paintTile(model.index(0));
    QCOMPARE(asked.count(), 0);

    const QRect box(6, 4, 187, 240);
    // Equality over the whole box also proves that there is no shading behind the picture; the
    // next check makes sure that two blank areas were not compared.
    QCOMPARE(crop(image, box), crop(tagAlone(QSize(200, 300), QRectF(box)), box));
    QVERIFY(!isBlank(crop(image, box)));
    // No shading around the picture; the caption still shows name and subtitle.
    QCOMPARE(at(image, 7, 5), kBackground);
    // The name occupies rows 246 to 279 and the subtitle rows 282 to 297, the same places as a
    // book's title and author.
    QVERIFY(!isBlank(crop(image, QRect(0, 246, 200, 34))));
    QVERIFY(!isBlank(crop(image, QRect(0, 282, 200, 16))));
}

void ItemDelegatesTest::tileCaptionUsesSeriesLabel_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("series");
    QTest::addColumn<double>("index");
    QTest::addColumn<QString>("shown");
    QTest::newRow("numbered") << QStringLiteral("Dune") << QStringLiteral("Dune Saga") << 2.0 << QStringLiteral("Dune #2");
    QTest::newRow("fraction") << QStringLiteral("Dune") << QStringLiteral("Dune Saga") << 2.5 << QStringLiteral("Dune #2.5");
    QTest::newRow("markers") << QStringLiteral("Report %1") << QStringLiteral("S") << 3.0 << QStringLiteral("Report %1 #3");
    QTest::newRow("no index") << QStringLiteral("Dune") << QStringLiteral("Dune Saga") << 0.0 << QStringLiteral("Dune");
}

// Paints two books, one with series and index and one whose plain title is already the expected
// text. Equal captions show the label is used without the test having to read glyphs.
void ItemDelegatesTest::tileCaptionUsesSeriesLabel()
{
    QFETCH(QString, title);
    QFETCH(QString, series);
    QFETCH(double, index);
    QFETCH(QString, shown);
    BookModel model;
    BookRecord withSeries = book(title);
    withSeries.series = series;
    withSeries.seriesIndex = index;
    model.setBooks({withSeries, book(shown)});
    const QRect caption(0, 246, 200, 34);
    const QImage a = crop(paintTile(model.index(0)), caption);
    // Without this, two empty captions would pass as equal.
    QVERIFY(!isBlank(a));
    QCOMPARE(a, crop(paintTile(model.index(1)), caption));
}

void ItemDelegatesTest::tileTitleWrapsWithinItsBox()
{
    BookModel model;
    model.setBooks({book(QStringLiteral("The Very Long Title of a Book That Keeps Going On and On Through Many "
                                        "Lines Until It Cannot Fit"))});
    const QImage image = paintTile(model.index(0));
    // Several lines are used, and none spills below the 34-pixel box.
    QVERIFY(!isBlank(crop(image, QRect(0, 246, 200, 12))));
    // Ink both at the top of the box and 20 pixels further down means that the title takes more
    // than one line.
    QVERIFY(!isBlank(crop(image, QRect(0, 266, 200, 12))));
    QVERIFY(isBlank(crop(image, QRect(0, 244, 200, 2))));
    // The title in the palette's text colour, the author in gray below it.
    QVERIFY(darkest(crop(image, QRect(0, 246, 200, 34))) < 60);
    // Reaches from row 280 down to the tile's end. A black title line spilling out of its box
    // would bring the darkest value below 140, so this also guards the lower edge of the title.
    const int author = darkest(crop(image, QRect(0, 280, 200, 20)));
    QVERIFY2(author >= 140 && author < 230, qPrintable(QString::number(author)));
}

// The name is shortened using the view's font but drawn at 8 points, so a large view font cuts
// names that would fit as drawn. This pins that behaviour; measuring with the small font would
// break the test.
void ItemDelegatesTest::tileAuthorElidedWithViewMetrics()
{
    // At 16 points the author needs more than 196 pixels; at 8 points it would fit.
    const QFont big = viewFont(16);
    const QString author = QStringLiteral("Wolfgang Amadeus Mozart Jr.");
    // Metrics depend on the resolution of the paint device, so the 8 point widths are measured for
    // a QImage like the one painted on.
    QImage probe(1, 1, QImage::Format_ARGB32);
    QFont small = big;
    small.setPointSize(8);
    const int fullAt8 = QFontMetrics(small, &probe).horizontalAdvance(author);
    // These two checks confirm the premise with the font really in use: too wide at the view's
    // size, narrow enough at 8 points.
    QVERIFY(QFontMetrics(big).horizontalAdvance(author) > 196);
    QVERIFY(fullAt8 < 196);

    BookModel model;
    BookRecord longAuthor = book(QStringLiteral("Requiem"));
    longAuthor.author = author;
    BookRecord shortAuthor = book(QStringLiteral("Requiem"));
    shortAuthor.author = QStringLiteral("Ann Leckie");
    model.setBooks({longAuthor, shortAuthor});

    const QRect line(0, 282, 200, 16);
    const auto [left, right] = inkColumns(crop(paintTile(model.index(0), QStyle::State_Enabled, big), line));
    QVERIFY(left >= 0);
    // Cut to what 196 pixels hold at 16 points, then drawn at 8 points: about
    // half the width the whole name would take at 8 points.
    QVERIFY2(right - left < fullAt8 * 3 / 4, qPrintable(QStringLiteral("%1 of %2").arg(right - left).arg(fullAt8)));
    // Column 100 is the middle of the 200 pixel wide tile.
    QVERIFY(qAbs((left + right) / 2 - 100) <= 3); // centred

    const auto [l2, r2] = inkColumns(crop(paintTile(model.index(1), QStyle::State_Enabled, big), line));
    const int shortAt8 = QFontMetrics(small, &probe).horizontalAdvance(shortAuthor.author);
    // The short name comes out at its full 8 point width, which confirms the drawing size
    // independently of any cutting. Ink is slightly narrower than the advance, hence the slack.
    QVERIFY(qAbs((r2 - l2) - shortAt8) <= 3);
}

void ItemDelegatesTest::listLinesKeepTheirPlaces_data()
{
    QTest::addColumn<QString>("tags");
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("timestamp");
    // One flag per line from top to bottom, in the order in which the test lists its rectangles.
    QTest::addColumn<QList<bool>>("inked"); // title, author, tags, series, date

    const QString ts = QStringLiteral("2023-05-01T10:20:30+00:00");
    const QString sf = QStringLiteral("Science Fiction, Classics");
    const QString saga = QStringLiteral("Dune Saga");
    QTest::newRow("all lines") << sf << saga << ts << QList<bool>{true, true, true, true, true};
    QTest::newRow("no tags") << QString() << saga << ts << QList<bool>{true, true, false, true, true};
    QTest::newRow("no series") << sf << QString() << ts << QList<bool>{true, true, true, false, true};
    QTest::newRow("title and author only") << QString() << QString() << QString()
                                           << QList<bool>{true, true, false, false, false};
    // Ten characters of plain date are enough; no time part is needed.
    QTest::newRow("date only, plain") << QString() << QString() << QStringLiteral("2024-01-01")
                                      << QList<bool>{true, true, false, false, true};
    QTest::newRow("date too short") << QString() << QString() << QStringLiteral("2023-05")
                                    << QList<bool>{true, true, false, false, false};
    // Long enough to hold a date, but its start does not parse as one, so length alone must not
    // decide.
    QTest::newRow("not a date") << QString() << QString() << QStringLiteral("yesterday at noon")
                                << QList<bool>{true, true, false, false, false};
    // Has the right shape but names an impossible month, so the line stays empty.
    QTest::newRow("month 13") << QString() << QString() << QStringLiteral("2023-13-01T00:00:00")
                              << QList<bool>{true, true, false, false, false};
}

// A missing line leaves its place empty and the lines below it do not move up. The rectangles
// checked here cover the text column over the full row height of 196 without a gap.
void ItemDelegatesTest::listLinesKeepTheirPlaces()
{
    QFETCH(QString, tags);
    QFETCH(QString, series);
    QFETCH(QString, timestamp);
    QFETCH(QList<bool>, inked);
    BookModel model;
    BookRecord b = book(QStringLiteral("Dune"));
    b.tags = tags;
    b.series = series;
    b.seriesIndex = 1;
    b.timestamp = timestamp;
    model.setBooks({b});
    const QImage image = paintRow(model.index(0));

    const int textWidth = kListWidth - 205;
    // Title at rows 78 to 99, author 100 to 117, then a gap of four rows, tags 122 to 139, series
    // 140 to 157 and date 158 to 175. A change to the delegate's layout needs the same change here
    // and in the other list tests.
    const QList<QRect> lines{QRect(196, 78, textWidth, 22), QRect(196, 100, textWidth, 18),
                             QRect(196, 122, textWidth, 18), QRect(196, 140, textWidth, 18),
                             QRect(196, 158, textWidth, 18)};
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(isBlank(crop(image, lines.at(i))) != inked.at(i), qPrintable(QStringLiteral("line %1").arg(i)));
    // Nothing between or around the lines.
    QVERIFY(isBlank(crop(image, QRect(196, 0, textWidth, 78))));
    QVERIFY(isBlank(crop(image, QRect(196, 118, textWidth, 4))));
    QVERIFY(isBlank(crop(image, QRect(196, 176, textWidth, 20))));
}

void ItemDelegatesTest::listLinesShowTheRightText()
{
    // Lines of one font and height look the same wherever they sit, so each
    // line is compared with a known text drawn on the tags line.
    const QString ts = QStringLiteral("2023-05-01T10:20:30+00:00");
    BookModel model;
    BookRecord full = book(QStringLiteral("Dune"));
    full.series = QStringLiteral("Dune Saga");
    full.seriesIndex = 2;
    full.timestamp = ts;
    // Has the expected title as plain text and the series name as tags, so one row supplies the
    // reference for two lines.
    BookRecord seriesAsTags = book(QStringLiteral("Dune #2"));
    seriesAsTags.tags = QStringLiteral("Dune Saga");
    BookRecord dateAsTags = book(QStringLiteral("x"));
    dateAsTags.tags = QStringLiteral("Added 2023-05-01");
    model.setBooks({full, seriesAsTags, dateAsTags});

    const QImage a = paintRow(model.index(0));
    const QImage b = paintRow(model.index(1));
    const QImage c = paintRow(model.index(2));
    const int w = kListWidth - 205;
    QCOMPARE(crop(a, QRect(196, 78, w, 22)), crop(b, QRect(196, 78, w, 22)));   // title with number
    // Row 140 of one image is compared with row 122 of the other; this works because crop() drops
    // the position. The number belongs to the title and must not appear after the series name.
    QCOMPARE(crop(a, QRect(196, 140, w, 18)), crop(b, QRect(196, 122, w, 18))); // series name alone
    QCOMPARE(crop(a, QRect(196, 158, w, 18)), crop(c, QRect(196, 122, w, 18))); // the date added
}

void ItemDelegatesTest::listCoverPlacement_data()
{
    QTest::addColumn<QSize>("image"); // as the core sends it; the model scales it to a height of 180
    QTest::addColumn<QRect>("drawn");
    // 120 x 240 becomes 90 x 180 and is centred in the 180 wide area that starts at 8: 8 + (180 -
    // 90) / 2 = 53.
    QTest::newRow("portrait") << QSize(120, 240) << QRect(53, 8, 90, 180);
    // Already 180 high but 270 wide, so it is squeezed to 180 x 180 without keeping its
    // proportions, unlike in the tile.
    QTest::newRow("landscape squeezed") << QSize(270, 180) << QRect(8, 8, 180, 180);
    QTest::newRow("square") << QSize(500, 500) << QRect(8, 8, 180, 180);
}

void ItemDelegatesTest::listCoverPlacement()
{
    QFETCH(QSize, image);
    QFETCH(QRect, drawn);
    BookModel model;
    model.setBooks({book(QStringLiteral("Dune"))});
    model.applyCovers({{QStringLiteral("b/1"), solid(image, kRed)}});
    const QImage row = paintRow(model.index(0));
    QVERIFY(isBlank(crop(row, drawn), kRed));
    // The pixels next to the cover are plain background on each side: the list draws no shaded box
    // behind it, not even where a narrow cover leaves room.
    QCOMPARE(at(row, drawn.left() - 1, drawn.center().y()), kBackground);
    QCOMPARE(at(row, drawn.right() + 1, drawn.center().y()), kBackground);
    QCOMPARE(at(row, drawn.center().x(), drawn.top() - 1), kBackground);
    QCOMPARE(at(row, drawn.center().x(), drawn.bottom() + 1), kBackground);
}

// The list leaves the cover area empty where the tile shows a placeholder, but painting still has
// to request the cover.
void ItemDelegatesTest::listMissingCoverDrawsNothing()
{
    BookModel model;
    model.setBooks({book(QStringLiteral("Dune"))});
    QSignalSpy asked(&model, &BookModel::coverNeeded);
    const QImage row = paintRow(model.index(0));
    QVERIFY(asked.count() >= 1);
    QVERIFY(isBlank(crop(row, QRect(0, 0, 196, 196))));
}

void ItemDelegatesTest::listTagRowShowsTagPicture()
{
    BookModel model;
    model.setGroups({QStringLiteral("Science Fiction")}, {QStringLiteral("12 books")}, {4},
                    {QStringLiteral("b/1")}, true);
    QSignalSpy asked(&model, &BookModel::coverNeeded);
    const QImage row = paintRow(model.index(0));
    QCOMPARE(asked.count(), 0);
    const QRect area(0, 0, 196, 196);
    // The tag picture gets the full row height of 196, while covers use 180 starting at row 8.
    // Both areas are centred on row 98.
    QCOMPARE(crop(row, area), crop(tagAlone(QSize(kListWidth, 196), QRectF(8, 0, 180, 196)), area));
    QVERIFY(!isBlank(crop(row, area)));
    QVERIFY(!isBlank(crop(row, QRect(196, 78, kListWidth - 205, 22))));
    QVERIFY(!isBlank(crop(row, QRect(196, 100, kListWidth - 205, 18))));
}

void ItemDelegatesTest::listTextElidedInsideItsColumn()
{
    BookModel model;
    // A run of one letter has no place to break, so the text can be kept inside the column only by
    // cutting it.
    BookRecord b = book(QString(300, u'W'));
    b.author = QString(300, u'M');
    b.tags = QString(300, u'T');
    b.series = QString(300, u'S');
    model.setBooks({b});
    const QImage row = paintRow(model.index(0));
    const int right = kListWidth - 9; // the column ends 9 pixels inside the row
    for (int top : {78, 100, 122, 140}) {
        // Cropped from the row's left edge to 20 pixels past its right edge so that spilling
        // either way shows. The left check relies on the cover area being blank, which holds
        // because this book has no cover.
        const auto [left, last] = inkColumns(crop(row, QRect(0, top, kListWidth + 20, 18)));
        QVERIFY2(left >= 196 && last < right, qPrintable(QStringLiteral("line at %1: %2..%3").arg(top).arg(left).arg(last)));
        // The text must reach past column 561 of a column that ends at 590, so cutting far too
        // early fails as well.
        QVERIFY(last > right - 30); // filled up to the ellipsis
    }
}

// Black text has to come out below 60 and gray text from 140 up. The wide gap between the limits
// leaves room for antialiasing, and the upper limit of 230 fails a line that drew nothing on
// white.
void ItemDelegatesTest::listTitleInTextColourOthersGray()
{
    BookModel model;
    BookRecord b = book(QStringLiteral("Dune"));
    b.tags = QStringLiteral("Science Fiction");
    b.series = QStringLiteral("Dune Saga");
    b.timestamp = QStringLiteral("2023-05-01");
    model.setBooks({b});
    const QImage row = paintRow(model.index(0));
    const int w = kListWidth - 205;
    QVERIFY(darkest(crop(row, QRect(196, 78, w, 22))) < 60);
    for (int top : {100, 122, 140, 158}) {
        const int dark = darkest(crop(row, QRect(196, top, w, 18)));
        QVERIFY2(dark >= 140 && dark < 230, qPrintable(QStringLiteral("line at %1: %2").arg(top).arg(dark)));
    }
}

// Supplies main() with the application object that pixmaps and fonts need. The moc output is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ItemDelegatesTest)
#include "item_delegates_test.moc"
