# Sourced by the benchmarks that convert the generated dBase III table onto a throwaway server.
#
#   bench_server_table <records> <name>
#
# Builds tbmconv and the table generator (build/, RelWithDebInfo), generates the table at
# <records> records once (build/bench-data/<records>, shared by the benchmarks), gives it a
# folder of its own, $dir/<name>-src (hard links: tbmconv converts every table of a folder),
# and $dir/<name>-out for outputs; empties the settings and the trace, so nothing of the
# user's changes what is measured; starts a throwaway server through scripts/test-server.sh,
# stopped when the script ends, also when it fails. Sets: data, dir, src, out, client (the
# mariadb client as the test user, its password in the environment rather than the process
# list) and server_pid. The caller defines fail() first. Also defines server_cpu, measure and
# lesser (below) for the timings.
bench_server_table() {
  local records=$1 name=$2
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_BENCH=ON >/dev/null
  cmake --build build --target gen_tables tbmconv -j "$(nproc)"
  data=build/bench-data
  dir=$data/$records
  if [ ! -f "$dir/big_dbase3.dbt" ]; then
    build/bench/gen_tables "$dir" "$records"
  fi
  src=$dir/$name-src
  out=$dir/$name-out
  mkdir -p "$src" "$out"
  local ext
  for ext in dbf dbt; do
    ln -f "$dir/big_dbase3.$ext" "$src/big_dbase3.$ext" 2>/dev/null || cp -f "$dir/big_dbase3.$ext" "$src/"
  done
  export XDG_CONFIG_HOME=$data/empty-config
  mkdir -p "$XDG_CONFIG_HOME"
  unset TBM_TRACE
  # shellcheck source=scripts/test-server.sh
  source scripts/test-server.sh start >/dev/null || fail "the test server did not start"
  trap 'scripts/test-server.sh stop' EXIT
  export MYSQL_PWD=$TBM_TEST_MYSQL_PASSWORD
  client=(mariadb --no-defaults --host="$TBM_TEST_MYSQL_HOST" --port="$TBM_TEST_MYSQL_PORT"
          --user="$TBM_TEST_MYSQL_USER")
  server_pid=$TBM_TEST_MYSQL_PID
}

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
