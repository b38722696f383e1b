#!/usr/bin/env bash
# Runner benchmark: the desktop program's upload and download of one file
# (256 MiB by default), and the upload, download and deletion of a folder of
# small files (1000 of 4 KiB by default, BENCH_RUNNER_FILES), through the
# operation runner and the real library, against the command-line client
# moving the same file and folder in the same run.
# Boots a gateway of its own (BENCH_GATEWAY_PORT, default 7495) unless
# CIRROLA_TEST_S3_ENDPOINT is already set. Prints the times and the ratios
# (targets: 1.05 or less for the file, 1.2 or less for the folder); each
# figure is the best of BENCH_ROUNDS (3) rounds.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
mib="${BENCH_RUNNER_MIB:-256}"
files="${BENCH_RUNNER_FILES:-1000}"
rounds="${BENCH_ROUNDS:-3}"

cmake -S "$root" -B "$build" -G Ninja >/dev/null &&
    cmake --build "$build" --target runner_bench cirrola_cli >/dev/null || exit 1
work=$(mktemp -d /tmp/tavix-runner-bench.XXXXXX)
source "$root/bench/account.sh"
trap bench_account_cleanup EXIT
bench_account runner 7495

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/file.bin"
mkdir "$work/small"
head -c "$((files * 4096))" /dev/urandom | split -b 4K -a 5 -d - "$work/small/f"
cli() { "$build/bin/cirrola" -q -u "$email" --password-file "$work/password" "$@"; }
now() { date +%s.%N; }
best() { sort -g | head -n 1; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }
for r in $(seq "$rounds"); do
    t0=$(now); cli put "$work/file.bin" /bench/cli.bin || exit 1; t1=$(now)
    elapsed "$t0" "$t1" >>"$work/cli-put"
    "$build/bin/runner_bench" put "$email" "$work/password" "$work/file.bin" /bench/runner.bin \
        >>"$work/runner-put" || exit 1
    rm -f "$work/cli.back" "$work/runner.back"
    t0=$(now); cli get /bench/cli.bin "$work/cli.back" || exit 1; t1=$(now)
    elapsed "$t0" "$t1" >>"$work/cli-get"
    "$build/bin/runner_bench" get "$email" "$work/password" "$work/runner.back" /bench/runner.bin \
        >>"$work/runner-get" || exit 1
    cmp -s "$work/file.bin" "$work/runner.back" || { echo "the program's download differs" >&2; exit 1; }

    t0=$(now); cli put "$work/small" /bench/clismall || exit 1; t1=$(now)
    elapsed "$t0" "$t1" >>"$work/cli-fput"
    "$build/bin/runner_bench" put "$email" "$work/password" "$work/small" /bench/runnersmall \
        >>"$work/runner-fput" || exit 1
    rm -rf "$work/cli.small" "$work/runner.small"
    t0=$(now); cli get /bench/clismall "$work/cli.small" || exit 1; t1=$(now)
    elapsed "$t0" "$t1" >>"$work/cli-fget"
    "$build/bin/runner_bench" get-folder "$email" "$work/password" "$work/runner.small" \
        /bench/runnersmall >>"$work/runner-fget" || exit 1
    diff -r "$work/small" "$work/runner.small" >/dev/null || { echo "the program's folder differs" >&2; exit 1; }
    t0=$(now); cli rm -r /bench/clismall || exit 1; t1=$(now)
    elapsed "$t0" "$t1" >>"$work/cli-frm"
    "$build/bin/runner_bench" rm-folder "$email" "$work/password" - /bench/runnersmall \
        >>"$work/runner-frm" || exit 1
done
printf '%s\n' "$CIRROLA_TEST_SECRET_KEY" |
    python3 "$root/tools/s3v2.py" --secret-stdin destroy "$bucket" >/dev/null ||
    echo "runner: removing the bucket $bucket failed" >&2

cp_=$(best <"$work/cli-put"); rp=$(best <"$work/runner-put")
cg=$(best <"$work/cli-get"); rg=$(best <"$work/runner-get")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
rate() { awk -v s="$1" -v m="$mib" 'BEGIN { printf "%.1f", (s > 0 ? m / s : 0) }'; }
printf '%-10s %14s %14s %8s\n' "${mib} MiB" "client s (MiB/s)" "runner s (MiB/s)" "ratio"
printf '%-10s %7.2f (%5s) %7.2f (%5s) %8s\n' upload "$cp_" "$(rate "$cp_")" "$rp" "$(rate "$rp")" "$(ratio "$rp" "$cp_")"
printf '%-10s %7.2f (%5s) %7.2f (%5s) %8s\n' download "$cg" "$(rate "$cg")" "$rg" "$(rate "$rg")" "$(ratio "$rg" "$cg")"
echo "target: ratio 1.05 or less"
printf '%-10s %14s %14s %8s\n' "${files} files" "client s" "runner s" "ratio"
for op in put get rm; do
    c=$(best <"$work/cli-f$op"); r=$(best <"$work/runner-f$op")
    printf '%-10s %14.2f %14.2f %8s\n' "$op" "$c" "$r" "$(ratio "$r" "$c")"
done
echo "target: ratio 1.2 or less"
if [[ -n "${BENCH_VERBOSE:-}" ]]; then
    for f in cli-put runner-put cli-get runner-get cli-fput runner-fput cli-fget runner-fget \
        cli-frm runner-frm; do
        echo "$f: $(tr '\n' ' ' <"$work/$f")"
    done
fi
