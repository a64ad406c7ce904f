#!/usr/bin/env bash
# A throwaway MariaDB server for the tests: a fresh data folder under the temporary folder, a
# free loopback port, a user and password made for the run. Never port 3306, never the
# system socket, never the system configuration (--no-defaults comes first everywhere).
#
#   source scripts/test-server.sh start   # starts it and exports the TBM_TEST_MYSQL_* settings
#   scripts/test-server.sh stop           # stops the server those settings name, removes its folder
#
# Exported: TBM_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD, _SOCKET, _DIR, _PID, and
# TBM_TEST_MYSQL_ADMIN, a command prefix for the mariadb client as administrator (socket).

tbm_server_fail() {
  echo "test-server: $*" >&2
  if [ -n "${TBM_TEST_MYSQL_DIR:-}" ] && [ -f "$TBM_TEST_MYSQL_DIR/error.log" ]; then
    tail -n 20 "$TBM_TEST_MYSQL_DIR/error.log" >&2
  fi
  return 1
}

tbm_server_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

tbm_server_start() {
  local dir port user password admin
  command -v mariadbd >/dev/null 2>&1 || [ -x /usr/sbin/mariadbd ] || {
    tbm_server_fail "mariadbd is not installed (run scripts/setup.sh)"; return 1; }
  dir=$(mktemp -d /tmp/tbmsrv.XXXXXX) || return 1
  export TBM_TEST_MYSQL_DIR="$dir"
  port=$(tbm_server_free_port) || { tbm_server_fail "no free port"; return 1; }
  user="tbm_test"
  password="pw_$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/data" \
    --auth-root-authentication-method=socket >"$dir/install.log" 2>&1 ||
    { tbm_server_fail "mariadb-install-db failed (see $dir/install.log)"; return 1; }
  # Standard streams go to files: a caller capturing this script's output must not wait on the server.
  PATH="/usr/sbin:$PATH" mariadbd --no-defaults --user="$(id -un)" --datadir="$dir/data" \
    --socket="$dir/s" --pid-file="$dir/pid" --log-error="$dir/error.log" --tmpdir="$dir" \
    --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --innodb-buffer-pool-size=64M --max-allowed-packet=64M \
    </dev/null >"$dir/stdout.log" 2>&1 &
  export TBM_TEST_MYSQL_PID=$!
  admin="mariadb --no-defaults --socket=$dir/s --user=$(id -un)"
  for _ in $(seq 1 200); do
    if $admin -e "SELECT 1" >/dev/null 2>&1; then break; fi
    if ! kill -0 "$TBM_TEST_MYSQL_PID" 2>/dev/null; then tbm_server_fail "the server exited at start"; return 1; fi
    sleep 0.1
  done
  $admin -e "SELECT 1" >/dev/null 2>&1 || { tbm_server_fail "the server does not answer"; return 1; }
  $admin -e "CREATE USER '$user'@'%' IDENTIFIED BY '$password';
             CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
             GRANT ALL PRIVILEGES ON *.* TO '$user'@'%';
             GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost';" ||
    { tbm_server_fail "cannot create the test user"; return 1; }
  export TBM_TEST_MYSQL_HOST=127.0.0.1 TBM_TEST_MYSQL_PORT="$port" TBM_TEST_MYSQL_USER="$user"
  export TBM_TEST_MYSQL_PASSWORD="$password" TBM_TEST_MYSQL_SOCKET="$dir/s" TBM_TEST_MYSQL_ADMIN="$admin"
  echo "test-server: MariaDB $($admin -N -e 'SELECT VERSION()') on 127.0.0.1:$port (folder $dir)"
}

tbm_server_stop() {
  local dir=${TBM_TEST_MYSQL_DIR:-} pid=${TBM_TEST_MYSQL_PID:-}
  [ -n "$pid" ] || { [ -n "$dir" ] && [ -f "$dir/pid" ] && pid=$(cat "$dir/pid"); }
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    # An exited server can linger as a zombie: look at its state, not only its existence.
    for _ in $(seq 1 100); do
      state=$(ps -o stat= -p "$pid" 2>/dev/null | tr -d ' ')
      case "$state" in ""|Z*) break ;; esac
      sleep 0.1
    done
    state=$(ps -o stat= -p "$pid" 2>/dev/null | tr -d ' ')
    case "$state" in ""|Z*) ;; *) kill -9 "$pid" 2>/dev/null ;; esac
  fi
  case "$dir" in /tmp/tbmsrv.*) rm -rf "$dir" ;; esac
  unset TBM_TEST_MYSQL_HOST TBM_TEST_MYSQL_PORT TBM_TEST_MYSQL_USER TBM_TEST_MYSQL_PASSWORD \
        TBM_TEST_MYSQL_SOCKET TBM_TEST_MYSQL_ADMIN TBM_TEST_MYSQL_DIR TBM_TEST_MYSQL_PID
  return 0
}

case "${1:-}" in
  start) tbm_server_start ;;
  stop) tbm_server_stop ;;
  *) echo "usage: source $0 start | $0 stop" >&2; false ;;
esac
