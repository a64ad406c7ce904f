#include "engine/mysql_converter_impl.h"

#include <climits>
#include <memory>

#include "mysql/sql_database.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_validator.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {
// Ports are 16-bit numbers; 0 is no port at all.
constexpr long long max_port = 65535;
// What a trace line shows in place of a password that is set.
constexpr const char* password_mask = "********";
}  // namespace

mysql_converter_impl::mysql_converter_impl() { tk_trace(2, "mysql_converter_impl::ctor"); }

mysql_converter_impl::~mysql_converter_impl() { tk_trace(2, "mysql_converter_impl::dtor"); }

std::string mysql_converter_impl::masked(const std::optional<std::string>& password) {
    return !password || password->empty() ? std::string() : std::string(password_mask);
}

void mysql_converter_impl::store_mysql_settings(const std::string& host, const std::string& user,
                                                const std::optional<std::string>& password,
                                                const std::string& port) {
    tk_trace(1, "mysql_converter_impl::store_mysql_settings(%s,%s,%s,%s)", host.c_str(), user.c_str(),
             masked(password).c_str(), port.c_str());
    user_ = user;
    password_ = password.value_or(std::string());
    b_password_given_ = password.has_value();
    host_ = host;
    if (!port.empty()) port_ = port;
}

int mysql_converter_impl::port_number(const std::string& port) {
    std::size_t i = 0;
    while (i < port.size() && (port[i] == ' ' || (port[i] >= '\t' && port[i] <= '\r'))) ++i;
    bool b_negative = false;
    if (i < port.size() && (port[i] == '+' || port[i] == '-')) b_negative = port[i++] == '-';
    long long value = 0;
    for (; i < port.size() && port[i] >= '0' && port[i] <= '9'; ++i) {
        value = value * 10 + (port[i] - '0');
        if (value > INT_MAX) return 0;  // atoi's result is undefined here: no usable port either
    }
    return static_cast<int>(b_negative ? -value : value);
}

void mysql_converter_impl::connect_mysql_server() {
    tk_trace(2, "mysql_converter_impl::connect_mysql_server");
    const int port = port_number(port_);
    // Besides 0, a negative or too large number would reach the client library as some other
    // port than the one the user wrote.
    if (port <= 0 || port > max_port) throw tk_exception("Invalid port number", tk_level_fatal);
    engine_.connect(host_, user_, b_password_given_ ? std::optional<std::string>(password_) : std::nullopt,
                    static_cast<unsigned int>(port));
}

bool mysql_converter_impl::is_mysql_base_exist(const std::string& name) {
    tk_trace(2, "mysql_converter_impl::is_mysql_base_exist( %s )", name.c_str());
    return engine_.is_db_exist(name);
}

void mysql_converter_impl::del_mysql_base(const std::string& name) {
    tk_trace(2, "mysql_converter_impl::del_mysql_base (%s)", name.c_str());
    const std::unique_ptr<udb_database> database = engine_.open_db(name, udb_open_overwrite);
    // One statement for all the tables, after checking that nothing in the way would stop it
    // half through: a database is emptied whole or left as it was.
    auto* server_database = dynamic_cast<sql_database*>(database.get());
    if (server_database == nullptr) throw tk_mail_assertion(__FILE__, __LINE__);
    server_database->delete_all_tables();
}

void mysql_converter_impl::check_mysql_db_name(const std::string& name) {
    tk_trace(2, "mysql_converter_impl::check_mysql_db_name(%s)", name.c_str());
    ::check_mysql_db_name(name);
    sql_refuse_system_database(name);
}
