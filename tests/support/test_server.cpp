#include "support/test_server.h"

#include <cstdlib>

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
    if (s.port == 0) return std::nullopt;
    s.user = *user;
    s.password = *password;
    s.socket = env("TBM_TEST_MYSQL_SOCKET").value_or("");
    s.admin = env("TBM_TEST_MYSQL_ADMIN").value_or("");
    return s;
}

}  // namespace tbm_test
