#!/usr/bin/env bash
# Every failure says why, after the one-line message, with the exit code of
# before: a wrong password, an account service that is down, a storage that
# is down, a full disk.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account causes

# A loopback port nothing listens on.
closed_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

printf 'not the password\n' >"$WORK/wrong"
expect_rc 1 "wrong password" "$CIRROLA_BIN" -q --password-file "$WORK/wrong" ls /
expect_stderr "cirrola: sign-in as $CIRROLA_USER failed: the account service refused the e-mail address or password" \
    "wrong password: the service said no"

port=$(closed_port)
expect_rc 1 "account service down" env CIRROLA_AUTH_URL="http://127.0.0.1:$port/tools/authentify.htm" \
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" ls /
expect_stderr "cirrola: sign-in as $CIRROLA_USER failed: could not connect to 127.0.0.1:$port: Connection refused" \
    "account service down: where and why"

port=$(closed_port)
expect_rc 1 "storage down" env CIRROLA_S3_ENDPOINT="127.0.0.1:$port" "$CIRROLA_BIN" -q --password-file "$PW_FILE" ls /
expect_stderr "cirrola: connecting to the storage of $CIRROLA_USER failed: could not connect to 127.0.0.1:$port: Connection refused" \
    "storage down: where and why"
[[ $(wc -l <"$WORK/stderr") -eq 1 ]] && pass "storage down: one line" || fail "storage down: more than one line"

# A full disk: a small file system of its own (needs the right to mount).
head -c 300000 /dev/urandom >"$WORK/big.bin"
expect_rc 0 "put of a file larger than the small disk" cli put "$WORK/big.bin" /big.bin
mkdir "$WORK/small"
if mount -t tmpfs -o size=128k tmpfs "$WORK/small" 2>/dev/null; then
    expect_rc 1 "get onto a full disk" cli get /big.bin "$WORK/small/big.bin"
    expect_stderr "cirrola: get /big.bin: download failed: " "full disk: the message of before"
    expect_stderr "No space left on device" "full disk: why"
    umount "$WORK/small"
else
    echo "note: cannot mount a small file system here; the full-disk case is left out"
fi
finish
