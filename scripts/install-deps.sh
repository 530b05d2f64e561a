#!/usr/bin/env bash
# Installs the cross toolchain, Wine and the build dependencies on a Debian 12 machine (run as root),
# and fetches the pinned Debian source packages of minizip (zlib's contrib) and TinyXML into a cache
# outside the tree, one folder per package and version. Safe to run again: what is already there is
# reused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

CACHE="${HS_DEPS_CACHE:-$HOME/.cache/hostsync-deps}"
# minizip comes from the security update of zlib's source when the mirror has it, else from the base
# version. cmake/Dependencies.cmake takes the same versions in the same order.
ZLIB_VERSIONS=("1:1.2.13.dfsg-1+deb12u1" "1:1.2.13.dfsg-1")
TINYXML_VERSION="2.6.2-6+deb12u1"

# What the build, the tests, the demo and these scripts call (pgrep of the Wine test bed: procps;
# bsdtar of libarchive-tools writes archives as the tar of Windows and macOS does, for the fixtures).
PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools wine wine64 cmake make
          googletest libz-mingw-w64-dev dpkg-dev python3 socat zip unzip procps libarchive-tools)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Source packages need deb-src entries. They are derived from the configured Debian entries, in
# either layout (classic "sources.list" lines or deb822 ".sources" stanzas), and rewritten whenever
# those change; an entry that is configured already is not repeated.
SRC_LISTS=/etc/apt/sources.list.d/hostsync-deb-src
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/deb-src-entries.py" /etc/apt "$codename" "$work/list" "$work/sources"
changed=()
for kind in list sources; do
    target="$SRC_LISTS.$kind"
    if [ -s "$work/$kind" ]; then
        cmp -s "$work/$kind" "$target" 2>/dev/null && continue
    else
        [ -e "$target" ] || continue
    fi
    if [ -e "$target" ]; then cp -p "$target" "$work/old.$kind"; fi
    changed+=("$kind")
done
if [ ${#changed[@]} -gt 0 ]; then
    for kind in "${changed[@]}"; do
        if [ -s "$work/$kind" ]; then
            $SUDO install -m 644 "$work/$kind" "$SRC_LISTS.$kind"
        else
            $SUDO rm -f "$SRC_LISTS.$kind"
        fi
    done
    echo "install-deps: deb-src entries written from the configured sources (${changed[*]})"
    if ! $SUDO apt-get update -q; then
        # Leave APT as it was.
        for kind in "${changed[@]}"; do
            if [ -e "$work/old.$kind" ]; then
                $SUDO install -m 644 "$work/old.$kind" "$SRC_LISTS.$kind"
            else
                $SUDO rm -f "$SRC_LISTS.$kind"
            fi
        done
        $SUDO apt-get update -q || true
        echo "install-deps: apt-get update failed with the derived deb-src entries; they were taken back" >&2
        exit 1
    fi
fi

mkdir -p "$CACHE"
# Fetches a source package into $CACHE/<name>-src-<version without epoch>, unless it is there;
# fails when the mirror cannot give it.
fetch_source() { # name version
    local name=$1 version=$2
    local dir="$CACHE/$name-src-${version#*:}"
    if [ -d "$dir" ]; then return 0; fi
    local tmp
    tmp=$(mktemp -d "$CACHE/fetch.XXXXXX")
    if ! (cd "$tmp" && apt-get source -q "$name=$version") >"$tmp.log" 2>&1; then
        rm -rf "$tmp"
        return 1
    fi
    local unpacked
    unpacked=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    if [ -z "$unpacked" ]; then
        echo "install-deps: apt-get source $name=$version gave no folder" >>"$tmp.log"
        rm -rf "$tmp"
        return 1
    fi
    mv -T "$unpacked" "$dir"
    rm -rf "$tmp" "$tmp.log"
}
show_failed_fetch() { # what
    echo "install-deps: cannot fetch $1; apt-get said:" >&2
    cat "$CACHE"/fetch.*.log >&2 2>/dev/null || true
    rm -f "$CACHE"/fetch.*.log
    exit 1
}

# A version the mirror did not give is asked for again once APT's source lists have changed.
lists_state() {
    find /var/lib/apt/lists -maxdepth 1 -name '*Sources*' -printf '%f %T@\n' 2>/dev/null | sort | cksum
}
minizip_from=
for version in "${ZLIB_VERSIONS[@]}"; do
    missing_mark="$CACHE/zlib-src-${version#*:}.not-on-mirror"
    if [ "$version" != "${ZLIB_VERSIONS[-1]}" ] && [ "$(cat "$missing_mark" 2>/dev/null)" = "$(lists_state)" ]; then
        continue
    fi
    if fetch_source zlib "$version"; then
        minizip_from=$version
        rm -f "$missing_mark"
        break
    fi
    lists_state >"$missing_mark"
done
[ -n "$minizip_from" ] || show_failed_fetch "zlib ${ZLIB_VERSIONS[*]}"
rm -f "$CACHE"/fetch.*.log
if [ "$minizip_from" = "${ZLIB_VERSIONS[0]}" ]; then
    echo "install-deps: minizip from zlib $minizip_from (security update)"
else
    echo "install-deps: minizip from zlib $minizip_from: the mirror does not give the security update ${ZLIB_VERSIONS[0]}"
fi
fetch_source tinyxml "$TINYXML_VERSION" || show_failed_fetch "tinyxml $TINYXML_VERSION"

test -f "$CACHE/zlib-src-${minizip_from#*:}/contrib/minizip/unzip.c" ||
    { echo "install-deps: minizip sources missing" >&2; exit 1; }
test -f "$CACHE/tinyxml-src-${TINYXML_VERSION#*:}/tinyxml.cpp" ||
    { echo "install-deps: tinyxml sources missing" >&2; exit 1; }
echo "install-deps: done (sources in $CACHE)"
