#!/usr/bin/env bash
# Direct conversion against loading a dump, on the same server in the same run.
#
# Builds tbmconv and the table generator (build/, RelWithDebInfo), generates the
# one-million-record dBase III table (build/bench-data/<records>, shared with scripts/bench.sh),
# starts a throwaway server of its own through scripts/test-server.sh, and then, alternating,
# TBM_BENCH_REPEATS times (default 3):
#   direct  `tbmconv --src=<folder of the table> --dest=bench_direct` onto the server;
#   load    the dump of the same table (written once beforehand with --mysqlv= set to the
#           server's version, with the default dump options) fed to the `mariadb` client.
# Each database is dropped and made anew outside the timing. Prints the best wall time of
# each, their ratio (goal: direct / load <= 1.0) and the records per second, and beside them
# the CPU seconds of the program and of the server during the run: on a shared machine the
# CPU figures are the steadier ones. A figure counts only for a complete conversion: no error
# on the console, every record in both tables, and the same CHECKSUM TABLE for the two.
# The server is stopped when the script ends, also when it fails.
# TBM_BENCH_RECORDS changes the table size (default 1000000).
set -euo pipefail
cd "$(dirname "$0")/.."

records=${TBM_BENCH_RECORDS:-1000000}
repeats=${TBM_BENCH_REPEATS:-3}
goal_ratio=1.0
fail() { echo "direct benchmark: $*" >&2; exit 1; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_BENCH=ON >/dev/null
cmake --build build --target gen_tables tbmconv -j "$(nproc)"

data=build/bench-data
dir=$data/$records
if [ ! -f "$dir/big_dbase3.dbt" ]; then
  build/bench/gen_tables "$dir" "$records"
fi
# tbmconv converts every table of a folder, so the dBase III table gets a folder of its own
# (hard links: no copy of the data).
src=$dir/direct-src
out=$dir/direct-out
mkdir -p "$src" "$out"
for ext in dbf dbt; do
  ln -f "$dir/big_dbase3.$ext" "$src/big_dbase3.$ext" 2>/dev/null || cp -f "$dir/big_dbase3.$ext" "$src/"
done
# tbmconv reads its dump options from the user's settings: an empty settings folder gives the
# defaults, so a setting left by the wizard cannot change what is measured. No trace either.
export XDG_CONFIG_HOME=$data/empty-config
mkdir -p "$XDG_CONFIG_HOME"
unset TBM_TRACE

# shellcheck source=scripts/test-server.sh
source scripts/test-server.sh start >/dev/null || fail "the test server did not start"
trap 'scripts/test-server.sh stop' EXIT
# The password reaches both programs through the environment, not the process list.
export MYSQL_PWD=$TBM_TEST_MYSQL_PASSWORD
client=(mariadb --no-defaults --host="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT"
        --user="$TBM_TEST_MYSQL_USER")
server_pid=$TBM_TEST_MYSQL_PID
version=$("${client[@]}" -N -e 'SELECT VERSION()')
version_xyz=$(sed -n 's/^\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' <<<"$version")
[ -n "$version_xyz" ] || fail "cannot read the server version from '$version'"

ticks=$(getconf CLK_TCK)
# CPU seconds the server has used so far (user + system).
server_cpu() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$server_pid/stat"; }
# Runs a command with standard input from $1 and standard output to $2; prints
# "<wall> <program CPU> <server CPU>" in seconds.
measure() {
  local input=$1 output=$2 start end s0 s1 t0 t1 me=$BASHPID
  shift 2
  # The CPU of this shell's waited-for children, read before and after: the measured command.
  s0=$(server_cpu)
  t0=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$me/stat)
  start=$(date +%s.%N)
  "$@" <"$input" >"$output" 2>&1 || { echo "failed: $* (see $output)" >&2; return 1; }
  end=$(date +%s.%N)
  t1=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$me/stat)
  s1=$(server_cpu)
  awk -v a="$start" -v b="$end" -v c0="$t0" -v c1="$t1" -v t="$ticks" -v s0="$s0" -v s1="$s1" \
    'BEGIN { printf "%.3f %.3f %.3f\n", b - a, (c1 - c0) / t, s1 - s0 }'
}
lesser() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# The dump, written once for the server's own version (not timed: the dump benchmark of
# scripts/bench.sh measures the writing).
dump=$out/bench_dump.sql
rm -f "$dump"
build/tbmconv --dump --src="$src" --dest="$dump" --mysqlv="$version_xyz" >"$out/dump.log" 2>&1 ||
  fail "writing the dump failed: $(head -c 2000 "$out/dump.log")"

best_direct="" best_load="" cpu_direct="" cpu_load="" srv_direct="" srv_load=""
for ((run = 1; run <= repeats; run++)); do
  "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_direct'
  read -r wall cpu srv < <(measure /dev/null "$out/direct.log" build/tbmconv --src="$src" --dest=bench_direct \
    --mysqlh="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT" --mysqlu="$TBM_TEST_MYSQL_USER") ||
    fail "direct conversion failed: $(head -c 2000 "$out/direct.log")"
  ! grep -q '^Error:\|^Internal error:' "$out/direct.log" ||
    fail "the direct conversion reported errors: $(grep -m3 -A1 'rror:' "$out/direct.log")"
  best_direct=$(lesser "$best_direct" "$wall") cpu_direct=$(lesser "$cpu_direct" "$cpu")
  srv_direct=$(lesser "$srv_direct" "$srv")

  "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_dump; CREATE DATABASE bench_dump'
  read -r wall cpu srv < <(measure "$dump" "$out/load.log" "${client[@]}" bench_dump) ||
    fail "loading the dump failed: $(head -c 2000 "$out/load.log")"
  best_load=$(lesser "$best_load" "$wall") cpu_load=$(lesser "$cpu_load" "$cpu")
  srv_load=$(lesser "$srv_load" "$srv")
done

# Both hold every record (tbmconv converts deleted records unless told to skip them) and the
# same rows.
for db in bench_direct bench_dump; do
  n=$("${client[@]}" -N -e "SELECT COUNT(*) FROM $db.big_dbase3")
  [ "$n" -eq "$records" ] || fail "$db.big_dbase3 holds $n rows of $records"
done
sums=$("${client[@]}" -N -e 'CHECKSUM TABLE bench_direct.big_dbase3, bench_dump.big_dbase3' | cut -f2 | sort -u | wc -l)
[ "$sums" -eq 1 ] || fail "the two tables differ: $("${client[@]}" -N -e 'CHECKSUM TABLE bench_direct.big_dbase3, bench_dump.big_dbase3')"

echo
echo "direct conversion against loading the dump, $records records" \
  "(big_dbase3.dbf $(du -h "$dir/big_dbase3.dbf" | cut -f1), dump $(du -h "$dump" | cut -f1))," \
  "server $version, best of $repeats:"
row='  %-28s %8.3f s  %9.0f records/s   CPU: program %6.3f s, server %6.3f s\n'
awk -v n="$records" -v t="$best_direct" -v c="$cpu_direct" -v s="$srv_direct" -v r="$row" \
  'BEGIN { printf r, "direct (tbmconv)", t, n / t, c, s }'
awk -v n="$records" -v t="$best_load" -v c="$cpu_load" -v s="$srv_load" -v r="$row" \
  'BEGIN { printf r, "load (mariadb < dump)", t, n / t, c, s }'
awk -v d="$best_direct" -v l="$best_load" -v g="$goal_ratio" -v cd="$cpu_direct" -v sd="$srv_direct" \
  -v cl="$cpu_load" -v sl="$srv_load" 'BEGIN {
  ratio = l > 0 ? d / l : 0
  printf "  ratio direct/load %.2f (goal <= %.2f: %s), CPU ratio (program + server) %.2f\n", ratio, g,
    ratio <= g ? "met" : "MISSED", (cl + sl > 0 ? (cd + sd) / (cl + sl) : 0) }'
