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

proxy ignoreprefix /docs
while IFS='|' read -r what args; do
    # shellcheck disable=SC2086
    expect_rc 1 "$what behind a prefix-dropping proxy" env CIRROLA_S3_ENDPOINT="$PROXY" \
        "$CIRROLA_BIN" -q --password-file "$PW_FILE" $args
    expect_stderr "keys outside it" "$what: says the listing reached outside /docs"
done <<EOT
rm -r|rm -r /docs
get|get /docs $WORK/got
ls -R|ls -R /docs
mv|mv /docs /moved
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
expect_stderr "deeper than any stored key" "ls -R: says where it stopped"
levels=$(grep -c '^GET ' "$WORK/proxy.log")
((levels < 600)) && pass "ls -R stopped after $levels listings" || fail "$levels listings"
stop_pid "$PROXY_PID"
finish
