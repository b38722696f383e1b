#!/usr/bin/env bash
# Throw-away S3 peer for tests and the local sandbox: a one-node Ceph cluster
# (one monitor, one OSD) with the RADOS Gateway (beast frontend) on loopback.
#
# Usage:
#   bash tools/gateway.sh start STATEDIR [--port N] [--persistent]
#   bash tools/gateway.sh stop  STATEDIR
#   bash tools/gateway.sh status STATEDIR
#   bash tools/gateway.sh user  STATEDIR UID ACCESS SECRET
#   bash tools/gateway.sh admin STATEDIR ARGS...      (radosgw-admin on that cluster)
#   bash tools/gateway.sh ceph  STATEDIR ARGS...      (ceph CLI on that cluster)
#
# Everything lives under STATEDIR (config, keys, mon/osd data, logs, pid
# files, admin sockets); /etc/ceph and /var/lib/ceph are never used, so several
# clusters with distinct STATEDIR and port can run side by side. STATEDIR is
# new, empty or one this script made: a folder holding other files is refused.
# The cluster requires cephx: its keys (mon., client.admin, osd.0 and
# client.rgw.gw) are made at first boot in STATEDIR/keyring, readable by the
# owner only, and STATEDIR itself is closed to other users, so another local
# user cannot reach the monitor, the OSD or the gateway's accounts.
# Ports: gateway PORT (default 7490), monitor msgr v1 PORT+1, msgr v2 PORT+2.
# The OSD picks a free port in 6800-7300 on 127.0.0.1.
#
# Default OSD backend: memstore (in memory; state removed on stop).
# --persistent: bluestore on a sparse file under STATEDIR; data survives
# stop/start with the same STATEDIR.
#
# After a successful start, STATEDIR/env (owner only) holds the exports tests
# need: CIRROLA_TEST_S3_ENDPOINT, CIRROLA_TEST_ACCESS_KEY,
# CIRROLA_TEST_SECRET_KEY (the test user's key pair, drawn by the gateway at
# the cluster's first start) and CIRROLA_GATEWAY_STATEDIR.

set -u
set -o pipefail

readonly DEFAULT_PORT=7490
readonly TEST_UID="tester"
readonly OLD_TEST_ACCESS="TESTACCESSKEY0000001"
readonly BOOT_TIMEOUT=120
readonly STOP_TIMEOUT=20
readonly PACKAGES=(ceph-mon ceph-osd radosgw ceph-common libtcmalloc-minimal4)
# Ceph is made for a caching allocator, but Debian's daemons come linked with
# glibc's, which maps and unmaps every reply buffer of 4 MiB: a GET of 256 MiB
# then costs the gateway some 65 000 page faults and a second of CPU, four
# times what it costs with tcmalloc. The OSD and the gateway run with it.
readonly TCMALLOC=libtcmalloc_minimal.so.4

die() {
    echo "gateway.sh: $*" >&2
    exit 1
}

log() {
    echo "gateway.sh: $*" >&2
}

usage() {
    sed -n '5,11p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# ---------------------------------------------------------------- helpers

abs_dir() {
    mkdir -p "$1" || die "cannot create $1"
    (cd "$1" && pwd -P)
}

conf() { echo "$STATE/ceph.conf"; }

ceph_cli() {
    timeout 60 ceph -c "$(conf)" --connect-timeout 30 "$@"
}

rgw_admin() {
    timeout 120 radosgw-admin -c "$(conf)" -n client.admin "$@"
}

pid_alive() {
    local pid=$1
    [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 1
    # A zombie or a recycled id is not ours.
    local st
    st=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
    [[ "$st" != "Z" ]]
}

# pid recorded for daemon $1 (mon, osd, rgw), empty when none.
recorded_pid() {
    local f="$STATE/run/$1.pid"
    [[ -f "$f" ]] && tr -dc '0-9' <"$f"
}

# True when the recorded process still runs and is the program we started.
daemon_running() {
    local name=$1 prog pid
    case "$name" in
        mon) prog=ceph-mon ;;
        osd) prog=ceph-osd ;;
        rgw) prog=radosgw ;;
    esac
    pid=$(recorded_pid "$name")
    pid_alive "$pid" || return 1
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == "$prog"* ]]
}

show_logs() {
    local f
    for f in "$STATE"/log/*.log "$STATE"/log/*.out; do
        [[ -s "$f" ]] || continue
        echo "----- tail of $f" >&2
        tail -n 25 "$f" >&2
    done
}

fail() {
    echo "gateway.sh: $*" >&2
    show_logs
    stop_daemons
    exit 1
}

ensure_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    log "installing ${missing[*]}"
    local try
    for try in 1 2 3 4 5 6; do
        if DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; then
            return 0
        fi
        sleep 5
    done
    die "apt-get install ${missing[*]} failed"
}

# The path of the caching allocator for LD_PRELOAD, from the library folder
# of the gateway's own C library (the daemons' architecture); fails when the
# allocator is not there.
tcmalloc_path() {
    local libc
    libc=$(ldd "$(command -v radosgw)" 2>/dev/null | awk '$1 == "libc.so.6" { print $3; exit }')
    [[ -n "$libc" && -r "${libc%/*}/$TCMALLOC" ]] || return 1
    echo "${libc%/*}/$TCMALLOC"
}

# Start a daemon in its own session, detached from our stdio; record its pid.
spawn() {
    local name=$1
    shift
    # fd 9 holds the state dir lock; the daemon must not keep it.
    setsid "$@" -f </dev/null >>"$STATE/log/$name.out" 2>&1 9>&- &
    local pid=$!
    echo "$pid" >"$STATE/run/$name.pid"
}

http_up() {
    local code
    code=$(curl -s -o /dev/null -m 3 -w '%{http_code}' "http://127.0.0.1:$PORT/" 2>/dev/null) || return 1
    [[ "$code" =~ ^[1-5][0-9][0-9]$ ]]
}

# True when something already listens on 127.0.0.1:$1.
port_busy() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

check_ports_free() {
    local p
    for p in "$PORT" $((PORT + 1)) $((PORT + 2)); do
        if port_busy "$p"; then
            die "port $p is in use (gateway port $PORT uses $PORT-$((PORT + 2))); pick another --port"
        fi
    done
}

write_conf() {
    local fsid=$1 backend=$2
    local v1=$((PORT + 1)) v2=$((PORT + 2))
    cat >"$(conf)" <<EOF
# One-node throw-away cluster; generated by tools/gateway.sh.
[global]
fsid = $fsid
mon host = [v2:127.0.0.1:$v2,v1:127.0.0.1:$v1]
public addr = 127.0.0.1
cluster addr = 127.0.0.1
ms bind ipv4 = true
ms bind ipv6 = false

# Every daemon and client proves itself with its key from this keyring.
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
keyring = $STATE/keyring

run dir = $STATE/run
admin socket = $STATE/run/\$cluster-\$name.asok
pid file =
log file = $STATE/log/\$name.log
log to stderr = false
err to stderr = true
log to syslog = false
crash dir = $STATE/crash

# Single node: one replica, OSDs as failure domain, small fixed pg counts.
osd pool default size = 1
osd pool default min size = 1
osd crush chooseleaf type = 0
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
osd pool default pg autoscale mode = off
osd pool default pg num = 8
osd pool default pgp num = 8
mon max pg per osd = 1000
mon pg warn min per osd = 0
mon data avail warn = 1
mon data avail crit = 0
mon warn on insecure global id reclaim = false
mon warn on insecure global id reclaim allowed = false
mon osd down out interval = 0
mon warn on osd down out interval zero = false
osd crush update on start = true

debug ms = 0
debug monc = 0
debug auth = 0

[mon]
mon data = $STATE/mon/\$cluster-\$id
mon cluster log file = $STATE/log/cluster.log

[osd]
osd data = $STATE/osd/\$cluster-\$id
osd objectstore = $backend
osd memory target = 1073741824
osd fast shutdown = true
# memstore only accounts against this size; data lives in RAM.
memstore device bytes = 34359738368
# The block "device" is the sparse file block in the osd data dir.
bluestore block create = true
bluestore block size = 17179869184
bluestore fsck on mount = false
bluestore cache autotune = true
osd max object size = 134217728
# A busy host can stall an op thread for minutes; stay alive instead of
# aborting (the defaults kill the OSD after 150 s).
osd op thread timeout = 60
osd op thread suicide timeout = 0
osd command thread suicide timeout = 0
osd heartbeat grace = 120
mon osd report timeout = 3600

[client]
rgw data = $STATE/rgw/\$cluster-\$id

[client.rgw.gw]
rgw frontends = beast endpoint=127.0.0.1:$PORT tcp_nodelay=1
# Single PUTs of more than 5 GiB.
rgw max put size = 17179869184
rgw enable usage log = false
rgw enable ops log = false
# Deleted objects' data goes to the garbage collector: release it within a
# minute (default two hours), which matters for memstore, where it is RAM.
rgw gc obj min wait = 30
rgw gc processor period = 30
rgw thread pool size = 64
rgw init timeout = $BOOT_TIMEOUT
debug rgw = 1
EOF
}

# The test user's key pair as "ACCESS SECRET", making the user at the first
# start: the gateway draws the pair (no pair is built in, and no secret goes on
# a command line), and a persistent cluster keeps it across restarts.
test_keys() {
    local json
    json=$(rgw_admin user info --uid="$TEST_UID" 2>/dev/null) ||
        json=$(rgw_admin user create --uid="$TEST_UID" --display-name="$TEST_UID" \
            --gen-access-key --gen-secret) || return 1
    # The pair earlier versions of this script built in is known to every
    # local user: a cluster they made gets a drawn pair in its place.
    if grep -q "\"access_key\": \"$OLD_TEST_ACCESS\"" <<<"$json"; then
        rgw_admin key rm --uid="$TEST_UID" --key-type=s3 --access-key="$OLD_TEST_ACCESS" >/dev/null &&
            json=$(rgw_admin key create --uid="$TEST_UID" --key-type=s3 --gen-access-key --gen-secret) ||
            return 1
    fi
    python3 -c 'import json, sys
keys = [k for k in json.load(sys.stdin)["keys"] if k["access_key"] and k["secret_key"]]
print(keys[0]["access_key"], keys[0]["secret_key"])' <<<"$json"
}

# STATEDIR/env, in the folder closed to other users.
write_env() {
    local keys
    keys=$(test_keys) && [[ "$keys" == *" "* ]] || return 1
    (
        umask 077
        exec >"$STATE/env.tmp"
        printf 'export CIRROLA_TEST_S3_ENDPOINT=127.0.0.1:%s\n' "$PORT"
        printf 'export CIRROLA_TEST_ACCESS_KEY=%q\n' "${keys%% *}"
        printf 'export CIRROLA_TEST_SECRET_KEY=%q\n' "${keys#* }"
        printf 'export CIRROLA_GATEWAY_STATEDIR=%q\n' "$STATE"
    ) && mv -f "$STATE/env.tmp" "$STATE/env"
}

# True when STATEDIR is empty or holds a cluster this script made: every
# start leaves its lock file (also after a stop), a cluster its settings and
# config. Another folder holds the user's files, which a start would remove
# or close.
made_here() {
    [[ -e "$STATE/.lock" || -e "$STATE/settings" || -e "$STATE/ceph.conf" ]] && return 0
    [[ -r "$STATE" && -x "$STATE" && -z "$(ls -A -- "$STATE" 2>/dev/null)" ]]
}

refuse_foreign() {
    made_here ||
        die "$STATE holds files this script did not make; give an empty or new folder"
}

# --------------------------------------------------------------- bootstrap

create_cluster() {
    local backend=$1 fsid
    fsid=$(uuidgen) || die "uuidgen failed"
    rm -rf "$STATE/mon" "$STATE/osd" "$STATE/rgw" "$STATE/run" "$STATE/crash" \
        "$STATE/ceph.conf" "$STATE/keyring" "$STATE/monmap" "$STATE/env" \
        "$STATE/settings" "$STATE/initialized"
    rm -f "$STATE"/log/*
    mkdir -p "$STATE/mon/ceph-a" "$STATE/osd/ceph-0" "$STATE/rgw/ceph-rgw.gw" \
        "$STATE/run" "$STATE/log" "$STATE/crash"
    write_conf "$fsid" "$backend" || fail "cannot write $(conf)"
    {
        echo "port=$PORT"
        echo "backend=$backend"
        echo "auth=cephx"
    } >"$STATE/settings"

    # The monitor takes every key of this keyring, caps included, into its
    # auth database at mkfs.
    make_keys

    monmaptool --create --fsid "$fsid" \
        --addv a "[v2:127.0.0.1:$((PORT + 2)),v1:127.0.0.1:$((PORT + 1))]" \
        --enable-all-features --set-min-mon-release pacific \
        "$STATE/monmap" >>"$STATE/log/bootstrap.out" 2>&1 || fail "monmaptool failed"
    ceph-mon -c "$(conf)" -i a --mkfs --monmap "$STATE/monmap" \
        --keyring "$STATE/keyring" >>"$STATE/log/bootstrap.out" 2>&1 ||
        fail "ceph-mon --mkfs failed"
}

# Adds key $1 with caps $2... to the keyring unless it holds one already.
add_key() {
    local name=$1
    shift
    grep -qxF "[$name]" "$STATE/keyring" && return 0
    ceph-authtool "$STATE/keyring" --gen-key -n "$name" "$@" >/dev/null 2>&1 ||
        fail "ceph-authtool ($name) failed"
}

# The cluster's keys, made once and kept for its life.
make_keys() {
    if [[ ! -f "$STATE/keyring" ]]; then
        (umask 077 && ceph-authtool --create-keyring "$STATE/keyring" >/dev/null 2>&1) ||
            fail "ceph-authtool --create-keyring failed"
    fi
    chmod 600 "$STATE/keyring" || fail "cannot protect $STATE/keyring"
    add_key mon. --cap mon 'allow *'
    add_key client.admin --cap mon 'allow *' --cap osd 'allow *' --cap mgr 'allow *'
    add_key osd.0 --cap mon 'allow profile osd' --cap mgr 'allow profile osd' \
        --cap osd 'allow *'
    add_key client.rgw.gw --cap mon 'allow rw' --cap osd 'allow rwx'
}

# A persistent cluster made before cephx was required has none of the keys in
# its auth database, and its monitor no copy of its own key in its data dir
# (where mkfs leaves it when cephx is on). Give the monitor its key; once it
# runs, it trusts that key and takes the others (import_keys).
give_mon_key() {
    local f=$STATE/mon/ceph-a/keyring
    [[ -s "$f" ]] && return 0
    (umask 077 && awk '/^\[/ { mine = ($0 == "[mon.]") } mine' "$STATE/keyring" >"$f") &&
        [[ -s "$f" ]] || fail "cannot write $f"
}

# True once the cluster's keys are in its auth database.
cephx_registered() {
    grep -qx 'auth=cephx' "$STATE/settings" 2>/dev/null
}

import_keys() {
    daemon_running mon || fail "monitor exited"
    timeout 10 ceph -c "$(conf)" --connect-timeout 5 -n mon. \
        auth import -i "$STATE/keyring" >>"$STATE/log/bootstrap.out" 2>&1
}

create_osd() {
    local uuid id
    uuid=$(uuidgen) || fail "uuidgen failed"
    id=$(ceph_cli osd new "$uuid" 2>>"$STATE/log/bootstrap.out") || fail "ceph osd new failed"
    [[ "$id" == "0" ]] || fail "unexpected osd id '$id'"
    ceph-osd -c "$(conf)" -i 0 --mkfs --osd-uuid "$uuid" \
        >>"$STATE/log/bootstrap.out" 2>&1 || fail "ceph-osd --mkfs failed"
}

wait_for() {
    local what=$1 deadline=$2
    shift 2
    while ! "$@"; do
        ((SECONDS < deadline)) || fail "timed out waiting for $what"
        sleep 0.3
    done
}

mon_up() {
    daemon_running mon || fail "monitor exited"
    timeout 10 ceph -c "$(conf)" --connect-timeout 5 mon stat >/dev/null 2>&1
}

osd_up() {
    daemon_running osd || fail "osd exited"
    local n
    n=$(timeout 10 ceph -c "$(conf)" --connect-timeout 5 osd stat -f json 2>/dev/null |
        python3 -c 'import json,sys; print(json.load(sys.stdin).get("num_up_osds", 0))' 2>/dev/null)
    [[ "$n" == "1" ]]
}

rgw_up() {
    daemon_running rgw || fail "radosgw exited"
    http_up
}

ensure_user() {
    local uid=$1 access=$2 secret=$3 out
    if rgw_admin user info --uid="$uid" >/dev/null 2>&1; then
        # A new key, or the secret of an existing one brought in step.
        rgw_admin key create --uid="$uid" --key-type=s3 \
            --access-key="$access" --secret-key="$secret" >/dev/null ||
            return 1
    else
        rgw_admin user create --uid="$uid" --display-name="$uid" \
            --access-key="$access" --secret-key="$secret" >/dev/null ||
            return 1
    fi
}

# ---------------------------------------------------------------- commands

# Serialise start/stop on one state dir (fd 9 stays open until we exit).
lock_state() {
    exec 9>"$STATE/.lock"
    flock -n 9 && return 0
    # Daemons started by an earlier version of this script inherited the
    # lock; do not wait for them.
    local n pid
    for n in mon osd rgw; do
        pid=$(recorded_pid "$n")
        [[ -n "$pid" ]] || continue
        if ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "$STATE/.lock"; then
            return 0
        fi
    done
    flock -w 300 9 || die "cannot lock $STATE"
}


stop_one() {
    local name=$1 sig=$2 pid deadline
    pid=$(recorded_pid "$name")
    if daemon_running "$name"; then
        kill "-$sig" "$pid" 2>/dev/null
        deadline=$((SECONDS + STOP_TIMEOUT))
        while pid_alive "$pid" && ((SECONDS < deadline)); do
            sleep 0.2
        done
        if pid_alive "$pid"; then
            log "$name ($pid) did not stop; killing"
            kill -KILL "$pid" 2>/dev/null
            deadline=$((SECONDS + 10))
            while pid_alive "$pid" && ((SECONDS < deadline)); do
                sleep 0.2
            done
        fi
    fi
    rm -f "$STATE/run/$name.pid"
}

stop_daemons() {
    local backend=
    [[ -f "$STATE/settings" ]] && backend=$(sed -n 's/^backend=//p' "$STATE/settings")
    stop_one rgw TERM
    # A memstore OSD would dump all objects to disk on a clean shutdown;
    # its data is thrown away anyway.
    if [[ "$backend" == memstore ]]; then
        stop_one osd KILL
    else
        stop_one osd TERM
    fi
    stop_one mon TERM
}

cmd_stop() {
    [[ -d "$STATE" ]] || return 0
    refuse_foreign
    lock_state
    stop_daemons
    local backend=
    [[ -f "$STATE/settings" ]] && backend=$(sed -n 's/^backend=//p' "$STATE/settings")
    rm -f "$STATE/env"
    if [[ "$backend" == memstore ]]; then
        # Memory-backed cluster: nothing worth keeping but the logs.
        rm -rf "$STATE/mon" "$STATE/osd" "$STATE/rgw" "$STATE/run" "$STATE/crash" \
            "$STATE/ceph.conf" "$STATE/keyring" "$STATE/monmap" "$STATE/settings" \
            "$STATE/initialized"
    fi
    return 0
}

cmd_start() {
    local persistent=0 port_arg=
    while (($#)); do
        case "$1" in
            --port) [[ $# -ge 2 ]] || usage; port_arg=$2; shift 2 ;;
            --port=*) port_arg=${1#--port=}; shift ;;
            --persistent) persistent=1; shift ;;
            *) usage ;;
        esac
    done
    if [[ -n "$port_arg" ]]; then
        [[ "$port_arg" =~ ^[0-9]+$ ]] && ((port_arg >= 1024 && port_arg <= 65533)) ||
            die "bad port '$port_arg'"
    fi
    refuse_foreign
    ensure_packages
    for p in curl uuidgen flock setsid timeout python3; do
        command -v "$p" >/dev/null || die "$p is required"
    done

    # The folder is closed to other users: it holds the keys.
    [[ ! -k "$STATE" ]] || die "$STATE is a shared folder; give a folder of its own"
    chmod 700 "$STATE" || die "cannot protect $STATE"
    lock_state
    local t0=$SECONDS

    local backend=memstore
    ((persistent)) && backend=bluestore
    local old_backend= old_port=
    if [[ -f "$STATE/settings" ]]; then
        old_backend=$(sed -n 's/^backend=//p' "$STATE/settings")
        old_port=$(sed -n 's/^port=//p' "$STATE/settings")
    fi
    PORT=${port_arg:-${old_port:-$DEFAULT_PORT}}

    # Already running: keep it when it matches the request.
    if daemon_running mon || daemon_running osd || daemon_running rgw; then
        if [[ "$old_backend" == "$backend" && "$old_port" == "$PORT" ]] &&
            daemon_running mon && daemon_running osd && daemon_running rgw && http_up; then
            cephx_registered ||
                die "the cluster from $STATE runs without cephx (started by an older gateway.sh); stop it and start it again"
            write_env || die "no key pair for user $TEST_UID"
            log "already running on 127.0.0.1:$PORT"
            return 0
        fi
        die "a cluster from $STATE is running (port ${old_port:-?}, ${old_backend:-?}); stop it first"
    fi

    check_ports_free
    local reuse=0
    if [[ "$backend" == bluestore && "$old_backend" == bluestore &&
        -f "$STATE/initialized" && -d "$STATE/mon/ceph-a" && -d "$STATE/osd/ceph-0" ]]; then
        [[ "$old_port" == "$PORT" ]] ||
            die "persistent cluster in $STATE was made for port $old_port; use --port $old_port"
        reuse=1
    elif [[ "$old_backend" == bluestore && -f "$STATE/initialized" ]]; then
        die "$STATE holds a persistent cluster; remove it or pass --persistent"
    fi

    if ((!reuse)); then
        create_cluster "$backend"
    else
        mkdir -p "$STATE/run" "$STATE/log" "$STATE/crash"
        # Pick up any changes of this script's settings, keep the fsid.
        local fsid
        fsid=$(sed -n 's/^fsid = //p' "$(conf)")
        [[ -n "$fsid" ]] || die "no fsid in $(conf)"
        if ! cephx_registered; then
            make_keys
            give_mon_key
        fi
        write_conf "$fsid" "$backend"
    fi

    spawn mon ceph-mon -c "$(conf)" -i a
    if ! cephx_registered; then
        log "registering the cluster's keys (first start with cephx)"
        wait_for "the monitor to take the keys" $((SECONDS + BOOT_TIMEOUT)) import_keys
        echo "auth=cephx" >>"$STATE/settings"
    fi
    wait_for "the monitor" $((SECONDS + BOOT_TIMEOUT)) mon_up
    log "monitor up after $((SECONDS - t0)) s"

    ((reuse)) || create_osd
    local allocator
    allocator=$(tcmalloc_path) || fail "$TCMALLOC not found (package libtcmalloc-minimal4)"
    spawn osd env LD_PRELOAD="$allocator" ceph-osd -c "$(conf)" -i 0
    wait_for "the osd" $((SECONDS + BOOT_TIMEOUT)) osd_up
    log "osd up after $((SECONDS - t0)) s"

    spawn rgw env LD_PRELOAD="$allocator" radosgw -c "$(conf)" -n client.rgw.gw
    wait_for "the gateway on port $PORT" $((SECONDS + BOOT_TIMEOUT)) rgw_up
    log "gateway answers after $((SECONDS - t0)) s"

    touch "$STATE/initialized"
    write_env || fail "no key pair for user $TEST_UID"
    log "up on 127.0.0.1:$PORT ($backend) in $((SECONDS - t0)) s; source $STATE/env"
}

cmd_user() {
    (($# == 3)) || usage
    [[ -f "$(conf)" ]] || die "no cluster in $STATE"
    ensure_user "$1" "$2" "$3" || die "creating user $1 failed"
}

cmd_admin() {
    [[ -f "$(conf)" ]] || die "no cluster in $STATE"
    exec timeout 300 radosgw-admin -c "$(conf)" -n client.admin "$@"
}

cmd_ceph() {
    [[ -f "$(conf)" ]] || die "no cluster in $STATE"
    exec timeout 300 ceph -c "$(conf)" "$@"
}

cmd_status() {
    local n
    for n in mon osd rgw; do
        if daemon_running "$n"; then
            echo "$n running (pid $(recorded_pid "$n"))"
        else
            echo "$n stopped"
        fi
    done
}

(($# >= 2)) || usage
CMD=$1
STATE=$2
shift 2
PORT=$DEFAULT_PORT

case "$CMD" in
    start) STATE=$(abs_dir "$STATE"); cmd_start "$@" ;;
    stop)
        [[ -d "$STATE" ]] || exit 0
        STATE=$(cd "$STATE" && pwd -P)
        cmd_stop
        ;;
    user) STATE=$(cd "$STATE" 2>/dev/null && pwd -P) || die "no state dir"; cmd_user "$@" ;;
    admin) STATE=$(cd "$STATE" 2>/dev/null && pwd -P) || die "no state dir"; cmd_admin "$@" ;;
    ceph) STATE=$(cd "$STATE" 2>/dev/null && pwd -P) || die "no state dir"; cmd_ceph "$@" ;;
    status) STATE=$(cd "$STATE" 2>/dev/null && pwd -P) || die "no state dir"; cmd_status ;;
    *) usage ;;
esac
