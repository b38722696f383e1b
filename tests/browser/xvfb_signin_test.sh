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

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
say() { echo "xvfb_signin: $*"; }
xvfb_test_prepare browser-xvfb-test

# --- Bucket, key object and account -----------------------------------------
# Typed through the keyboard: ASCII only, with a blank and form-encoding characters.
PASSWORD="pass word&=%+$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
WRONG_PASSWORD="not the password"
EMAIL="user.xvfb+$$@example.test"
make_account xvfb-signin "$EMAIL" "$PASSWORD"
say "bucket $BUCKET with its key object, account $EMAIL"

# --- X server ---------------------------------------------------------------
start_test_xvfb
say "Xvfb on $DISPLAY (pid $XVFB_PID)"

# --- The program ------------------------------------------------------------
start_browser
say "Browser started (pid $BROWSER_PID)"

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
