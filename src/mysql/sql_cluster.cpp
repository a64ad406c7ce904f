/*
 * Reads a Galera node's replication facts from the server's wsrep variables and status values, and
 * splits the host option into hosts with ports. sql_read_cluster_state fills a sql_cluster_state
 * past b_node only when the server is a node, and replicates and describe then answer from those
 * fields alone. sql_parse_hosts keeps a single plain name whole; any other text goes entry by
 * entry through parse_host, and one bad entry refuses the whole option.
 */
#include "mysql/sql_cluster.h"

#include <cstdlib>

#include "mysql/sql_engine.h"
#include "udb/udb_name.h"

namespace {

// An absent name gives an empty view, so a missing variable reads as off, as no flags, or as 0.
std::string_view value_of(const sql_server_values& values, std::string_view name) {
    const auto it = values.find(name);
    return it != values.end() ? std::string_view(it->second) : std::string_view();
}

// "ON" in any letter case, or "1"; anything else, the empty view included, is off.
bool is_on(std::string_view value) { return udb_names_equal(value, "ON") || value == "1"; }

// Whether the comma-separated flag list holds `flag` (any letter case).
bool has_flag(std::string_view list, std::string_view flag) {
    // Example: list "A,REPLICATE_ARIA" with flag "REPLICATE_ARIA": "A" fails, its prefix is
    // removed, then the last entry (no comma, so substr takes the rest) matches. Spaces around
    // entries are not trimmed.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (udb_names_equal(list.substr(0, comma), flag)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Copied so strtoull sees a terminated string; text that is empty or has anything after its
// digits, such as "16M", gives 0.
std::uint64_t number_of(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
    return end != copy.c_str() && *end == '\0' ? value : 0;
}

}  // namespace

bool sql_cluster_state::replicates(std::string_view table_engine) const {
    // A server that is no node is the only copy there is, so any engine counts as replicated.
    if (!b_node) return true;
    // On a node InnoDB always replicates, MyISAM and Aria only with their flag set, and any other
    // engine never.
    if (udb_names_equal(table_engine, sql_engine_innodb)) return true;
    if (udb_names_equal(table_engine, sql_engine_myisam)) return b_replicates_myisam;
    if (udb_names_equal(table_engine, sql_engine_aria)) return b_replicates_aria;
    return false;
}

std::string sql_cluster_state::describe() const {
    if (!b_node) return "wsrep: not a cluster node";
    std::string text = "wsrep: a node of " + std::to_string(size) + " (state " + state_uuid + ", " + status + ", " +
                       local_state + "), replicates InnoDB";
    if (b_replicates_myisam) text += ", MyISAM";
    if (b_replicates_aria) text += ", Aria";
    if (b_requires_primary_key) text += ", requires primary keys";
    text += ", write sets up to " + std::to_string(max_write_set) + " bytes";
    return text;
}

sql_cluster_state sql_read_cluster_state(const sql_server_values& variables, const sql_server_values& status) {
    sql_cluster_state state;
    const std::string_view provider = value_of(variables, "wsrep_provider");
    // All three are needed: wsrep_on on, a provider named, and that provider not "none"; otherwise
    // every other field keeps its default.
    state.b_node = is_on(value_of(variables, "wsrep_on")) && !provider.empty() && !udb_names_equal(provider, "none");
    if (!state.b_node) return state;
    const std::string_view mode = value_of(variables, "wsrep_mode");
    // Either the wsrep_mode flag or the older wsrep_replicate_myisam variable turns MyISAM
    // replication on.
    state.b_replicates_myisam =
        has_flag(mode, sql_wsrep_mode_replicate_myisam) || is_on(value_of(variables, "wsrep_replicate_myisam"));
    state.b_replicates_aria = has_flag(mode, sql_wsrep_mode_replicate_aria);
    state.b_requires_primary_key = has_flag(mode, sql_wsrep_mode_required_primary_key);
    state.max_write_set = number_of(value_of(variables, "wsrep_max_ws_size"));
    state.state_uuid = value_of(status, "wsrep_cluster_state_uuid");
    state.size = static_cast<std::uint32_t>(number_of(value_of(status, "wsrep_cluster_size")));
    state.status = value_of(status, "wsrep_cluster_status");
    state.local_state = value_of(status, "wsrep_local_state_comment");
    return state;
}

std::string sql_host::text() const {
    // Any colon in the name marks an IPv6 address, bracketed so the port's colon stays apart:
    // "::1" with port 3307 gives "[::1]:3307".
    const bool b_v6 = name.find(':') != std::string::npos;
    return (b_v6 ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

namespace {

constexpr unsigned long max_port = 65535;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<unsigned int> parse_port(std::string_view text) {
    // At most five digits are let into the loop, so value cannot overflow; "65536" passes that
    // length check but fails the range check below.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > max_port) return std::nullopt;
    return static_cast<unsigned int>(value);
}

std::optional<sql_host> parse_host(std::string_view entry, unsigned int default_port) {
    entry = trimmed(entry);
    if (entry.empty()) return std::nullopt;
    sql_host host;
    host.port = default_port;
    // Bracketed form: the name lies between the brackets, "[]" (close at 1) is refused, and only
    // nothing or ":port" may follow.
    if (entry.front() == '[') {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        host.name = std::string(entry.substr(1, close - 1));
        const std::string_view rest = entry.substr(close + 1);
        if (rest.empty()) return host;
        if (rest.front() != ':') return std::nullopt;
        const auto port = parse_port(rest.substr(1));
        if (!port) return std::nullopt;
        host.port = *port;
        return host;
    }
    const std::size_t colon = entry.find(':');
    // More than one colon without brackets: an IPv6 address, without a port.
    if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
        host.name = std::string(entry);
        return host;
    }
    // ":3306" has no name before its colon and is refused.
    if (colon == 0) return std::nullopt;
    const auto port = parse_port(entry.substr(colon + 1));
    if (!port) return std::nullopt;
    host.name = std::string(entry.substr(0, colon));
    host.port = *port;
    return host;
}

}  // namespace

std::optional<std::vector<sql_host>> sql_parse_hosts(std::string_view text, unsigned int default_port) {
    std::vector<sql_host> hosts;
    if (text.find(',') == std::string_view::npos && text.find(':') == std::string_view::npos &&
        text.find('[') == std::string_view::npos) {
        // One plain name, even an empty one (the client library's default host): as it always was.
        hosts.push_back({std::string(text), default_port});
        return hosts;
    }
    // Example: "db1,db2:3307" gives db1 on default_port and db2 on 3307; an empty piece, as in
    // "a,,b" or a trailing comma, refuses the whole option.
    while (true) {
        const std::size_t comma = text.find(',');
        const auto host = parse_host(text.substr(0, comma), default_port);
        if (!host) return std::nullopt;
        hosts.push_back(*host);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return hosts;
}
