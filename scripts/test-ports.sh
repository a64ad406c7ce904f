#!/usr/bin/env bash
# Sourced by test-server.sh and test-cluster.sh: a candidate loopback port for a throwaway
# server. Below the kernel's range of ephemeral ports, which any outgoing connection (a cluster
# node's own links among them) may take between the check that a port is free and the server's
# bind: a cluster node once failed to join with "Address already in use" on such a port.

tbm_port_candidate() {
  local low=32768 high
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  if [ "${low:-0}" -gt 12000 ]; then
    echo $((10000 + RANDOM % (low - 10000)))
  else
    # An unusual range: above it, if there is room, else anywhere.
    if [ "${high:-65535}" -lt 60000 ]; then echo $((high + 1 + RANDOM % (65535 - high))); else echo $((20000 + RANDOM % 30000)); fi
  fi
}
