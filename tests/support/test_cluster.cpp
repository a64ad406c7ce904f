#include "support/test_cluster.h"

#include <cstdlib>
#include <sstream>

namespace tbm_test {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string cluster_settings::host_list() const {
    std::string list;
    for (const cluster_node& node : nodes) {
        if (!list.empty()) list += ',';
        list += node.host + ":" + std::to_string(node.port);
    }
    return list;
}

std::optional<cluster_settings> test_cluster() {
    const std::string ports = env("TBM_TEST_CLUSTER_PORTS");
    const std::string dir = env("TBM_TEST_CLUSTER_DIR");
    cluster_settings cluster;
    cluster.user = env("TBM_TEST_CLUSTER_USER");
    cluster.password = env("TBM_TEST_CLUSTER_PASSWORD");
    // The ports, the folder and the user are required; the password may be empty.
    if (ports.empty() || dir.empty() || cluster.user.empty()) return std::nullopt;
    std::istringstream in(ports);
    unsigned port = 0;
    // Reads whitespace-separated numbers and stops at the first thing that is not one. Node i,
    // counted from 1, gets the folder <dir>/node<i>.
    while (in >> port) {
        cluster_node node;
        node.host = "127.0.0.1";
        node.port = port;
        node.folder = std::filesystem::path(dir) / ("node" + std::to_string(cluster.nodes.size() + 1));
        cluster.nodes.push_back(node);
    }
    // Any other node count than three yields nothing.
    if (cluster.nodes.size() != 3) return std::nullopt;
    return cluster;
}

}  // namespace tbm_test
