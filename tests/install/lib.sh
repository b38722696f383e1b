# Shared parts of the install and package tests: results, a work folder,
# processes stopped at the end, and the check of the desktop program started
# by its launcher (on the X server of tests/fixtures/xvfb.sh).
# shellcheck shell=bash

set -u
set -o pipefail

# shellcheck source=tests/fixtures/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/xvfb.sh"

SKIP=77
FAILURES=0
WORK=
BROWSER_PID=
CLEANUPS=()

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

pass() {
    echo "ok: $*"
}

skip() {
    echo "skipped: $*" >&2
    exit $SKIP
}

# check DESCRIPTION COMMAND...: passes when the command succeeds; its output
# is kept in $WORK/out and shown on failure.
check() {
    local what=$1
    shift
    if "$@" >"$WORK/out" 2>&1; then
        pass "$what"
    else
        fail "$what: $(tail -c 1500 "$WORK/out")"
        return 1
    fi
}

# at_exit COMMAND: run at the end, the last registered first.
at_exit() {
    CLEANUPS=("$1" "${CLEANUPS[@]}")
}

finish() {
    local rc=$? c
    trap - EXIT
    stop_pid "$BROWSER_PID"
    stop_pid "$XVFB_PID"
    for c in "${CLEANUPS[@]}"; do
        eval "$c"
    done
    [[ -n "$WORK" && -d "$WORK" ]] && rm -rf "$WORK"
    if ((rc == SKIP)); then
        exit $SKIP
    fi
    if ((FAILURES > 0 || rc != 0)); then
        echo "$FAILURES check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

make_work() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavix-install-test.XXXXXX") || exit 1
    chmod 755 "$WORK"
    trap finish EXIT
    trap 'exit 130' INT TERM
}

# check_browser LAUNCHER: starts the desktop program through LAUNCHER (a name
# on PATH or a path) with a clean environment and checks that
#  - the program that runs is Browser in the package's private folder,
#  - the Connection dialog shows,
#  - at sign-in it loads libcirrola from that private folder (the account
#    service is a closed port, so sign-in fails with a message).
check_browser() {
    local launcher=$1 path folder id maps="" home=$WORK/browser-home
    path=$(command -v "$launcher") || { fail "launcher $launcher not found"; return; }
    folder=$(dirname "$(readlink -f "$path")")
    [[ -x "$folder/Browser" && -e "$folder/libcirrola.so.1" ]] ||
        { fail "$launcher: no Browser and libcirrola.so.1 in $folder"; return; }
    mkdir -p "$home/config" "$home/state" "$home/runtime"
    chmod 700 "$home/runtime"
    env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
        QT_QPA_PLATFORM=xcb HOME="$home" XDG_CONFIG_HOME="$home/config" \
        XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
        BROWSER_FAILURE_MESSAGE=0 CIRROLA_AUTH_URL="http://127.0.0.1:9/tools/authentify.htm" \
        CIRROLA_S3_ENDPOINT="127.0.0.1:9" "$launcher" >"$WORK/browser.log" 2>&1 &
    BROWSER_PID=$!
    id=$(timeout 60 xdotool search --sync --onlyvisible --name '^Connection$' 2>/dev/null | head -n 1)
    if [[ -z "$id" ]]; then
        fail "$launcher: no Connection dialog within 60 s: $(tail -n 20 "$WORK/browser.log")"
        stop_pid "$BROWSER_PID"
        BROWSER_PID=
        return
    fi
    pass "$launcher: the Connection dialog shows"
    [[ $(readlink -f "/proc/$BROWSER_PID/exe") == "$folder/Browser" ]] &&
        pass "$launcher runs $folder/Browser" ||
        fail "$launcher runs $(readlink -f "/proc/$BROWSER_PID/exe"), not $folder/Browser"

    timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null
    xdotool type --delay 20 -- "user@example.test"
    xdotool key Tab
    xdotool type --delay 20 -- "password"
    xdotool key Return
    for _ in $(seq 120); do
        kill -0 "$BROWSER_PID" 2>/dev/null || break
        maps=$(grep -F "libcirrola.so" "/proc/$BROWSER_PID/maps" 2>/dev/null | awk '{print $6}' | sort -u)
        [[ -n "$maps" ]] && break
        sleep 0.25
    done
    if ! kill -0 "$BROWSER_PID" 2>/dev/null; then
        fail "$launcher: the program ended at sign-in: $(tail -n 20 "$WORK/browser.log")"
    elif [[ -z "$maps" ]]; then
        fail "$launcher: the storage library was not loaded at sign-in"
    elif [[ $maps != *$'\n'* && $(dirname "$maps") == "$folder" ]]; then
        pass "$launcher: the storage library is loaded from $folder"
    else
        fail "$launcher: the storage library is loaded from ${maps//$'\n'/ }, not from $folder"
    fi
    stop_pid "$BROWSER_PID"
    BROWSER_PID=
}

# resolved_lib PROGRAM: the file libcirrola.so.1 of PROGRAM resolves to.
resolved_lib() {
    local path
    path=$(ldd "$1" 2>/dev/null | awk '$1 == "libcirrola.so.1" {print $3}')
    [[ -n "$path" ]] && realpath -s "$path"
}

# check_consumers LIBDIR [CMAKE_PREFIX_PATH]: a C program that starts the
# library and converts a name builds against the installed library through
# pkg-config and through find_package(Cirrola), and runs with the library
# from LIBDIR. PKG_CONFIG_PATH and LD_LIBRARY_PATH are the caller's.
check_consumers() {
    local libdir=$1 prefix_path=${2:-} out=$WORK/consumers want="notes%3A 1%2F2%5C3.txt"
    local flags=()
    mkdir -p "$out"
    if read -ra flags < <(pkg-config --cflags --libs cirrola 2>"$WORK/out") &&
        cc -std=c11 -Wall -Werror "$SOURCE_DIR/tests/install/consumer/consumer.c" "${flags[@]}" \
            -o "$out/with-pkg-config" >"$WORK/out" 2>&1; then
        pass "a C program builds with pkg-config --cflags --libs cirrola (${flags[*]})"
        check_consumer_run "$out/with-pkg-config" "$libdir" "$want"
    else
        fail "building with pkg-config failed: $(cat "$WORK/out")"
    fi
    if cmake -S "$SOURCE_DIR/tests/install/consumer" -B "$out/cmake" \
            ${prefix_path:+-DCMAKE_PREFIX_PATH="$prefix_path"} >"$WORK/out" 2>&1 &&
        cmake --build "$out/cmake" >>"$WORK/out" 2>&1; then
        pass "a C program builds with find_package(Cirrola) ($(grep -m1 '^Cirrola_DIR' "$out/cmake/CMakeCache.txt"))"
        check_consumer_run "$out/cmake/consumer" "$libdir" "$want"
    else
        fail "building with find_package(Cirrola) failed: $(tail -n 30 "$WORK/out")"
    fi
}

check_consumer_run() {
    local program=$1 libdir=$2 want=$3 got lib
    lib=$(resolved_lib "$program")
    # (/lib may be a link to /usr/lib: the folders are compared resolved)
    [[ -n "$lib" && "$(dirname "$(realpath "$lib")")" == "$(realpath "$libdir")" ]] &&
        pass "$(basename "$program") loads $lib" ||
        fail "$(basename "$program") loads '$lib', not the library in $libdir"
    got=$("$program" 2>"$WORK/out")
    [[ $? -eq 0 && "$got" == "$want" ]] &&
        pass "$(basename "$program") runs: $got" ||
        fail "$(basename "$program"): '$got', wanted '$want': $(cat "$WORK/out")"
}

# check_man PAGE: man renders the page (a file) without warnings.
check_man() {
    local page=$1
    if LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
        >/dev/null 2>"$WORK/out" && [[ ! -s "$WORK/out" ]] &&
        LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME'; then
        pass "man -l renders $(basename "$page")"
    else
        fail "man -l $page: $(head -c 800 "$WORK/out")"
    fi
}
