#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes them for SECONDS (default 60). Exits
# non-zero on any finding (crash, leak, sanitizer report, time-out); the input that found it
# is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh [SECONDS]
#
# The targets run one after another and share SECONDS evenly, so adding a target does not
# lengthen CI. TBM_FUZZ_PARALLEL=1 runs them side by side instead, each for SECONDS: a long
# campaign on a machine with a core per target. TBM_FUZZ_TARGETS="name ..." runs only the
# targets named (a campaign for one target on a machine without cores to spare).
#
# Each target's corpus is kept between runs, outside the build, in
# $TBM_FUZZ_CORPUS/<target> (default ${XDG_CACHE_HOME:-~/.cache}/tablomat/fuzz-corpus), so a
# run goes on from where the last one stopped; a run of 10 minutes or more per target ends by
# minimizing that corpus (the smallest set of inputs with the same coverage). The checked-in
# seeds (tests/fuzz/seeds/) are read every run, and the regression inputs
# (tests/fuzz/regressions/), each of which once found a fault, are replayed first and must
# run clean.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz: SECONDS must be a whole number, not '$seconds'" >&2; exit 2; }
corpus_root=${TBM_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/tablomat/fuzz-corpus}
parallel=${TBM_FUZZ_PARALLEL:-0}
minimize_from=600

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
mkdir -p build-fuzz/findings "$corpus_root"
targets=()
for target in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  if [ -n "${TBM_FUZZ_TARGETS:-}" ] && [[ " $TBM_FUZZ_TARGETS " != *" $(basename "$target") "* ]]; then continue; fi
  targets+=("$target")
done
((${#targets[@]} > 0)) || { echo "fuzz: no targets built${TBM_FUZZ_TARGETS:+ of: $TBM_FUZZ_TARGETS}" >&2; exit 1; }

# The targets' per-input files go to a folder in memory where there is one (or in
# $TBM_FUZZ_DIR), removed at exit even when a target ends in a crash (which skips the
# target's own clean-up).
work_parent=$(mktemp -d -p "${TBM_FUZZ_DIR:-/dev/shm}" tbm-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work_parent"' EXIT
export TBM_FUZZ_DIR=$work_parent

if [ "$parallel" = 1 ]; then
  per_target=$seconds
else
  per_target=$((seconds / ${#targets[@]}))
fi
((per_target > 0)) || per_target=1

# While fuzzing, AddressSanitizer keeps two frames of each allocation's stack instead of 30:
# recording and storing the deep stacks of every allocation cost the conversion targets a tenth
# to a fifth of their time. Every fault is still caught and its input kept; a report only names
# the allocating function, and replaying the input (as the regression replay above does) shows
# the whole stack. Fewer than two frames would silence the leak reports altogether. Options the
# caller sets in ASAN_OPTIONS come later and win.
fuzz_asan_options="malloc_context_size=2${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# The figures of a finished run: inputs, coverage, corpus size.
report() {
  local name=$1 log=$2 corpus=$3
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -aE '^#[0-9]+' "$log" | tail -n 1 | grep -aoE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "fuzz: $name: ${runs:-?} inputs, ${cov:-cov: ?}, corpus $(find "$corpus" -type f | wc -l) files" \
       "($(du -sk "$corpus" | cut -f1) KiB)"
}

run_target() {
  local target=$1 name
  name=$(basename "$target")
  local seeds=tests/fuzz/seeds/$name corpus=$corpus_root/$name log=build-fuzz/$name.log
  # A feature stops counting as rare once seen 16 times (libFuzzer's default: 255). The
  # rare-feature list is searched for every feature of every input, and in the dump writer,
  # which reaches most of the library, that search cost more than a quarter of the time
  # (10,000 inputs: 10-12 CPU seconds instead of 14-15, with the same coverage).
  # An input's share of the mutations is also scaled by how long it runs against the corpus's
  # average (libFuzzer: from a tenth for the slowest to thirty times for the fastest). In the
  # targets that convert whole tables, a tenth of the seeds (tables of thousands of records) took
  # half the time: without the scaling most mutations went to the few inputs that run slowest.
  # Every input still gets the same checks; a run only tries more inputs in the same time.
  local options=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -entropic_feature_frequency_threshold=16
                 -entropic_scale_per_exec_time=1)
  mkdir -p "$corpus"
  local regressions=tests/fuzz/regressions/$name
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "fuzz: $name replays $(ls "$regressions" | wc -l) regression inputs"
    "$target" -runs=1 "$regressions"/* >build-fuzz/$name.regressions.log 2>&1 || {
      tail -n 60 build-fuzz/$name.regressions.log >&2
      echo "fuzz: $name fails on a regression input" >&2
      return 1
    }
  fi
  echo "fuzz: $name for ${per_target}s, corpus in $corpus"
  local args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  ASAN_OPTIONS=$fuzz_asan_options "$target" "${options[@]}" -max_total_time="$per_target" \
    -artifact_prefix=build-fuzz/findings/ -print_final_stats=1 "${args[@]}" 2>"$log" || {
    tail -n 60 "$log" >&2
    echo "fuzz: $name found a fault; reproducer in build-fuzz/findings/" >&2
    return 1
  }
  report "$name" "$log" "$corpus"
  if ((per_target >= minimize_from)); then
    # The merge keeps the inputs that add coverage, smallest first; the old corpus is only
    # replaced once the merge has finished.
    local merged=$corpus.merging
    rm -rf "$merged" && mkdir -p "$merged"
    ASAN_OPTIONS=$fuzz_asan_options "$target" "${options[@]}" -merge=1 "$merged" "$corpus" \
      >"build-fuzz/$name.merge.log" 2>&1 || {
      tail -n 30 "build-fuzz/$name.merge.log" >&2
      echo "fuzz: $name: minimizing the corpus failed; the corpus is kept as it was" >&2
      rm -rf "$merged"
      return 1
    }
    rm -rf "$corpus" && mv "$merged" "$corpus"
    echo "fuzz: $name: corpus minimized to $(find "$corpus" -type f | wc -l) files ($(du -sk "$corpus" | cut -f1) KiB)"
  fi
}

status=0
if [ "$parallel" = 1 ]; then
  pids=()
  for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for target in "${targets[@]}"; do run_target "$target" || { status=1; break; }; done
fi
exit $status
