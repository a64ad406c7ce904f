// The version rules of connecting, against a stand-in server that greets with any version
// text: the real server of the tests is always today's, and the rules are about old ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/sql_engine.h"
#include "mysql/sql_exception.h"
#include "udb/udb_test_trace.h"

namespace {

// Protocol bits the greeting announces: 4.1 protocol, 4.1 password scramble, plugin names.
constexpr std::uint32_t client_long_password = 1;
constexpr std::uint32_t client_protocol_41 = 0x200;
constexpr std::uint32_t client_transactions = 0x2000;
constexpr std::uint32_t client_secure_connection = 0x8000;
constexpr std::uint32_t client_plugin_auth = 0x80000;
// The first byte of the greeting.
constexpr std::uint8_t protocol_version = 10;
// Announced to the client as the server's default character set.
constexpr std::uint8_t latin1_collation = 8;
// The first payload byte of a client command: com_quit ends serve(), and com_query is followed by
// the statement text.
constexpr std::uint8_t com_quit = 1;
constexpr std::uint8_t com_query = 3;

// Accepts one connection, greets with `version`, accepts any login and answers every
// statement with OK, keeping the statements' texts. Runs on its own thread until the client
// quits or closes.
class stand_in_server {
public:
    // address{} leaves the port at 0, so the system picks a free loopback port, which getsockname
    // reads back.
    explicit stand_in_server(std::string version) : version_(std::move(version)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A failure is only recorded and construction goes on; serve() returns at once if accept
        // fails.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~stand_in_server() {
        // The listener is shut down before the join, so a serve() still blocked in accept can
        // return.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable())
            thread_.join();
    }

    unsigned int port() const { return port_; }
    // Valid once the client has gone (the engine destroyed or reconnected elsewhere).
    const std::vector<std::string>& statements() {
        // The join waits for serve() to end, so statements_ is read only after the thread has
        // stopped writing to it.
        if (thread_.joinable())
            thread_.join();
        return statements_;
    }

private:
    void serve() {
        // There is only one accept, so each object serves a single connection.
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        // The greeting opens the exchange with sequence 0.
        send_packet(client, 0, greeting());
        std::string packet;
        std::uint8_t sequence = 0;
        // The first client packet is the login; it is answered OK whatever it holds, using the
        // next sequence number after the client's.
        if (read_packet(client, packet, sequence))
            send_packet(client, static_cast<std::uint8_t>(sequence + 1), ok_packet());
        // Each command starts a new sequence, so every reply uses 1. An empty packet, com_quit or
        // a closed socket ends the loop.
        while (read_packet(client, packet, sequence) && !packet.empty() && packet[0] != com_quit) {
            if (packet[0] == com_query)
                statements_.push_back(packet.substr(1));
            // Every command gets the same OK, including the SHOW VARIABLES queries, which
            // therefore return no rows.
            send_packet(client, 1, ok_packet());
        }
        close(client);
    }

    std::string greeting() const {
        // The flags are split over two fields: the low two bytes come before the character set and
        // status, the high two after them.
        const std::uint32_t capabilities =
            client_long_password | client_protocol_41 | client_transactions | client_secure_connection |
            client_plugin_auth;
        std::string p;
        p += static_cast<char>(protocol_version);
        p += version_;
        p += '\0';
        p += std::string("\x07\0\0\0", 4);  // connection id
        p += "abcdefgh";                      // scramble, first part
        p += '\0';
        p += static_cast<char>(capabilities & 0xFF);
        p += static_cast<char>((capabilities >> 8) & 0xFF);
        p += static_cast<char>(latin1_collation);
        p += std::string("\x02\0", 2);  // status: autocommit
        p += static_cast<char>((capabilities >> 16) & 0xFF);
        p += static_cast<char>((capabilities >> 24) & 0xFF);
        // 21 is the 8 bytes of the first scramble part, plus the 12 of the second, plus its
        // terminating zero.
        p += static_cast<char>(21);  // scramble length
        p += std::string(10, '\0');
        p += "ijklmnopqrst";  // scramble, second part
        p += '\0';
        // The login plugin name, read by the client because client_plugin_auth is announced.
        p += "mysql_native_password";
        p += '\0';
        return p;
    }

    // Header 0, zero affected rows, zero insert id, status 2 as two bytes, zero warnings as two
    // bytes.
    static std::string ok_packet() { return std::string("\0\0\0\x02\0\0\0", 7); }

    // Frames the payload behind a three-byte little-endian length and the sequence byte; a 7-byte
    // OK with sequence 1 gets the header 07 00 00 01.
    static void send_packet(int fd, std::uint8_t sequence, const std::string& payload) {
        std::string bytes;
        bytes += static_cast<char>(payload.size() & 0xFF);
        bytes += static_cast<char>((payload.size() >> 8) & 0xFF);
        bytes += static_cast<char>((payload.size() >> 16) & 0xFF);
        bytes += static_cast<char>(sequence);
        bytes += payload;
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "short write";
    }

    static bool read_exact(int fd, char* out, std::size_t n) {
        while (n > 0) {
            // read may return fewer bytes than asked, hence the loop; end of stream or an error
            // returns false.
            const ssize_t got = read(fd, out, n);
            if (got <= 0)
                return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    static bool read_packet(int fd, std::string& payload, std::uint8_t& sequence) {
        unsigned char header[4];
        if (!read_exact(fd, reinterpret_cast<char*>(header), 4))
            return false;
        // Rebuilds the 24-bit little-endian length; for example, header bytes 05 00 00 give 5.
        const std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
        sequence = header[3];
        payload.assign(length, '\0');
        return read_exact(fd, payload.data(), length);
    }

    std::string version_;
    int listener_ = -1;
    unsigned int port_ = 0;
    std::thread thread_;
    std::vector<std::string> statements_;
};

struct version_case {
    const char* text;
    std::uint32_t version;
    std::int32_t innodb_allowed;
    // The character set the session is set to; null when the server gets no session settings.
    const char* names;
};

// 3.23.43 packs to 202539 and is refused InnoDB, while 3.23.44 packs to 202540 and gets it; SET
// NAMES switches from utf8 to utf8mb4 between 5.5.2 and 5.5.3.
TEST(sql_engine_connect, version_thresholds_decide_innodb_and_the_session_settings) {
    const version_case cases[] = {
        {"3.23.58-max-nt", 3u * 65536 + 23u * 256 + 58u, 1, nullptr},
        {"3.23.43", 202539u, 0, nullptr},
        {"3.23.44", 202540u, 1, nullptr},
        {"4.0.18-nt", 0x040012u, 1, nullptr},
        {"4.1.0-alpha", 262400u, 1, "utf8"},
        {"5.5.2", 0x050502u, 1, "utf8"},
        {"5.5.3", 0x050503u, 1, "utf8mb4"},
        {"10.11.19-MariaDB-0+deb12u1", 0x0A0B13u, 1, "utf8mb4"},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new server for each case, because each one serves a single connection.
        stand_in_server server(c.text);
        {
            // The engine is destroyed at the end of this scope, closing the connection before
            // statements() joins the server thread.
            sql_engine engine;
            const udb_test::trace_capture trace;
            // An empty password: the 4.1.0 login is refused only with one.
            engine.connect("127.0.0.1", "u", std::string(), server.port());
            EXPECT_TRUE(engine.is_connected());
            EXPECT_EQ(engine.server_version(), c.version);
            EXPECT_EQ(engine.innodb_allowed, c.innodb_allowed);
            EXPECT_TRUE(trace.contains(std::string("Got MySQL server version: ") + c.text));
            // The stand-in answers the packet limit's question without rows: the default stays.
            EXPECT_EQ(engine.max_packet(), sql_default_max_packet);
        }
        // Servers that take session settings get these three statements first, in this order;
        // every server then gets the two SHOW VARIABLES queries.
        std::vector<std::string> expected =
            c.names != nullptr ? std::vector<std::string>{std::string("SET NAMES ") + c.names, "SET SESSION sql_mode=''",
                                                          "SET autocommit=1"}
                               : std::vector<std::string>{};
        expected.push_back("SHOW VARIABLES LIKE 'max_allowed_packet'");
        // Whether the server is a node of a cluster; one that lists no such values is none.
        expected.push_back("SHOW VARIABLES LIKE 'wsrep%'");
        EXPECT_EQ(server.statements(), expected);
    }
}

TEST(sql_engine_connect, raw_text_sets_latin1_and_a_later_switch_resets_the_session) {
    stand_in_server server("10.11.19-MariaDB-0+deb12u1");
    {
        sql_engine engine;
        // Raw text set before connecting makes the first statement SET NAMES latin1.
        engine.set_raw_text(true);
        engine.connect("127.0.0.1", "u", std::string(), server.port());
        EXPECT_FALSE(engine.is_utf8_text());
        EXPECT_EQ(engine.bytes_per_character(), 1u);
        // Switching while connected sends SET NAMES utf8mb4 at once, which is the last statement
        // expected.
        engine.set_raw_text(false);
        EXPECT_TRUE(engine.is_utf8_text());
        EXPECT_EQ(engine.bytes_per_character(), 4u);
        // The same setting again sends nothing.
        engine.set_raw_text(false);
    }
    const std::vector<std::string> expected = {"SET NAMES latin1", "SET SESSION sql_mode=''", "SET autocommit=1",
                                               "SHOW VARIABLES LIKE 'max_allowed_packet'",
                                               "SHOW VARIABLES LIKE 'wsrep%'", "SET NAMES utf8mb4"};
    EXPECT_EQ(server.statements(), expected);
}

// InnoDB's strict mode, on by default from MySQL 5.7.7 and MariaDB 10.2.2, would refuse a table
// of many text fields that MyISAM creates: the session turns it off there, for InnoDB only.
TEST(sql_engine_connect, innodb_tables_relax_the_strict_mode_where_it_is_on_by_default) {
    struct strict_case {
        const char* version;
        const char* table_engine;
        // Whether the last statement sent must be the one that turns strict mode off; "innodb" in
        // lower case counts as InnoDB.
        bool b_relaxed;
    };
    const strict_case cases[] = {
        {"10.11.19-MariaDB-0+deb12u1", "InnoDB", true},
        {"10.2.2-MariaDB", "innodb", true},
        {"10.1.48-MariaDB", "InnoDB", false},
        {"5.7.7-rc", "InnoDB", true},
        {"5.7.6-m16", "InnoDB", false},
        {"8.0.30", "InnoDB", true},
        {"10.11.19-MariaDB-0+deb12u1", "Aria", false},
        {"8.0.30", "MyISAM", false},
    };
    for (const strict_case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.table_engine);
        stand_in_server server(c.version);
        {
            sql_engine engine;
            engine.connect("127.0.0.1", "u", std::string(), server.port());
            engine.use_table_engine(c.table_engine);
            // table_engine keeps the name as it was given, letter case included.
            EXPECT_EQ(engine.table_engine, c.table_engine);
        }
        const std::vector<std::string>& sent = server.statements();
        ASSERT_FALSE(sent.empty());
        // Only the last statement is checked: relaxed cases end with the strict-mode setting, and
        // the others end with whatever connect sent last.
        EXPECT_EQ(sent.back() == "SET SESSION innodb_strict_mode=0", c.b_relaxed) << sent.back();
    }
}

TEST(sql_engine_connect, the_4_1_0_login_with_a_password_is_refused_after_connecting) {
    stand_in_server server("4.1.0-alpha");
    sql_engine engine;
    try {
        // A non-empty password to 4.1.0, whose packed version 262400 equals
        // sql_ver_unsupported_auth.
        engine.connect("127.0.0.1", "u", std::string("secret"), server.port());
        FAIL() << "the unsupported login passed";
    } catch (const sql_auth_not_supported_exception& e) {
        EXPECT_EQ(e.level, tk_level_fatal);
    }
    // The refusal comes after the connection is made, so the engine stays connected with the
    // version it read.
    EXPECT_TRUE(engine.is_connected());
    EXPECT_EQ(engine.server_version(), 262400u);
}

TEST(sql_engine_connect, a_version_text_without_three_numbers_is_an_internal_error) {
    stand_in_server server("5.0");
    sql_engine engine;
    // "5.0" has only two numbers, which sql_parse_server_version rejects; connect raises an
    // internal assertion rather than a server error, and the version stays 0.
    EXPECT_THROW(engine.connect("127.0.0.1", "u", std::string(), server.port()), tk_mail_assertion);
    EXPECT_EQ(engine.server_version(), 0u);
}

}  // namespace
