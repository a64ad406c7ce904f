#include "mysql/sql_cluster.h"

#include <cstdlib>

#include "mysql/sql_engine.h"
#include "udb/udb_name.h"

namespace {

std::string_view value_of(const sql_server_values& values, std::string_view name) {
    const auto it = values.find(name);
    return it != values.end() ? std::string_view(it->second) : std::string_view();
}

bool is_on(std::string_view value) { return udb_names_equal(value, "ON") || value == "1"; }

// Whether the comma-separated flag list holds `flag` (any letter case).
bool has_flag(std::string_view list, std::string_view flag) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (udb_names_equal(list.substr(0, comma), flag)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

std::uint64_t number_of(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
    return end != copy.c_str() && *end == '\0' ? value : 0;
}

}  // namespace

bool sql_cluster_state::replicates(std::string_view table_engine) const {
    if (!b_node) return true;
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
    state.b_node = is_on(value_of(variables, "wsrep_on")) && !provider.empty() && !udb_names_equal(provider, "none");
    if (!state.b_node) return state;
    const std::string_view mode = value_of(variables, "wsrep_mode");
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
