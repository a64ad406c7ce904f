/*
 * Recovers the long table and field names that a Visual FoxPro database container keeps.
 * dbf_container_path follows the backlink stored after a table's field list to the container file.
 * The constructor reads that container as an ordinary table: "Table" objects give a name, a file
 * and a primary tag from their property memo, and "Field" objects are attached to their table by
 * parent id once the scan ends. names_of finds the entry by file name and pairs its fields with
 * the table's columns by position.
 */
#include "dbf/dbf_container.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

#include "dbf/dbf_exception.h"
#include "dbf/dbf_file_lookup.h"
#include "dbf/dbf_recordset.h"
#include "toolkit/tk_coding.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_database.h"
#include "udb/udb_name.h"

namespace {

constexpr const char* msg_not_container = "The database container lacks the column ";
constexpr const char* msg_no_memo = "The database container's memo file is missing";

// Character columns arrive as strings and memo columns as byte arrays; any other value gives an
// empty view, which trimmed turns into "".
std::string_view bytes_of(const ole_variant& value) {
    if (value.get_vt() == VT_BSTR) return value.get_string();
    if (value.get_vt() == VT_UI1_ARRAY) return value.get_binary();
    return {};
}

// Cuts at the first zero byte and then drops trailing spaces, so "ORDERS\0\0" and "ORDERS  " both
// become "ORDERS"; leading spaces stay.
std::string trimmed(std::string_view text) {
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// The value of property `id` in a property memo; "" when absent or out of shape.
std::string property(std::string_view memo, std::uint8_t id) {
    std::size_t at = 0;
    // Each property is length-prefixed, so the walk jumps record to record. A length below the
    // header size could fail to advance, and one past the memo's end would overrun, so either
    // stops the walk with "".
    while (at + dbf_dbc_property_header <= memo.size()) {
        const std::uint32_t length = tk_decode_le32(reinterpret_cast<const std::uint8_t*>(memo.data() + at));
        if (length < dbf_dbc_property_header || length > memo.size() - at) break;
        // The id is the header's last byte, after the 4-byte length and the 2-byte kind.
        if (std::uint8_t(memo[at + dbf_dbc_property_header - 1]) == id)
            return trimmed(memo.substr(at + dbf_dbc_property_header, length - dbf_dbc_property_header));
        at += length;
    }
    return {};
}

std::size_t column(const udb_schema& schema, const char* name) {
    for (std::size_t i = 0; i < schema.size(); ++i)
        if (udb_names_equal(schema[i].name, name)) return i;
    // A missing column means the file is not a container, so the constructor fails before reading
    // any record.
    throw dbf_exception(std::string(msg_not_container) + name);
}

std::string file_name_of(const std::string& path) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::string dbf_container_path(const dbf_recordset& table) {
    const std::uint8_t version = table.version();
    // Only the Visual FoxPro versions carry a backlink after the field list.
    if (version != dbf_ver_visual_foxpro && version != dbf_ver_visual_foxpro_autoinc &&
        version != dbf_ver_visual_foxpro_varchar)
        return {};
    if (table.terminator_at() == 0) return {};
    const std::uint64_t start = table.terminator_at() + 1;
    // The backlink must lie wholly inside the header, starting just after the terminator byte.
    if (start + dbf_vfp_backlink_size > table.header_length()) return {};
    std::string backlink(dbf_vfp_backlink_size, '\0');
    tk_stdio_file file(table.path(), tk_file_read);
    file.get_at(start, backlink.data(), backlink.size());
    // A zero-filled backlink trims to "", which marks a table that belongs to no container.
    backlink = trimmed(backlink);
    if (backlink.empty()) return {};
    tk_trace(2, "Table %s belongs to the database container %s", table.path().c_str(), backlink.c_str());
    // The backlink is relative to the table's folder and written with the backslashes of the
    // system that made it; the container's own name is looked up without regard to case.
    std::string relative = backlink;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::filesystem::path table_folder = std::filesystem::path(table.path()).parent_path();
    const std::size_t slash = relative.rfind('/');
    const std::string name = file_name_of(relative);
    // A folder part is tried only for relative paths: "..\data\shop.dbc" looks in <table
    // folder>/../data for "shop.dbc", while "C:\x\shop.dbc" goes straight to the fallback.
    if (slash != std::string::npos && relative.find(':') == std::string::npos && relative.front() != '/') {
        const std::string found =
            dbf_find_file_nocase((table_folder / relative.substr(0, slash)).string(), name, table.folder_listing());
        if (!found.empty()) return found;
    }
    // A container named by a path of another machine may still lie beside the table.
    return dbf_find_file_nocase(table_folder.empty() ? std::string(".") : table_folder.string(), name,
                                table.folder_listing());
}

dbf_container::dbf_container(std::string path) : path_(std::move(path)) {
    tk_trace(2, "dbf_container::ctor(%s)", path_.c_str());
    dbf_recordset container(path_, udb_open_read);
    const udb_schema& schema = container.schema();
    const std::size_t id_at = column(schema, "OBJECTID");
    const std::size_t parent_at = column(schema, "PARENTID");
    const std::size_t type_at = column(schema, "OBJECTTYPE");
    const std::size_t name_at = column(schema, "OBJECTNAME");
    const std::size_t property_at = column(schema, "PROPERTY");
    // Without its memo file a container names no table files.
    if (container.memo_file() == nullptr) throw dbf_exception(msg_no_memo);

    std::map<std::int32_t, std::size_t> table_at;  // object id -> entry
    // Fields are attached after the scan, so it does not matter whether they come before or after
    // their table.
    std::vector<std::pair<std::int32_t, std::string>> fields;  // (parent, name) in container order
    for (container.move_first(); !container.is_eof(); container.move_next()) {
        const udb_record* record = container.get_item();
        if (record == nullptr || record->is_deleted()) continue;
        const std::string type = trimmed(bytes_of((*record)[type_at]));
        if (udb_names_equal(type, "Table")) {
            table_entry entry;
            entry.name = trimmed(bytes_of((*record)[name_at]));
            const std::string_view memo = bytes_of((*record)[property_at]);
            // Only the file name is kept because names_of matches by file name.
            entry.file = file_name_of(property(memo, dbf_dbc_property_path));
            entry.primary_tag = property(memo, dbf_dbc_property_primary_tag);
            // If an object id repeats, the map points to the later table entry.
            table_at[(*record)[id_at].to_long()] = tables_.size();
            tables_.push_back(std::move(entry));
        } else if (udb_names_equal(type, "Field")) {
            fields.emplace_back((*record)[parent_at].to_long(), trimmed(bytes_of((*record)[name_at])));
        }
    }
    for (auto& [parent, name] : fields) {
        const auto owner = table_at.find(parent);
        // Fields whose parent is not a known table are dropped; each table keeps its fields in
        // container order.
        if (owner != table_at.end()) tables_[owner->second].fields.push_back(std::move(name));
    }
}

dbf_long_names dbf_container::names_of(const std::string& table_file, std::size_t field_count) const {
    const std::string wanted = file_name_of(table_file);
    for (const table_entry& entry : tables_) {
        // The first entry with a matching file name wins.
        if (!dbf_same_file_name(entry.file, wanted)) continue;
        dbf_long_names names;
        names.table = entry.name;
        names.primary_tag = entry.primary_tag;
        // Fields are matched by position; a list that disagrees with the table is not trusted.
        if (entry.fields.size() == field_count)
            names.fields = entry.fields;
        else
            tk_trace(2, "The container lists %d fields for %s, the table has %d", int(entry.fields.size()),
                     wanted.c_str(), int(field_count));
        // A field-count mismatch still hands back the table name and the primary tag.
        return names;
    }
    tk_trace(2, "The container lists no table stored in %s", wanted.c_str());
    return {};
}
