#!/usr/bin/env bash
# The main job against the simulated modem: installs what is missing, builds the pass driver and
# the simulator, starts the build's Wine prefix with the simulated Mobile Broadband server
# registered, puts the sample tables of board product SB4700 beside the driver, sets that board
# product in the registry, runs one configuration pass, prints the AT commands the modem received
# and shuts the prefix's wineserver down.
# BUILD_DIR chooses the build folder (default: build). Details of every step go to
# $BUILD_DIR/demo.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$here/build}
PRODUCT=SB4700

mkdir -p "$BUILD_DIR"
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
log="$BUILD_DIR/demo.log"
: >"$log"

say() { printf -- '-- %s\n' "$*"; }
# Runs a step with its output in the log; on failure shows the log's end and stops.
quiet() {
    if ! "$@" >>"$log" 2>&1; then
        echo "demo: failed: $*" >&2
        echo "demo: last lines of $log:" >&2
        tail -n 25 "$log" >&2
        exit 1
    fi
}

echo "== Hostsync demo: one configuration pass against the simulated modem"

say "checking the build dependencies (scripts/install-deps.sh)"
quiet bash "$here/scripts/install-deps.sh"
installed=$(sed -n 's/^install-deps: installing //p' "$log")
if [ -n "$installed" ]; then say "installed: $installed"; fi

say "building ConfigPassDriver.exe, SimMbn.dll and simctl.exe in $BUILD_DIR"
quiet cmake -S "$here" -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet cmake --build "$BUILD_DIR" -j "$(nproc)" --target ConfigPassDriver SimMbn simctl

export WINEPREFIX="$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
# The simulated modem's state folder for this run (inherited by every program started below).
export HS_SIM_DIR='C:\ProgramData\HostsyncSim\demo'

if [ -f "$WINEPREFIX/system.reg" ]; then
    say "starting the Wine prefix $WINEPREFIX"
else
    say "creating the Wine prefix $WINEPREFIX (first run only)"
fi
trap 'bash "$here/scripts/wine-testbed.sh" stop "$WINEPREFIX" >>"$log" 2>&1; say "wineserver stopped"' EXIT
quiet bash "$here/scripts/wine-testbed.sh" start "$WINEPREFIX"

simctl="$BUILD_DIR/sim/simctl.exe"
quiet wine "$simctl" register "$BUILD_DIR/sim/SimMbn.dll"
quiet wine "$simctl" --dir "$HS_SIM_DIR" reset
say "simulated Mobile Broadband server registered, modem state reset ($HS_SIM_DIR)"

demo="$BUILD_DIR/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$BUILD_DIR/tests/configpass/ConfigPassDriver.exe" "$demo/"
cp "$here"/tests/configpass/samples/*.ini "$demo/"
say "program folder $demo: the driver, nxconfig.ini, SrvConfig.ini and the $PRODUCT tables"

quiet wine reg add 'HKLM\SYSTEM\HardwareConfig\Current' /v BaseBoardProduct /t REG_SZ /d "$PRODUCT" /f
say "registry: HKLM\\SYSTEM\\HardwareConfig\\Current BaseBoardProduct=$PRODUCT"

echo "== one configuration pass (ConfigPassDriver.exe)"
(cd "$demo" && wine ./ConfigPassDriver.exe </dev/null) | tr -d '\r'
if [ -f "$demo/Hostsync.log" ]; then
    # The decision line of the pass: product, lists and result.
    grep -a 'CfgEnable done' "$demo/Hostsync.log" | tr -d '\r' | sed 's/^.* : /decision: /' || true
fi

# One line per command: drop the time stamp, show "=" and the line end as they were sent.
journal=$(wine "$simctl" journal </dev/null | tr -d '\r' | cut -f2- | sed -e 's/\\x3D/=/g' -e 's/\\r\\n$//')
count=$(printf '%s' "$journal" | grep -c . || true)
echo "== AT commands the modem received ($count)"
printf '%s\n' "$journal"
echo "== service log: $demo/Hostsync.log"
