#!/usr/bin/env bash
# The desktop program beside pcmanfm (GTK) on Xvfb with openbox: drags out
# (small, large, folder), Copy then paste in pcmanfm, copy in pcmanfm then
# Paste, a drag in, and a last Copy that must still own the clipboard
# (tests/browser/xvfb_file_manager_lib.sh). pcmanfm once crashed on the empty
# list a hovering drag offered, and its requests, stamped far ahead of the X
# server's clock, left every later Copy without the clipboard. Needs the
# test gateway, Xvfb, xauth, xdotool, xclip, openbox, pcmanfm and
# dbus-run-session; exits 77 without them.
set -u
set -o pipefail

# shellcheck source=tests/browser/xvfb_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh"
# shellcheck source=tests/browser/xvfb_file_manager_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_file_manager_lib.sh"
say() { echo "xvfb_pcmanfm: $*"; }
xvfb_test_prepare browser-xvfb-pcmanfm
for tool in xclip openbox pcmanfm dbus-run-session xprop; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit $SKIP; }
done
trap 'rc=$?; stop_pid "$FM_PID"; stop_pid "$WM_PID"; (exit $rc); xvfb_cleanup' EXIT

# The first item of pcmanfm's icon view, right of its side pane and below
# its tool bars.
FM_ITEM_DX=215
FM_ITEM_DY=80

# One pcmanfm process serves every window; the GIO of the local disk only
# (no GVfs daemons), on a D-Bus session of its own that ends with it.
# A second call hands the folder to the running process, which opens a
# window for it.
fm_start() {
    if [[ -n "$FM_PID" ]]; then
        fm_env timeout 30 pcmanfm --new-win "$1" >>"$WORK/fm.log" 2>&1 &
        return
    fi
    fm_env dbus-run-session -- pcmanfm "$1" >"$WORK/fm.log" 2>&1 &
    FM_PID=$!
}
fm_env() {
    env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" HOME="$WORK/fm/home" \
        XDG_CONFIG_HOME="$WORK/fm/home/config" XDG_RUNTIME_DIR="$WORK/runtime" GIO_USE_VFS=local \
        GIO_USE_VOLUME_MONITOR=unix "$@"
}
# pcmanfm copies what comes from another file system without asking.
fm_take_drop() { :; }
run_file_manager_test pcmanfm
