#!/usr/bin/env python3
"""Writes the seed corpora of the core's fuzz targets (corpus/<target>/).

The seeds are kept in the repository; run this again only to change them.
Archives come from the EPUB tests' make_test_zip.py (python's zipfile, 7-Zip,
zstd, zip), images from the vips command and by hand (BMP, ICO), databases
from python's sqlite3. Each corpus holds valid samples and a few broken ones.
"""

import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
MAKE_TEST_ZIP = os.path.join(HERE, "..", "tests", "epub", "make_test_zip.py")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# --- EPUB ------------------------------------------------------------------

CONTAINER = (b'<?xml version="1.0"?>\n<container version="1.0" '
             b'xmlns="urn:oasis:names:tc:opendocument:xmlns:container">\n<rootfiles>\n'
             b'<rootfile full-path="%s" media-type="application/oebps-package+xml"/>\n'
             b'</rootfiles>\n</container>\n')


def package(metadata, items):
    return (b"<?xml version='1.0' encoding='utf-8'?>\n"
            b'<package xmlns="http://www.idpf.org/2007/opf" version="2.0">\n<metadata>\n'
            + metadata + b"\n</metadata>\n<manifest>\n" + items +
            b'\n<item id="text" href="text.xhtml" media-type="application/xhtml+xml"/>\n'
            b"</manifest>\n</package>\n")


OPF_META = package(b'<meta name="cover" content="img"/>',
                   b'<item id="img" href="images/c.jpg" media-type="image/jpeg"/>')
OPF_PROPERTY = package(b"", b'<item id="c" href="c.png" properties="cover-image"/>')
OPF_FALLBACK = package(b"", b'<item href="Cover.gif" id="x"/>')
# Repeated enough that the Deflate64 stream refers back further than 32 KiB.
COVER = bytes(range(256)) * 8


def pack(out, method, entries):
    sources = out + ".sources"
    os.makedirs(sources)
    for index, (_, data) in enumerate(entries):
        with open(os.path.join(sources, str(index)), "wb") as f:
            f.write(data)
    subprocess.run([sys.executable, MAKE_TEST_ZIP, "build", out, method, sources,
                    *[name for name, _ in entries]], check=True)
    shutil.rmtree(sources)


def epub_entries(opf_name=b"OEBPS/content.opf", opf=OPF_META, cover_name="OEBPS/images/c.jpg"):
    return [("META-INF/container.xml", CONTAINER % opf_name), (opf_name.decode(), opf),
            (cover_name, COVER)]


def epubs(work):
    made = {}
    for method in ["stored", "deflate", "deflate-descriptor", "bzip2", "lzma", "xz", "zstd",
                   "deflate64", "zipcrypto"]:
        out = os.path.join(work, method + ".epub")
        if method in ["xz", "deflate64", "zipcrypto"]:
            # 7-Zip stores the small texts whatever it is asked: only the cover
            # is sure to come out with the method.
            pack(out, "stored", epub_entries()[:2])
            pack(out, method, epub_entries()[2:])
        else:
            pack(out, method, epub_entries())
        made[method] = read(out)
        write("epub_cover", method + ".epub", made[method])
    # 7-Zip's PPMd, which make_test_zip.py has no name for.
    staged = os.path.join(work, "ppmd")
    for name, data in epub_entries():
        path = os.path.join(staged, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    out = os.path.join(work, "ppmd.epub")
    subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", out, "META-INF", "OEBPS"], cwd=staged,
                   check=True, stdout=subprocess.DEVNULL)
    write("epub_cover", "ppmd.epub", read(out))

    out = os.path.join(work, "root-opf.epub")
    pack(out, "deflate", epub_entries(b"content.opf", OPF_PROPERTY, "c.png"))
    write("epub_cover", "property-cover.epub", read(out))
    out = os.path.join(work, "fallback.epub")
    pack(out, "stored", epub_entries(b"p.opf", OPF_FALLBACK, "Cover.gif"))
    write("epub_cover", "fallback-cover.epub", read(out))

    # Broken: cut short, a CRC bit flipped, no container, the cover missing.
    write("epub_cover", "truncated.epub", made["deflate"][: len(made["deflate"]) // 2])
    out = os.path.join(work, "bad-crc.epub")
    shutil.copy(os.path.join(work, "deflate64.epub"), out)
    subprocess.run([sys.executable, MAKE_TEST_ZIP, "flip-crc", out, "OEBPS/images/c.jpg"],
                   check=True)
    write("epub_cover", "bad-crc-deflate64.epub", read(out))
    out = os.path.join(work, "no-container.epub")
    pack(out, "stored", epub_entries()[1:])
    write("epub_cover", "no-container.epub", read(out))
    out = os.path.join(work, "no-cover.epub")
    pack(out, "deflate", epub_entries()[:2])
    write("epub_cover", "no-cover.epub", read(out))
    return made["deflate64"]


def deflate64_streams(archive):
    """The raw streams of every Deflate64 entry of the archive, and some of our own."""
    end = archive.rfind(b"PK\x05\x06")
    count, _, directory = struct.unpack_from("<HII", archive, end + 10)
    at = directory
    for index in range(count):
        method, = struct.unpack_from("<H", archive, at + 10)
        packed, = struct.unpack_from("<I", archive, at + 20)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", archive, at + 28)
        local, = struct.unpack_from("<I", archive, at + 42)
        if method == 9:
            local_name, local_extra = struct.unpack_from("<HH", archive, local + 26)
            start = local + 30 + local_name + local_extra
            write("deflate64", f"7z-entry-{index}.bin", archive[start:start + packed])
        at += 46 + name_len + extra_len + comment_len
    # Plain Deflate is Deflate64 as long as it avoids length code 285.
    for level, data in [(0, b"stored block"), (1, b"fixed codes " * 3), (9, COVER[:700])]:
        compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
        write("deflate64", f"zlib-level{level}.bin", compressor.compress(data) + compressor.flush())
    write("deflate64", "reserved-block-type.bin", b"\x07")
    write("deflate64", "empty.bin", b"")


def package_texts():
    write("epub_package", "container.xml", CONTAINER % b"OEBPS/content.opf")
    write("epub_package", "meta-cover.opf", OPF_META)
    write("epub_package", "property-cover.opf", OPF_PROPERTY)
    write("epub_package", "fallback-cover.opf", OPF_FALLBACK)
    write("epub_package", "unclosed.opf", b'<item id="a" href="b\n<meta name="cover" content="')
    write("epub_package", "no-gt.opf", b'<item href="x" id="y" <item id="z" href="')


# --- Images ----------------------------------------------------------------

def vips_image(work, suffix):
    out = os.path.join(work, "image" + suffix)
    subprocess.run(["vips", "xyz", out, "24", "16"], check=True)
    return read(out)


def bmp_file(bits, width, height, compression=0, pixels=b"", palette=b"", masks=b""):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels),
                         2835, 2835, len(palette) // 4, 0)
    offset = 14 + len(header) + len(masks) + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + masks +
            palette + pixels)


def bmps():
    grey = b"".join(bytes([i, i, i, 0]) for i in range(0, 256, 17))
    samples = {
        "rgb24.bmp": bmp_file(24, 3, 2, pixels=bytes(range(9)) + bytes(3) + bytes(range(9, 18)) + bytes(3)),
        "pal4.bmp": bmp_file(4, 5, 2, pixels=b"\x01\x23\x40\x00" * 2, palette=grey),
        "pal1-topdown.bmp": bmp_file(1, 9, -2, pixels=b"\xaa\x80\0\0\x55\x00\0\0",
                                     palette=grey[:8]),
        "rle8.bmp": bmp_file(8, 4, 3, 1, b"\x03\x01\x00\x00\x00\x03\x02\x05\x06\x00"
                             b"\x00\x02\x01\x01\x00\x01", grey),
        "rle4.bmp": bmp_file(4, 6, 2, 2, b"\x06\x12\x00\x00\x00\x05\x34\x56\x70\x00"
                             b"\x00\x01", grey),
        "bitfields16.bmp": bmp_file(16, 2, 2, 3, b"\x1f\x00\xe0\x07" * 2,
                                    masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)),
        "rgb32.bmp": bmp_file(32, 2, 1, pixels=b"\x10\x20\x30\xff\x40\x50\x60\xff"),
        "truncated.bmp": bmp_file(24, 50, 50, pixels=bytes(30)),
    }
    for name, data in samples.items():
        write("bmp_decode", name, data)
    return samples


def ico_file(images):
    """An icon file with (side, bits, data) images."""
    entries, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for side, bits, data in images:
        entries += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, bits, len(data),
                               offset + len(blobs))
        blobs += data
    return struct.pack("<HHH", 0, 1, len(images)) + entries + blobs


def icon_bitmap(side):
    """A 24-bit icon image: its height counts the mask rows too."""
    stride = (side * 3 + 3) // 4 * 4
    mask_stride = (side + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 24, 0, 0, 0, 0, 0, 0)
    return header + bytes(stride * side) + bytes(mask_stride * side)


def images(work, bmp_samples):
    png = vips_image(work, ".png")
    formats = {
        "tiny.jpg": vips_image(work, ".jpg"),
        "tiny.png": png,
        "tiny.gif": vips_image(work, ".gif"),
        "tiny.webp": vips_image(work, ".webp"),
        "tiny.tif": vips_image(work, ".tif"),
        "rgb24.bmp": bmp_samples["rgb24.bmp"],
        "rle8.bmp": bmp_samples["rle8.bmp"],
        "bitmap.ico": ico_file([(4, 24, icon_bitmap(4)), (2, 24, icon_bitmap(2))]),
        "png.ico": ico_file([(24, 32, png)]),
    }
    formats["truncated.jpg"] = formats["tiny.jpg"][: len(formats["tiny.jpg"]) // 2]
    formats["not-an-image.bin"] = b"GIF89a" + bytes(8)
    for name, data in formats.items():
        write("cover_resize", name, data)
    for name in ["bitmap.ico", "png.ico"]:
        write("bmp_decode", name, formats[name])


# --- metadata.db -----------------------------------------------------------

SCHEMA = """
PRAGMA page_size = 512;
CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, sort TEXT, author_sort TEXT,
  timestamp TIMESTAMP, pubdate TIMESTAMP, series_index REAL, path TEXT, has_cover BOOL,
  last_modified TIMESTAMP);
CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT, sort TEXT);
CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER, author INTEGER);
CREATE TABLE series (id INTEGER PRIMARY KEY, name TEXT, sort TEXT);
CREATE TABLE books_series_link (id INTEGER PRIMARY KEY, book INTEGER, series INTEGER);
CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE books_tags_link (id INTEGER PRIMARY KEY, book INTEGER, tag INTEGER);
CREATE TABLE publishers (id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE books_publishers_link (id INTEGER PRIMARY KEY, book INTEGER, publisher INTEGER);
CREATE TABLE comments (id INTEGER PRIMARY KEY, book INTEGER, text TEXT);
CREATE TABLE identifiers (id INTEGER PRIMARY KEY, book INTEGER, type TEXT, val TEXT);
"""

ROWS = """
INSERT INTO books VALUES (1, 'Dune', 'Dune', 'Herbert, Frank', '2024-01-02 03:04:05+00:00',
  '1965-08-01 00:00:00+00:00', 1.0, 'Frank Herbert/Dune (1)', 1, '2024-01-02');
INSERT INTO books VALUES (2, 'Mort', 'Mort', 'Pratchett, Terry', '2024-02-03', '1987-11-12',
  4.5, 'Terry Pratchett/Mort (2)', 0, '2024-02-03');
INSERT INTO authors VALUES (1, 'Frank Herbert', 'Herbert, Frank'), (2, 'Terry Pratchett',
  'Pratchett, Terry');
INSERT INTO books_authors_link VALUES (1, 1, 1), (2, 2, 2);
INSERT INTO series VALUES (1, 'Dune', 'Dune'), (2, 'Discworld', 'Discworld');
INSERT INTO books_series_link VALUES (1, 1, 1), (2, 2, 2);
INSERT INTO tags VALUES (1, 'Fiction'), (2, 'Fantasy');
INSERT INTO books_tags_link VALUES (1, 1, 1), (2, 2, 1), (3, 2, 2);
INSERT INTO publishers VALUES (1, 'Chilton');
INSERT INTO books_publishers_link VALUES (1, 1, 1);
INSERT INTO comments VALUES (1, 1, '<p>Spice &amp; sand</p>');
INSERT INTO identifiers VALUES (1, 1, 'isbn', '9780441013593');
"""


def database(work, name, sql):
    path = os.path.join(work, name)
    connection = sqlite3.connect(path)
    connection.executescript(sql)
    connection.commit()
    connection.close()
    return read(path)


def databases(work):
    valid = database(work, "valid.db", SCHEMA + ROWS)
    write("metadata_db", "valid.db", valid)
    write("metadata_db", "empty-tables.db", database(work, "empty.db", SCHEMA))
    write("metadata_db", "no-tables.db", database(work, "none.db", "PRAGMA page_size = 512;"
                                                  "CREATE TABLE other(x); INSERT INTO other "
                                                  "VALUES (1);"))
    # Values of the wrong kind: NULLs, blobs, integers and invalid UTF-8 for
    # texts, a series index beyond single precision, the largest id.
    write("metadata_db", "odd-types.db", database(
        work, "odd.db", SCHEMA + ROWS + "INSERT INTO books VALUES (3, NULL, NULL, NULL, NULL, "
        "NULL, 1e300, NULL, NULL, NULL); INSERT INTO books_authors_link VALUES (3, 3, 2); "
        "UPDATE books SET title = x'ff00fe', path = 7 WHERE id = 1; UPDATE authors SET name = "
        "x'c3' WHERE id = 2; UPDATE books SET id = 9223372036854775807 WHERE id = 2;"))
    write("metadata_db", "truncated.db", valid[: len(valid) // 3])
    write("metadata_db", "header-only.db", valid[:100])


def main():
    if os.path.isdir(CORPUS):
        for target in ["epub_cover", "epub_package", "deflate64", "cover_resize", "bmp_decode",
                       "metadata_db"]:
            shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
    work = tempfile.mkdtemp()
    try:
        deflate64_streams(epubs(work))
        package_texts()
        images(work, bmps())
        databases(work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
