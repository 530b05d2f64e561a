#!/usr/bin/env python3
"""Writes the archive fixtures of the core tests into the folder given as the first argument.

Archives come from Python's zipfile and from Info-ZIP's zip and zipcloak (for encrypted items and
for the extended timestamps zip stores), never from the service's own code.
"""
import io
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

OUT = sys.argv[1]
FILE_MODE = 0o644 << 16
HUGE_MB = 32
PASSWORD = "secret"


def info(name, compress=zipfile.ZIP_STORED, system=3, attr=FILE_MODE, extra=b""):
    zi = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 10, 20, 30))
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


def run_zipcloak(path):
    """Encrypts every item of an archive with zipcloak, which reads the password from a terminal."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp("zipcloak", ["zipcloak", path])
        finally:
            os._exit(127)
    answered = 0
    try:
        while True:
            ready, _, _ = select.select([fd], [], [], 30)
            if not ready:
                break
            try:
                text = os.read(fd, 1024)
            except OSError:
                break
            if not text:
                break
            # "Enter password:" then "Verify password:"
            answered_now = text.lower().count(b"password:")
            for _ in range(answered_now):
                os.write(fd, PASSWORD.encode() + b"\n")
            answered += answered_now
    finally:
        os.close(fd)
        _, status = os.waitpid(pid, 0)
    if status != 0 or answered != 2:
        sys.exit("zipcloak failed on " + path)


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
        "n" * 300, "m" * 259,
    ]
    write_zip(out("names.zip"), [(info(n), b"x") for n in names])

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


    # Configuration packages: an outer archive holding the inner "ConfigSrv.zip".
    def inner(files):
        return zip_bytes([(info(n, zipfile.ZIP_DEFLATED), d) for n, d in files])

    new_files = [("SrvConfig.ini", b"[GENERAL]\r\nNetBoardProduct=NEW\r\n"),
                 ("SAR_DPR_PV.ini", b"[DPR]\r\nT0=new\r\n"),
                 ("tables/a.ini", b"[A]\r\nk=new\r\n")]
    write_zip(out("pkg_normal.flz"), [(info("ConfigSrv.zip"), inner(new_files))])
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

    work = tempfile.mkdtemp()
    try:
        # Info-ZIP archives: items encrypted by zip itself (deflated and stored; it checks the
        # password against the file time), items encrypted afterwards by zipcloak (checked against
        # the CRC-32), and a file's modify and access times in its extended timestamp.
        with open(os.path.join(work, "secret.txt"), "wb") as f:
            f.write(b"The secret text of an encrypted item.\r\n" * 200)
        with open(os.path.join(work, "tiny.txt"), "wb") as f:
            f.write(b"tiny secret\r\n")
        for name, opts, src in (("enc_deflated.zip", [], "secret.txt"), ("enc_stored.zip", ["-0"], "tiny.txt")):
            def make(target, opts=opts, src=src):
                subprocess.run(["zip", "-q", *opts, "-P", PASSWORD, target, src], cwd=work, check=True)
            write_encrypted(out(name), make)

        def cloak(target):
            write_zip(target, [
                (info("cloaked.txt", zipfile.ZIP_DEFLATED), b"Encrypted after the fact.\r\n" * 50),
                (info("cloaked0.txt"), b"stored, then encrypted\r\n"),
            ])
            run_zipcloak(target)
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
