#pragma once
// The custom conversion of logical fields: columns ENUM('T','F') holding 'T' and 'F' instead of
// the standard mapping. Owned by the custom conversion registry it is added to.
#include <string>

#include "udb/udb_custom_conversion.h"

class tablomat_bool_rule : public udb_custom_rule {
public:
    // Logical values only (VT_BOOL).
    bool is_acceptable2(const ole_variant& value) override;
    ole_vartype only_kind2() const override { return VT_BOOL; }
    // Logical columns only (VT_BOOL).
    bool is_acceptable1(const t_ftd& ftd) override;
    // "'T'" for a true value, "'F'" otherwise; "" for a value that is not logical.
    std::string handle2(const ole_variant& value) override;
    void append2(const ole_variant& value, std::string& out) override;
    // "ENUM('T','F')" for a logical column, "" otherwise.
    std::string handle1(const t_ftd& ftd) override;
};
