#!/usr/bin/env bash
# wine-run-test.sh <wine-run.sh> [<serial-pair.sh>]: the shell-side launcher against a fake Wine whose answer each
# case scripts: a start that fails the Wine way is made again (bounded, with a line saying so);
# a program's own exit code 1 is never taken for one.
set -u
runner=${1:?wine-run.sh}
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# The fake launcher: counts its starts; the first $FAKE_FAILS of them fail the way Wine's failed
# starts do (Wine's message, only when its "virtual" error channel is on, and exit code 1); later
# ones print $FAKE_OUT and $FAKE_ERR and end with $FAKE_CODE. It notes the WINEDEBUG it saw.
cat >"$work/fake-wine" <<'FAKE'
#!/usr/bin/env bash
n=$(($(cat "$FAKE_DIR/starts" 2>/dev/null || echo 0) + 1))
echo "$n" >"$FAKE_DIR/starts"
echo "${WINEDEBUG-}" >"$FAKE_DIR/winedebug"
if [ "$n" -le "${FAKE_FAILS:-0}" ]; then
    case ",${WINEDEBUG-}," in
    *,err+virtual,*) echo "0024:err:virtual:virtual_map_user_shared_data wine: failed to map the shared user data: c0000022" >&2;;
    esac
    exit 1
fi
[ -n "${FAKE_OUT:-}" ] && echo "$FAKE_OUT"
[ -n "${FAKE_ERR:-}" ] && echo "$FAKE_ERR" >&2
exit "${FAKE_CODE:-0}"
FAKE
chmod +x "$work/fake-wine"

# check <case> <fails> <code> <out> <err> <expected code> <expected starts> <expected retry lines>
check() {
    local name=$1 dir="$work/$1"
    mkdir -p "$dir"
    FAKE_DIR=$dir FAKE_FAILS=$2 FAKE_CODE=$3 FAKE_OUT=$4 FAKE_ERR=$5 WINEDEBUG=-all \
        HS_WINE_LAUNCHER="$work/fake-wine" "$runner" 'C:\prog.exe' arg >"$dir/stdout" 2>"$dir/stderr" </dev/null
    local code=$? starts retries
    # The copies of the outputs may still be writing when the runner has ended.
    for ((i = 0; i < 100; i++)); do
        [ "$(grep -c . "$dir/stdout")" -ge "$([ -n "$4" ] && echo 1 || echo 0)" ] && break
        sleep 0.05
    done
    starts=$(cat "$dir/starts" 2>/dev/null || echo 0)
    retries=$(grep -c 'starting it again' "$dir/stderr")
    if [ "$code" != "$6" ] || [ "$starts" != "$7" ] || [ "$retries" != "$8" ]; then
        echo "FAIL $name: exit code $code (want $6), starts $starts (want $7), retry lines $retries (want $8)"
        sed 's/^/    stderr: /' "$dir/stderr"
        failures=$((failures + 1))
    else
        echo "ok   $name: exit code $code, starts $starts, retry lines $retries"
    fi
}

#     case                         fails code out        err          code starts retries
check failed-start-once            1     0    "ran"      ""           0    2      1
check failed-start-twice           2     7    "ran"      ""           7    3      2
check failed-start-every-time      9     0    "ran"      ""           1    3      2
check own-exit-1-with-output       0     1    "refused"  ""           1    1      0
check own-exit-1-silent            0     1    ""         ""           1    1      0
check own-exit-1-error-text-only   0     1    ""         "no config"  1    1      0
check own-exit-0                   0     0    "fine"     ""           0    1      0

# The message must reach the runner: Wine's "virtual" error channel is on for the run, the
# caller's settings kept before it.
seen=$(cat "$work/own-exit-0/winedebug")
if [ "$seen" = "-all,err+virtual" ]; then
    echo "ok   WINEDEBUG of the run: $seen"
else
    echo "FAIL WINEDEBUG of the run: '$seen' (want '-all,err+virtual')"
    failures=$((failures + 1))
fi
# The retry line names the program.
if grep -q 'C:\\prog.exe: the start failed inside Wine' "$work/failed-start-once/stderr"; then
    echo "ok   retry line names the program"
else
    echo "FAIL retry line: $(cat "$work/failed-start-once/stderr")"
    failures=$((failures + 1))
fi
# The program's own output passes through unchanged.
if [ "$(cat "$work/own-exit-1-with-output/stdout")" = "refused" ]; then
    echo "ok   output passed through"
else
    echo "FAIL output passed through: '$(cat "$work/own-exit-1-with-output/stdout")'"
    failures=$((failures + 1))
fi

# The serial modem of the fixture started by serial-pair.sh (second argument): a start that fails
# the Wine way is made again, once, with the line saying so; the modem then serves until stopped.
pair=${2:-}
if [ -n "$pair" ]; then
    cat >"$work/fake-modem" <<'FAKE'
#!/usr/bin/env bash
case " $* " in *" --stop "*) touch "$FAKE_DIR/stop"; exit 0;; esac
n=$(($(cat "$FAKE_DIR/starts" 2>/dev/null || echo 0) + 1))
echo "$n" >"$FAKE_DIR/starts"
if [ "$n" -eq 1 ]; then
    echo "0024:err:virtual:virtual_map_user_shared_data wine: failed to map the shared user data: c0000022" >&2
    exit 1
fi
echo "serial modem ready on COM92"
while [ ! -e "$FAKE_DIR/stop" ]; do sleep 0.05; done
FAKE
    chmod +x "$work/fake-modem"
    dir="$work/pair"
    mkdir -p "$dir/prefix"
    FAKE_DIR=$dir HS_WINE_LAUNCHER="$work/fake-modem" "$pair" start "$dir/prefix" COM91 COM92 modem.exe \
        >"$dir/stdout" 2>"$dir/stderr"
    code=$?
    starts=$(cat "$dir/starts" 2>/dev/null || echo 0)
    retries=$(grep -c 'serialmodem: the start failed inside Wine' "$dir/stderr")
    FAKE_DIR=$dir HS_WINE_LAUNCHER="$work/fake-modem" "$pair" stop "$dir/prefix" COM91 COM92 modem.exe \
        >/dev/null 2>&1
    if [ "$code" = 0 ] && [ "$starts" = 2 ] && [ "$retries" = 1 ]; then
        echo "ok   serial modem: exit code $code, starts $starts, retry lines $retries"
    else
        echo "FAIL serial modem: exit code $code (want 0), starts $starts (want 2), retry lines $retries (want 1)"
        sed 's/^/    /' "$dir/stdout" "$dir/stderr"
        failures=$((failures + 1))
    fi
fi
[ "$failures" -eq 0 ]
