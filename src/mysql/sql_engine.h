#pragma once
// The one object through which the system reaches MySQL: it owns the client connection, knows
// the server version that decides every statement form, and makes the destination databases
// and the name validators. A single instance, owned by the converter settings object.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/sql_cluster.h"
#include "toolkit/tk_singleton.h"
#include "udb/udb_database.h"
#include "udb/udb_index.h"
#include "udb/udb_schema.h"
#include "udb/udb_validator.h"

// The client library's connection handle; only the engine's source sees its definition.
struct st_mysql;
// The dump options; defined by the dump writer, which builds on this target.
struct dmp_settings;

// A server version packed the way the engine stores it: major * 65536 + minor * 256 + patch.
constexpr std::uint32_t sql_make_version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    return (((major << 8) | minor) << 8) | patch;
}

// Server versions at which statement forms change.
// Below 3.23.2 a column that belongs to any index must be declared NOT NULL.
constexpr std::uint32_t sql_ver_nullable_index_fields = sql_make_version(3, 23, 2);
// From 3.23.6: backquoted identifiers and the new name rules, the larger index limits, foreign
// keys and InnoDB tables in dumps. Servers below it are the "old" servers.
constexpr std::uint32_t sql_ver_quoted_names = sql_make_version(3, 23, 6);
// From 3.23.35 (above 3.23.34) a server may be asked for InnoDB tables directly.
constexpr std::uint32_t sql_ver_innodb_direct = sql_make_version(3, 23, 35);
// From 3.23.44 InnoDB is taken as available at connection, and foreign keys work on a server.
constexpr std::uint32_t sql_ver_innodb_at_connect = sql_make_version(3, 23, 44);
// Exactly this release used a login protocol with passwords that this program cannot speak.
constexpr std::uint32_t sql_ver_unsupported_auth = sql_make_version(4, 1, 0);
// From 4.1.0 the table type is written "ENGINE=": today's servers refuse the older "TYPE=",
// and a dump written for them starts by fixing the session's character set and SQL mode.
constexpr std::uint32_t sql_ver_engine_clause = sql_make_version(4, 1, 0);

// From 5.5.3 a server stores every Unicode character (utf8mb4); from 4.1.0 to 5.5.2 only
// those of the Basic Multilingual Plane (utf8).
constexpr std::uint32_t sql_ver_utf8mb4 = sql_make_version(5, 5, 3);

// Servers from 4.1.0 on are told, right after connecting, which character set the statement
// bytes are in (the DBF text decoded to UTF-8, or, with raw text, the bytes as they are: the
// server's latin1 is code page 1252) and to take the literals the old servers took: "" for an
// empty number or date, zero dates. A dump written for such a server starts with the same
// session settings.
constexpr const char* sql_charset_raw = "latin1";
constexpr const char* sql_charset_utf8 = "utf8";
constexpr const char* sql_charset_utf8mb4 = "utf8mb4";
constexpr const char* sql_session_mode_statement = "SET SESSION sql_mode=''";
constexpr const char* sql_session_autocommit_statement = "SET autocommit=1";
// Table engines by the names the servers give them. Tables are MyISAM unless the user chooses
// another engine.
constexpr const char* sql_engine_myisam = "MyISAM";
constexpr const char* sql_engine_innodb = "InnoDB";
constexpr const char* sql_engine_aria = "Aria";
constexpr const char* sql_default_table_engine = sql_engine_myisam;
// A node of a Galera cluster copies only InnoDB rows to the other nodes unless told otherwise:
// there tables are InnoDB unless the user chooses another engine.
constexpr const char* sql_cluster_table_engine = sql_engine_innodb;
// The longest table engine name a server knows (an identifier).
constexpr std::size_t sql_max_engine_name = 64;

// Whether `name` may stand bare in a statement as a table engine: letters, digits and
// underscores, not digits only, at most sql_max_engine_name. Nothing else ever reaches a
// CREATE TABLE, whoever typed it.
bool sql_is_plain_identifier(std::string_view name);

// The version of the client library the program runs with (not the one it was built against),
// as the library tells it.
std::string sql_client_library_version();

// How long an index key may be in a table engine, in bytes: the whole key, and one column's
// part of it.
struct sql_key_limits {
    std::uint32_t key_bytes;
    std::uint32_t part_bytes;
};
// MyISAM refuses an index key longer than this many bytes; an engine this program does not
// know is held to the same.
constexpr std::uint32_t sql_max_key_bytes = 1000;
// InnoDB takes 3072 bytes in a key; one column's part was 767 bytes until the large prefixes
// became the default (MySQL 5.7.7, MariaDB 10.2.2; MariaDB 10.0 and 10.1 still had 767).
constexpr std::uint32_t sql_innodb_max_key_bytes = 3072;
constexpr std::uint32_t sql_innodb_small_part_bytes = 767;
constexpr std::uint32_t sql_ver_mysql_large_prefix = sql_make_version(5, 7, 7);
constexpr std::uint32_t sql_ver_mariadb_first = sql_make_version(10, 0, 0);
constexpr std::uint32_t sql_ver_mariadb_large_prefix = sql_make_version(10, 2, 2);
// Servers from those versions on: InnoDB takes key parts of 3072 bytes, and its strict mode,
// on by default, refuses to create a table whose longest possible row would not fit a page,
// even when every real row does (a DBF table of many text fields). MyISAM creates such a table.
bool sql_is_innodb_large_prefix_version(std::uint32_t server_version);
// Sent for InnoDB tables on those servers, so the table is created and only a row that really
// does not fit is refused, for that record.
constexpr const char* sql_session_innodb_relaxed_statement = "SET SESSION innodb_strict_mode=0";
// The same in a dump for MariaDB (from 10.0): only where the loading server is no node of a
// Galera cluster. A node's peers would apply the CREATE TABLE under their own strict mode,
// refuse a table this node made, and throw the node out of the cluster at its first row.
constexpr const char* sql_dump_innodb_relaxed_statement =
    "SET SESSION innodb_strict_mode=(SELECT IF(MAX(VARIABLE_VALUE)='ON',@@innodb_strict_mode,0) "
    "FROM information_schema.GLOBAL_VARIABLES WHERE VARIABLE_NAME='WSREP_ON')";
// Whether `table_engine` (any letter case) is InnoDB on such a server.
bool sql_needs_relaxed_innodb(std::string_view table_engine, std::uint32_t server_version);
// Aria's key limit as MariaDB 10.11 reports it ("max key length is 2300 bytes").
constexpr std::uint32_t sql_aria_max_key_bytes = 2300;
// The key limits of `table_engine` (any letter case) on a server of `server_version`.
sql_key_limits sql_engine_key_limits(std::string_view table_engine, std::uint32_t server_version);

// One table engine as the server lists it (SHOW ENGINES).
struct sql_engine_info {
    std::string name;
    // The server would create a table in it (support "YES" or "DEFAULT").
    bool b_available = false;
    // A failed statement leaves none of its rows behind in such a table.
    bool b_transactional = false;
};

// The character set the statements' text is in for a server version: none below 4.1.0 (the
// server knows no character sets; bytes go as they are), latin1 for raw text, else utf8 or
// utf8mb4 as the server can hold.
const char* sql_text_charset(std::uint32_t server_version, bool b_raw_text);

// Rows one INSERT carries unless the user says otherwise: enough that the round trip per
// statement vanishes from the cost, few enough that finding the failed row of a statement on a
// transactional table (which keeps none of it) stays cheap. Dumps for servers before 4.1.0 keep
// one statement per record unless the user asks for more.
constexpr std::uint32_t sql_default_rows_per_statement = 1000;
// Bytes the protocol needs in a packet besides the statement: kept free below the server's
// packet limit.
constexpr std::size_t sql_packet_reserve = 1024;
// The packet limit assumed when the server does not tell its own: the default of the servers
// from 4.0 to 5.5, the smallest in use.
constexpr std::size_t sql_default_max_packet = std::size_t{1} << 20;
// The most bytes one INSERT of several rows takes: under that limit, so a dump loads on any
// server with its default settings, and large enough that the statements' own cost vanishes.
constexpr std::size_t sql_statement_budget = sql_default_max_packet - sql_packet_reserve;

// Whether `name` (any letter case) is one of the databases a server keeps for itself: mysql
// (its accounts and privileges), information_schema, performance_schema and sys. None of them
// may be a destination: emptying mysql leaves a server that cannot load its privileges.
bool sql_is_system_database(std::string_view name);
// Raises tk_exception (level 1) with a message naming the database when it is one of those.
void sql_refuse_system_database(const std::string& name);

// A run into a server database holds a named lock (GET_LOCK) on the database's name for its
// whole length, so that a second run into the same database cannot empty or fill it meanwhile.
// The lock's name: this prefix and the database name in lower case (or, for a name that would
// make it longer than a server takes, a digest of it).
constexpr const char* sql_destination_lock_prefix = "tablomat.";
// The longest lock name MySQL 5.7 and later take.
constexpr std::size_t sql_max_lock_name = 64;
// Seconds a run waits for another one into the same database before it gives up.
constexpr unsigned int sql_default_lock_wait_seconds = 10;
// The lock name for a destination database (see sql_destination_lock_prefix).
std::string sql_destination_lock_name(std::string_view database);
// What a run says when another one kept `destination` ("database shop", "file out.sql") for
// all the `seconds` it waited.
std::string sql_another_run_message(std::string_view destination, unsigned int seconds);

// The option-file group the client library reads at connection.
constexpr const char* sql_default_group = "ZX MySQL Lib";
// Connection attempts give up after this many seconds.
constexpr unsigned int sql_connect_timeout_seconds = 10;
// A server that answers no byte of one statement for this many seconds counts as lost (the
// lost-connection path): a stopped or hung server must not keep a run waiting for ever. Generous,
// since one statement on a busy server may take minutes.
constexpr unsigned int sql_default_io_timeout_seconds = 600;

// The packed version read from a server's version text: three decimal numbers separated by
// full stops, anything after the third ignored ("10.11.19-MariaDB-0+deb12u1", "4.0.18-nt").
// Empty when the text does not start with three such numbers or one of them exceeds 255 (it
// would spill into its neighbour in the packed form).
std::optional<std::uint32_t> sql_parse_server_version(std::string_view text);

// A connection of its own to the server the engine is connected to, for a table converted
// beside others: the same host, login and session settings as the engine's connection, so
// the engine's facts (version, packet limit, cluster state, rows per statement) hold for it
// too. Made by sql_engine::open_session and owned by the caller; its databases borrow it.
class sql_session {
public:
    explicit sql_session(st_mysql* connection) : connection_(connection) {}
    // Closes the connection.
    ~sql_session();
    sql_session(const sql_session&) = delete;
    sql_session& operator=(const sql_session&) = delete;

    // The database `name` made current on this connection, opened to add rows to its tables
    // (which exist when it is opened). A server error raises sql_exception.
    std::unique_ptr<udb_database> open_db(const std::string& name);
    st_mysql* connection() const { return connection_; }

private:
    st_mysql* connection_;
};

class sql_engine : public udb_engine, public tk_singleton<sql_engine> {
public:
    // Prepares the client handle (no connection yet) with the option group and the timeout.
    sql_engine();
    // Closes the connection when one is open and releases the handle.
    ~sql_engine();
    sql_engine(const sql_engine&) = delete;
    sql_engine& operator=(const sql_engine&) = delete;

    // None of the server's own databases (sql_is_system_database) is created, opened, or
    // dropped: each of the three raises tk_exception (level 1) for them before anything is sent.
    // Creates the database on the server and opens it (open mode 2).
    std::unique_ptr<udb_database> create_db(const std::string& name) override;
    // Makes the database current and returns it in the given open mode.
    std::unique_ptr<udb_database> open_db(const std::string& name, std::int32_t open_mode) override;
    // Drops the database; a server error raises sql_exception.
    bool db_delete(const std::string& name) override;
    // Whether the server accepts the name as current database. Never raises; an existing
    // database becomes the current one.
    bool is_db_exist(const std::string& name) override;

    // Opens the connection (closing an open one first) and reads the server version. Without a
    // password (nullopt, not an empty text) the client library takes it from its usual places:
    // the option files' group above and [client], then the MYSQL_PWD environment variable.
    // From 4.1.0 on the session is set to the text's character set and the SQL mode the
    // statements are written for. A failed login raises sql_exception; a version text without three numbers is an
    // internal error; the unsupported 4.1.0 login with a password raises
    // sql_auth_not_supported_exception and leaves the connection open.
    // `host` may list several servers (sql_parse_hosts); the first that answers is used, and
    // the others stay known for fail_over. A list that cannot be read raises tk_exception
    // (level 1); when none answers, the last one's error is raised.
    void connect(const std::string& host, const std::string& user, const std::optional<std::string>& password,
                 unsigned int port);

    // Whether a lost connection can be taken up elsewhere: several hosts, and the server in
    // use is a node of a Galera cluster.
    bool can_fail_over() const { return hosts_.size() > 1 && cluster_.b_node; }
    // After the connection was lost: connects to the next host that answers and is a synced
    // node of the same cluster (the same cluster state UUID), each host in turn, the lost one
    // last, until one is found or `budget_seconds` have passed. On the new node reads wait
    // until every write the cluster committed is visible (wsrep_sync_wait), so a count tells
    // what arrived. False when none was found; the engine is then not connected.
    bool fail_over(unsigned int budget_seconds);
    // The host in use, as messages name it ("127.0.0.1:3306").
    std::string current_host() const;

    // Another connection to the server in use, set up as this one (see sql_session). Raises
    // sql_exception when the server refuses it (too many connections, a lost server).
    std::unique_ptr<sql_session> open_session();

    // A new dump file database for `file_name`, written for the current server version.
    // Defined by the dump writer (the dump folder builds on this one, not the reverse).
    std::unique_ptr<udb_database> create_dump(const std::string& file_name, const dmp_settings& settings);

    // Takes the destination's named lock (sql_destination_lock_name) on this connection,
    // waiting up to lock_wait_seconds for a run that holds it. Holding it already does nothing;
    // a lock on another database is released first. Another run that keeps it raises
    // tk_exception (level 1) naming the database; a server error raises sql_exception. A server
    // that offers no named locks (a cluster node) is written to without one. The connection's
    // end (a reconnection, the program's end) releases it too.
    void lock_destination(const std::string& database);
    // Releases the lock taken by lock_destination, if any. Never raises: a connection that is
    // gone has released it already.
    void unlock_destination();
    // The database whose lock this connection holds; empty for none.
    const std::string& locked_destination() const { return locked_destination_; }

    // Name validators for one task, old or new rules by the server version read now.
    // `first` (the driver passes an empty list) and `existing` are names a generated table
    // name must avoid.
    std::unique_ptr<udb_validator> create_tn_validator(const std::vector<std::string>& first,
                                                       const std::vector<std::string>& existing);
    std::unique_ptr<udb_validator> create_fn_validator(const udb_schema& schema);
    std::unique_ptr<udb_validator> create_in_validator(const udb_indexes& indexes);
    std::unique_ptr<udb_validator> create_dn_validator();

    // The identifier as statements write it for the current server version.
    std::string quote_name(std::string_view name) const;
    void append_quoted_name(std::string& out, std::string_view name) const;

    std::uint32_t server_version() const { return server_version_; }
    // Raw text: DBF bytes go as they are, as latin1, whatever their code page. Otherwise text
    // is decoded to UTF-8 for servers from 4.1.0 on. On an open connection the session's
    // character set follows at once.
    void set_raw_text(bool b_raw_text);
    bool is_raw_text() const { return b_raw_text_; }
    // The character set of the statements' text (sql_text_charset); "" below 4.1.0.
    const char* text_charset() const { return sql_text_charset(server_version_, b_raw_text_); }
    // Text reaches the destination as UTF-8: the DBF text must be decoded before it is written.
    bool is_utf8_text() const;
    // The most bytes one character of a text column takes on the server.
    std::uint32_t bytes_per_character() const;
    // The front end sets the version a dump is written for (no connection is made for a dump).
    void set_server_version(std::uint32_t version);
    // A server of 3.23.6 or later.
    bool is_new_server() const { return server_version_ >= sql_ver_quoted_names; }
    bool is_connected() const { return is_connected_; }
    // How long the next connection attempts may wait for the server, the handshake included.
    void set_connect_timeout(unsigned int seconds) { connect_timeout_ = seconds; }
    // The client handle, borrowed by the server database and its recordsets.
    st_mysql* connection() const { return connection_; }

    // The table engines the connected server lists, read once per connection. Empty when the
    // server cannot tell (before 4.1.2 it has no SHOW ENGINES).
    const std::vector<sql_engine_info>& engines();
    // The server's entry for `name` (any letter case); null when it lists none by that name.
    const sql_engine_info* find_engine(std::string_view name);
    // Makes `name` the engine tables are created in; on a connected server that creates InnoDB
    // tables strictly, the session is relaxed (sql_session_innodb_relaxed_statement).
    void use_table_engine(const std::string& name);
    // The key limits of the engine tables are created in, for the current server version.
    sql_key_limits key_limits() const { return sql_engine_key_limits(table_engine, server_version_); }

    // What the connected server says of the Galera cluster it belongs to, read at connection;
    // a server that is no node (and a dump) says b_node false.
    const sql_cluster_state& cluster() const { return cluster_; }
    // Reads the cluster state again (a node's state changes while it runs).
    const sql_cluster_state& refresh_cluster();
    // The engine tables are created in when the user chose none: InnoDB on a cluster node,
    // where other engines' rows would stay on one node, MyISAM elsewhere.
    const char* default_table_engine() const {
        return cluster_.b_node ? sql_cluster_table_engine : sql_default_table_engine;
    }

    // The server's packet limit (max_allowed_packet) as read at connection.
    std::size_t max_packet() const { return max_packet_; }
    // The bytes one statement of several rows may take on this connection.
    std::size_t statement_budget() const;
    // Rows per INSERT onto the server, and in a dump written for the current server version.
    std::uint32_t direct_rows() const;
    std::uint32_t dump_rows() const;

    // Seconds the server may take to read or answer one statement; applies from the next
    // connect on.
    unsigned int io_timeout_seconds = sql_default_io_timeout_seconds;
    // Seconds lock_destination waits for another run into the same database.
    unsigned int lock_wait_seconds = sql_default_lock_wait_seconds;
    // Rows per INSERT as the user chose them (1: one statement per record); 0 leaves the choice
    // to the destination (see sql_default_rows_per_statement).
    std::uint32_t rows_per_statement = 0;
    // The engine every table is created in (a plain identifier; see sql_is_plain_identifier).
    std::string table_engine = sql_default_table_engine;
    // The dump file holds a "LOCK TABLES" statement not yet closed; only the dump writer uses it.
    bool tables_locked = false;
    // 1 when InnoDB tables may be asked for: set at connection from 3.23.44, cleared by the
    // conversion driver once the destination is open.
    std::int32_t innodb_allowed = 0;

private:
    // mysql_init with the option group and the timeout, on a fresh handle.
    void prepare_handle();
    // Such a handle, owned by the caller.
    st_mysql* new_handle() const;
    // One connection attempt to one host, with everything read at connection.
    void connect_to(const sql_host& host, const std::optional<std::string>& password);
    unsigned int connect_timeout_ = sql_connect_timeout_seconds;
    // The new rules' validator, told whether names are UTF-8 text.
    std::unique_ptr<udb_validator> with_name_unit(std::unique_ptr<udb_validator> validator) const;
    // Sends one statement with its exact length; a server error raises sql_exception.
    void send(const std::string& statement);
    // The session settings of servers from 4.1.0 on: character set and SQL mode.
    void set_session();
    void set_session_charset();
    // Makes the database current; a server error raises sql_exception.
    void select_db(const std::string& name);
    // Reads max_allowed_packet; a server that does not answer keeps the assumed default.
    void read_max_packet();
    // The name and value rows of a SHOW statement; nothing when the server does not answer.
    sql_server_values read_values(std::string_view statement);

    bool is_connected_ = false;
    bool b_raw_text_ = false;
    // Never set: they would map BLOB columns to text and add " BINARY" to VARCHAR types.
    bool reserved_blob_as_text_ = false;
    bool reserved_binary_varchar_ = false;
    std::uint32_t server_version_ = 0;
    std::size_t max_packet_ = sql_default_max_packet;
    sql_cluster_state cluster_;
    // The servers of the host option and the one in use; the login, for a failover.
    std::vector<sql_host> hosts_;
    std::size_t current_host_ = 0;
    std::string user_;
    std::optional<std::string> password_;
    std::vector<sql_engine_info> engines_;
    bool b_engines_read_ = false;
    std::string locked_destination_;
    // Owned: made by mysql_init, released by mysql_close.
    st_mysql* connection_ = nullptr;
};
