#pragma once
// The errors of the MySQL target: a server or client-library error (sql_exception) and the
// refusal of a login protocol the program cannot speak. Thrown by value, caught by reference.
#include <cstdint>
#include <string>

#include "toolkit/tk_exception.h"

struct st_mysql;

// Error numbers of MySQL errors are this base ORed with the client library's number, so the
// error handler can tell them from system error numbers and look them up in its message table.
constexpr std::int32_t sql_error_number_base = 4194304;

// Whether the client library's error number says the connection itself is gone (the server went
// away or the link broke): nothing more can be sent on it.
bool sql_is_connection_lost(unsigned int mysql_errno);

// Whether the server's error number says the table or the database a statement names is not
// there (any more): another client dropped it. Nothing more can be written into it.
bool sql_is_destination_gone(unsigned int mysql_errno);

// An error reported by the MySQL client library for the engine's connection. Level 0, except
// for a lost connection, which is level 1: every later statement would fail the same way, so
// the run ends with one report instead of one per remaining record.
class sql_exception : public tk_exception {
public:
    // The last error of the engine's connection (the engine must exist): its text as the message,
    // the base ORed with the low 16 bits of its number as the error number.
    sql_exception();
    // The last error of `connection`, as above (a session's own handle).
    explicit sql_exception(st_mysql* connection);
    // The same from a number and text already read: for callers holding another handle.
    sql_exception(unsigned int mysql_errno, std::string text);

    // The client library's number (the low 16 bits of it), without the base.
    unsigned int mysql_number() const { return static_cast<unsigned int>(error_number & ~sql_error_number_base); }

private:
    void init(unsigned int mysql_errno);
};

// The server asked for a login protocol this program does not support (the first 4.1.0 release
// with a password). Level 1: the connection cannot be used.
class sql_auth_not_supported_exception : public tk_exception {
public:
    sql_auth_not_supported_exception();
};
