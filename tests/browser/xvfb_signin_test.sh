#!/usr/bin/env bash
# End-to-end sign-in of the desktop program on a real X server (Xvfb), driven
# with xdotool: a wrong password brings the error message and then the
# Connection dialog again; the right password signs in (no dialog, no message
# box, the program keeps running).
#
# Needs the test gateway (CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY,
# CIRROLA_TEST_SECRET_KEY), Xvfb, xauth and xdotool; exits 77 (skipped)
# without them. Set by ctest: BROWSER_BIN, CIRROLA_BIN, SOURCE_DIR.
# On failure a screenshot of the screen is kept in the test's temp folder.
set -u
set -o pipefail

SKIP=77
WORK=
BUCKET=
STANDIN_PID=
XVFB_PID=
BROWSER_PID=
DISPLAY_NUM=
FAILED=0

say() { echo "xvfb_signin: $*"; }
die() {
    echo "FAIL: $*" >&2
    FAILED=1
    exit 1
}

# stop_pid PID: TERM, up to 5 s to end, then KILL.
stop_pid() {
    local pid=$1 i
    [[ -n "$pid" ]] || return 0
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        for i in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
    return 0
}

cleanup() {
    local rc=$?
    trap - EXIT
    ((rc != 0 && rc != SKIP)) && FAILED=1
    if ((FAILED)) && [[ -n "$XVFB_PID" ]] && kill -0 "$XVFB_PID" 2>/dev/null &&
        command -v import >/dev/null; then
        if timeout 30 import -display ":$DISPLAY_NUM" -window root "$WORK/screenshot.png" \
            2>/dev/null; then
            echo "screenshot: $WORK/screenshot.png" >&2
        else
            echo "no screenshot could be taken" >&2
        fi
    fi
    stop_pid "$BROWSER_PID"
    stop_pid "$XVFB_PID"
    stop_pid "$STANDIN_PID"
    if [[ -n "$BUCKET" ]]; then
        timeout 60 python3 "$SOURCE_DIR/tools/s3v2.py" destroy "$BUCKET" ||
            echo "warning: bucket $BUCKET was not removed" >&2
    fi
    if [[ -n "$WORK" && -d "$WORK" ]]; then
        if ((FAILED)); then
            # Keep the screenshot and the logs, never the secrets.
            rm -rf "$WORK/password" "$WORK/accounts.json" "$WORK/Xauthority" "$WORK/home"
            [[ -s "$WORK/browser.log" ]] && { echo "--- Browser output:"; tail -n 40 "$WORK/browser.log"; } >&2
            [[ -s "$WORK/standin.log" ]] && { echo "--- stand-in log:"; tail -n 20 "$WORK/standin.log"; } >&2
            echo "test files kept in $WORK" >&2
        else
            rm -rf "$WORK"
        fi
    fi
    exit "$rc"
}

# --- What the test needs ----------------------------------------------------
if [[ -z "${CIRROLA_TEST_S3_ENDPOINT:-}" || -z "${CIRROLA_TEST_ACCESS_KEY:-}" ||
    -z "${CIRROLA_TEST_SECRET_KEY:-}" ]]; then
    echo "skipped: CIRROLA_TEST_S3_ENDPOINT and the test key pair are not set" >&2
    exit $SKIP
fi
for tool in Xvfb xauth xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit $SKIP; }
done
[[ -n "${BROWSER_BIN:-}" && -x "$BROWSER_BIN" ]] || { echo "no Browser binary" >&2; exit 1; }
[[ -n "${CIRROLA_BIN:-}" && -x "$CIRROLA_BIN" ]] || { echo "no cirrola binary" >&2; exit 1; }
[[ -n "${SOURCE_DIR:-}" && -f "$SOURCE_DIR/tools/account_service.py" ]] ||
    { echo "no source folder" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/browser-xvfb-test.XXXXXX") || exit 1
chmod 700 "$WORK"
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Bucket, key object and account -----------------------------------------
BUCKET="xvfb-signin-$$-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
timeout 60 python3 "$SOURCE_DIR/tools/s3v2.py" create "$BUCKET" ||
    { BUCKET=; die "cannot create the bucket"; }

# Typed through the keyboard: ASCII only, with a blank and form-encoding characters.
PASSWORD="pass word&=%+$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
WRONG_PASSWORD="not the password"
EMAIL="user.xvfb+$$@example.test"
(umask 077 && printf '%s\n' "$PASSWORD" >"$WORK/password")

printf '%s\n%s\n' "$PASSWORD" "$CIRROLA_TEST_SECRET_KEY" |
    python3 "$SOURCE_DIR/tools/account_service.py" add --accounts "$WORK/accounts.json" \
        --email "$EMAIL" --access "$CIRROLA_TEST_ACCESS_KEY" --bucket "$BUCKET" ||
    die "cannot add the account"
python3 "$SOURCE_DIR/tools/account_service.py" serve --accounts "$WORK/accounts.json" \
    --port 0 --port-file "$WORK/port" 2>"$WORK/standin.log" &
STANDIN_PID=$!
for i in $(seq 100); do
    [[ -s "$WORK/port" ]] && break
    sleep 0.1
done
[[ -s "$WORK/port" ]] || die "the account service stand-in did not start"
AUTH_URL="http://127.0.0.1:$(cat "$WORK/port")/tools/authentify.htm"

CIRROLA_S3_ENDPOINT=$CIRROLA_TEST_S3_ENDPOINT CIRROLA_SECRET_KEY=$CIRROLA_TEST_SECRET_KEY \
    timeout 120 "$CIRROLA_BIN" init --access-key "$CIRROLA_TEST_ACCESS_KEY" --bucket "$BUCKET" \
    --password-file "$WORK/password" >"$WORK/init.out" 2>&1 ||
    die "cirrola init failed: $(cat "$WORK/init.out")"
say "bucket $BUCKET with its key object, account $EMAIL"

# --- X server ---------------------------------------------------------------
# A display number whose socket and lock file are free; the server is given
# a private cookie so that only this test's clients can connect.
export XAUTHORITY=$WORK/Xauthority
: >"$XAUTHORITY"
chmod 600 "$XAUTHORITY"
for n in $(seq 99 160); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    xauth -q -f "$XAUTHORITY" add ":$n" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" ||
        die "xauth failed"
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" \
        >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    DISPLAY_NUM=$n
    for i in $(seq 100); do
        kill -0 "$XVFB_PID" 2>/dev/null || break
        DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 && break 2
        sleep 0.1
    done
    # Taken by someone else meanwhile, or too slow: try the next number.
    stop_pid "$XVFB_PID"
    XVFB_PID=
    DISPLAY_NUM=
done
[[ -n "$XVFB_PID" ]] || die "no X server could be started: $(tail -n 5 "$WORK/xvfb.log")"
export DISPLAY=":$DISPLAY_NUM"
say "Xvfb on $DISPLAY (pid $XVFB_PID)"

# --- The program ------------------------------------------------------------
mkdir -p "$WORK/home" "$WORK/home/config" "$WORK/home/state" "$WORK/runtime"
chmod 700 "$WORK/runtime"
env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
    QT_QPA_PLATFORM=xcb HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" \
    XDG_STATE_HOME="$WORK/home/state" XDG_RUNTIME_DIR="$WORK/runtime" \
    BROWSER_FAILURE_MESSAGE=0 CIRROLA_S3_ENDPOINT="$CIRROLA_TEST_S3_ENDPOINT" \
    CIRROLA_AUTH_URL="$AUTH_URL" \
    "$BROWSER_BIN" >"$WORK/browser.log" 2>&1 &
BROWSER_PID=$!
say "Browser started (pid $BROWSER_PID)"

browser_alive() {
    kill -0 "$BROWSER_PID" 2>/dev/null || die "the Browser process has ended ($1)"
}

# visible NAME_REGEX: ids of the visible windows with that title (none: empty).
visible() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null
}

# wait_dialog: id of the visible Connection dialog, waiting up to 60 s.
wait_dialog() {
    local id
    id=$(timeout 60 xdotool search --sync --onlyvisible --name '^Connection$' 2>/dev/null | head -n 1)
    [[ -n "$id" ]] || { browser_alive "waiting for the Connection dialog"; die "no Connection dialog within 60 s"; }
    echo "$id"
}

# message_boxes: visible "Tavix File Browser" windows other than the main window.
message_boxes() {
    visible '^Tavix File Browser$' | grep -vx "$MAIN_ID"
}

# focus WINDOW: gives the window the keyboard (there is no window manager).
focus() {
    timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || die "cannot focus window $1"
}

# --- First attempt: a wrong password ----------------------------------------
DIALOG=$(wait_dialog) || exit 1
say "Connection dialog shown (window $DIALOG)"
MAIN_ID=$(visible '^Tavix File Browser$' | head -n 1)
[[ -n "$MAIN_ID" ]] || die "the main window is not visible"
[[ -z "$(message_boxes)" ]] || die "a message box shows before sign-in"

focus "$DIALOG"
# The e-mail field has the caret.
xdotool type --delay 30 -- "$EMAIL"
xdotool key Tab
xdotool type --delay 30 -- "$WRONG_PASSWORD"
xdotool key Return

BOX=
for i in $(seq 240); do
    browser_alive "after the wrong password"
    BOX=$(message_boxes | head -n 1)
    [[ -n "$BOX" ]] && break
    sleep 0.25
done
[[ -n "$BOX" ]] || die "no message box within 60 s after a wrong password"
[[ -z "$(visible '^Connection$')" ]] || die "the Connection dialog is still shown with the message box"
say "wrong password: message box shown (window $BOX)"

focus "$BOX"
xdotool key Return
for i in $(seq 80); do
    [[ -z "$(message_boxes)" ]] && break
    sleep 0.25
done
[[ -z "$(message_boxes)" ]] || die "the message box stays after Return"

# --- Second attempt: the right password -------------------------------------
DIALOG=$(wait_dialog) || exit 1
say "Connection dialog shown again (window $DIALOG)"
focus "$DIALOG"
# The e-mail is kept and the caret is in the password field.
xdotool key ctrl+a
xdotool type --delay 30 -- "$PASSWORD"
xdotool key Return

# Signed in: neither the dialog nor a message box shows, over 8 polls in a row.
quiet=0
for i in $(seq 360); do
    browser_alive "after the right password"
    if [[ -z "$(visible '^Connection$')" && -z "$(message_boxes)" ]]; then
        quiet=$((quiet + 1))
        ((quiet >= 8)) && break
    else
        quiet=0
    fi
    sleep 0.25
done
if ((quiet < 8)); then
    [[ -n "$(message_boxes)" ]] && die "a message box shows after the right password"
    die "the Connection dialog still shows 90 s after the right password"
fi
browser_alive "after sign-in"
[[ -n "$(visible '^Tavix File Browser$' | grep -x "$MAIN_ID")" ]] ||
    die "the main window is gone after sign-in"
say "signed in: no dialog, no message box, the program runs"
echo "all checks passed"
exit 0
