#!/usr/bin/env bash
# start <prefix>: create the Wine prefix on first use, then run a persistent wineserver for the tests.
# stop <prefix>:  shut the wineserver down.
# check <prefix>: fails when the prefix's wineserver has a controlling terminal (run it while a
#                 simulated COM port is open).
# The order matters: the prefix is created and its server has ended before the persistent server
# starts, and one warm-up run lets Wine's own services settle before the first test.
set -u
action=${1:?start|stop|check}
prefix=${2:?prefix}
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64
unset DISPLAY

# The pid of the prefix's wineserver that has its socket up, or nothing.
server_pid() {
    local pid
    for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" &&
            [ -S "/proc/$pid/cwd/socket" ] && { echo "$pid"; return; }
    done
}

case "$action" in
start)
    wineserver -k >/dev/null 2>&1 || true
    if [ ! -f "$prefix/system.reg" ]; then
        mkdir -p "$prefix"
        wineboot -i </dev/null >"$prefix/../wineboot.log" 2>&1
        wineserver -w
        # No window station is needed by anything we run: keep Wine off any display.
        "$(dirname "$(readlink -f "$0")")/wine-run.sh" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
        wineserver -w
    fi
    # The persistent server must not lead a session: a session leader without a controlling
    # terminal takes the first terminal it opens as one, and the server opens the pty behind
    # every simulated COM port. The port's terminal signals then went to the server: when the
    # pty closed, a SIGHUP, on which the server stops to write a dump of all its objects. So the
    # server runs in the foreground (-f) under a shell that leads a new session and opens no
    # terminal; it can never gain one.
    setsid sh -c 'wineserver -f -p 2>>"$0"; :' "$prefix/../wineserver.log" </dev/null >/dev/null 2>&1 &
    ready=
    for ((i = 0; i < 600; i++)); do
        ready=$(server_pid)
        [ -n "$ready" ] && break
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        echo "the wineserver did not start (see $prefix/../wineserver.log)" >&2
        exit 1
    fi
    wine wineboot </dev/null >/dev/null 2>&1
    echo "wine prefix ready: $prefix"
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    echo "wine prefix stopped: $prefix"
    ;;
check)
    pid=$(server_pid)
    [ -n "$pid" ] || { echo "no wineserver runs for $prefix" >&2; exit 1; }
    # Field 7 of /proc/<pid>/stat: the controlling terminal's device number, 0 for none.
    tty=$(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $5}')
    echo "wineserver $pid, controlling terminal: ${tty}"
    [ "$tty" = 0 ]
    ;;
*)
    echo "usage: $0 start|stop|check <prefix>" >&2; exit 2;;
esac
