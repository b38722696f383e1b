#!/usr/bin/env bash
# Faults of `cirrola mount`: the storage going away while a file is written
# (close fails, the written content is kept and named), another client
# changing a file open for writing (refused, both versions kept), Ctrl-C and
# fusermount3 -u while a file is open for writing (stored first), and a
# killed mount (its private copies removed by the next mount).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/mount_lib.sh"
mount_setup mountfault
PROXY_PID=
trap 'stop_pid "$PROXY_PID"; mount_cleanup' EXIT

# holder FILE TEXT MODE: opens FILE in the mount (w: emptied, a: appended),
# writes TEXT, says "open" in $WORK/held, waits until $WORK/go appears, then
# closes and prints "closed" or the error of close.
holder() {
    rm -f "$WORK/held" "$WORK/go"
    python3 - "$@" "$WORK" >"$WORK/holder.out" 2>&1 <<'PY' &
import os, sys, time
path, text, mode, work = sys.argv[1:5]
flags = os.O_WRONLY | (os.O_TRUNC | os.O_CREAT if mode == 'w' else os.O_APPEND)
fd = os.open(path, flags, 0o600)
os.write(fd, text.encode())
open(os.path.join(work, 'held'), 'w').close()
for _ in range(600):
    if os.path.exists(os.path.join(work, 'go')):
        break
    time.sleep(0.05)
try:
    os.close(fd)
    print('closed')
except OSError as e:
    print('close failed:', os.strerror(e.errno))
PY
    HOLDER_PID=$!
    for _ in $(seq 200); do [[ -e "$WORK/held" ]] && return 0; sleep 0.05; done
    fail "the holder did not open $1: $(cat "$WORK/holder.out")"
}
release_holder() { touch "$WORK/go"; wait "$HOLDER_PID"; }

# --- the storage goes away during a write --------------------------------------
python3 "$(dirname "$0")/../browser/tcp_proxy.py" "$WORK/proxy.port" "${CIRROLA_S3_ENDPOINT%:*}" \
    "${CIRROLA_S3_ENDPOINT##*:}" 300 &
PROXY_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/proxy.port" ]] && break; sleep 0.1; done
CIRROLA_S3_ENDPOINT=127.0.0.1:$(cat "$WORK/proxy.port") mount_start
holder "$MNT/lost.txt" "written while the storage went away" w
kill -USR1 "$PROXY_PID"
sleep 0.3
start=$(date +%s)
release_holder
grep -q "close failed: Input/output error" "$WORK/holder.out" && pass "close fails with EIO" ||
    fail "close: $(cat "$WORK/holder.out")"
(($(date +%s) - start <= 15)) && pass "the failure came within the time limits" ||
    fail "close took $(($(date +%s) - start)) s"
kept=$(kept_copies)
[[ -n "$kept" && "$(cat "$kept")" == "written while the storage went away" ]] &&
    pass "the written content is kept" || fail "kept copies: $kept"
grep -qF "kept in $kept" "$WORK/mount.log" && pass "the message names the kept copy" ||
    fail "message: $(cat "$WORK/mount.log")"
sleep 3.2
ls "$MNT" >/dev/null 2>"$WORK/ls.err"
grep -q "Input/output error" "$WORK/ls.err" && pass "a listing without the storage fails with EIO" ||
    fail "ls without the storage: $(cat "$WORK/ls.err")"
kill -USR2 "$PROXY_PID"
rm -f "$kept"
mount_stop
stop_pid "$PROXY_PID"
PROXY_PID=

# --- another client changes a file open for writing ----------------------------
printf 'original\n' >"$WORK/orig.txt"
cli put "$WORK/orig.txt" /shared.txt
mount_start
holder "$MNT/shared.txt" "mount's edit" a
printf "other client's version\n" >"$WORK/other.txt"
cli put "$WORK/other.txt" /shared.txt
release_holder
grep -q "close failed: Stale file handle" "$WORK/holder.out" && pass "the store is refused" ||
    fail "close: $(cat "$WORK/holder.out")"
cli get /shared.txt "$WORK/shared.got"
cmp -s "$WORK/other.txt" "$WORK/shared.got" && pass "the other client's version stays" ||
    fail "stored: $(cat "$WORK/shared.got")"
kept=$(kept_copies)
[[ -n "$kept" && "$(cat "$kept")" == "original"$'\n'"mount's edit" ]] &&
    pass "the mount's version is kept" || fail "kept: $kept $(cat $kept 2>/dev/null)"
grep -q "another client changed it since it was opened; the written content is kept in $kept" \
    "$WORK/mount.log" && pass "the refusal names the kept copy" ||
    fail "message: $(cat "$WORK/mount.log")"
rm -f "$kept"

# --- fusermount3 -u with a file open for writing --------------------------------
holder "$MNT/at-unmount.txt" "stored at the unmount" w
fusermount3 -u "$MNT" 2>/dev/null && fail "unmounted while a file is open" ||
    pass "fusermount3 -u refuses while a file is open"
expect_rc 0 "fusermount3 -uz detaches" fusermount3 -uz "$MNT"
release_holder
wait "$MOUNT_PID" && pass "the mount ends once the file is closed" || fail "mount exit $?"
MOUNT_PID=
grep -qx closed "$WORK/holder.out" || fail "close: $(cat "$WORK/holder.out")"
cli get /at-unmount.txt "$WORK/u.got"
[[ "$(cat "$WORK/u.got")" == "stored at the unmount" ]] && pass "stored before the mount ended" ||
    fail "stored: $(cat "$WORK/u.got")"

# --- Ctrl-C with a file open for writing ---------------------------------------
mount_start
holder "$MNT/at-stop.txt" "stored at Ctrl-C" w
start=$(date +%s)
kill -INT "$MOUNT_PID"
wait "$MOUNT_PID"
rc=$?
MOUNT_PID=
[[ $rc == 0 ]] && pass "Ctrl-C ends the mount" || fail "mount exit $rc: $(tail -3 "$WORK/mount.log")"
(($(date +%s) - start <= 5)) && pass "within 5 s" || fail "took $(($(date +%s) - start)) s"
cli get /at-stop.txt "$WORK/s.got"
[[ "$(cat "$WORK/s.got")" == "stored at Ctrl-C" ]] && pass "the open file was stored first" ||
    fail "stored: $(cat "$WORK/s.got" 2>/dev/null)"
release_holder
mountpoint -q "$MNT" && fusermount3 -uz "$MNT"
[[ -z "$(private_copies)" ]] && pass "no private copy left" || fail "left: $(private_copies)"

# --- a killed mount --------------------------------------------------------------
mount_start
holder "$MNT/killed.txt" "plain text of a killed mount" w
kill -KILL "$MOUNT_PID"
wait "$MOUNT_PID" 2>/dev/null
MOUNT_PID=
release_holder
fusermount3 -uz "$MNT"
[[ -n "$(private_copies)" ]] && pass "a killed mount leaves its private copy" ||
    fail "no private copy after the kill"
mount_start
[[ -z "$(private_copies)" ]] && pass "the next mount removes it" || fail "left: $(private_copies)"
grep -q "removed the private copies of 1 earlier mount" "$WORK/mount.log" &&
    pass "and says so" || fail "message: $(tail -3 "$WORK/mount.log")"
grep -rl "plain text of a killed mount" "$XDG_STATE_HOME" && fail "plain text stays" ||
    pass "no plain text in the state folder"
mount_stop
finish
