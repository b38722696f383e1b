#!/usr/bin/env bash
# End-to-end storage commands of the desktop program on a real X server
# (Xvfb), driven with xdotool as a user would: a right-click on a folder of
# the tree and "Create Folder..." makes a folder; F2 on a file of the list and
# a new name renames it; a right-click on a file and "Delete", answered Yes,
# deletes it. After each step the command-line client reads the account to
# check what is stored. What the window shows is read from the program's own
# picture of its widgets (BROWSER_STATE_FILE).
#
# Needs the test gateway, Xvfb, xauth and xdotool; exits 77 without them.
set -u
set -o pipefail

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
say() { echo "xvfb_commands: $*"; }
xvfb_test_prepare browser-xvfb-commands

PASSWORD="commands $(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
EMAIL="user.commands+$$@example.test"
make_account xvfb-commands "$EMAIL" "$PASSWORD"
head -c 3000 /dev/urandom >"$WORK/one.txt"
head -c 200 /dev/urandom >"$WORK/two.txt"
for f in one.txt two.txt; do
    client put "$WORK/$f" "/Docs/$f" >"$WORK/put.out" 2>&1 || die "cannot store $f: $(cat "$WORK/put.out")"
done
say "bucket $BUCKET: /Docs holds two files"

start_test_xvfb
STATE=$WORK/state.txt
start_browser BROWSER_STATE_FILE="$STATE"
say "Browser on $DISPLAY (pid $BROWSER_PID)"

# rect PATTERN FIELD: "X Y W H" of the first picture line matching PATTERN.
rect() {
    grep -P "$1" "$STATE" | head -n 1 | cut -f"$2"
}
# names: the names of the list's rows, in order, joined by ",".
names() {
    grep -P '^row\t' "$STATE" | cut -f3 | paste -sd, -
}
# stored: the client's listing of /Docs, joined by ",".
stored() {
    client ls /Docs 2>&1 | paste -sd, -
}

sign_in_with_dialog "$EMAIL" "$PASSWORD"
wait_state '^node\t1\tVideos\t' "the standard folders"
wait_state '^window\t.*\tenabled$' "the window enabled after sign-in"
MAIN_ID=$(visible '^Tavix File Browser$' | head -n 1)

# Right-click on Docs, then C&reate Folder... ("r"), then the name.
# shellcheck disable=SC2046
click_rect $(rect '^node\t1\tDocs\t' 6) 3
sleep 1
xdotool key r
NEWFOLDER=$(wait_window '^New Folder$') || exit 1
focus "$NEWFOLDER"
xdotool type --delay 20 -- "Fresh Folder"
xdotool key Return
wait_state '^node\t2\tFresh Folder\t' "the new folder under Docs"
wait_state '^window\t.*\tenabled$' "the window enabled after Create Folder"
[[ ",$(stored)," == *",Fresh Folder/,"* ]] || die "the account holds no /Docs/Fresh Folder: $(stored)"
say "Create Folder made /Docs/Fresh Folder"

# The list shows Docs (the right-click selected it); F2 on one.txt renames it.
wait_state '^rows\t2$' "the two files of Docs"
# shellcheck disable=SC2046
click_rect $(rect '^row\t.*\tone\.txt\t' 2)
wait_state '^row\t.*\tone\.txt\t.*\tselected$' "one.txt selected"
xdotool key F2
sleep 1
xdotool key ctrl+a
xdotool type --delay 20 -- "renamed.txt"
xdotool key Return
wait_state '^row\t[^\t]*\trenamed\.txt\t' "the renamed file"
wait_state '^window\t.*\tenabled$' "the window enabled after Rename"
[[ "$(names)" == "renamed.txt,two.txt" ]] || die "rows after Rename: $(names)"
[[ "$(stored)" == "Fresh Folder/,renamed.txt,two.txt" ]] || die "stored after Rename: $(stored)"
client get /Docs/renamed.txt "$WORK/back.txt" >"$WORK/get.out" 2>&1 || die "cannot fetch renamed.txt: $(cat "$WORK/get.out")"
cmp -s "$WORK/one.txt" "$WORK/back.txt" || die "renamed.txt does not hold the bytes of one.txt"
say "Rename stored one.txt as renamed.txt, byte for byte"

# Right-click on two.txt, &Delete ("d"), answered Yes.
# shellcheck disable=SC2046
click_rect $(rect '^row\t.*\ttwo\.txt\t' 2) 3
sleep 1
xdotool key d
for _ in $(seq 120); do
    [[ -n "$(message_boxes)" ]] && break
    browser_alive "waiting for the question"
    sleep 0.25
done
QUESTION=$(message_boxes | head -n 1)
[[ -n "$QUESTION" ]] || die "no question before the deletion"
focus "$QUESTION"
xdotool key y
wait_state '^rows\t1$' "one row after Delete"
wait_state '^window\t.*\tenabled$' "the window enabled after Delete"
[[ "$(names)" == "renamed.txt" ]] || die "rows after Delete: $(names)"
[[ "$(stored)" == "Fresh Folder/,renamed.txt" ]] || die "stored after Delete: $(stored)"
say "Delete removed two.txt"
browser_alive "at the end"
echo "all checks passed"
exit 0
