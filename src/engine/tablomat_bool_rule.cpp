/*
 * Maps logical fields to a custom column type and value text: only VT_BOOL columns and values are
 * accepted; a column becomes ENUM('T','F') and a value becomes the quoted literal 'T' or 'F',
 * which handle2 gets by appending into an empty string.
 */
#include "engine/tablomat_bool_rule.h"

#include "toolkit/tk_trace.h"

namespace {
// The column type and the two literals of the rule.
constexpr const char* bool_column_type = "ENUM('T','F')";
constexpr const char* true_literal = "'T'";
constexpr const char* false_literal = "'F'";
}  // namespace

bool tablomat_bool_rule::is_acceptable2(const ole_variant& value) { return value.get_vt() == VT_BOOL; }

bool tablomat_bool_rule::is_acceptable1(const t_ftd& ftd) { return ftd.vartype == VT_BOOL; }

std::string tablomat_bool_rule::handle2(const ole_variant& value) {
    std::string out;
    append2(value, out);
    return out;
}

void tablomat_bool_rule::append2(const ole_variant& value, std::string& out) {
    TK_TRACE(1, "tablomat_bool_rule::handle2");
    // A value of another kind leaves out exactly as it was, so text already in it is kept.
    if (value.get_vt() != VT_BOOL) return;
    out += value.to_bool() ? true_literal : false_literal;
}

std::string tablomat_bool_rule::handle1(const t_ftd& ftd) {
    tk_trace(1, "tablomat_bool_rule::handle1");
    if (ftd.vartype != VT_BOOL) return {};
    return bool_column_type;
}
