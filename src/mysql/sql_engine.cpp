#include "mysql/sql_engine.h"

#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <string_view>

#include "mysql/sql_database.h"
#include "mysql/sql_exception.h"
#include "mysql/sql_util.h"
#include "mysql/sql_validator.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_string.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

// Stands in for a password in trace lines: the trace may be mailed with a bug report.
constexpr const char* masked_password = "********";

// The server's error number for a feature it does not offer in its present setup
// (ER_NOT_SUPPORTED_YET): a cluster node's answer to GET_LOCK.
constexpr unsigned int er_not_supported_yet = 1235;

// The server's error number for a database name it cannot take (ER_WRONG_DB_NAME).
constexpr unsigned int er_wrong_db_name = 1102;

bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The name as an error text shows it: zero bytes as "\0", so the text is not cut early.
std::string printable_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

// How the client library's description of a connection names the Unix socket.
constexpr std::string_view unix_socket_marker = "UNIX socket";

// The client library's number for a failed encrypted connection (CR_SSL_CONNECTION_ERROR).
constexpr unsigned int cr_ssl_connection_error = 2026;
constexpr const char* tls_not_in_use_message =
    "SSL connection error: the option files ask for an encrypted connection, but the server does not "
    "support it";

// Whether the option files (read by the client library while connecting) ask for TLS in any
// way: a certificate authority, a client certificate or key, or verification of the server.
// The library falls back to a plain connection when the server offers no TLS unless it was told
// to verify in the one spelling it reads ("ssl-verify-server-cert=1"); a user who wrote any TLS
// setting wants the rows encrypted, so any of them makes encryption a must.
//
// A connection through the local server's Unix socket never leaves the machine and is exempt,
// unless verification itself was switched on (then the library insists).
bool tls_asked(st_mysql* connection) {
    my_bool verify = 0;
    my_bool use_tls = 0;
    const bool verify_read = mysql_get_optionv(connection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify) == 0;
    // Read back, this option tells whether any TLS setting was given.
    const bool use_read = mysql_get_optionv(connection, MYSQL_OPT_SSL_ENFORCE, &use_tls) == 0;
    if (verify_read && verify != 0) return true;
    const char* const host_info = mysql_get_host_info(connection);
    const bool via_socket = host_info != nullptr && std::string_view(host_info).find(unix_socket_marker) !=
                                                        std::string_view::npos;
    return use_read && use_tls != 0 && !via_socket;
}

// A version part may not exceed one byte of the packed form.
constexpr std::uint32_t max_version_part = 255;

// Reads one decimal number at `pos`; false when there is no digit or it exceeds one byte.
bool read_version_part(std::string_view text, std::size_t& pos, std::uint32_t& part) {
    const std::size_t start = pos;
    part = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        part = part * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        if (part > max_version_part)
            return false;
        ++pos;
    }
    return pos > start;
}

// The values of a SHOW ENGINES row read here, and the support texts of an engine that can be
// used ("DEFAULT" marks the server's default engine).
constexpr unsigned int engines_name = 0;
constexpr unsigned int engines_support = 1;
constexpr unsigned int engines_transactions = 3;
constexpr std::string_view support_yes = "YES";
constexpr std::string_view support_default = "DEFAULT";

bool is_ascii_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Sends one statement with its exact length (never cut at a zero byte inside it) on
// `connection`; a server error raises sql_exception.
void send_on(st_mysql* connection, std::string_view statement) {
    if (mysql_real_query(connection, statement.data(), statement.size()) != 0) throw sql_exception(connection);
}

// Makes `name` the current database of `connection`; a server error raises sql_exception.
void select_on(st_mysql* connection, const std::string& name) {
    // mysql_select_db reads a C string: a name holding a zero byte would select the database
    // named by its first part.
    if (has_zero_byte(name))
        throw sql_exception(er_wrong_db_name, "Incorrect database name '" + printable_name(name) + "'");
    if (mysql_select_db(connection, name.c_str()) != 0) throw sql_exception(connection);
}

// Logs in at `host` on a prepared handle. A refused login raises sql_exception, and so does a
// link left in the clear after the user asked for an encrypted one.
void log_in(st_mysql* connection, const sql_host& host, const std::string& user,
            const std::optional<std::string>& password) {
    // No password at all (null, unlike an empty one) lets the client library find it in the
    // option files or the environment, so it need not be typed where others can see it.
    const char* const password_text = password.has_value() ? password->c_str() : nullptr;
    if (mysql_real_connect(connection, host.name.c_str(), user.c_str(), password_text, nullptr, host.port, nullptr,
                           0) == nullptr)
        throw sql_exception(connection);
    if (tls_asked(connection) && mysql_get_ssl_cipher(connection) == nullptr)
        throw sql_exception(cr_ssl_connection_error, tls_not_in_use_message);
}

void set_charset_on(st_mysql* connection, const char* charset) {
    // Sent as a statement, by the name the server knows: a client library may rename utf8 to
    // utf8mb3, which the servers before 5.5.3 (the ones that get utf8) do not know.
    send_on(connection, std::string("SET NAMES ") + charset);
}

// The session of servers from 4.1.0 on, the same on every connection of a run: character set
// and SQL mode, and every statement its own transaction (rows of a transactional table are
// stored the moment the server answers, even on a server whose default is to wait for a
// COMMIT).
void set_session_on(st_mysql* connection, const char* charset) {
    set_charset_on(connection, charset);
    send_on(connection, sql_session_mode_statement);
    send_on(connection, sql_session_autocommit_statement);
}

}  // namespace

std::string sql_client_library_version() {
    const char* version = mysql_get_client_info();
    return version != nullptr ? version : "";
}

bool sql_is_plain_identifier(std::string_view name) {
    if (name.empty() || name.size() > sql_max_engine_name) return false;
    bool b_only_digits = true;
    for (const char c : name) {
        if (!is_ascii_letter_or_digit(c) && c != '_') return false;
        if (c < '0' || c > '9') b_only_digits = false;
    }
    // A name of digits only would read as a number.
    return !b_only_digits;
}

bool sql_is_innodb_large_prefix_version(std::uint32_t server_version) {
    const bool b_mariadb_before = server_version >= sql_ver_mariadb_first && server_version < sql_ver_mariadb_large_prefix;
    return server_version >= sql_ver_mysql_large_prefix && !b_mariadb_before;
}

bool sql_needs_relaxed_innodb(std::string_view table_engine, std::uint32_t server_version) {
    return udb_names_equal(table_engine, sql_engine_innodb) && sql_is_innodb_large_prefix_version(server_version);
}

sql_key_limits sql_engine_key_limits(std::string_view table_engine, std::uint32_t server_version) {
    if (udb_names_equal(table_engine, sql_engine_innodb)) {
        const bool b_large = sql_is_innodb_large_prefix_version(server_version);
        return {sql_innodb_max_key_bytes, b_large ? sql_innodb_max_key_bytes : sql_innodb_small_part_bytes};
    }
    if (udb_names_equal(table_engine, sql_engine_aria)) return {sql_aria_max_key_bytes, sql_aria_max_key_bytes};
    return {sql_max_key_bytes, sql_max_key_bytes};
}

bool sql_is_system_database(std::string_view name) {
    static constexpr std::string_view system_databases[] = {"mysql", "information_schema", "performance_schema",
                                                             "sys"};
    for (const std::string_view system : system_databases) {
        if (name.size() != system.size()) continue;
        bool b_same = true;
        for (std::size_t i = 0; i < name.size() && b_same; ++i) {
            const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
            b_same = c == system[i];
        }
        if (b_same) return true;
    }
    return false;
}

void sql_refuse_system_database(const std::string& name) {
    if (!sql_is_system_database(name)) return;
    throw tk_exception("The database " + name +
                           " belongs to the server itself and cannot be a destination; choose another name.",
                       tk_level_fatal);
}

std::string sql_destination_lock_name(std::string_view database) {
    std::string lowered(database);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string name = sql_destination_lock_prefix + lowered;
    if (name.size() <= sql_max_lock_name) return name;
    // FNV-1a over the lowered name: two long names meeting on one digest only make one run
    // wait for the other, which is harmless.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(tk_fnv1a(lowered)));
    return sql_destination_lock_prefix + std::string(digest);
}

std::string sql_another_run_message(std::string_view destination, unsigned int seconds) {
    return "Another conversion is writing into the " + std::string(destination) + " (this one waited " +
           std::to_string(seconds) + " seconds for it to end). Try again when it has finished.";
}

std::optional<std::uint32_t> sql_parse_server_version(std::string_view text) {
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        if (!read_version_part(text, pos, parts[i]))
            return std::nullopt;
    }
    return sql_make_version(parts[0], parts[1], parts[2]);
}

sql_engine::sql_engine() {
    tk_trace(1, "sql_engine::initialize");
    prepare_handle();
}

sql_engine::~sql_engine() {
    // mysql_close also releases a handle that never connected, which mysql_init allocated.
    if (connection_ != nullptr)
        mysql_close(connection_);
}

st_mysql* sql_engine::new_handle() const {
    st_mysql* handle = mysql_init(nullptr);
    if (handle == nullptr)
        throw tk_mail_assertion(__FILE__, __LINE__);
    mysql_options(handle, MYSQL_READ_DEFAULT_GROUP, sql_default_group);
    const unsigned int timeout = connect_timeout_;
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    const unsigned int io_timeout = io_timeout_seconds;
    mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
    mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
    return handle;
}

void sql_engine::prepare_handle() { connection_ = new_handle(); }

sql_session::~sql_session() { mysql_close(connection_); }

std::unique_ptr<udb_database> sql_session::open_db(const std::string& name) {
    tk_trace(2, "sql_session::open_db (%s)", name.c_str());
    select_on(connection_, name);
    return std::make_unique<sql_database>(name, connection_, udb_open_append);
}

std::unique_ptr<sql_session> sql_engine::open_session() {
    tk_trace(2, "sql_engine::open_session");
    if (!is_connected_ || hosts_.empty())
        throw tk_mail_assertion(__FILE__, __LINE__);
    auto session = std::make_unique<sql_session>(new_handle());
    st_mysql* const handle = session->connection();
    log_in(handle, hosts_[current_host_], user_, password_);
    // The statements of every session read and write their text alike.
    if (server_version_ >= sql_ver_engine_clause) set_session_on(handle, text_charset());
    if (!cluster_.b_node && sql_needs_relaxed_innodb(table_engine, server_version_))
        send_on(handle, sql_session_innodb_relaxed_statement);
    return session;
}

void sql_engine::send(const std::string& statement) { send_on(connection_, statement); }

void sql_engine::connect(const std::string& host, const std::string& user,
                         const std::optional<std::string>& password, unsigned int port) {
    tk_trace(2, "sql_engine::connect(%s,%s,%s)", host.c_str(), user.c_str(),
             password.has_value() && !password->empty() ? masked_password : "");
    std::optional<std::vector<sql_host>> hosts = sql_parse_hosts(host, port);
    if (!hosts || hosts->empty())
        throw tk_exception("Invalid host list '" + host +
                               "': hosts are separated by commas, each with an optional :port "
                               "(an IPv6 address in brackets)",
                           tk_level_fatal);
    hosts_ = std::move(*hosts);
    user_ = user;
    password_ = password;
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
        try {
            current_host_ = i;
            connect_to(hosts_[i], password);
            return;
        } catch (const sql_exception& error) {
            // The next host may answer; the last one's error is the user's to see.
            if (i + 1 == hosts_.size()) throw;
            tk_trace(2, "Host %s does not answer: %s", hosts_[i].text().c_str(), error.message.c_str());
        }
    }
}

std::string sql_engine::current_host() const {
    return current_host_ < hosts_.size() ? hosts_[current_host_].text() : std::string();
}

bool sql_engine::fail_over(unsigned int budget_seconds) {
    tk_trace(2, "sql_engine::fail_over");
    if (!can_fail_over()) return false;
    const std::string cluster_uuid = cluster_.state_uuid;
    const std::size_t lost = current_host_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(budget_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (std::size_t step = 1; step <= hosts_.size(); ++step) {
            const std::size_t i = (lost + step) % hosts_.size();
            try {
                current_host_ = i;
                connect_to(hosts_[i], password_);
            } catch (const tk_exception& error) {
                tk_trace(2, "Host %s does not answer: %s", hosts_[i].text().c_str(), error.message.c_str());
                continue;
            }
            if (cluster_.b_node && cluster_.state_uuid == cluster_uuid && cluster_.is_ready()) {
                send("SET SESSION wsrep_sync_wait=1");
                tk_trace(3, "Connection to %s lost; the conversion goes on at %s", hosts_[lost].text().c_str(),
                         hosts_[i].text().c_str());
                return true;
            }
            // Never resumed on a server that is not a synced node of the same cluster: it
            // cannot tell what arrived.
            tk_trace(2, "Host %s is not a synced node of cluster %s: %s", hosts_[i].text().c_str(),
                     cluster_uuid.c_str(), cluster_.describe().c_str());
            if (connection_ != nullptr) mysql_close(connection_);
            connection_ = nullptr;
            is_connected_ = false;
            // The same cluster data must stay known for the next host's comparison.
            cluster_.state_uuid = cluster_uuid;
            cluster_.b_node = true;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    current_host_ = lost;
    return false;
}

void sql_engine::connect_to(const sql_host& host, const std::optional<std::string>& password) {
    if (is_connected_)
        tk_trace(1, "Connection was established already - disconnecting...");
    // Every attempt gets a fresh handle: the client library reads the option files once per
    // handle, so an attempt after a failed one would not see them again, and it frees a
    // connected handle on close anyway.
    if (connection_ != nullptr) mysql_close(connection_);
    connection_ = nullptr;
    is_connected_ = false;
    cluster_ = sql_cluster_state();
    engines_.clear();
    b_engines_read_ = false;
    // A lock belongs to its connection and ends with it.
    locked_destination_.clear();
    prepare_handle();
    log_in(connection_, host, user_, password);
    tk_trace(1, "Connection encryption: %s",
             mysql_get_ssl_cipher(connection_) != nullptr ? mysql_get_ssl_cipher(connection_) : "none");
    is_connected_ = true;

    const char* info = mysql_get_server_info(connection_);
    if (info == nullptr || *info == '\0')
        return;
    tk_trace(1, "Got MySQL server version: %s", info);
    const std::optional<std::uint32_t> version = sql_parse_server_version(info);
    if (!version)
        throw tk_mail_assertion(__FILE__, __LINE__);
    server_version_ = *version;
    tk_trace(1, "Hex version: %08X", server_version_);
    if (server_version_ >= sql_ver_innodb_at_connect)
        innodb_allowed = 1;
    if (server_version_ >= sql_ver_engine_clause)
        set_session();
    read_max_packet();
    refresh_cluster();
    if (server_version_ == sql_ver_unsupported_auth && password.has_value() && !password->empty())
        throw sql_auth_not_supported_exception();
}

void sql_engine::read_max_packet() {
    max_packet_ = sql_default_max_packet;
    // SHOW VARIABLES answers on every server version, unlike @@ variables.
    constexpr std::string_view statement = "SHOW VARIABLES LIKE 'max_allowed_packet'";
    if (mysql_real_query(connection_, statement.data(), statement.size()) != 0) {
        tk_trace(2, "max_allowed_packet not read: %s", mysql_error(connection_));
        return;
    }
    MYSQL_RES* result = mysql_store_result(connection_);
    if (result == nullptr) return;
    // The second value of the row is the number.
    constexpr unsigned int value_column = 1;
    const MYSQL_ROW row = mysql_fetch_row(result);
    if (row != nullptr && mysql_num_fields(result) > value_column && row[value_column] != nullptr) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(row[value_column], &end, 10);
        if (end != row[value_column] && *end == '\0' && value > 0) max_packet_ = static_cast<std::size_t>(value);
    }
    mysql_free_result(result);
    tk_trace(1, "max_allowed_packet: %lu", static_cast<unsigned long>(max_packet_));
}

sql_server_values sql_engine::read_values(std::string_view statement) {
    sql_server_values values;
    if (mysql_real_query(connection_, statement.data(), statement.size()) != 0) {
        tk_trace(2, "%s not answered: %s", std::string(statement).c_str(), mysql_error(connection_));
        return values;
    }
    MYSQL_RES* result = mysql_store_result(connection_);
    if (result == nullptr) return values;
    if (mysql_num_fields(result) >= 2) {
        while (const MYSQL_ROW row = mysql_fetch_row(result)) {
            if (row[0] == nullptr) continue;
            std::string name = row[0];
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            values[std::move(name)] = row[1] != nullptr ? row[1] : "";
        }
    }
    mysql_free_result(result);
    return values;
}

const sql_cluster_state& sql_engine::refresh_cluster() {
    cluster_ = sql_cluster_state();
    if (!is_connected_) return cluster_;
    // SHOW ... LIKE answers on every server; one that knows no wsrep values lists none.
    const sql_server_values variables = read_values("SHOW VARIABLES LIKE 'wsrep%'");
    if (!variables.empty()) cluster_ = sql_read_cluster_state(variables, read_values("SHOW STATUS LIKE 'wsrep%'"));
    tk_trace(2, "%s", cluster_.describe().c_str());
    return cluster_;
}

const std::vector<sql_engine_info>& sql_engine::engines() {
    if (b_engines_read_ || !is_connected_) return engines_;
    b_engines_read_ = true;
    constexpr std::string_view statement = "SHOW ENGINES";
    if (mysql_real_query(connection_, statement.data(), statement.size()) != 0) {
        tk_trace(2, "SHOW ENGINES not answered: %s", mysql_error(connection_));
        return engines_;
    }
    MYSQL_RES* result = mysql_store_result(connection_);
    if (result == nullptr) return engines_;
    if (mysql_num_fields(result) > engines_transactions) {
        while (const MYSQL_ROW row = mysql_fetch_row(result)) {
            if (row[engines_name] == nullptr) continue;
            sql_engine_info info;
            info.name = row[engines_name];
            const std::string_view support = row[engines_support] != nullptr ? row[engines_support] : "";
            info.b_available = support == support_yes || support == support_default;
            info.b_transactional =
                row[engines_transactions] != nullptr && std::string_view(row[engines_transactions]) == support_yes;
            tk_trace(1, "Engine %s: available=%d, transactional=%d", info.name.c_str(), info.b_available ? 1 : 0,
                     info.b_transactional ? 1 : 0);
            engines_.push_back(std::move(info));
        }
    }
    mysql_free_result(result);
    return engines_;
}

void sql_engine::use_table_engine(const std::string& name) {
    tk_trace(2, "sql_engine::use_table_engine(%s)", name.c_str());
    table_engine = name;
    // Not on a cluster node: the other nodes apply its CREATE TABLE under their own strict
    // mode, and a table only this node made would get rows the others cannot apply, which
    // throws this node out of the cluster. There a table too wide for InnoDB is refused whole,
    // with the server's message.
    if (is_connected_ && !cluster_.b_node && sql_needs_relaxed_innodb(table_engine, server_version_))
        send(sql_session_innodb_relaxed_statement);
}

const sql_engine_info* sql_engine::find_engine(std::string_view name) {
    for (const sql_engine_info& info : engines())
        if (udb_names_equal(info.name, name)) return &info;
    return nullptr;
}

std::size_t sql_engine::statement_budget() const {
    // A limit below the reserve still lets one small row through at a time.
    std::size_t room = max_packet_ > 2 * sql_packet_reserve ? max_packet_ - sql_packet_reserve : max_packet_ / 2;
    // On a cluster node one statement is one write set, which the node refuses above its
    // limit; the rows' own bytes are a fraction of what the write set holds, so half the limit.
    if (cluster_.b_node && cluster_.max_write_set != 0)
        room = static_cast<std::size_t>(std::min<std::uint64_t>(room, cluster_.max_write_set / 2));
    return std::min(room, sql_statement_budget);
}

std::uint32_t sql_engine::direct_rows() const {
    return rows_per_statement != 0 ? rows_per_statement : sql_default_rows_per_statement;
}

std::uint32_t sql_engine::dump_rows() const {
    if (rows_per_statement != 0) return rows_per_statement;
    // The older statement forms stay as they always were: one INSERT per record.
    return server_version_ >= sql_ver_engine_clause ? sql_default_rows_per_statement : 1;
}

void sql_engine::set_session() {
    tk_trace(1, "sql_engine::set_session");
    set_session_on(connection_, text_charset());
}

void sql_engine::set_session_charset() { set_charset_on(connection_, text_charset()); }

const char* sql_text_charset(std::uint32_t server_version, bool b_raw_text) {
    if (server_version < sql_ver_engine_clause)
        return "";
    if (b_raw_text)
        return sql_charset_raw;
    return server_version >= sql_ver_utf8mb4 ? sql_charset_utf8mb4 : sql_charset_utf8;
}

void sql_engine::set_raw_text(bool b_raw_text) {
    tk_trace(1, "sql_engine::set_raw_text(%d)", b_raw_text ? 1 : 0);
    const bool b_changed = b_raw_text != b_raw_text_;
    b_raw_text_ = b_raw_text;
    if (b_changed && is_connected_ && server_version_ >= sql_ver_engine_clause)
        set_session_charset();
}

bool sql_engine::is_utf8_text() const { return server_version_ >= sql_ver_engine_clause && !b_raw_text_; }

std::uint32_t sql_engine::bytes_per_character() const {
    if (!is_utf8_text())
        return 1;
    return server_version_ >= sql_ver_utf8mb4 ? 4 : 3;
}

std::unique_ptr<udb_database> sql_engine::create_db(const std::string& name) {
    tk_trace(2, "sql_engine::create_db (%s)", name.c_str());
    sql_refuse_system_database(name);
    std::string statement = "CREATE DATABASE ";
    append_quoted_name(statement, name);
    send(statement);
    return open_db(name, udb_open_created);
}

std::unique_ptr<udb_database> sql_engine::open_db(const std::string& name, std::int32_t open_mode) {
    tk_trace(2, "sql_engine::open_db (%s)", name.c_str());
    sql_refuse_system_database(name);
    select_db(name);
    return std::make_unique<sql_database>(name, connection_, open_mode);
}

bool sql_engine::db_delete(const std::string& name) {
    tk_trace(1, "sql_engine::db_delete(%s)", name.c_str());
    sql_refuse_system_database(name);
    std::string statement = "DROP DATABASE ";
    append_quoted_name(statement, name);
    send(statement);
    return true;
}

bool sql_engine::is_db_exist(const std::string& name) {
    tk_trace(1, "sql_engine::is_db_exist(%s)", name.c_str());
    if (!is_connected_ || has_zero_byte(name))
        return false;
    return mysql_select_db(connection_, name.c_str()) == 0;
}

void sql_engine::select_db(const std::string& name) { select_on(connection_, name); }

void sql_engine::lock_destination(const std::string& database) {
    tk_trace(2, "sql_engine::lock_destination(%s)", database.c_str());
    if (!is_connected_) return;
    if (!locked_destination_.empty() && sql_destination_lock_name(locked_destination_) ==
                                            sql_destination_lock_name(database))
        return;
    unlock_destination();
    const std::string statement = "SELECT GET_LOCK(" +
                                  to_mysql_str(sql_destination_lock_name(database), VT_BSTR) + ", " +
                                  std::to_string(lock_wait_seconds) + ")";
    if (mysql_real_query(connection_, statement.data(), statement.size()) != 0) {
        // A cluster node (Galera) refuses named locks altogether; the run goes on without one
        // there rather than not at all.
        if (mysql_errno(connection_) == er_not_supported_yet) {
            tk_trace(2, "Named locks not offered: %s", mysql_error(connection_));
            return;
        }
        throw sql_exception();
    }
    MYSQL_RES* result = mysql_store_result(connection_);
    if (result == nullptr) throw sql_exception();
    const MYSQL_ROW row = mysql_fetch_row(result);
    // 1: taken; 0: another session kept it for the whole wait; NULL: the server failed.
    const std::string answer = row != nullptr && row[0] != nullptr ? row[0] : "";
    mysql_free_result(result);
    if (answer == "1") {
        locked_destination_ = database;
        return;
    }
    if (answer != "0")
        throw tk_exception("The server could not take the lock that keeps other conversions out of the database " +
                               database + ".",
                           tk_level_fatal);
    throw tk_exception(sql_another_run_message("database " + database, lock_wait_seconds), tk_level_fatal);
}

void sql_engine::unlock_destination() {
    if (locked_destination_.empty()) return;
    tk_trace(2, "sql_engine::unlock_destination(%s)", locked_destination_.c_str());
    const std::string statement =
        "SELECT RELEASE_LOCK(" + to_mysql_str(sql_destination_lock_name(locked_destination_), VT_BSTR) + ")";
    locked_destination_.clear();
    if (!is_connected_ || mysql_real_query(connection_, statement.data(), statement.size()) != 0) {
        tk_trace(2, "lock not released: %s", is_connected_ ? mysql_error(connection_) : "not connected");
        return;
    }
    if (MYSQL_RES* result = mysql_store_result(connection_)) mysql_free_result(result);
}

std::unique_ptr<udb_validator> sql_engine::with_name_unit(std::unique_ptr<udb_validator> validator) const {
    // Names decoded to UTF-8 are measured in characters, as the server measures them.
    validator->set_utf8_names(is_utf8_text());
    return validator;
}

std::unique_ptr<udb_validator> sql_engine::create_tn_validator(const std::vector<std::string>& first,
                                                               const std::vector<std::string>& existing) {
    tk_trace(1, "sql_engine::create_tn_validator");
    if (is_new_server())
        return with_name_unit(std::make_unique<sql_new_tn_validator>(first, existing));
    return std::make_unique<sql_old_tn_validator>(first, existing);
}

std::unique_ptr<udb_validator> sql_engine::create_fn_validator(const udb_schema& schema) {
    tk_trace(1, "sql_engine::create_fn_validator");
    if (is_new_server())
        return with_name_unit(std::make_unique<sql_new_fn_validator>(schema));
    return std::make_unique<sql_old_fn_validator>(schema);
}

std::unique_ptr<udb_validator> sql_engine::create_in_validator(const udb_indexes& indexes) {
    tk_trace(1, "sql_engine::create_in_validator");
    if (is_new_server())
        return with_name_unit(std::make_unique<sql_new_in_validator>(indexes));
    return std::make_unique<sql_old_in_validator>(indexes);
}

std::unique_ptr<udb_validator> sql_engine::create_dn_validator() {
    tk_trace(1, "sql_engine::create_dn_validator");
    if (is_new_server())
        return with_name_unit(std::make_unique<sql_new_validator>(true));
    return std::make_unique<sql_old_dn_validator>();
}

std::string sql_engine::quote_name(std::string_view name) const { return sql_quote_name(name, server_version_); }

void sql_engine::append_quoted_name(std::string& out, std::string_view name) const {
    sql_append_quoted_name(out, name, server_version_);
}

void sql_engine::set_server_version(std::uint32_t version) {
    tk_trace(2, "sql_engine::set_server_version(%08X)", version);
    server_version_ = version;
}
