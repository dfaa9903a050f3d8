#!/bin/sh
# Installs the Debian packages the build and tests need, only those missing, never with their
# recommendations (one of them would otherwise pull in a whole emulator).
set -eu
PKGS="cmake ninja-build g++ ccache gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu mame-tools
genisoimage xorriso sox xvfb xauth libsdl2-dev libgl1-mesa-dri libegl-mesa0 libtoml11-dev libfmt-dev
libstb-dev zlib1g-dev liblzma-dev libflac-dev libzstd-dev libgtest-dev libgmock-dev libbenchmark-dev
xdelta3 clang libclang-rt-14-dev nlohmann-json3-dev python3-glad zip"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
