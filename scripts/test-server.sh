#!/usr/bin/env bash
# A throwaway MariaDB server for the tests: a fresh data folder under the temporary folder, a
# free loopback port, a user and password made for the run. Never port 3306, never the
# system socket, never the system configuration (--no-defaults comes first everywhere).
#
#   source scripts/test-server.sh start      # starts it and exports the TBM_TEST_MYSQL_* settings
#   source scripts/test-server.sh start tls  # the same, the server also offering TLS
#   scripts/test-server.sh stop              # stops the server those settings name, removes its folder
#
# Exported: TBM_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD, _SOCKET, _DIR, _PID, and
# TBM_TEST_MYSQL_ADMIN, a command prefix for the mariadb client as administrator (socket).
# In TLS mode a certificate authority and a server certificate for 127.0.0.1 are made with
# openssl for this run only, and TBM_TEST_MYSQL_SSL_CA names the authority's certificate;
# TBM_TEST_MYSQL_SSL_OTHER_CA names a second authority that did not sign the server's.

source "$(dirname "${BASH_SOURCE[0]}")/test-ports.sh"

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
    port=$(tbm_port_candidate)
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Makes, in folder $1, a certificate authority (ca.pem), a server key and certificate signed by
# it for 127.0.0.1 and localhost (server-key.pem, server.pem), and an unrelated second
# authority (other-ca.pem). Short-lived: they exist for one run of the tests.
tbm_server_make_certificates() {
  local tls=$1
  command -v openssl >/dev/null 2>&1 || { tbm_server_fail "openssl is not installed (run scripts/setup.sh)"; return 1; }
  mkdir -p "$tls" || return 1
  (
    cd "$tls" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tbm test CA" \
      -keyout ca-key.pem -out ca.pem &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tbm other CA" \
      -keyout other-ca-key.pem -out other-ca.pem &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server-key.pem -out server.csr &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem
  ) >"$tls/openssl.log" 2>&1 || { tbm_server_fail "cannot make the TLS certificates (see $tls/openssl.log)"; return 1; }
}

tbm_server_start() {
  local mode=${1:-} dir port user password admin
  local tls_args=()
  case "$mode" in ""|tls) ;; *) tbm_server_fail "unknown mode '$mode' (expected: tls)"; return 1 ;; esac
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
  if [ "$mode" = tls ]; then
    tbm_server_make_certificates "$dir/tls" || return 1
    tls_args=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server-key.pem")
  fi
  # Standard streams go to files: a caller capturing this script's output must not wait on the server.
  PATH="/usr/sbin:$PATH" mariadbd --no-defaults --user="$(id -un)" --datadir="$dir/data" \
    --socket="$dir/s" --pid-file="$dir/pid" --log-error="$dir/error.log" --tmpdir="$dir" \
    --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --innodb-buffer-pool-size=64M --max-allowed-packet=64M "${tls_args[@]}" \
    </dev/null >"$dir/stdout.log" 2>&1 &
  export TBM_TEST_MYSQL_PID=$!
  admin="mariadb --no-defaults --socket=$dir/s --user=$(id -un)"
  # A loaded machine (sanitizer builds running tests in parallel) can take many seconds.
  for _ in $(seq 1 600); do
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
  if [ "$mode" = tls ]; then
    export TBM_TEST_MYSQL_SSL_CA="$dir/tls/ca.pem" TBM_TEST_MYSQL_SSL_OTHER_CA="$dir/tls/other-ca.pem"
  fi
  echo "test-server: MariaDB $($admin -N -e 'SELECT VERSION()') on 127.0.0.1:$port${mode:+ ($mode)} (folder $dir)"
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
        TBM_TEST_MYSQL_SOCKET TBM_TEST_MYSQL_ADMIN TBM_TEST_MYSQL_DIR TBM_TEST_MYSQL_PID \
        TBM_TEST_MYSQL_SSL_CA TBM_TEST_MYSQL_SSL_OTHER_CA
  return 0
}

case "${1:-}" in
  start) tbm_server_start "${2:-}" ;;
  stop) tbm_server_stop ;;
  *) echo "usage: source $0 start [tls] | $0 stop" >&2; false ;;
esac
