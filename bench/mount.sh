#!/usr/bin/env bash
# Mount benchmark: `cirrola mount` against the command-line client on the
# same gateway in the same run. Prints the best of BENCH_ROUNDS (3) rounds:
#  - a sequential read of one file (BENCH_MOUNT_MIB, 256 MiB) with cp out of
#    the mount against `cirrola get` (target: ratio 1.3 or less);
#  - ls -l of a folder of BENCH_MOUNT_LIST (10000) files against
#    `cirrola ls -l` (target: 1.5 or less), each time after the mount's
#    listing cache expired;
#  - cp -r of BENCH_MOUNT_FILES (1000) small files into the mount against
#    `cirrola put` of the same folder, with its default 4 files at once and
#    with one at a time as the mount stores them (the ratios only).
# Boots a gateway of its own (BENCH_GATEWAY_PORT, default 7497) unless
# CIRROLA_TEST_S3_ENDPOINT is already set.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
mib="${BENCH_MOUNT_MIB:-256}"
listed="${BENCH_MOUNT_LIST:-10000}"
small="${BENCH_MOUNT_FILES:-1000}"
rounds="${BENCH_ROUNDS:-3}"
cache_wait=3.2   # a little more than the mount's listing cache time

cmake -S "$root" -B "$build" -G Ninja >/dev/null &&
    cmake --build "$build" --target cirrola_cli >/dev/null || exit 1
work=$(mktemp -d /tmp/tavix-mount-bench.XXXXXX)
mounted=
source "$root/bench/account.sh"
cleanup() {
    [[ -n "$mounted" ]] && { fusermount3 -u "$work/mnt"; wait "$mounted"; }
    bench_account_cleanup
}
trap cleanup EXIT
bench_account mount 7497
export XDG_STATE_HOME=$work/state
cli() { "$build/bin/cirrola" -q -u "$email" --password-file "$work/password" "$@"; }
now() { date +%s.%N; }
best() { sort -g | head -n 1; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
timed() { # timed FILE COMMAND...: appends the command's seconds to FILE
    local out=$1 t0 t1
    shift
    t0=$(now); "$@" || { echo "mount bench: $* failed" >&2; exit 1; }; t1=$(now)
    elapsed "$t0" "$t1" >>"$work/$out"
}

echo "mount bench: filling the account" >&2
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/large.bin"
cli put "$work/large.bin" /large.bin || exit 1
mkdir "$work/listed" "$work/small"
for i in $(seq "$listed"); do : >"$work/listed/f$i"; done
cli put -j 32 "$work/listed" /listed || exit 1
for i in $(seq "$small"); do head -c 4096 /dev/urandom >"$work/small/s$i"; done

mkdir "$work/mnt"
cli mount "$work/mnt" 2>"$work/mount.log" &
mounted=$!
for _ in $(seq 100); do mountpoint -q "$work/mnt" && break; sleep 0.1; done
mountpoint -q "$work/mnt" || { echo "mount bench: no mount: $(cat "$work/mount.log")" >&2; exit 1; }

for r in $(seq "$rounds"); do
    rm -f "$work/got.bin" "$work/read.bin"
    timed get cli get /large.bin "$work/got.bin"
    timed read cp "$work/mnt/large.bin" "$work/read.bin"
    cmp -s "$work/large.bin" "$work/read.bin" || { echo "mount bench: the read differs" >&2; exit 1; }
    timed ls cli ls -l /listed >/dev/null
    sleep "$cache_wait"
    timed lsmount ls -l "$work/mnt/listed" >/dev/null
    timed put cli put "$work/small" "/put$r"
    timed put1 cli put -j 1 "$work/small" "/one$r"
    timed cp cp -r "$work/small" "$work/mnt/cp$r"
done
lines=$(ls "$work/mnt/listed" | wc -l)
[[ "$lines" == "$listed" ]] || { echo "mount bench: the mount lists $lines files" >&2; exit 1; }
printf '%s\n' "$CIRROLA_TEST_SECRET_KEY" |
    python3 "$root/tools/s3v2.py" --secret-stdin destroy "$bucket" >/dev/null 2>&1 ||
    echo "mount bench: removing the bucket $bucket failed" >&2

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
row() { # row WHAT OURS PEER TARGET
    local o p
    o=$(best <"$work/$2"); p=$(best <"$work/$3")
    printf '%-34s %8.3f s %8.3f s %7s  %s\n' "$1" "$o" "$p" "$(ratio "$o" "$p")" "$4"
}
printf '%-34s %10s %10s %7s  %s\n' "" "mount" "client" "ratio" "target"
row "read ${mib} MiB (cp / get)" read get "1.3 or less"
row "ls -l of ${listed} files" lsmount ls "1.5 or less"
row "cp -r of ${small} x 4 KiB in (cp / put)" cp put "-"
row "the same against put -j 1" cp put1 "-"
