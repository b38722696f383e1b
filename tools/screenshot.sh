#!/usr/bin/env bash
# Makes the README's picture of the main window: starts a private sandbox and
# an X server (Xvfb), stores a few files in the demo account's folder
# "Reports", starts the desktop program, signs in, opens that folder in the
# details view, selects a file and saves the window as a PNG.
#
#   tools/screenshot.sh [OUTPUT.png]        (default docs/main-window.png)
#
# Settings (environment): SCREENSHOT_DISPLAY (X display number, default 40),
# TAVIX_SANDBOX_DIR / TAVIX_SANDBOX_S3_PORT / TAVIX_SANDBOX_AUTH_PORT (default:
# a sandbox of its own in a temporary folder on ports 7484 and 7483, stopped
# at the end), TAVIX_BUILD_DIR (default build/).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BUILD=${TAVIX_BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs/main-window.png}
DISPLAY_NUM=${SCREENSHOT_DISPLAY:-40}
EMAIL=demo@tavix.local
export CIRROLA_BIN=$BUILD/bin/cirrola
BROWSER=$BUILD/bin/Browser
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavix-screenshot.XXXXXX")
OWN_SANDBOX=0
if [[ -z "${TAVIX_SANDBOX_DIR:-}" ]]; then
    OWN_SANDBOX=1
    export TAVIX_SANDBOX_DIR=$WORK/sandbox
    export TAVIX_SANDBOX_S3_PORT=${TAVIX_SANDBOX_S3_PORT:-7484}
    export TAVIX_SANDBOX_AUTH_PORT=${TAVIX_SANDBOX_AUTH_PORT:-7483}
fi
XVFB_PID=
BROWSER_PID=

say() { echo "screenshot: $*"; }
die() {
    echo "screenshot: $*" >&2
    exit 1
}

# stop_pid PID: TERM, up to 5 s to end, then KILL.
stop_pid() {
    local pid=$1 i
    [[ -n "$pid" ]] || return 0
    kill "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    stop_pid "$BROWSER_PID"
    stop_pid "$XVFB_PID"
    if ((OWN_SANDBOX)); then
        "$ROOT/tools/sandbox.sh" stop >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

[[ -x "$BROWSER" && -x "$CIRROLA_BIN" ]] || die "build the project first (no $BROWSER)"
for tool in Xvfb xauth xdotool import; do
    command -v "$tool" >/dev/null || die "$tool is not installed (tools/packages.sh)"
done

# --- Sandbox, account and the demo folder -----------------------------------
"$ROOT/tools/sandbox.sh" start >"$WORK/sandbox.log" 2>&1 || { cat "$WORK/sandbox.log" >&2; die "no sandbox"; }
eval "$("$ROOT/tools/sandbox.sh" env)"
PASSWORD=$(python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
(umask 077 && printf '%s\n' "$PASSWORD" >"$WORK/password")
if python3 "$ROOT/tools/account_service.py" has --accounts "$TAVIX_SANDBOX_DIR/accounts.json" --email "$EMAIL"; then
    ((OWN_SANDBOX == 0)) || die "unexpected account in a new sandbox"
    [[ -s "$TAVIX_SANDBOX_DIR/demo-password" ]] || die "the demo account exists; its password is not in $TAVIX_SANDBOX_DIR/demo-password"
    cp "$TAVIX_SANDBOX_DIR/demo-password" "$WORK/password"
else
    SANDBOX_PASSWORD=$PASSWORD "$ROOT/tools/sandbox.sh" add-account "$EMAIL" >>"$WORK/sandbox.log" 2>&1 ||
        { cat "$WORK/sandbox.log" >&2; die "cannot add the demo account"; }
fi
PASSWORD=$(head -n 1 "$WORK/password")

mkdir -p "$WORK/files"
head -c 2300 /dev/urandom | base64 >"$WORK/files/Meeting notes.txt"
head -c 181000 /dev/urandom >"$WORK/files/Annual report 2026.pdf"
head -c 54000 /dev/urandom >"$WORK/files/Budget.ods"
head -c 734000 /dev/urandom >"$WORK/files/Team photo.jpg"
head -c 3400000 /dev/urandom >"$WORK/files/Interview.mp3"
head -c 96000 /dev/urandom >"$WORK/files/Slides.odp"
head -c 12800 /dev/urandom >"$WORK/files/Contacts.csv"
head -c 5200 /dev/urandom >"$WORK/files/index.html"
for f in "$WORK/files"/*; do
    "$CIRROLA_BIN" -q -u "$EMAIL" --password-file "$WORK/password" put "$f" "/Reports/$(basename "$f")" \
        >>"$WORK/put.log" 2>&1 || { cat "$WORK/put.log" >&2; die "cannot store $f"; }
done
say "demo folder /Reports filled"

# --- X server and the program -----------------------------------------------
export XAUTHORITY=$WORK/Xauthority
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add ":$DISPLAY_NUM" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
Xvfb ":$DISPLAY_NUM" -screen 0 1280x900x24 -nolisten tcp -auth "$XAUTHORITY" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
export DISPLAY=:$DISPLAY_NUM
for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    kill -0 "$XVFB_PID" 2>/dev/null || die "Xvfb did not start on :$DISPLAY_NUM"
    sleep 0.1
done

STATE=$WORK/state.txt
mkdir -p "$WORK/home/config" "$WORK/home/state" "$WORK/runtime"
chmod 700 "$WORK/runtime"
env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" QT_QPA_PLATFORM=xcb \
    HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_STATE_HOME="$WORK/home/state" \
    XDG_RUNTIME_DIR="$WORK/runtime" CIRROLA_S3_ENDPOINT="$CIRROLA_S3_ENDPOINT" \
    CIRROLA_AUTH_URL="$CIRROLA_AUTH_URL" BROWSER_STATE_FILE="$STATE" \
    "$BROWSER" >"$WORK/browser.log" 2>&1 &
BROWSER_PID=$!

# wait_for PATTERN SECONDS: waits until a line of the state file matches.
wait_for() {
    local i
    for i in $(seq $(($2 * 4))); do
        grep -qE "$1" "$STATE" 2>/dev/null && return 0
        kill -0 "$BROWSER_PID" 2>/dev/null || die "the program ended: $(tail -n 5 "$WORK/browser.log")"
        sleep 0.25
    done
    cat "$STATE" >&2 2>/dev/null
    die "the window never showed /$1/"
}
# click_at X Y W H: clicks the middle of a rectangle given in screen coordinates.
click_at() {
    xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1
}

DIALOG=$(timeout 60 xdotool search --sync --onlyvisible --name '^Connection$' | head -n 1)
[[ -n "$DIALOG" ]] || die "no Connection dialog"
xdotool windowfocus --sync "$DIALOG"
xdotool key ctrl+a
xdotool type --delay 20 -- "$EMAIL"
xdotool key Tab
# The password goes in on standard input: a command line is seen by every user.
printf '%s' "$PASSWORD" | xdotool type --delay 20 --file -
xdotool key Return

# Signed in once the standard folders are there and no dialog is up.
wait_for $'^node\t1\tVideos\t' 90
wait_for $'^window\t.*\tenabled$' 30
read -r X Y W H < <(grep -P '^node\t1\tReports\t' "$STATE" | head -n 1 | cut -f6)
click_at "$X" "$Y" "$W" "$H"
wait_for $'^rows\t8$' 60
read -r X Y W H < <(grep -P '^row\t.*\tInterview.mp3\t' "$STATE" | head -n 1 | cut -f2)
click_at "$X" "$Y" "$W" "$H"
wait_for $'^status1\t +Selected file: 1' 30
sleep 1

MAIN=$(xdotool search --onlyvisible --name '^Tavix File Browser$' | head -n 1)
mkdir -p "$(dirname "$OUT")"
import -window "$MAIN" "$OUT"
say "saved $OUT"
