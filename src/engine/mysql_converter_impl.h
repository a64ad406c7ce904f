#pragma once
// The MySQL side of the converter's settings: the engine (held here for the whole run), the
// dump options and the connection settings, with the operations that store them, connect,
// and test or empty a destination database. A base of the one converter object.
#include <optional>
#include <string>

#include "dump/dmp_database.h"
#include "mysql/sql_engine.h"

class mysql_converter_impl {
public:
    // The port every setting starts from.
    static constexpr const char* default_port = "3306";

    mysql_converter_impl();
    virtual ~mysql_converter_impl();
    mysql_converter_impl(const mysql_converter_impl&) = delete;
    mysql_converter_impl& operator=(const mysql_converter_impl&) = delete;

    // Keeps user, password and host as given, the port only when the text is not empty. No
    // password at all (nullopt, unlike an empty one) lets the client library find it in its
    // option files or the environment at connection, so it need not be typed where every user
    // of the machine can read it.
    void store_mysql_settings(const std::string& host, const std::string& user,
                              const std::optional<std::string>& password, const std::string& port);
    // Connects the engine with the stored settings. A port text that reads as 0 the way atoi
    // reads (empty, letters, "0") raises "Invalid port number" (level 1) before any attempt.
    void connect_mysql_server();
    // Whether the connected server has that database.
    bool is_mysql_base_exist(const std::string& name);
    // Drops every table of an existing database in one statement; the database itself stays,
    // empty. A database that holds something else (a view) raises tk_exception (level 1) and
    // keeps everything, as does a table the user may not drop (sql_exception, level 0). The
    // server's own databases are refused (level 1) before anything is sent.
    void del_mysql_base(const std::string& name);
    // Raises tk_exception (level 1) with the server generation's message when MySQL would
    // refuse the name, and with its own message for the server's own databases (mysql,
    // information_schema, performance_schema, sys).
    void check_mysql_db_name(const std::string& name);

    // The port text read as the C library's atoi reads it: blanks, a sign, digits up to the
    // first other character; 0 when there are none or the number is out of range.
    static int port_number(const std::string& port);
    // The password as trace lines show it: never the text, only whether there is one.
    static std::string masked(const std::optional<std::string>& password);

    sql_engine& engine() { return engine_; }
    const sql_engine& engine() const { return engine_; }
    dmp_settings& dump_settings() { return dmp_settings_; }
    const dmp_settings& dump_settings() const { return dmp_settings_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // False when no password was given, so the client library looks for one itself.
    bool has_password() const { return b_password_given_; }

protected:
    sql_engine engine_;
    dmp_settings dmp_settings_;
    std::string host_;
    std::string port_ = default_port;
    std::string user_;
    std::string password_;
    bool b_password_given_ = true;
};
