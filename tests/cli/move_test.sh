#!/usr/bin/env bash
# mv deletes at the source only what it copied: a file changed or added there
# while the move runs stays, and a folder holding a name that a local copy
# cannot keep as it is (a%3Ab comes back as a:b) is not moved at all.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account move

L=$WORK/local
mkdir -p "$L"

# remote listing of one folder, one name a line
remote_names() { cli ls "$1" 2>/dev/null; }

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
# deletion_markers PREFIX: the deletion markers under del:PREFIX, one a line.
deletion_markers() {
    python3 "$TOOLS_DIR/s3v2.py" request GET "/$BUCKET?prefix=del:$1" |
        grep -o '<Key>[^<]*</Key>' | sed 's/<[^>]*>//g'
}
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
finish
