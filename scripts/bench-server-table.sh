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
# list) and server_pid. The caller defines fail() first.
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
