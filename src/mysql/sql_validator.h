#pragma once
// The MySQL name rules for databases, tables, fields and indexes, in the form of servers before
// 3.23.6 (bare names: letters, digits, "_" and "$", no reserved word) and of later servers
// (backquoted names: almost anything but a few characters and outer blanks). Made by the
// engine's factories for one task and owned by the caller.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "udb/udb_index.h"
#include "udb/udb_schema.h"
#include "udb/udb_validator.h"

// Every MySQL name, old or new, is at most this many characters.
constexpr std::uint32_t sql_max_name_length = 64;

// The invalid characters of the new rules: the table and database names refuse all sixteen
// (they become file names on the server), fields and indexes the first eight.
constexpr std::string_view sql_invalid_chars_a = "`\"'^*#\\;+|:<>?./";
constexpr std::string_view sql_invalid_chars_b = "`\"'^*#\\;";

// The reserved words of the old servers (compared without regard to letter case).
const std::vector<std::string_view>& sql_old_reserved_words();

// Old rules: letters and digits of the code page, "_" and "$", not only digits, no reserved word.
class sql_old_validator : public udb_validator {
public:
    sql_old_validator();
    bool is_acceptable(const std::string& name) override;
    // Refused characters become "_", an all-digit name gets "_" for its first digit, then the
    // common algorithm (cut, counter suffix).
    std::string get_safe_name(const std::string& name) override;
};

// Old database names: also not empty and not starting with a digit.
class sql_old_dn_validator : public sql_old_validator {
public:
    sql_old_dn_validator();
    bool is_acceptable(const std::string& name) override;
    // The old repair, and a leading digit replaced by "_" as well: a counter appended to a
    // name that starts with a digit could never make it acceptable.
    std::string get_safe_name(const std::string& name) override;
};

// Old table names; a generated name avoids the names of both lists.
class sql_old_tn_validator : public sql_old_validator {
public:
    sql_old_tn_validator(const std::vector<std::string>& first, const std::vector<std::string>& second);
};

// Old field names; a generated name avoids the names of the table's fields.
class sql_old_fn_validator : public sql_old_validator {
public:
    explicit sql_old_fn_validator(const udb_schema& schema);
};

// Old index names; a generated name avoids the names of the table's indexes.
class sql_old_in_validator : public sql_old_validator {
public:
    explicit sql_old_in_validator(const udb_indexes& indexes);
};

// New rules: 1 to 64 characters, no blank at either end, none of the invalid characters.
class sql_new_validator : public udb_validator {
public:
    // `b_set_a`: refuse all sixteen characters of set A, otherwise the eight of set B.
    explicit sql_new_validator(bool b_set_a);
    bool is_acceptable(const std::string& name) override;
    // Outer blanks removed, then the common algorithm.
    std::string get_safe_name(const std::string& name) override;
};

class sql_new_tn_validator : public sql_new_validator {
public:
    sql_new_tn_validator(const std::vector<std::string>& first, const std::vector<std::string>& second);
};

class sql_new_fn_validator : public sql_new_validator {
public:
    explicit sql_new_fn_validator(const udb_schema& schema);
};

class sql_new_in_validator : public sql_new_validator {
public:
    explicit sql_new_in_validator(const udb_indexes& indexes);
};

// The two messages of a refused database name, for old and for new servers.
extern const char* const sql_bad_db_name_old_message;
extern const char* const sql_bad_db_name_new_message;

// Raises tk_exception (level 1) with the message for the engine's server version when the
// database-name validator refuses `name`.
void check_mysql_db_name(const std::string& name);
