#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need. Safe to run again.
set -euo pipefail
PKGS=(cmake g++ make pkg-config ccache
      qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n
      qt6-qpa-plugins libgl-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      clang-14 libclang-rt-14-dev clang-format
      xvfb xauth fonts-dejavu-core desktop-file-utils
      poppler-utils postgresql libsqlite3-dev libzint-dev dmtx-utils
      dpkg-dev file lintian appstream help2man man-db bash-completion)
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
