#pragma once
// A MariaDB server of one test's own, started by the test script, which the test may kill or
// start in another mode without disturbing the server the other tests share.
#include <sys/types.h>

#include <string>

#include "support/test_server.h"

namespace tbm_agent_test {

class own_server {
public:
    // `mode` is the test script's start mode: "" for a plain server, "tls" for one that also
    // offers TLS with a certificate made for the run. Stopped (by its pid) with the object.
    explicit own_server(const std::string& mode = "");
    ~own_server();
    own_server(const own_server&) = delete;
    own_server& operator=(const own_server&) = delete;

    bool started() const { return started_; }
    const tbm_test::server_settings& settings() const { return settings_; }
    pid_t pid() const { return pid_; }
    // In TLS mode: the certificate of the authority that signed the server's, and of another
    // that did not.
    const std::string& ssl_ca() const { return ssl_ca_; }
    const std::string& other_ca() const { return other_ca_; }

    // Starts the server again on the same data folder and port, as the script started it (a
    // plain server), and waits until it answers.
    bool restart();

private:
    bool started_ = false;
    std::string dir_;
    pid_t pid_ = 0;
    tbm_test::server_settings settings_;
    std::string ssl_ca_;
    std::string other_ca_;
};

}  // namespace tbm_agent_test
