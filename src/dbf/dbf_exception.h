#pragma once
// Errors of the DBF driver: damaged table or memo files. Thrown by value, caught by reference;
// nobody owns them beyond the catch.
#include <string>

#include "toolkit/tk_exception.h"

// A table or memo file that does not follow the format, or a record that could not be read.
// Raised with level 0: the user may skip the table and go on.
class dbf_exception : public tk_exception {
public:
    explicit dbf_exception(const std::string& text, int level = 0);
};

// The memo file a table's version byte asks for is not there. The table's open catches it,
// reports it through the error handler and goes on without memo file.
class dbf_no_memo_exception : public dbf_exception {
public:
    dbf_no_memo_exception();
    explicit dbf_no_memo_exception(const std::string& text, int level = 0);
};
