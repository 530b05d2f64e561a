#!/usr/bin/env python3
"""Writes the archive fixtures of the core tests into the folder given as the first argument.

Archives come from Python's zipfile, from Info-ZIP's zip (for encrypted items and for the
extended timestamps zip stores), from libarchive's bsdtar (names as the tar of Windows and macOS
writes them) and from the byte writer below, never from the service's own code.
Nothing here needs a terminal: the build runs it on machines that have none.
"""
import bz2
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

OUT = sys.argv[1]
FILE_MODE = 0o644 << 16
HUGE_MB = 32
PASSWORD = "secret"


class Cp1252Name(zipfile.ZipInfo):
    """An item whose name is stored in code page 1252, as Windows tools store it (zipfile would
    store a name beyond ASCII in UTF-8)."""

    def _encodeFilenameFlags(self):
        return self.filename.encode("cp1252"), self.flag_bits & ~0x800


def info(name, compress=zipfile.ZIP_STORED, system=3, attr=FILE_MODE, extra=b"", kind=zipfile.ZipInfo):
    zi = kind(name, date_time=(2020, 5, 17, 10, 20, 30))
    zi.compress_type = compress
    zi.create_system = system
    zi.external_attr = attr
    zi.extra = extra
    return zi


def write_zip(path, items):
    with zipfile.ZipFile(path, "w") as z:
        for zi, data in items:
            z.writestr(zi, data)


def pattern(n):
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(n))


def zip_bytes(items):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for zi, data in items:
            z.writestr(zi, data)
    return buf.getvalue()


def out(name):
    return os.path.join(OUT, name)


def patch_crc(data, offset_field):
    """Sets the CRC-32 of the first item, in its local header and its central entry, to a wrong value."""
    b = bytearray(data)
    local = 0
    b[local + 14:local + 18] = struct.pack("<I", struct.unpack("<I", b[local + 14:local + 18])[0] ^ offset_field)
    central = b.find(b"PK\x01\x02")
    b[central + 16:central + 20] = b[local + 14:local + 18]
    return bytes(b)


def write_encrypted(path, make):
    """Makes an encrypted archive with make(path) until a wrong password fails every item's check
    byte (the random header lets one wrong password in 256 pass it), so that tests can tell the
    check byte's refusal from a later CRC failure."""
    for _ in range(50):
        if os.path.exists(path):
            os.remove(path)
        make(path)
        with zipfile.ZipFile(path) as z:
            refused = 0
            for item in z.infolist():
                try:
                    z.open(item, pwd=b"wrong").close()
                except RuntimeError:   # "Bad password": the check byte does not match
                    refused += 1
            if refused == len(z.infolist()):
                return
    sys.exit("could not make " + path)


# Archives written byte by byte, for what zipfile does not write: encrypted items, sizes that lie,
# central entries that point into another item.
DOS_TIME = (10 << 11) | (20 << 5) | 15
DOS_DATE = ((2020 - 1980) << 9) | (5 << 5) | 17
ZIP64_LIMIT = 0xFFFFFFFF


def deflate_raw(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def zipcrypto(data, crc, password=PASSWORD, salt=1):
    """Traditional PKWARE encryption of data behind a 12-byte header (eleven bytes that `salt`
    chooses, then the CRC-32's high byte, the password check)."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def crc_update(value, byte):
        return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(byte):
        keys[0] = crc_update(keys[0], byte)
        keys[1] = (keys[1] + (keys[0] & 0xFF)) & 0xFFFFFFFF
        keys[1] = (keys[1] * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_update(keys[2], (keys[1] >> 24) & 0xFF)

    for ch in password.encode():
        update(ch)
    out = bytearray()
    for byte in bytes((salt + i) & 0xFF for i in range(11)) + bytes([crc >> 24]) + data:
        temp = (keys[2] & 0xFFFF) | 2
        out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
        update(byte)
    return bytes(out)


def item(name, plain=b"", deflate=False, stored=None, crc=None, usize=None, flag=0, at=None, shift=0,
         method=None, extra=b"", csize=None, offset=None, zip64=True):
    """One item of raw_zip: `stored` replaces the bytes written for the item, `crc`, `usize` and
    `csize` replace the declared CRC-32, size and compressed size, `method` the compression method
    declared, `extra` is the extra field of both headers; with `at`, the item's central entry
    points `shift` bytes past the local record of the earlier item named `at`, and it has no record
    of its own; `offset` replaces the local header offset of the central entry. A declared value of
    4 GiB - 1 or more gets its ZIP64 field in the central entry, unless `zip64` is false."""
    data = stored if stored is not None else (deflate_raw(plain) if deflate else plain)
    return dict(name=name if isinstance(name, bytes) else name.encode(), data=data,
                method=(8 if deflate else 0) if method is None else method,
                crc=zlib.crc32(plain) if crc is None else crc,
                usize=len(plain) if usize is None else usize, flag=flag, at=at, shift=shift, extra=extra,
                csize=len(data) if csize is None else csize, offset=offset, zip64=zip64)


def raw_parts(items):
    """The local records and the central directory of raw_zip's archive."""
    body, central, offsets = bytearray(), bytearray(), {}
    for it in items:
        usize, csize = min(it["usize"], ZIP64_LIMIT), min(it["csize"], ZIP64_LIMIT)
        if it["at"] is None:
            offsets[it["name"]] = len(body)
            body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, it["flag"], it["method"], DOS_TIME, DOS_DATE,
                                it["crc"], csize, usize, len(it["name"]), len(it["extra"]))
            body += it["name"] + it["extra"] + it["data"]
    for it in items:
        usize, csize = min(it["usize"], ZIP64_LIMIT), min(it["csize"], ZIP64_LIMIT)
        offset = offsets[it["name"]] if it["at"] is None else offsets[it["at"].encode()] + it["shift"]
        if it["offset"] is not None:
            offset = it["offset"]
        fields = [value for value, marked in ((it["usize"], usize), (it["csize"], csize), (offset, offset))
                  if marked == ZIP64_LIMIT]
        zip64 = struct.pack("<HH", 1, 8 * len(fields)) + b"".join(struct.pack("<Q", v) for v in fields)
        extra = it["extra"] + (zip64 if fields and it["zip64"] else b"")
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, it["flag"], it["method"],
                               DOS_TIME, DOS_DATE, it["crc"], csize, usize, len(it["name"]), len(extra),
                               0, 0, 0, FILE_MODE, min(offset, ZIP64_LIMIT))
        central += it["name"] + extra
    return bytes(body), bytes(central)


def end_records(body, central, count, cd_size=None, cd_offset=None, count_disk=None, zip64=False):
    """body and central followed by an end record (with zip64, a ZIP64 end record, its locator
    and an end record whose fields all say "see ZIP64") claiming `count` items and, unless given,
    the directory's real size and offset."""
    cd_size = len(central) if cd_size is None else cd_size
    cd_offset = len(body) if cd_offset is None else cd_offset
    count_disk = count if count_disk is None else count_disk
    data = body + central
    if not zip64:
        return data + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count_disk, count, cd_size, cd_offset, 0)
    data += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count_disk, count, cd_size, cd_offset)
    data += struct.pack("<IIQI", 0x07064B50, 0, len(body) + len(central), 1)
    return data + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, ZIP64_LIMIT, ZIP64_LIMIT, 0)


def raw_zip(items):
    body, central = raw_parts(items)
    return end_records(body, central, len(items))


def write_raw(name, items):
    with open(out(name), "wb") as f:
        f.write(raw_zip(items))


def deflate_same_size():
    """Data whose raw deflate stream is exactly as long as the data: 300 bytes of noise (bits 16
    to 23 of the linear congruential sequence x = x * 1103515245 + 12345 mod 2^31, from x = 25),
    then zeros. ArchiveReaderTest.cpp makes the same bytes."""
    noise, x = bytearray(), 25
    for _ in range(300):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append((x >> 16) & 0xFF)
    noise = bytes(noise)
    for zeros in range(200):
        data = noise + bytes(zeros)
        if len(deflate_raw(data)) == len(data):
            return data
    sys.exit("no deflate stream of the data's own size")


def bzip2_same_size_table():
    """A table whose BZip2 stream, as zipfile's ZIP_BZIP2 writes it, is exactly as long as the
    table itself."""
    base = b"[GENERAL]\r\nNetBoardProduct=BZIP2\r\n" + b"".join(
        b"K%d=%d\r\n" % (i, (i * 7919) % 1000) for i in range(11))
    for digits in range(40):
        data = base + b"N=" + b"".join(b"%d" % ((i * 37) % 10) for i in range(digits)) + b"\r\n"
        if len(bz2.compress(data, 9)) == len(data):
            return data
    sys.exit("no BZip2 stream of the table's own size")


def aes_extra(method=8, strength=3):
    """The AES extra block (0x9901): version 2, vendor "AE", key strength, the method underneath."""
    return struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", strength, method)


def check_sizes(data, same):
    """Checks that each named item of the archive `data` has its compressed size equal to its
    real size (or not), as the tests rely on."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for name, equal in same.items():
            zi = z.getinfo(name)
            if (zi.compress_size == zi.file_size) != equal:
                sys.exit("%s: compressed size %d, real size %d" % (name, zi.compress_size, zi.file_size))

def write_working_path_packages(inner, new_files):
    """Packages whose items aim at the paths the update works with beside the program (its inner
    archive, the backup copy of a package, the service's log files), and one with empty items
    before its ConfigSrv.zip, for stops at each step."""
    table = new_files[0]
    own = [("own_inner", "ConfigSrv.zip"), ("own_log", "Hostsync.log"), ("own_copy", "CONFIG_SRV.flz"),
           ("own_debuglog", "SwitchDebuglog.log"), ("own_alias", "debug_alias.log")]
    for name, item in own:
        write_zip(out("pkg_%s.flz" % name), [(info("ConfigSrv.zip"), inner(
            [table, (item, b"written by the package\r\n")]))])
    write_zip(out("pkg_own_only.flz"), [(info("ConfigSrv.zip"), inner([("ConfigSrv.zip", b"only\r\n")]))])
    folder = dict(system=0, attr=0x10)
    for name, item in (("folder_inner", "ConfigSrv.zip/"), ("folder_next", "n62.flz/"),
                       ("folder_below", "n62.flz/a.ini")):
        items = [(info(item, **folder), b"")] if item.endswith("/") else [(info(item), b"[A]\r\n")]
        write_zip(out("pkg_%s.flz" % name), [(info("ConfigSrv.zip"), zip_bytes([(info(table[0]), table[1])] + items))])
    write_zip(out("pkg_folder_outer.flz"), [(info("n62.flz/ConfigSrv.zip"), inner(new_files)),
                                            (info("old/ConfigSrv.zip/", **folder), b""),
                                            (info("ConfigSrv.zip"), inner(new_files))])
    # File items below a folder named like a working path: the folder would stand in the way.
    write_zip(out("pkg_folder_above_inner.flz"), [(info("ConfigSrv.zip/inner.ConfigSrv.zip"), inner(new_files)),
                                                  (info("configsrv.zip/ConfigSrv.zip"), inner(new_files)),
                                                  (info("ConfigSrv.zip"), inner(new_files))])
    write_zip(out("pkg_folder_above_log.flz"), [
        (info("Hostsync.log/ConfigSrv.zip"), inner(new_files)),
        (info("ConfigSrv.zip"), zip_bytes([(info(table[0]), table[1]), (info("Hostsync.log/x.ini"), b"[A]\r\n"),
                                           (info("SwitchDebuglog.log/y.ini"), b"[A]\r\n")]))])
    write_zip(out("pkg_readonly_inner.flz"), [(info("ConfigSrv.zip", system=0, attr=0x01), inner(new_files))])
    write_zip(out("pkg_steps.flz"), [(info("a%d.txt" % n), b"") for n in range(3)] +
              [(info("ConfigSrv.zip"), inner(new_files))])


def write_crafted_directories(inner, new_files):
    """Archives whose end records or central entries claim what their bytes do not hold
    (ArchiveReaderTest.cpp and PacketUpdateTest.cpp know them): counts far beyond the directory's
    room, counts other than the entries the directory holds, directories and data outside the
    file, empty archives, ZIP64 entries whose sizes are missing, damaged deflate data; and
    packages carrying such archives, as the package or as its ConfigSrv.zip."""
    two = [item("a.txt", b"alpha\r\n"), item("b.txt", b"beta\r\n")]
    body, central = raw_parts(two)
    first_body, first_central = raw_parts(two[:1])
    long_body, long_central = raw_parts([item("n" * 100 + ".txt", b"long name\r\n")])
    crafted = {
        # Counts beyond any room: the ZIP64 claim of 0x7FFFFFFF and of 16 million, and the most
        # a plain record holds.
        "count_zip64_huge.zip": end_records(body, central, 0x7FFFFFFF, zip64=True),
        "count_zip64_16m.zip": end_records(body, central, 16000000, zip64=True),
        "count_plain_ffff.zip": end_records(body, central, 0xFFFF),
        # Counts within the room that disagree with the entries: fewer, more, none.
        "count_fewer.zip": end_records(body, central, 1),
        "count_more.zip": end_records(long_body, long_central, 2),
        "count_zero_entries.zip": end_records(body, central, 0),
        "count_zero_zip64.zip": end_records(body, central, 0, zip64=True),
        "count_disks.zip": end_records(body, central, 2, count_disk=1),
        # The directory outside the file, by its offset and by its (ZIP64) size.
        "cd_offset_beyond.zip": end_records(body, central, 2, cd_offset=1 << 20),
        "cd_size_beyond.zip": end_records(body, central, 2, cd_size=len(central) + len(body) + 1),
        "cd_zip64_size_beyond.zip": end_records(body, central, 2, cd_size=1 << 62, zip64=True),
        # An item whose data reach past the archive's end.
        "item_beyond.zip": raw_zip([item("a.txt", b"alpha\r\n"), item("big.bin", stored=b"tiny", csize=1 << 20,
                                                                     usize=1 << 20, crc=0)]),
        # No item: the end record alone, with one byte or more before it, in ZIP64, and one whose
        # directory is empty behind the records of an item.
        "empty.zip": end_records(b"", b"", 0),
        "empty_byte_before.zip": end_records(b"x", b"", 0, cd_offset=0),
        "empty_bytes_before.zip": end_records(b"\0" * 100, b"", 0, cd_offset=0),
        "empty_zip64.zip": end_records(b"", b"", 0, zip64=True),
        "empty_behind_item.zip": end_records(first_body + first_central, b"", 0),
    }
    for name, data in crafted.items():
        with open(out(name), "wb") as f:
            f.write(data)

    # ZIP64 entries whose sizes or offset are marked as held in a ZIP64 block that does not hold
    # them, between two good items; then an item whose deflate data are damaged.
    marked = dict(stored=b"tiny", crc=0)
    write_raw("zip64_fields.zip", [
        item("good.txt", b"good\r\n"),
        item("usize_missing.bin", usize=ZIP64_LIMIT, zip64=False, **marked),
        item("csize_missing.bin", csize=ZIP64_LIMIT, usize=4, zip64=False, **marked),
        item("short_block.bin", usize=ZIP64_LIMIT, zip64=False, extra=struct.pack("<HHI", 1, 4, 4), **marked),
        item("offset_missing.bin", offset=ZIP64_LIMIT, zip64=False, usize=4, **marked),
        item("usize_held.bin", usize=ZIP64_LIMIT, **marked),
        item("last.txt", b"last\r\n"),
    ])
    write_raw("deflate_damaged.zip", [item("bad.txt", b"x" * 100, deflate=True, stored=b"\x07" + bytes(40)),
                                      item("good.txt", b"good\r\n", deflate=True)])

    # Packages: the package itself with the ZIP64 counts (about 2 KiB), and ConfigSrv.zip items
    # with those counts, with a count of none beside entries, with no end record, and with a table
    # beside an entry whose size is missing.
    good_inner = inner(new_files)
    pkg_body, pkg_central = raw_parts([item("ConfigSrv.zip", good_inner)])
    in_body, in_central = raw_parts([item(n, d) for n, d in new_files])
    for name, data in (
            ("pkg_count_huge.flz", end_records(pkg_body, pkg_central, 0x7FFFFFFF, zip64=True)),
            ("pkg_count_16m.flz", end_records(pkg_body, pkg_central, 16000000, zip64=True)),
    ):
        with open(out(name), "wb") as f:
            f.write(data)
    for name, data in (
            ("pkg_inner_count_huge.flz", end_records(in_body, in_central, 0x7FFFFFFF, zip64=True)),
            ("pkg_inner_count_16m.flz", end_records(in_body, in_central, 16000000, zip64=True)),
            ("pkg_inner_count_zero.flz", end_records(in_body, in_central, 0)),
            ("pkg_inner_no_end.flz", in_body + in_central),
            ("pkg_inner_size_missing.flz", raw_zip([item("SrvConfig.ini", new_files[0][1]),
                                                    item("big.bin", usize=ZIP64_LIMIT, zip64=False, **marked)])),
            ("pkg_inner_deflate_damaged.flz", raw_zip([item("SrvConfig.ini", new_files[0][1]),
                                                       item("SAR_DPR_PV.ini", b"x" * 100, deflate=True,
                                                            stored=b"\x07" + bytes(40))])),
    ):
        write_zip(out(name), [(info("ConfigSrv.zip"), data)])


def write_attribute_and_empty_packages(inner, new_files):
    """Packages whose table items carry the read-only, hidden and system attributes; packages whose
    inner archive holds no item to write (none at all, with a byte before its end record, only a
    folder); and one whose inner archive holds many program files and many names refused by the
    name rules, each name another, beside one table."""
    dos = dict(system=0)
    write_zip(out("pkg_attr_table.flz"), [(info("ConfigSrv.zip"), zip_bytes([
        (info(new_files[0][0], attr=0x01, **dos), new_files[0][1]),
        (info(new_files[1][0], attr=0x07, **dos), new_files[1][1]),
        (info(new_files[2][0], attr=0x22, **dos), new_files[2][1])]))])
    end_record = b"PK\x05\x06" + bytes(18)
    write_zip(out("pkg_inner_empty.flz"), [(info("ConfigSrv.zip"), end_record)])
    write_zip(out("pkg_inner_empty_byte.flz"), [(info("ConfigSrv.zip"), b"\x00" + end_record)])
    write_zip(out("pkg_inner_folder.flz"), [(info("ConfigSrv.zip"), zip_bytes([
        (info("tables/", system=0, attr=0x10), b"")]))])
    write_zip(out("pkg_many_refused.flz"), [(info("ConfigSrv.zip"), zip_bytes(
        [(info("p%02d.dll" % n), b"MZ") for n in range(40)] + [(info("t%02d.ini." % n), b"[T]") for n in range(20)] +
        [(info(new_files[0][0]), new_files[0][1])]))])


def write_bsdtar_archives(new_files):
    """Archives made by libarchive's bsdtar as the tar of Windows and macOS makes them from a folder
    ("tar -a -cf x.zip ."): every name behind "./", the folder "./" itself first. The inner archive
    alone (bsdtar_inner.zip) and a package of it, made the same way (pkg_bsdtar.flz)."""
    work = tempfile.mkdtemp()
    try:
        tables = os.path.join(work, "tables")
        package = os.path.join(work, "package")
        for name, data in new_files:
            path = os.path.join(tables, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.makedirs(package)
        for folder, dirs, files in os.walk(tables):
            for name in dirs + files:
                os.utime(os.path.join(folder, name), (1600000000, 1600000000))
        inner = os.path.join(package, "ConfigSrv.zip")
        subprocess.run(["bsdtar", "-a", "-cf", inner, "."], cwd=tables, check=True)
        shutil.copyfile(inner, out("bsdtar_inner.zip"))
        made = os.path.join(work, "ConfigSrv_pkg.zip")
        subprocess.run(["bsdtar", "-a", "-cf", made, "."], cwd=package, check=True)
        shutil.copyfile(made, out("pkg_bsdtar.flz"))
    finally:
        shutil.rmtree(work)
    for name in ("bsdtar_inner.zip", "pkg_bsdtar.flz"):
        with zipfile.ZipFile(out(name)) as z:
            names = z.namelist()
        if names[0] != "./" or not all(n.startswith("./") for n in names):
            sys.exit("%s: bsdtar did not store its names behind ./ (%s)" % (name, names))


def main():
    os.makedirs(OUT, exist_ok=True)

    # Three items: a stored text, a deflated 40000-byte block, a folder.
    write_zip(out("basic.zip"), [
        (info("a.txt"), b"alpha\r\n"),
        (info("big.bin", zipfile.ZIP_DEFLATED), pattern(40000)),
        (info("sub/", attr=(0o40755 << 16) | 0x10), b""),
    ])

    # Attributes by host: MS-DOS bits, and Unix modes of folders with and without owner write.
    write_zip(out("attrs.zip"), [
        (info("ro.txt", system=0, attr=0x21), b"read-only\r\n"),
        (info("hidden.txt", system=0, attr=0x22), b"hidden\r\n"),
        (info("ro_dir/", attr=0x416D << 16), b""),
        (info("rw_dir/", attr=0x41ED << 16), b""),
        (info("unix_ro.txt", attr=0o100444 << 16), b"unix read-only\r\n"),
    ])

    # Stored names for the cleaning and refusal table, one small item each.
    names = [
        "C:\\dir\\a.txt", "/etc/a", "a/../b/c", "a/../../b", "../b", "x/y/..", "..a/b",
        "..\\..\\evil.txt", "\\\\server\\share\\f.txt", "a/b:stream", "c:d:e.txt", "CON", "sub/nul.txt",
        "com1.ini", "LPT9", "aux .txt", "dir./f", "f ", "..", "ok/normal.txt",
        "CONIN$", "conout$.ini", "sub/Clock$",
        "com0", "LPT0.txt", "Com\u00b9", "lpt\u00b2.ini", "sub/COM\u00b3", "LPT\u00b9.log", "lpt\u00b3",
        "com\u00b2.txt", "com10.ini",
        "n" * 300, "m" * 259,
    ]
    write_zip(out("names.zip"), [(info(n, kind=Cp1252Name), b"x") for n in names])
    with open(out("names.zip"), "rb") as f:
        if b"Com\xb9" not in f.read():
            sys.exit("names.zip: a name was not stored in code page 1252")

    # Names with characters no file name can hold, in the file name or in a folder part, and a
    # good name last.
    chars = ["a<b.txt", "a>b.txt", "a|b.txt", "a?b.txt", "a*b.txt", "a\"b.txt", "tab\tname.txt",
             "sub/ctl\x01.txt", "dir<x/ok.txt", "dir?/ok.txt", "del\x7f/..a.txt"]
    write_zip(out("names_chars.zip"), [(info(n), b"c") for n in chars])

    # Names flagged as UTF-8 (zipfile flags every name beyond ASCII): one that maps exactly to
    # code page 1252, one with a character it lacks, one with a character it holds only as a
    # best fit, one in a folder; then a flagged name that is no UTF-8, and a name in code page
    # 1252 without the flag (ArchiveReaderTest.cpp knows them).
    utf8 = [("tabl\u00e9.ini", b"e"), ("tabl\u00e9_\u4e2d.ini", b"cjk"), ("\u0100.ini", b"best fit"),
            ("\u20ac/price.ini", b"euro")]
    write_zip(out("names_utf8.zip"), [(info(n), d) for n, d in utf8] +
              [(info("caf\u00e9.txt", kind=Cp1252Name), b"cp1252")])
    with open(out("names_utf8.zip"), "rb") as f:
        if f.read().count(b"tabl\xc3\xa9.ini") != 2:
            sys.exit("names_utf8.zip: a name was not stored in UTF-8")
    with open(out("names_utf8_bad.zip"), "wb") as f:
        f.write(raw_zip([item(b"bad\xff\xfe.ini", b"bad", flag=0x800), item(b"good.ini", b"good", flag=0x800)]))

    # "." parts of names, as archivers write them, and ".." parts among them (ArchiveReaderTest.cpp
    # knows them by index).
    folder = (0o40755 << 16) | 0x10
    dots = [("./", folder), ("./a.ini", FILE_MODE), ("a/./b.ini", FILE_MODE), (".\\c.ini", FILE_MODE),
            ("././d.ini", FILE_MODE), ("./sub/", folder), ("/./e.ini", FILE_MODE), ("./../f.ini", FILE_MODE),
            ("./..", FILE_MODE), ("a/./..", FILE_MODE), (".../g.ini", FILE_MODE), (".hidden/.h.ini", FILE_MODE)]
    write_zip(out("names_dots.zip"), [(info(n, attr=a), b"" if a == folder else b"d") for n, a in dots])

    # Names that try to leave the folder they are extracted into.
    trav = [
        "../../escape1.txt", "..\\escape2.txt", "/abs.txt", "C:/drive.txt", "a/../../../escape3.txt",
        "..", "sub/../../escape4.txt", "inside.txt", "x/..", "deep/../..\\..\\escape5.txt", "nul",
        "stream.txt:hidden", "dots.../x.txt",
    ]
    write_zip(out("traversal.zip"), [(info(n), b"t") for n in trav])

    # Data that fail their CRC-32: a stored item with a flipped data byte, and a deflated item
    # whose recorded CRC-32 is wrong in both headers.
    stored = bytearray(zip_bytes([(info("s.txt"), b"stored payload that gets a flipped byte")]))
    name_len = struct.unpack("<H", stored[26:28])[0]
    extra_len = struct.unpack("<H", stored[28:30])[0]
    stored[30 + name_len + extra_len + 5] ^= 0x20
    with open(out("crc_stored.zip"), "wb") as f:
        f.write(stored)
    deflated = zip_bytes([(info("d.bin", zipfile.ZIP_DEFLATED), pattern(30000))])
    with open(out("crc_deflated.zip"), "wb") as f:
        f.write(patch_crc(deflated, 0x00010000))

    # A local header that disagrees with its central entry (the method field).
    mism = bytearray(zip_bytes([(info("m.txt"), b"mismatch")]))
    mism[8:10] = struct.pack("<H", 8)
    with open(out("mismatch.zip"), "wb") as f:
        f.write(mism)

    # A truncated archive and a file that is no archive.
    with open(out("basic.zip"), "rb") as f:
        whole = f.read()
    with open(out("truncated.zip"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    with open(out("notzip.zip"), "wb") as f:
        f.write(b"This is a plain text file, not an archive.\r\n" * 20)

    # Extended-timestamp blocks: a short block (modify time only fits), and an unknown block whose
    # declared size runs past the field.
    short_ut = b"UT" + struct.pack("<HB", 13, 0x07) + struct.pack("<i", 1600000000)
    overrun = b"\xfe\xca" + struct.pack("<H", 100) + b"\x01\x02"
    two_ut = b"UT" + struct.pack("<HBii", 9, 0x03, 1600000000, 1500000000)
    write_zip(out("extra.zip"), [
        (info("ut_short.txt", extra=short_ut), b"short"),
        (info("ut_overrun.txt", extra=overrun), b"overrun"),
        (info("ut_two.txt", extra=b"\x99\x99\x02\x00ab" + two_ut), b"two"),
    ])

    # Archive comments up to the largest the format allows (65535 bytes): from 65514 bytes on,
    # the end record lies more than 65535 bytes before the end. In the last one the comment holds
    # the signature of an end record.
    comment = bytes(0x20 + i % 90 for i in range(65535))
    faked = comment[:65400] + b"PK\x05\x06" + comment[65404:]
    for name, text in (("comment_65513.zip", comment[:65513]), ("comment_65514.zip", comment[:65514]),
                       ("comment_65535.zip", comment), ("comment_signature.zip", faked)):
        with zipfile.ZipFile(out(name), "w") as z:
            z.comment = text
            z.writestr(info("c.txt"), b"commented\r\n")

    # Configuration packages: an outer archive holding the inner "ConfigSrv.zip".
    def inner(files):
        return zip_bytes([(info(n, zipfile.ZIP_DEFLATED), d) for n, d in files])

    new_files = [("SrvConfig.ini", b"[GENERAL]\r\nNetBoardProduct=NEW\r\n"),
                 ("SAR_DPR_PV.ini", b"[DPR]\r\nT0=new\r\n"),
                 ("tables/a.ini", b"[A]\r\nk=new\r\n")]
    write_bsdtar_archives(new_files)
    write_zip(out("pkg_normal.flz"), [(info("ConfigSrv.zip"), inner(new_files))])
    # The body SAR table before the TAS table, in one package.
    write_zip(out("pkg_tables.flz"), [(info("ConfigSrv.zip"), inner([
        ("SAR_DPR_PV.ini", b"[DPR]\r\nT0=new\r\n"),
        ("SAR_TAS_PV.ini", b"[TAS]\r\nT0=new\r\n")]))])
    write_attribute_and_empty_packages(inner, new_files)
    write_zip(out("pkg_noconfig.flz"), [(info("readme.txt"), b"no configuration here\r\n")])
    write_zip(out("pkg_two.flz"), [
        (info("ConfigSrv.zip"), inner([("SrvConfig.ini", b"first\r\n")])),
        (info("old/ConfigSrv.zip"), inner([("SrvConfig.ini", b"second\r\n")])),
    ])
    # A large item between two small ones, so that an update can be stopped while it is written
    # (PacketUpdateTest.cpp knows its size).
    big = io.BytesIO()
    with zipfile.ZipFile(big, "w") as z:
        z.writestr(info("SrvConfig.ini", zipfile.ZIP_DEFLATED), new_files[0][1])
        with z.open(info("huge.bin", zipfile.ZIP_DEFLATED), "w", force_zip64=False) as f:
            block = bytes(1 << 20)
            for _ in range(HUGE_MB):
                f.write(block)
        z.writestr(info("SAR_DPR_PV.ini", zipfile.ZIP_DEFLATED), new_files[1][1])
    write_zip(out("pkg_big.flz"), [(info("ConfigSrv.zip"), big.getvalue())])

    # Packages under faults. The package's ConfigSrv.zip fails its CRC-32; an older ConfigSrv.zip
    # may lie beside the program.
    with open(out("stale_configsrv.zip"), "wb") as f:
        f.write(inner([("SrvConfig.ini", b"[GENERAL]\r\nNetBoardProduct=STALE\r\n")]))
    bad_outer = bytearray(zip_bytes([(info("ConfigSrv.zip"), inner(new_files))]))
    bad_outer[30 + len("ConfigSrv.zip") + 40] ^= 0x20
    with open(out("pkg_crc.flz"), "wb") as f:
        f.write(bad_outer)

    # Program files among the items of both archives (PacketUpdateTest.cpp knows the names).
    planted = ["WTSAPI32.dll", "bin/tool.EXE", "drv.Sys", "ctl.ocx", "panel.cpl", "saver.scr", "cmd.COM",
               "Hostsync.exe.manifest", "app.MANIFEST", "Hostsync.exe.local/table.ini", "x/Hostsync.exe.Local",
               "lib.LOCAL/sub/a.ini"]
    write_zip(out("pkg_planted.flz"), [
        (info("ConfigSrv.zip"), inner([new_files[0]] + [(n, b"MZ planted") for n in planted] +
                                      [("notes.txt", b"kept\r\n")])),
        (info("ConfigSrv.zip.dll"), b"MZ planted"),
    ])

    # A good ConfigSrv.zip beside another of the package's ConfigSrv.zip items that is not
    # extracted (PacketUpdateTest.cpp knows them): one that fails its CRC-32, one refused as a
    # program file, and one that is small in the package but too large for the free space (a
    # deflated 3 MiB archive); and that large one alone.
    good = inner(new_files)
    damaged = inner([("SrvConfig.ini", b"[GENERAL]\r\nNetBoardProduct=DAMAGED\r\n")])
    write_raw("pkg_outer_crc.flz", [item("ConfigSrv.zip", good),
                                    item("new/ConfigSrv.zip", damaged, crc=zlib.crc32(damaged) ^ 1)])
    write_zip(out("pkg_outer_program.flz"), [(info("ConfigSrv.zip"), good), (info("ConfigSrv.zip.dll"), b"MZ planted")])
    large = zip_bytes([(info("SrvConfig.ini"), b"[GENERAL]\r\nNetBoardProduct=LARGE\r\n"),
                       (info("filler.bin"), bytes(3 << 20))])
    write_zip(out("pkg_outer_lowspace.flz"), [(info("ConfigSrv.zip"), good),
                                              (info("large/ConfigSrv.zip", zipfile.ZIP_DEFLATED), large)])
    write_zip(out("pkg_outer_large.flz"), [(info("ConfigSrv.zip", zipfile.ZIP_DEFLATED), large)])

    # Program files for the service shell's unpacking (ManualUnzipResTest.cpp knows the names).
    write_zip(out("program_files.zip"), [(info(n), d) for n, d in (
        ("a.txt", b"alpha\r\n"), ("WTSAPI32.dll", b"MZ planted"), ("Hostsync.exe.manifest", b"<assembly/>"),
        ("Hostsync.exe.local/table.ini", b"[A]\r\n"), ("b.txt", b"beta\r\n"))])

    # Items whose targets lie in the package folder "Unpack", spelled in several ways, in the
    # package and in its inner archive, around one good table (PacketUpdateTest.cpp knows them).
    chain = ["Unpack/x.flz", "Unpack\\y.flz", "unpack/Sub/z.flz", "a/../Unpack/w.flz", "UNPACK//v.txt", "Unpack",
             "Unpack/", "Unpack./t.flz", "Unpack /s.flz", "./Unpack/r.flz"]
    write_zip(out("pkg_chain.flz"), [
        (info("Unpack/ConfigSrv.zip"), inner([new_files[0]])),
        (info("ConfigSrv.zip"), inner([new_files[0]] + [(n, b"next package") for n in chain])),
    ])

    # An inner archive with names flagged as UTF-8: one that code page 1252 holds, one it does not.
    write_zip(out("pkg_utf8.flz"), [(info("ConfigSrv.zip"), inner(
        [new_files[0], ("tabl\u00e9.ini", b"[A]\r\n"), ("tabl\u00e9_\u4e2d.ini", b"[B]\r\n")]))])

    # Items that are refused or fail, between two good ones (PacketUpdateTest.cpp knows them).
    table = b"[DPR]\r\nT0=damaged\r\n"
    write_zip(out("pkg_faulty.flz"), [(info("ConfigSrv.zip"), raw_zip([
        item("SrvConfig.ini", new_files[0][1], deflate=True),
        item("SAR_DPR_PV.ini", table, crc=zlib.crc32(table) ^ 1),
        item("CLOCK$", b"device"),
        item("CONIN$", b"device"),
        item("conout$.ini", b"device"),
        item("s.ini:stream", b"stream"),
        item("dot.ini.", b"dot"),
        item("n" * 300 + ".ini", b"long name"),
        item("L" * 240 + ".ini", b"long path"),
        item("inflate.ini", b"x" * 100, deflate=True, stored=b"\x07" + bytes(40)),
        item("lying.ini", bytes(1 << 20), deflate=True, usize=1000),
        item("../x/CLOCK$", b"device"),
        item(b"nul\x00\x7f\".ini", b"device"),
        item(b"COM\xb9", b"device"),
        item("tables/ok.ini", b"[A]\r\nk=ok\r\n"),
    ]))])

    # A folder item named ConfigSrv.zip (MS-DOS folder bit, no trailing separator), and a
    # ConfigSrv.zip that is no archive.
    write_zip(out("pkg_folder_configsrv.flz"), [(info("ConfigSrv.zip", system=0, attr=0x10), b"")])
    write_zip(out("pkg_notzip_inner.flz"), [(info("ConfigSrv.zip"), b"This ConfigSrv.zip is no archive.\r\n" * 10)])

    # Declared sizes over the item limit, and items that add up to more than the package limit.
    write_zip(out("pkg_sizes.flz"), [(info("ConfigSrv.zip"), raw_zip([
        item("SrvConfig.ini", new_files[0][1]),
        item("large.bin", stored=b"tiny", crc=0, usize=300 << 20),
        item("zip64.bin", stored=b"tiny", crc=0, usize=(4 << 30) + 100),
        item("SAR_DPR_PV.ini", new_files[1][1]),
    ]))])
    write_zip(out("pkg_total.flz"), [(info("ConfigSrv.zip"), raw_zip(
        [item("SrvConfig.ini", new_files[0][1])] +
        [item("part%d.bin" % n, stored=b"tiny", crc=0, usize=250 << 20) for n in range(1, 6)] +
        [item("after.ini", b"[A]\r\nk=after\r\n")]))])

    # A 2 MiB item between two tables, for the free-space floor.
    write_zip(out("pkg_filler.flz"), [(info("ConfigSrv.zip"), inner(
        [new_files[0], ("filler.bin", bytes(2 << 20)), new_files[1]]))])

    # Many one-byte items after the main table, for a stop in the middle of an update.
    write_zip(out("pkg_many.flz"), [(info("ConfigSrv.zip"), inner(
        [new_files[0]] + [("many/item%03d.txt" % n, b"x") for n in range(40)]))])

    # Two packages whose tables carry the same time stamp and size but other values.
    for n in (1, 2):
        write_zip(out("pkg_stamp%d.flz" % n), [(info("ConfigSrv.zip"), inner(
            [("SrvConfig.ini", b"[GENERAL]\r\nNetBoardProduct=STAMP%d\r\n" % n)]))])

    write_working_path_packages(inner, new_files)
    write_crafted_directories(inner, new_files)

    # Overlapping items: in the package (two entries on one ConfigSrv.zip record), and in the
    # inner archive (two entries on one SrvConfig.ini record).
    inner_normal = inner(new_files)
    write_raw("pkg_overlap.flz", [item("ConfigSrv.zip", inner_normal),
                                  item("ConfigSrv.zip", inner_normal, at="ConfigSrv.zip")])
    write_zip(out("pkg_overlap_inner.flz"), [(info("ConfigSrv.zip"), raw_zip([
        item("SrvConfig.ini", new_files[0][1]),
        item("SrvConfig.bak", new_files[0][1], at="SrvConfig.ini"),
    ]))])

    # An encrypted item whose password check passes but whose data do not inflate.
    bad_stream = b"\x07" + bytes(40)
    write_raw("enc_badflate.zip", [
        item("badflate.txt", stored=zipcrypto(bad_stream, zlib.crc32(b"x" * 100)), crc=zlib.crc32(b"x" * 100),
             usize=100, flag=1),
    ])
    with open(out("enc_badflate.zip"), "r+b") as f:   # deflated: method 8 in both headers
        raw = bytearray(f.read())
        raw[8:10] = struct.pack("<H", 8)
        central = raw.find(b"PK\x01\x02")
        raw[central + 10:central + 12] = struct.pack("<H", 8)
        f.seek(0)
        f.write(raw)

    # Declared sizes: one that lies low (the data inflate to far more), one of 300 MiB and one
    # beyond 4 GiB (zip64), both with a few bytes of data.
    write_raw("sizes.zip", [
        item("low.bin", bytes(1 << 20), deflate=True, usize=1000),
        item("large.bin", stored=b"tiny", crc=0, usize=300 << 20),
        item("zip64.bin", stored=b"tiny", crc=0, usize=(4 << 30) + 100),
    ])

    # Items that overlap: two central entries on one local record, and an item whose local
    # record lies inside another item's data.
    write_raw("overlap_same.zip", [item("a.txt", b"shared data\r\n"),
                                   item("b.txt", b"shared data\r\n", at="a.txt")])
    nested = raw_zip([item("inner.txt", b"nested\r\n")])
    nested = nested[:nested.find(b"PK\x01\x02")]   # its local record only
    write_raw("overlap_inner.zip", [item("outer.txt", nested + b"tail"),
                                    item("inner.txt", b"nested\r\n", at="outer.txt", shift=30 + len("outer.txt"))])

    # Items in each compression method, with the compressed size equal to the real size and not,
    # and encrypted ones (ArchiveReaderTest.cpp knows them by index). Only stored and deflated
    # data are read; the others hold real BZip2 streams or placeholders of the declared size.
    same8 = deflate_same_size()
    table = bzip2_same_size_table()
    text = b"An item of the method table.\r\n" * 20
    bz_text = bz2.compress(text, 9)
    filler = bytes(range(256)) * 2
    classic_plain = b"classic encryption\r\n" * 10
    aes_payload = bytes(16) + b"pv" + text[:40] + bytes(10)   # salt, check, data, code
    method_items = [
        item("m0_same.txt", text),                                                     # 0
        item("m0_short.txt", text, stored=text[:-10]),                                 # 1
        item("m8_same.bin", same8, deflate=True),                                      # 2
        item("m8.txt", text, deflate=True),                                            # 3
        item("m9_same.bin", filler, method=9),                                         # 4
        item("m9.txt", text, stored=filler[:100], method=9),                           # 5
        item("m12_same.ini", table, stored=bz2.compress(table, 9), method=12),         # 6
        item("m12.txt", text, stored=bz_text, method=12),                              # 7
        item("m14_same.bin", filler, method=14),                                       # 8
        item("m14.txt", text, stored=filler[:100], method=14),                         # 9
        item("m99_same.bin", filler, crc=0, method=99, flag=1, extra=aes_extra()),     # 10
        item("m99.txt", text[:40], stored=aes_payload, crc=0, method=99, flag=1,       # 11
             extra=aes_extra(method=0, strength=1)),
        item("classic.txt", classic_plain, deflate=True, flag=1,                      # 12
             stored=zipcrypto(deflate_raw(classic_plain), zlib.crc32(classic_plain))),
        item("classic_m12.txt", text, flag=1, method=12,                               # 13
             stored=zipcrypto(bz_text, zlib.crc32(text))),
        item("strong.bin", filler, flag=0x41),                                         # 14
        item("m93.txt", text, stored=filler[:90], method=93),                          # 15
        item("m95.txt", text, stored=filler[:95], method=95),                          # 16
        item("m98.txt", text, stored=filler[:98], method=98),                          # 17
        item("m77.txt", text, stored=filler[:77], method=77),                          # 18
        item("m99_bare.bin", filler, crc=0, method=99, flag=1),                        # 19
    ]
    methods = raw_zip(method_items)
    check_sizes(methods, {"m0_same.txt": True, "m0_short.txt": False, "m8_same.bin": True, "m8.txt": False,
                          "m9_same.bin": True, "m9.txt": False, "m12_same.ini": True, "m12.txt": False,
                          "m14_same.bin": True, "m14.txt": False, "m99_same.bin": True, "m99.txt": False})
    with open(out("methods.zip"), "wb") as f:
        f.write(methods)

    # The same from zipfile's own BZip2 and LZMA writers, as an archiver makes them: a table whose
    # BZip2 stream is as long as the table, and a longer text.
    for name, method in (("bzip2.zip", zipfile.ZIP_BZIP2), ("lzma.zip", zipfile.ZIP_LZMA)):
        write_zip(out(name), [(info("SrvConfig.ini", method), table), (info("notes.txt", method), text)])
    with open(out("bzip2.zip"), "rb") as f:
        check_sizes(f.read(), {"SrvConfig.ini": True, "notes.txt": False})

    # Packages made with other methods (PacketUpdateTest.cpp knows them): an inner archive all in
    # BZip2 (its SrvConfig.ini as long as its stream); an inner archive whose good table stands
    # beside items of each method refused (an encrypted one declaring 300 MiB, refused for its
    # encryption before its size is weighed); and packages whose ConfigSrv.zip item itself is in
    # BZip2, under AES, or under the classic encryption.
    bzip2_inner = zip_bytes([(info("SrvConfig.ini", zipfile.ZIP_BZIP2), table),
                             (info("SAR_DPR_PV.ini", zipfile.ZIP_BZIP2), b"[DPR]\r\nT0=bzip2\r\n")])
    check_sizes(bzip2_inner, {"SrvConfig.ini": True})
    write_zip(out("pkg_bzip2.flz"), [(info("ConfigSrv.zip"), bzip2_inner)])
    write_zip(out("pkg_methods.flz"), [(info("ConfigSrv.zip"), raw_zip([
        item("SrvConfig.ini", new_files[0][1], deflate=True),
        item("m9.ini", table, stored=table, method=9),
        item("m12.ini", table, stored=bz2.compress(table, 9), method=12),
        item("m14.ini", text, stored=filler[:100], method=14),
        item("m99.ini", table, stored=table, crc=0, method=99, flag=1, extra=aes_extra()),
        item("classic.ini", table, flag=1, stored=zipcrypto(table, zlib.crc32(table))),
        item("classic_large.bin", stored=zipcrypto(b"tiny", 0), crc=0, usize=300 << 20, flag=1),
        item("tables/ok.ini", b"[A]\r\nk=ok\r\n"),
    ]))])
    good_inner = inner(new_files)
    write_zip(out("pkg_outer_bzip2.flz"), [(info("ConfigSrv.zip", zipfile.ZIP_BZIP2), good_inner)])
    # An item the update passes over by its name, in a method the reader does not read: beside a
    # good ConfigSrv.zip, and alone.
    readme = (info("readme.txt", zipfile.ZIP_BZIP2), b"made with another method\r\n")
    write_zip(out("pkg_stray_bzip2.flz"), [readme, (info("ConfigSrv.zip"), good_inner)])
    write_zip(out("pkg_stray_bzip2_only.flz"), [readme])
    write_raw("pkg_outer_aes.flz", [item("ConfigSrv.zip", good_inner, crc=0, method=99, flag=1,
                                         extra=aes_extra())])
    write_raw("pkg_outer_classic.flz", [item("ConfigSrv.zip", good_inner, flag=1,
                                             stored=zipcrypto(good_inner, zlib.crc32(good_inner)))])

    work = tempfile.mkdtemp()
    try:
        # Info-ZIP archives: items encrypted by zip itself (deflated and stored; it checks the
        # password against the file time), and a file's modify and access times in its extended
        # timestamp.
        with open(os.path.join(work, "secret.txt"), "wb") as f:
            f.write(b"The secret text of an encrypted item.\r\n" * 200)
        with open(os.path.join(work, "tiny.txt"), "wb") as f:
            f.write(b"tiny secret\r\n")
        for name, opts, src in (("enc_deflated.zip", [], "secret.txt"), ("enc_stored.zip", ["-0"], "tiny.txt")):
            def make(target, opts=opts, src=src):
                subprocess.run(["zip", "-q", *opts, "-P", PASSWORD, target, src], cwd=work, check=True)
            write_encrypted(out(name), make)

        # Items encrypted after the fact, as an encrypting tool does to an existing archive: no
        # data descriptor, so the header's last byte is the CRC-32's high byte.
        salts = iter(range(1, 256))

        def cloak(target):
            salt = next(salts)
            deflated, stored = b"Encrypted after the fact.\r\n" * 50, b"stored, then encrypted\r\n"
            with open(target, "wb") as f:
                f.write(raw_zip([
                    item("cloaked.txt", deflated, deflate=True, flag=1,
                         stored=zipcrypto(deflate_raw(deflated), zlib.crc32(deflated), salt=salt)),
                    item("cloaked0.txt", stored, flag=1,
                         stored=zipcrypto(stored, zlib.crc32(stored), salt=salt)),
                ]))
        write_encrypted(out("enc_cloaked.zip"), cloak)

        stamp = os.path.join(work, "stamp.txt")
        with open(stamp, "wb") as f:
            f.write(b"stamped\r\n")
        os.utime(stamp, (1500000000, 1600000000))
        target = out("times.zip")
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", target, "stamp.txt"], cwd=work, check=True)
    finally:
        shutil.rmtree(work)

    with open(os.path.join(OUT, "fixtures.stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
