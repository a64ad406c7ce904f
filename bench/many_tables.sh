#!/usr/bin/env bash
# A folder of many tiny tables converted to a dump: the time must grow in step with the
# number of tables, not with its square (every table's companion files are looked up in one
# listing of the folder, not in a fresh read of it).
#
# Builds tbmconv, the generator and the measuring runner (build/, RelWithDebInfo), writes
# folders of 1,000, 5,000 and 10,000 tables (bench/gen_many_tables.cpp; build/bench-data/
# many-tables, about 60 MB at the largest), and converts each with
# `tbmconv --dump --mysqlv=10.11.0` (the form of today's servers, which also detects every
# table's code page) through bench/run_measured. Prints the best wall time of
# TBM_BENCH_REPEATS runs (default 3), the time per table and the CPU seconds. A figure counts
# only for a complete dump: exit status 0, no error on the console, one CREATE TABLE per
# table, three rows per table and every memo (those of the odd spellings included). Goal: the time per table at 10,000 tables at most twice
# that at 1,000; the script fails when it is missed.
# TBM_BENCH_TABLE_COUNTS changes the sizes (e.g. "1000 5000 10000 20000").
set -euo pipefail
cd "$(dirname "$0")/.."

counts=${TBM_BENCH_TABLE_COUNTS:-1000 5000 10000}
repeats=${TBM_BENCH_REPEATS:-3}
goal_growth=2.0
rows_per_table=3  # gen_many_tables.cpp writes three records per table
fail() { echo "many-tables benchmark: $*" >&2; exit 1; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_BENCH=ON >/dev/null
cmake --build build --target gen_many_tables tbmconv run_measured -j "$(nproc)"

data=build/bench-data/many-tables
runner=build/bench/run_measured
# An empty settings folder: a setting left by the wizard cannot change what is measured.
export XDG_CONFIG_HOME=$data/empty-config
mkdir -p "$XDG_CONFIG_HOME"
unset TBM_TRACE

field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2"; }
lesser() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

first_per_table="" last_per_table=""
printf '%8s %10s %14s %10s\n' tables seconds "us per table" "cpu s"
for count in $counts; do
  src=$data/$count
  if [ ! -f "$data/$count.complete" ]; then
    rm -rf "$src"
    build/bench/gen_many_tables "$src" "$count" >/dev/null
    touch "$data/$count.complete"
  fi
  out=$data/out-$count
  mkdir -p "$out"
  best="" best_cpu=""
  for ((run = 1; run <= repeats; run++)); do
    rm -f "$out/dump.sql"
    line=$("$runner" --label=tbmconv --out="$out/console.txt" -- \
      build/tbmconv --dump --mysqlv=10.11.0 --src="$src" --dest="$out/dump.sql") ||
      fail "tbmconv failed at $count tables: $line"
    ! grep -q '^Error:' "$out/console.txt" || fail "errors on the console at $count tables (see $out/console.txt)"
    created=$(grep -c '^CREATE TABLE' "$out/dump.sql" || true)
    [ "$created" -eq "$count" ] || fail "$created of $count tables in the dump"
    rows=$(grep -o '),(' "$out/dump.sql" | wc -l)
    inserts=$(grep -c '^INSERT INTO' "$out/dump.sql" || true)
    [ $((rows + inserts)) -eq $((count * rows_per_table)) ] ||
      fail "$((rows + inserts)) of $((count * rows_per_table)) rows in the dump at $count tables"
    notes=$(grep -o "'note [0-9] of table [0-9]*'" "$out/dump.sql" | wc -l)
    [ "$notes" -eq $(((count + 2) / 3 * rows_per_table)) ] || fail "memos missing from the dump at $count tables"
    best=$(lesser "$best" "$(field seconds "$line")")
    best_cpu=$(lesser "$best_cpu" "$(awk -v u="$(field user "$line")" -v s="$(field sys "$line")" 'BEGIN { printf "%.3f", u + s }')")
  done
  per_table=$(awk -v s="$best" -v n="$count" 'BEGIN { printf "%.1f", s * 1e6 / n }')
  printf '%8d %10.3f %14s %10s\n' "$count" "$best" "$per_table" "$best_cpu"
  [ -n "$first_per_table" ] || first_per_table=$per_table
  last_per_table=$per_table
done

growth=$(awk -v a="$first_per_table" -v b="$last_per_table" 'BEGIN { printf "%.2f", b / a }')
echo "time per table, largest against smallest folder: ${growth} x (goal at most ${goal_growth} x)"
awk -v g="$growth" -v goal="$goal_growth" 'BEGIN { exit !(g <= goal) }' || fail "the time grows faster than the number of tables"
