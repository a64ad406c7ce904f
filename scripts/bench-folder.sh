#!/usr/bin/env bash
# A folder of several tables straight onto the server, against loading the same tables by
# LOAD DATA one after another, on the same server in the same run.
#
# Builds tbmconv and the table generator (build/, RelWithDebInfo), generates the dBase III table
# with memo at TBM_BENCH_RECORDS records (default 125000; build/bench-data/<records>, shared
# with the other benchmarks) and gives it a folder with TBM_BENCH_TABLES copies (default 8,
# hard links named big_dbase3, t2, t3 ...), starts a throwaway server of its own through
# scripts/test-server.sh, and then, alternating, TBM_BENCH_REPEATS times (default 3):
#   direct     `tbmconv --src=<the folder> --dest=bench_folder`, every table, with the
#              default options (TBM_BENCH_ARGS adds options, e.g. "--jobs=1");
#   load data  for each table in turn, `LOAD DATA LOCAL INFILE` of its rows (written once by
#              SELECT ... INTO OUTFILE from the direct table) into a table of the same
#              definition, one client call per table as a script loading them would make.
# Each database is dropped and made anew outside the timing. Prints the best wall time of
# each, the ratio to LOAD DATA (goal: at most 0.7 times the tables loaded one after another)
# and the CPU seconds of the program and of the server beside them. A figure counts only for a
# complete conversion: no error on the console, every record in every table, and the same
# CHECKSUM TABLE as the first direct run's table.
# TBM_BENCH_ENGINE=InnoDB (or Aria, or any engine the server offers) converts and loads into
# that engine instead of MyISAM. The server is stopped when the script ends, also when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

records=${TBM_BENCH_RECORDS:-125000}
tables=${TBM_BENCH_TABLES:-8}
repeats=${TBM_BENCH_REPEATS:-3}
table_engine=${TBM_BENCH_ENGINE:-MyISAM}
read -r -a extra_args <<<"${TBM_BENCH_ARGS:-}"
goal_ratio=0.7
fail() { echo "folder benchmark: $*" >&2; exit 1; }
[[ $tables =~ ^[1-9][0-9]*$ ]] || fail "TBM_BENCH_TABLES must be a whole number above 0, not '$tables'"

# shellcheck source=scripts/bench-server-table.sh
source scripts/bench-server-table.sh
bench_server_table "$records" folder
names=(big_dbase3)
for ((i = 2; i <= tables; i++)); do
  names+=("t$i")
  for ext in dbf dbt; do
    ln -f "$src/big_dbase3.$ext" "$src/t$i.$ext" 2>/dev/null || cp -f "$src/big_dbase3.$ext" "$src/t$i.$ext"
  done
done
# Copies of an earlier run with more tables would be converted too.
for file in "$src"/*.dbf; do
  name=$(basename "$file" .dbf)
  [[ " ${names[*]} " == *" $name "* ]] || rm -f "$src/$name.dbf" "$src/$name.dbt"
done
version=$("${client[@]}" -N -e 'SELECT VERSION()')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

direct_run() {
  "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_folder'
  read -r wall cpu srv < <(measure /dev/null "$out/direct.log" build/tbmconv --src="$src" --dest=bench_folder \
    --mysqlh="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT" --mysqlu="$TBM_TEST_MYSQL_USER" \
    --engine="$table_engine" "${extra_args[@]}") ||
    fail "direct conversion failed: $(head -c 2000 "$out/direct.log")"
  ! grep -q '^Error:\|^Internal error:' "$out/direct.log" ||
    fail "the direct conversion reported errors: $(grep -m3 -A1 'rror:' "$out/direct.log")"
}
check_tables() {  # $1: database; every record and the checksum of the first direct table
  local name n sum
  for name in "${names[@]}"; do
    "${client[@]}" -e "FLUSH TABLES $1.$name"
    n=$("${client[@]}" -N -e "SELECT COUNT(*) FROM $1.$name")
    [ "$n" -eq "$records" ] || fail "$1.$name holds $n rows of $records"
    sum=$("${client[@]}" -N -e "CHECKSUM TABLE $1.$name" | cut -f2)
    [ "$sum" = "$reference_sum" ] || fail "$1.$name differs from the first direct table ($sum, $reference_sum)"
  done
}

# The rows for LOAD DATA, taken from a direct conversion outside the timing; every table holds
# the same rows.
direct_run
reference_sum=$("${client[@]}" -N -e "CHECKSUM TABLE bench_folder.big_dbase3" | cut -f2)
rows_file=$(realpath "$out")/folder_rows.tsv
rm -f "$rows_file"
"${client[@]}" -e "SELECT * FROM bench_folder.big_dbase3 INTO OUTFILE '$rows_file'"
load_script=$out/load-data.sh
{
  echo "set -e"
  for name in "${names[@]}"; do
    printf '%q ' "${client[@]}" --local-infile=1 bench_load -e "LOAD DATA LOCAL INFILE '$rows_file' INTO TABLE $name"
    echo
  done
} >"$load_script"

declare -A best cpu_of srv_of
keep() {  # $1: name; the figures just measured
  best[$1]=$(lesser "${best[$1]:-}" "$wall") cpu_of[$1]=$(lesser "${cpu_of[$1]:-}" "$cpu")
  srv_of[$1]=$(lesser "${srv_of[$1]:-}" "$srv")
}
for ((run = 1; run <= repeats; run++)); do
  direct_run
  keep direct
  check_tables bench_folder

  "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_load; CREATE DATABASE bench_load'
  for name in "${names[@]}"; do
    "${client[@]}" -e "CREATE TABLE bench_load.$name LIKE bench_folder.$name"
  done
  read -r wall cpu srv < <(measure /dev/null "$out/load-data.log" bash "$load_script") ||
    fail "LOAD DATA failed: $(head -c 2000 "$out/load-data.log")"
  keep loaddata
  check_tables bench_load
done

echo
echo "a folder of $tables tables of $records records each straight onto the server against LOAD DATA of" \
  "each in turn (big_dbase3.dbf $(du -h "$dir/big_dbase3.dbf" | cut -f1) each), server $version," \
  "$table_engine tables, best of $repeats, load average before: $load_before${extra_args[*]:+, options: ${extra_args[*]}}"
row='  %-36s %8.3f s  %9.0f records/s   CPU: program %6.3f s, server %6.3f s\n'
line() {  # $1: name, $2: label
  awk -v n="$((records * tables))" -v t="${best[$1]}" -v c="${cpu_of[$1]}" -v s="${srv_of[$1]}" -v r="$row" \
    -v l="$2" 'BEGIN { printf r, l, t, n / t, c, s }'
}
line direct "direct (tbmconv)"
line loaddata "LOAD DATA LOCAL INFILE, table by table"
awk -v d="${best[direct]}" -v l="${best[loaddata]}" -v g="$goal_ratio" 'BEGIN {
  ratio = l > 0 ? d / l : 0
  printf "  ratio direct/LOAD DATA %.2f (goal <= %.2f: %s)\n", ratio, g, ratio <= g ? "met" : "MISSED" }'
