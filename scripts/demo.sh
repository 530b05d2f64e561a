#!/usr/bin/env bash
# The main job against the simulated modem, run by the real service: installs what is missing,
# builds Hostsync.exe and the simulator, starts the build's Wine prefix with the simulated Mobile
# Broadband server registered, puts Hostsync.exe, its INI files and the sample tables of board
# product SB4700 into a program folder, sets that board product in the registry, installs and
# starts the service "Hostsync", and prints the AT commands the modem received in three passes:
# the first one at the start, one after a registration change, one after a configuration package
# with a changed table was dropped into the folder "Unpack". Then it stops and deletes the service,
# puts the board product value back and shuts the prefix's wineserver down.
# BUILD_DIR chooses the build folder (default: build). Details of every step go to
# $BUILD_DIR/demo.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$here/build}
PRODUCT=SB4700
SERVICE=Hostsync
BOARD_KEY='HKLM\SYSTEM\HardwareConfig\Current'
WAIT_SECONDS=60

mkdir -p "$BUILD_DIR"
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
log="$BUILD_DIR/demo.log"
: >"$log"

say() { printf -- '-- %s\n' "$*"; }
fail() {
    echo "demo: failed: $*" >&2
    echo "demo: last lines of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
}
# Runs a step with its output in the log; on failure shows the log's end and stops.
quiet() {
    "$@" >>"$log" 2>&1 || fail "$*"
}

echo "== Hostsync demo: the service against the simulated modem"

say "checking the build dependencies (scripts/install-deps.sh)"
quiet bash "$here/scripts/install-deps.sh"
installed=$(sed -n 's/^install-deps: installing //p' "$log")
if [ -n "$installed" ]; then say "installed: $installed"; fi

say "building Hostsync.exe, SimMbn.dll and simctl.exe in $BUILD_DIR"
quiet cmake -S "$here" -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet cmake --build "$BUILD_DIR" -j "$(nproc)" --target Hostsync SimMbn simctl

export WINEPREFIX="$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
# The service runs under the service manager and does not inherit this environment: it and the
# controls below use the simulator's default state folder.
unset HS_SIM_DIR

simctl="$BUILD_DIR/sim/simctl.exe"
demo="$BUILD_DIR/demo"
hslog="$demo/Hostsync.log"
# The board product value found before the demo set its own, kept until it is put back, so that a
# run stopped half-way still leaves the original for the next run to restore.
saved_board="$BUILD_DIR/demo-board-product.saved"

service_state() { # STOPPED, RUNNING, ... or nothing when there is no such service
    wine sc query "$SERVICE" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' || true
}
wait_service_state() { # state: polls for up to WAIT_SECONDS
    local i
    for ((i = 0; i < WAIT_SECONDS * 2; i++)); do
        [ "$(service_state)" = "$1" ] && return 0
        sleep 0.5
    done
    return 1
}
# Stops and deletes the service if it exists (a run stopped half-way may have left it).
remove_service() {
    local state
    state=$(service_state)
    [ -n "$state" ] || return 0
    if [ "$state" != STOPPED ]; then
        wine sc stop "$SERVICE" </dev/null >>"$log" 2>&1 || true
        wait_service_state STOPPED || return 1
    fi
    wine sc delete "$SERVICE" </dev/null >>"$log" 2>&1
}
board_product() { # the current value, or nothing
    wine reg query "$BOARD_KEY" /v BaseBoardProduct </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *BaseBoardProduct *REG_SZ *//p' || true
}
restore_board_product() {
    [ -f "$saved_board" ] || return 0
    local old
    old=$(cat "$saved_board")
    if [ "$old" = "<none>" ]; then
        wine reg delete "$BOARD_KEY" /v BaseBoardProduct /f </dev/null >>"$log" 2>&1 || true
    else
        wine reg add "$BOARD_KEY" /v BaseBoardProduct /t REG_SZ /d "$old" /f </dev/null >>"$log" 2>&1 || return 1
    fi
    rm -f "$saved_board"
}

prefix_up=0
cleanup() {
    if [ "$prefix_up" = 1 ]; then
        if [ -n "$(service_state)" ]; then
            remove_service || true
            say "service $SERVICE deleted"
        fi
        if [ -f "$saved_board" ]; then
            local old
            old=$(cat "$saved_board")
            restore_board_product && say "registry: BaseBoardProduct put back (${old/#<none>/not set})"
        fi
        bash "$here/scripts/wine-testbed.sh" stop "$WINEPREFIX" >>"$log" 2>&1
        say "wineserver stopped"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -f "$WINEPREFIX/system.reg" ]; then
    say "starting the Wine prefix $WINEPREFIX"
else
    say "creating the Wine prefix $WINEPREFIX (first run only)"
fi
prefix_up=1
quiet bash "$here/scripts/wine-testbed.sh" start "$WINEPREFIX"

# Leftovers of an interrupted earlier run: its service, its board product value.
if [ -n "$(service_state)" ]; then
    quiet remove_service
    say "service $SERVICE left by an earlier run stopped and deleted"
fi
quiet restore_board_product

quiet wine "$simctl" register "$BUILD_DIR/sim/SimMbn.dll"
simdir=$(wine "$simctl" dir </dev/null | tr -d '\r')
# Naming the folder creates it (a fresh prefix has none yet).
quiet wine "$simctl" --dir "$simdir" reset
# The registration change reports a provider: with one, the service runs a pass.
quiet wine "$simctl" provider 0 310410
say "simulated Mobile Broadband server registered, modem state reset ($simdir)"

rm -rf "$demo"
mkdir -p "$demo"
cp "$BUILD_DIR/hostsync/Hostsync.exe" "$demo/"
cp "$here"/tests/configpass/samples/*.ini "$demo/"
chmod u+w "$demo"/*.ini
say "program folder $demo: Hostsync.exe, nxconfig.ini, SrvConfig.ini and the $PRODUCT tables"

old=$(board_product)
printf '%s' "${old:-<none>}" >"$saved_board"
quiet wine reg add "$BOARD_KEY" /v BaseBoardProduct /t REG_SZ /d "$PRODUCT" /f
say "registry: $BOARD_KEY BaseBoardProduct=$PRODUCT (was: ${old:-not set})"

# The package: "ConfigSrv.zip" inside a ".flz", holding the sample body SAR table with one value
# changed (T0_WCDMA_B1 of the first table: 18 -> 33).
package="$BUILD_DIR/ConfigUpdate.flz"
quiet python3 - "$here/tests/configpass/samples/SB4700_SAR_DPR_PV.ini" "$package" <<'EOF'
import io, sys, zipfile
table = open(sys.argv[1], "rb").read().replace(b"T0_WCDMA_B1=18\r\n", b"T0_WCDMA_B1=33\r\n", 1)
assert b"T0_WCDMA_B1=33" in table
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("SB4700_SAR_DPR_PV.ini", table)
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("ConfigSrv.zip", inner.getvalue())
EOF

# Passes completed so far: the antenna class ends every pass.
passes() { grep -a -c 'SetAntCfg done\.' "$hslog" 2>/dev/null || true; }
wait_passes() { # count
    local i
    for ((i = 0; i < WAIT_SECONDS * 2; i++)); do
        [ "$(passes)" -ge "$1" ] && return 0
        sleep 0.5
    done
    echo "demo: no configuration pass $1 within $WAIT_SECONDS s" >>"$log"
    tr -d '\r' <"$hslog" >>"$log" 2>/dev/null || true
    fail "waiting for configuration pass $1"
}
# One line per command: drop the time stamp, show "=" and the line end as they were sent.
journal() {
    wine "$simctl" journal </dev/null | tr -d '\r' | cut -f2- | sed -e 's/\\x3D/=/g' -e 's/\\r\\n$//'
}
seen=0
# Prints the commands journalled since the last call, under a heading.
print_new_commands() { # heading
    local all new count
    all=$(journal)
    new=$(printf '%s\n' "$all" | tail -n +$((seen + 1)) | grep . || true)
    seen=$(printf '%s' "$all" | grep -c . || true)
    count=$(printf '%s' "$new" | grep -c . || true)
    echo "== $1: AT commands the modem received ($count)"
    if [ -n "$new" ]; then printf '%s\n' "$new"; fi
}
# The decision line of the latest pass: product, lists and result.
print_decision() {
    grep -a 'CfgEnable done' "$hslog" | tail -n 1 | tr -d '\r' | sed 's/^.* : /decision: /' || true
}

binpath=$(winepath -w "$demo/Hostsync.exe" 2>>"$log" | tr -d '\r')
# Quoted, so that a folder with spaces in its name still names the program.
quiet wine sc create "$SERVICE" binPath= "\"$binpath\"" start= demand
say "service $SERVICE installed: $binpath (demand start)"
quiet wine sc start "$SERVICE"
wait_service_state RUNNING || fail "service $SERVICE did not reach RUNNING (state: $(service_state))"
say "service $SERVICE started: $(service_state)"

wait_passes 1
print_new_commands "first pass (service start)"
print_decision

say "registration change: $(wine "$simctl" regchange </dev/null | tr -d '\r') process(es) told"
wait_passes 2
print_new_commands "second pass (registration change; the modem already holds the tables)"

# Dropped as a packager should: written in full beside the folder, then renamed into it, so that the
# service never sees a package that is still being written.
cp "$package" "$demo/ConfigUpdate.flz.part"
mv "$demo/ConfigUpdate.flz.part" "$demo/Unpack/ConfigUpdate.flz"
say "package $(basename "$package") (SB4700_SAR_DPR_PV.ini with T0_WCDMA_B1=33) dropped into $demo/Unpack/"
wait_passes 3
for ((i = 0; i < WAIT_SECONDS * 2; i++)); do
    [ -e "$demo/Unpack/ConfigUpdate.flz" ] || break
    sleep 0.5
done
print_new_commands "third pass (configuration package)"
if [ -e "$demo/Unpack/ConfigUpdate.flz" ]; then
    say "the package is still in Unpack"
else
    say "package applied and removed from Unpack"
fi

quiet wine sc stop "$SERVICE"
wait_service_state STOPPED || fail "service $SERVICE did not stop (state: $(service_state))"
say "service $SERVICE stopped: $(service_state)"
quiet wine sc delete "$SERVICE"
say "service $SERVICE deleted"
echo "== service log: $hslog"
