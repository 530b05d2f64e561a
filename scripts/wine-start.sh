# Shared by the scripts that start Windows programs under Wine for the tests (sourced, not run).
#
# On a loaded machine Wine now and then fails to start a process inside itself: the new process
# cannot map the shared user data, writes "failed to map the shared user data" on Wine's "virtual"
# error channel (shown only when that channel is on) and ends with exit code 1 before the program
# ran at all. Only that message tells such a start apart from a program that ends with 1 by
# itself, so every start made here turns the channel on, and a run counts as a failed start only
# when it ended with 1, wrote nothing on its standard output, and Wine's message is in its error
# output. A failed start is made again, at most HS_WINE_START_ATTEMPTS times in all.

HS_WINE_START_ATTEMPTS=3

# WINEDEBUG with Wine's "virtual" error channel on, on top of the given setting.
hs_wine_start_debug() {
    local current=${1:-}
    echo "${current:+$current,}err+virtual"
}

# hs_wine_start_failed <exit code> <standard output file> <error output file>
hs_wine_start_failed() {
    [ "$1" -eq 1 ] || return 1
    [ ! -s "$2" ] || return 1
    grep -Eq 'failed to map the shared user data|failed to open the USD section|failed to remap the process USD' "$3" 2>/dev/null
}

# hs_wine_start_again <what> <attempt just failed>: the line saying so, on standard error.
hs_wine_start_again() {
    echo "$1: the start failed inside Wine (exit code 1, no output, \"failed to map the shared user data\"); starting it again (attempt $(($2 + 1)) of $HS_WINE_START_ATTEMPTS)" >&2
}
