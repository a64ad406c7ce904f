// Encrypted connections as a user asks for them: TLS settings in the option files the client
// library reads. The servers are the test's own: one that offers TLS with a certificate made
// for the run, and a plain one.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "own_server.h"
#include "server_snapshot.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"

using namespace tbm_agent_test;

namespace {

using rows = std::vector<std::vector<std::string>>;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How many TLS handshakes the server has accepted so far.
long tls_accepts(const tbm_test::server_settings& server) {
    const rows r = client_rows(server, "SHOW GLOBAL STATUS LIKE 'Ssl_accepts'");
    return r.size() == 1 && r[0].size() == 2 ? std::stol(r[0][1]) : -1;
}

}  // namespace

// With the authority's certificate and verification asked for, in [client] or in the program's
// own group, the rows travel over TLS. A certificate the given authority did not sign, or a
// server without TLS, ends the run with the reason and a failed status before anything is sent:
// never a quiet fall back to an unchecked or plain connection.
TEST(tbmconv_tls, option_files_ask_for_a_verified_encrypted_connection) {
    TBM_REQUIRE_TEST_SERVER(shared);
    (void)shared;
    const own_server tls("tls");
    ASSERT_TRUE(tls.started()) << "cannot start a TLS server of the test's own";
    ASSERT_FALSE(tls.ssl_ca().empty());
    const own_server plain;
    ASSERT_TRUE(plain.started()) << "cannot start a plain server of the test's own";

    const tbm_test::temp_folder source;
    tbm_test::dbf_builder()
        .field("ID", 'N', 3)
        .field("NAME", 'C', 8)
        .record({"  1", "apple"})
        .record({"  2", "pear"})
        .write(source.path() / "items.dbf");

    struct tls_case {
        const char* name;
        const own_server* server;
        std::string option_file;
        bool converts;
        std::string host = "";  // the server's TCP address unless given
    };
    // The client library reads the switch only in this spelling; a bare "ssl-verify-server-cert"
    // reads as off, yet must not let the rows go out in the clear either.
    const std::string verify = "ssl-verify-server-cert=1\n";
    const std::string bare_verify = "ssl-verify-server-cert\n";
    const std::vector<tls_case> cases = {
        {"verified, [client]", &tls, "[client]\nssl-ca=" + tls.ssl_ca() + "\n" + verify, true},
        {"verified, the program's group", &tls, "[ZX MySQL Lib]\nssl-ca=" + tls.ssl_ca() + "\n" + verify, true},
        {"a certificate of another authority", &tls, "[client]\nssl-ca=" + tls.other_ca() + "\n" + verify, false},
        {"a server without TLS", &plain, "[client]\nssl-ca=" + tls.ssl_ca() + "\n" + verify, false},
        {"a server without TLS, the bare switch", &plain, "[client]\nssl-ca=" + tls.ssl_ca() + "\n" + bare_verify,
         false},
        // Through the local server's socket nothing leaves the machine: no encryption needed.
        {"a server without TLS, through its socket", &plain,
         "[client]\nssl-ca=" + tls.ssl_ca() + "\nsocket=" + plain.settings().socket + "\n", true, "localhost"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tbm_test::server_settings& server = c.server->settings();
        const tbm_test::temp_folder home;
        tbm_test::write_file(home.path() / ".my.cnf", std::string_view(c.option_file));
        const std::string database = "tbmtls_" + std::to_string(n++) + "_" + std::to_string(::getpid());
        run_options options;
        options.environment["HOME"] = home.path().string();
        const long accepts_before = tls_accepts(server);

        const run_result r = run_tbmconv({"--mysqlh=" + (c.host.empty() ? server.host : c.host),
                                          "--port=" + std::to_string(server.port),
                                          "--mysqlu=" + server.user, "--mysqlp=" + server.password,
                                          "--src=" + source.path().string(), "--dest=" + database},
                                         options);
        ASSERT_FALSE(r.timed_out);
        const rows created = client_rows(server, "SHOW DATABASES LIKE '" + database + "'");
        if (c.converts) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_FALSE(holds(r.out, "Error:")) << r.out;
            EXPECT_EQ(client_rows(server, "SELECT ID, NAME FROM `" + database + "`.items ORDER BY ID"),
                      (rows{{"1", "apple"}, {"2", "pear"}}));
            if (c.server == &tls) {
                EXPECT_GT(tls_accepts(server), accepts_before) << "the connection was not encrypted";
            }
        } else {
            EXPECT_EQ(r.status, 255) << r.out << r.err;
            EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << r.out;
            EXPECT_TRUE(holds(r.out, "SSL")) << r.out;
            EXPECT_FALSE(holds(r.out, "Converting")) << r.out;
            EXPECT_TRUE(created.empty());
        }
    }
}
