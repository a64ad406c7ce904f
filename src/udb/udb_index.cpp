/*
 * Implements the index and foreign-key lists as linear searches over vectors. Index names,
 * relationship names and the fields in prefix checks are compared through udb_names_equal.
 * is_idx_field and relationship equality compare exact text instead. gen_relship_name builds on
 * is_acceptable_name, and find builds on operator== of one relationship.
 */
#include "udb/udb_index.h"

#include <algorithm>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

// Every element of `a` occurs, as exact text, in `b`.
bool all_found(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Each search is linear, so comparing two lists of n names costs up to n*n string comparisons.
    for (const std::string& x : a)
        if (std::find(b.begin(), b.end(), x) == b.end())
            return false;
    return true;
}

}  // namespace

udb_index::udb_index(std::string name, bool b_unique, bool b_primary, std::vector<std::string> fields)
    : name(std::move(name)), b_unique(b_unique), b_primary(b_primary), fields(std::move(fields)) {}

bool udb_index::consists_of_fields(const std::vector<std::string>& wanted) const {
    tk_trace(1, "udb_index(%s)::consists_of_fields", name.c_str());
    // A key longer than the index's cannot be a leading part of it; an empty key is a leading part
    // of every index, so it yields true.
    if (wanted.size() > fields.size())
        return false;
    // Position by position: with fields (a, b, c), the key (A, B) matches, but (b) fails at the
    // first position and (a, c) at the second.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!udb_names_equal(wanted[i], fields[i]))
            return false;
    return true;
}

void udb_indexes::add(const udb_index& index) { list_.push_back(index); }

void udb_indexes::add(udb_index&& index) { list_.push_back(std::move(index)); }

bool udb_indexes::has_index_on_fields(const std::vector<std::string>& fields) const {
    tk_trace(1, "udb_indexes::has_index_on_fields");
    // An empty list yields false whatever the fields; otherwise the first index whose key begins
    // with them answers.
    for (const udb_index& index : list_)
        if (index.consists_of_fields(fields))
            return true;
    return false;
}

bool udb_indexes::is_acceptable_name(std::string_view name) const {
    tk_trace(1, "udb_indexes::is_acceptable_name(%s)", std::string(name).c_str());
    for (const udb_index& index : list_)
        if (udb_names_equal(index.name, name))
            return false;
    return true;
}

udb_index& udb_indexes::get_index(std::string_view name) {
    // Reuses the const search; the found entry lives in list_ of this non-const object, so casting
    // away const gives a reference that may be changed. It stays valid until add makes list_
    // reallocate.
    return const_cast<udb_index&>(static_cast<const udb_indexes&>(*this).get_index(name));
}

const udb_index& udb_indexes::get_index(std::string_view name) const {
    tk_trace(1, "udb_indexes::get_index(%s)", std::string(name).c_str());
    for (const udb_index& index : list_)
        if (udb_names_equal(index.name, name))
            return index;
    throw tk_mail_assertion(__FILE__, __LINE__);
}

bool udb_indexes::is_idx_field(std::string_view field, bool b_primary_only) const {
    tk_trace(1, "udb_indexes::is_idx_field(%s)", std::string(field).c_str());
    for (const udb_index& index : list_) {
        if (b_primary_only && !index.b_primary)
            continue;
        // std::find compares with the string_view exactly, so "ID" is not found in an index on
        // "id".
        if (std::find(index.fields.begin(), index.fields.end(), field) != index.fields.end()) {
            tk_trace(1, "index field");
            return true;
        }
    }
    tk_trace(1, "non-index field");
    return false;
}

bool udb_relationship::operator==(const udb_relationship& other) const {
    tk_trace(1, "udb_relationship::operator==");
    if (table != other.table || referenced_table != other.referenced_table)
        return false;
    // Sizes are checked first; all_found alone would accept a shorter list whose names all occur
    // in the longer one.
    if (fk_fields.size() != other.fk_fields.size() || pk_fields.size() != other.pk_fields.size())
        return false;
    if (!all_found(fk_fields, other.fk_fields)) {
        tk_trace(1, "fk_flds are not equal");
        return false;
    }
    if (!all_found(pk_fields, other.pk_fields)) {
        tk_trace(1, "pk_flds are not equal");
        return false;
    }
    return true;
}

void udb_relationships::add(const udb_relationship& relationship) { list_.push_back(relationship); }

void udb_relationships::add(udb_relationship&& relationship) { list_.push_back(std::move(relationship)); }

bool udb_relationships::find(const udb_relationship& relationship) const {
    tk_trace(1, "udb_relationships::find");
    for (const udb_relationship& r : list_)
        if (r == relationship)
            return true;
    return false;
}

bool udb_relationships::is_acceptable_name(std::string_view name) const {
    tk_trace(1, "udb_relationships::is_acceptable_name(%s)", std::string(name).c_str());
    for (const udb_relationship& r : list_)
        if (udb_names_equal(r.name, name))
            return false;
    return true;
}

std::string udb_relationships::gen_relship_name(const udb_relationship& relationship) const {
    tk_trace(1, "udb_relationships::gen_relship_name");
    // Each attempt makes the candidate one piece longer, so every name in the list can refuse
    // at most one candidate and the loop ends within size() + 1 attempts.
    static constexpr const char* pieces[] = {"_", "1", "_", "2", "_", "3"};
    // For table emp referring to dept the first candidate is "FK_dept_emp"; if it is taken, the
    // next are "FK_dept_emp_", "FK_dept_emp_1", "FK_dept_emp_1_" and so on.
    std::string name = "FK_" + relationship.referenced_table + "_" + relationship.table;
    for (std::size_t i = 0;; ++i) {
        if (is_acceptable_name(name))
            return name;
        tk_trace(2, "%s is not acceptable as a FK name", name.c_str());
        // The piece is chosen by i modulo 6, so after "3" the cycle starts again with "_".
        name += pieces[i % (sizeof pieces / sizeof pieces[0])];
    }
}
