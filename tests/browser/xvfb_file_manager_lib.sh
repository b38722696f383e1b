# The cases shared by the tests that put the desktop program beside a real
# file manager on Xvfb with a window manager (openbox), driven by xdotool:
# drag out (a small file, a large one, a folder) onto the file manager, Copy
# in the program and paste in the file manager, copy in the file manager and
# paste in the program, drag in from the file manager, and afterwards a Copy
# that must still own the clipboard. Every file that arrives is compared
# byte for byte. Sourced after xvfb_lib.sh by xvfb_<file manager>_test.sh,
# which defines:
#   fm_start DIR      starts the file manager on DIR (a second call: a second
#                     window); sets nothing, the window is found by its title,
#                     the folder's name
#   FM_ITEM_DX, FM_ITEM_DY  where the first item of a folder view lies,
#                     from the window's top left corner
#   fm_take_drop      takes a drop as a copy, where the file manager asks
#   FM_START_WAIT     seconds a window of the file manager may take to come
#                     (60)
# shellcheck shell=bash disable=SC2034

WM_PID=
FM_PID=

# start_window_manager: openbox on the test's X server.
start_window_manager() {
    openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
    WM_PID=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    die "the window manager did not start"
}

# place WINDOW X Y W H: moves and sizes a window, then raises it.
place() {
    xdotool windowmove --sync "$1" "$2" "$3" windowsize --sync "$1" "$4" "$5" windowactivate --sync "$1" \
        2>/dev/null || xdotool windowmove "$1" "$2" "$3" windowsize "$1" "$4" "$5"
    sleep 0.5
}

# window_point ID DX DY: "x y" at DX, DY from the window's top left corner
# (negative: from its bottom right one).
window_point() {
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1")"
    local x=$(($2 < 0 ? X + WIDTH + $2 : X + $2)) y=$(($3 < 0 ? Y + HEIGHT + $3 : Y + $3))
    echo "$x $y"
}
# fm_item_point ID: the first item of the window's folder view.
fm_item_point() { window_point "$1" "$FM_ITEM_DX" "$FM_ITEM_DY"; }
# fm_blank_point ID: an empty place of the window's folder view.
fm_blank_point() { window_point "$1" -120 -90; }

# fm_title DIR: the title regex of the window showing DIR.
fm_title() { echo "^$1\$"; }

# fm_click_blank ID: a click on empty space of the window's folder view
# (nothing selected).
fm_click_blank() {
    focus "$1"
    # shellcheck disable=SC2046
    xdotool mousemove $(fm_blank_point "$1") click 1
}

# fm_paste ID: pastes into the folder of the window.
fm_paste() {
    fm_click_blank "$1"
    xdotool key ctrl+v
}

# fm_alive: the file manager still runs.
fm_alive() {
    kill -0 "$FM_PID" 2>/dev/null || die "the file manager has ended ($1): $(tail -n 5 "$WORK/fm.log")"
}

# arrives PATH ORIGINAL WHAT: waits up to 60 s for PATH to equal ORIGINAL
# (a file, or a folder compared recursively).
arrives() {
    for _ in $(seq 240); do
        if [[ -d "$2" ]]; then
            diff -r "$1" "$2" >/dev/null 2>&1 && return 0
        else
            cmp -s "$1" "$2" && return 0
        fi
        dismiss_boxes
        sleep 0.25
    done
    die "$3: $1 does not hold the bytes of $2"
}

# stored_as REMOTE LOCAL: the client's copy of REMOTE equals LOCAL.
stored_as() {
    rm -f "$WORK/check"
    client get "$1" "$WORK/check" >/dev/null 2>&1 || die "cannot fetch $1"
    cmp -s "$WORK/check" "$2" || die "$1 differs from $2"
}

# copy_in_program ROW: selects the row of Docs and presses Ctrl+C; prints
# the text/uri-list the clipboard then holds.
copy_in_program() {
    click_node Docs
    focus "$MAIN_ID"
    # shellcheck disable=SC2046
    xdotool mousemove $(row_at "$1") click 1
    xdotool key ctrl+c
    sleep 1
    wait_idle "copying $1"
    timeout 10 xclip -selection clipboard -t text/uri-list -o 2>/dev/null | tr -d '\r'
}

# run_file_manager_cases NAME: all cases against the file manager.
run_file_manager_cases() {
    local name=$1 out_id in_id uris path x y lx ly
    make_account "xvfb-$name" "$EMAIL" "$PASSWORD"
    mkdir -p "$WORK/orig/Folder/sub dir" "$WORK/tmp" "$WORK/fm/out" "$WORK/fm/in"
    head -c 7000 /dev/urandom >"$WORK/orig/small.txt"
    head -c 30000000 /dev/urandom >"$WORK/orig/big.bin"
    head -c 9000 /dev/urandom >"$WORK/orig/copied.txt"
    head -c 3000 /dev/urandom >"$WORK/orig/Folder/f1.txt"
    head -c 5000 /dev/urandom >"$WORK/orig/Folder/sub dir/f 2.txt"
    head -c 2000000 /dev/urandom >"$WORK/fm/in/local.bin"
    for f in small.txt big.bin copied.txt; do
        client put "$WORK/orig/$f" "/Docs/$f" >/dev/null 2>&1 || die "cannot store $f"
    done
    client put "$WORK/orig/Folder" /Docs/Folder >/dev/null 2>&1 || die "cannot store Folder"

    start_test_xvfb
    start_window_manager
    STATE=$WORK/state.txt
    start_browser BROWSER_STATE_FILE="$STATE" TMPDIR="$WORK/tmp"
    sign_in_with_dialog "$EMAIL" "$PASSWORD"
    wait_state '^node\t1\tVideos\t' "the folders after sign-in"
    wait_state '^window\t.*\tenabled$' "the window enabled after sign-in"
    MAIN_ID=$(visible '^Tavix File Browser$' | head -n 1)
    place "$MAIN_ID" 0 0 820 470
    fm_start "$WORK/fm/in"
    in_id=$(wait_window "$(fm_title in)" "${FM_START_WAIT:-60}") || exit 1
    place "$in_id" 830 0 450 470
    fm_start "$WORK/fm/out"
    out_id=$(wait_window "$(fm_title out)" "${FM_START_WAIT:-60}") || exit 1
    place "$out_id" 0 520 1280 470
    say "Browser and $name side by side"

    # --- Drag out: a small file, a large one (fetched at the release,
    # before the drop goes out), and a folder from the tree.
    click_node Docs
    wait_state '^rows\t3$' "the files of Docs"
    # shellcheck disable=SC2046
    drag $(row_at small.txt) $(fm_blank_point "$out_id")
    fm_take_drop
    arrives "$WORK/fm/out/small.txt" "$WORK/orig/small.txt" "small file dragged out"
    fm_alive "after the small file"
    # shellcheck disable=SC2046
    drag $(row_at big.bin) $(fm_blank_point "$out_id")
    fm_take_drop
    arrives "$WORK/fm/out/big.bin" "$WORK/orig/big.bin" "large file dragged out"
    fm_alive "after the large file"
    wait_idle "the large file's download"
    # Folder was never listed: holding the button on it lists nothing, so no
    # row moves under the pointer; the listing comes after the release.
    read -r x y < <(node_at Folder)
    sleep 1
    xdotool mousemove "$x" "$y" mousedown 1
    sleep 1.5
    grep -qP '^node\t2\tFolder\tcollapsed\t' "$STATE" || die "Folder opened while the button was held"
    grep -qP '^node\t3\t' "$STATE" && die "Folder was listed while the button was held"
    # shellcheck disable=SC2046
    drag_on "$x" "$y" $(fm_blank_point "$out_id")
    fm_take_drop
    arrives "$WORK/fm/out/Folder" "$WORK/orig/Folder" "folder dragged out"
    fm_alive "after the folder"
    wait_idle "the folder's download"
    say "drag out: small, large and folder arrived byte for byte"

    # --- Copy in the program, paste in the file manager.
    uris=$(copy_in_program copied.txt)
    [[ "$uris" == file://*/copied.txt ]] || die "the clipboard after Copy: $uris"
    fm_paste "$out_id"
    arrives "$WORK/fm/out/copied.txt" "$WORK/orig/copied.txt" "pasted in $name"
    say "Copy, then paste in $name: copied.txt arrived"

    # --- Copy in the file manager, paste in the program.
    fm_click_blank "$in_id"
    sleep 0.5
    # The folder holds local.bin alone.
    xdotool key ctrl+a
    sleep 0.5
    xdotool key ctrl+c
    sleep 1
    uris=$(timeout 10 xclip -selection clipboard -t text/uri-list -o 2>/dev/null | tr -d '\r\0')
    [[ "$uris" == *"/fm/in/local.bin"* ]] || die "$name did not copy local.bin: $uris"
    click_node Music
    focus "$MAIN_ID"
    # shellcheck disable=SC2046
    xdotool mousemove $(node_at Music) click 1
    xdotool key ctrl+v
    sleep 1
    wait_idle "pasting from $name"
    stored_as /Music/local.bin "$WORK/fm/in/local.bin"
    say "copy in $name, paste in the program: stored byte for byte"

    # --- Drag in from the file manager onto a folder of the tree. Over the
    # list, the list is framed and the folder it shows (Music) tinted; over
    # Photos in the tree, Photos alone. The drag starts on the item unselected
    # (a press on a selected one may start renaming it, as in Dolphin).
    fm_click_blank "$in_id"
    read -r x y < <(fm_item_point "$in_id")
    sleep 1
    xdotool mousemove "$x" "$y"
    sleep 0.3
    xdotool mousedown 1
    read -r lx ly < <(window_point "$MAIN_ID" -200 -120)
    drag_on "$x" "$y" "$lx" "$ly" hold
    wait_state '^listdrop\tframed$' "the list framed under the drag"
    wait_state '^node\t1\tMusic\t.*\tdroptarget$' "Music tinted under the drag over the list"
    # shellcheck disable=SC2046
    drag_on "$lx" "$ly" $(node_at Photos) hold
    wait_state '^node\t1\tPhotos\t.*\tdroptarget$' "Photos tinted under the drag"
    grep -qP '^listdrop\tframed$' "$STATE" && die "the list stayed framed over the tree"
    xdotool mouseup 1
    sleep 1
    wait_idle "the drop from $name"
    stored_as /Photos/local.bin "$WORK/fm/in/local.bin"
    fm_alive "after the drag in"
    say "drag in from $name: stored byte for byte"

    # --- After all that, Copy still owns the clipboard.
    uris=$(copy_in_program small.txt)
    [[ "$uris" == file://*/AS3BROWSER-*/small.txt ]] ||
        die "Copy no longer reaches the clipboard, it holds: $uris"
    path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))' "$uris")
    cmp -s "$path" "$WORK/orig/small.txt" || die "the copied small.txt differs"
    grep -q 'Cannot set X11 selection owner' "$WORK/browser.log" && die "Qt could not take the clipboard"
    browser_alive "at the end"
    fm_alive "at the end"
    say "Copy after the drags and pastes: the clipboard holds the program's file"
}

# run_file_manager_test NAME: the cases against the file manager NAME with an
# account of the test's own; exits 0 when all pass.
run_file_manager_test() {
    PASSWORD="$1 $(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    EMAIL="user.$1+$$@example.test"
    mkdir -p "$WORK/fm/home/config" "$WORK/runtime"
    run_file_manager_cases "$1"
    echo "all checks passed"
    exit 0
}
