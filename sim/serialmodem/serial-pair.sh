#!/usr/bin/env bash
# A pair of connected COM ports in a Wine prefix, and optionally the serial modem on the second.
#
#   serial-pair.sh start <prefix> <comA> <comB> [<serialmodem.exe> [<state folder>]]
#   serial-pair.sh stop  <prefix> <comA> <comB> [<serialmodem.exe>]
#
# Ports are given as "COM21", "com21" or "21". start links $prefix/dosdevices/com<A> and com<B> to
# the two ends of a socat pty pair (raw, no echo), then, with a program given, runs it under wine
# as "serialmodem <B> [--dir <state folder>]" in the background and waits for its ready line.
# Files in $prefix/serial/: socat's and the modem's pid, output and error output.
# A modem start that failed inside Wine is made again (see scripts/wine-start.sh).
# stop asks the modem to end (serialmodem --stop <B>), then ends socat and removes the links.
# Wine's server takes the pty as its terminal and writes a long report when the pty closes: the
# testbed already sends its error output to a file.
set -u
. "$(dirname "$(readlink -f "$0")")/../../scripts/wine-start.sh"
action=${1:?start|stop}
prefix=${2:?prefix}
a=${3:?comA}
b=${4:?comB}
modem=${5:-}
state=${6:-}

num() { local n=${1#[Cc][Oo][Mm]}; case "$n" in ''|*[!0-9]*) echo "bad port: $1" >&2; exit 2;; esac; echo "$n"; }
a=$(num "$a") || exit 2
b=$(num "$b") || exit 2
dir="$prefix/serial"
tag="com$a-com$b"
export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winedbg.exe=d"}
unset DISPLAY

# A process that ended but was not reaped yet (state Z) counts as gone.
alive() {
    local pid state
    [ -f "$1" ] || return 1
    pid=$(cat "$1")
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

stop_pid() {  # <pid file> <seconds to let it end by itself>: then a kill, and its end awaited
    local file=$1 grace=$2 i
    for ((i = 0; i < grace * 10; i++)); do alive "$file" || break; sleep 0.1; done
    if alive "$file"; then
        kill "$(cat "$file")" 2>/dev/null
        for ((i = 0; i < 50; i++)); do alive "$file" || break; sleep 0.1; done
    fi
    rm -f "$file"
}

case "$action" in
start)
    mkdir -p "$dir" "$prefix/dosdevices"
    stop_pid "$dir/modem-com$b.pid" 0
    stop_pid "$dir/socat-$tag.pid" 0
    rm -f "$dir/com$a" "$dir/com$b"
    socat pty,raw,echo=0,link="$dir/com$a" pty,raw,echo=0,link="$dir/com$b" \
        </dev/null >"$dir/socat-$tag.out" 2>&1 &
    echo $! >"$dir/socat-$tag.pid"
    for ((i = 0; i < 100; i++)); do
        [ -e "$dir/com$a" ] && [ -e "$dir/com$b" ] && break
        sleep 0.1
    done
    if ! [ -e "$dir/com$a" ] || ! [ -e "$dir/com$b" ]; then
        echo "socat made no pty pair (see $dir/socat-$tag.out)" >&2; exit 1
    fi
    ln -sfn "$(readlink -f "$dir/com$a")" "$prefix/dosdevices/com$a"
    ln -sfn "$(readlink -f "$dir/com$b")" "$prefix/dosdevices/com$b"
    echo "COM$a <-> COM$b"
    if [ -n "$modem" ]; then
        args=("$b")
        [ -n "$state" ] && args+=(--dir "$state")
        # A start that failed inside Wine (see wine-start.sh) is made again. The output files are
        # emptied before the start, so that the ready line of an earlier modem is never read.
        debug=$(hs_wine_start_debug "$WINEDEBUG")
        for ((attempt = 1; ; attempt++)); do
            : >"$dir/modem-com$b.out"
            : >"$dir/modem-com$b.err"
            WINEDEBUG=$debug "${HS_WINE_LAUNCHER:-wine}" "$modem" "${args[@]}" \
                </dev/null >>"$dir/modem-com$b.out" 2>>"$dir/modem-com$b.err" &
            echo $! >"$dir/modem-com$b.pid"
            for ((i = 0; i < 300; i++)); do
                grep -q "serial modem ready" "$dir/modem-com$b.out" 2>/dev/null && break
                alive "$dir/modem-com$b.pid" || break
                sleep 0.1
            done
            grep -q "serial modem ready" "$dir/modem-com$b.out" 2>/dev/null && break
            code=
            if ! alive "$dir/modem-com$b.pid"; then
                wait "$(cat "$dir/modem-com$b.pid")"
                code=$?
            fi
            if [ -n "$code" ] && [ "$attempt" -lt "$HS_WINE_START_ATTEMPTS" ] &&
                hs_wine_start_failed "$code" "$dir/modem-com$b.out" "$dir/modem-com$b.err"; then
                hs_wine_start_again "serialmodem" "$attempt"
                continue
            fi
            echo "the serial modem did not start:" >&2
            [ -n "$code" ] && echo "it ended with exit code $code" >&2
            cat "$dir/modem-com$b.out" "$dir/modem-com$b.err" >&2
            exit 1
        done
        head -n 1 "$dir/modem-com$b.out"
    fi
    ;;
stop)
    if [ -n "$modem" ] && alive "$dir/modem-com$b.pid"; then
        "$(dirname "$(readlink -f "$0")")/../../scripts/wine-run.sh" "$modem" --stop "$b" </dev/null >/dev/null 2>&1
    fi
    stop_pid "$dir/modem-com$b.pid" 10
    stop_pid "$dir/socat-$tag.pid" 0
    rm -f "$prefix/dosdevices/com$a" "$prefix/dosdevices/com$b" "$dir/com$a" "$dir/com$b"
    echo "COM$a and COM$b removed"
    ;;
*)
    echo "usage: $0 start|stop <prefix> <comA> <comB> [<serialmodem.exe> [<state folder>]]" >&2; exit 2;;
esac
exit 0
