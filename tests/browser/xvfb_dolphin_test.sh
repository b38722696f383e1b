#!/usr/bin/env bash
# The desktop program beside Dolphin (Qt/KDE) on Xvfb with openbox: drags
# out (small, large, folder; Dolphin asks, Copy Here is taken), Copy then
# paste in Dolphin, copy in Dolphin then Paste, a drag in from Dolphin onto
# the list and the tree, and a last Copy that must still own the clipboard
# (tests/browser/xvfb_file_manager_lib.sh). One Dolphin process shows both
# folders. Needs the test gateway, Xvfb, xauth, xdotool, xclip, openbox,
# dolphin and dbus-daemon; exits 77 without them.
set -u
set -o pipefail

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
# shellcheck source=tests/browser/xvfb_file_manager_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_file_manager_lib.sh"
say() { echo "xvfb_dolphin: $*"; }
xvfb_test_prepare browser-xvfb-dolphin
for tool in xclip openbox dolphin dbus-daemon xprop; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit $SKIP; }
done
BUS_PID=
trap 'rc=$?; stop_pid "$FM_PID"; stop_pid "$WM_PID"; [[ -n "$BUS_PID" ]] && kill "$BUS_PID" 2>/dev/null; (exit $rc); xvfb_cleanup' EXIT

# The name of the first item of Dolphin's icon view, right of its Places
# panel and below its tool bar and, when run as root, below the warning it
# then shows.
# A first start builds KDE's caches and starts its session services.
FM_START_WAIT=120
FM_ITEM_DX=324
FM_ITEM_DY=$(( $(id -u) == 0 ? 167 : 98 ))

# Both windows are of one Dolphin process, on a D-Bus session of the test's
# own: the second start hands its folder to the first over it.
# The services the bus starts for Dolphin get the same environment.
fm_env() {
    env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" HOME="$WORK/fm/home" \
        XDG_CONFIG_HOME="$WORK/fm/home/config" XDG_DATA_HOME="$WORK/fm/home/data" \
        XDG_CACHE_HOME="$WORK/fm/home/cache" XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb "$@"
}
fm_start() {
    if [[ -z "$BUS_PID" ]]; then
        local bus
        bus=$(fm_env dbus-daemon --session --fork --print-address=1 --print-pid=1) || die "no D-Bus session"
        DBUS_ADDRESS=$(head -n 1 <<<"$bus")
        BUS_PID=$(tail -n 1 <<<"$bus")
    fi
    fm_env DBUS_SESSION_BUS_ADDRESS="$DBUS_ADDRESS" dolphin --new-window "$1" >>"$WORK/fm.log" 2>&1 &
    [[ -n "$FM_PID" ]] || FM_PID=$!
}
# Dolphin asks what to do with a drop (Move Here, Copy Here, ...) in a menu.
# The menu is a third visible window of Dolphin's; while it is up, it holds
# the pointer, and a click meant for the program would only close it.
dolphin_windows() { xdotool search --onlyvisible --class '^dolphin$' 2>/dev/null | wc -l; }
fm_take_drop() {
    for _ in $(seq 240); do
        if (($(dolphin_windows) > 2)); then
            sleep 0.3
            xdotool key c
            for _ in $(seq 40); do
                (($(dolphin_windows) <= 2)) && return 0
                sleep 0.25
            done
            die "Dolphin's menu for the drop stayed open"
        fi
        sleep 0.25
    done
    die "Dolphin asked nothing about the drop"
}
run_file_manager_test dolphin
