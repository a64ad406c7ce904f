/*
 * Holds the names-map lookups and the validator's checks. is_acceptable combines the length limit,
 * taken or reserved names and invalid characters, and is_duplicated checks the generated names.
 * get_safe_name builds candidates and tests each one through those virtual calls, so a derived
 * validator's rules decide. The validator's name sets compare case-blind through names_less, while
 * the maps store keys exactly. get_safe_name records nothing but the next suffix per stem, so
 * callers must add the names they use through add_generated_name or add_taken_name.
 */
#include "udb/udb_validator.h"

#include <algorithm>
#include <cstdio>

#include "toolkit/tk_code_page.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

// How many numbered candidates a safe name may try before the stem counts as exhausted.
constexpr unsigned safe_name_suffix_count = 100000;
// Room the five-digit suffix needs, plus the one character kept free below the maximum.
constexpr std::uint32_t safe_name_suffix_room = 5;

}  // namespace

void t_names_map::add(const std::string& source_name, const std::string& generated_name) {
    tk_trace(1, "t_names_map::add(%s,%s)", source_name.c_str(), generated_name.c_str());
    map_.emplace(source_name, generated_name);
}

// This is a linear scan rather than a map find, because a case-blind match cannot use the map's
// exact-key order; when several case variants match, the first in byte order wins.
std::string t_names_map::get_mapped_name(const std::string& name, bool b_case_sensitive) const {
    tk_trace(1, "t_names_map::get_mapped_name(%s)", name.c_str());
    for (const auto& [source, generated] : map_) {
        if (b_case_sensitive ? source == name : udb_names_equal(source, name)) {
            tk_trace(1, "Got mapped name: %s", generated.c_str());
            return generated;
        }
    }
    return name;
}

void udb_names_map::add_fn_map(const std::string& table_name, const t_names_map& field_map) {
    tk_trace(2, "udb_names_map::add_fn_map(%s)", table_name.c_str());
    field_maps_.emplace(table_name, field_map);
}

std::string udb_names_map::get_tn_mapped_name(const std::string& table_name, bool b_case_sensitive) const {
    tk_trace(1, "udb_names_map::get_tn_mapped_name(%s)", table_name.c_str());
    return table_map_.get_mapped_name(table_name, b_case_sensitive);
}

std::string udb_names_map::get_fn_mapped_name(const std::string& table_name, const std::string& field_name,
                                              bool b_case_sensitive) const {
    tk_trace(1, "udb_names_map::get_fn_mapped_name(%s,%s)", table_name.c_str(), field_name.c_str());
    // The table name must match exactly even when b_case_sensitive is false; only the field lookup
    // honours the flag.
    const auto it = field_maps_.find(table_name);
    if (it == field_maps_.end())
        return field_name;
    return it->second.get_mapped_name(field_name, b_case_sensitive);
}

std::vector<std::string> udb_names_map::get_fn_mapped_names(const std::string& table_name,
                                                            const std::vector<std::string>& field_names,
                                                            bool b_case_sensitive) const {
    std::vector<std::string> mapped;
    mapped.reserve(field_names.size());
    for (const std::string& field : field_names) mapped.push_back(get_fn_mapped_name(table_name, field, b_case_sensitive));
    return mapped;
}

udb_validator::udb_validator(std::uint32_t max_length) : max_length_(max_length) {
    tk_trace(2, "udb_validator::ctor");
}

udb_validator::~udb_validator() = default;

bool udb_validator::names_less::operator()(std::string_view a, std::string_view b) const noexcept {
    return udb_names_compare(a, b) < 0;
}

// Both sets compare with names_less, so "Select" is taken when "SELECT" is.
bool udb_validator::is_taken(std::string_view name) const {
    if (taken_set_.find(name) != taken_set_.end()) return true;
    return reserved_words_ != nullptr && reserved_words_->find(name) != reserved_words_->end();
}

bool udb_validator::has_invalid_char(std::string_view name) const {
    return name.find_first_of(invalid_chars_) != std::string_view::npos;
}

std::size_t udb_validator::name_length(std::string_view name) const {
    return b_utf8_names_ ? tk_utf8_length(name) : name.size();
}

void udb_validator::cut_name(std::string& name, std::size_t length) const {
    // In UTF-8 mode the cut falls between characters. Otherwise the length is clamped to the size,
    // so a shorter name is never padded.
    name.resize(b_utf8_names_ ? tk_utf8_prefix_bytes(name, length) : std::min(name.size(), length));
}

bool udb_validator::is_acceptable(const std::string& name) {
    tk_trace(1, "udb_validator::is_acceptable(%s)", name.c_str());
    // A zero maximum skips the length check altogether.
    if (max_length_ != 0 && name_length(name) > max_length_) {
        tk_trace(1, "The name is too long");
        return false;
    }
    if (is_taken(name))
        return false;
    return !has_invalid_char(name);
}

bool udb_validator::is_duplicated(const std::string& name) {
    tk_trace(1, "udb_validator::is_duplicated(%s)", name.c_str());
    if (tk_trace_on()) {
        // The trace names every name compared, as a linear search would; only then is one made.
        for (const std::string& generated : generated_names_) {
            tk_trace(1, "Processing %s", generated.c_str());
            if (udb_names_equal(generated, name))
                return true;
        }
        return false;
    }
    // generated_set_ also compares with names_less, so case variants count as duplicates here just
    // as udb_names_equal does on the traced path.
    return generated_set_.count(name) != 0;
}

std::string udb_validator::get_safe_name(const std::string& name) {
    tk_trace(1, "udb_validator::get_safe_name(%s)", name.c_str());
    std::string stem = name;
    // Cut one below the maximum, so a name made unique later by a suffix can share the stem.
    if (max_length_ != 0 && name_length(stem) > max_length_)
        cut_name(stem, max_length_ - 1);
    for (char& c : stem)
        if (invalid_chars_.find(c) != std::string::npos)
            c = '_';
    // Through the virtual calls: a derived validator's own rules decide what is acceptable.
    if (is_acceptable(stem) && !is_duplicated(stem))
        return stem;
    // Example: with a maximum of 30 and a 29-character stem, 29 + 5 exceeds 30, so the stem is cut
    // to 30 - 5 - 1 = 24, and each candidate has 29 characters.
    if (max_length_ != 0 && name_length(stem) + safe_name_suffix_room > max_length_) {
        // With a maximum below 6 there is no room for a stem at all: the suffix alone remains.
        const std::uint32_t keep = max_length_ > safe_name_suffix_room ? max_length_ - safe_name_suffix_room - 1 : 0;
        if (name_length(stem) > keep)
            cut_name(stem, keep);
    }
    char suffix[16];
    // For a new stem, operator[] creates the entry at 0. The reference stays valid through the
    // loop because nothing else inserts into next_suffix_.
    unsigned& next = next_suffix_[stem];
    for (unsigned n = next; n < safe_name_suffix_count; ++n) {
        std::snprintf(suffix, sizeof suffix, "%05u", n);
        std::string candidate = stem + suffix;
        if (is_acceptable(candidate) && !is_duplicated(candidate)) {
            // This stores n itself, not n + 1: the result is not recorded, so the same candidate
            // must be offered again if the caller does not add it.
            next = n;
            return candidate;
        }
    }
    // Reached only when every suffix from the remembered one up to 99999 is refused for this stem.
    throw tk_mail_assertion(__FILE__, __LINE__);
}
