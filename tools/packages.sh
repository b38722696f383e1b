# Debian packages the project needs, and an idempotent installer.
# shellcheck shell=bash

BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libcurl4-openssl-dev
                libglib2.0-dev libssl-dev libfuse3-dev libkeyutils-dev libgtest-dev libgmock-dev qt6-base-dev libgl-dev libxcb1-dev
                qtkeychain-qt6-dev
                adwaita-icon-theme python3)
GATEWAY_PACKAGES=(ceph-mon ceph-osd radosgw ceph-common libtcmalloc-minimal4)
SANDBOX_PACKAGES=(curl uuid-runtime util-linux)
# The file managers of the cross-program tests (GTK and Qt/KDE), their window
# manager and the D-Bus session they expect.
DESKTOP_PACKAGES=(xvfb xauth xdotool xclip imagemagick shared-mime-info openbox pcmanfm dolphin dbus-daemon
                  libsecret-1-0)
# Tools the tests use beyond those: ss (the account service stand-in's listen
# backlog); FUSE's mount helper and the programs run on a mount; strace (how
# the client writes its output); keyctl (the client's sessions in the kernel
# keyring); a Secret Service and its command-line tool (the desktop
# program's remembered password).
TEST_PACKAGES=(iproute2 fuse3 rsync sqlite3 tar strace keyutils gnome-keyring libsecret-tools dbus-x11)
# Building, checking and installing the Debian packages (tests/install).
PACKAGING_PACKAGES=(dpkg-dev file lintian desktop-file-utils appstream man-db)
# clang and its sanitizer runtimes, for the fuzz targets (libFuzzer).
CHECK_PACKAGES=(clang libclang-rt-14-dev)
# The peers of the comparison benchmark (bench/compare.sh).
BENCH_PACKAGES=(rclone s3cmd time curl python3)

# install_packages NAME...: installs those of the named packages that are missing.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q "${missing[@]}"
}
