#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them, in parallel, for a given
# time. Each target's corpus is kept between runs; the inputs of findings land
# in the artifacts folder beside it. Exits non-zero when a target found
# anything (a crash, a sanitizer report, a leak, a broken rule, a time-out or
# running out of memory).
#
# Usage: tests/fuzz/run.sh [-t SECONDS] [-c FOLDER] [-b BUILD] [TARGET...]
#   -t  run time of each target in seconds (default 600)
#   -c  folder of the corpora, artifacts and logs
#       (default $CIRROLA_FUZZ_DIR, else ~/.cache/cirrola-fuzz)
#   -b  build folder (default build-fuzz in the source tree)
#   TARGET  listing, error, signin, date, names or headers (default: all)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/fuzz
seconds=600
folder=${CIRROLA_FUZZ_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/cirrola-fuzz}
build=$root/build-fuzz
while getopts "t:c:b:" option; do
    case $option in
    t) seconds=$OPTARG ;;
    c) folder=$OPTARG ;;
    b) build=$OPTARG ;;
    *) sed -n '9,14p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(listing error signin date names headers)

# Longest input of each target: documents up to 16 KiB (the parsers have no
# size limits of their own yet, and a slow quadratic join of text is no crash),
# the sign-in answer past the 32 KiB the sign-in call keeps.
declare -A max_len=([listing]=16384 [error]=16384 [signin]=40000 [date]=256 [names]=1024 [headers]=16384)
declare -A dictionary=([listing]=$here/listing.dict [error]=$here/error.dict [date]=$here/date.dict)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCIRROLA_FUZZ=ON \
      -DCIRROLA_BUILD_TESTS=OFF -DCIRROLA_BUILD_BROWSER=OFF >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" || exit 1

pids=()
for target in "${targets[@]}"; do
    [ -n "${max_len[$target]:-}" ] || { echo "no fuzz target named $target" >&2; exit 2; }
    mkdir -p "$folder/corpus/$target" "$folder/artifacts/$target" "$folder/logs"
    options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -rss_limit_mb=2048
             -timeout=30 -print_final_stats=1 -artifact_prefix="$folder/artifacts/$target/")
    [ -n "${dictionary[$target]:-}" ] && options+=(-dict="${dictionary[$target]}")
    # New inputs go to the first folder; the seeds and past findings are read.
    inputs=("$folder/corpus/$target" "$here/seeds/$target")
    [ -d "$here/regressions/$target" ] && inputs+=("$here/regressions/$target")
    "$build/bin/fuzz_$target" "${options[@]}" "${inputs[@]}" >"$folder/logs/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
printf '%-8s %-7s %12s %8s %8s %8s\n' target result executions exec/s cov features
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log=$folder/logs/$target.log
    if wait "${pids[$i]}"; then result=clean; else result=FINDING; failed=1; fi
    stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    set -- $coverage
    printf '%-8s %-7s %12s %8s %8s %8s\n' "$target" "$result" "$(stat number_of_executed_units)" \
        "$(stat average_exec_per_sec)" "${2:-?}" "${4:-?}"
    if [ "$result" = FINDING ]; then
        grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz target|.*runtime error)' "$log" | head -5 | sed 's/^/    /'
        ls "$folder/artifacts/$target" | sed "s|^|    input: $folder/artifacts/$target/|"
    fi
done
echo "logs: $folder/logs"
exit $failed
