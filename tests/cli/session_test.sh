#!/usr/bin/env bash
# Sessions: login keeps the account's keys in the user's kernel keyring
# (readable by the user only, with an expiry, without the password); every
# command then works without the password and without the account service;
# passwd keeps the session working; a session whose keys the storage refuses
# ends with a message; logout ends it; status tells who and until when.
. "$(dirname "$0")/lib.sh"
need_binary
command -v keyctl >/dev/null || { echo "skipped: no keyctl" >&2; exit $SKIP; }
setup_account session
# Sessions are kept per account service: this test's stand-in has a port of
# its own, so no other test meets its session.
trap '"$CIRROLA_BIN" logout >/dev/null 2>&1; cleanup' EXIT

expect_rc 1 "status before login" "$CIRROLA_BIN" status
expect_rc 2 "login --for with a bad duration" "$CIRROLA_BIN" login --for soon
expect_rc 0 "login" cli login --for 10m
grep -q "^Signed in as $CIRROLA_USER until " "$WORK/stdout" && pass "login says until when" ||
    fail "login output: $(cat "$WORK/stdout")"

key=$(keyctl search @u user "cirrola:session:$CIRROLA_AUTH_URL $CIRROLA_S3_ENDPOINT" 2>/dev/null)
if [[ -z "$key" ]]; then
    fail "no session key in the user keyring"
else
    # type;uid;gid;perm;description: possessor all, the user view, read,
    # write, search and set-attribute, group and others nothing.
    perm=$(keyctl rdescribe "$key" | cut -d';' -f4)
    [[ "$perm" == "3f2f0000" ]] && pass "the key is the user's only" || fail "key permissions $perm"
    expiry=$(awk -v id="$(printf '%08x' "$key")" '$1 == id {print $4}' /proc/keys)
    [[ -n "$expiry" && "$expiry" != "perm" ]] && pass "the key expires ($expiry)" ||
        fail "the key does not expire: '$expiry'"
    keyctl print "$key" >"$WORK/payload" 2>/dev/null
    printf '%s\n' "$PASSWORD" >"$WORK/pattern"
    grep -qF -f "$WORK/pattern" "$WORK/payload" && fail "the session holds the password" ||
        pass "the session holds no password"
fi
expect_rc 0 "status" "$CIRROLA_BIN" status
grep -q "^Signed in as $CIRROLA_USER (bucket $BUCKET) until " "$WORK/stdout" &&
    pass "status says who and until when" || fail "status output: $(cat "$WORK/stdout")"
printf '%s\n' "$CIRROLA_TEST_SECRET_KEY" >"$WORK/pattern"
grep -qF -f "$WORK/pattern" "$WORK/stdout" "$WORK/stderr" && fail "status shows the secret key" ||
    pass "status shows no secret"

# The account service goes: commands go on without asking.
stop_pid "$STANDIN_PID"
STANDIN_PID=
echo "hello session" >"$WORK/a.txt"
expect_rc 0 "put without the account service" "$CIRROLA_BIN" -q put "$WORK/a.txt" /docs/a.txt
expect_rc 0 "get without the account service" "$CIRROLA_BIN" -q get /docs/a.txt "$WORK/back.txt"
cmp -s "$WORK/a.txt" "$WORK/back.txt" && pass "the file came back whole" || fail "the file differs"
mkdir -p "$WORK/tree"
for i in 1 2 3 4 5; do echo "item $i" >"$WORK/tree/f$i"; done
expect_rc 0 "parallel put in the session" "$CIRROLA_BIN" -q put -j 3 "$WORK/tree" /tree
expect_rc 0 "ls in the session" "$CIRROLA_BIN" ls /tree
[[ $(wc -l <"$WORK/stdout") -eq 5 ]] && pass "the parallel put stored all" || fail "ls: $(cat "$WORK/stdout")"
expect_rc 1 "another account (-u) signs in as before" env CIRROLA_PASSWORD=x "$CIRROLA_BIN" -q \
    -u other@example.test ls /
expect_stderr "sign-in as other@example.test failed: could not connect to" \
    "another account: the account service is asked"
expect_rc 1 "a password file asks for a sign-in" cli ls /
expect_stderr "sign-in as $CIRROLA_USER failed: could not connect to" \
    "a password file: the account service is asked"

# A storage that is down: the message says where and why.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
key=$(keyctl search @u user "cirrola:session:$CIRROLA_AUTH_URL $CIRROLA_S3_ENDPOINT")
keyctl pipe "$key" >"$WORK/kept"
# The same session under the address of a storage that is down.
keyctl padd user "cirrola:session:$CIRROLA_AUTH_URL 127.0.0.1:$port" @u <"$WORK/kept" >/dev/null
expect_rc 1 "ls with the storage down" env CIRROLA_S3_ENDPOINT="127.0.0.1:$port" "$CIRROLA_BIN" ls /docs
expect_stderr "cirrola: ls /docs: listing failed: could not connect to 127.0.0.1:$port: Connection refused" \
    "storage down: where and why"
env CIRROLA_S3_ENDPOINT="127.0.0.1:$port" "$CIRROLA_BIN" logout >/dev/null

# passwd keeps the session working (the content key stays).
printf 'the new password\n' >"$WORK/new"
expect_rc 0 "passwd in the session" "$CIRROLA_BIN" -q passwd --new-password-file "$WORK/new"
expect_rc 0 "the session works after passwd" "$CIRROLA_BIN" -q get /docs/a.txt "$WORK/again.txt"
cmp -s "$WORK/a.txt" "$WORK/again.txt" && pass "after passwd the file reads the same" ||
    fail "after passwd the file differs"

# Keys the storage refuses end the session.
sed 's/^access .*/access AKNOSUCHKEY0000000000/' "$WORK/kept" |
    keyctl pupdate "$key"
expect_rc 1 "ls with refused keys" "$CIRROLA_BIN" ls /docs
expect_stderr "InvalidAccessKeyId" "refused keys: the storage's answer"
expect_stderr "sign in again with cirrola login" "refused keys: log in again"
expect_rc 1 "the refused session is gone" "$CIRROLA_BIN" status

expect_rc 0 "logout without a session" "$CIRROLA_BIN" logout
grep -q "No session" "$WORK/stdout" && pass "logout says there was none" || fail "logout: $(cat "$WORK/stdout")"
finish
