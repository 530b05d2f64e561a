#!/bin/sh
# Reburn.exe started as the driver package starts it, on a machine without the modem's port: the
# exit code is 0 whatever happens, so the run must show in iReburnState, which Reburn sets to "-1"
# first and to "0" at the end of a run without the port (a run that dies half-way leaves "-1" or
# nothing).
#   smoke-reburn.sh <wine-run.sh> <Reburn.exe>
# Every Windows program goes through wine-run.sh, which starts it again when Wine failed to.
set -u
run=${1:?wine-run.sh}
key='HKLM\SOFTWARE\WOW6432Node\Quorvel\FlashService'
"$run" reg delete "$key" /v iReburnState /f >/dev/null 2>&1
"$run" "$2" </dev/null
code=$?
[ "$code" -eq 0 ] || { echo "Reburn ended with $code"; exit 1; }
state=$("$run" reg query "$key" /v iReburnState 2>/dev/null | tr -d '\r')
echo "$state"
echo "$state" | grep -Eq '^[[:space:]]*iReburnState[[:space:]]+REG_SZ[[:space:]]+0$'
