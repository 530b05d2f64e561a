#!/usr/bin/env python3
"""Derives the deb-src entries that "apt-get source" needs from the machine's configured APT sources.

Usage: deb-src-entries.py <apt config folder> <release code name> <classic out> <deb822 out>

Reads both layouts of <apt config folder> (usually /etc/apt): the classic one-line entries of
"sources.list" and "sources.list.d/*.list", and the deb822 stanzas of "sources.list.d/*.sources".
Every enabled "deb" entry of the release's own suites (<code name>, <code name>-updates,
<code name>-security) gains a "deb-src" twin with the same mirror, options and components, unless
such an entry is configured already. Classic entries give classic lines (<classic out>), deb822
stanzas give stanzas (<deb822 out>); an output with nothing to hold is written empty. Files named
"hostsync-deb-src.*" (this script's earlier output) are not read.
"""
import glob
import os
import sys

OWN_PREFIX = "hostsync-deb-src."


def wanted_suites(codename):
    return {codename, codename + "-updates", codename + "-security"}


def classic_files(etc):
    files = [os.path.join(etc, "sources.list")] + sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list")))
    return [f for f in files if os.path.isfile(f) and not os.path.basename(f).startswith(OWN_PREFIX)]


def deb822_files(etc):
    files = sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources")))
    return [f for f in files if os.path.isfile(f) and not os.path.basename(f).startswith(OWN_PREFIX)]


def classic_entries(path):
    """(type, options text or "", uri, suite, components) of each entry line."""
    entries = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            kind, _, rest = line.partition(" ")
            rest = rest.strip()
            options = ""
            if rest.startswith("["):
                end = rest.find("]")
                if end < 0:
                    continue
                options, rest = rest[: end + 1], rest[end + 1 :].strip()
            words = rest.split()
            if kind not in ("deb", "deb-src") or len(words) < 2:
                continue
            entries.append((kind, options, words[0].rstrip("/"), words[1], words[2:]))
    return entries


def deb822_stanzas(path):
    """Each stanza as a list of [field name, value] pairs, in file order, comments left out."""
    stanzas, current = [], []
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip():
                if current:
                    stanzas.append(current)
                current = []
            elif line.startswith("#"):
                continue
            elif line[0] in " \t" and current:
                current[-1][1] += "\n" + line
            elif ":" in line:
                name, _, value = line.partition(":")
                current.append([name.strip(), value.strip()])
    if current:
        stanzas.append(current)
    return stanzas


def field(stanza, name):
    for key, value in stanza:
        if key.lower() == name.lower():
            return value
    return None


def derive(etc, codename):
    suites = wanted_suites(codename)
    classic = [e for path in classic_files(etc) for e in classic_entries(path)]
    stanzas = [s for path in deb822_files(etc) for s in deb822_stanzas(path)]
    stanzas = [s for s in stanzas if (field(s, "Enabled") or "yes").lower() != "no"]

    # Mirrors and suites that have sources already, in either layout.
    have_src = {(uri, suite) for kind, _, uri, suite, _ in classic if kind == "deb-src"}
    for s in stanzas:
        if "deb-src" in (field(s, "Types") or "").split():
            for uri in (field(s, "URIs") or "").split():
                for suite in (field(s, "Suites") or "").split():
                    have_src.add((uri.rstrip("/"), suite))

    lines = []
    for kind, options, uri, suite, components in classic:
        if kind != "deb" or suite not in suites or (uri, suite) in have_src:
            continue
        have_src.add((uri, suite))
        lines.append(" ".join(["deb-src"] + ([options] if options else []) + [uri, suite] + components))

    out_stanzas = []
    for s in stanzas:
        if "deb" not in (field(s, "Types") or "").split():
            continue
        uris = (field(s, "URIs") or "").split()
        keep = [x for x in (field(s, "Suites") or "").split()
                if x in suites and not all((u.rstrip("/"), x) in have_src for u in uris)]
        if not uris or not keep:
            continue
        for u in uris:
            for x in keep:
                have_src.add((u.rstrip("/"), x))
        text = []
        for key, value in s:
            if key.lower() == "types":
                value = "deb-src"
            elif key.lower() == "suites":
                value = " ".join(keep)
            text.append(key + ": " + value)
        out_stanzas.append("\n".join(text))
    return lines, out_stanzas


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    etc, codename, classic_out, deb822_out = argv[1:]
    if not codename:
        sys.stderr.write("deb-src-entries: no release code name\n")
        return 2
    lines, stanzas = derive(etc, codename)
    header = "# Derived by scripts/install-deps.sh from the configured sources; rewritten when they change.\n"
    with open(classic_out, "w", encoding="utf-8") as f:
        if lines:
            f.write(header + "\n".join(lines) + "\n")
    with open(deb822_out, "w", encoding="utf-8") as f:
        if stanzas:
            f.write(header + "\n\n".join(stanzas) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
