#!/usr/bin/env bash
# Installs the build into a staging folder (cmake --install --prefix) and
# checks what a user and a C developer get there: the layout, C programs built
# through pkg-config and find_package(Cirrola), the menu entry, metadata and
# icons, the manual pages and the bash completion against the client's own
# help, the desktop program started by its launcher, and the sandbox run from
# its installed place (not the source tree).
#
# Set by ctest: BUILD_DIR, SOURCE_DIR. Needs Xvfb, xauth, xdotool,
# desktop-file-validate, appstreamcli, man (exits 77 without them); the
# sandbox run needs the gateway packages (Ceph) and is passed over without.
# TEST_X_DISPLAYS: the X display numbers it may take.
. "$(dirname "$0")/lib.sh"

for tool in Xvfb xauth xdotool desktop-file-validate appstreamcli man pkg-config cc cmake; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -n "${BUILD_DIR:-}" && -f "$BUILD_DIR/cmake_install.cmake" ]] || { echo "no BUILD_DIR" >&2; exit 1; }
[[ -n "${SOURCE_DIR:-}" && -d "$SOURCE_DIR/tests/install" ]] || { echo "no SOURCE_DIR" >&2; exit 1; }
make_work
STAGE=$WORK/stage
cd "$WORK" || exit 1

# --- Install ------------------------------------------------------------------
if ! cmake --install "$BUILD_DIR" --prefix "$STAGE" >"$WORK/install.log" 2>&1; then
    fail "cmake --install: $(tail -n 20 "$WORK/install.log")"
    exit 1
fi
pass "cmake --install --prefix $STAGE"

LIBFILE=$(find "$STAGE" -name libcirrola.so.1 -not -path '*/tavix-browser/*' | head -n 1)
LIBDIR=$(dirname "$LIBFILE")
BROWSER_DIR=$LIBDIR/tavix-browser
expected=(
    "bin/cirrola" "include/cirrola.h"
    "${LIBDIR#"$STAGE/"}/libcirrola.so" "${LIBDIR#"$STAGE/"}/pkgconfig/cirrola.pc"
    "${LIBDIR#"$STAGE/"}/cmake/Cirrola/CirrolaConfig.cmake"
    "${LIBDIR#"$STAGE/"}/cmake/Cirrola/CirrolaConfigVersion.cmake"
    "share/man/man1/cirrola.1.gz" "share/bash-completion/completions/cirrola"
    "bin/tavix-browser" "${BROWSER_DIR#"$STAGE/"}/Browser" "${BROWSER_DIR#"$STAGE/"}/libcirrola.so.1"
    "share/man/man1/tavix-browser.1.gz"
    "share/applications/local.tavix.Browser.desktop" "share/metainfo/local.tavix.Browser.metainfo.xml"
    "share/icons/hicolor/scalable/apps/tavix-browser.svg" "share/icons/hicolor/48x48/apps/tavix-browser.png"
    "bin/tavix-sandbox" "share/tavix-sandbox/sandbox.sh" "share/tavix-sandbox/gateway.sh"
    "share/tavix-sandbox/account_service.py" "share/tavix-sandbox/packages.sh"
    "share/tavix-sandbox/s3v2.py" "share/man/man1/tavix-sandbox.1.gz"
)
missing=()
for f in "${expected[@]}"; do
    [[ -e "$STAGE/$f" ]] || missing+=("$f")
done
[[ -n "$LIBFILE" && ${#missing[@]} -eq 0 ]] && pass "every installed file is in its place (library in ${LIBDIR#"$STAGE/"})" ||
    fail "missing from the installation: ${missing[*]} ${LIBFILE:-libcirrola.so.1}"
[[ $(readelf -d "$LIBFILE" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') == libcirrola.so.1 ]] &&
    pass "the library keeps its soname libcirrola.so.1" || fail "the library's soname is not libcirrola.so.1"
[[ $(readlink "$STAGE/bin/tavix-browser") != /* && $(readlink "$STAGE/bin/tavix-sandbox") != /* ]] &&
    pass "the launchers are relative links" || fail "a launcher link is absolute"

# Nothing installed points back into the build or source folder.
leaks=$(grep -rlIF -e "$BUILD_DIR" -e "$SOURCE_DIR" "$STAGE")
while IFS= read -r -d '' f; do
    readelf -d "$f" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF -e "$BUILD_DIR" -e "$SOURCE_DIR" &&
        leaks+=" $f"
done < <(find "$STAGE" -type f -print0)
[[ -z "$leaks" ]] && pass "no installed file names the build or source folder" ||
    fail "installed files name the build or source folder: $leaks"

# A run path entry that is empty or relative is taken from the current folder:
# a program started elsewhere would load libraries planted there. Neither the
# installed files nor the built ones may have one.
loose=()
while IFS= read -r -d '' f; do
    runpath=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    [[ -n "$runpath" ]] || continue
    IFS=: read -r -a entries <<<"$runpath:"
    for entry in "${entries[@]}"; do
        [[ $entry == /* || $entry == '$ORIGIN'* ]] || { loose+=("$f [$runpath]"); break; }
    done
done < <(find "$STAGE" "$BUILD_DIR/bin" -type f -print0)
[[ ${#loose[@]} -eq 0 ]] && pass "no built or installed program searches the current folder for libraries" ||
    fail "run paths with an empty or relative entry: ${loose[*]}"

# --- The client, the library for C developers ---------------------------------
[[ $(resolved_lib "$STAGE/bin/cirrola") == "$LIBDIR/libcirrola.so.1" ]] &&
    pass "the installed client loads the installed library" ||
    fail "the installed client loads '$(resolved_lib "$STAGE/bin/cirrola")'"
check "cirrola --help from the installation" "$STAGE/bin/cirrola" --help
export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
[[ $(pkg-config --modversion cirrola) == "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")" ]] &&
    pass "cirrola.pc has the project's version" || fail "cirrola.pc version $(pkg-config --modversion cirrola)"
LD_LIBRARY_PATH=$LIBDIR check_consumers "$LIBDIR" "$STAGE"
unset PKG_CONFIG_PATH

# --- Manual pages and completion against the client's help ---------------------
for page in "$STAGE"/share/man/man1/*.1.gz; do
    check_man "$page"
done
"$STAGE/bin/cirrola" --help >"$WORK/help.txt" 2>&1
MANTEXT=$(LC_ALL=C MANWIDTH=200 MANROFFOPT=-rHY=0 man -l "$STAGE/share/man/man1/cirrola.1.gz" 2>/dev/null)
COMPLETION=$STAGE/share/bash-completion/completions/cirrola
commands=$(awk '/^Commands:/ {on = 1; next} on && /^$/ {on = 0} on {print $2}' "$WORK/help.txt")
options=$(grep -oE '(^|[][ ,(])--?[A-Za-z][-A-Za-z]*' "$WORK/help.txt" | sed 's/^[][ ,(]//' | sort -u)
[[ -n "$commands" && -n "$options" ]] || fail "no commands or options read from cirrola --help"
undocumented=() uncompleted=()
for word in $commands $options; do
    grep -qE -- "(^|[^-A-Za-z])$word([^-A-Za-z]|$)" <<<"$MANTEXT" || undocumented+=("$word")
    grep -qE -- "(^|[\" ])$word([\" ]|$)" "$COMPLETION" || uncompleted+=("$word")
done
[[ ${#undocumented[@]} -eq 0 ]] && pass "the manual page names every command and option of --help" ||
    fail "cirrola(1) lacks: ${undocumented[*]}"
[[ ${#uncompleted[@]} -eq 0 ]] && pass "the completion knows every command and option of --help" ||
    fail "the completion lacks: ${uncompleted[*]}"

# complete WORDS...: the completions bash offers for the last word.
complete_words() {
    bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _cirrola; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$COMPLETION" "$@" 2>&1 | LC_ALL=C sort | tr '\n' ' '
}
: >"$WORK/completion-file"
while IFS='|' read -r words want; do
    read -ra argv <<<"$words"
    [[ $words == *' ' ]] && argv+=("")
    got=$(complete_words "${argv[@]}")
    [[ "$got" == "$want" ]] && pass "completion of '$words'" ||
        fail "completion of '$words': '$got', wanted '$want'"
done <<EOF
cirrola m|mkdir mount mv 
cirrola -q pa|passwd 
cirrola ls --r|--recursive 
cirrola rm -|--help --jobs --password-file --quiet --recursive --user --version -R -h -j -q -r -u 
cirrola get --j|--jobs 
cirrola put -j | 
cirrola init --b|--bucket 
cirrola help b|buckets 
cirrola --password-file $WORK/completion-f|$WORK/completion-file 
EOF

# --- Menu entry, metadata, icons ----------------------------------------------
DESKTOP=$STAGE/share/applications/local.tavix.Browser.desktop
check "desktop-file-validate" desktop-file-validate "$DESKTOP"
check "appstreamcli validate" appstreamcli validate --no-net "$STAGE/share/metainfo/local.tavix.Browser.metainfo.xml"
if command -v appstream-util >/dev/null; then
    check "appstream-util validate-relax" appstream-util validate-relax --nonet \
        "$STAGE/share/metainfo/local.tavix.Browser.metainfo.xml"
fi
grep -qx 'Name=Tavix File Browser' "$DESKTOP" && pass "the menu entry is named Tavix File Browser" ||
    fail "the menu entry's name"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$DESKTOP")
icon_name=$(sed -n 's/^Icon=//p' "$DESKTOP")
[[ -x "$STAGE/bin/$exec_name" ]] && pass "the menu entry starts bin/$exec_name" ||
    fail "the menu entry's Exec=$exec_name is not installed in bin/"
check "the menu entry's icon is a 48x48 PNG and a valid SVG" python3 - \
    "$STAGE/share/icons/hicolor/48x48/apps/$icon_name.png" \
    "$STAGE/share/icons/hicolor/scalable/apps/$icon_name.svg" <<'PY'
import struct, sys, xml.etree.ElementTree as ET
png = open(sys.argv[1], "rb").read(24)
assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
size = struct.unpack(">II", png[16:24])
assert size == (48, 48), f"PNG is {size}"
root = ET.parse(sys.argv[2]).getroot()
assert root.tag.endswith("svg"), root.tag
PY

# --- The desktop program through its launcher ---------------------------------
if start_xvfb "$WORK"; then
    check_browser "$STAGE/bin/tavix-browser"
else
    fail "no X server"
fi

# --- The sandbox from its installed place -------------------------------------
check_sandbox() {
    local sb=$STAGE/bin/tavix-sandbox ports s3 auth email=installed.user@example.test
    "$sb" >"$WORK/out" 2>&1
    [[ $? -eq 2 ]] && grep -q 'tavix-sandbox add-account EMAIL' "$WORK/out" &&
        pass "tavix-sandbox without a command shows its usage" ||
        fail "tavix-sandbox usage: $(cat "$WORK/out")"
    if ! command -v radosgw >/dev/null; then
        echo "note: the gateway packages are not installed; the sandbox is not started" >&2
        return
    fi
    ports=$(python3 "$SOURCE_DIR/tests/install/free_ports.py") || { fail "no free ports"; return; }
    read -r s3 auth <<<"$ports"
    # The client is the installed one, found on the PATH.
    export TAVIX_SANDBOX_DIR=$WORK/sandbox TAVIX_SANDBOX_S3_PORT=$s3 TAVIX_SANDBOX_AUTH_PORT=$auth
    unset CIRROLA_BIN CIRROLA_S3_ENDPOINT CIRROLA_AUTH_URL
    at_exit "PATH=$STAGE/bin:\$PATH $sb stop >/dev/null 2>&1"
    PATH=$STAGE/bin:$PATH check "tavix-sandbox start" "$sb" start || return
    PATH=$STAGE/bin:$PATH SANDBOX_PASSWORD="pass word" check "tavix-sandbox add-account" \
        "$sb" add-account "$email"
    eval "$("$sb" env)"
    echo "sandbox file" >"$WORK/file.txt"
    CIRROLA_PASSWORD="pass word" check "the installed client stores a file in the installed sandbox" \
        "$STAGE/bin/cirrola" -q -u "$email" put "$WORK/file.txt" /file.txt
    CIRROLA_PASSWORD="pass word" "$STAGE/bin/cirrola" -q -u "$email" ls >"$WORK/ls.txt" 2>&1
    grep -qx 'file.txt' "$WORK/ls.txt" && pass "and lists it" || fail "ls: $(cat "$WORK/ls.txt")"
    check "tavix-sandbox stop" "$sb" stop
    local left="" f args
    for f in /proc/[0-9]*/cmdline; do
        mapfile -d '' args 2>/dev/null <"$f" || continue
        [[ "${args[*]}" == *"$TAVIX_SANDBOX_DIR"* ]] && left+=" $(cut -d/ -f3 <<<"$f")"
    done
    [[ -z "$left" ]] && pass "no sandbox process is left" || fail "sandbox processes are left: $left"
}
check_sandbox
