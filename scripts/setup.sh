#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzzer and the benchmarks need.
# Safe to run again: when everything is present it changes nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  libmariadb-dev             # the MySQL client library
  libboost-regex-dev         # the foreign-key parser's regular expression
  mariadb-server mariadb-client  # the throwaway server of the integration tests
  galera-4 rsync             # the throwaway cluster of the cluster tests (rsync: its state transfer)
  openssl                    # certificates for the test server's TLS mode
  pgdbf                      # the reference converter the dump benchmark compares against
  clang libclang-rt-14-dev   # libFuzzer and the sanitizer runtimes for the fuzz build
  qt6-base-dev               # the wizard (Qt 6 Widgets) and its tests (Qt Test)
  qtkeychain-qt6-dev         # the wizard keeps the password in the desktop's secret store
  fonts-dejavu-core          # legible text in the wizard's screenshots
  xvfb xauth imagemagick x11-utils xdotool  # the wizard in a real X window, and its screenshots
  desktop-file-utils man-db  # the install test validates the desktop entry and renders the manual page
  dpkg-dev file              # cpack's Debian package: dependencies found by dpkg-shlibdeps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -q </dev/null
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
