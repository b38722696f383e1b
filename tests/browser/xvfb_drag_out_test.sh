#!/usr/bin/env bash
# A drag of a file from the list onto another program's window (a Qt
# program of the test's own, tests/browser/support/drop_target.cpp), with a
# real drag on a real X server, while the program reaches the gateway over a
# slow connection: the file takes longer to fetch than the other program
# waits for the data of a drop, so it must be local before the drop goes
# out, also when the pointer moves over the other program meanwhile and it
# looks at the list. The other program must receive the file's URL, and the
# file must hold the stored bytes. Needs the test gateway, Xvfb, xauth and xdotool;
# exits 77 without them.
set -u
set -o pipefail

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
say() { echo "xvfb_drag_out: $*"; }
xvfb_test_prepare browser-xvfb-drag-out
[[ -n "${DROP_TARGET_BIN:-}" && -x "$DROP_TARGET_BIN" ]] || { echo "no drop target program" >&2; exit 1; }

PROXY_PID=
TARGET_PID=
trap 'rc=$?; stop_pid "$PROXY_PID"; stop_pid "$TARGET_PID"; (exit $rc); xvfb_cleanup' EXIT

PASSWORD="drag $(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
EMAIL="user.drag+$$@example.test"
make_account xvfb-drag "$EMAIL" "$PASSWORD"
mkdir -p "$WORK/orig" "$WORK/tmp"
# 30 MB at 3 MB/s: about ten seconds, where a Qt program waits five.
head -c 30000000 /dev/urandom >"$WORK/orig/big.bin"
client put "$WORK/orig/big.bin" /Docs/big.bin >/dev/null 2>&1 || die "cannot store big.bin"

GATEWAY_HOST=${CIRROLA_TEST_S3_ENDPOINT%:*}
GATEWAY_PORT=${CIRROLA_TEST_S3_ENDPOINT##*:}
python3 "$(dirname "${BASH_SOURCE[0]}")/tcp_proxy.py" "$WORK/proxy.port" "$GATEWAY_HOST" "$GATEWAY_PORT" 600 3000000 &
PROXY_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/proxy.port" ]] && break; sleep 0.1; done
[[ -s "$WORK/proxy.port" ]] || die "the proxy did not start"

start_test_xvfb
STATE=$WORK/state.txt
start_browser BROWSER_STATE_FILE="$STATE" CIRROLA_S3_ENDPOINT="127.0.0.1:$(cat "$WORK/proxy.port")" TMPDIR="$WORK/tmp"
sign_in_with_dialog "$EMAIL" "$PASSWORD"
wait_state '^node\t1\tVideos\t' "the folders after sign-in"
wait_state '^window\t.*\tenabled$' "the window enabled after sign-in"
MAIN_ID=$(visible '^Tavix File Browser$' | head -n 1)

# The other program's window lies beside the list, at 900,500 (240 x 240).
env -i PATH="$PATH" DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" QT_QPA_PLATFORM=xcb \
    HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" "$DROP_TARGET_BIN" "$WORK/dropped.txt" \
    >"$WORK/target.log" 2>&1 &
TARGET_PID=$!
wait_window '^Drop Target$' >/dev/null || exit 1

click_node Docs
wait_state '^rows\t1$' "big.bin in Docs"
read -r FX FY < <(row_at big.bin)
xdotool mousemove "$FX" "$FY" click 1
drag "$FX" "$FY" 1020 620
# Moves over the other program while the file is fetched: it looks at the
# list again, which must not disturb the fetch.
for _ in 1 2 3; do
    sleep 1
    xdotool mousemove 1030 630
    sleep 0.5
    xdotool mousemove 1020 620
done
for _ in $(seq 240); do
    grep -qx end "$WORK/dropped.txt" 2>/dev/null && break
    browser_alive "waiting for the drop"
    sleep 0.25
done
grep -qx end "$WORK/dropped.txt" 2>/dev/null || die "the other program got no drop"
URL=$(grep -m1 '^file://' "$WORK/dropped.txt" | tr -d '\r')
[[ -n "$URL" ]] || die "the other program got the drop without a file: $(cat "$WORK/dropped.txt")"
path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))' "$URL")
cmp -s "$path" "$WORK/orig/big.bin" || die "$path does not hold the stored big.bin"
browser_alive "after the drop"
say "the other program received big.bin with the stored bytes"
echo "all checks passed"
exit 0
