#!/usr/bin/env bash
# The Connection dialog's "Remember password" against a real Secret Service
# (gnome-keyring on a private D-Bus session, on a real X server): signed in
# with the box checked, the password is in the store; the next start comes
# with the dialog filled and OK focused, so Return signs in; a kept password
# the account service refuses is removed; unchecking the box empties the store.
#
# Run under dbus-run-session (ctest does). Needs the test gateway, Xvfb,
# xauth, xdotool, gnome-keyring-daemon and secret-tool; exits 77 (skipped)
# without them. Set by ctest: BROWSER_BIN, CIRROLA_BIN, SOURCE_DIR.
set -u
set -o pipefail

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
say() { echo "xvfb_remember_password: $*"; }
SERVICE="Tavix File Browser"
for tool in gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
[[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "skipped: no D-Bus session (run under dbus-run-session)" >&2; exit 77; }
xvfb_test_prepare browser-xvfb-remember

PASSWORD="pass word&=%+$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
EMAIL="user.remember+$$@example.test"
make_account xvfb-remember "$EMAIL" "$PASSWORD"
say "bucket $BUCKET, account $EMAIL"

# --- The secret store: a keyring daemon of its own, unlocked ----------------
mkdir -p "$WORK/keyring/runtime" && chmod 700 "$WORK/keyring/runtime"
printf 'keyring of the test' |
    HOME="$WORK/keyring" XDG_DATA_HOME="$WORK/keyring/data" XDG_RUNTIME_DIR="$WORK/keyring/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$WORK/keyring.out" 2>&1 &
KEYRING_PID=$!
stop_keyring() {
    local rc=$?
    stop_pid "$KEYRING_PID"
    (exit "$rc")
    xvfb_cleanup
}
trap stop_keyring EXIT
store_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames |
        grep -q '"org.freedesktop.secrets"'
}
for _ in $(seq 100); do store_up && break; sleep 0.1; done
store_up || die "the keyring daemon did not come up: $(cat "$WORK/keyring.out")"
# kept: what the store holds for the program (QtKeychain names the service
# "server" and the e-mail address "user").
kept() { secret-tool search --all server "$SERVICE" 2>&1; }
[[ -z "$(kept)" ]] || die "the store is not empty at the start"

start_test_xvfb
STATE=$WORK/state.txt
run_browser() {
    rm -f "$STATE"
    start_browser BROWSER_STATE_FILE="$STATE" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
}
# signed_in: the tree shows the account's root.
signed_in() { wait_state "^node\t0\tDocuments \\($BUCKET\\)\t" "the account's root after sign-in"; }
# quit: File > Exit, and the program ends.
quit_browser() {
    focus "$(wait_window '^Tavix File Browser$')"
    xdotool key alt+f
    sleep 0.3
    xdotool key x
    for _ in $(seq 80); do kill -0 "$BROWSER_PID" 2>/dev/null || break; sleep 0.25; done
    kill -0 "$BROWSER_PID" 2>/dev/null && die "the program did not quit on File > Exit"
    BROWSER_PID=
}

# --- First start: type, check the box, sign in ------------------------------
run_browser
DIALOG=$(wait_dialog) || exit 1
focus "$DIALOG"
xdotool type --delay 20 -- "$EMAIL"
xdotool key Tab
xdotool type --delay 20 -- "$PASSWORD"
xdotool key Tab space Return
signed_in
KEPT=$(kept)
grep -qF "secret = $PASSWORD" <<<"$KEPT" || die "the password is not in the store: $KEPT"
grep -qF "$EMAIL" <<<"$KEPT" || die "the store's entry does not name the e-mail: $KEPT"
grep -rqF "$PASSWORD" "$WORK/home" && die "the password was written under the program's home"
say "signed in with the box checked: the password is in the store"
quit_browser

# --- Second start: filled, OK has the focus ---------------------------------
run_browser
DIALOG=$(wait_dialog) || exit 1
focus "$DIALOG"
xdotool key Return
signed_in
say "second start: Return alone signed in"
quit_browser

# --- A kept password the account service refuses is forgotten --------------
printf 'not the password' |
    secret-tool store --label="$SERVICE" xdg:schema org.qt.keychain user "$EMAIL" server "$SERVICE" type plaintext ||
    die "cannot put a wrong password into the store"
grep -qF "secret = not the password" <<<"$(kept)" || die "the wrong password did not replace the kept one: $(kept)"
run_browser
MAIN_ID=$(wait_window '^Tavix File Browser$')
DIALOG=$(wait_dialog) || exit 1
focus "$DIALOG"
xdotool key Return
BOX=
for _ in $(seq 240); do
    browser_alive "after the refused password"
    BOX=$(message_boxes | head -n 1)
    [[ -n "$BOX" ]] && break
    sleep 0.25
done
[[ -n "$BOX" ]] || die "no message box after the refused password"
focus "$BOX"
xdotool key Return
DIALOG=$(wait_dialog) || exit 1
[[ -z "$(kept)" ]] || die "the refused password stays in the store: $(kept)"
say "refused: the kept password is forgotten"
focus "$DIALOG"
# The e-mail is kept; the caret is in the empty password field.
xdotool type --delay 20 -- "$PASSWORD"
xdotool key Tab space Return
signed_in
grep -qF "secret = $PASSWORD" <<<"$(kept)" || die "the password is not kept again: $(kept)"
quit_browser

# --- Third start: uncheck the box -------------------------------------------
run_browser
DIALOG=$(wait_dialog) || exit 1
focus "$DIALOG"
# Tab order: e-mail, password, the box, OK; the focus is on OK.
xdotool key shift+Tab space Return
signed_in
[[ -z "$(kept)" ]] || die "the store still holds the password after unchecking: $(kept)"
say "unchecked: the store is empty"
echo "all checks passed"
exit 0
