/*
 * Checks and repairs MySQL database, table, field and index names under the rules of old and new
 * servers, on top of udb_validator, which holds the length limit, reserved words, refused
 * characters and generated names. Old rules take locale letters and digits, "_" and "$", refuse
 * digits-only names and use the old reserved-word list; the database-name variant also refuses a
 * leading digit. New rules refuse blank ends and one of two sets of invalid characters. The table,
 * field and index variants hand existing names to the base as generated names. check_mysql_db_name
 * takes a database-name validator from the engine and throws when the name fails.
 */
#include "mysql/sql_validator.h"

#include <cctype>

#include "mysql/sql_engine.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_string.h"
#include "toolkit/tk_trace.h"

namespace {

// Letters and digits of the configured locale, "_" and "$": what an old server takes in a bare
// name. In the C locale that is exactly ASCII letters and digits.
bool is_old_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// An empty name counts as all digits, so the digits-only rule also refuses it.
bool all_decimal_digits(std::string_view name) {
    for (char c : name)
        if (!is_decimal_digit(c))
            return false;
    return true;
}

// The old rules' own repair: refused characters become "_", and a name of digits only gets "_"
// for its first digit, so that the common algorithm starts from an acceptable stem.
std::string old_safe_stem(const std::string& name) {
    std::string stem = name;
    // Each refused character is replaced on its own, so "my-db.x" becomes "my_db_x" with the
    // length unchanged.
    for (char& c : stem)
        if (!is_old_name_char(c))
            c = '_';
    // An empty name would make every numbered candidate digits only and exhaust the counter.
    if (stem.empty())
        stem.push_back('_');
    else if (all_decimal_digits(stem))
        stem[0] = '_';
    // Never empty on return: "" gives "_" and "123" gives "_23".
    return stem;
}

}  // namespace

// Built on the first call and kept for the rest of the program; every word is in lower case.
const std::vector<std::string_view>& sql_old_reserved_words() {
    static const std::vector<std::string_view> words = {
        "add", "all", "alter", "and", "as", "asc", "between", "bigint", "binary", "blob", "both", "by",
        "cascade", "case", "char", "character", "change", "column", "columns", "constraint", "create", "cross",
        "current_date", "current_time", "current_timestamp", "database", "databases", "day_hour", "day_minute",
        "day_second", "dec", "decimal", "default", "delayed", "delete", "desc", "describe", "distinct",
        "distinctrow", "double", "drop", "else", "escaped", "enclosed", "explain", "exists", "fields", "float",
        "float4", "float8", "foreign", "from", "for", "grant", "group", "having", "high_priority", "hour_minute",
        "hour_second", "ignore", "in", "index", "infile", "inner", "insert", "insert_id", "int", "int1", "int2",
        "int3", "int4", "int8", "integer", "interval", "into", "if", "is", "join", "key", "keys", "kill",
        "last_insert_id", "leading", "left", "like", "lines", "limit", "load", "lock", "long", "longblob",
        "longtext", "low_priority", "match", "mediumblob", "mediumtext", "mediumint", "middleint",
        "minute_second", "natural", "numeric", "not", "null", "on", "optimize", "option", "optionally", "or",
        "order", "outer", "outfile", "partial", "precision", "primary", "procedure", "privileges", "read",
        "real", "regexp", "rename", "replace", "restrict", "returns", "revoke", "rlike", "select", "set", "show",
        "smallint", "soname", "sql_big_tables", "sql_big_selects", "sql_low_priority_updates", "sql_log_off",
        "sql_log_update", "sql_select_limit", "sql_small_result", "sql_big_result", "sql_warnings",
        "straight_join", "starting", "table", "tables", "terminated", "then", "tinyblob", "tinytext", "tinyint",
        "trailing", "to", "usage", "use", "using", "unique", "unlock", "unsigned", "update", "values", "varchar",
        "varying", "varbinary", "with", "write", "when", "where", "year_month", "zerofill"};
    return words;
}

sql_old_validator::sql_old_validator() : udb_validator(sql_max_name_length) {
    tk_trace(2, "sql_old_validator::ctor");
    // The set is built once, on the first construction, and every later instance passes the same
    // set to the base.
    static const name_set words(sql_old_reserved_words().begin(), sql_old_reserved_words().end());
    set_reserved_words(words);
}

bool sql_old_validator::is_acceptable(const std::string& name) {
    tk_trace(2, "sql_old_validator::is_acceptable(%s)", name.c_str());
    // The base's rules are checked first; only a name the base accepts is then held to the old
    // character set.
    if (!udb_validator::is_acceptable(name))
        return false;
    for (char c : name) {
        if (!is_old_name_char(c)) {
            tk_trace(2, "Name contains invalid symbol: '%c'", c);
            return false;
        }
    }
    // "12a" passes this test and "123" fails it; only a name with no letter, "_" or "$" is refused
    // here.
    if (all_decimal_digits(name)) {
        tk_trace(2, "Name consists of digits only");
        return false;
    }
    return true;
}

std::string sql_old_validator::get_safe_name(const std::string& name) {
    tk_trace(2, "sql_old_validator::get_safe_name(%s)", name.c_str());
    // The base repairs a stem that already meets the character rules, e.g. "my-db" reaches it as
    // "my_db".
    return udb_validator::get_safe_name(old_safe_stem(name));
}

sql_old_dn_validator::sql_old_dn_validator() { tk_trace(2, "sql_old_dn_validator::ctor"); }

bool sql_old_dn_validator::is_acceptable(const std::string& name) {
    tk_trace(2, "sql_old_dn_validator::is_acceptable(%s)", name.c_str());
    // The empty test keeps name[0] in range; a name such as "1db" passes the old rules but fails
    // here.
    return sql_old_validator::is_acceptable(name) && !name.empty() && !is_decimal_digit(name[0]);
}

std::string sql_old_dn_validator::get_safe_name(const std::string& name) {
    // A leading digit never goes away by appending a counter, so it is replaced up front.
    std::string stem = old_safe_stem(name);
    // old_safe_stem never returns an empty string, so stem[0] exists; "9lives" becomes "_lives"
    // before the base's repair, and running old_safe_stem again in the parent leaves it unchanged.
    if (is_decimal_digit(stem[0]))
        stem[0] = '_';
    return sql_old_validator::get_safe_name(stem);
}

sql_old_tn_validator::sql_old_tn_validator(const std::vector<std::string>& first,
                                           const std::vector<std::string>& second) {
    tk_trace(2, "sql_old_tn_validator::ctor");
    // Names of the first list go to the base before those of the second.
    for (const std::string& name : first)
        add_generated_name(name);
    for (const std::string& name : second)
        add_generated_name(name);
}

sql_old_fn_validator::sql_old_fn_validator(const udb_schema& schema) {
    tk_trace(2, "sql_old_fn_validator::ctor");
    for (const t_ftd* field : schema)
        add_generated_name(field->name);
}

sql_old_in_validator::sql_old_in_validator(const udb_indexes& indexes) {
    tk_trace(2, "sql_old_in_validator::ctor");
    for (const udb_index& index : indexes)
        add_generated_name(index.name);
}

// Table names use set a, field and index names set b.
sql_new_validator::sql_new_validator(bool b_set_a) : udb_validator(sql_max_name_length) {
    tk_trace(2, "sql_new_validator::ctor");
    for (char c : b_set_a ? sql_invalid_chars_a : sql_invalid_chars_b)
        add_invalid_char(c);
}

bool sql_new_validator::is_acceptable(const std::string& name) {
    tk_trace(2, "sql_new_validator::is_acceptable(%s)", name.c_str());
    // name_length, not the byte count, is held to the limit before any other rule.
    if (name.empty() || name_length(name) > sql_max_name_length)
        return false;
    // A blank at either end is refused, which is why get_safe_name trims the name before the base
    // repairs it.
    if (name.front() == ' ' || name.back() == ' ')
        return false;
    return udb_validator::is_acceptable(name);
}

std::string sql_new_validator::get_safe_name(const std::string& name) {
    tk_trace(2, "sql_new_validator::get_safe_name(%s)", name.c_str());
    return udb_validator::get_safe_name(tk_trim(name));
}

sql_new_tn_validator::sql_new_tn_validator(const std::vector<std::string>& first,
                                           const std::vector<std::string>& second)
    : sql_new_validator(true) {
    tk_trace(2, "sql_new_tn_validator::ctor");
    for (const std::string& name : first)
        add_generated_name(name);
    for (const std::string& name : second)
        add_generated_name(name);
}

sql_new_fn_validator::sql_new_fn_validator(const udb_schema& schema) : sql_new_validator(false) {
    tk_trace(2, "sql_new_fn_validator::ctor");
    for (const t_ftd* field : schema)
        add_generated_name(field->name);
}

sql_new_in_validator::sql_new_in_validator(const udb_indexes& indexes) : sql_new_validator(false) {
    tk_trace(2, "sql_new_in_validator::ctor");
    for (const udb_index& index : indexes)
        add_generated_name(index.name);
}

const char* const sql_bad_db_name_old_message =
    "Not a valid MySQL database name. It cannot consist only of numbers\n"
    "or start with a digit and must differ from any MySQL keyword. Use\n"
    "alphanumeric symbols (A-Z, a-z, 0-9), '_' and '$' to compose\n"
    "new database name.";
const char* const sql_bad_db_name_new_message =
    "Not a valid MySQL database name. Use alphanumeric characters\r\n"
    "(A-Z, a-z, 0-9), '_', '$' and spaces to compose new database name.";

// The engine decides which validator fits the server; the unique_ptr frees it on return and when
// the exception below is thrown.
void check_mysql_db_name(const std::string& name) {
    sql_engine& engine = sql_engine::instance();
    const std::unique_ptr<udb_validator> validator = engine.create_dn_validator();
    // The message matches the server kind, and the exception carries the fatal level.
    if (!validator->is_acceptable(name))
        throw tk_exception(engine.is_new_server() ? sql_bad_db_name_new_message : sql_bad_db_name_old_message,
                           tk_level_fatal);
}
