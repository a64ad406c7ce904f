/*
 * Opens a TCP socket on the loopback address with port 0, so the system picks a free port, and
 * reads that port back with getsockname. accept_one waits with poll and then holds the connection
 * open without ever sending; hang_up and the destructor close it.
 */
#include "support/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tbm_test {

silent_server::silent_server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any step fails, port_ stays 0. A socket made before the failure stays open until the
    // destructor closes it.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
}

silent_server::~silent_server() {
    hang_up();
    if (fd_ >= 0) ::close(fd_);
}

bool silent_server::accept_one(int timeout_ms) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, timeout_ms) != 1) return false;
    client_ = ::accept(fd_, nullptr, nullptr);
    return client_ >= 0;
}

void silent_server::hang_up() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
}

}  // namespace tbm_test
