#!/usr/bin/env bash
# Sign-in: a wrong password is refused with exit 1 and one message; the
# password from CIRROLA_PASSWORD works; the password never shows in ps.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account signin

printf 'not the password\n' >"$WORK/wrong"
expect_rc 1 "wrong password refused" "$CIRROLA_BIN" -q --password-file "$WORK/wrong" ls /
expect_stderr "cirrola: sign-in as $CIRROLA_USER failed" "wrong password: message"
[[ $(wc -l <"$WORK/stderr") -eq 1 ]] || fail "wrong password: more than one message line"

expect_rc 1 "unknown user refused" env CIRROLA_USER=nobody@example.test \
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" ls /
expect_rc 1 "missing password file" "$CIRROLA_BIN" -q --password-file "$WORK/none" ls /
expect_stderr "cannot read the password" "missing password file: message"

expect_rc 0 "password from CIRROLA_PASSWORD" env CIRROLA_PASSWORD="$PASSWORD" "$CIRROLA_BIN" -q ls /
expect_rc 0 "e-mail from -u" env -u CIRROLA_USER CIRROLA_PASSWORD="$PASSWORD" \
    "$CIRROLA_BIN" -q -u "$CIRROLA_USER" ls /

# Keep a transfer running long enough to look at the process table: one
# item after the other.
mkdir -p "$WORK/tree"
for i in $(seq 300); do echo "item $i" >"$WORK/tree/f$i.txt"; done
CIRROLA_PASSWORD="$PASSWORD" "$CIRROLA_BIN" -q put -j 1 "$WORK/tree" /tree &
pid=$!
seen=0
for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    ps -eo pid,args >>"$WORK/ps.txt"
    cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ' >>"$WORK/ps.txt"
    # The client wipes CIRROLA_PASSWORD from its environment once read.
    if tr '\0' '\n' <"/proc/$pid/environ" >"$WORK/environ.new" 2>/dev/null &&
        [[ -s "$WORK/environ.new" ]]; then
        mv -f "$WORK/environ.new" "$WORK/environ.txt"
    fi
    seen=1
    sleep 0.05
done
wait "$pid"
rc=$?
((rc == 0)) || fail "put while watching ps: exit $rc"
((seen)) || fail "the client ended before ps could look at it"
printf '%s\n' "$PASSWORD" >"$WORK/pattern"
if grep -qF -f "$WORK/pattern" "$WORK/ps.txt"; then
    fail "the password shows in the process table"
else
    pass "the password does not show in ps"
fi
# The last sample was taken during the transfer, long after sign-in.
if [[ ! -s "$WORK/environ.txt" ]]; then
    fail "no sample of the client's environment"
elif grep -qF -f "$WORK/pattern" "$WORK/environ.txt"; then
    fail "the password stays in the client's environment"
else
    pass "the password is wiped from the client's environment"
fi
finish
