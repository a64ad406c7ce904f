#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh normal    -> build/
#   scripts/build.sh sanitize  -> build-sanitize/ (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-normal}
jobs=$(nproc)
case "$flavour" in
  normal)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$jobs" ;;
  sanitize)
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTBM_SANITIZE=ON -DTBM_BENCH=OFF >/dev/null
    cmake --build build-sanitize -j "$jobs" ;;
  *) echo "usage: $0 normal|sanitize" >&2; exit 2 ;;
esac
