/*
 * Tests two things: how sql_read_cluster_state turns a server's wsrep variables and status into a
 * cluster state, and how sql_parse_hosts reads a host list. The first group builds maps of
 * variables and status values with the helpers below and checks the result's replicates,
 * b_requires_primary_key, is_ready and describe. The second group parses host text with a default
 * port of 3306 and compares each resulting sql_host's name and port with a table of cases. It also
 * checks how sql_host::text prints a host.
 */
#include "mysql/sql_cluster.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The variables of a MariaDB 10.11 node as SHOW VARIABLES LIKE 'wsrep%' lists them (the ones
// that matter here), with wsrep_mode set to `mode`.
sql_server_values node_variables(const std::string& mode) {
    // Only wsrep_mode varies between callers. The 2147483647 here is the max_write_set that the
    // cluster-place test expects back unchanged.
    return {{"wsrep_on", "ON"},
            {"wsrep_provider", "/usr/lib/galera/libgalera_smm.so"},
            {"wsrep_mode", mode},
            {"wsrep_max_ws_size", "2147483647"}};
}

// The defaults, Primary and Synced, describe a node ready for writes. Tests pass another status or
// local state to make it not ready.
sql_server_values node_status(const std::string& status = "Primary", const std::string& local = "Synced") {
    return {{"wsrep_cluster_state_uuid", "a21f6d91-f6eb-11f1-92eb-abb3c49db847"},
            {"wsrep_cluster_size", "3"},
            {"wsrep_cluster_status", status},
            {"wsrep_local_state_comment", local}};
}

TEST(sql_read_cluster_state, which_engines_reach_every_node_by_the_servers_settings) {
    struct engine_case {
        const char* what;
        sql_server_values variables;
        bool b_node;
        bool b_myisam;
        bool b_aria;
        bool b_other;  // an engine neither replicates (MEMORY)
        bool b_primary_key;
    };
    // Fields follow the struct order: what, variables, b_node, then whether MyISAM, Aria and
    // MEMORY replicate, then b_requires_primary_key. For example, a server without a provider is
    // no node, so every engine counts as replicated. A node with an empty mode replicates InnoDB
    // alone.
    const engine_case cases[] = {
        {"a plain server lists no wsrep values", {}, false, true, true, true, false},
        {"the wsrep library is built in but switched off",
         {{"wsrep_on", "OFF"}, {"wsrep_provider", "none"}, {"wsrep_mode", ""}},
         false, true, true, true, false},
        {"switched on without a provider", {{"wsrep_on", "ON"}, {"wsrep_provider", "none"}}, false, true, true, true,
         false},
        {"a node of today's defaults", node_variables(""), true, false, false, false, false},
        {"a node replicating MyISAM and Aria", node_variables("REPLICATE_ARIA,REPLICATE_MYISAM"), true, true, true,
         false, false},
        {"flags in any letter case, among others", node_variables("strict_replication,required_primary_key"), true,
         false, false, false, true},
        {"a flag's name inside another is not the flag", node_variables("REPLICATE_MYISAMX"), true, false, false,
         false, false},
    };
    // Every case gives the same Primary, Synced status, so only the variables decide the outcome.
    // InnoDB must replicate in every case and in either letter case.
    for (const engine_case& c : cases) {
        SCOPED_TRACE(c.what);
        const sql_cluster_state state = sql_read_cluster_state(c.variables, node_status());
        EXPECT_EQ(state.b_node, c.b_node);
        EXPECT_TRUE(state.replicates("InnoDB"));
        EXPECT_TRUE(state.replicates("innodb"));
        EXPECT_EQ(state.replicates("MyISAM"), c.b_myisam);
        EXPECT_EQ(state.replicates("ARIA"), c.b_aria);
        EXPECT_EQ(state.replicates("MEMORY"), c.b_other);
        EXPECT_EQ(state.b_requires_primary_key, c.b_primary_key);
    }
}

TEST(sql_read_cluster_state, an_older_release_names_myisam_replication_in_its_own_variable) {
    sql_server_values variables = node_variables("");
    // Without wsrep_mode, the older wsrep_replicate_myisam switch is the only thing that can turn
    // on MyISAM replication. Aria is not covered by it and stays unreplicated.
    variables.erase("wsrep_mode");
    variables["wsrep_replicate_myisam"] = "ON";
    const sql_cluster_state state = sql_read_cluster_state(variables, node_status());
    EXPECT_TRUE(state.replicates("MyISAM"));
    EXPECT_FALSE(state.replicates("Aria"));
}

TEST(sql_read_cluster_state, reads_the_nodes_place_in_the_cluster_and_its_write_set_limit) {
    const sql_cluster_state synced = sql_read_cluster_state(node_variables(""), node_status());
    EXPECT_EQ(synced.state_uuid, "a21f6d91-f6eb-11f1-92eb-abb3c49db847");
    EXPECT_EQ(synced.size, 3u);
    EXPECT_EQ(synced.max_write_set, 2147483647u);
    EXPECT_TRUE(synced.is_ready());
    // describe() is checked only for the phrase giving the cluster size. The full text is printed
    // if the check fails.
    EXPECT_NE(synced.describe().find("a node of 3"), std::string::npos) << synced.describe();
    // A node cut off from the majority, or still taking its state from another, takes no writes.
    EXPECT_FALSE(sql_read_cluster_state(node_variables(""), node_status("non-Primary")).is_ready());
    EXPECT_FALSE(sql_read_cluster_state(node_variables(""), node_status("Primary", "Joining")).is_ready());
    // A server that is no node is never ready to take a cluster's work.
    EXPECT_FALSE(sql_read_cluster_state({}, node_status()).is_ready());
}

}  // namespace

namespace {

TEST(sql_parse_hosts, reads_each_host_with_its_port_or_the_default) {
    struct host_case {
        const char* text;
        std::vector<std::pair<std::string, unsigned>> hosts;  // empty: refused
    };
    // Entries without a port get the 3306 passed in below. Blanks around an entry are dropped, so
    // " c " becomes c. A bare name containing colons, such as ::1, is taken whole as the host.
    const host_case cases[] = {
        // One plain name goes as it always went, whatever it holds.
        {"db.example.com", {{"db.example.com", 3306}}},
        {"", {{"", 3306}}},
        {"::1", {{"::1", 3306}}},
        {"127.0.0.1:3307", {{"127.0.0.1", 3307}}},
        {"a,b:4000, c ", {{"a", 3306}, {"b", 4000}, {"c", 3306}}},
        {"[::1]:3308,[fe80::1]", {{"::1", 3308}, {"fe80::1", 3306}}},
        {"10.0.0.1,fe80::2", {{"10.0.0.1", 3306}, {"fe80::2", 3306}}},
        // Refused: a list with an empty entry, a port that is no port, a bracket left open.
        {"a,,b", {}},
        {"a,", {}},
        {"a:0", {}},
        {"a:65536", {}},
        {"a:33o6", {}},
        {"a:", {}},
        {":3306", {}},
        {"[::1", {}},
        {"[]:3306", {}},
        {"[::1]x", {}},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto hosts = sql_parse_hosts(c.text, 3306);
        // An empty expected list marks a refusal, which must come back with no value. The ASSERT
        // before the dereference keeps a refused parse from being read.
        if (c.hosts.empty()) {
            EXPECT_FALSE(hosts.has_value());
            continue;
        }
        ASSERT_TRUE(hosts.has_value());
        std::vector<std::pair<std::string, unsigned>> got;
        // The hosts are flattened to name and port pairs so that a single EXPECT_EQ compares the
        // whole list.
        for (const sql_host& host : *hosts) got.emplace_back(host.name, host.port);
        EXPECT_EQ(got, c.hosts);
    }
}

TEST(sql_parse_hosts, messages_name_a_host_with_its_port_and_ipv6_in_brackets) {
    // An IPv6 name is bracketed so that its own colons cannot be mistaken for the colon before the
    // port.
    EXPECT_EQ((sql_host{"127.0.0.1", 3306}).text(), "127.0.0.1:3306");
    EXPECT_EQ((sql_host{"::1", 3307}).text(), "[::1]:3307");
}

}  // namespace
