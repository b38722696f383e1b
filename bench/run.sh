#!/usr/bin/env bash
# Transfer benchmark: boots the test gateway, runs bench/transfer_bench for a
# small and a large file, and prints the library's times as ratios of the
# plain-transfer baseline measured in the same run, and the growth of peak
# memory from the small to the large file (streaming keeps it near 1).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
small="${BENCH_SMALL_MIB:-32}"
large="${BENCH_LARGE_MIB:-512}"

cmake -S "$root" -B "$build" -G Ninja >/dev/null && cmake --build "$build" --target transfer_bench || exit 1
state=$(mktemp -d /tmp/tavix-bench-gateway.XXXXXX)
trap 'bash "$root/tools/gateway.sh" stop "$state" >/dev/null 2>&1; rm -rf "$state"' EXIT
bash "$root/tools/gateway.sh" start "$state" --port "${BENCH_PORT:-7495}" >/dev/null || exit 1
source "$state/env"

read -r s_mib s_ub s_ul s_db s_dl s_rss < <("$build/bin/transfer_bench" "$small") || exit 1
read -r l_mib l_ub l_ul l_db l_dl l_rss < <("$build/bin/transfer_bench" "$large") || exit 1

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
rate() { awk -v m="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? m / s : 0) }'; }
printf '%-34s %10s %10s\n' "" "${s_mib} MiB" "${l_mib} MiB"
printf '%-34s %10s %10s\n' "upload, baseline MiB/s" "$(rate "$s_mib" "$s_ub")" "$(rate "$l_mib" "$l_ub")"
printf '%-34s %10s %10s\n' "upload, library time / baseline" "$(ratio "$s_ul" "$s_ub")" "$(ratio "$l_ul" "$l_ub")"
printf '%-34s %10s %10s\n' "download, baseline MiB/s" "$(rate "$s_mib" "$s_db")" "$(rate "$l_mib" "$l_db")"
printf '%-34s %10s %10s\n' "download, library time / baseline" "$(ratio "$s_dl" "$s_db")" "$(ratio "$l_dl" "$l_db")"
printf '%-34s %10s %10s\n' "peak memory KiB" "$s_rss" "$l_rss"
printf 'peak memory, large / small: %s (file size ratio %s)\n' "$(ratio "$l_rss" "$s_rss")" "$(ratio "$l_mib" "$s_mib")"
