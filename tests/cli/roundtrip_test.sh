#!/usr/bin/env bash
# put/ls/get/rm/mkdir/mv round trips, checked byte for byte, with a folder
# tree and names with blanks and non-ASCII letters; a get over a file keeps
# its mode.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account roundtrip

L=$WORK/local
mkdir -p "$L/tree/sub dir/deeper" "$L/tree/empty"
head -c 200000 /dev/urandom >"$L/tree/big.bin"
printf 'first file\n' >"$L/tree/a.txt"
printf 'grüße aus Köln\n' >"$L/tree/sub dir/Grüße Ölmühle.txt"
: >"$L/tree/sub dir/zero length"
head -c 70000 /dev/urandom >"$L/tree/sub dir/deeper/c.dat"
printf 'single\n' >"$L/Notizen für März.txt"

# A single file with blanks and non-ASCII letters, to the root by default.
expect_rc 0 "put file to default name" cli put "$L/Notizen für März.txt"
expect_rc 0 "ls /" cli ls /
grep -qx "Notizen für März.txt" "$WORK/stdout" || fail "ls / lacks the uploaded file"
expect_rc 0 "get file to a path" cli get "Notizen für März.txt" "$WORK/got.txt"
cmp -s "$L/Notizen für März.txt" "$WORK/got.txt" && pass "file round trip" ||
    fail "file round trip differs"

# A get over a file replaces its content and keeps its mode: a private file
# stays private. A new file gets its mode from the umask.
for mode in 600 640 755; do
    printf 'old secret\n' >"$WORK/mode$mode" && chmod "$mode" "$WORK/mode$mode"
    expect_rc 0 "get over a file of mode $mode" cli get "Notizen für März.txt" "$WORK/mode$mode"
    got=$(stat -c %a "$WORK/mode$mode")
    [[ $got == "$mode" ]] && cmp -s "$L/Notizen für März.txt" "$WORK/mode$mode" &&
        pass "mode $mode kept, content replaced" || fail "mode $mode became $got"
done
# A link at LOCAL stays: the private file it leads to takes the content and
# stays private, instead of the link giving way to a new readable file.
printf 'old secret\n' >"$WORK/linked" && chmod 600 "$WORK/linked"
ln -s linked "$WORK/link"
expect_rc 0 "get over a link to a file" cli get "Notizen für März.txt" "$WORK/link"
[[ -L "$WORK/link" && $(stat -c %a "$WORK/linked") == 600 ]] &&
    cmp -s "$L/Notizen für März.txt" "$WORK/linked" && pass "link kept, its file replaced" ||
    fail "link: $(ls -l "$WORK/link" "$WORK/linked" | tr '\n' ' ')"
# LOCAL with a trailing slash names a folder: a file of that name stays.
printf 'keep me\n' >"$WORK/plain"
expect_rc 1 "get into FILE/" cli get "Notizen für März.txt" "$WORK/plain/"
expect_stderr "is not a folder" "get into FILE/: message"
[[ $(cat "$WORK/plain") == "keep me" ]] && pass "FILE/ left as it was" ||
    fail "FILE/ was replaced"
expect_rc 1 "get into a missing FOLDER/" cli get "Notizen für März.txt" "$WORK/nofolder/"
[[ ! -e "$WORK/nofolder" ]] && pass "nothing made for a missing FOLDER/" ||
    fail "a missing FOLDER/ became a file"
(umask 027 && cli get "Notizen für März.txt" "$WORK/new640")
[[ $(stat -c %a "$WORK/new640") == 640 ]] && pass "a new file follows the umask" ||
    fail "a new file under umask 027 has mode $(stat -c %a "$WORK/new640")"

# ls -l shows the size in bytes and a UTC date.
expect_rc 0 "ls -l of a file" cli ls -l "/Notizen für März.txt"
size=$(stat -c %s "$L/Notizen für März.txt")
grep -Eq "^- +$size +[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} +Notizen für März.txt$" \
    "$WORK/stdout" && pass "ls -l line" || fail "ls -l line: $(cat "$WORK/stdout")"

# A folder tree, into an existing remote folder.
expect_rc 0 "mkdir /Backup" cli mkdir /Backup
expect_rc 1 "mkdir of an existing folder" cli mkdir Backup
expect_stderr "cirrola: mkdir /Backup: already exists" "mkdir existing: message"
expect_rc 0 "put folder into folder" cli put "$L/tree" /Backup
expect_rc 0 "ls -R" cli ls -R /Backup
cat >"$WORK/want_ls" <<'LS'
/Backup:
tree/

/Backup/tree:
empty/
sub dir/
a.txt
big.bin

/Backup/tree/empty:

/Backup/tree/sub dir:
deeper/
Grüße Ölmühle.txt
zero length

/Backup/tree/sub dir/deeper:
c.dat
LS
diff "$WORK/want_ls" "$WORK/stdout" >"$WORK/ls.diff" && pass "ls -R listing, sorted" ||
    fail "ls -R listing differs: $(cat "$WORK/ls.diff")"

expect_rc 0 "get folder tree" cli get /Backup/tree "$WORK/back"
diff -r "$L/tree" "$WORK/back" >"$WORK/tree.diff" && pass "folder tree round trip" ||
    fail "folder tree differs: $(cat "$WORK/tree.diff")"
cmp -s "$L/tree/big.bin" "$WORK/back/big.bin" || fail "big.bin differs"
# An existing local folder as LOCAL receives the item inside it, once.
expect_rc 0 "get folder into an existing local folder" cli get /Backup/tree "$WORK/back"
diff -r "$L/tree" "$WORK/back/tree" >/dev/null && pass "folder inside local folder" ||
    fail "folder inside local folder differs"
expect_rc 1 "get folder onto an existing local folder" cli get /Backup/tree "$WORK/back"
expect_stderr "already exists" "get onto existing: message"
mkdir "$WORK/into"
expect_rc 0 "get file into a local folder" cli get "/Backup/tree/sub dir/Grüße Ölmühle.txt" "$WORK/into"
cmp -s "$L/tree/sub dir/Grüße Ölmühle.txt" "$WORK/into/Grüße Ölmühle.txt" &&
    pass "get into folder" || fail "get into folder differs"

# get / stores the whole account in a folder named after the bucket.
mkdir "$WORK/whole"
cd "$WORK/whole" || exit 1
expect_rc 0 "get / into the current folder" cli get /
cd - >/dev/null || exit 1
diff -r "$L/tree" "$WORK/whole/$BUCKET/Backup/tree" >/dev/null &&
    cmp -s "$L/Notizen für März.txt" "$WORK/whole/$BUCKET/Notizen für März.txt" &&
    pass "get / holds the account under the bucket's name" ||
    fail "get / gave: $(find "$WORK/whole" | head -5)"

# mv of a file (download, upload, delete) and of a folder.
expect_rc 0 "mv file" cli mv "/Backup/tree/a.txt" "/Backup/tree/renamed ä.txt"
expect_rc 1 "old name is gone" cli get /Backup/tree/a.txt "$WORK/old.txt"
expect_stderr "cirrola: get /Backup/tree/a.txt: no such file or folder" "missing item: message"
[[ ! -e "$WORK/old.txt" ]] || fail "a failed get left a local file"

# A failure that names a remote item shows its control characters masked: two
# names with an escape sequence and one local form fail a parallel get; a
# message naming such an item masks the escape.
esc=$(printf 'x\033[31m')
printf 'one\n' >"$WORK/esc1" && printf 'two\n' >"$WORK/esc2"
expect_rc 0 "put a name with an escape" cli put "$WORK/esc1" "/esc/$esc:b"
expect_rc 0 "put its twin" cli put "$WORK/esc2" "/esc/$esc%3Ab"
expect_rc 1 "get of the twins" cli get -j 4 /esc "$WORK/esc"
expect_stderr "get /esc: download failed" "the failure names the folder"
[[ ! -e "$WORK/esc" ]] && pass "the failed get leaves nothing" || fail "left: $(ls "$WORK/esc")"
expect_rc 1 "get of an item that is not there" cli get "/esc/$esc:b/none" "$WORK/esc"
expect_stderr "/esc/x?[31m:b/none" "the failure names the item, masked"
! grep -q $'\033' "$WORK/stderr" && pass "no escape reaches the terminal" ||
    fail "stderr holds an escape: $(od -c "$WORK/stderr" | head -3)"
expect_rc 0 "rm -r of the twins" cli rm -r /esc
expect_rc 0 "get renamed file" cli get "/Backup/tree/renamed ä.txt" "$WORK/renamed.txt"
cmp -s "$L/tree/a.txt" "$WORK/renamed.txt" && pass "mv keeps the bytes" || fail "mv changed the bytes"

expect_rc 0 "mv folder into another folder" cli mv "/Backup/tree/sub dir" /Moved/
expect_rc 0 "get moved folder" cli get "/Moved/sub dir" "$WORK/moved"
diff -r "$L/tree/sub dir" "$WORK/moved" >"$WORK/mv.diff" && pass "mv folder keeps the tree" ||
    fail "moved folder differs: $(cat "$WORK/mv.diff")"
expect_rc 0 "ls after folder mv" cli ls /Backup/tree
grep -q "sub dir" "$WORK/stdout" && fail "the old folder is still listed" || pass "old folder gone"
expect_rc 1 "mv folder into itself" cli mv /Moved "/Moved/sub dir/x"
expect_stderr "into itself" "mv into itself: message"
expect_rc 0 "mv of a file onto itself does nothing" cli mv "/Moved/sub dir/deeper/c.dat" \
    "Moved//sub dir/deeper/c.dat"
expect_rc 0 "file still there" cli ls "/Moved/sub dir/deeper"
grep -qx "c.dat" "$WORK/stdout" || fail "mv onto itself lost data"

# rm: a file, then a folder (needs -r), then nothing left.
expect_rc 1 "rm folder without -r" cli rm /Moved
expect_stderr "is a folder" "rm folder: message"
expect_rc 0 "rm file" cli rm "/Notizen für März.txt"
expect_rc 1 "rm of a missing file" cli rm "/Notizen für März.txt"
expect_rc 0 "rm -r folder" cli rm -r /Moved
expect_rc 0 "rm -r Backup" cli rm -r Backup
expect_rc 0 "ls / at the end" cli ls /
[[ ! -s "$WORK/stdout" ]] && pass "everything deleted" || fail "left over: $(cat "$WORK/stdout")"
finish
