#!/usr/bin/env bash
# wine-run.sh <program> [arguments...]: runs a Windows program under Wine as the tests do, and
# starts it again when the start failed inside Wine (see wine-start.sh); the exit code is the
# program's. Standard input, output and error output are the caller's. The launcher is
# $HS_WINE_LAUNCHER (default "wine").
set -u
here=$(dirname "$(readlink -f "$0")")
. "$here/wine-start.sh"
launcher=${HS_WINE_LAUNCHER:-wine}
export WINEDEBUG
WINEDEBUG=$(hs_wine_start_debug "${WINEDEBUG:-}")

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
trap 'rm -rf "$work"' EXIT

alive() { kill -0 "$1" 2>/dev/null; }

for ((attempt = 1; ; attempt++)); do
    # Copies of both outputs, to tell a failed start; the caller still gets everything as it comes.
    exec 3> >(exec tee "$work/out")
    outCopy=$!
    exec 4> >(exec tee "$work/err" >&2)
    errCopy=$!
    "$launcher" "$@" >&3 2>&4 3>&- 4>&-
    code=$?
    exec 3>&- 4>&-
    [ "$code" -eq 1 ] && [ "$attempt" -lt "$HS_WINE_START_ATTEMPTS" ] || exit "$code"
    # A process that failed at its start left nothing behind that holds its outputs: the copies
    # end at once. Copies still held after 10 s belong to a program that ran (and started others).
    for ((i = 0; i < 200; i++)); do
        alive "$outCopy" || alive "$errCopy" || break
        sleep 0.05
    done
    if alive "$outCopy" || alive "$errCopy" || ! hs_wine_start_failed "$code" "$work/out" "$work/err"; then
        exit "$code"
    fi
    hs_wine_start_again "$1" "$attempt"
done
