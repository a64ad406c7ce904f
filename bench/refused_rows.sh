#!/usr/bin/env bash
# Merging records that a unique key refuses: the default rows per INSERT against --rows=1.
#
# Builds tbmconv and the table generator (build/, RelWithDebInfo), generates the dBase III table
# at TBM_BENCH_RECORDS records (default 10000; build/bench-data/<records>, shared with the other
# benchmarks), starts a throwaway server through scripts/test-server.sh, converts the table once
# per table engine (TBM_BENCH_ENGINES, default "MyISAM InnoDB") and gives it a unique key on ID.
# Then, for each share of refused records (TBM_BENCH_SHARES in percent, default "100 50 10 1":
# the rows whose ID is not a multiple of 100/share are deleted first, outside the timing, so the
# merge refuses the others), it merges the same table again (--mode=3) with the default rows per
# statement and with --rows=1, alternating, TBM_BENCH_REPEATS times (default 3), and prints the
# best wall time of each and their ratio (goal: at most 2.0). A figure counts only when the run
# ended with status 0, reported exactly the refused records and left every record in the table.
# The server is stopped when the script ends, also when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

records=${TBM_BENCH_RECORDS:-10000}
repeats=${TBM_BENCH_REPEATS:-3}
read -r -a engines <<<"${TBM_BENCH_ENGINES:-MyISAM InnoDB}"
read -r -a shares <<<"${TBM_BENCH_SHARES:-100 50 10 1}"
goal_ratio=2.0
fail() { echo "refused rows benchmark: $*" >&2; exit 1; }

# shellcheck source=scripts/bench-server-table.sh
source scripts/bench-server-table.sh
bench_server_table "$records" refused
db=bench_refused
table=$db.big_dbase3

convert() {  # $1: log file, then extra options; prints the wall time in seconds
  local log=$1 start end status=0
  shift
  start=$(date +%s.%N)
  build/tbmconv --src="$src" --dest="$db" --mysqlh="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT" \
    --mysqlu="$TBM_TEST_MYSQL_USER" "$@" >"$log" 2>&1 || status=$?
  end=$(date +%s.%N)
  [ "$status" -eq 0 ] || fail "tbmconv $* ended with status $status: $(head -c 2000 "$log")"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
lesser() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

printf '%-7s %6s %9s %9s %7s\n' engine refused default rows=1 ratio
worst=0
for engine in "${engines[@]}"; do
  "${client[@]}" -e "DROP DATABASE IF EXISTS $db"
  convert "$out/create.log" --engine="$engine" >/dev/null
  ! grep -q '^Error:' "$out/create.log" || fail "the first conversion reported errors: $(head -c 2000 "$out/create.log")"
  total=$("${client[@]}" -N -e "SELECT COUNT(*) FROM $table")
  "${client[@]}" -e "ALTER TABLE $table ADD UNIQUE (ID)"
  for share in "${shares[@]}"; do
    every=$((100 / share))
    refused=$("${client[@]}" -N -e "SELECT COUNT(*) FROM $table WHERE ID % $every = 0")
    declare -A best=()
    for ((run = 1; run <= repeats; run++)); do
      for mode in default rows1; do
        "${client[@]}" -e "DELETE FROM $table WHERE ID % $every <> 0"
        options=(--mode=3)
        [ "$mode" = rows1 ] && options+=(--rows=1)
        log=$out/merge-$engine-$share-$mode.log
        wall=$(convert "$log" "${options[@]}")
        reported=$(grep -c '^Error:' "$log" || true)
        [ "$reported" -eq "$refused" ] || fail "$engine $share% $mode: $reported records reported, $refused refused"
        n=$("${client[@]}" -N -e "SELECT COUNT(*) FROM $table")
        [ "$n" -eq "$total" ] || fail "$engine $share% $mode: the table holds $n rows of $total"
        best[$mode]=$(lesser "${best[$mode]:-}" "$wall")
      done
    done
    ratio=$(awk -v a="${best[default]}" -v b="${best[rows1]}" 'BEGIN { printf "%.2f", a / b }')
    printf '%-7s %5s%% %8ss %8ss %7s\n' "$engine" "$share" "${best[default]}" "${best[rows1]}" "$ratio"
    worst=$(awk -v a="$worst" -v b="$ratio" 'BEGIN { print (b > a) ? b : a }')
  done
done
"${client[@]}" -e "DROP DATABASE IF EXISTS $db"
echo "worst ratio $worst (goal: at most $goal_ratio)"
awk -v a="$worst" -v g="$goal_ratio" 'BEGIN { exit !(a <= g) }' || fail "the goal is missed"
