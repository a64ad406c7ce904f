#pragma once
// The throwaway MariaDB server that scripts/test-server.sh starts for the tests, as the
// environment describes it. Tests that need it skip themselves, by name, when it is absent.
#include <optional>
#include <string>

namespace tbm_test {

struct server_settings {
    std::string host;      // 127.0.0.1: "localhost" would mean the system's default socket
    unsigned port = 0;
    std::string user;
    std::string password;
    std::string socket;    // the server's own socket, for administrative statements
    std::string admin;     // command prefix: the mariadb client as administrator over the socket
};

// The settings exported by `source scripts/test-server.sh start`, or nothing when they are
// not all there.
std::optional<server_settings> test_server();

// A loopback port nobody listens on: bound by the system's choice, then released. A test that
// cannot get one fails (ADD_FAILURE) rather than connecting somewhere by chance.
unsigned closed_port();

}  // namespace tbm_test

// Skips the current test when no test server is running.
#define TBM_REQUIRE_TEST_SERVER(var)                                                      \
    const auto var##_opt = tbm_test::test_server();                                        \
    if (!var##_opt) GTEST_SKIP() << "no test server (source scripts/test-server.sh start)"; \
    const tbm_test::server_settings& var = *var##_opt
