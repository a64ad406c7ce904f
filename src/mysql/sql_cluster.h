#pragma once
// What a server says about the Galera cluster it belongs to, read once per connection by the
// engine: whether it is a node at all, which table engines the cluster copies to every node,
// whether it insists on primary keys, how large one transaction may be, and which cluster and
// state the node is in (the engine's failover compares them before it resumes elsewhere).
#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

// A server's variables or status values by name (names as the server gives them, lower case).
using sql_server_values = std::map<std::string, std::string, std::less<>>;

// The wsrep_mode flags that change what this program may send.
constexpr std::string_view sql_wsrep_mode_required_primary_key = "REQUIRED_PRIMARY_KEY";
constexpr std::string_view sql_wsrep_mode_replicate_myisam = "REPLICATE_MYISAM";
constexpr std::string_view sql_wsrep_mode_replicate_aria = "REPLICATE_ARIA";
// The node takes writes and applies them in the cluster's order.
constexpr std::string_view sql_wsrep_synced = "Synced";
// The node's part of the cluster holds a majority and may take writes.
constexpr std::string_view sql_wsrep_primary = "Primary";

struct sql_cluster_state {
    // The server replicates through a Galera provider (wsrep_on and a provider loaded).
    bool b_node = false;
    // wsrep_cluster_state_uuid: the same on every node of one cluster, whatever node answers.
    std::string state_uuid;
    std::uint32_t size = 0;
    // wsrep_cluster_status ("Primary" when the node may take writes).
    std::string status;
    // wsrep_local_state_comment ("Synced", "Donor/Desynced", "Joining" ...).
    std::string local_state;
    bool b_replicates_myisam = false;
    bool b_replicates_aria = false;
    bool b_requires_primary_key = false;
    // wsrep_max_ws_size: the most bytes one transaction's changes may take; 0 when not told.
    std::uint64_t max_write_set = 0;

    // The node may take writes now: part of the primary component, and synced.
    bool is_ready() const { return b_node && status == sql_wsrep_primary && local_state == sql_wsrep_synced; }
    // Rows of a table in `table_engine` (any letter case) reach every node of the cluster.
    // Every engine does on a server that is no node.
    bool replicates(std::string_view table_engine) const;
    // "wsrep: a node of 3 (state <uuid>, Primary, Synced), replicates InnoDB ..." for the trace.
    std::string describe() const;
};

// The cluster state from the server's variables (SHOW VARIABLES LIKE 'wsrep%') and status
// values (SHOW STATUS LIKE 'wsrep%'). A server without them (no Galera, or a MySQL older than
// the cluster) is no node. Older MariaDB releases name MyISAM's replication in a variable of
// its own (wsrep_replicate_myisam) rather than in wsrep_mode; both are understood.
sql_cluster_state sql_read_cluster_state(const sql_server_values& variables, const sql_server_values& status);

// One server of the host option: a name or address and its port.
struct sql_host {
    std::string name;
    unsigned int port = 0;
    // "name:port", an IPv6 address in brackets: how messages name the host.
    std::string text() const;
};

// The host option: one host, or several separated by commas, each with an optional ":port"
// (an IPv6 address with a port in brackets: "[::1]:3307"); hosts without one take
// `default_port`. A single host without a port is taken whole, as the client library takes it
// (an IPv6 address without brackets included). Nothing for an empty entry, an empty or
// unclosed bracket, or a port that is not a number from 1 to 65535.
std::optional<std::vector<sql_host>> sql_parse_hosts(std::string_view text, unsigned int default_port);
