#!/usr/bin/env bash
# Installs what the project needs, builds it three times (plain, the library
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the library and
# client with ThreadSanitizer), boots a throw-away S3 gateway on loopback,
# runs every test, fuzzes the parsers briefly and stops the gateway again.
# Exits non-zero when anything fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tools/packages.sh"
install_packages "${BUILD_PACKAGES[@]}" "${GATEWAY_PACKAGES[@]}" "${SANDBOX_PACKAGES[@]}" \
  "${DESKTOP_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" \
  "${TEST_PACKAGES[@]}" || exit 1

jobs=$(nproc)
build="$root/build"
asan="$root/build-asan"
tsan="$root/build-tsan"
# The tests whose calls cross threads, run again under ThreadSanitizer.
tsan_tests='^(ThreadsTest\.|ThreadsClock\.|StopTest\.|cli_stop$|cli_parallel$)'

step() { printf '\n==== %s\n' "$*"; }

step "Building"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1

step "Building the library with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCIRROLA_SANITIZE=ON \
      -DCIRROLA_BUILD_BROWSER=OFF >/dev/null || exit 1
cmake --build "$asan" -j "$jobs" || exit 1

step "Building the library, the client and the thread tests with ThreadSanitizer"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIRROLA_TSAN=ON \
      -DCIRROLA_BUILD_BROWSER=OFF >/dev/null || exit 1
cmake --build "$tsan" -j "$jobs" --target test_threads test_transfers cirrola_cli || exit 1

step "Starting the test gateway"
state=$(mktemp -d /tmp/tavix-test-gateway.XXXXXX)
stop_gateway() { bash "$root/tools/gateway.sh" stop "$state" >/dev/null 2>&1; rm -rf "$state"; }
trap stop_gateway EXIT
trap 'exit 130' INT TERM
bash "$root/tools/gateway.sh" start "$state" || exit 1
# shellcheck disable=SC1091
source "$state/env"

failed=0
step "Tests"
(cd "$build" && ctest --output-on-failure --timeout 600 -j "$jobs" -LE 'large|install') || failed=1

step "Library and stop-handling tests under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$asan" && ctest --output-on-failure --timeout 600 -j "$jobs" -L 'storage|sanitize' -LE large) || failed=1
unset ASAN_OPTIONS UBSAN_OPTIONS

step "Thread tests under ThreadSanitizer"
# GLib's slice allocator hands blocks between threads under locks that
# ThreadSanitizer does not see; plain malloc keeps its reports true.
(cd "$tsan" && G_SLICE=always-malloc TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --timeout 600 \
    -R "$tsan_tests") || failed=1

step "Fuzzing each parser for 30 s (AddressSanitizer, UndefinedBehaviorSanitizer)"
bash "$root/tests/fuzz/run.sh" -t 30 || failed=1

step "Install and package: staged installation, Debian packages installed and removed"
(cd "$build" && TAVIX_TEST_SYSTEM_PACKAGES=1 ctest --output-on-failure --timeout 600 -L install) ||
  failed=1

step "Large-file tests (over 4 GiB)"
(cd "$build" && ctest --output-on-failure --timeout 1800 -L large) || failed=1

if [ "$failed" -ne 0 ]; then
  step "Some tests failed"
  exit 1
fi
step "All tests passed"
