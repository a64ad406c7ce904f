#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them for the given number of seconds in all
# (default 60), shared evenly between the targets. Exits non-zero on any finding (crash, leak,
# sanitizer report, time-out).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
mkdir -p build-fuzz/corpus build-fuzz/findings
targets=()
for target in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] && targets+=("$target")
done
((${#targets[@]} > 0)) || { echo "fuzz: no targets built" >&2; exit 1; }
# The budget is for the whole run, so adding a target does not lengthen CI.
per_target=$((seconds / ${#targets[@]}))
((per_target > 0)) || per_target=1
for target in "${targets[@]}"; do
  name=$(basename "$target")
  seeds=tests/fuzz/seeds/$name
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  # Inputs that once found a fault are replayed first: each must now run clean.
  regressions=tests/fuzz/regressions/$name
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "fuzz: $name replays $(ls "$regressions" | wc -l) regression inputs"
    "$target" -runs=1 "$regressions"/* >build-fuzz/$name.regressions.log 2>&1 || {
      tail -n 60 build-fuzz/$name.regressions.log >&2
      echo "fuzz: $name fails on a regression input" >&2
      exit 1
    }
  fi
  echo "fuzz: $name for ${per_target}s"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  "$target" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix=build-fuzz/findings/ -print_final_stats=1 "${args[@]}" 2>build-fuzz/$name.log || {
    tail -n 60 build-fuzz/$name.log >&2
    echo "fuzz: $name found a fault; reproducer in build-fuzz/findings/" >&2
    exit 1
  }
  grep -E '^(stat::number_of_executed_units|Done )' build-fuzz/$name.log || true
done
