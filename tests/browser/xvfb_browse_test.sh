#!/usr/bin/env bash
# End-to-end browsing with the desktop program on a real X server (Xvfb),
# driven with xdotool as a new user would: sign in to an account that holds
# one folder of files; the tree shows "Documents (bucket)" with the standard
# folders made at sign-in (the client sees them in the bucket too); a click
# on the folder lists its files with icons and sizes; clicks on the
# "Compressed Size" header sort by size both ways; a double click on a text
# file opens it with the desktop's default application (an editor of the
# test's own that saves by rename and exits), the program asks whether to
# upload the change, Yes stores it. What the window shows is
# read from the program's own picture of its widgets (BROWSER_STATE_FILE).
#
# Needs the test gateway, Xvfb, xauth and xdotool; exits 77 without them.
set -u
set -o pipefail

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
say() { echo "xvfb_browse: $*"; }
xvfb_test_prepare browser-xvfb-browse

PASSWORD="browse $(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
EMAIL="user.browse+$$@example.test"
make_account xvfb-browse "$EMAIL" "$PASSWORD"
head -c 10 /dev/urandom >"$WORK/small.txt"
head -c 5000 /dev/urandom >"$WORK/medium.bin"
head -c 300000 /dev/urandom >"$WORK/large.pdf"
for f in small.txt medium.bin large.pdf; do
    client put "$WORK/$f" "/Docs/$f" >"$WORK/put.out" 2>&1 || die "cannot store $f: $(cat "$WORK/put.out")"
done
say "bucket $BUCKET: /Docs holds three files"

# The default application for text files: reads the file, closes it, waits
# past the program's grace period, writes a new file and renames it over the
# old one, then exits (as many editors save).
mkdir -p "$WORK/data/applications" "$WORK/home/config"
cat >"$WORK/editor.sh" <<'EOS'
#!/bin/sh
cat "$1" >/dev/null
sleep 12
printf 'edited by the default application\n' >"$1.new" && mv "$1.new" "$1"
EOS
chmod 755 "$WORK/editor.sh"
printf '[Desktop Entry]\nType=Application\nName=Test Editor\nExec=%s %%f\nMimeType=text/plain;\n' \
    "$WORK/editor.sh" >"$WORK/data/applications/tavix-test-editor.desktop"
printf '[Default Applications]\ntext/plain=tavix-test-editor.desktop\n' >"$WORK/home/config/mimeapps.list"

start_test_xvfb
STATE=$WORK/state.txt
start_browser BROWSER_STATE_FILE="$STATE" XDG_DATA_HOME="$WORK/data"
say "Browser on $DISPLAY (pid $BROWSER_PID)"

# rows: "name size" of each row of the list, in order.
rows() {
    grep -P '^row\t' "$STATE" | cut -f3,4 | tr '\t' ' '
}

sign_in_with_dialog "$EMAIL" "$PASSWORD"

# The tree: the root node, then its folders sorted by name.
wait_state "^node\t0\tDocuments \\($BUCKET\\)\texpanded\t" "the root node"
wait_state '^node\t1\tVideos\t' "the standard folders"
wait_state '^window\t.*\tenabled$' "the window enabled after sign-in"
TREE=$(grep -P '^node\t' "$STATE" | cut -f2,3 | tr '\t' ' ')
EXPECTED_TREE=$(printf '0 Documents (%s)\n1 Docs\n1 Music\n1 Photos\n1 Videos' "$BUCKET")
[[ "$TREE" == "$EXPECTED_TREE" ]] || die "tree shows: $TREE"
say "tree: $(echo "$TREE" | tr '\n' ',')"
LISTING=$(client ls / 2>&1) || die "cirrola ls failed: $LISTING"
for folder in Music Photos Videos Docs; do
    grep -qx "$folder/" <<<"$LISTING" || die "the bucket has no folder $folder: $LISTING"
done

# A click on Docs lists its files, sorted by name, each with an icon.
read -r X Y W H < <(grep -P '^node\t1\tDocs\t' "$STATE" | cut -f6)
click_rect "$X" "$Y" "$W" "$H"
wait_state '^node\t1\tDocs\t\S+\tselected\t' "Docs selected"
wait_state '^rows\t3$' "three rows"
[[ "$(rows)" == $'large.pdf 293 KB\nmedium.bin 4.9 KB\nsmall.txt 10 bytes' ]] || die "rows: $(rows)"
[[ $(grep -cP '^row\t.*\ticon\t' "$STATE") -eq 3 ]] || die "rows without icons"
say "Docs lists $(rows | tr '\n' ',')"

# A click on "Compressed Size" sorts by size; a second click turns the order round.
read -r X Y W H < <(grep -P '^header\t1\tCompressed Size\t' "$STATE" | cut -f4)
click_rect "$X" "$Y" "$W" "$H"
wait_state '^sort\t1\tascending$' "the size order"
[[ "$(rows)" == $'small.txt 10 bytes\nmedium.bin 4.9 KB\nlarge.pdf 293 KB' ]] || die "by size: $(rows)"
click_rect "$X" "$Y" "$W" "$H"
wait_state '^sort\t1\tdescending$' "the reversed size order"
[[ "$(rows)" == $'large.pdf 293 KB\nmedium.bin 4.9 KB\nsmall.txt 10 bytes' ]] || die "by size, descending: $(rows)"
say "sorted by size both ways"

# A click on a row sums it up in the status bar.
read -r X Y W H < <(grep -P '^row\t.*\tmedium.bin\t' "$STATE" | cut -f2)
click_rect "$X" "$Y" "$W" "$H"
wait_state '^status1\t Selected file: 1, Size: 5 KB $' "the selection summary"

# A double click on small.txt opens it with the default application; once it
# has saved and ended, the program asks, and Yes stores the new bytes.
MAIN_ID=$(visible '^Tavix File Browser$' | head -n 1)
read -r X Y W H < <(grep -P '^row\t.*\tsmall.txt\t' "$STATE" | cut -f2)
xdotool mousemove $((X + W / 2)) $((Y + H / 2)) click --repeat 2 --delay 80 1
BOX=
for _ in $(seq 240); do
    BOX=$(message_boxes | head -n 1)
    [[ -n "$BOX" ]] && break
    browser_alive "waiting for the upload question"
    sleep 0.25
done
[[ -n "$BOX" ]] || die "no upload question within 60 s of the double click"
focus "$BOX"
xdotool key Return
for _ in $(seq 240); do
    client get /Docs/small.txt "$WORK/back.txt" >/dev/null 2>&1 &&
        grep -qx 'edited by the default application' "$WORK/back.txt" && break
    rm -f "$WORK/back.txt"
    sleep 0.5
done
grep -qx 'edited by the default application' "$WORK/back.txt" 2>/dev/null ||
    die "the edited file was not stored"
say "double click, edit by the default application, Yes: the change is stored"
browser_alive "at the end"
echo "all checks passed"
exit 0
