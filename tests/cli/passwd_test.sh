#!/usr/bin/env bash
# passwd re-protects the content key: the new password opens the account,
# the old one no longer does, and files stored before stay readable.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account passwd

head -c 50000 /dev/urandom >"$WORK/data.bin"
expect_rc 0 "put before the change" cli put "$WORK/data.bin" /kept.bin

NEW="neues Päss wort $(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
(umask 077 && printf '%s\n' "$NEW" >"$WORK/new")
expect_rc 0 "passwd" cli passwd --new-password-file "$WORK/new"
grep -q "set-password" "$WORK/stdout" || fail "passwd does not say how to change the service's password"

# The account service still has the old password: change it as the sandbox does.
printf '%s\n' "$NEW" | python3 "$TOOLS_DIR/account_service.py" set-password \
    --accounts "$ACCOUNTS" --email "$CIRROLA_USER" || fail "stand-in set-password"

expect_rc 1 "old password refused" cli ls /
expect_rc 0 "new password opens the key object" "$CIRROLA_BIN" -q --password-file "$WORK/new" \
    get /kept.bin "$WORK/back.bin"
cmp -s "$WORK/data.bin" "$WORK/back.bin" && pass "file stored before the change reads back" ||
    fail "file stored before the change differs"

# The new password twice from the environment variable works as well.
expect_rc 0 "passwd back from CIRROLA_NEW_PASSWORD" env CIRROLA_NEW_PASSWORD="$PASSWORD" \
    "$CIRROLA_BIN" -q --password-file "$WORK/new" passwd
printf '%s\n' "$PASSWORD" | python3 "$TOOLS_DIR/account_service.py" set-password \
    --accounts "$ACCOUNTS" --email "$CIRROLA_USER" || fail "stand-in set-password"
expect_rc 0 "first password works again" cli get /kept.bin "$WORK/again.bin"
cmp -s "$WORK/data.bin" "$WORK/again.bin" || fail "file differs after the second change"
finish
