#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB), checks them with lintian and
# their control fields, installs them on this machine with apt-get, uses what
# they installed from the installed paths (the client, its manual page, a C
# program built with pkg-config and find_package, the desktop program through
# its launcher under Xvfb, the sandbox command), removes them and checks that
# nothing of them is left.
#
# It changes the system, so it runs only as root with
# TAVIX_TEST_SYSTEM_PACKAGES=1 (tests/run-all.sh sets it) and when none of
# the packages is installed already; else it exits 77 (skipped).
# Set by ctest: BUILD_DIR, SOURCE_DIR. TEST_X_DISPLAYS: X display numbers.
. "$(dirname "$0")/lib.sh"

PACKAGES=(libcirrola1 libcirrola-dev cirrola tavix-browser tavix-sandbox)

[[ "${TAVIX_TEST_SYSTEM_PACKAGES:-}" == 1 ]] ||
    skip "installs packages on this machine: set TAVIX_TEST_SYSTEM_PACKAGES=1 to run it"
[[ $(id -u) -eq 0 ]] || skip "installing packages needs root"
for tool in cpack apt-get dpkg-deb dpkg-shlibdeps lintian Xvfb xauth xdotool man pkg-config cc cmake; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -n "${BUILD_DIR:-}" && -f "$BUILD_DIR/CPackConfig.cmake" ]] || { echo "no BUILD_DIR" >&2; exit 1; }
[[ -n "${SOURCE_DIR:-}" && -d "$SOURCE_DIR/tests/install" ]] || { echo "no SOURCE_DIR" >&2; exit 1; }

installed() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q 'ok installed'
}
for p in "${PACKAGES[@]}"; do
    installed "$p" && skip "$p is installed already; this test does not touch it"
done

make_work
cd "$WORK" || exit 1
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -y -q -o DPkg::Lock::Timeout=300)

remove_packages() {
    local p present=()
    for p in "${PACKAGES[@]}"; do
        installed "$p" && present+=("$p")
    done
    ((${#present[@]} == 0)) || "${APT[@]}" remove --purge "${present[@]}" >"$WORK/remove.log" 2>&1
}
at_exit remove_packages

# --- Build and inspect the packages -------------------------------------------
if ! (cd "$BUILD_DIR" && cpack -G DEB -B "$WORK/debs") >"$WORK/cpack.log" 2>&1; then
    fail "cpack -G DEB: $(tail -n 30 "$WORK/cpack.log")"
    exit 1
fi
DEBS=()
for p in "${PACKAGES[@]}"; do
    deb=$(ls "$WORK/debs/${p}_${VERSION}_"*.deb 2>/dev/null | head -n 1)
    [[ -n "$deb" ]] && DEBS+=("$deb") || fail "no package $p of version $VERSION"
done
((${#DEBS[@]} == ${#PACKAGES[@]})) && pass "cpack made ${PACKAGES[*]} at version $VERSION" || exit 1

field() { dpkg-deb -f "$WORK/debs/$1_${VERSION}_"*.deb "$2"; }
for p in "${PACKAGES[@]}"; do
    depends=$(field "$p" Depends)
    if [[ $p == tavix-sandbox ]]; then
        [[ $depends == *radosgw* && $depends == *ceph-mon* && $depends == *ceph-osd* ]] &&
            pass "tavix-sandbox depends on the gateway's server packages" ||
            fail "tavix-sandbox: Depends: $depends"
    else
        [[ $depends != *radosgw* && $depends != *ceph* ]] &&
            pass "$p does not pull the gateway" || fail "$p: Depends: $depends"
    fi
done
# tavix-sandbox pulls every package the sandbox command checks for (tools/packages.sh)
# but the essential ones.
# shellcheck source=tools/packages.sh
. "$SOURCE_DIR/tools/packages.sh"
sandbox_depends=$(field tavix-sandbox Depends | tr ',' '\n' | awk '{print $1}')
for need in python3 "${SANDBOX_PACKAGES[@]}" "${GATEWAY_PACKAGES[@]}"; do
    [[ $(dpkg-query -W -f='${Essential}' "$need" 2>/dev/null) == yes ]] && continue
    grep -qxF "$need" <<<"$sandbox_depends" && pass "tavix-sandbox depends on $need" ||
        fail "tavix-sandbox does not depend on $need, which the sandbox command needs"
done
# Dependencies of the shared libraries each links (dpkg-shlibdeps).
[[ $(field libcirrola1 Depends) == *libcurl4* && $(field libcirrola1 Depends) == *libssl3* ]] &&
    pass "libcirrola1 depends on libcurl and libssl" || fail "libcirrola1: $(field libcirrola1 Depends)"
[[ $(field tavix-browser Depends) == *libqt6widgets6* ]] &&
    pass "tavix-browser depends on Qt Widgets" || fail "tavix-browser: $(field tavix-browser Depends)"
[[ $(field cirrola Depends) == *"libcirrola1 (= $VERSION)"* ]] &&
    pass "cirrola depends on libcirrola1 of its version" || fail "cirrola: $(field cirrola Depends)"

if lintian --fail-on error "${DEBS[@]}" >"$WORK/lintian.log" 2>&1; then
    pass "lintian finds no error ($(grep -c '^W:' "$WORK/lintian.log") warnings)"
    grep '^W:' "$WORK/lintian.log"
else
    fail "lintian: $(grep -E '^(E|W):' "$WORK/lintian.log" | head -n 40)"
fi

# --- Install and use ----------------------------------------------------------
if "${APT[@]}" install "${DEBS[@]}" >"$WORK/install.log" 2>&1; then
    pass "apt-get install of the packages"
else
    fail "apt-get install: $(tail -n 30 "$WORK/install.log")"
    exit 1
fi
hash -r
[[ $(command -v cirrola) == /usr/bin/cirrola ]] && pass "cirrola is /usr/bin/cirrola" ||
    fail "cirrola on the PATH is '$(command -v cirrola)'"
LIBDIR=$(dirname "$(dpkg -L libcirrola1 | grep '/libcirrola\.so\.1$')")
[[ $(resolved_lib /usr/bin/cirrola) == "$LIBDIR/libcirrola.so.1" ]] &&
    pass "the client loads $LIBDIR/libcirrola.so.1" ||
    fail "the client loads '$(resolved_lib /usr/bin/cirrola)'"
cirrola --help >"$WORK/help.txt" 2>&1 && grep -q '^Usage: cirrola' "$WORK/help.txt" &&
    pass "cirrola --help" || fail "cirrola --help: $(cat "$WORK/help.txt")"
[[ $(man -w cirrola 2>/dev/null) == /usr/share/man/man1/cirrola.1.gz ]] &&
    pass "man finds cirrola(1)" || fail "man -w cirrola: $(man -w cirrola 2>&1)"
check_man /usr/share/man/man1/cirrola.1.gz
[[ -f /usr/share/bash-completion/completions/cirrola ]] && pass "bash completion installed" ||
    fail "no bash completion"
check_consumers "$LIBDIR"
for f in /usr/share/applications/local.tavix.Browser.desktop \
    /usr/share/icons/hicolor/48x48/apps/tavix-browser.png \
    /usr/share/icons/hicolor/scalable/apps/tavix-browser.svg; do
    [[ -f $f ]] && pass "installed: $f" || fail "missing: $f"
done
tavix-sandbox >"$WORK/out" 2>&1
[[ $? -eq 2 ]] && grep -q 'tavix-sandbox start' "$WORK/out" && pass "tavix-sandbox shows its usage" ||
    fail "tavix-sandbox: $(cat "$WORK/out")"
if start_xvfb "$WORK"; then
    check_browser tavix-browser
else
    fail "no X server"
fi

# --- Remove -------------------------------------------------------------------
FILES=$WORK/files.txt
for deb in "${DEBS[@]}"; do
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|'
done >"$FILES"
if "${APT[@]}" remove --purge "${PACKAGES[@]}" >"$WORK/remove.log" 2>&1; then
    pass "apt-get remove --purge of the packages"
else
    fail "apt-get remove: $(tail -n 20 "$WORK/remove.log")"
fi
left=()
for p in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)
    [[ -z $status || $status == *not-installed* ]] || left+=("package $p ($status)")
done
while read -r f; do
    [[ -e "$f" || -L "$f" ]] && left+=("$f")
done <"$FILES"
for d in "$LIBDIR/tavix-browser" /usr/share/tavix-sandbox "$LIBDIR/cmake/Cirrola" \
    /usr/share/doc/libcirrola1 /usr/share/doc/cirrola /usr/share/doc/tavix-browser; do
    [[ -e "$d" ]] && left+=("$d")
done
[[ ${#left[@]} -eq 0 ]] && pass "nothing of the packages is left ($(wc -l <"$FILES") files checked)" ||
    fail "left after removal: ${left[*]}"
