#!/usr/bin/env bash
# A backslash in a remote operand parts the path as "/" does, as it does in
# the requests: every check of mv and put (same path, into itself, what
# exists) sees the item the request reaches, so no move deletes what it
# stored and nothing is written into a folder marker or under a key with
# "//". A local name whose remote form is more than one name (x%2Fy, x%5Cy)
# is not turned into a path.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account separator

L=$WORK/local
mkdir -p "$L"
printf 'alpha\n' >"$L/a.txt"
printf 'new alpha\n' >"$L/new.txt"
printf 'two\n' >"$L/t2"
printf 'inner\n' >"$L/inner.txt"
printf 'slash\n' >"$L/x%2Fy"
printf 'backslash\n' >"$L/x%5Cy"

# The bucket's keys (not the key object, not deletion markers) as
# KEY:SIZE, one a line, sorted.
stored() {
    python3 "$TOOLS_DIR/s3v2.py" request GET "/$BUCKET/" | python3 -c '
import re, sys
body = sys.stdin.read()
for key, size in re.findall(r"<Key>([^<]*)</Key>.*?<Size>(\d+)</Size>", body, re.S):
    if not key.startswith(("auth:", "del:")):
        print("%s:%s" % (key, size))' | LC_ALL=C sort
}

expect_rc 0 "put /docs/a.txt" cli put "$L/a.txt" /docs/a.txt
expect_rc 0 "put /t2" cli put "$L/t2" /t2
expect_rc 0 "put /a/inner.txt" cli put "$L/inner.txt" /a/inner.txt

# case WANT KEYS ARGS...: runs the client, checks its exit code and that the
# bucket then holds exactly KEYS (KEY:SIZE, blank-separated), no folder
# marker with content and no key with "//".
case_() {
    local want=$1 keys=$2 got
    shift 2
    expect_rc "$want" "$*" cli "$@"
    got=$(stored | paste -sd' ')
    [[ "$got" == "$keys" ]] && pass "$*: keys" || fail "$*: keys $got; wanted $keys"
    stored | grep -E '(/:[1-9]|//)' && fail "$*: a marker with content or a key with //"
}
start="/a/:0 /a/inner.txt:6 /docs/:0 /docs/a.txt:6 /t2:4"
moved="/a/:0 /a/inner.txt:6 /docs/:0 /docs/a.txt:6 /docs/t2:4"
case_ 0 "$start" mv /docs/a.txt 'docs\a.txt'
expect_stderr "source and destination are the same; nothing done" "onto itself: says so"
case_ 0 "$start" mv /docs/a.txt 'docs\'
expect_stderr "source and destination are the same; nothing done" "into its folder: says so"
case_ 1 "$start" mv /a 'a\b'
expect_stderr "cannot move a folder into itself" "into itself: says so"
case_ 0 "$moved" mv /t2 'docs\'
docs="/docs/:0 /docs/a.txt:10 /docs/t2:4"
case_ 0 "/a/:0 /a/inner.txt:6 $docs" put "$L/new.txt" 'docs\a.txt'
case_ 0 "/a/:0 /a/inner.txt:6 $docs /fresh/:0 /fresh/a.txt:6" put "$L/a.txt" 'fresh\'
fresh="/fresh/:0 /fresh/a.txt:6 /fresh/a/:0 /fresh/a/inner.txt:6"
case_ 0 "$docs $fresh" mv /a 'fresh\'
case_ 1 "$docs $fresh" put "$L/x%5Cy"
expect_stderr "the local name has no remote form" "x%5Cy: says so"
case_ 1 "$docs $fresh" put "$L/x%2Fy" 'docs\'
expect_stderr "the local name has no remote form" "x%2Fy: says so"
case_ 0 "$docs $fresh /fresh/xy:10" put "$L/x%5Cy" 'fresh\xy'
case_ 0 "$docs /fresh/:0 /fresh/a/:0 /fresh/a/inner.txt:6 /fresh/xy:10" rm 'fresh\a.txt'

expect_rc 0 "ls docs\\" cli ls 'docs\'
[[ "$(paste -sd' ' "$WORK/stdout")" == "a.txt t2" ]] && pass "ls docs\\ lists /docs" ||
    fail "ls docs\\ gave: $(cat "$WORK/stdout")"
for item in 'docs\a.txt:new.txt' 'docs\t2:t2' 'fresh\a\inner.txt:inner.txt'; do
    expect_rc 0 "get ${item%%:*}" cli get "${item%%:*}" "$WORK/got"
    cmp -s "$WORK/got" "$L/${item#*:}" && pass "${item%%:*} holds ${item#*:}" ||
        fail "${item%%:*} differs from ${item#*:}"
    rm -f "$WORK/got"
done
finish
