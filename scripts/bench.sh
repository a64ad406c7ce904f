#!/usr/bin/env bash
# Builds the benchmarks (build/, RelWithDebInfo), generates the large tables at 100,000 and
# 1,000,000 records and reads each through the driver. Compare the peak memory of the two
# sizes: it must not grow with the table. The data goes to build/bench-data (about 400 MB).
#
# Then the dump comparison: at both sizes the dBase III table is converted to a dump by
# `tbmconv --dump` and to SQL by pgdbf (a widely used DBF-to-SQL converter), each through
# bench/run_measured, and the best wall time of TBM_BENCH_REPEATS runs (default 5), the
# ratio of the two and both peak memories are printed, with the best CPU time (user + system)
# and its ratio beside them: on a shared machine the CPU figure is the steadier one. Goals:
# ratio <= 0.5, and tbmconv's peak memory under 64 MB at either size. Each dump is checked
# before its figure counts: exit status 0, no error on the console, one row per record,
# every memo present. Extra options for tbmconv (e.g. --mysqlv=10.11.0 for the form of
# today's servers, with many rows per INSERT; --rows=1 for one INSERT per record) go in
# TBM_BENCH_DUMP_ARGS.
# The dumps (about 250 MB at the larger size) stay in build/bench-data/<records>/dump-out.
# TBM_BENCH_BASELINE names an earlier build of tbmconv (a copy of it: the build folder may
# change under it) that runs in turn with the two others: its dump must be the same bytes,
# and the CPU time of this build is given against it (goal: at most 1.15 times). The runs
# alternate, so all three see the same state of a shared machine; the load average before
# the runs is printed with the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

# TBM_BENCH_TBMCONV names another build of the program to measure (it is then not built here).
tbmconv=${TBM_BENCH_TBMCONV:-build/tbmconv}
targets=(gen_tables bench_dbf_read run_measured)
if [ -z "${TBM_BENCH_TBMCONV:-}" ]; then targets+=(tbmconv); fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_BENCH=ON >/dev/null
cmake --build build --target "${targets[@]}" -j "$(nproc)"
data=build/bench-data
for records in 100000 1000000; do
  dir=$data/$records
  if [ ! -f "$dir/big_vfp.dbf" ]; then
    build/bench/gen_tables "$dir" "$records"
  fi
  for table in big_dbase3 big_vfp; do
    build/bench/bench_dbf_read "$dir/$table.dbf"
  done
done

# ---- dump comparison -------------------------------------------------------------------------

runner=build/bench/run_measured
repeats=${TBM_BENCH_REPEATS:-5}
# The generator's pattern (bench/gen_tables.cpp): every 97th record deleted, every 10th a memo.
deleted_every=97
memo_every=10
goal_ratio=0.5
goal_peak_kib=$((64 * 1024))
read -r -a dump_args <<<"${TBM_BENCH_DUMP_ARGS:-}"
# tbmconv reads its dump options from the user's settings: an empty settings folder gives the
# defaults, so a setting left by the wizard cannot change what is measured. No trace either.
export XDG_CONFIG_HOME=$data/empty-config
mkdir -p "$XDG_CONFIG_HOME"
unset TBM_TRACE

field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2"; }
lesser() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
cpu_of() { awk -v u="$(field user "$1")" -v s="$(field sys "$1")" 'BEGIN { printf "%.3f", u + s }'; }
fail() { echo "dump benchmark: $*" >&2; exit 1; }

for records in 100000 1000000; do
  dir=$data/$records
  # tbmconv converts every table of a folder, so the dBase III table gets a folder of its own
  # (hard links: no copy of the data, and the page cache stays shared with pgdbf's input).
  src=$dir/dump-src
  out=$dir/dump-out
  mkdir -p "$src" "$out"
  for ext in dbf dbt; do
    ln -f "$dir/big_dbase3.$ext" "$src/big_dbase3.$ext" 2>/dev/null || cp -f "$dir/big_dbase3.$ext" "$src/"
  done

  best_tbm="" best_pg="" cpu_tbm="" cpu_pg="" peak_tbm=0 peak_pg=0
  best_base="" cpu_base="" peak_base=0
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  for ((run = 1; run <= repeats; run++)); do
    # The two alternate so that both see the same state of the machine; the outputs are
    # removed outside the timing (tbmconv would otherwise time the deletion of its last dump).
    rm -f "$out/pgdbf.sql"
    line=$("$runner" --label=pgdbf --out="$out/pgdbf.sql" -- \
      pgdbf -m "$dir/big_dbase3.dbt" "$dir/big_dbase3.dbf") || fail "pgdbf failed: $line"
    best_pg=$(lesser "$best_pg" "$(field seconds "$line")")
    cpu_pg=$(lesser "$cpu_pg" "$(cpu_of "$line")")
    k=$(field peak_kib "$line")
    [ "$k" -gt "$peak_pg" ] && peak_pg=$k

    rm -f "$out/tbmconv.sql"
    line=$("$runner" --label=tbmconv --out="$out/tbmconv.log" -- \
      "$tbmconv" --dump --src="$src" --dest="$out/tbmconv.sql" "${dump_args[@]}") ||
      fail "tbmconv failed: $line; its console: $(head -c 2000 "$out/tbmconv.log")"
    best_tbm=$(lesser "$best_tbm" "$(field seconds "$line")")
    cpu_tbm=$(lesser "$cpu_tbm" "$(cpu_of "$line")")
    k=$(field peak_kib "$line")
    [ "$k" -gt "$peak_tbm" ] && peak_tbm=$k

    if [ -n "${TBM_BENCH_BASELINE:-}" ]; then
      rm -f "$out/baseline.sql"
      line=$("$runner" --label=baseline --out="$out/baseline.log" -- \
        "$TBM_BENCH_BASELINE" --dump --src="$src" --dest="$out/baseline.sql" "${dump_args[@]}") ||
        fail "the baseline failed: $line"
      best_base=$(lesser "$best_base" "$(field seconds "$line")")
      cpu_base=$(lesser "$cpu_base" "$(cpu_of "$line")")
      k=$(field peak_kib "$line")
      [ "$k" -gt "$peak_base" ] && peak_base=$k
    fi
  done
  if [ -n "${TBM_BENCH_BASELINE:-}" ]; then
    # The first line names the dump file, which differs.
    cmp -s <(tail -n +2 "$out/baseline.sql") <(tail -n +2 "$out/tbmconv.sql") ||
      fail "the dump differs from the baseline's"
  fi

  # A figure counts only for a complete conversion. pgdbf skips deleted records; tbmconv
  # converts them (the agent never sets skip-deleted unless --skip_del is given).
  pg_rows=$(awk '/^\\COPY /{ on = 1; next } /^\\\.$/{ on = 0 } on { n++ } END { print n + 0 }' "$out/pgdbf.sql")
  [ "$pg_rows" -eq $((records - records / deleted_every)) ] || fail "pgdbf wrote $pg_rows rows of $records"
  echo
  echo "dump of $records records (big_dbase3.dbf $(du -h "$dir/big_dbase3.dbf" | cut -f1)," \
    "big_dbase3.dbt $(du -h "$dir/big_dbase3.dbt" | cut -f1)), best of $repeats," \
    "load average $load_before before the runs, $(cut -d' ' -f1-3 /proc/loadavg) after:"
  row='  %-10s %8.3f s   CPU %6.3f s   peak memory %7d KiB   output %s'
  printf "$row\n" pgdbf "$best_pg" "$cpu_pg" "$peak_pg" "$(du -h "$out/pgdbf.sql" | cut -f1)"

  skip_deleted=0
  for arg in "${dump_args[@]}"; do [ "$arg" = --skip_del ] && skip_deleted=1; done
  read -r expected_inserts expected_memos < <(
    awk -v n="$records" -v d=$deleted_every -v m=$memo_every -v skip=$skip_deleted 'BEGIN {
      for (i = 0; i < n; i++) if (!skip || i % d != d - 1) { r++; if (i % m == 0) k++ }
      print r, k }')
  inserts=$(grep -c '^INSERT INTO ' "$out/tbmconv.sql" || true)
  # Rows after the first of a statement follow "),(": the generated texts never hold it.
  more_rows=$(grep -o '),(' "$out/tbmconv.sql" | wc -l || true)
  rows=$((inserts + more_rows))
  memos=$(grep -o 'Order note ' "$out/tbmconv.sql" | wc -l || true)
  errors=$(grep -c '^Error:\|^Internal error:' "$out/tbmconv.log" || true)
  [ "$errors" -eq 0 ] || fail "tbmconv reported errors: $(grep -m3 -A1 'rror:' "$out/tbmconv.log")"
  [ "$rows" -eq "$expected_inserts" ] ||
    fail "the dump holds $rows rows, expected $expected_inserts"
  [ "$memos" -eq "$expected_memos" ] || fail "the dump holds $memos memo texts, expected $expected_memos"
  printf "$row, %d rows in %d INSERTs\n" tbmconv "$best_tbm" "$cpu_tbm" "$peak_tbm" \
    "$(du -h "$out/tbmconv.sql" | cut -f1)" "$rows" "$inserts"
  awk -v t="$best_tbm" -v p="$best_pg" -v ct="$cpu_tbm" -v cp="$cpu_pg" -v g="$goal_ratio" \
    -v k="$peak_tbm" -v gk="$goal_peak_kib" 'BEGIN {
    ratio = p > 0 ? t / p : 0
    printf "  ratio tbmconv/pgdbf %.2f (goal <= %.2f: %s), CPU ratio %.2f\n", ratio, g,
      ratio <= g ? "met" : "MISSED", (cp > 0 ? ct / cp : 0)
    printf "  tbmconv peak memory %.1f MB (goal < %d MB: %s)\n", k / 1024, gk / 1024,
      k < gk ? "met" : "MISSED" }'
  if [ -n "${TBM_BENCH_BASELINE:-}" ]; then
    printf "$row, the same bytes\n" baseline "$best_base" "$cpu_base" "$peak_base" "$(du -h "$out/baseline.sql" | cut -f1)"
    awk -v t="$best_tbm" -v b="$best_base" -v ct="$cpu_tbm" -v cb="$cpu_base" 'BEGIN {
      printf "  against the baseline: wall %.2f x, CPU %.2f x (goal <= 1.15: %s)\n", (b > 0 ? t / b : 0),
        (cb > 0 ? ct / cb : 0), (cb > 0 && ct / cb <= 1.15) ? "met" : "MISSED" }'
  fi
done
