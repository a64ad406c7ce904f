#!/usr/bin/env bash
# Direct conversion against loading a dump and against LOAD DATA, on the same server in the
# same run.
#
# Builds tbmconv and the table generator (build/, RelWithDebInfo), generates the
# one-million-record dBase III table (build/bench-data/<records>, shared with scripts/bench.sh),
# starts a throwaway server of its own through scripts/test-server.sh, and then, alternating,
# TBM_BENCH_REPEATS times (default 3):
#   direct    `tbmconv --src=<folder of the table> --dest=bench_direct` onto the server, with
#             the default rows per INSERT;
#   rows=1    the same with --rows=1, one INSERT per record (TBM_BENCH_ROWS1=0 leaves it out:
#             it takes minutes);
#   load      the dump of the same table (written once beforehand with --mysqlv= set to the
#             server's version, with the default dump options) fed to the `mariadb` client;
#   load data `LOAD DATA LOCAL INFILE` of the same rows (written once by SELECT ... INTO
#             OUTFILE from the direct table) into a table of the same definition.
# Each database is dropped and made anew outside the timing. Prints the best wall time of
# each, the ratios to LOAD DATA (goals: direct at most 1.0, the loaded dump at most 2.0 times LOAD DATA) and
# the records per second, and beside them the CPU seconds of the program and of the server
# during the run: on a shared machine the CPU figures are the steadier ones. A figure counts
# only for a complete conversion: no error on the console, every record in every table, and
# the same CHECKSUM TABLE for all.
# The server is stopped when the script ends, also when it fails.
# The cluster case (TBM_BENCH_CLUSTER=0 leaves it out): a three-node Galera cluster of
# scripts/test-cluster.sh, InnoDB tables, tbmconv direct with the three nodes as its host list
# against LOAD DATA LOCAL INFILE into node 1, best of the same repeats, as a ratio (goal: at most
# 1.5 times LOAD DATA), every row checked on the third node.
# The keyed case (TBM_BENCH_KEYED=0 leaves it out): a Visual FoxPro table of the same number of
# records with a compound index of bench/gen_keyed_table (a UNIQUE key from a candidate tag and
# two plain keys), direct against LOAD DATA LOCAL INFILE into a table of the same definition
# with every key in place, best of the same repeats (goal: at most 1.2 times LOAD DATA).
# TBM_BENCH_RECORDS changes the table size (default 1000000). TBM_BENCH_ENGINE=InnoDB (or Aria,
# or any engine the server offers) converts and loads into that table engine instead of MyISAM:
# the direct runs, the dump and the LOAD DATA table all use it.
set -euo pipefail
cd "$(dirname "$0")/.."

records=${TBM_BENCH_RECORDS:-1000000}
repeats=${TBM_BENCH_REPEATS:-3}
goal_ratio=2.0
direct_goal_ratio=1.0
with_rows1=${TBM_BENCH_ROWS1:-1}
with_cluster=${TBM_BENCH_CLUSTER:-1}
with_keyed=${TBM_BENCH_KEYED:-1}
keyed_goal_ratio=1.2
cluster_goal_ratio=1.5
table_engine=${TBM_BENCH_ENGINE:-MyISAM}
fail() { echo "direct benchmark: $*" >&2; exit 1; }

# shellcheck source=scripts/bench-server-table.sh
source scripts/bench-server-table.sh
bench_server_table "$records" direct
version=$("${client[@]}" -N -e 'SELECT VERSION()')
version_xyz=$(sed -n 's/^\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' <<<"$version")
[ -n "$version_xyz" ] || fail "cannot read the server version from '$version'"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# The dump, written once for the server's own version (not timed: the dump benchmark of
# scripts/bench.sh measures the writing).
dump=$out/bench_dump.sql
rm -f "$dump"
build/tbmconv --dump --src="$src" --dest="$dump" --mysqlv="$version_xyz" --engine="$table_engine" \
  >"$out/dump.log" 2>&1 ||
  fail "writing the dump failed: $(head -c 2000 "$out/dump.log")"

direct_run() {  # $1: log file, then extra options
  local log=$1
  shift
  "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_direct'
  read -r wall cpu srv < <(measure /dev/null "$log" build/tbmconv --src="$src" --dest=bench_direct \
    --mysqlh="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT" --mysqlu="$TBM_TEST_MYSQL_USER" \
    --engine="$table_engine" "$@") ||
    fail "direct conversion failed: $(head -c 2000 "$log")"
  ! grep -q '^Error:\|^Internal error:' "$log" ||
    fail "the direct conversion reported errors: $(grep -m3 -A1 'rror:' "$log")"
}
check_table() {  # $1: database; every record and the checksum of the first direct table
  local n sum
  # An Aria table filled under LOCK TABLES (the dump's default) tells other sessions a stale
  # row count (MariaDB 10.11) until it is flushed; its rows are all there.
  "${client[@]}" -e "FLUSH TABLES $1.big_dbase3"
  n=$("${client[@]}" -N -e "SELECT COUNT(*) FROM $1.big_dbase3")
  [ "$n" -eq "$records" ] || fail "$1.big_dbase3 holds $n rows of $records"
  sum=$("${client[@]}" -N -e "CHECKSUM TABLE $1.big_dbase3" | cut -f2)
  [ "$sum" = "$reference_sum" ] || fail "$1.big_dbase3 differs from the first direct table ($sum, $reference_sum)"
}

# The rows for LOAD DATA, taken from a direct conversion outside the timing.
direct_run "$out/direct.log"
reference_sum=$("${client[@]}" -N -e "CHECKSUM TABLE bench_direct.big_dbase3" | cut -f2)
rows_file=$(realpath "$out")/bench_rows.tsv
rm -f "$rows_file"
"${client[@]}" -e "SELECT * FROM bench_direct.big_dbase3 INTO OUTFILE '$rows_file'"

declare -A best cpu_of srv_of
keep() {  # $1: name; the figures just measured
  best[$1]=$(lesser "${best[$1]:-}" "$wall") cpu_of[$1]=$(lesser "${cpu_of[$1]:-}" "$cpu")
  srv_of[$1]=$(lesser "${srv_of[$1]:-}" "$srv")
}
for ((run = 1; run <= repeats; run++)); do
  direct_run "$out/direct.log"
  keep direct
  check_table bench_direct

  if [ "$with_rows1" = 1 ]; then
    direct_run "$out/direct-rows1.log" --rows=1
    keep rows1
    check_table bench_direct
  fi

  "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_dump; CREATE DATABASE bench_dump'
  read -r wall cpu srv < <(measure "$dump" "$out/load.log" "${client[@]}" bench_dump) ||
    fail "loading the dump failed: $(head -c 2000 "$out/load.log")"
  keep load
  check_table bench_dump

  "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_load; CREATE DATABASE bench_load;
    CREATE TABLE bench_load.big_dbase3 LIKE bench_direct.big_dbase3'
  read -r wall cpu srv < <(measure /dev/null "$out/load-data.log" "${client[@]}" --local-infile=1 bench_load \
    -e "LOAD DATA LOCAL INFILE '$rows_file' INTO TABLE big_dbase3") ||
    fail "LOAD DATA failed: $(head -c 2000 "$out/load-data.log")"
  keep loaddata
  check_table bench_load
done

echo
echo "direct conversion and loading the dump against LOAD DATA, $records records" \
  "(big_dbase3.dbf $(du -h "$dir/big_dbase3.dbf" | cut -f1), dump $(du -h "$dump" | cut -f1))," \
  "server $version, $table_engine tables, best of $repeats, load average before: $load_before"
row='  %-32s %8.3f s  %9.0f records/s   CPU: program %6.3f s, server %6.3f s\n'
line() {  # $1: name, $2: label
  awk -v n="$records" -v t="${best[$1]}" -v c="${cpu_of[$1]}" -v s="${srv_of[$1]}" -v r="$row" -v l="$2" \
    'BEGIN { printf r, l, t, n / t, c, s }'
}
ratio() {  # $1: name, $2: label, $3: goal (empty: none)
  awk -v d="${best[$1]}" -v l="${best[loaddata]}" -v g="$3" -v label="$2" 'BEGIN {
    ratio = l > 0 ? d / l : 0
    if (g == "") printf "  ratio %s %.2f\n", label, ratio
    else printf "  ratio %s %.2f (goal <= %.2f: %s)\n", label, ratio, g, ratio <= g ? "met" : "MISSED" }'
}
line direct "direct (tbmconv)"
[ "$with_rows1" = 1 ] && line rows1 "direct, --rows=1 (tbmconv)"
line load "load (mariadb < dump)"
line loaddata "LOAD DATA LOCAL INFILE"
ratio direct "direct/LOAD DATA" "$direct_goal_ratio"
ratio load "load/LOAD DATA" "$goal_ratio"
if [ "$with_rows1" = 1 ]; then
  awk -v a="${best[rows1]}" -v b="${best[direct]}" 'BEGIN { printf "  --rows=1 takes %.1f times the batched default\n", a / b }'
fi

if [ "$with_keyed" = 1 ]; then
  cmake --build build --target gen_keyed_table >/dev/null
  keyed_src=$dir/keyed-src
  if [ ! -f "$keyed_src/big_keyed.cdx" ]; then
    mkdir -p "$keyed_src"
    build/bench/gen_keyed_table "$keyed_src" "$records"
  fi
  keyed_run() {
    "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_keyed'
    read -r wall cpu srv < <(measure /dev/null "$out/keyed.log" build/tbmconv --src="$keyed_src" --dest=bench_keyed \
      --mysqlh="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT" --mysqlu="$TBM_TEST_MYSQL_USER" \
      --engine="$table_engine") || fail "keyed: direct conversion failed: $(head -c 2000 "$out/keyed.log")"
    ! grep -q '^Error:\|^Internal error:' "$out/keyed.log" ||
      fail "keyed: the direct conversion reported errors: $(grep -m3 -A1 'rror:' "$out/keyed.log")"
  }
  check_keyed() {  # $1: database; every record, the checksum and the three keys, switched on
    local n sum keys
    "${client[@]}" -e "FLUSH TABLES $1.big_keyed"
    n=$("${client[@]}" -N -e "SELECT COUNT(*) FROM $1.big_keyed")
    [ "$n" -eq "$records" ] || fail "keyed: $1.big_keyed holds $n rows of $records"
    sum=$("${client[@]}" -N -e "CHECKSUM TABLE $1.big_keyed" | cut -f2)
    [ "$sum" = "$keyed_sum" ] || fail "keyed: $1.big_keyed differs from the first direct table"
    keys=$("${client[@]}" -N -e "SELECT GROUP_CONCAT(INDEX_NAME, NON_UNIQUE, COMMENT ORDER BY INDEX_NAME)
      FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '$1' AND TABLE_NAME = 'big_keyed'")
    [ "$keys" = "CITY1,CODE0,NAME1" ] || fail "keyed: $1.big_keyed has the keys $keys"
  }
  keyed_run
  keyed_sum=$("${client[@]}" -N -e "CHECKSUM TABLE bench_keyed.big_keyed" | cut -f2)
  keyed_rows=$(realpath "$out")/bench_keyed_rows.tsv
  rm -f "$keyed_rows"
  "${client[@]}" -e "SELECT * FROM bench_keyed.big_keyed INTO OUTFILE '$keyed_rows'"
  for ((run = 1; run <= repeats; run++)); do
    keyed_run
    keep keyed
    check_keyed bench_keyed
    "${client[@]}" -e 'DROP DATABASE IF EXISTS bench_keyed_load; CREATE DATABASE bench_keyed_load;
      CREATE TABLE bench_keyed_load.big_keyed LIKE bench_keyed.big_keyed'
    read -r wall cpu srv < <(measure /dev/null "$out/keyed-load.log" "${client[@]}" --local-infile=1 bench_keyed_load \
      -e "LOAD DATA LOCAL INFILE '$keyed_rows' INTO TABLE big_keyed") ||
      fail "keyed: LOAD DATA failed: $(head -c 2000 "$out/keyed-load.log")"
    keep keyed_load
    check_keyed bench_keyed_load
  done
  echo "a keyed table (UNIQUE key and two plain keys from its index file), $records records, $table_engine:"
  line keyed "direct (tbmconv)"
  line keyed_load "LOAD DATA into the keyed table"
  awk -v d="${best[keyed]}" -v l="${best[keyed_load]}" -v g="$keyed_goal_ratio" 'BEGIN {
    ratio = d / l
    printf "  ratio direct/LOAD DATA %.2f (goal <= %.2f: %s)\n", ratio, g, ratio <= g ? "met" : "MISSED" }'
fi

if [ "$with_cluster" = 1 ]; then
  # shellcheck source=scripts/test-cluster.sh
  source scripts/test-cluster.sh start >/dev/null || fail "the test cluster did not start"
  trap 'scripts/test-cluster.sh stop; scripts/test-server.sh stop' EXIT
  export MYSQL_PWD=$TBM_TEST_CLUSTER_PASSWORD
  read -r -a cluster_ports <<<"$TBM_TEST_CLUSTER_PORTS"
  node1=(mariadb --no-defaults --host=127.0.0.1 --port="${cluster_ports[0]}" --user="$TBM_TEST_CLUSTER_USER")
  node3=(mariadb --no-defaults --host=127.0.0.1 --port="${cluster_ports[2]}" --user="$TBM_TEST_CLUSTER_USER")
  check_cluster_table() {  # $1: database; on the third node, once it applied every write
    local n sum
    n=$("${node3[@]}" -N -e "SET SESSION wsrep_sync_wait=15; SELECT COUNT(*) FROM $1.big_dbase3")
    [ "$n" -eq "$records" ] || fail "cluster: $1.big_dbase3 holds $n rows of $records on node 3"
    sum=$("${node3[@]}" -N -e "CHECKSUM TABLE $1.big_dbase3" | cut -f2)
    [ -z "${cluster_sum:-}" ] && cluster_sum=$sum
    [ "$sum" = "$cluster_sum" ] || fail "cluster: $1.big_dbase3 differs on node 3 ($sum, $cluster_sum)"
  }
  cluster_best_direct="" cluster_best_load=""
  for ((run = 1; run <= repeats; run++)); do
    "${node1[@]}" -e 'DROP DATABASE IF EXISTS bench_cluster'
    start=$(date +%s.%N)
    build/tbmconv --src="$src" --dest=bench_cluster --mysqlh="$TBM_TEST_CLUSTER_HOSTS" \
      --mysqlu="$TBM_TEST_CLUSTER_USER" --engine=InnoDB >"$out/cluster-direct.log" 2>&1 ||
      fail "cluster: direct conversion failed: $(head -c 2000 "$out/cluster-direct.log")"
    end=$(date +%s.%N)
    ! grep -q '^Error:\|^Internal error:' "$out/cluster-direct.log" ||
      fail "cluster: the direct conversion reported errors: $(grep -m3 -A1 'rror:' "$out/cluster-direct.log")"
    cluster_best_direct=$(lesser "$cluster_best_direct" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    check_cluster_table bench_cluster

    "${node1[@]}" -e 'DROP DATABASE IF EXISTS bench_cluster_load; CREATE DATABASE bench_cluster_load;
      CREATE TABLE bench_cluster_load.big_dbase3 LIKE bench_cluster.big_dbase3'
    start=$(date +%s.%N)
    "${node1[@]}" --local-infile=1 bench_cluster_load \
      -e "LOAD DATA LOCAL INFILE '$rows_file' INTO TABLE big_dbase3" >"$out/cluster-load.log" 2>&1 ||
      fail "cluster: LOAD DATA failed: $(head -c 2000 "$out/cluster-load.log")"
    end=$(date +%s.%N)
    cluster_best_load=$(lesser "$cluster_best_load" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    check_cluster_table bench_cluster_load
  done
  echo "onto a three-node Galera cluster (InnoDB, host list of the three nodes), best of $repeats:"
  awk -v n="$records" -v d="$cluster_best_direct" -v l="$cluster_best_load" -v g="$cluster_goal_ratio" 'BEGIN {
    printf "  %-32s %8.3f s  %9.0f records/s\n", "direct (tbmconv)", d, n / d
    printf "  %-32s %8.3f s  %9.0f records/s\n", "LOAD DATA LOCAL INFILE", l, n / l
    ratio = d / l
    printf "  ratio direct/LOAD DATA %.2f (goal <= %.2f: %s)\n", ratio, g, ratio <= g ? "met" : "MISSED" }'
fi
