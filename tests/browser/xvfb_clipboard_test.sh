#!/usr/bin/env bash
# Clipboard and drag-and-drop of the desktop program with real X clients on
# a real X server (Xvfb), against the test gateway, as a new user would:
# - Copy of two files in the list: another client (xclip) reads file:// URLs
#   of local files equal to the stored ones, as text/uri-list and as
#   x-special/gnome-copied-files after "copy";
# - another client puts a local folder tree on the clipboard; Paste on a tree
#   folder uploads it, names with blanks, "%" and non-ASCII unchanged;
# - a real drag of two files from the list onto another folder of the tree
#   moves them, and a folder dragged in the tree moves with its content;
# - a move stopped with Cancel, and one whose connection is cut (the test's
#   own proxy in front of the gateway), leave the source complete.
# Checks go through the command-line client. Needs the test gateway, Xvfb,
# xauth, xdotool and xclip; exits 77 without them.
set -u
set -o pipefail

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
say() { echo "xvfb_clipboard: $*"; }
xvfb_test_prepare browser-xvfb-clipboard
command -v xclip >/dev/null || { echo "skipped: xclip is not installed" >&2; exit $SKIP; }

PROXY_PID=
trap 'rc=$?; stop_pid "$PROXY_PID"; (exit $rc); xvfb_cleanup' EXIT

PASSWORD="clip $(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
EMAIL="user.clip+$$@example.test"
make_account xvfb-clip "$EMAIL" "$PASSWORD"
mkdir -p "$WORK/orig"
head -c 7000 /dev/urandom >"$WORK/orig/a.txt"
head -c 120000 /dev/urandom >"$WORK/orig/b.bin"
head -c 30000000 /dev/urandom >"$WORK/orig/big.bin"
head -c 30000000 /dev/urandom >"$WORK/orig/big2.bin"
client put "$WORK/orig/a.txt" /Docs/a.txt >/dev/null 2>&1 || die "cannot store a.txt"
client put "$WORK/orig/b.bin" /Docs/b.bin >/dev/null 2>&1 || die "cannot store b.bin"
client put "$WORK/orig/big.bin" /Big/big.bin >/dev/null 2>&1 || die "cannot store big.bin"
client put "$WORK/orig/big2.bin" /Big/big2.bin >/dev/null 2>&1 || die "cannot store big2.bin"
client mkdir /Target >/dev/null 2>&1 || die "cannot make /Target"
say "bucket $BUCKET: /Docs holds two files, /Big two large ones"

# The program reaches the gateway through a proxy the test can cut.
GATEWAY_HOST=${CIRROLA_TEST_S3_ENDPOINT%:*}
GATEWAY_PORT=${CIRROLA_TEST_S3_ENDPOINT##*:}
python3 "$(dirname "${BASH_SOURCE[0]}")/tcp_proxy.py" "$WORK/proxy.port" "$GATEWAY_HOST" "$GATEWAY_PORT" 900 &
PROXY_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/proxy.port" ]] && break; sleep 0.1; done
[[ -s "$WORK/proxy.port" ]] || die "the proxy did not start"

# A temporary folder of a run that has ended goes at the start.
mkdir -p "$WORK/tmp"
ENDED_PID=$(sh -c 'echo $$')
mkdir -p "$WORK/tmp/AS3BROWSER-$ENDED_PID-1-1-1/left"
echo data >"$WORK/tmp/AS3BROWSER-$ENDED_PID-1-1-1/left/file"

start_test_xvfb
STATE=$WORK/state.txt
start_browser BROWSER_STATE_FILE="$STATE" CIRROLA_S3_ENDPOINT="127.0.0.1:$(cat "$WORK/proxy.port")" TMPDIR="$WORK/tmp"
say "Browser on $DISPLAY (pid $BROWSER_PID)"

# same_as_stored REMOTE LOCAL: the client's copy equals the local file.
same_as_stored() {
    rm -f "$WORK/check"
    client get "$1" "$WORK/check" >/dev/null 2>&1 || die "cannot fetch $1"
    cmp -s "$WORK/check" "$2" || die "$1 differs from $2"
}

sign_in_with_dialog "$EMAIL" "$PASSWORD"
wait_state '^node\t1\tVideos\t' "the folders after sign-in"
wait_state '^window\t.*\tenabled$' "the window enabled after sign-in"
MAIN_ID=$(visible '^Tavix File Browser$' | head -n 1)

# --- Copy out: two files of the list, read by xclip.
click_node Docs
wait_state '^rows\t2$' "the two files of Docs"
# shellcheck disable=SC2046
xdotool mousemove $(row_at a.txt) click 1
# shellcheck disable=SC2046
xdotool mousemove $(row_at b.bin) keydown ctrl click 1 keyup ctrl
wait_state '^status1\t Selected files: 2' "two rows selected"
xdotool key ctrl+c
URIS=
for _ in $(seq 240); do
    URIS=$(timeout 10 xclip -selection clipboard -t text/uri-list -o 2>/dev/null | tr -d '\r')
    [[ -n "$URIS" ]] && break
    browser_alive "waiting for the copied files"
    sleep 0.25
done
[[ $(wc -l <<<"$URIS") -eq 2 ]] || die "text/uri-list: $URIS"
for name in a.txt b.bin; do
    url=$(grep -m1 "/$name\$" <<<"$URIS") || die "no URL for $name: $URIS"
    path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))' "$url")
    cmp -s "$path" "$WORK/orig/$name" || die "$path does not hold the stored $name"
done
GNOME=$(timeout 10 xclip -selection clipboard -t x-special/gnome-copied-files -o 2>/dev/null)
[[ "$GNOME" == "copy"$'\n'"$URIS" ]] || die "x-special/gnome-copied-files: $GNOME"
say "Copy: another client reads $(wc -l <<<"$URIS") local files equal to the stored ones"

# --- Paste in: a local folder tree from another client onto Music.
TREE=$WORK/up/Tree
mkdir -p "$TREE/sub dir" "$TREE/ünï"
printf 'one' >"$TREE/x.txt"
printf 'two' >"$TREE/sub dir/y 100%.txt"
printf 'three' >"$TREE/ünï/\"q\" z.txt"
python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).as_uri())' "$TREE" |
    xclip -selection clipboard -t text/uri-list -i
click_node Music
focus "$MAIN_ID"
# shellcheck disable=SC2046
xdotool mousemove $(node_at Music) click 1
xdotool key ctrl+v
sleep 1
wait_idle "pasting the folder tree"
LS=$(client ls -R /Music 2>&1) || die "ls -R /Music: $LS"
for entry in 'Tree/' 'x.txt' 'sub dir/' 'y 100%.txt' 'ünï/' '"q" z.txt'; do
    grep -qF -- "$entry" <<<"$LS" || die "/Music lacks $entry after Paste: $LS"
done
same_as_stored "/Music/Tree/sub dir/y 100%.txt" "$TREE/sub dir/y 100%.txt"
say "Paste: the client lists the pasted tree"

# --- Drag: the two files of Docs onto Target move them.
click_node Docs
wait_state '^rows\t2$' "the two files of Docs again"
# shellcheck disable=SC2046
xdotool mousemove $(row_at a.txt) click 1
# shellcheck disable=SC2046
xdotool mousemove $(row_at b.bin) keydown ctrl click 1 keyup ctrl
wait_state '^status1\t Selected files: 2' "two rows selected for the drag"
read -r FX FY < <(row_at a.txt)
read -r TX TY < <(node_at Target)
drag "$FX" "$FY" "$TX" "$TY"
sleep 1
wait_idle "moving by drag"
LS=$(client ls /Docs 2>&1)
grep -qx 'a.txt\|b.bin' <<<"$LS" && die "the moved files are still in /Docs: $LS"
same_as_stored /Target/a.txt "$WORK/orig/a.txt"
same_as_stored /Target/b.bin "$WORK/orig/b.bin"
click_node Docs
wait_state '^rows\t0$' "Docs listed again without the moved files"
say "Drag: the files moved to Target byte for byte"

# start_big_move: drags both files of Big onto Target (two files, so the
# dialogs offer Cancel).
start_big_move() {
    click_node Big
    wait_state '^rows\t2$' "the files of Big"
    read -r FX FY < <(row_at big.bin)
    xdotool mousemove "$FX" "$FY" click 1
    # shellcheck disable=SC2046
    xdotool mousemove $(row_at big2.bin) keydown ctrl click 1 keyup ctrl
    wait_state '^status1\t Selected files: 2' "both big files selected"
    read -r TX TY < <(node_at Target)
    drag "$FX" "$FY" "$TX" "$TY"
}
# wait_upload: id of the Upload dialog, answering Yes ("y": No is the
# default button) to the question about replacing what an earlier stopped
# move left at the target.
wait_upload() {
    local i id box
    for i in $(seq 300); do
        id=$(visible '^Upload$' | head -n 1)
        [[ -n "$id" ]] && { echo "$id"; return 0; }
        for box in $(message_boxes); do
            focus "$box"
            xdotool key y
        done
        browser_alive "waiting for the Upload dialog"
        sleep 0.2
    done
    die "no Upload dialog within 60 s"
}
big_is_complete() {
    same_as_stored /Big/big.bin "$WORK/orig/big.bin"
    same_as_stored /Big/big2.bin "$WORK/orig/big2.bin"
}

# --- Cancel during the move: the source stays complete.
start_big_move
UP=$(wait_upload) || exit 1
focus "$UP"
xdotool key Escape
wait_idle "the cancelled move"
big_is_complete "Cancel"
say "Cancel: the source is complete"

# --- The connection cut during the move: the source stays complete.
start_big_move
wait_upload >/dev/null || exit 1
kill -USR1 "$PROXY_PID"
wait_idle "the cut move"
kill -USR2 "$PROXY_PID"
big_is_complete "a cut connection"
say "cut connection: the source is complete"

# --- A folder dragged in the tree: the pasted Tree moves from Music to Photos.
wait_state '^node\t2\tTree\t' "Tree under Music"
click_node Tree
wait_state '^node\t2\tTree\texpanded\tselected\t' "Tree listed and opened"
wait_state '^node\t3\tsub dir\t' "the folders of Tree"
wait_state '^window\t.*\tenabled$' "the window enabled after listing Tree"
read -r FX FY < <(node_at Tree)
read -r TX TY < <(node_at Photos)
drag "$FX" "$FY" "$TX" "$TY"
sleep 1
wait_idle "moving a folder by drag"
LS=$(client ls -R /Photos 2>&1) || die "ls -R /Photos: $LS"
grep -qF '"q" z.txt' <<<"$LS" || die "/Photos lacks the moved tree: $LS"
same_as_stored "/Photos/Tree/sub dir/y 100%.txt" "$TREE/sub dir/y 100%.txt"
LS=$(client ls /Music 2>&1)
grep -q 'Tree' <<<"$LS" && die "/Music still holds Tree: $LS"
say "folder drag: Tree moved to Photos"

[[ -e "$WORK/tmp/AS3BROWSER-$ENDED_PID-1-1-1" ]] && die "the folder of an ended run is still there"

# The copied files stay while the program runs (xclip read them) and go
# when it exits.
[[ -n "$(find "$WORK/tmp" -maxdepth 2 -path '*/AS3BROWSER-*/a.txt')" ]] ||
    die "the files handed to xclip are gone while the program runs"
browser_alive "at the end"
focus "$MAIN_ID"
xdotool key alt+f
sleep 0.5
xdotool key x
for _ in $(seq 120); do
    kill -0 "$BROWSER_PID" 2>/dev/null || break
    dismiss_boxes
    sleep 0.25
done
kill -0 "$BROWSER_PID" 2>/dev/null && die "the program did not exit"
LEFT=$(find "$WORK/tmp" -mindepth 1 -maxdepth 1 -name 'AS3BROWSER-*')
[[ -z "$LEFT" ]] || die "temporary folders left after exit: $LEFT"
say "exit: no temporary folder is left"
echo "all checks passed"
exit 0
