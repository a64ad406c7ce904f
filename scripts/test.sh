#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the normal build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (both with the integration tests against a
# throwaway MariaDB server; the normal build also against a throwaway Galera cluster), and the
# fuzz targets for 60 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh normal
scripts/build.sh sanitize
# The integration tests (label "mysql") talk to a throwaway MariaDB on loopback; it is stopped
# however the run ends.
# The cluster tests (label "cluster") run in the normal build only, against one three-node
# cluster started once for all of them.
source scripts/test-server.sh start
source scripts/test-cluster.sh start
trap 'scripts/test-cluster.sh stop; scripts/test-server.sh stop' EXIT
ctest --test-dir build --output-on-failure -j "$(nproc)"
scripts/test-cluster.sh stop
trap 'scripts/test-server.sh stop' EXIT
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" -LE cluster
scripts/test-server.sh stop
trap - EXIT
scripts/fuzz.sh "${TBM_FUZZ_SECONDS:-60}"
