#!/usr/bin/env bash
# The main job against the simulated modem: builds the pass driver and the simulator, starts the
# build's Wine prefix with the simulated Mobile Broadband server registered, puts the sample tables
# of board product SB4700 beside the driver, sets that board product in the registry, runs one
# configuration pass and prints the AT commands the modem received.
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$here/build}
PRODUCT=SB4700

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target ConfigPassDriver SimMbn simctl

export WINEPREFIX="$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
# The simulated modem's state folder for this run (inherited by every program started below).
export HS_SIM_DIR='C:\ProgramData\HostsyncSim\demo'

bash "$here/scripts/wine-testbed.sh" start "$WINEPREFIX"
trap 'bash "$here/scripts/wine-testbed.sh" stop "$WINEPREFIX" >/dev/null' EXIT

simctl="$BUILD_DIR/sim/simctl.exe"
wine "$simctl" register "$BUILD_DIR/sim/SimMbn.dll" </dev/null
wine "$simctl" reset </dev/null

demo="$BUILD_DIR/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$BUILD_DIR/tests/configpass/ConfigPassDriver.exe" "$demo/"
cp "$here"/tests/configpass/samples/*.ini "$demo/"

wine reg add 'HKLM\SYSTEM\HardwareConfig\Current' /v BaseBoardProduct /t REG_SZ /d "$PRODUCT" /f </dev/null >/dev/null

echo "== one configuration pass in $demo (board product $PRODUCT)"
(cd "$demo" && wine ./ConfigPassDriver.exe </dev/null)

echo "== AT commands the modem received"
# One line per command: drop the time stamp, show "=" and the line end as they were sent.
wine "$simctl" journal </dev/null | tr -d '\r' | cut -f2- | sed -e 's/\\x3D/=/g' -e 's/\\r\\n$//'
echo "== service log: $demo/Hostsync.log"
