#pragma once
// A listening loopback socket that never speaks: the system completes a client's connection and
// the client then waits for a greeting that never comes. Closed with the object.

namespace tbm_test {

class silent_server {
public:
    silent_server();
    ~silent_server();
    silent_server(const silent_server&) = delete;
    silent_server& operator=(const silent_server&) = delete;

    // The port it listens on; 0 when no loopback socket could be made.
    unsigned port() const { return port_; }
    // Waits for the client's connection and accepts it, unanswered; false when none came in time.
    bool accept_one(int timeout_ms);
    // Closes the accepted connection, so the client's attempt ends.
    void hang_up();

private:
    int fd_ = -1;
    int client_ = -1;
    unsigned port_ = 0;
};

}  // namespace tbm_test
