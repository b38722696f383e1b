#!/usr/bin/env bash
# Real programs through `cirrola mount`, byte for byte against the local
# originals and `cirrola get`: ls -l, cp -r in and out, rsync -a in and out
# twice (the second run moves nothing), sha256sum of a large file, reads at
# random offsets, mv of a file and a folder, tar extracting into the mount,
# sqlite3 creating and updating a database, and an editor's save (a
# temporary file renamed over the original).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/mount_lib.sh"
mount_setup mountprog

L=$WORK/local
mkdir -p "$L/tree/sub/deeper" "$L/out"
head -c 100000 /dev/urandom >"$L/tree/random.bin"
printf 'plain text\n' >"$L/tree/a.txt"
printf 'deep\n' >"$L/tree/sub/deeper/d.txt"
: >"$L/tree/sub/empty"
mount_start

same() { # same WHAT A B
    if cmp -s "$2" "$3"; then pass "$1"; else fail "$1: $2 and $3 differ"; fi
}

# --- ls -l and cp -r ----------------------------------------------------------
expect_rc 0 "cp -r into the mount" cp -r "$L/tree" "$MNT/tree"
diff -r "$L/tree" "$MNT/tree" >/dev/null && pass "cp -r in: same tree" || fail "cp -r in: trees differ"
cli get /tree/random.bin "$WORK/got.bin"
same "stored content reads back with cirrola get" "$L/tree/random.bin" "$WORK/got.bin"
ls -l "$MNT/tree" >"$WORK/ls" 2>&1
grep -qE '^-rw------- .* 100000 .* random\.bin$' "$WORK/ls" && grep -qE '^d.* sub$' "$WORK/ls" &&
    pass "ls -l shows sizes and folders" || fail "ls -l: $(cat "$WORK/ls")"
expect_rc 0 "cp -r out of the mount" cp -r "$MNT/tree" "$L/out/tree"
diff -r "$L/tree" "$L/out/tree" >/dev/null && pass "cp -r out: same tree" ||
    fail "cp -r out: trees differ"

# --- rsync -a in and out, twice ------------------------------------------------
transferred() { sed -n 's/^Number of regular files transferred: //p' "$WORK/stdout"; }
expect_rc 0 "rsync -a in" rsync -a --stats "$L/tree/" "$MNT/synced/"
[[ "$(transferred)" == 4 ]] && pass "rsync in: 4 files" || fail "rsync in moved $(transferred)"
diff -r "$L/tree" "$MNT/synced" >/dev/null && pass "rsync in: same tree" || fail "rsync in: differs"
expect_rc 0 "rsync -a in again" rsync -a --stats "$L/tree/" "$MNT/synced/"
[[ "$(transferred)" == 0 ]] && pass "second rsync in moves nothing" ||
    fail "second rsync in moved $(transferred)"
expect_rc 0 "rsync -a out" rsync -a --stats "$MNT/synced/" "$L/rsynced/"
diff -r "$L/tree" "$L/rsynced" >/dev/null && pass "rsync out: same tree" || fail "rsync out: differs"
expect_rc 0 "rsync -a out again" rsync -a --stats "$MNT/synced/" "$L/rsynced/"
[[ "$(transferred)" == 0 ]] && pass "second rsync out moves nothing" ||
    fail "second rsync out moved $(transferred)"

# --- a large file: sha256sum and reads at random offsets ----------------------
head -c $((40 * 1024 * 1024 + 12345)) /dev/urandom >"$L/large.bin"
cli put "$L/large.bin" /large.bin
sleep 3.2   # another client's file: shown once the listing is renewed
[[ "$(sha256sum <"$MNT/large.bin")" == "$(sha256sum <"$L/large.bin")" ]] &&
    pass "sha256sum through the mount" || fail "sha256sum differs"
python3 - "$MNT/large.bin" "$L/large.bin" >"$WORK/seek.out" 2>&1 <<'PY'
import os, random, sys
random.seed(7)
size = os.path.getsize(sys.argv[2])
with open(sys.argv[1], 'rb', buffering=0) as m, open(sys.argv[2], 'rb') as l:
    bad = 0
    # forward and backward jumps, the first and last bytes, reads past the end
    offsets = [random.randrange(size) for _ in range(40)] + [0, size - 1, size - 5000, size + 10]
    for off in offsets:
        n = random.choice([1, 4096, 100000, 3 * 1024 * 1024])
        m.seek(off); l.seek(off)
        if m.read(n) != l.read(n):
            bad += 1
            print('differs at', off, n)
    print('bad', bad)
PY
grep -qx "bad 0" "$WORK/seek.out" && pass "random reads equal the local slices" ||
    fail "random reads: $(head -5 "$WORK/seek.out")"
# The same slices as `cirrola get` fetched them.
cli get /large.bin "$WORK/large.got"
same "the mount's read equals cirrola get" "$MNT/large.bin" "$WORK/large.got"

# --- mv of a file and a folder -------------------------------------------------
expect_rc 0 "mv a file" mv "$MNT/tree/a.txt" "$MNT/tree/b.txt"
[[ ! -e "$MNT/tree/a.txt" ]] && same "moved file" "$L/tree/a.txt" "$MNT/tree/b.txt"
expect_rc 0 "mv a folder" mv "$MNT/tree/sub" "$MNT/moved"
diff -r "$L/tree/sub" "$MNT/moved" >/dev/null && [[ ! -e "$MNT/tree/sub" ]] &&
    pass "moved folder" || fail "moved folder differs or the old one stays"
cli ls /tree >"$WORK/left" 2>&1
[[ "$(tr '\n' ' ' <"$WORK/left")" == "b.txt random.bin " ]] && pass "storage after the moves" ||
    fail "storage holds: $(cat "$WORK/left")"

# --- tar extracting into the mount ---------------------------------------------
tar -C "$L" -cf "$WORK/tree.tar" tree
mkdir "$MNT/untar"
expect_rc 0 "tar extracts into the mount" tar -C "$MNT/untar" -xf "$WORK/tree.tar"
diff -r "$L/tree" "$MNT/untar/tree" >/dev/null && pass "extracted tree" || fail "extracted tree differs"

# --- sqlite3 --------------------------------------------------------------------
expect_rc 0 "sqlite3 creates a database" sqlite3 "$MNT/db.sqlite" \
    "create table t(k integer primary key, v text); insert into t(v) values('one'),('two');"
expect_rc 0 "sqlite3 updates it" sqlite3 "$MNT/db.sqlite" \
    "update t set v='three' where k=2; insert into t(v) values('four');"
cli get /db.sqlite "$WORK/db.got"
[[ "$(sqlite3 "$WORK/db.got" "select group_concat(v) from t")" == "one,three,four" ]] &&
    pass "the stored database holds the update" || fail "stored database: $(sqlite3 "$WORK/db.got" 'select * from t' 2>&1)"
cli ls / >"$WORK/root" 2>&1
grep -q journal "$WORK/root" && fail "a journal was left: $(cat "$WORK/root")" || pass "no journal left"

# --- an editor's save: write a temporary file, rename it over ------------------
printf 'first version\n' >"$MNT/note.txt"
printf 'second version\n' >"$MNT/.note.txt.swp" && mv "$MNT/.note.txt.swp" "$MNT/note.txt"
cli get /note.txt "$WORK/note.got"
[[ "$(cat "$WORK/note.got")" == "second version" && "$(cat "$MNT/note.txt")" == "second version" ]] &&
    pass "editor save stored" || fail "editor save: $(cat "$WORK/note.got")"
[[ ! -e "$MNT/.note.txt.swp" ]] && pass "temporary name gone" || fail "temporary name stays"

# --- the key object stays out of reach -----------------------------------------
ls -a "$MNT" | grep -q '^auth' && fail "the key object shows: $(ls -a "$MNT")" ||
    pass "the key object is not listed"
printf 'not a key\n' >"$MNT/auth:key"
cli get /auth:key "$WORK/authlike" && [[ "$(cat "$WORK/authlike")" == "not a key" ]] &&
    pass "auth:key written in the mount is the file /auth:key, and sign-in still works" ||
    fail "auth:key: $(cat "$WORK/stderr" 2>/dev/null)"

expect_rc 0 "unmount" mount_stop
[[ -z "$(private_copies)" ]] && pass "no private copy left" || fail "left: $(private_copies)"

# --- detached: -d returns once mounted, fusermount3 -u ends it -------------------
expect_rc 0 "mount -d returns" cli mount -d "$MNT" /tree
mountpoint -q "$MNT" && [[ "$(cat "$MNT/b.txt")" == "plain text" ]] &&
    pass "the detached mount serves /tree" || fail "detached mount: $(ls "$MNT" 2>&1)"
work_folders() { find "$XDG_STATE_HOME/cirrola/mount" -maxdepth 1 -name 'work-*' | wc -l; }
[[ "$(work_folders)" == 1 ]] || fail "work folders of the detached mount: $(work_folders)"
expect_rc 0 "fusermount3 -u ends it" fusermount3 -u "$MNT"
for _ in $(seq 50); do [[ "$(work_folders)" == 0 ]] && break; sleep 0.1; done
[[ "$(work_folders)" == 0 ]] && pass "the detached mount ended and cleaned up" ||
    fail "its work folder stays"
finish
