#pragma once
// Name rules of DBF tables and fields: which names a DBF file can hold and how to make one
// from a name it cannot. Made for one task (one table being created) and owned by its maker.
#include <cstdint>
#include <string>

#include "udb/udb_schema.h"
#include "udb/udb_validator.h"

// Names of letters and digits of the user's locale, "_" and "-", not longer than the maximum.
class dbf_validator : public udb_validator {
public:
    // `max_length` in bytes; 0 means no limit.
    explicit dbf_validator(std::uint32_t max_length);

    bool is_acceptable(const std::string& name) override;
    // The name with "A" in front unless it starts with a letter, cut to the maximum, every
    // other character made "_"; if that is refused or taken, a stem cut three below the
    // maximum followed by a three-digit counter (000 to 999). Past 999 is an internal error.
    std::string get_safe_name(const std::string& name) override;
};

// Field names: at most ten characters, not empty, not starting with a digit.
class dbf_fn_validator : public dbf_validator {
public:
    static constexpr std::uint32_t max_field_name = 10;  // the 11-byte name slot keeps a zero

    // Registers the names of the fields of the table being created, so that no generated
    // name can take a name another field already has.
    explicit dbf_fn_validator(const udb_schema& fields);

    bool is_acceptable(const std::string& name) override;
};
