#include "dbf/dbf_database.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include "dbf/dbf_container.h"
#include "dbf/dbf_exception.h"
#include "dbf/dbf_file_lookup.h"
#include "dbf/dbf_index_file.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_memo.h"
#include "dbf/dbf_validator.h"
#include "toolkit/tk_coding.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_file.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_string.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

constexpr const char* table_extension = ".dbf";
constexpr std::size_t table_extension_size = 4;
constexpr const char* table_pattern = "*.dbf";
// Companion files deleted with a table.
constexpr const char* memo_extensions[] = {"dbt", "fpt", "smt", "dct"};

// Version bytes of the tables create_table writes.
constexpr std::uint8_t created_version_plain = dbf_ver_dbase3;
constexpr std::uint8_t created_version_memo = dbf_ver_dbase3_memo;
// Header lengths and record lengths are 16-bit numbers in the header.
constexpr std::uint32_t max_header_value = 0xFFFF;

// Reverse type map lengths.
constexpr std::uint16_t len_i1 = 4, len_i2 = 6, len_i4 = 11, len_wide = 19, wide_decimals = 5;
constexpr std::uint16_t len_date_text = 19;  // "YYYY-MM-DD hh:mm:ss"
constexpr std::uint16_t len_memo = dbf_memo_block_digits;
constexpr std::uint32_t max_char_size = 255;
constexpr std::int32_t date_only_flags = 2;
constexpr std::int32_t date_time_flags_a = 1, date_time_flags_b = 3;
// Digits an N field adds to a decimal's precision: the sign and the decimal point.
constexpr std::uint16_t decimal_extra_digits = 2;

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool ends_with_nocase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && udb_names_equal(std::string_view(text).substr(text.size() - tail.size()), tail);
}

// A table name must name a file inside the folder: a separator or a zero byte would let a name
// from a table-list file reach elsewhere (or be cut short by the system call).
void check_table_name(const std::string& name) {
    TK_ASSERT(!name.empty() && name.find(tk_path_separator) == std::string::npos &&
              name.find('\0') == std::string::npos && name != "." && name != "..");
}

// The name of a file inside its folder.
std::string file_name_of(const std::string& path) { return path.substr(path.rfind(tk_path_separator) + 1); }

// Field names of one table must differ regardless of letter case.
struct names_less {
    bool operator()(const std::string& a, const std::string& b) const { return udb_names_compare(a, b) < 0; }
};


}  // namespace

dbf_field_def dbf_field_def_of(const t_ftd& field) {
    switch (field.vartype) {
        case VT_I1: return {dbf_type_numeric, len_i1, 0};
        case VT_I2:
        case VT_UI1: return {dbf_type_numeric, len_i2, 0};
        case VT_I4:
        case VT_UI2:
        case VT_INT: return {dbf_type_numeric, len_i4, 0};
        case VT_R4:
        case VT_CY:
        case VT_UI4: return {dbf_type_numeric, len_wide, wide_decimals};
        case VT_R8: return {dbf_type_double, dbf_size_double, 0};
        case VT_DATE:
            if (field.flags == date_only_flags) return {dbf_type_date, dbf_size_date_text, 0};
            if (field.flags == date_time_flags_a || field.flags == date_time_flags_b)
                return {dbf_type_datetime, dbf_size_datetime, 0};
            return {dbf_type_char, len_date_text, 0};
        case VT_BSTR:
            if (field.size >= 1 && field.size <= max_char_size)
                return {dbf_type_char, static_cast<std::uint16_t>(field.size + 1), 0};
            break;
        case VT_BOOL: return {dbf_type_logical, 1, 0};
        case VT_DECIMAL: {
            const auto precision = static_cast<std::uint16_t>((field.flags >> 8) & 0xFF);
            const auto scale = static_cast<std::uint8_t>(field.flags & 0xFF);
            return {dbf_type_numeric, static_cast<std::uint16_t>(precision + decimal_extra_digits), scale};
        }
        default: break;
    }
    return {dbf_type_memo, len_memo, 0};
}

dbf_database::dbf_database(const std::string& folder, std::int32_t open_mode)
    : udb_database(folder, open_mode, false) {
    tk_trace(2, "dbf_database::ctor");
    // The empty path would mean the program's own folder to the directory change below.
    TK_ASSERT(!folder.empty());
    {
        const tk_temp_chdir in_folder(folder);
        TK_ASSERT(in_folder.changed());
    }
    // The one read of the folder: the tables come from it, and so do the other spellings of
    // their companion files later on.
    listing_ = std::make_shared<dbf_folder_listing>(folder);
    // A folder that can be entered but not read would otherwise pass for one without tables,
    // and a run over it for a finished conversion.
    if (!listing_->is_complete())
        throw tk_exception("The folder " + folder + " cannot be read (" + dbf_system_reason(listing_->read_error()) + ")",
                           tk_level_fatal);
    for (const std::string& file : listing_->names()) {
        if (!tk_match_pattern(table_pattern, file) || !dbf_is_regular_file(dbf_join_path(folder, file))) continue;
        add_listed(file);
    }
}

dbf_database::~dbf_database() noexcept { tk_trace(2, "dbf_database::dtor"); }

std::string dbf_database::table_name_for(const std::string& file_name) const {
    tk_string lower(file_name);
    lower.to_lower();
    std::string name = ends_with(lower, table_extension) ? lower.substr(0, lower.size() - table_extension_size)
                                                         : std::string(file_name);
    // A file named ".dbf" or "..dbf" would leave no usable name behind.
    if (name.empty() || name == "." || name == "..") name = file_name;
    // Two files that differ only in letter case (orders.dbf, ORDERS.DBF) can share a folder on
    // this system; the later one keeps its own spelling so that both stay reachable.
    const auto listed = [this](const std::string& table) { return listed_at_.count(table) != 0; };
    if (!listed(name)) return name;
    if (ends_with_nocase(file_name, table_extension)) {
        name = file_name.substr(0, file_name.size() - table_extension_size);
        if (!listed(name)) return name;
    }
    return file_name;
}

void dbf_database::add_listed(const std::string& file_name) {
    const std::string table = table_name_for(file_name);
    tk_trace(2, "Found table: %s", table.c_str());
    listed_at_.emplace(table, table_files_.size());
    table_files_.emplace_back(table, file_name);
    table_names_.push_back(table);
}

void dbf_database::index_listed() {
    listed_at_.clear();
    for (std::size_t i = 0; i < table_files_.size(); ++i) listed_at_.emplace(table_files_[i].first, i);
}

const std::pair<std::string, std::string>* dbf_database::find_listed(const std::string& name) const {
    if (const auto at = listed_at_.find(name); at != listed_at_.end()) return &table_files_[at->second];
    for (const auto& entry : table_files_)
        if (udb_names_equal(entry.first, name)) return &entry;
    return nullptr;
}

std::string dbf_database::get_full_table_name(const std::string& name) const {
    tk_trace(1, "dbf_database::get_full_table_name(%s)", name.c_str());
    check_table_name(name);
    if (const auto* listed = find_listed(name)) return dbf_join_path(name_, listed->second);

    const std::string file_name = ends_with_nocase(name, table_extension) ? name : name + table_extension;
    std::string found = dbf_find_file_nocase(name_, file_name, listing_.get());
    if (!found.empty()) return found;

    tk_string lower(name);
    lower.to_lower();
    if (!ends_with(lower, table_extension)) lower += table_extension;
    return dbf_join_path(name_, lower);
}

std::unique_ptr<udb_recordset> dbf_database::get_table(const std::string& name, std::int32_t open_mode) {
    tk_trace(2, "dbf_database::get_table(%s)", name.c_str());
    const std::string path = get_full_table_name(name);
    const int open_error = dbf_read_open_error(path);
    // A listed file that is gone means the folder changed under the run: a fault, not damage.
    TK_ASSERT(open_error != ENOENT);
    // One table the user may not read is that table's problem: it is reported with the
    // system's reason and the other tables are converted.
    if (open_error != 0)
        throw dbf_exception("The table file " + path + " cannot be read (" + dbf_system_reason(open_error) + ")");
    auto table = std::make_unique<dbf_recordset>(path, open_mode, on_warning_, max_memo_length_, listing_);
    if (open_mode == udb_open_read) read_companions(*table);
    return table;
}

void dbf_database::read_companions(dbf_recordset& table) {
    // The long names come first: a Visual FoxPro key expression may name a field by its long name.
    const std::string container = dbf_container_path(table);
    if (!container.empty()) {
        try {
            if (!container_ || container_->path() != container) {
                container_.reset();
                container_ = std::make_unique<dbf_container>(container);
            }
            table.set_long_names(container_->names_of(table.path(), table.schema().size()));
        } catch (const tk_exception& error) {
            if (error.level == tk_level_internal) throw;
            const std::string text = "The database container " + container + " cannot be read (" + error.message +
                                     "); the table keeps its short names";
            tk_trace(3, "%s", text.c_str());
            if (on_warning_) on_warning_(table.path(), dbf_exception(text));
        }
    }
    if (b_read_keys_) dbf_read_table_keys(table, on_warning_);
}

bool dbf_database::delete_tab(const std::string& name) {
    tk_trace(1, "dbf_database::delete_tab(%s)", name.c_str());
    const std::string path = get_full_table_name(name);
    TK_ASSERT(tk_is_file_exist(path, tk_access_read));
    if (std::remove(path.c_str()) != 0) throw tk_exception_ex();
    listing_->remove(file_name_of(path));
    for (const char* extension : memo_extensions) {
        const std::string memo = dbf_find_companion(path, extension, listing_.get());
        // A memo file left behind harms nothing.
        if (!memo.empty() && std::remove(memo.c_str()) == 0) listing_->remove(file_name_of(memo));
    }

    // The listed entry of exactly this name goes first, so that of two tables differing only
    // in case the one named is the one dropped.
    const auto* listed = find_listed(name);
    const std::string table = listed != nullptr ? listed->first : name;
    if (listed != nullptr) {
        table_files_.erase(table_files_.begin() + (listed - table_files_.data()));
        index_listed();
    }
    for (auto it = table_names_.begin(); it != table_names_.end(); ++it) {
        if (*it == table) {
            erase_table_name(it);
            return true;
        }
    }
    return udb_database::delete_tab(name);
}

std::unique_ptr<udb_recordset> dbf_database::create_table(const std::string& name, const udb_schema& schema,
                                                          const udb_indexes&) {
    tk_trace(1, "dbf_database::create_table(%s)", name.c_str());
    TK_ASSERT(open_mode_ != udb_open_read);
    const std::string path = get_full_table_name(name);
    if (tk_is_file_exist(path, tk_access_read)) {
        TK_ASSERT(open_mode_ == udb_open_append);
        return std::make_unique<dbf_recordset>(path, udb_open_append, on_warning_, dbf_default_max_memo_length,
                                               listing_);
    }

    const std::uint32_t header_length = dbf_header_size + dbf_descriptor_size * static_cast<std::uint32_t>(schema.size()) + 1;
    TK_ASSERT(schema.size() < max_header_value / dbf_descriptor_size && header_length <= max_header_value);

    dbf_fn_validator validator(schema);
    std::set<std::string, names_less> used;
    std::string descriptors;
    std::uint32_t record_length = 1;  // the deletion flag
    bool has_memo = false;
    for (const t_ftd* field : schema) {
        std::string field_name = field->name;
        const bool acceptable = validator.is_acceptable(field_name);
        if (!acceptable || used.count(field_name) != 0) {
            field_name = validator.get_safe_name(field_name);
            validator.add_generated_name(field_name);
            // A second field of an already used name cannot be told apart by its source name:
            // mapping that name would misdirect the first field.
            if (!acceptable) validator.names_map().add(field->name, field_name);
        }
        used.insert(field_name);

        const dbf_field_def def = dbf_field_def_of(*field);
        // An N field is at most 255 digits wide; only text keeps a high length byte.
        TK_ASSERT(def.type == dbf_type_char || def.length <= 0xFF);
        record_length += def.length;
        TK_ASSERT(record_length <= max_header_value);
        has_memo = has_memo || def.type == dbf_type_memo;

        std::uint8_t d[dbf_descriptor_size] = {};
        field_name.copy(reinterpret_cast<char*>(d + dbf_fd_name), dbf_fd_name_size - 1);
        d[dbf_fd_type] = static_cast<std::uint8_t>(def.type);
        d[dbf_fd_length] = static_cast<std::uint8_t>(def.length & 0xFF);
        d[dbf_fd_decimals] = def.type == dbf_type_char ? static_cast<std::uint8_t>(def.length >> 8) : def.decimals;
        descriptors.append(reinterpret_cast<const char*>(d), sizeof d);
    }
    descriptors.push_back(static_cast<char>(dbf_descriptor_terminator));

    std::uint8_t header[dbf_header_size] = {};
    header[dbf_hdr_version] = has_memo ? created_version_memo : created_version_plain;
    const std::time_t now = std::time(nullptr);
    std::tm today {};
    localtime_r(&now, &today);
    header[dbf_hdr_update_date] = static_cast<std::uint8_t>(today.tm_year % 100);
    header[dbf_hdr_update_date + 1] = static_cast<std::uint8_t>(today.tm_mon + 1);
    header[dbf_hdr_update_date + 2] = static_cast<std::uint8_t>(today.tm_mday);
    tk_encode_le16(header + dbf_hdr_header_length, static_cast<std::uint16_t>(header_length));
    tk_encode_le16(header + dbf_hdr_record_length, static_cast<std::uint16_t>(record_length));
    {
        tk_memory_file file(path, tk_file_create);
        file.put_at(0, header, sizeof header);
        file.put_at(dbf_header_size, descriptors.data(), descriptors.size());
        file.flush();  // here, where a failure can still be reported
    }
    if (has_memo) create_memo_file(name);

    if (!validator.names_map().empty()) names_map_.add_fn_map(name, validator.names_map());
    const std::string file_name = file_name_of(path);
    listing_->add(file_name);
    add_listed(file_name);
    return std::make_unique<dbf_recordset>(path, udb_open_append, on_warning_, dbf_default_max_memo_length, listing_);
}

void dbf_database::create_memo_file(const std::string& name) {
    tk_trace(1, "dbf_database::create_memo_file(%s)", name.c_str());
    // Named after the table file so that opening the table finds it: "x.dbf" gets x.dbt.
    std::string path = get_full_table_name(name);
    const auto slash = path.rfind(tk_path_separator);
    const auto dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    path += ".dbt";
    tk_trace(2, "Full memo file name: %s", path.c_str());
    old_memo_file memo(path, tk_file_create);
    listing_->add(file_name_of(path));
}
