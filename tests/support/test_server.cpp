/*
 * Turns environment variables into test-server settings and finds an unused loopback port.
 * test_server returns nothing unless host, port, user and password are all set, host and port are
 * non-empty, and the port reads as nonzero; socket and admin default to empty.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace tbm_test {

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<server_settings> test_server() {
    const auto host = env("TBM_TEST_MYSQL_HOST");
    const auto port = env("TBM_TEST_MYSQL_PORT");
    const auto user = env("TBM_TEST_MYSQL_USER");
    const auto password = env("TBM_TEST_MYSQL_PASSWORD");
    if (!host || !port || !user || !password || host->empty() || port->empty()) return std::nullopt;
    server_settings s;
    s.host = *host;
    s.port = static_cast<unsigned>(std::strtoul(port->c_str(), nullptr, 10));
    // strtoul gives 0 for text without leading digits, so a port such as "abc" also means no
    // server.
    if (s.port == 0) return std::nullopt;
    s.user = *user;
    s.password = *password;
    s.socket = env("TBM_TEST_MYSQL_SOCKET").value_or("");
    s.admin = env("TBM_TEST_MYSQL_ADMIN").value_or("");
    return s;
}

unsigned closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose a port, and getsockname then reads back its choice.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "no loopback port";
    if (fd >= 0) ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace tbm_test
