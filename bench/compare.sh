#!/usr/bin/env bash
# Comparison benchmark: the command-line client `cirrola` (encrypted) against
# the plain-transfer S3 tools people use (rclone, s3cmd) and against plain
# signed curl requests, the wire baseline, all on one gateway booted here.
#
# Usage: bash bench/compare.sh [OPTIONS]
#   -n, --runs N        whole-process runs per tool and operation (default 5)
#   --large-mib M       size of the large file in MiB (default 256)
#   --files N           files in the small-file folder (default 1000)
#   --file-kib K        size of each small file in KiB (default 4)
#   --list N            objects in the listed folder (default 10000)
#   --peers "..."       the peers, any of: rclone s3cmd curl (default all three)
#   --port P            gateway port; it takes P..P+2 (default 7500)
#   --memory-store      keep the gateway's data in memory (default: on disk)
#   --work DIR          work folder (must not exist; default a fresh one in /tmp)
#   --keep              leave the work folder in place at the end
#   --ops "..."         the operations, any of: startup put_large get_large
#                       put_small get_small rm_small list (default all; a
#                       get needs its put)
# The same settings can come from BENCH_RUNS, BENCH_LARGE_MIB, BENCH_FILES,
# BENCH_FILE_KIB, BENCH_LIST, BENCH_PEERS, BENCH_PORT. CIRROLA_BIN names the
# client (default: build/bin/cirrola, built first).
#
# Each operation is timed in rounds: every round runs every tool once, in a
# rotated order, so the tools share the machine's ups and downs. It prints the
# median time of each tool, the ratios ours / peer, the peak memory of each
# tool, the ladder of the large get (loopback transport, the cipher alone,
# one plain GET, ours, the peers), and the targets with the ratios measured
# in this run. What every tool fetched is compared byte for byte with what
# was stored.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
RUNS=${BENCH_RUNS:-5}
LARGE_MIB=${BENCH_LARGE_MIB:-256}
FILES=${BENCH_FILES:-1000}
FILE_KIB=${BENCH_FILE_KIB:-4}
LIST=${BENCH_LIST:-10000}
PEERS=${BENCH_PEERS:-rclone s3cmd curl}
PORT=${BENCH_PORT:-7500}
STORE=--persistent
WORK=
KEEP=0
MAX_PAGES=100000        # bound of the page walk
FILL_PARALLEL=32        # requests at once while filling the listed folders
CEILING_PARTS=4         # ranges at once in the gateway's ceiling
MIB=1048576

GATEWAY_STARTED=0
WORK_MADE=0
SESSION_STARTED=0
STANDIN_PID=

die() {
    echo "compare: $*" >&2
    exit 1
}

say() {
    echo "compare: $*" >&2
}

usage() {
    sed -n '6,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

positive() {
    [[ "$1" =~ ^[0-9]+$ ]] && (($1 > 0)) || die "$2 must be a positive whole number, not '$1'"
}

parse_options() {
    while (($#)); do
        case "$1" in
            -n | --runs) [[ $# -ge 2 ]] || usage; RUNS=$2; shift 2 ;;
            --large-mib) [[ $# -ge 2 ]] || usage; LARGE_MIB=$2; shift 2 ;;
            --files) [[ $# -ge 2 ]] || usage; FILES=$2; shift 2 ;;
            --file-kib) [[ $# -ge 2 ]] || usage; FILE_KIB=$2; shift 2 ;;
            --list) [[ $# -ge 2 ]] || usage; LIST=$2; shift 2 ;;
            --peers) [[ $# -ge 2 ]] || usage; PEERS=$2; shift 2 ;;
            --port) [[ $# -ge 2 ]] || usage; PORT=$2; shift 2 ;;
            --memory-store) STORE=; shift ;;
            --work) [[ $# -ge 2 ]] || usage; WORK=$2; shift 2 ;;
            --keep) KEEP=1; shift ;;
            --ops) [[ $# -ge 2 ]] || usage; read -ra OPS <<<"$2"; shift 2 ;;
            -h | --help) usage ;;
            *) usage ;;
        esac
    done
    positive "$RUNS" runs
    positive "$LARGE_MIB" "the large file's size"
    positive "$FILES" "the number of small files"
    positive "$FILE_KIB" "the small files' size"
    positive "$LIST" "the number of listed objects"
    ((FILES <= 99999 && LIST <= 99999)) || die "at most 99999 files and listed objects"
    [[ "$PORT" =~ ^[0-9]+$ ]] && ((PORT >= 1024 && PORT <= 65533)) || die "bad port '$PORT'"
    local op
    for op in "${OPS[@]}"; do
        [[ " ${ALL_OPS[*]} " == *" $op "* ]] || die "unknown operation '$op'"
    done
    ! selected get_large || selected put_large || die "get_large needs put_large"
    ! selected get_small || selected put_small || die "get_small needs put_small"
    local peer
    for peer in $PEERS; do
        [[ "$peer" =~ ^(rclone|s3cmd|curl)$ ]] || die "unknown peer '$peer'"
    done
    local peers
    read -ra peers <<<"$PEERS"
    # session: cirrola again, signed in once beforehand (cirrola login).
    TOOLS=(cirrola session "${peers[@]}")
}

# ------------------------------------------------------------ set-up

cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    if [[ -n "$STANDIN_PID" ]] && kill -0 "$STANDIN_PID" 2>/dev/null; then
        kill "$STANDIN_PID" 2>/dev/null || true
        wait "$STANDIN_PID" 2>/dev/null || true
    fi
    if ((SESSION_STARTED)); then
        "$CIRROLA" logout >/dev/null 2>&1 || true
    fi
    if ((GATEWAY_STARTED)); then
        bash "$ROOT/tools/gateway.sh" stop "$WORK/gateway" >/dev/null 2>&1 || true
    fi
    if ((WORK_MADE)) && [[ -d "$WORK" ]]; then
        if ((KEEP)); then
            say "work folder kept: $WORK"
        else
            rm -rf "$WORK"
        fi
    fi
    exit "$rc"
}

install_peers() {
    # shellcheck source=tools/packages.sh
    . "$ROOT/tools/packages.sh"
    local p missing=()
    for p in "${BENCH_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    [[ $(id -u) -eq 0 ]] || die "missing packages: ${missing[*]} (install them as root)"
    local attempt
    for attempt in 1 2 3; do
        install_packages "${missing[@]}" >&2 && return 0
        say "installing failed (attempt $attempt), trying again"
        sleep 5
    done
    die "installing ${missing[*]} failed"
}

# The client, and the program that measures the floors of the large get.
build_client() {
    local build=$ROOT/build targets=(ladder)
    [[ -n "${CIRROLA_BIN:-}" ]] || targets+=(cirrola_cli)
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2 ||
            die "configuring the build failed"
    fi
    cmake --build "$build" --target "${targets[@]}" >&2 || die "building ${targets[*]} failed"
    LADDER=$build/bin/ladder
    if [[ -n "${CIRROLA_BIN:-}" ]]; then
        [[ -x "$CIRROLA_BIN" ]] || die "CIRROLA_BIN=$CIRROLA_BIN is not a program"
        CIRROLA=$CIRROLA_BIN
    else
        CIRROLA=$build/bin/cirrola
    fi
}

make_work() {
    if [[ -z "$WORK" ]]; then
        WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavix-compare.XXXXXX")
    else
        [[ ! -e "$WORK" ]] || die "the work folder $WORK exists already"
        mkdir -p "$WORK"
        WORK=$(cd "$WORK" && pwd -P)
    fi
    WORK_MADE=1
    chmod 700 "$WORK"
    mkdir -p "$WORK/data" "$WORK/out" "$WORK/times" "$WORK/memory" "$WORK/log"
}

start_gateway() {
    say "booting the gateway on 127.0.0.1:$PORT"
    GATEWAY_STARTED=1
    # shellcheck disable=SC2086
    bash "$ROOT/tools/gateway.sh" start "$WORK/gateway" --port "$PORT" $STORE \
        2>"$WORK/log/gateway.log" || die "the gateway did not start: $(tail -n 5 "$WORK/log/gateway.log")"
    # shellcheck source=/dev/null
    . "$WORK/gateway/env"
    ENDPOINT=$CIRROLA_TEST_S3_ENDPOINT
    ACCESS=$CIRROLA_TEST_ACCESS_KEY
    SECRET=$CIRROLA_TEST_SECRET_KEY
    unset CIRROLA_TEST_SECRET_KEY
}

# One account for the client: a bucket with its key object, signed in through
# the account service stand-in. The peers use the same bucket and key pair.
make_account() {
    BUCKET="compare-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    printf '%s\n' "$SECRET" |
        python3 "$ROOT/tools/s3v2.py" --endpoint "$ENDPOINT" --access-key "$ACCESS" \
            --secret-stdin create "$BUCKET" >/dev/null ||
        die "creating the bucket failed"
    local password accounts=$WORK/accounts.json port_file=$WORK/standin.port
    password="bench $(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
    PW_FILE=$WORK/password
    (umask 077 && printf '%s\n' "$password" >"$PW_FILE")
    export CIRROLA_USER=bench@example.test CIRROLA_S3_ENDPOINT=$ENDPOINT
    printf '%s\n%s\n' "$password" "$SECRET" |
        python3 "$ROOT/tools/account_service.py" add --accounts "$accounts" \
            --email "$CIRROLA_USER" --access "$ACCESS" --bucket "$BUCKET" ||
        die "adding the account failed"
    python3 "$ROOT/tools/account_service.py" serve --accounts "$accounts" --port 0 \
        --port-file "$port_file" 2>"$WORK/log/standin.log" &
    STANDIN_PID=$!
    local i
    for ((i = 0; i < 300; i++)); do
        [[ -s "$port_file" ]] && break
        kill -0 "$STANDIN_PID" 2>/dev/null || break
        sleep 0.1
    done
    [[ -s "$port_file" ]] || die "the account service stand-in did not start"
    CIRROLA_AUTH_URL="http://127.0.0.1:$(cat "$port_file")/tools/authentify.htm"
    export CIRROLA_AUTH_URL
    CIRROLA_SECRET_KEY=$SECRET "$CIRROLA" init --access-key "$ACCESS" --bucket "$BUCKET" \
        --password-file "$PW_FILE" >"$WORK/log/init.log" 2>&1 ||
        die "cirrola init failed: $(cat "$WORK/log/init.log")"
}

configure_peers() {
    (
        umask 077
        cat >"$WORK/rclone.conf" <<EOF
[gw]
type = s3
provider = Ceph
access_key_id = $ACCESS
secret_access_key = $SECRET
endpoint = http://$ENDPOINT
force_path_style = true
EOF
        cat >"$WORK/s3cmd.conf" <<EOF
[default]
access_key = $ACCESS
secret_key = $SECRET
host_base = $ENDPOINT
host_bucket = $ENDPOINT
use_https = False
EOF
    )
}

make_files() {
    say "making a ${LARGE_MIB} MiB file and $FILES files of $FILE_KIB KiB"
    LARGE=$WORK/data/large.bin
    SMALL=$WORK/data/small
    head -c $((LARGE_MIB * MIB)) /dev/urandom >"$LARGE"
    mkdir -p "$SMALL"
    head -c $((FILES * FILE_KIB * 1024)) /dev/urandom |
        split -b "${FILE_KIB}K" -a 5 -d --additional-suffix=.dat - "$SMALL/f"
    : >"$WORK/data/empty"
    local i
    for ((i = 0; i < LIST; i++)); do
        printf 'f%05d\n' "$i"
    done >"$WORK/data/list.names"
}

# ------------------------------------------------------------ tools

# The tools' command lines. Ours: signed in, without progress bar. rclone:
# the bucket's server as remote "gw:"; a CA bundle variable of the AWS SDK
# makes it refuse a plain http endpoint, so it is dropped.
set_commands() {
    OURS=("$CIRROLA" -q --password-file "$PW_FILE")
    # Without --password-file the client uses the live session.
    SESSION=("$CIRROLA" -q)
    RCLONE=(env -u AWS_CA_BUNDLE rclone --config "$WORK/rclone.conf")
    S3CMD=(s3cmd -c "$WORK/s3cmd.conf")
    CURL=(curl -sS)
}

ours() {
    "${OURS[@]}" "$@"
}

rclone_cmd() {
    "${RCLONE[@]}" "$@"
}

# curl_config FILE: writes a config of the signed requests read from stdin
# (VERB KEY [LOCAL] [QUERY], tab-separated) for curl -K.
curl_config() {
    { printf '%s\n' "$SECRET"; cat; } |
        python3 "$ROOT/bench/signed_requests.py" "$ENDPOINT" "$BUCKET" "$ACCESS" >"$1" ||
        die "signing the curl requests failed"
}

# Remote places of each tool. Ours keeps its files under "/" as the client
# does; the peers' plain copies live under peer/TOOL/.
peer_key() {
    echo "peer/$1/$2"
}

# ------------------------------------------------------------ filling the listed folders

fill_listings() {
    say "storing 2 x $LIST objects for the listings"
    ours mkdir /list >/dev/null || die "cirrola mkdir /list failed"
    ours mkdir /empty >/dev/null || die "cirrola mkdir /empty failed"
    local name
    while IFS= read -r name; do
        printf 'PUT\t/list/%s\t%s\n' "$name" "$WORK/data/empty"
        printf 'PUT\tpeer/list/%s\t%s\n' "$name" "$WORK/data/empty"
    done <"$WORK/data/list.names" | curl_config "$WORK/fill.cfg"
    "${CURL[@]}" -Z --parallel-max "$FILL_PARALLEL" -K "$WORK/fill.cfg" 2>"$WORK/log/fill.log" ||
        die "filling the listed folders failed: $(head -c 400 "$WORK/log/fill.log")"
    rm -f "$WORK/fill.cfg"
    list_pages
}

# The pages a listing of /list/ fetches (the client's query: delimiter,
# prefix, then marker), walked once here so that curl can fetch the same pages.
list_pages() {
    local marker='' page=0 body=$WORK/out/page.xml
    : >"$WORK/data/list.pages"
    while ((page < MAX_PAGES)); do
        local query="delimiter=/&prefix=/list/"
        [[ -z "$marker" ]] || query+="&marker=$marker"
        printf '%s\n' "$query" >>"$WORK/data/list.pages"
        printf 'GET\t\t%s\t%s\n' "$body" "$query" | curl_config "$WORK/page.cfg"
        "${CURL[@]}" -K "$WORK/page.cfg" || die "listing a page failed"
        page=$((page + 1))
        grep -q '<IsTruncated>true</IsTruncated>' "$body" || break
        marker=$(grep -o '<NextMarker>[^<]*</NextMarker>' "$body" | sed 's/<[^>]*>//g') || true
        if [[ -z "$marker" ]]; then
            marker=$(grep -o '<Key>[^<]*</Key>' "$body" | tail -n 1 | sed 's/<[^>]*>//g') || true
        fi
        [[ -n "$marker" ]] || die "a truncated page without a way on"
    done
    rm -f "$body" "$WORK/page.cfg"
    PAGES=$page
}

# ------------------------------------------------------------ operations
#
# For each operation OP: before_OP TOOL (untimed: clears the target, writes
# curl's config), command_OP TOOL (sets CMD, the command that is timed),
# check_OP TOOL (untimed: compares what was fetched).

before_put_large() {
    case $1 in
        cirrola) ours rm /large.bin >/dev/null 2>&1 || true ;;
        *) rclone_cmd deletefile "gw:$BUCKET/$(peer_key "$1" large.bin)" >/dev/null 2>&1 || true ;;
    esac
    [[ $1 != curl ]] ||
        printf 'PUT\t%s\t%s\n' "$(peer_key curl large.bin)" "$LARGE" | curl_config "$WORK/op.cfg"
}

command_put_large() {
    case $1 in
        cirrola) CMD=("${OURS[@]}" put "$LARGE" /large.bin) ;;
        rclone) CMD=("${RCLONE[@]}" copyto "$LARGE" "gw:$BUCKET/$(peer_key rclone large.bin)") ;;
        s3cmd) CMD=("${S3CMD[@]}" put "$LARGE" "s3://$BUCKET/$(peer_key s3cmd large.bin)") ;;
        curl) CMD=("${CURL[@]}" -K "$WORK/op.cfg") ;;
    esac
}

check_put_large() { :; }   # the large get fetches what each tool stored

# curl fetches our stored object itself (encrypted, of the same size): one
# plain request for the very object our client fetches.
before_get_large() {
    rm -f "$WORK/out/large.bin"
    if [[ $1 == curl ]]; then
        printf 'GET\t/large.bin\t%s\n' "$WORK/out/large.bin" | curl_config "$WORK/op.cfg"
    fi
    drop_caches
}

command_get_large() {
    local out=$WORK/out/large.bin
    case $1 in
        cirrola) CMD=("${OURS[@]}" get /large.bin "$out") ;;
        rclone) CMD=("${RCLONE[@]}" copyto "gw:$BUCKET/$(peer_key rclone large.bin)" "$out") ;;
        s3cmd) CMD=("${S3CMD[@]}" get "s3://$BUCKET/$(peer_key s3cmd large.bin)" "$out") ;;
        curl) CMD=("${CURL[@]}" -K "$WORK/op.cfg") ;;
    esac
}

check_get_large() {
    if [[ $1 == curl ]]; then
        [[ "$(md5sum <"$WORK/out/large.bin" | cut -d' ' -f1)" == "$(stored_etag /large.bin)" ]] ||
            die "curl fetched an object that differs from what is stored"
    else
        cmp -s "$LARGE" "$WORK/out/large.bin" || die "$1 fetched a large file that differs"
    fi
    rm -f "$WORK/out/large.bin"
}

# stored_header KEY NAME: the value of a header of a stored object's HEAD.
stored_header() {
    printf 'HEAD\t%s\n' "$1" | curl_config "$WORK/head.cfg"
    "${CURL[@]}" -I -D - -K "$WORK/head.cfg" | tr -d '\r' | sed -n "s/^$2: *//Ip"
}

# stored_etag KEY: the ETag of a stored object, without quotes (for a single
# PUT, the MD5 of its bytes).
stored_etag() {
    stored_header "$1" etag | tr -d '"'
}

# The gateway's ceiling for one large object: curl fetching our stored object
# in CEILING_PARTS ranges at once, from cold caches, timed after each round of
# the large get. When it takes about as long as one request, more streams at
# once gain nothing on this gateway.
ceiling_run() {
    local size part i first last t0 t1
    size=$(stored_header /large.bin content-length)
    [[ "$size" =~ ^[0-9]+$ ]] || die "no size of the stored large file"
    part=$(((size + CEILING_PARTS - 1) / CEILING_PARTS))
    for ((i = 0; i < CEILING_PARTS; i++)); do
        first=$((i * part))
        last=$((first + part - 1 < size - 1 ? first + part - 1 : size - 1))
        printf 'GET\t/large.bin\t%s\t\t%d-%d\n' "$WORK/out/part.$i" "$first" "$last"
    done | curl_config "$WORK/ceiling.cfg"
    rm -f "$WORK"/out/part.*
    drop_caches
    t0=$(date +%s%N)
    "${CURL[@]}" -Z --parallel-max "$CEILING_PARTS" -K "$WORK/ceiling.cfg" 2>"$WORK/out/stderr" ||
        die "the ranged fetch of the ceiling failed: $(tail -c 600 "$WORK/out/stderr")"
    t1=$(date +%s%N)
    for ((i = 0; i < CEILING_PARTS; i++)); do
        cat "$WORK/out/part.$i"
    done | md5sum | cut -d' ' -f1 | grep -qx "$(stored_etag /large.bin)" ||
        die "the ranges of the ceiling differ from what is stored"
    rm -f "$WORK"/out/part.*
    echo $(((t1 - t0) / 1000)) >>"$WORK/times/ceiling.curl"
}

# The floors of the large get, timed after each round of it: the same
# number of bytes over a loopback TCP connection, and the cipher alone.
ladder_run() {
    local bytes floor
    bytes=$(stat -c %s "$LARGE")
    for floor in loopback rc4; do
        "$LADDER" "$floor" "$bytes" 2>>"$WORK/log/ladder.log" |
            awk '{ printf "%d\n", $1 * 1e6 }' >>"$WORK/times/$floor.ladder" ||
            die "measuring $floor failed"
    done
}

before_put_small() {
    case $1 in
        cirrola) ours rm -r /small >/dev/null 2>&1 || true ;;
        *) rclone_cmd delete "gw:$BUCKET/$(peer_key "$1" small)" >/dev/null 2>&1 || true ;;
    esac
    if [[ $1 == curl ]]; then
        local f
        for f in "$SMALL"/*; do
            printf 'PUT\t%s\t%s\n' "$(peer_key curl "small/${f##*/}")" "$f"
        done | curl_config "$WORK/op.cfg"
    fi
}

command_put_small() {
    case $1 in
        cirrola) CMD=("${OURS[@]}" put "$SMALL" /small) ;;
        rclone) CMD=("${RCLONE[@]}" copy "$SMALL" "gw:$BUCKET/$(peer_key rclone small)") ;;
        s3cmd) CMD=("${S3CMD[@]}" put --recursive "$SMALL/" "s3://$BUCKET/$(peer_key s3cmd small)/") ;;
        curl) CMD=("${CURL[@]}" -K "$WORK/op.cfg") ;;
    esac
}

check_put_small() { :; }   # the small get fetches what each tool stored

before_get_small() {
    rm -rf "$WORK/out/small"
    drop_caches
    case $1 in
        s3cmd) mkdir "$WORK/out/small" ;;
        curl)
            mkdir "$WORK/out/small"
            local f
            for f in "$SMALL"/*; do
                printf 'GET\t%s\t%s\n' "$(peer_key curl "small/${f##*/}")" "$WORK/out/small/${f##*/}"
            done | curl_config "$WORK/op.cfg"
            ;;
    esac
}

command_get_small() {
    local out=$WORK/out/small
    case $1 in
        cirrola) CMD=("${OURS[@]}" get /small "$out") ;;
        rclone) CMD=("${RCLONE[@]}" copy "gw:$BUCKET/$(peer_key rclone small)" "$out") ;;
        s3cmd) CMD=("${S3CMD[@]}" get --recursive "s3://$BUCKET/$(peer_key s3cmd small)/" "$out/") ;;
        curl) CMD=("${CURL[@]}" -K "$WORK/op.cfg") ;;
    esac
}

check_get_small() {
    diff -r "$SMALL" "$WORK/out/small" >"$WORK/log/small.diff" 2>&1 ||
        die "$1 fetched a folder that differs: $(head -c 400 "$WORK/log/small.diff")"
    rm -rf "$WORK/out/small"
}

# The deletion of a folder of the small files, stored again (untimed) before
# each run: ours with its markers by the client, the peers' by rclone.
before_rm_small() {
    case $1 in
        cirrola) ours put "$SMALL" /rmsmall >/dev/null 2>&1 || die "storing /rmsmall failed" ;;
        *) rclone_cmd copy "$SMALL" "gw:$BUCKET/$(peer_key "$1" rmsmall)" >/dev/null 2>&1 ||
            die "storing the folder for $1 failed" ;;
    esac
    if [[ $1 == curl ]]; then
        local f
        for f in "$SMALL"/*; do
            printf 'DELETE\t%s\n' "$(peer_key curl "rmsmall/${f##*/}")"
        done | curl_config "$WORK/op.cfg"
    fi
}

command_rm_small() {
    case $1 in
        cirrola) CMD=("${OURS[@]}" rm -r /rmsmall) ;;
        rclone) CMD=("${RCLONE[@]}" purge "gw:$BUCKET/$(peer_key rclone rmsmall)") ;;
        s3cmd) CMD=("${S3CMD[@]}" del --recursive --force "s3://$BUCKET/$(peer_key s3cmd rmsmall)/") ;;
        curl) CMD=("${CURL[@]}" -K "$WORK/op.cfg") ;;
    esac
}

check_rm_small() {
    local left
    case $1 in
        cirrola) left=$(ours ls /rmsmall 2>/dev/null) || true ;;
        *) left=$(rclone_cmd lsf "gw:$BUCKET/$(peer_key "$1" rmsmall)" 2>/dev/null) || true ;;
    esac
    [[ -z "$left" ]] || die "$1 left files of the deleted folder: $(head -c 200 <<<"$left")"
}

before_list() {
    rm -rf "$WORK/out/pages"
    drop_caches
    if [[ $1 == curl ]]; then
        mkdir "$WORK/out/pages"
        local query n=0
        while IFS= read -r query; do
            n=$((n + 1))
            printf 'GET\t\t%s\t%s\n' "$WORK/out/pages/$n.xml" "$query"
        done <"$WORK/data/list.pages" | curl_config "$WORK/op.cfg"
    fi
}

# listing_command FOLDER TOOL: the tool's listing of FOLDER (ours: /FOLDER,
# the peers: peer/FOLDER); curl's pages are in its config.
listing_command() {
    case $2 in
        cirrola) CMD=("${OURS[@]}" ls "/$1") ;;
        rclone) CMD=("${RCLONE[@]}" lsf "gw:$BUCKET/peer/$1") ;;
        s3cmd) CMD=("${S3CMD[@]}" ls "s3://$BUCKET/peer/$1/") ;;
        curl) CMD=("${CURL[@]}" -K "$WORK/op.cfg") ;;
    esac
}

command_list() {
    listing_command list "$1"
}

# The names each tool listed, one a line, in the order given.
listed_names() {
    case $1 in
        cirrola | rclone) cat "$WORK/out/stdout" ;;
        s3cmd) awk '{ print $NF }' "$WORK/out/stdout" | sed 's#.*/##' ;;
        curl)
            local n
            for ((n = 1; n <= PAGES; n++)); do
                grep -o '<Key>[^<]*</Key>' "$WORK/out/pages/$n.xml" | sed 's/<[^>]*>//g; s#.*/##'
            done | sed '/^$/d'
            ;;
    esac
}

check_list() {
    listed_names "$1" | sort | cmp -s - "$WORK/data/list.names" ||
        die "$1 listed other names than the $LIST stored ones"
}

# Process start-up and sign-in: the listing of an empty folder.
before_startup() {
    [[ $1 != curl ]] ||
        printf 'GET\t\t%s\t%s\n' "$WORK/out/empty.xml" "delimiter=/&prefix=/empty/" |
        curl_config "$WORK/op.cfg"
}

command_startup() {
    listing_command empty "$1"
}

check_startup() {
    local listed
    if [[ $1 == curl ]]; then
        listed=$(grep -o '<Key>[^<]*</Key>' "$WORK/out/empty.xml" | grep -vx '<Key>/empty/</Key>') || true
    else
        listed=$(cat "$WORK/out/stdout")
    fi
    [[ -z "$listed" ]] || die "$1 listed something in an empty folder: $listed"
}

# ------------------------------------------------------------ timing

# Reads are timed cold: the gateway's OSD caches are dropped before each
# one, so that no tool finds its object in the gateway's memory because it
# (or another tool, reading the same object) read it just before. An
# in-memory store has no cache beside its data (and refuses the drop): every
# read there is as warm as the next.
drop_caches() {
    [[ -n "$STORE" ]] || return 0
    bash "$ROOT/tools/gateway.sh" ceph "$WORK/gateway" tell 'osd.*' cache drop \
        >/dev/null 2>&1 || die "dropping the gateway's caches failed"
}

# measure OP TOOL: one timed whole-process run; appends microseconds and
# peak resident KiB to the operation's records.
measure() {
    local op=$1 tool=$2 t0 t1
    if [[ $tool == session ]]; then
        # ours, in the session: the same command without the password file
        "before_$op" cirrola
        "command_$op" cirrola
        CMD=("${SESSION[@]}" "${CMD[@]:${#OURS[@]}}")
    else
        "before_$op" "$tool"
        "command_$op" "$tool"
    fi
    t0=$(date +%s%N)
    if ! /usr/bin/time -f '%M' -o "$WORK/out/rss" "${CMD[@]}" \
        >"$WORK/out/stdout" 2>"$WORK/out/stderr"; then
        die "$op with $tool failed: $(tail -c 600 "$WORK/out/stderr")"
    fi
    t1=$(date +%s%N)
    "check_$op" "${tool/session/cirrola}"
    echo $(((t1 - t0) / 1000)) >>"$WORK/times/$op.$tool"
    tail -n 1 "$WORK/out/rss" >>"$WORK/memory/$op.$tool"
}

# rounds OP: RUNS rounds, each tool once a round, the order rotated.
rounds() {
    local op=$1 run i n=${#TOOLS[@]}
    say "timing $(label "$op") ($RUNS rounds: ${TOOLS[*]})"
    for ((run = 0; run < RUNS; run++)); do
        for ((i = 0; i < n; i++)); do
            measure "$op" "${TOOLS[(run + i) % n]}"
        done
        if [[ $op == get_large ]]; then
            ladder_run
            [[ " ${TOOLS[*]} " != *" curl "* ]] || ceiling_run
        fi
    done
}

label() {
    case $1 in
        put_large) echo "put one $LARGE_MIB MiB file" ;;
        get_large) echo "get one $LARGE_MIB MiB file" ;;
        put_small) echo "put $FILES files of $FILE_KIB KiB" ;;
        get_small) echo "get $FILES files of $FILE_KIB KiB" ;;
        rm_small) echo "delete a folder of $FILES files" ;;
        list) echo "list $LIST objects" ;;
        startup) echo "start, sign in, list empty" ;;
    esac
}

ALL_OPS=(startup put_large get_large put_small get_small rm_small list)
OPS=("${ALL_OPS[@]}")

# selected OP: whether OP is timed in this run.
selected() {
    [[ " ${OPS[*]} " == *" $1 "* ]]
}

# ------------------------------------------------------------ report

# Median of the recorded microseconds, in seconds.
median() {
    sort -n "$1" | awk '{ v[NR] = $1 }
        END { if (NR == 0) exit 1
              m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.3f", m / 1e6 }'
}

# Highest recorded peak of resident memory, in MiB.
peak() {
    sort -n "$@" | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'
}

time_cell() {
    median "$WORK/times/$1.$2"
}

ratio_cell() {
    ratio "$(median "$WORK/times/$1.cirrola")" "$(median "$WORK/times/$1.$2")"
}

memory_cell() {
    peak "$WORK/memory/$1.$2"
}

# table TITLE CELL HEADING TOOL...: one line an operation, one column a tool,
# each cell printed by "CELL OP TOOL".
table() {
    local title=$1 cell=$2 heading=$3 op tool
    shift 3
    printf '\n%s\n%-30s' "$title" "operation"
    for tool in "$@"; do
        printf '%10s' "${heading}${tool}"
    done
    printf '\n'
    for op in "${OPS[@]}"; do
        printf '%-30s' "$(label "$op")"
        for tool in "$@"; do
            printf '%10s' "$("$cell" "$op" "$tool")"
        done
        printf '\n'
    done
}

# target TEXT OP PEER LIMIT [OURS]: the measured ratio OURS (default cirrola,
# signing in; session: in a session) / PEER for OP against LIMIT.
target() {
    local text=$1 op=$2 peer=$3 limit=$4 ours=${5:-cirrola} value verdict
    if [[ ! -f "$WORK/times/$op.$peer" ]]; then
        local why="$peer left out"
        selected "$op" || why="not run"
        printf '%-44s %8s   %s\n' "$text" "-" "not measured ($why)"
        return 0
    fi
    value=$(ratio "$(median "$WORK/times/$op.$ours")" "$(median "$WORK/times/$op.$peer")")
    verdict=$(awk -v v="$value" -v l="$limit" 'BEGIN { print (v + 0 <= l + 0) ? "met" : "NOT MET" }')
    printf '%-44s %8s   %s\n' "$text" "$value" "$verdict"
    [[ $verdict == met ]] && MET=$((MET + 1))
    TARGETS=$((TARGETS + 1))
}

# The fastest peer of an operation other than curl (a program people use).
fastest_peer() {
    local peer best= best_time= t
    for peer in rclone s3cmd; do
        [[ -f "$WORK/times/$1.$peer" ]] || continue
        t=$(median "$WORK/times/$1.$peer")
        if [[ -z "$best" ]] || awk -v a="$t" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then
            best=$peer
            best_time=$t
        fi
    done
    echo "$best"
}

# The sum of the medians of the cipher alone and one plain GET, microseconds.
floor_sum() {
    awk -v a="$(median "$WORK/times/rc4.ladder")" -v b="$(median "$WORK/times/get_large.curl")" \
        'BEGIN { printf "%d\n", (a + b) * 1e6 }'
}

# The ladder of the large get: each rung's median and its share of ours.
print_ladder() {
    [[ -f "$WORK/times/rc4.ladder" ]] || return 0
    local ours rung tool
    ours=$(median "$WORK/times/get_large.cirrola")
    printf '\nLadder of the large get (%d MiB), medians in seconds\n' "$LARGE_MIB"
    rung() { printf '%-30s%10s   %s x ours\n' "$1" "$2" "$(ratio "$2" "$ours")"; }
    rung "loopback transport" "$(median "$WORK/times/loopback.ladder")"
    rung "RC4 alone (one thread)" "$(median "$WORK/times/rc4.ladder")"
    if [[ -f "$WORK/times/get_large.curl" ]]; then
        rung "one curl GET" "$(time_cell get_large curl)"
        floor_sum >"$WORK/times/floor.sum"
        rung "RC4 alone + one curl GET" "$(median "$WORK/times/floor.sum")"
    fi
    rung "ours (get, decrypt, write)" "$ours"
    for tool in "${TOOLS[@]:1}"; do
        [[ $tool == curl ]] || rung "$tool" "$(time_cell get_large "$tool")"
    done
}

print_targets() {
    local memory verdict fastest
    MET=0
    TARGETS=0
    printf '\nTargets                                      measured\n'
    fastest=$(fastest_peer get_large)
    if [[ -n "$fastest" ]]; then
        target "large get  <= 0.8 x fastest peer ($fastest)" get_large "$fastest" 0.8
    else
        target "large get  <= 0.8 x fastest peer" get_large rclone 0.8
    fi
    if [[ -f "$WORK/times/get_large.curl" && -f "$WORK/times/rc4.ladder" ]]; then
        floor_sum >"$WORK/times/get_large.floor"
        target "large get  <= 1.3 x (RC4 alone + curl GET)" get_large floor 1.3
    else
        target "large get  <= 1.3 x (RC4 alone + curl GET)" get_large curl 1.3
    fi
    target "large put  <= 1.1 x curl" put_large curl 1.1
    target "large put  <= 0.5 x rclone" put_large rclone 0.5
    target "small files put <= 0.9 x rclone" put_small rclone 0.9
    target "small files get <= 0.6 x rclone" get_small rclone 0.6
    target "folder delete <= 0.5 x rclone" rm_small rclone 0.5
    target "listing    <= 1.1 x curl" list curl 1.1
    target "listing in a session    <= 1.1 x curl" list curl 1.1 session
    target "start-up in a session   <= 1.5 x curl" startup curl 1.5 session
    memory=$(peak "$WORK"/memory/*.cirrola "$WORK"/memory/*.session)
    verdict=$(awk -v v="$memory" 'BEGIN { print (v + 0 <= 20) ? "met" : "NOT MET" }')
    printf '%-44s %8s   %s\n' "peak memory of ours <= 20 MiB" "$memory" "$verdict"
    [[ $verdict == met ]] && MET=$((MET + 1))
    TARGETS=$((TARGETS + 1))
    printf '%d of %d targets met\n' "$MET" "$TARGETS"
}

print_ceiling() {
    [[ -f "$WORK/times/ceiling.curl" ]] || return 0
    local ceiling one
    ceiling=$(median "$WORK/times/ceiling.curl")
    one=$(median "$WORK/times/get_large.curl")
    printf '\nGateway ceiling: curl fetching our stored large file in %d ranges at once\n' \
        "$CEILING_PARTS"
    printf '%-30s%10s   %s x one curl request, %s x ours\n' "median, seconds" "$ceiling" \
        "$(ratio "$ceiling" "$one")" "$(ratio "$ceiling" "$(median "$WORK/times/get_large.cirrola")")"
}

print_setting() {
    printf 'Comparison run of %s UTC on %s (%s cores, load %s)\n' \
        "$(date -u '+%Y-%m-%d %H:%M')" "$(uname -n)" "$(nproc)" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf 'gateway: %s on 127.0.0.1:%s; %d rounds, tools alternated\n' \
        "$([[ -n "$STORE" ]] && echo "on-disk store, reads from cold caches" || echo "in-memory store")" \
        "$PORT" "$RUNS"
    printf 'tools: cirrola (encrypted, signs in each run), session (cirrola in a session of cirrola login)'
    local peer
    for peer in $PEERS; do
        case $peer in
            rclone) printf ', rclone %s' "$(rclone version 2>/dev/null | sed -n '1s/^rclone v//p')" ;;
            s3cmd) printf ', s3cmd %s' "$(s3cmd --version 2>/dev/null | awk '{ print $3 }')" ;;
            curl) printf ', curl %s (one process, signed requests; its large get fetches our stored object)' "$(curl --version | awk 'NR == 1 { print $2 }')" ;;
        esac
    done
    printf '\n'
}

report() {
    print_setting
    table "Median time of $RUNS whole-process runs, seconds" time_cell "" "${TOOLS[@]}"
    table "Ratio of medians, ours / peer (below 1: ours is faster)" ratio_cell "/ " "${TOOLS[@]:1}"
    table "Peak resident memory, MiB (highest of all runs)" memory_cell "" "${TOOLS[@]}"
    print_ceiling
    print_ladder
    print_targets
    printf 'every download and listing was checked against what was stored\n'
}

main() {
    parse_options "$@"
    install_peers
    build_client
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    make_work
    start_gateway
    make_account
    configure_peers
    set_commands
    "${OURS[@]}" login --for 12h >"$WORK/log/login.log" 2>&1 || die "cirrola login failed: $(cat "$WORK/log/login.log")"
    SESSION_STARTED=1
    make_files
    if selected list || selected startup; then
        fill_listings
    fi
    local op
    for op in "${OPS[@]}"; do
        rounds "$op"
    done
    report
}

# One line: bash has read all of it before it runs, so editing this file
# during a run does no harm.
main "$@"; exit
