#!/usr/bin/env bash
# put and get of a folder tree with several requests in flight at once: a tree with
# awkward names (blanks, ":" and "%", non-ASCII letters), many small files
# and a few larger ones comes back whole, and is the same when fetched on
# one request at a time; folder markers are stored and deletion markers removed as
# the single-item upload does; folders that the upload one at a time
# refuses or passes over in part, and remote names with one local form, end
# a parallel transfer the same way; Ctrl-C during a parallel get leaves
# nothing; keys with "//" fail a get one at a time or four at once; a
# parallel rm -r leaves only the folder's deletion marker.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account parallel

# raw_keys PREFIX: the keys of the bucket that begin with PREFIX, one a line.
raw_keys() {
    python3 "$TOOLS_DIR/s3v2.py" request GET "/$BUCKET/?prefix=$(python3 -c \
        'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1")" |
        grep -o '<Key>[^<]*</Key>' | sed 's/<Key>\(.*\)<\/Key>/\1/'
}

T=$WORK/tree
mkdir -p "$T/sub dir/tiefer Ordner/noch tiefer" "$T/empty" "$T/Grüße" "$T/many"
for i in $(seq 150); do printf 'small %d\n' "$i" >"$T/many/f $i.txt"; done
for i in $(seq 40); do printf 'deep %d\n' "$i" >"$T/sub dir/tiefer Ordner/noch tiefer/n$i"; done
head -c 3000000 /dev/urandom >"$T/large one.bin"
head -c 1048577 /dev/urandom >"$T/Grüße/zwei große.dat"
head -c 65537 /dev/urandom >"$T/sub dir/medium"
: >"$T/sub dir/zero length"
printf 'colon\n' >"$T/a%3Ab.txt"          # stored as a:b.txt
printf 'percent\n' >"$T/50%.txt"          # stored as it is
printf 'Köln\n' >"$T/Grüße/Ölmühle März.txt"

# Deletion markers that the upload must remove: a file and its folder were
# stored and deleted before.
expect_rc 0 "put a file" cli put "$T/50%.txt" /p/tree/50%.txt
expect_rc 0 "rm it" cli rm /p/tree/50%.txt
expect_rc 0 "rm its folder" cli rm -r /p/tree
raw_keys "del:/p/" >"$WORK/markers"
[[ $(cat "$WORK/markers") == $'del:/p/tree/\ndel:/p/tree/50%.txt' ]] &&
    pass "deletion markers stored" || fail "deletion markers before the upload: $(cat "$WORK/markers")"

expect_rc 0 "parallel put of the tree" cli put -j 4 "$T" /p/tree
expect_rc 0 "ls of the stored tree" cli ls /p/tree
grep -qx "a:b.txt" "$WORK/stdout" && pass "a%3Ab.txt is stored as a:b.txt" ||
    fail "no a:b.txt in: $(cat "$WORK/stdout")"
# A listing into a pipe or a file is written in large pieces, not a line at a time.
expect_rc 0 "ls of 150 files, traced" strace -o "$WORK/writes" -e trace=write -e signal=none \
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" ls /p/tree/many
writes=$(grep -c '^write(1,' "$WORK/writes")
[[ $(wc -l <"$WORK/stdout") -eq 150 && $writes -le 2 ]] &&
    pass "150 names listed in $writes writes" ||
    fail "$(wc -l <"$WORK/stdout") names listed in $writes writes"

# Every folder has its marker, the parents of the target too; the deletion
# marker of a stored path is gone.
raw_keys "/p/" >"$WORK/keys"
for marker in /p/ /p/tree/ "/p/tree/sub dir/" "/p/tree/sub dir/tiefer Ordner/" \
    "/p/tree/sub dir/tiefer Ordner/noch tiefer/" /p/tree/empty/ /p/tree/Grüße/ /p/tree/many/; do
    grep -qxF "$marker" "$WORK/keys" || fail "folder marker $marker missing"
done
pass "folder markers checked"
[[ $(grep -c '^/p/tree/many/f ' "$WORK/keys") -eq 150 ]] && pass "150 small files stored" ||
    fail "small files stored: $(grep -c '^/p/tree/many/f ' "$WORK/keys")"
raw_keys "del:/p/" >"$WORK/markers"
[[ ! -s "$WORK/markers" ]] && pass "no deletion marker left under /p/" ||
    fail "deletion markers left: $(head -3 "$WORK/markers")"

# Parallel get with eight requests in flight and a get one at a time: both whole.
for jobs in 8 1; do
    expect_rc 0 "get -j $jobs of the tree" cli get -j "$jobs" /p/tree "$WORK/got$jobs"
    diff -r "$T" "$WORK/got$jobs" >"$WORK/diff" && pass "get -j $jobs gives the same tree" ||
        fail "get -j $jobs differs: $(head -5 "$WORK/diff")"
done
expect_rc 0 "get -j 3 of one file" cli get -j 3 "/p/tree/large one.bin" "$WORK/one.bin"
cmp -s "$T/large one.bin" "$WORK/one.bin" && pass "single file with -j" || fail "single file differs"
leftover=$(find "$WORK" -maxdepth 1 -name '.cirrola-get-*')
[[ -z "$leftover" ]] && pass "no private folder left by a file get" || fail "left: $leftover"

# Folders that a put one request at a time refuses (two names with one remote
# form, a remote form that no download gives back) or goes through in part
# (a link back up, a pipe, a socket, a link that leads nowhere): a parallel put
# ends the same, with the same exit code and the same keys; a refused folder
# sends nothing of its own, and a put that stores no file leaves no folder.
# Each case: name, exit code, the keys it stores (| between them, - for none).
make_case() {
    local d=$WORK/cases/$1
    mkdir -p "$d"
    case $1 in
    clash) printf 'one\n' >"$d/a:b" && printf 'two\n' >"$d/a%3Ab" ;;
    slash) printf 'x\n' >"$d/x%2Fy" ;;
    backslash) printf 'x\n' >"$d/report\\q1.txt" ;;
    dangling) printf 'f\n' >"$d/f" && ln -s "$WORK/nowhere" "$d/.#f" ;;
    dotdot) printf 'x\n' >"$d/%2E%2E" ;;
    dot) printf 'x\n' >"$d/%2E" ;;
    deep) mkdir -p "$d/bad" && printf 'one\n' >"$d/bad/a:b" && printf 'two\n' >"$d/bad/a%3Ab" ;;
    loop) mkdir -p "$d/sub" && printf 'f\n' >"$d/sub/f" && ln -s .. "$d/sub/up" ;;
    special)
        printf 'f\n' >"$d/f" && mkfifo "$d/pipe"
        python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$d/sock"
        ;;
    sibling) mkdir -p "$d/d" && printf 'f\n' >"$d/d/f" && ln -s d "$d/l" ;;
    esac
}
while read -r name want keys; do
    make_case "$name"
    for jobs in 1 4; do
        expect_rc "$want" "put -j $jobs of the $name folder" \
            cli put -j "$jobs" "$WORK/cases/$name" "/cases$jobs/$name"
        got=$(raw_keys "/cases$jobs/$name/" | sed "s|^/cases$jobs/$name||" | sort | paste -sd'|')
        [[ "${got:--}" == "$keys" ]] && pass "put -j $jobs of $name: keys" ||
            fail "put -j $jobs of $name stored: $(head -c 300 <<<"$got"); wanted: $keys"
    done
done <<'CASES'
clash 1 -
slash 1 -
backslash 1 -
dotdot 1 -
dot 1 -
deep 1 -
loop 0 /|/sub/|/sub/f
special 0 /|/f
dangling 0 /|/f
sibling 0 /|/d/|/d/f|/l/|/l/f
CASES

# A remote folder holding two names with one local form (a:b and a%3Ab, the
# file a%3Ab beside the folder a:b) fails a get one request at a time or four,
# and nothing of the download is left.
printf 'one\n' >"$WORK/one" && printf 'two\n' >"$WORK/two"
expect_rc 0 "put a:b" cli put "$WORK/one" "/twice/files/a:b"
expect_rc 0 "put a%3Ab" cli put "$WORK/two" "/twice/files/a%3Ab"
expect_rc 0 "put the folder a:b" cli put "$WORK/one" "/twice/mixed/a:b/inner"
expect_rc 0 "put a%3Ab beside it" cli put "$WORK/two" "/twice/mixed/a%3Ab"
for folder in files mixed; do
    for jobs in 1 4; do
        rm -rf "$WORK/twice"
        expect_rc 1 "get -j $jobs of /twice/$folder" \
            cli get -j "$jobs" "/twice/$folder" "$WORK/twice"
        [[ ! -e "$WORK/twice" ]] && pass "get -j $jobs of /twice/$folder leaves nothing" ||
            fail "get -j $jobs of /twice/$folder left: $(find "$WORK/twice" | head -5)"
    done
    expect_stderr "download failed" "the parallel get says so"
done

# Keys with "//", which other S3 tools store, give names with no local
# form: get one request at a time or four fails and leaves nothing; ls shows
# such a folder and -R ends; mv refuses to move it; rm -r -j 4 deletes it.
expect_rc 0 "put a file beside keys with //" cli put "$WORK/one" /e/ok.txt
for key in /e//f1 /e//g/f2; do
    python3 "$TOOLS_DIR/s3v2.py" request PUT "/$BUCKET/$key" --body "$WORK/two" >/dev/null ||
        fail "cannot store $key"
done
want_keys=$'/e/\n/e//f1\n/e//g/f2\n/e/ok.txt'
[[ "$(raw_keys /e/)" == "$want_keys" ]] || fail "set-up: keys $(raw_keys /e/ | paste -sd' ')"
for jobs in 8 1; do
    rm -rf "$WORK/e"
    expect_rc 1 "get -j $jobs of a folder with keys with //" cli get -j "$jobs" /e "$WORK/e"
    [[ ! -e "$WORK/e" ]] && pass "get -j $jobs of /e leaves nothing" ||
        fail "get -j $jobs of /e left: $(find "$WORK/e" | head -5)"
done
expect_stderr "download failed" "get -j 1 says so"
expect_rc 1 "get -j 4 again" cli get -j 4 /e "$WORK/e"
expect_stderr "download failed" "get -j 4 says so"
expect_rc 0 "ls -R of /e" timeout 60 "$CIRROLA_BIN" -q --password-file "$PW_FILE" ls -R /e
[[ "$(paste -sd' ' "$WORK/stdout")" == "/e: / ok.txt" ]] && pass "ls -R shows the empty name" ||
    fail "ls -R /e gave: $(head -c 300 "$WORK/stdout")"
expect_rc 1 "mv of /e" cli mv /e /e2
expect_stderr "/e/ would not come back the same" "mv names the empty name"
[[ "$(raw_keys /e)" == "$want_keys" ]] && pass "mv leaves the keys as they were" ||
    fail "after mv: $(raw_keys /e | paste -sd' ')"
expect_rc 0 "rm -r -j 4 of /e" timeout 60 "$CIRROLA_BIN" -q --password-file "$PW_FILE" rm -r -j 4 /e
[[ -z "$(raw_keys /e/)" ]] && pass "rm -r -j 4 deletes the keys with //" ||
    fail "left under /e/: $(raw_keys /e/ | paste -sd' ')"

# Ctrl-C during a parallel get: exit 130, nothing of the download left.
stopped_get "Ctrl-C during a parallel get" "$WORK/stopped" 20 -j 4 /p/tree

# rm -r -j 4: nothing left under the folder, one deletion
# marker for the folder and none for what it held.
expect_rc 0 "parallel rm -r" cli rm -r -j 4 /p/tree
[[ -z "$(raw_keys /p/tree/)" ]] && pass "nothing left under /p/tree/" ||
    fail "left under /p/tree/: $(raw_keys /p/tree/ | head -3)"
[[ "$(raw_keys del:/p/)" == "del:/p/tree/" ]] && pass "one deletion marker for the folder" ||
    fail "deletion markers: $(raw_keys del:/p/ | head -3)"
finish
