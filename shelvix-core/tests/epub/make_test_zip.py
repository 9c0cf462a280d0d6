#!/usr/bin/env python3
"""Builds and damages ZIP archives for the EPUB tests.

  build OUT METHOD SOURCES NAME...   entry NAME from the file SOURCES/<index>;
                                      appends when OUT exists (not for zstd)
  zeros OUT METHOD NAME SIZE         one entry of SIZE zero bytes, streamed
  flip-crc OUT NAME                  flips a CRC-32 bit in both headers of NAME
  set-size OUT NAME SIZE             rewrites NAME's uncompressed size in both headers

Methods: stored, deflate, deflate-descriptor (sizes after the data, as a
streaming writer leaves them), bzip2, lzma (python's zipfile); deflate64, xz
(7-Zip); zstd (written by hand around `zstd -19`); zipcrypto (`zip -P`).
Every entry is checked to have come out with the method asked for.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

METHOD_IDS = {
    "stored": 0, "deflate": 8, "deflate-descriptor": 8, "bzip2": 12, "lzma": 14,
    "deflate64": 9, "xz": 95, "zstd": 93,
}
ZIPFILE_TYPES = {
    "stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED,
    "deflate-descriptor": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}
SEVEN_ZIP_METHODS = {"deflate64": "Deflate64", "xz": "XZ"}
TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8")


def run(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, env=TOOL_ENV, **kwargs)


class Unseekable:
    """A file zipfile cannot seek in, so it writes data descriptors."""

    def __init__(self, f):
        self.f = f
        self.written = 0

    def write(self, data):
        self.written += len(data)
        return self.f.write(data)

    def tell(self):
        return self.written

    def flush(self):
        self.f.flush()


def with_zipfile(out, method, entries):
    info_of = lambda name: zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    if method == "deflate-descriptor":
        if os.path.exists(out):
            sys.exit("deflate-descriptor cannot append")
        with open(out, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w") as z:
            for name, data in entries:
                info = info_of(name)
                info.compress_type = zipfile.ZIP_DEFLATED
                with z.open(info, "w") as f:
                    f.write(data)
        return
    mode = "a" if os.path.exists(out) else "w"
    with zipfile.ZipFile(out, mode) as z:
        for name, data in entries:
            z.writestr(info_of(name), data, compress_type=ZIPFILE_TYPES[method])


def staged(entries):
    """A folder holding the entries under their names, for the command-line tools."""
    folder = tempfile.mkdtemp()
    for name, data in entries:
        parts = name.split("/")
        if name.startswith("/") or ".." in parts:
            sys.exit(f"cannot stage {name!r}")
        path = os.path.join(folder, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return folder


def with_tool(out, method, entries):
    folder = staged(entries)
    names = [name for name, _ in entries]
    try:
        if method == "zipcrypto":
            run(["zip", "-q", "-X", "-P", "pw", out, *names], cwd=folder)
        else:
            run(["7z", "a", "-tzip", f"-mm={SEVEN_ZIP_METHODS[method]}", "-mx=9", "-mcu=on",
                 out, *names], cwd=folder)
    finally:
        shutil.rmtree(folder)


def with_zstd(out, entries):
    if os.path.exists(out):
        sys.exit("zstd cannot append")
    local, central = b"", b""
    for name, data in entries:
        raw_name = name.encode()
        flags = 0x800 if not raw_name.isascii() else 0
        payload = subprocess.run(["zstd", "-19", "-q", "-c"], input=data, check=True,
                                 stdout=subprocess.PIPE).stdout
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, 93, 0, 0x5821, crc,
                             len(payload), len(data), len(raw_name), 0) + raw_name + payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, flags, 93, 0, 0x5821,
                               crc, len(payload), len(data), len(raw_name), 0, 0, 0, 0, 0,
                               offset) + raw_name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + end)
    run(["7z", "t", out])


def check_methods(out, method, names):
    infos = {info.filename: info for info in zipfile.ZipFile(out).infolist()}
    for name in names:
        info = infos[name]
        if method == "zipcrypto":
            ok = info.flag_bits & 1
        else:
            ok = info.compress_type == METHOD_IDS[method]
        if not ok:
            sys.exit(f"{name} came out with method {info.compress_type}, not {method}")


def build(out, method, sources, names):
    entries = []
    for index, name in enumerate(names):
        with open(os.path.join(sources, str(index)), "rb") as f:
            entries.append((name, f.read()))
    if method in ZIPFILE_TYPES:
        with_zipfile(out, method, entries)
    elif method == "zstd":
        with_zstd(out, entries)
    else:
        with_tool(out, method, entries)
    check_methods(out, method, names)


def zeros(out, method, name, size):
    chunk = bytes(1 << 20)
    if method in ("deflate", "stored"):
        with zipfile.ZipFile(out, "a" if os.path.exists(out) else "w") as z:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = ZIPFILE_TYPES[method]
            with z.open(info, "w", force_zip64=size >= 1 << 31) as f:
                for start in range(0, size, len(chunk)):
                    f.write(chunk[:min(len(chunk), size - start)])
    else:
        feed = subprocess.Popen(["head", "-c", str(size), "/dev/zero"], stdout=subprocess.PIPE)
        run(["7z", "a", "-tzip", f"-mm={SEVEN_ZIP_METHODS[method]}", "-mx=1", f"-si{name}", out],
            stdin=feed.stdout)
        feed.wait()
    check_methods(out, method, [name])


def headers_of(data, name):
    """Offsets of NAME's central and local headers."""
    end = data.rfind(b"PK\x05\x06")
    count, _, directory = struct.unpack_from("<HII", data, end + 10)
    at = directory
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        (local,) = struct.unpack_from("<I", data, at + 42)
        if data[at + 46:at + 46 + name_len] == name.encode():
            return at, local
        at += 46 + name_len + extra_len + comment_len
    sys.exit(f"no entry {name!r}")


def patch(out, name, change):
    with open(out, "rb") as f:
        data = bytearray(f.read())
    central, local = headers_of(bytes(data), name)
    change(data, central, local)
    with open(out, "wb") as f:
        f.write(data)


def flip_crc(data, central, local):
    data[local + 14] ^= 1
    data[central + 16] ^= 1


def main(argv):
    command = argv[1]
    if command == "build":
        build(argv[2], argv[3], argv[4], argv[5:])
    elif command == "zeros":
        zeros(argv[2], argv[3], argv[4], int(argv[5]))
    elif command == "flip-crc":
        patch(argv[2], argv[3], flip_crc)
    elif command == "set-size":
        size = int(argv[4])

        def set_size(data, central, local):
            struct.pack_into("<I", data, local + 22, size)
            struct.pack_into("<I", data, central + 24, size)

        patch(argv[2], argv[3], set_size)
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
