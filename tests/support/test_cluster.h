#pragma once
// The throwaway three-node Galera cluster that scripts/test-cluster.sh starts for the cluster
// tests, as the environment describes it. Tests that need it skip themselves, by name, when it
// is absent.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tbm_test {

struct cluster_node {
    std::string host;              // 127.0.0.1
    unsigned port = 0;
    std::filesystem::path folder;  // socket "s", process id "pid", restart script "start"
};

struct cluster_settings {
    std::vector<cluster_node> nodes;  // three
    std::string user;
    std::string password;
    // The nodes as --mysqlh= takes them: host:port, comma-separated.
    std::string host_list() const;
};

// The settings exported by `source scripts/test-cluster.sh start`, or nothing when they are
// not all there.
std::optional<cluster_settings> test_cluster();

}  // namespace tbm_test

// Skips the current test when no test cluster is running.
#define TBM_REQUIRE_TEST_CLUSTER(var)                                                         \
    const auto var##_opt = tbm_test::test_cluster();                                           \
    if (!var##_opt) GTEST_SKIP() << "no test cluster (source scripts/test-cluster.sh start)";  \
    const tbm_test::cluster_settings& var = *var##_opt
