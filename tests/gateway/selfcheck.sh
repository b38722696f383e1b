#!/usr/bin/env bash
# Checks tools/gateway.sh end to end: two clusters side by side, keys with
# "/" and ":", listing with prefix/delimiter, persistence across a restart,
# that a client without the cluster's keys is refused, and that stop leaves no
# process behind.
#   bash tests/gateway/selfcheck.sh [WORKDIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
gw="$here/../../tools/gateway.sh"
s3="$here/../../tools/s3v2.py"
work=${1:-$(mktemp -d /tmp/gateway-selfcheck.XXXXXX)}
mem="$work/mem" per="$work/per"
failures=0

check() { # description, command...
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
s3_in() { (source "$1/env" && python3 "$s3" request "${@:2}"); }
s3_quiet() { s3_in "$@" >/dev/null; }
body_is() { [[ "$(s3_in "$1" GET "$2" | tail -n 1)" == "$3" ]]; }
lists() { s3_in "$1" GET "$2" | grep -qF -- "$3"; }
none_left() {
    local p
    # A zombie waiting for init to reap it counts as ended.
    for p in "$@"; do
        [[ -r /proc/$p/stat ]] || continue
        [[ "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" == Z ]] || return 1
    done
    return 0
}
# A hand-written ceph.conf that finds the monitor of cluster $1 and uses the
# keyring $2.
client_conf() {
    printf '[global]\nmon host = %s\nkeyring = %s\nlog file = /dev/null\nadmin socket =\n' \
        "$(sed -n 's/^mon host = //p' "$1/ceph.conf")" "$2" >"$work/client.conf"
    echo "$work/client.conf"
}
ceph_as() { timeout 60 ceph -c "$(client_conf "$1" "$2")" --connect-timeout 20 -s >/dev/null 2>&1; }
rgw_admin_as() {
    timeout 60 radosgw-admin -c "$(client_conf "$1" "$2")" -n client.admin user list >/dev/null 2>&1
}
keyless_refused() {
    ceph_as "$1" "$1/keyring" && ! ceph_as "$1" /nonexistent &&
        rgw_admin_as "$1" "$1/keyring" && ! rgw_admin_as "$1" /nonexistent
}
# The OSD and the gateway of cluster $1 have the caching allocator loaded.
caching_allocator() {
    local d pid
    for d in osd rgw; do
        pid=$(cat "$1/run/$d.pid") && grep -q 'libtcmalloc' "/proc/$pid/maps" || return 1
    done
}
keys_private() {
    [[ "$(stat -c %a "$1")" == 700 && "$(stat -c %a "$1/keyring")" == 600 ]]
}

t0=$SECONDS
bash "$gw" start "$mem" --port 7490 || exit 1
echo "memstore boot: $((SECONDS - t0)) s"
t0=$SECONDS
bash "$gw" start "$per" --port 7480 --persistent || { bash "$gw" stop "$mem"; exit 1; }
echo "persistent boot: $((SECONDS - t0)) s"
mem_pids=$(cat "$mem"/run/*.pid)

check "create bucket" s3_quiet "$mem" PUT /selfcheck
echo -n "slash" | s3_in "$mem" PUT '/selfcheck//docs/a%20b.txt' --body - >/dev/null
echo -n "colon" | s3_in "$mem" PUT '/selfcheck/auth:key' --body - >/dev/null
check "get key '/docs/a b.txt'" body_is "$mem" '/selfcheck//docs/a%20b.txt' slash
check "get key 'auth:key'" body_is "$mem" '/selfcheck/auth:key' colon
check "prefix / delimiter / -> /docs/" lists "$mem" '/selfcheck?prefix=/&delimiter=/' '<CommonPrefixes><Prefix>/docs/</Prefix>'
check "prefix /docs/ -> key" lists "$mem" '/selfcheck?prefix=/docs/&delimiter=/' '<Key>/docs/a b.txt</Key>'
check "clusters are separate" lists "$per" '/selfcheck' '<Code>NoSuchBucket</Code>'
check "memstore: a client without the keys is refused" keyless_refused "$mem"
check "persistent: a client without the keys is refused" keyless_refused "$per"
check "state dir and keyring are the owner's only" keys_private "$per"
check "memstore: OSD and gateway run with tcmalloc" caching_allocator "$mem"
check "persistent: OSD and gateway run with tcmalloc" caching_allocator "$per"

s3_in "$per" PUT /keep >/dev/null
echo -n "kept" | s3_in "$per" PUT '/keep//x:1' --body - >/dev/null
fsid=$(grep '^fsid' "$per/ceph.conf")
per_pids=$(cat "$per"/run/*.pid)
bash "$gw" stop "$per"
check "persistent stop leaves no process" none_left $per_pids
t0=$SECONDS
bash "$gw" start "$per" --persistent || exit 1
echo "persistent restart: $((SECONDS - t0)) s"
check "same fsid after restart" test "$fsid" == "$(grep '^fsid' "$per/ceph.conf")"
check "object survives restart" body_is "$per" '/keep//x:1' kept
per_pids=$(cat "$per"/run/*.pid)

bash "$gw" stop "$mem"
bash "$gw" stop "$per"
check "memstore stop leaves no process" none_left $mem_pids
check "persistent stop leaves no process" none_left $per_pids
check "stop with nothing running" bash "$gw" stop "$mem"
echo "failures: $failures (state in $work)"
exit $((failures > 0))
