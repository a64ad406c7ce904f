/*
 * Gives the base behaviour of the universal database model. An engine deletes and probes single
 * database files. A database keeps its table names and answers lookups under its case rule. A
 * recordset reads nothing and writes rows only through append_record. A converter reads and writes
 * its current table name under a mutex. Removals go through delete_tab and erase_table_name, so
 * the lookup index of is_table_exist is dropped and rebuilt on the next query.
 */
#include "udb/udb_database.h"

#include <cerrno>
#include <unistd.h>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

// Returns true only on success; a failing unlink raises with the errno it left, so callers never
// see false.
bool udb_engine::db_delete(const std::string& name) {
    // unlink, not remove: a database file is never a folder, and a folder must not vanish here.
    if (::unlink(name.c_str()) != 0)
        throw tk_exception_ex(errno);
    return true;
}

bool udb_engine::is_db_exist(const std::string& name) { return tk_is_file_exist(name, tk_access_read); }

udb_database::udb_database(std::string name, std::int32_t open_mode, bool b_case_sensitive)
    : open_mode_(open_mode), name_(std::move(name)), b_case_sensitive_(b_case_sensitive) {
    tk_trace(1, "udb_database::ctor(%s)", name_.c_str());
}

udb_database::~udb_database() { tk_trace(1, "udb_database::dtor"); }

bool udb_database::same_table_name(std::string_view a, std::string_view b) const {
    return b_case_sensitive_ ? a == b : udb_names_equal(a, b);
}

void udb_database::erase_table_name(std::vector<std::string>::iterator at) {
    table_names_.erase(at);
    // Any removal shifts the later names, so the counts in name_index_ and the covered prefix no
    // longer match table_names_; both are emptied and is_table_exist rebuilds them from the first
    // name.
    name_index_.clear();
    indexed_count_ = 0;
}

bool udb_database::delete_tab(const std::string& name) {
    tk_trace(1, "udb_database::delete_tab (%s)", name.c_str());
    for (auto it = table_names_.begin(); it != table_names_.end(); ++it) {
        if (same_table_name(*it, name)) {
            erase_table_name(it);
            return true;
        }
    }
    throw tk_mail_assertion(__FILE__, __LINE__);
}

void udb_database::query(const std::string&) { throw tk_mail_assertion(__FILE__, __LINE__); }

std::unique_ptr<udb_recordset> udb_database::reopen_created_table(const std::string& name, const udb_schema&,
                                                                  const udb_indexes&) {
    // The schema and indexes are ignored here, and the table is opened with the database's own
    // open mode rather than one chosen by the caller.
    return get_table(name, open_mode_);
}

void udb_database::create_relationships(const udb_relationships&) {}

bool udb_database::is_table_exist(std::string_view name) const {
    tk_trace(1, "udb_database::is_table_exist(%s)", std::string(name).c_str());
    // With case blindness, only ASCII A to Z are lowered, as udb_names_equal folds, so "Items" and
    // "ITEMS" share the key "items".
    const auto key = [this](std::string_view text) {
        std::string k(text);
        if (!b_case_sensitive_)
            for (char& c : k)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');  // as udb_names_equal folds
        return k;
    };
    // A detailed trace shows every comparison, which only a walk through the names can.
    if (tk_trace_active(1)) {
        for (const std::string& table : table_names_) {
            tk_trace(1, "Compare with %s", table.c_str());
            if (same_table_name(table, name)) {
                tk_trace(1, "table exists");
                return true;
            }
        }
        tk_trace(1, "table not found");
        return false;
    }
    // The list has shrunk since the index was last extended, so its counts cannot be trusted; they
    // are dropped and rebuilt from the first name.
    if (indexed_count_ > table_names_.size()) {
        name_index_.clear();
        indexed_count_ = 0;
    }
    // Only names appended since the last call are added: with 1000 names covered and 3 appended,
    // this loop runs three times.
    for (; indexed_count_ < table_names_.size(); ++indexed_count_) ++name_index_[key(table_names_[indexed_count_])];
    if (name_index_.count(key(name)) != 0) {
        tk_trace(1, "table exists");
        return true;
    }
    tk_trace(1, "table not found");
    return false;
}

udb_recordset::udb_recordset(std::string name, std::uint32_t record_count)
    : name_(std::move(name)), record_count_(record_count), schema_(true) {}

udb_recordset::~udb_recordset() = default;

udb_record* udb_recordset::get_item() { return nullptr; }

bool udb_recordset::is_eof() { return true; }

void udb_recordset::move_next() {}

void udb_recordset::move_prev() {}

void udb_recordset::move_first() {}

// The number is dropped: the base holds nothing back, so any error of the row is raised by
// append_record at once.
void udb_recordset::append_numbered(const udb_record& record, std::uint32_t) { append_record(record); }

void udb_recordset::flush() {}

void udb_recordset::complete_table() {}

udb_converter::udb_converter() = default;

udb_converter::~udb_converter() = default;

void udb_converter::set_mode(std::int32_t mode) {
    tk_trace(1, "udb_converter::set_mode(%d)", mode);
    mode_ = mode;
}

void udb_converter::set_current_table(const std::string& name) {
    std::lock_guard<std::mutex> lock(current_table_mutex_);
    current_table_ = name;
}

std::string udb_converter::get_current_table() const {
    // Returns a copy taken under the lock, so a display thread never reads the string while the
    // conversion thread assigns it.
    std::lock_guard<std::mutex> lock(current_table_mutex_);
    return current_table_;
}
