#pragma once
// Errors of the DBF driver: damaged table or memo files. Thrown by value, caught by reference;
// nobody owns them beyond the catch.
#include <cstdint>
#include <string>

#include "toolkit/tk_exception.h"

// A table or memo file that does not follow the format, or a record that could not be read.
// Raised with level 0: the user may skip the table and go on.
class dbf_exception : public tk_exception {
public:
    explicit dbf_exception(const std::string& text, int level = 0);
};

// A table's keys could not be carried over (its index file missing, unreadable, or tags no key
// can express); its records are whole. A notice for the user, not a question.
class dbf_index_warning : public dbf_exception {
public:
    explicit dbf_index_warning(const std::string& text);
};

// One field of one record could not be read (a memo that is out of reach); the record itself is
// kept, with the field absent. Reported as a warning, never thrown out of a read.
class dbf_field_warning : public dbf_exception {
public:
    dbf_field_warning(std::uint64_t record_number, std::string field_name, std::string reason_text);

    std::uint64_t record;  // counted from 1, as the user counts records
    std::string field;
    std::string reason;
};

// The memo file a table's version byte asks for is not there. The table's open catches it,
// reports it through the error handler and goes on without memo file.
class dbf_no_memo_exception : public dbf_exception {
public:
    dbf_no_memo_exception();
    explicit dbf_no_memo_exception(const std::string& text, int level = 0);
};
