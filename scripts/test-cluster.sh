#!/usr/bin/env bash
# A throwaway three-node MariaDB Galera cluster for the cluster tests: fresh data folders under
# the temporary folder, free loopback ports for every node's client, group, incremental and
# state-transfer traffic, a user and password made for the run. Never port 3306, never the
# system socket, never the system configuration (--no-defaults comes first everywhere).
#
#   source scripts/test-cluster.sh start   # starts the three nodes, exports TBM_TEST_CLUSTER_*
#   scripts/test-cluster.sh stop           # stops the nodes those settings name, removes the folder
#
# Exported: TBM_TEST_CLUSTER_HOSTS (the three nodes as 127.0.0.1:port, comma-separated),
# TBM_TEST_CLUSTER_PORTS (the client ports, blank-separated), TBM_TEST_CLUSTER_USER,
# TBM_TEST_CLUSTER_PASSWORD and TBM_TEST_CLUSTER_DIR. Node N lives in $TBM_TEST_CLUSTER_DIR/nodeN:
# its socket is "s", its process id is in "pid", and "start" starts it again after a test has
# killed it (it rejoins the running cluster with a whole state transfer and returns once the
# node is synced).

source "$(dirname "${BASH_SOURCE[0]}")/test-ports.sh"

tbm_cluster_fail() {
  echo "test-cluster: $*" >&2
  local log
  for log in "${TBM_TEST_CLUSTER_DIR:-/nonexistent}"/node*/error.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
  done
  return 1
}

# Distinct free loopback ports: the node's ports must not collide with each other either.
tbm_cluster_free_ports() {
  local count=$1 port taken=" " found=0
  for _ in $(seq 1 500); do
    port=$(tbm_port_candidate)
    case "$taken" in *" $port "*) continue ;; esac
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      taken="$taken$port "
      found=$((found + 1))
      [ "$found" -eq "$count" ] && { echo "$taken"; return 0; }
    fi
  done
  return 1
}

# Writes the node's own start script: the command line is the same for the first start and for
# a restart, except that only the very first node's first start founds the cluster.
tbm_cluster_write_node() {
  local n=$1 dir=$2 port=$3 gcomm=$4 ist=$5 sst=$6 peers=$7 me
  me=$(id -un)
  cat >"$dir/start" <<EOF
#!/usr/bin/env bash
# Starts node $n of the test cluster ("\$1" = new: it founds the cluster) and waits until it is synced.
extra=()
[ "\${1:-}" = new ] && extra=(--wsrep-new-cluster)
# A joining node takes a whole state transfer into an empty folder: the transfer's rsync daemon
# runs as an unprivileged user and could change neither files nor folders the node made before.
[ "\${1:-}" = new ] || rm -rf "$dir/data"
mkdir -p "$dir/data"
chmod -R a+rwX "$dir"
PATH="/usr/sbin:\$PATH" mariadbd --no-defaults --user=$me --datadir="$dir/data" \\
  --socket="$dir/s" --pid-file="$dir/pid" --log-error="$dir/error.log" --tmpdir="$dir" \\
  --port=$port --bind-address=127.0.0.1 --skip-name-resolve \\
  --innodb-buffer-pool-size=64M --max-allowed-packet=64M \\
  --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB \\
  --wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so --wsrep-cluster-name=tbm_test \\
  --wsrep-cluster-address=gcomm://$peers --wsrep-node-address=127.0.0.1 \\
  --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$gcomm;ist.recv_addr=127.0.0.1:$ist;gcache.size=64M" \\
  --wsrep-sst-method=rsync --wsrep-sst-receive-address=127.0.0.1:$sst "\${extra[@]}" \\
  </dev/null >>"$dir/stdout.log" 2>&1 &
pid=\$!
for _ in \$(seq 1 1200); do
  state=\$(mariadb --no-defaults --socket="$dir/s" --user=$me -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)
  [ "\$state" = Synced ] && { echo \$pid >"$dir/pid.start"; exit 0; }
  kill -0 \$pid 2>/dev/null || { echo "node $n exited at start" >&2; exit 1; }
  sleep 0.1
done
echo "node $n is not synced" >&2
exit 1
EOF
  chmod +x "$dir/start"
}

tbm_cluster_start_once() {
  local dir ports p user password admin peers n i
  command -v mariadbd >/dev/null 2>&1 || [ -x /usr/sbin/mariadbd ] || {
    tbm_cluster_fail "mariadbd is not installed (run scripts/setup.sh)"; return 1; }
  [ -f /usr/lib/galera/libgalera_smm.so ] || { tbm_cluster_fail "galera-4 is not installed (run scripts/setup.sh)"; return 1; }
  command -v rsync >/dev/null 2>&1 || { tbm_cluster_fail "rsync is not installed (run scripts/setup.sh)"; return 1; }
  dir=$(mktemp -d /tmp/tbmclu.XXXXXX) || return 1
  export TBM_TEST_CLUSTER_DIR="$dir"
  # Per node: client, group communication, incremental transfer, state transfer.
  ports=($(tbm_cluster_free_ports 12)) || { tbm_cluster_fail "no free ports"; return 1; }
  peers="127.0.0.1:${ports[1]},127.0.0.1:${ports[5]},127.0.0.1:${ports[9]}"
  for n in 1 2 3; do
    i=$(((n - 1) * 4))
    mkdir -p "$dir/node$n"
    # Only the founder needs system tables; the others take everything from it.
    if [ "$n" = 1 ]; then
      mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/node$n/data" \
        --auth-root-authentication-method=socket >"$dir/node$n/install.log" 2>&1 ||
        { tbm_cluster_fail "mariadb-install-db failed (see $dir/node$n/install.log)"; return 1; }
    fi
    tbm_cluster_write_node "$n" "$dir/node$n" "${ports[i]}" "${ports[i + 1]}" "${ports[i + 2]}" "${ports[i + 3]}" "$peers"
  done
  "$dir/node1/start" new || { tbm_cluster_fail "node 1 did not start"; return 1; }
  # Joiners one after the other: two state transfers from one donor at once can be refused.
  "$dir/node2/start" || { tbm_cluster_fail "node 2 did not join"; return 1; }
  "$dir/node3/start" || { tbm_cluster_fail "node 3 did not join"; return 1; }
  admin="mariadb --no-defaults --socket=$dir/node1/s --user=$(id -un)"
  [ "$($admin -N -e "SHOW STATUS LIKE 'wsrep_cluster_size'" | cut -f2)" = 3 ] ||
    { tbm_cluster_fail "the cluster does not have three nodes"; return 1; }
  user="tbm_test"
  password="pw_$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  # Accounts are replicated to every node with the statement.
  $admin -e "CREATE USER '$user'@'%' IDENTIFIED BY '$password';
             CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
             GRANT ALL PRIVILEGES ON *.* TO '$user'@'%';
             GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost';" ||
    { tbm_cluster_fail "cannot create the test user"; return 1; }
  export TBM_TEST_CLUSTER_HOSTS="127.0.0.1:${ports[0]},127.0.0.1:${ports[4]},127.0.0.1:${ports[8]}"
  export TBM_TEST_CLUSTER_PORTS="${ports[0]} ${ports[4]} ${ports[8]}"
  export TBM_TEST_CLUSTER_USER="$user" TBM_TEST_CLUSTER_PASSWORD="$password"
  echo "test-cluster: MariaDB $($admin -N -e 'SELECT VERSION()') cluster of 3 on $TBM_TEST_CLUSTER_HOSTS (folder $dir)"
}

# A node can still fail to join for reasons outside the tests (a port taken between the check
# and the bind): the whole cluster is made again on other ports, a few times.
tbm_cluster_start() {
  local try
  for try in 1 2 3; do
    tbm_cluster_start_once && return 0
    echo "test-cluster: start $try of 3 failed; starting again on other ports" >&2
    tbm_cluster_stop
  done
  return 1
}

tbm_cluster_stop_pid() {
  local pid=$1 state
  kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 300); do
    state=$(ps -o stat= -p "$pid" 2>/dev/null | tr -d ' ')
    case "$state" in ""|Z*) return 0 ;; esac
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
}

tbm_cluster_stop() {
  local dir=${TBM_TEST_CLUSTER_DIR:-} n pid
  if [ -n "$dir" ]; then
    # The joiners first: the last node standing leaves a clean state behind.
    for n in 3 2 1; do
      for f in "$dir/node$n/pid" "$dir/node$n/pid.start"; do
        [ -f "$f" ] && pid=$(cat "$f") && [ -n "$pid" ] && tbm_cluster_stop_pid "$pid"
      done
    done
  fi
  case "$dir" in /tmp/tbmclu.*) rm -rf "$dir" ;; esac
  unset TBM_TEST_CLUSTER_HOSTS TBM_TEST_CLUSTER_PORTS TBM_TEST_CLUSTER_USER TBM_TEST_CLUSTER_PASSWORD \
        TBM_TEST_CLUSTER_DIR
  return 0
}

case "${1:-}" in
  start) tbm_cluster_start ;;
  stop) tbm_cluster_stop ;;
  *) echo "usage: source $0 start | $0 stop" >&2; false ;;
esac
