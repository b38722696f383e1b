#!/usr/bin/env bash
# A listing that reaches outside what was asked is never used: behind a
# proxy that drops the prefix of every listing of /docs, rm -r, get, ls -R
# and mv of /docs fail, say how many keys were outside, and delete nothing
# (not auth:key, /keep or /top.txt). ls -R of an endlessly deep tree stops
# where no stored key could lie.
. "$(dirname "$0")/lib.sh"
need_binary
setup_account listing

L=$WORK/local
mkdir -p "$L"
printf 'alpha\n' >"$L/a.txt"
for remote in /docs/a.txt /docs/sub/b.txt /keep/k.txt /top.txt /deep/x.txt; do
    expect_rc 0 "put $remote" cli put "$L/a.txt" "$remote"
done

# Every key of the bucket, the key object and markers included, sorted.
all_keys() {
    python3 "$TOOLS_DIR/s3v2.py" request GET "/$BUCKET/" |
        python3 -c 'import re, sys; print("\n".join(re.findall(r"<Key>([^<]*)</Key>", sys.stdin.read())))' |
        LC_ALL=C sort
}
before=$(all_keys)
grep -qx "auth:key" <<<"$before" || fail "the bucket has no key object: $before"

# proxy MODE: starts listing_proxy.py for /docs and /deep; sets PROXY and PROXY_PID.
proxy() {
    rm -f "$WORK/proxy.port" "$WORK/proxy.log"
    python3 "$(dirname "$0")/../fixtures/listing_proxy.py" "$WORK/proxy.port" \
        "${CIRROLA_S3_ENDPOINT%:*}" "${CIRROLA_S3_ENDPOINT##*:}" "$1" "$2" "$WORK/proxy.log" &
    PROXY_PID=$!
    local i
    for i in $(seq 100); do
        [[ -s "$WORK/proxy.port" ]] && break
        sleep 0.1
    done
    PROXY=127.0.0.1:$(cat "$WORK/proxy.port")
}

# expect_message PATTERN DESCRIPTION: the last command's stderr holds the
# client's message with the library's cause after it, and no other voice.
expect_message() {
    if grep -qE -- "$1" "$WORK/stderr" && ! grep -qv '^cirrola: ' "$WORK/stderr"; then
        pass "$2"
    else
        fail "$2: stderr lacks a message matching '$1' or holds other lines: $(head -c 600 "$WORK/stderr")"
    fi
}

proxy ignoreprefix /docs
while IFS='|' read -r what word args; do
    # shellcheck disable=SC2086
    expect_rc 1 "$what behind a prefix-dropping proxy" env CIRROLA_S3_ENDPOINT="$PROXY" \
        "$CIRROLA_BIN" -q --password-file "$PW_FILE" $args
    expect_message "^cirrola: $word /docs: [a-z ]+ failed: the listing of /docs/ returned [0-9]+ keys outside it\$" \
        "$what: the message says the listing reached outside /docs"
done <<EOT
rm -r|rm|rm -r /docs
get|get|get /docs $WORK/got
ls -R|ls|ls -R /docs
mv|mv|mv /docs /moved
EOT
stop_pid "$PROXY_PID"
grep -E '^(DELETE|PUT) ' "$WORK/proxy.log" && fail "requests that change the bucket went out"
[[ "$(all_keys)" == "$before" ]] && pass "every key is still there" ||
    fail "keys changed: $(diff <(echo "$before") <(all_keys) | head -20)"
[[ ! -e "$WORK/got" ]] && pass "get left nothing" || fail "get left $WORK/got"
expect_rc 0 "the content key still opens /top.txt" cli get /top.txt "$WORK/top.txt"

proxy deeptree /deep/
expect_rc 1 "ls -R of an endless tree" env CIRROLA_S3_ENDPOINT="$PROXY" \
    "$CIRROLA_BIN" -q --password-file "$PW_FILE" ls -R /deep
expect_message "^cirrola: ls /deep/d/d/.*: deeper than any stored key" "ls -R: says where it stopped"
levels=$(grep -c '^GET ' "$WORK/proxy.log")
((levels < 600)) && pass "ls -R stopped after $levels listings" || fail "$levels listings"
stop_pid "$PROXY_PID"
finish
