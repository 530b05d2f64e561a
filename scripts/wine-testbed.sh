#!/usr/bin/env bash
# start <prefix>: create the Wine prefix on first use, then run a persistent wineserver for the tests.
# stop <prefix>:  shut the wineserver down.
# The order matters: the prefix is created and its server has ended before the persistent server
# starts, and one warm-up run lets Wine's own services settle before the first test.
set -u
action=${1:?start|stop}
prefix=${2:?prefix}
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64
unset DISPLAY

case "$action" in
start)
    wineserver -k >/dev/null 2>&1 || true
    if [ ! -f "$prefix/system.reg" ]; then
        mkdir -p "$prefix"
        wineboot -i </dev/null >"$prefix/../wineboot.log" 2>&1
        wineserver -w
        # No window station is needed by anything we run: keep Wine off any display.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
        wineserver -w
    fi
    wineserver -p </dev/null >/dev/null 2>>"$prefix/../wineserver.log"
    wine wineboot </dev/null >/dev/null 2>&1
    echo "wine prefix ready: $prefix"
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    echo "wine prefix stopped: $prefix"
    ;;
*)
    echo "usage: $0 start|stop <prefix>" >&2; exit 2;;
esac
