#!/usr/bin/env python3
"""Checks the archives that the archive writer's tests left in a folder, with readers of their
own: Python's zipfile (names, order, methods, sizes, CRCs, attributes, data) and Info-ZIP's
"unzip -t". The folder's manifest.txt names each archive, its password and its items."""
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path


def main(folder):
    folder = Path(folder)
    manifest = folder / "manifest.txt"
    archives = []
    for line in manifest.read_text(encoding="latin-1").splitlines():
        fields = line.split("\t")
        if fields[0] == "archive":
            archives.append((fields[1], fields[2], []))
        elif fields[0] == "item":
            name, method, size, crc, external = fields[1:6]
            archives[-1][2].append((name, int(method), int(size), int(crc, 16), int(external, 16)))
    if not archives:
        print("no archives in the manifest")
        return 1
    failures = 0

    def fail(text):
        nonlocal failures
        failures += 1
        print("FAIL " + text)

    for file, password, items in archives:
        path = folder / file
        pwd = password.encode() if password else None
        try:
            with zipfile.ZipFile(path) as zf:
                infos = zf.infolist()
                if [i.filename for i in infos] != [item[0] for item in items]:
                    fail(f"{file}: names {[i.filename for i in infos]}")
                    continue
                for info, (name, method, size, crc, external) in zip(infos, items):
                    if (info.compress_type, info.file_size, info.CRC, info.external_attr) != (method, size, crc, external):
                        fail(f"{file}:{name}: method {info.compress_type} size {info.file_size} "
                             f"crc {info.CRC:08x} attributes {info.external_attr:08x}")
                    data = zf.read(info, pwd=pwd)
                    if len(data) != size or zlib.crc32(data) != crc:
                        fail(f"{file}:{name}: data differ")
                    if info.create_version != 23 or info.create_system != 11:
                        fail(f"{file}:{name}: made by {info.create_system}/{info.create_version}")
        except Exception as error:  # a damaged archive: report it and go on with the next
            fail(f"{file}: {error}")
        command = ["unzip", "-tqq"] + (["-P", password] if password else []) + [str(path)]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            fail(f"{file}: unzip -t exit {run.returncode}: {run.stdout}{run.stderr}")
        print(f"checked {file}: {len(items)} items")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
