/*
 * Checks DBF table and field names and makes acceptable ones from names that fail. get_safe_name
 * first tries a cleaned stem, then the stem with a three-digit counter, testing each try with the
 * virtual is_acceptable, so dbf_fn_validator's stricter rule also applies while names are
 * generated.
 */
#include "dbf/dbf_validator.h"

#include <cctype>
#include <cstdio>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// Room the three-digit counter of a generated name takes.
constexpr std::uint32_t counter_digits = 3;
constexpr unsigned counter_limit = 1000;
// Put in front of a name that does not start with a letter.
constexpr char letter_prefix = 'A';
constexpr char replacement = '_';

// Letters and digits in the sense of the user's locale (the C library's classification).
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

}  // namespace

dbf_validator::dbf_validator(std::uint32_t max_length) : udb_validator(max_length) {
    tk_trace(2, "dbf_validator::ctor");
}

bool dbf_validator::is_acceptable(const std::string& name) {
    tk_trace(1, "dbf_validator::is_acceptable(%s)", name.c_str());
    if (max_length_ != 0 && name.size() > max_length_) {
        tk_trace(1, ">>> not acceptable (too long)!");
        return false;
    }
    for (char c : name) {
        if (!is_name_char(c)) {
            tk_trace(1, ">>> not acceptable (illegal symbol)!");
            return false;
        }
    }
    tk_trace(1, ">>> acceptable!");
    return true;
}

std::string dbf_validator::get_safe_name(const std::string& name) {
    tk_trace(1, "dbf_validator::get_safe_name(%s)", name.c_str());
    std::string stem = name;
    // An empty name becomes "A", and "9x" becomes "A9x", so the result never starts with a digit
    // and also passes the field rule.
    if (stem.empty() || !is_letter(stem.front())) stem.insert(stem.begin(), letter_prefix);
    if (max_length_ != 0 && stem.size() > max_length_) stem.resize(max_length_);
    for (char& c : stem)
        if (!is_name_char(c)) c = replacement;
    if (is_acceptable(stem) && !is_duplicated(stem)) return stem;

    // Leaves room for the counter. With a maximum of 10, "ABCDEFGHIJ" is cut to "ABCDEFG" and
    // first tried as "ABCDEFG000". The first test keeps the subtraction from wrapping, and with a
    // maximum of 0 (no limit) nothing is cut.
    if (max_length_ > counter_digits && stem.size() > max_length_ - counter_digits)
        stem.resize(max_length_ - counter_digits);
    // Eight bytes hold the three digits "%03u" gives for n below 1000, plus the terminator.
    char counter[8];
    for (unsigned n = 0; n < counter_limit; ++n) {
        std::snprintf(counter, sizeof counter, "%03u", n);
        std::string candidate = stem + counter;
        if (is_acceptable(candidate) && !is_duplicated(candidate)) return candidate;
    }
    throw tk_mail_assertion(__FILE__, __LINE__);
}

dbf_fn_validator::dbf_fn_validator(const udb_schema& fields) : dbf_validator(max_field_name) {
    tk_trace(2, "dbf_fn_validator::ctor");
    // Every field name of the new table is registered before any name is generated.
    for (const t_ftd* field : fields) add_generated_name(field->name);
}

bool dbf_fn_validator::is_acceptable(const std::string& name) {
    tk_trace(1, "dbf_fn_validator::is_acceptable(%s)", name.c_str());
    // The empty check comes first, since front() on an empty string is undefined.
    if (name.empty() || is_digit(name.front())) {
        tk_trace(1, ">>> not acceptable (illegal symbol)!");
        return false;
    }
    return dbf_validator::is_acceptable(name);
}
