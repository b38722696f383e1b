#!/usr/bin/env bash
# mv deletes at the source only what it copied: a file changed or added there
# while the move runs stays, and a folder holding a name that a local copy
# cannot keep as it is (a%3Ab comes back as a:b) is not moved at all; a
# folder whose upload is stopped or fails leaves nothing at the destination,
# and one whose destination is taken meanwhile is not uploaded.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account move

L=$WORK/local
mkdir -p "$L"

# remote listing of one folder, one name a line
remote_names() { cli ls "$1" 2>/dev/null; }
# keys_under PREFIX: the keys of the bucket that begin with PREFIX, one a line.
keys_under() {
    python3 "$TOOLS_DIR/s3v2.py" request GET "/$BUCKET?prefix=$1" |
        grep -o '<Key>[^<]*</Key>' | sed 's/<[^>]*>//g'
}
# deletion_markers PREFIX: the deletion markers under del:PREFIX, one a line.
deletion_markers() { keys_under "del:$1"; }

# --- names that do not round trip -----------------------------------------
# The local name a%253Ab is stored as a%3Ab, whose local form a%3Ab reads
# back as a:b: a move through the local disk would rename it.
mkdir -p "$L/odd"
printf 'percent\n' >"$L/odd/a%253Ab"
printf 'plain\n' >"$L/odd/plain.txt"
expect_rc 0 "put a folder holding a%3Ab" cli put "$L/odd" /odd
[[ "$(remote_names /odd | tr '\n' ' ')" == "a%3Ab plain.txt " ]] ||
    fail "set-up: /odd holds $(remote_names /odd | tr '\n' ' ')"
expect_rc 1 "mv of a folder holding a%3Ab is refused" cli mv /odd /odd2
expect_stderr "/odd/a%3Ab would not come back the same" "refusal names the item"
[[ "$(remote_names /odd | tr '\n' ' ')" == "a%3Ab plain.txt " ]] && pass "source untouched" ||
    fail "source changed: $(remote_names /odd | tr '\n' ' ')"
expect_rc 1 "nothing stored at the destination" cli ls /odd2

# a:b round trips (local a%3Ab): such a folder moves whole.
mkdir -p "$L/colon"
printf 'colon\n' >"$L/colon/a%3Ab"
expect_rc 0 "put a folder holding a:b" cli put "$L/colon" /colon
expect_rc 0 "mv of a folder holding a:b" cli mv /colon /colon2
[[ "$(remote_names /colon2)" == "a:b" ]] && pass "a:b moved under its name" ||
    fail "destination holds: $(remote_names /colon2)"
expect_rc 1 "the source folder is gone" cli ls /colon
[[ "$(deletion_markers /colon)" == "del:/colon/" ]] && pass "the moved folder's deletion marker" ||
    fail "markers: $(deletion_markers /colon)"

# --- changes at the source during the move --------------------------------
mkdir -p "$L/src"
for i in $(seq 120); do printf 'original %d\n' "$i" >"$L/src/f$i.txt"; done
expect_rc 0 "put 120 files" cli put "$L/src" /src
printf 'changed during the move\n' >"$L/changed.txt"
printf 'added during the move\n' >"$L/added.txt"

# The move is frozen while its download runs (its private copy grows under
# TMPDIR); meanwhile another client changes one file and adds another.
mkdir -m 700 "$WORK/tmp"
TMPDIR=$WORK/tmp "$CIRROLA_BIN" -q --password-file "$PW_FILE" mv /src /dst \
    >"$WORK/mv.out" 2>"$WORK/mv.err" &
pid=$!
n=$(wait_for_files "$WORK/tmp" 5 "$pid")
kill -STOP "$pid" 2>/dev/null
expect_rc 0 "change a file at the source" cli put "$L/changed.txt" /src/f7.txt
expect_rc 0 "add a file at the source" cli put "$L/added.txt" /src/new.txt
kill -CONT "$pid" 2>/dev/null
wait "$pid"
rc=$?
((n >= 5)) || fail "the move ended before the changes were made (files seen: $n)"
[[ $rc -eq 1 ]] && pass "a move that left items behind exits 1" ||
    fail "mv exit $rc: $(cat "$WORK/mv.err")"
grep -q "/src/f7.txt changed or appeared during the move; it stays" "$WORK/mv.err" &&
    grep -q "/src/new.txt changed or appeared during the move; it stays" "$WORK/mv.err" &&
    pass "the kept items are named" || fail "messages: $(cat "$WORK/mv.err")"
[[ "$(remote_names /src | tr '\n' ' ')" == "f7.txt new.txt " ]] &&
    pass "only the changed and the added file stay at the source" ||
    fail "source holds: $(remote_names /src | tr '\n' ' ')"
expect_rc 0 "get the changed file" cli get /src/f7.txt "$WORK/f7.txt"
cmp -s "$L/changed.txt" "$WORK/f7.txt" && pass "the change is kept" || fail "the change is lost"
expect_rc 0 "get the added file" cli get /src/new.txt "$WORK/new.txt"
cmp -s "$L/added.txt" "$WORK/new.txt" && pass "the added file is kept" || fail "the added file is lost"
# The folder stays: each file moved out of it has its own deletion marker.
markers=$(deletion_markers /src)
[[ $(grep -c . <<<"$markers") -eq 119 ]] && grep -qx "del:/src/f1.txt" <<<"$markers" &&
    ! grep -qx -e "del:/src/" -e "del:/src/f7.txt" -e "del:/src/new.txt" <<<"$markers" &&
    pass "deletion markers of the moved files only" || fail "markers: $(head -c 300 <<<"$markers")"
expect_rc 0 "get the destination" cli get /dst "$WORK/dst"
for i in $(seq 120); do
    [[ $i -eq 7 ]] && continue
    cmp -s "$L/src/f$i.txt" "$WORK/dst/f$i.txt" || fail "destination f$i.txt differs"
done
pass "the destination holds the copied files"
[[ ! -e "$WORK/tmp" ]] || [[ -z "$(ls -A "$WORK/tmp")" ]] && pass "no local copy left" ||
    fail "left in TMPDIR: $(ls -A "$WORK/tmp")"
# --- an upload stage that is stopped or fails --------------------------------
# The destination did not exist before the move: what the upload stored
# there is removed, the source and the folder around the destination stay
# as they were, and a retry moves the folder under the name asked for.
mkdir -p "$L/big"
# Enough files that a move one request at a time is still storing them when
# the test acts on it.
BIG=1200
for i in $(seq "$BIG"); do printf 'big %d\n' "$i" >"$L/big/f$i.txt"; done
expect_rc 0 "put $BIG files" cli put "$L/big" /big
expect_rc 0 "put a file beside the destination" cli put "$L/added.txt" /keep/other.txt

# wait_for_keys PREFIX COUNT PID: waits (up to 60 s) until COUNT keys begin
# with PREFIX or the process PID ended; prints the number seen.
wait_for_keys() {
    local n=0 i
    for i in $(seq 600); do
        n=$(keys_under "$1" | grep -c .)
        ((n >= $2)) && break
        kill -0 "$3" 2>/dev/null || break
        sleep 0.1
    done
    echo "$n"
}

# Each case: how the upload is cut short, the exit code, the message. One
# request at a time, so that the upload is still running when it is cut.
while read -r how want message; do
    rm -rf "$WORK/tmp" && mkdir -m 700 "$WORK/tmp"
    TMPDIR=$WORK/tmp "$CIRROLA_BIN" -q --password-file "$PW_FILE" mv -j 1 /big /keep/ \
        2>"$WORK/mv.err" &
    pid=$!
    n=$(wait_for_keys /keep/big/ 10 "$pid")
    if [[ $how == stop ]]; then
        kill -INT "$pid" 2>/dev/null
    else  # the local copy loses its files while the upload runs
        kill -STOP "$pid" 2>/dev/null
        find "$WORK/tmp" -type f -delete
        kill -CONT "$pid" 2>/dev/null
    fi
    wait "$pid"
    rc=$?
    ((n >= 10)) || fail "$how: the upload ended or never started (keys seen: $n, exit $rc)"
    [[ $rc -eq $want ]] && pass "$how during the upload: exit $rc" ||
        fail "$how during the upload: exit $rc: $(cat "$WORK/mv.err")"
    grep -qF "$message" "$WORK/mv.err" &&
        grep -qF "; what was stored at /keep/big is removed; /big is left as it was" "$WORK/mv.err" &&
        pass "$how: says so" || fail "$how: message: $(cat "$WORK/mv.err")"
    [[ -z "$(keys_under /keep/big/)" ]] && pass "$how: nothing left at the destination" ||
        fail "$how: left: $(keys_under /keep/big/ | head -3)"
    [[ "$(keys_under /keep/)" == $'/keep/\n/keep/other.txt' ]] &&
        pass "$how: the folder around it is as it was" ||
        fail "$how: /keep holds $(keys_under /keep/)"
    [[ $(remote_names /big | grep -c .) -eq "$BIG" ]] && pass "$how: the source is whole" ||
        fail "$how: the source holds $(remote_names /big | grep -c .) items"
done <<'CASES'
stop 130 stopped
fail 1 upload to /keep/big failed: 
CASES
# Another client stores something at the destination while the move
# downloads: the move stops short of its upload and leaves that alone.
rm -rf "$WORK/tmp" && mkdir -m 700 "$WORK/tmp"
TMPDIR=$WORK/tmp "$CIRROLA_BIN" -q --password-file "$PW_FILE" mv -j 1 /big /keep/ 2>"$WORK/mv.err" &
pid=$!
n=$(wait_for_files "$WORK/tmp" 5 "$pid")
kill -STOP "$pid" 2>/dev/null
expect_rc 0 "another client stores at the destination" cli put "$L/added.txt" /keep/big/theirs.txt
kill -CONT "$pid" 2>/dev/null
wait "$pid"
rc=$?
((n >= 5)) || fail "the move ended before the destination was taken (files seen: $n)"
[[ $rc -eq 1 ]] && grep -qF "/keep/big appeared during the move; nothing moved" "$WORK/mv.err" &&
    pass "a destination taken meanwhile ends the move" || fail "exit $rc: $(cat "$WORK/mv.err")"
[[ "$(keys_under /keep/big/)" == $'/keep/big/\n/keep/big/theirs.txt' ]] &&
    [[ $(remote_names /big | grep -c .) -eq "$BIG" ]] && pass "both are left as they were" ||
    fail "/keep/big holds $(keys_under /keep/big/ | head -3)"
expect_rc 0 "remove it again" cli rm -r /keep/big

expect_rc 0 "the move again" cli mv /big /keep/
[[ $(remote_names /keep/big | grep -c '^f.*\.txt$') -eq "$BIG" ]] && [[ -z "$(keys_under /big/)" ]] &&
    pass "moved whole under the name asked for" ||
    fail "/keep/big holds: $(remote_names /keep/big | head -3)"
finish
