#!/usr/bin/env python3
"""Checks the source tree's include rules; prints each breach and exits 1 when there is one.

- Every project include names its folder from the repository's root and names a file that exists
  there, so that no header is found by the order of include folders.
- The service core's folders depend downwards only: what the service runs (common, env, archive,
  classes, service) includes nothing of the code its flow does not call (params, carrier, svcctl),
  and common includes no other folder of the core.

Usage: check_layers.py REPO_ROOT"""
import os
import re
import sys

SOURCE_EXT = (".c", ".cpp", ".h", ".hpp", ".rc")
SKIP_DIRS = {".git", "build"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CORE = "hostsync/core/"
RUN_BY_SERVICE = ("common", "env", "archive", "classes", "service")
NOT_RUN_BY_SERVICE = ("params", "carrier", "svcctl")


def sources(root):
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build-")]
        for name in names:
            if name.endswith(SOURCE_EXT):
                yield os.path.relpath(os.path.join(top, name), root).replace(os.sep, "/")


def core_folder(path):
    if not path.startswith(CORE):
        return None
    rest = path[len(CORE):].split("/")
    return rest[0] if len(rest) > 1 and rest[0] != "tests" else None


def breaches(root):
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        folder = core_folder(path)
        for name in INCLUDE.findall(text):
            if "/" not in name or name.startswith(".") or not os.path.isfile(os.path.join(root, name)):
                yield f"{path}: include \"{name}\" does not name a file from the repository's root"
                continue
            target = core_folder(name)
            if folder in RUN_BY_SERVICE and target in NOT_RUN_BY_SERVICE:
                yield f"{path}: {folder}/ must not include {name}"
            if folder == "common" and target not in (None, "common"):
                yield f"{path}: common/ must not include {name}"


def main():
    found = list(breaches(sys.argv[1]))
    for line in found:
        print(line)
    print(f"{len(found)} include rule breach(es)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
