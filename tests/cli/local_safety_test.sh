#!/usr/bin/env bash
# Local files cannot be turned against the user of the client:
# - get onto a symbolic link that another user planted in a shared sticky
#   folder does not follow it (the victim's file stays as it was), and a
#   download never takes the mode of another user's file (a bait of mode
#   0666 would let its owner read what was downloaded);
# - the client's process is not dumpable, so no core file holds its secrets;
# - decrypted staging folders that a killed get or mv left are removed by
#   the next run once their process is gone, and only those.
# The two-user cases run as `nobody` (the attacker) and a user this test
# makes (the victim); they need root and are skipped without it.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account safety

secret_text="the downloaded secret"
printf '%s\n' "$secret_text" >"$WORK/secret.txt"
expect_rc 0 "put the secret" cli put "$WORK/secret.txt" /secret.txt

# ---- Stale staging folders ----------------------------------------------
# A process id that no longer runs: a child that has ended.
true &
dead=$!
wait "$dead"
target=$WORK/target
mkdir -p "$target" "$WORK/tmp"
stale_get=$target/.cirrola-get-$dead-AbCdEf
live_get=$target/.cirrola-get-$$-GhIjKl
stale_mv=$WORK/tmp/cirrola-mv-$dead-MnOpQr
for folder in "$stale_get" "$live_get" "$stale_mv"; do
    mkdir -m 700 "$folder" && printf 'decrypted plain text\n' >"$folder/left.txt"
done
expect_rc 0 "get next to a killed get's staging folder" cli get /secret.txt "$target/secret.txt"
[[ ! -e $stale_get ]] && pass "the staging folder of an ended get is removed" ||
    fail "the staging folder of an ended get stays: $(ls -a "$stale_get")"
[[ -f $live_get/left.txt ]] && pass "the staging folder of a running process stays" ||
    fail "the staging folder of a running process was removed"
TMPDIR=$WORK/tmp expect_rc 0 "a command after a killed mv" cli ls /
[[ ! -e $stale_mv ]] && pass "the staging folder of an ended mv is removed" ||
    fail "the staging folder of an ended mv stays"

if [[ $(id -u) -ne 0 ]]; then
    echo "note: not root: the two-user cases are skipped"
    finish
fi

# ---- Two users in a sticky folder --------------------------------------
victim=cirrola-v$$
useradd -M -N -s /usr/sbin/nologin "$victim" || { fail "cannot make a user"; finish; }
SHARE=$(mktemp -d /tmp/cirrola-share.XXXXXX)
VHOME=$(mktemp -d /tmp/cirrola-victim.XXXXXX)
remove_users() {
    rm -rf "$SHARE" "$VHOME"
    userdel "$victim" 2>/dev/null
    cleanup
}
trap remove_users EXIT
chmod 1777 "$SHARE"
chown "$victim" "$VHOME" && chmod 700 "$VHOME"
as_victim=(setpriv --reuid="$victim" --regid=nogroup --clear-groups --)
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
victim_cli=("${as_victim[@]}" env HOME="$VHOME" TMPDIR="$VHOME" "$CIRROLA_BIN" -q
    --password-file "$VHOME/pw")
"${as_victim[@]}" sh -c "printf 'original\n' >'$VHOME/.bashrc' && cp '$PW_FILE' '$VHOME/pw' 2>/dev/null ||
    cat >'$VHOME/pw'" <"$PW_FILE"

# The attacker's link in the sticky folder towards the victim's file.
"${as_nobody[@]}" ln -s "$VHOME/.bashrc" "$SHARE/out"
"${victim_cli[@]}" get /secret.txt "$SHARE/out" >/dev/null 2>"$WORK/link.err"
rc=$?
[[ $rc -eq 1 ]] && pass "get onto another user's link fails (exit 1)" || fail "get onto another user's link: exit $rc"
grep -q "symbolic link of another user" "$WORK/link.err" && pass "it says why" ||
    fail "no reason given: $(cat "$WORK/link.err")"
[[ $(cat "$VHOME/.bashrc") == original ]] && pass "the victim's file stays as it was" ||
    fail "the victim's file became: $(head -c 200 "$VHOME/.bashrc")"

# The victim's own link to a bait of the attacker's, mode 0666, in a folder
# the attacker opened to everyone: the link is followed, the mode is not.
"${as_nobody[@]}" sh -c "mkdir -m 777 '$SHARE/open' && printf bait >'$SHARE/open/bait' && chmod 666 '$SHARE/open/bait'"
"${as_victim[@]}" ln -s "$SHARE/open/bait" "$VHOME/mine"
(umask 077 && "${victim_cli[@]}" get /secret.txt "$VHOME/mine") >/dev/null 2>"$WORK/bait.err"
rc=$?
[[ $rc -eq 0 ]] && pass "get onto the user's own link (exit 0)" || fail "get onto the user's own link: exit $rc: $(cat "$WORK/bait.err")"
mode=$(stat -c %a "$SHARE/open/bait")
[[ $mode == 600 ]] && pass "the download does not take the bait's mode" ||
    fail "the downloaded secret has mode $mode"
"${as_nobody[@]}" cat "$SHARE/open/bait" >/dev/null 2>&1 && fail "the attacker reads the downloaded secret" ||
    pass "the attacker cannot read the downloaded secret"

# ---- No core file holds the secrets -------------------------------------
# The files in /proc of a process that is not dumpable belong to root.
start_mute_service
CIRROLA_AUTH_URL=$MUTE_URL "${victim_cli[@]}" ls / 2>/dev/null &
pid=$!
"${as_victim[@]}" sleep 30 &
control=$!
for _ in $(seq 200); do [[ -s "$MUTE_ASKED" ]] && break; sleep 0.05; done
for _ in $(seq 100); do [[ $(cat "/proc/$control/comm" 2>/dev/null) == sleep ]] && break; sleep 0.05; done
[[ $(stat -c %U "/proc/$control/status") == "$victim" ]] || fail "a dumpable process of the user does not show as the user's"
[[ $(stat -c %U "/proc/$pid/status") == root ]] && pass "the client is not dumpable" ||
    fail "the client is dumpable (its /proc files belong to $(stat -c %U "/proc/$pid/status"))"
kill -INT "$pid"
wait "$pid"
kill "$control"
wait "$control" 2>/dev/null
stop_pid "$MUTE_PID"
finish
