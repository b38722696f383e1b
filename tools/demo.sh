#!/usr/bin/env bash
# The whole system on this machine in one command: installs what is missing
# (as root, Debian 12), builds into build/, starts the local sandbox, makes
# the demo account once (its e-mail address and password are printed), then
# starts the desktop program when it is built and a display is there, or
# else runs a short tour with the command-line client.
#
#   tools/demo.sh            (TAVIX_SANDBOX_DIR and the other settings of
#                             tools/sandbox.sh apply)

set -u
set -o pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BUILD=${TAVIX_BUILD_DIR:-$ROOT/build}
EMAIL=demo@tavix.local

die() {
    echo "demo: $*" >&2
    exit 1
}

# ------------------------------------------------------------ packages, build
# shellcheck source=tools/packages.sh
. "$ROOT/tools/packages.sh"
NEED=("${BUILD_PACKAGES[@]}" "${GATEWAY_PACKAGES[@]}" "${SANDBOX_PACKAGES[@]}")
if [[ $(id -u) -eq 0 ]]; then
    install_packages "${NEED[@]}" || die "installing packages failed"
else
    missing=()
    for p in "${NEED[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    ((${#missing[@]} == 0)) || die "missing packages (run as root to install): ${missing[*]}"
fi

if [[ ! -f "$BUILD/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja || die "cmake failed"
fi
if ! ninja -C "$BUILD"; then
    echo "demo: the full build failed; building the command-line client alone" >&2
    ninja -C "$BUILD" cirrola_cli || die "building the command-line client failed"
fi
CIRROLA=$BUILD/bin/cirrola
[[ -x "$CIRROLA" ]] || die "no $CIRROLA after the build"
export CIRROLA_BIN=$CIRROLA

# ------------------------------------------------------------ sandbox, account
"$ROOT/tools/sandbox.sh" start || die "the sandbox did not start"
SANDBOX_DIR=$("$ROOT/tools/sandbox.sh" dir)
PW_FILE=$SANDBOX_DIR/demo-password
eval "$("$ROOT/tools/sandbox.sh" env)"

if ! python3 "$ROOT/tools/account_service.py" has --accounts "$SANDBOX_DIR/accounts.json" \
    --email "$EMAIL"; then
    if [[ ! -s "$PW_FILE" ]]; then
        (umask 077 && python3 -c 'import secrets; print(secrets.token_urlsafe(12))' >"$PW_FILE") ||
            die "cannot write $PW_FILE"
    fi
    SANDBOX_PASSWORD=$(head -n 1 "$PW_FILE") "$ROOT/tools/sandbox.sh" add-account "$EMAIL" ||
        die "making the demo account failed"
fi
[[ -s "$PW_FILE" ]] ||
    die "the demo account exists but $PW_FILE is gone: put its password back into that file (one line), or stop the sandbox and remove $SANDBOX_DIR to start again with a new demo account (the sandbox's stored files go with it)"
chmod 600 "$PW_FILE"

# ------------------------------------------------------------ sample files
# Once per demo account, so the first window shows a working account: a
# text, an image, a folder in Photos and a nested folder.
SEEDED=$SANDBOX_DIR/demo-seeded
if [[ ! -e "$SEEDED" ]]; then
    SEED=$(mktemp -d "${TMPDIR:-/tmp}/tavix-seed.XXXXXX") || die "no temporary folder"
    mkdir -p "$SEED/Holiday" "$SEED/Projects/2026/Notes"
    printf 'Welcome to your Tavix storage.\n\nDrag files here, or out to your desktop.\n' \
        >"$SEED/Welcome.txt"
    cp "$ROOT/packaging/desktop/tavix-browser-48.png" "$SEED/Holiday/Tavix logo.png"
    printf 'Beach, day one.\n' >"$SEED/Holiday/Diary.txt"
    printf 'Plan for 2026\n- sort the photos\n' >"$SEED/Projects/2026/Plan.txt"
    printf 'A note two folders down.\n' >"$SEED/Projects/2026/Notes/Note.txt"
    seed() {
        "$CIRROLA" -q -u "$EMAIL" --password-file "$PW_FILE" put "$@" >/dev/null ||
            die "storing the sample files failed"
    }
    seed "$SEED/Welcome.txt" /Welcome.txt
    seed "$SEED/Holiday" /Photos/Holiday
    seed "$SEED/Projects" /Projects
    rm -rf "$SEED"
    : >"$SEEDED"
fi

# The program's Connection dialog comes with the demo e-mail address, unless
# another one was used last.
python3 - "${XDG_CONFIG_HOME:-$HOME/.config}/tavix/Browser.conf" "$EMAIL" <<'PY' ||
import configparser, os, sys
path, email = sys.argv[1:3]
config = configparser.RawConfigParser()
config.optionxform = str
config.read(path)
if not config.has_section("General"):
    config.add_section("General")
if not config.get("General", "LastLoggedEmail", fallback=""):
    config.set("General", "LastLoggedEmail", email)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        config.write(out, space_around_delimiters=False)
PY
    echo "demo: could not fill in the e-mail address of the program's dialog" >&2

cat <<EOF

  Tavix sandbox is running.
    E-mail:    $EMAIL
    Password:  $(head -n 1 "$PW_FILE")
  (the password is kept in $PW_FILE, readable by you only)
  For the client and the program in another shell:  eval "\$(tools/sandbox.sh env)"

EOF

# ------------------------------------------------------------ program or tour
if [[ -x "$BUILD/bin/Browser" && -n "${DISPLAY:-}" ]]; then
    echo "Starting the Tavix File Browser..."
    exec "$BUILD/bin/Browser"
fi

echo "A short tour with the command-line client (build/bin/cirrola):"
TOUR=$(mktemp -d "${TMPDIR:-/tmp}/tavix-tour.XXXXXX") || die "no temporary folder"
trap 'rm -rf "$TOUR"' EXIT
printf 'Hello from the Tavix sandbox (%s)\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" >"$TOUR/hello.txt"

step() {
    echo
    echo "\$ cirrola $*"
    "$CIRROLA" -u "$EMAIL" --password-file "$PW_FILE" "$@" || die "cirrola $1 failed"
}

step put "$TOUR/hello.txt" /Tour/hello.txt
step ls -l -R /Tour
step get /Tour/hello.txt "$TOUR/hello-back.txt"
cmp -s "$TOUR/hello.txt" "$TOUR/hello-back.txt" || die "the downloaded file differs"
echo "(the downloaded copy is byte for byte the same)"
step rm -r /Tour
step ls /
echo
echo "Tour done. Try: eval \"\$(tools/sandbox.sh env)\"; build/bin/cirrola -u $EMAIL ls -l"
