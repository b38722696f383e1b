# Shared steps of the desktop program's end-to-end tests on a real X server
# (Xvfb): the checks of what a test needs, a fresh bucket with its key object
# and an account in the account service stand-in, a private X server, the
# program started against them, window helpers, and the clean-up. Sourced by
# the xvfb_*_test.sh scripts, which define say() and then call
# xvfb_test_prepare. Set by ctest: BROWSER_BIN, CIRROLA_BIN, SOURCE_DIR; the
# test gateway's CIRROLA_TEST_* variables. TEST_X_DISPLAYS picks the display numbers.
# shellcheck shell=bash

# shellcheck source=tests/fixtures/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/xvfb.sh"

SKIP=77
WORK=
FAILED=0
BUCKET=
STANDIN_PID=
BROWSER_PID=

# make_account PREFIX EMAIL PASSWORD: bucket PREFIX-<random> with its key
# object, the account in a stand-in account service (AUTH_URL), the password
# in $WORK/password.
make_account() {
    local prefix=$1 email=$2 password=$3 i
    BUCKET="$prefix-$$-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    timeout 60 python3 "$SOURCE_DIR/tools/s3v2.py" create "$BUCKET" ||
        { BUCKET=; die "cannot create the bucket"; }
    (umask 077 && printf '%s\n' "$password" >"$WORK/password")
    printf '%s\n%s\n' "$password" "$CIRROLA_TEST_SECRET_KEY" |
        python3 "$SOURCE_DIR/tools/account_service.py" add --accounts "$WORK/accounts.json" \
            --email "$email" --access "$CIRROLA_TEST_ACCESS_KEY" --bucket "$BUCKET" ||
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
}

# remove_bucket: the test's bucket goes (a warning when it cannot).
remove_bucket() {
    [[ -n "$BUCKET" ]] || return 0
    timeout 60 python3 "$SOURCE_DIR/tools/s3v2.py" destroy "$BUCKET" ||
        echo "warning: bucket $BUCKET was not removed" >&2
}

# client ARGS...: the command-line client signed in to the test's account.
client() {
    CIRROLA_S3_ENDPOINT=$CIRROLA_TEST_S3_ENDPOINT CIRROLA_AUTH_URL=$AUTH_URL \
        timeout 120 "$CIRROLA_BIN" -q -u "$EMAIL" --password-file "$WORK/password" "$@"
}

# start_test_xvfb: an X server with a private cookie (tests/fixtures/xvfb.sh;
# TEST_X_DISPLAYS picks the display numbers); exports DISPLAY.
start_test_xvfb() {
    start_xvfb "$WORK" || die "no X server could be started"
}

# start_browser [VAR=VALUE...]: the program on the X server with a private
# home, pointed at the gateway and the stand-in; extra environment appended.
start_browser() {
    mkdir -p "$WORK/home" "$WORK/home/config" "$WORK/home/state" "$WORK/runtime"
    chmod 700 "$WORK/runtime"
    env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
        QT_QPA_PLATFORM=xcb HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" \
        XDG_STATE_HOME="$WORK/home/state" XDG_RUNTIME_DIR="$WORK/runtime" \
        BROWSER_FAILURE_MESSAGE=0 CIRROLA_S3_ENDPOINT="$CIRROLA_TEST_S3_ENDPOINT" \
        CIRROLA_AUTH_URL="$AUTH_URL" "$@" \
        "$BROWSER_BIN" >"$WORK/browser.log" 2>&1 &
    BROWSER_PID=$!
}

# screenshot_on_failure: keeps a picture of the screen in $WORK.
screenshot_on_failure() {
    if [[ -n "$XVFB_PID" ]] && kill -0 "$XVFB_PID" 2>/dev/null && command -v import >/dev/null; then
        if timeout 30 import -display ":$DISPLAY_NUM" -window root "$WORK/screenshot.png" 2>/dev/null; then
            echo "screenshot: $WORK/screenshot.png" >&2
        else
            echo "no screenshot could be taken" >&2
        fi
    fi
}

die() {
    echo "FAIL: $*" >&2
    FAILED=1
    exit 1
}

xvfb_cleanup() {
    local rc=$?
    trap - EXIT
    ((rc != 0 && rc != SKIP)) && FAILED=1
    ((FAILED)) && screenshot_on_failure
    stop_pid "$BROWSER_PID"
    stop_pid "$XVFB_PID"
    stop_pid "$STANDIN_PID"
    remove_bucket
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

# xvfb_test_prepare NAME: skips (77) without the gateway or the X tools,
# makes the test's private folder WORK and arranges the clean-up.
xvfb_test_prepare() {
    if [[ -z "${CIRROLA_TEST_S3_ENDPOINT:-}" || -z "${CIRROLA_TEST_ACCESS_KEY:-}" ||
        -z "${CIRROLA_TEST_SECRET_KEY:-}" ]]; then
        echo "skipped: CIRROLA_TEST_S3_ENDPOINT and the test key pair are not set" >&2
        exit $SKIP
    fi
    local tool
    for tool in Xvfb xauth xdotool; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit $SKIP; }
    done
    [[ -n "${BROWSER_BIN:-}" && -x "$BROWSER_BIN" ]] || { echo "no Browser binary" >&2; exit 1; }
    [[ -n "${CIRROLA_BIN:-}" && -x "$CIRROLA_BIN" ]] || { echo "no cirrola binary" >&2; exit 1; }
    [[ -n "${SOURCE_DIR:-}" && -f "$SOURCE_DIR/tools/account_service.py" ]] ||
        { echo "no source folder" >&2; exit 1; }
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
    chmod 700 "$WORK"
    trap xvfb_cleanup EXIT
    trap 'exit 130' INT TERM
}

browser_alive() {
    kill -0 "$BROWSER_PID" 2>/dev/null || die "the Browser process has ended ($1)"
}

# wait_state PATTERN WHAT: waits up to 60 s for a line of the window's
# picture in $STATE (the program's BROWSER_STATE_FILE).
wait_state() {
    for _ in $(seq 240); do
        grep -qP "$1" "$STATE" 2>/dev/null && return 0
        browser_alive "waiting for $2"
        sleep 0.25
    done
    echo "--- last picture:" >&2
    cat "$STATE" >&2 2>/dev/null
    die "the window never showed $2"
}

# visible NAME_REGEX: ids of the visible windows with that title (none: empty).
visible() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null
}

# wait_window TITLE_REGEX [SECONDS]: id of the visible window with that
# title, waiting up to SECONDS (60).
wait_window() {
    local id wait=${2:-60}
    id=$(timeout "$wait" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [[ -n "$id" ]] || { browser_alive "waiting for the window $1"; die "no window $1 within $wait s"; }
    echo "$id"
}

# wait_dialog: id of the visible Connection dialog, waiting up to 60 s.
wait_dialog() {
    wait_window '^Connection$'
}

# click_rect X Y W H [BUTTON]: a click (button 1 unless given) in the middle
# of a screen rectangle.
click_rect() {
    xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) click "${5:-1}"
}

# sign_in_with_dialog EMAIL PASSWORD: types them into the Connection dialog
# and presses Return.
sign_in_with_dialog() {
    local dialog
    dialog=$(wait_dialog) || exit 1
    focus "$dialog"
    xdotool key ctrl+a
    xdotool type --delay 20 -- "$1"
    xdotool key Tab
    xdotool type --delay 20 -- "$2"
    xdotool key Return
}

# message_boxes: visible "Tavix File Browser" windows other than the main window.
message_boxes() {
    visible '^Tavix File Browser$' | grep -vx "$MAIN_ID"
}

# focus WINDOW: gives the window the keyboard (there is no window manager).
focus() {
    timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || die "cannot focus window $1"
}

# centre PATTERN FIELD: "x y" of the middle of the rectangle in FIELD of the
# first picture line matching PATTERN.
centre() {
    local x y w h
    read -r x y w h < <(grep -P "$1" "$STATE" | head -n 1 | cut -f"$2")
    [[ -n "$h" ]] || die "nothing on screen matches $1"
    echo "$((x + w / 2)) $((y + h / 2))"
}
node_at() { centre "^node\\t\\d+\\t$1\\t" 6; }
row_at() { centre "^row\\t[^\\t]*\\t$1\\t" 2; }
# click_node NAME: selects the folder and waits for its listing.
click_node() {
    # shellcheck disable=SC2046
    xdotool mousemove $(node_at "$1") click 1
    wait_state "^node\\t\\d+\\t$1\\t\\S+\\tselected\\t" "$1 selected"
    wait_state '^window\t.*\tenabled$' "the window enabled"
}
# dismiss_boxes: answers every message box of the program with Return.
dismiss_boxes() {
    local id
    for id in $(message_boxes); do
        focus "$id"
        xdotool key Return
    done
}
# wait_idle: the window enabled again, boxes answered, for up to 120 s.
wait_idle() {
    local i
    for i in $(seq 480); do
        dismiss_boxes
        if grep -qP '^window\t.*\tenabled$' "$STATE" 2>/dev/null && [[ -z "$(message_boxes)" ]]; then
            sleep 0.5
            grep -qP '^window\t.*\tenabled$' "$STATE" && [[ -z "$(message_boxes)" ]] && return 0
        fi
        browser_alive "$1"
        sleep 0.25
    done
    die "the program stayed busy: $1"
}
# drag FROM_X FROM_Y TO_X TO_Y: a real drag with the left button.
drag() {
    # Not a second click of the click before it.
    sleep 1
    xdotool mousemove "$1" "$2" mousedown 1
    sleep 0.3
    drag_on "$@"
}
# drag_on FROM_X FROM_Y TO_X TO_Y [hold]: goes on with a drag whose button
# is down at FROM, to TO, releasing it there unless told to hold.
drag_on() {
    local i
    for i in 1 2 3 4 5 6 7 8; do
        xdotool mousemove $(($1 + ($3 - $1) * i / 8)) $(($2 + ($4 - $2) * i / 8))
        sleep 0.15
    done
    xdotool mousemove "$3" "$4"
    sleep 0.3
    [[ "${5:-}" == hold ]] || xdotool mouseup 1
}
