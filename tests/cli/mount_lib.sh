# Shared set-up of the mount tests: an account on the test gateway (lib.sh)
# and a mount of it with a private state folder. Sourced after lib.sh.
# shellcheck shell=bash

MNT=
MOUNT_PID=

# mount_start [ARGS...]: mounts the account at $MNT in the foreground (in
# the background of this script) and waits until it answers.
mount_start() {
    # With job control, as from a terminal: a background job of a script
    # would otherwise ignore Ctrl-C's SIGINT.
    set -m
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" mount "$MNT" "$@" 2>>"$WORK/mount.log" &
    MOUNT_PID=$!
    set +m
    local i
    for i in $(seq 100); do
        mountpoint -q "$MNT" && return 0
        kill -0 "$MOUNT_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "the mount did not come up: $(cat "$WORK/mount.log")" >&2
    exit 1
}

# mount_stop: unmounts and waits for the mount to end; its exit code.
mount_stop() {
    local rc
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -uz "$MNT" 2>/dev/null
    wait "$MOUNT_PID"
    rc=$?
    MOUNT_PID=
    return $rc
}

mount_cleanup() {
    if [[ -n "$MNT" ]] && mountpoint -q "$MNT" 2>/dev/null; then
        fusermount3 -uz "$MNT" 2>/dev/null
    fi
    stop_pid "$MOUNT_PID"
    cleanup
}

# Every mount of a test keeps its private copies under $WORK/state.
mount_setup() {
    need_binary
    trap mount_cleanup EXIT
    setup_account "$1"
    export XDG_STATE_HOME=$WORK/state
    MNT=$WORK/mnt
    mkdir -p "$MNT"
    command -v fusermount3 >/dev/null && [[ -c /dev/fuse ]] ||
        { echo "skipped: no FUSE here" >&2; exit $SKIP; }
}

# private_copies: the files in the state folder's work folders.
private_copies() { find "$XDG_STATE_HOME/cirrola/mount" -path '*/work-*' -type f 2>/dev/null; }
# kept_copies: the files the mount kept after a failed store.
kept_copies() { find "$XDG_STATE_HOME/cirrola/mount/kept" -type f 2>/dev/null; }
