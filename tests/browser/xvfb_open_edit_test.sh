#!/usr/bin/env bash
# Runs the open-edit-store-back test program on its own Xvfb display. The
# displays tried are BROWSER_TEST_DISPLAYS (default "60 61"). Exits 77
# (skipped) without Xvfb or without the test gateway's variables.
set -u
[[ -n "${OPEN_EDIT_BIN:-}" && -x "$OPEN_EDIT_BIN" ]] || { echo "OPEN_EDIT_BIN is not set" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }
[[ -n "${CIRROLA_TEST_S3_ENDPOINT:-}" ]] || { echo "skipped: no test gateway"; exit 77; }

WORK=$(mktemp -d /tmp/tavix-open-edit.XXXXXX)
XVFB_PID=
cleanup() {
    [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

DISPLAY_NUM=
for n in ${BROWSER_TEST_DISPLAYS:-60 61}; do
    [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do
        [[ -e "/tmp/.X11-unix/X$n" ]] && { DISPLAY_NUM=$n; break 2; }
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
done
[[ -n "$DISPLAY_NUM" ]] || { echo "no free X display" >&2; exit 1; }

# The test's temporary copies go to a folder of its own.
mkdir -p "$WORK/tmp"
DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb TMPDIR="$WORK/tmp" HOME="$WORK" "$OPEN_EDIT_BIN"
