#!/usr/bin/env bash
# Runs the open-edit-store-back test program on an X server of its own
# (tests/fixtures/xvfb.sh; TEST_X_DISPLAYS picks the display numbers). Exits
# 77 (skipped) without Xvfb or without the test gateway's variables.
set -u
[[ -n "${OPEN_EDIT_BIN:-}" && -x "$OPEN_EDIT_BIN" ]] || { echo "OPEN_EDIT_BIN is not set" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }
[[ -n "${CIRROLA_TEST_S3_ENDPOINT:-}" ]] || { echo "skipped: no test gateway"; exit 77; }

# shellcheck source=tests/fixtures/xvfb.sh
. "$(dirname "$0")/../fixtures/xvfb.sh"

WORK=$(mktemp -d /tmp/tavix-open-edit.XXXXXX)
cleanup() {
    stop_pid "$XVFB_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT

start_xvfb "$WORK" || exit 1

# The test's temporary copies go to a folder of its own.
mkdir -p "$WORK/tmp"
QT_QPA_PLATFORM=xcb TMPDIR="$WORK/tmp" HOME="$WORK" "$OPEN_EDIT_BIN"
