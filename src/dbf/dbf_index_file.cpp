/*
 * Reads the tag headers of a table's structural index and turns the plain key expressions among
 * them into server indexes. For a compound index, read_header decodes the tag directory at offset
 * 0, leaf_entries walks that directory's tree to get one (tag name, header offset) pair per tag,
 * and each offset is decoded again by read_header. For a dBase IV multiple index, the tag table
 * and the headers it points to are read directly. expression_reader checks each key expression
 * against the schema, dbf_keys_from_tags makes keys or skip notes from the tags, and
 * dbf_read_table_keys ties these together for one recordset, turning read failures other than
 * internal ones into a warning.
 */
#include "dbf/dbf_index_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <set>

#include "dbf/dbf_container.h"
#include "dbf/dbf_exception.h"
#include "dbf/dbf_file_lookup.h"
#include "toolkit/tk_coding.h"
#include "toolkit/tk_file.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"
#include "udb/udb_schema.h"

namespace {

constexpr const char* msg_damaged_index = "The index file is damaged: ";
// A node offset of all one bits: the right pointer of the last node on a level, which ends the
// walk in leaf_entries.
constexpr std::uint32_t no_node = 0xFFFFFFFFu;
// A key longer than a node could hold marks a header that is no header.
constexpr std::uint32_t max_key_length = dbf_cdx_page_size - dbf_cdx_leaf_entries;

using page = std::array<std::uint8_t, dbf_cdx_page_size>;

// Every parse failure leaves through here, so each message starts with msg_damaged_index.
[[noreturn]] void damaged(const std::string& what) { throw dbf_exception(msg_damaged_index + what); }

void read_page(tk_file& file, std::uint64_t offset, page& bytes) {
    // The sum is 64-bit, so a 32-bit offset near its top cannot wrap past the length check.
    if (offset + dbf_cdx_page_size > file.get_length()) damaged("a node lies outside the file");
    file.get_at(offset, bytes.data(), bytes.size());
}

// The text of an expression pool entry: up to its zero byte, at most `length` bytes.
std::string pool_text(const std::uint8_t* pool, std::size_t available, std::size_t length) {
    // Clamping to `available` keeps a stored length larger than the pool from reading past the
    // buffer.
    const std::size_t limit = std::min(length, available);
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(pool, 0, limit));
    std::string text(reinterpret_cast<const char*>(pool), end == nullptr ? limit : std::size_t(end - pool));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The parts of a 1024-byte header that are used: tree root, key width, option bits, order and the
// two expression texts.
struct header {
    std::uint32_t root = 0;
    std::uint16_t key_length = 0;
    std::uint8_t options = 0;
    bool b_descending = false;
    std::string key_expression;
    std::string for_expression;
};

header read_header(tk_file& file, std::uint64_t offset) {
    if (offset + dbf_cdx_header_size > file.get_length()) damaged("a tag header lies outside the file");
    std::array<std::uint8_t, dbf_cdx_header_size> bytes{};
    file.get_at(offset, bytes.data(), bytes.size());
    header h;
    h.root = tk_decode_le32(&bytes[dbf_cdx_hdr_root]);
    h.key_length = tk_decode_le16(&bytes[dbf_cdx_hdr_key_length]);
    h.options = bytes[dbf_cdx_hdr_options];
    // Only the value 1 means descending; any other value reads as ascending.
    h.b_descending = tk_decode_le16(&bytes[dbf_cdx_hdr_order]) == 1;
    // The upper bound is 512 − 24 = 488, the key bytes a single leaf could hold.
    if (h.key_length == 0 || h.key_length > max_key_length) damaged("a key length is out of range");
    if ((h.options & dbf_cdx_opt_compact) == 0) damaged("it is no compound index");
    const std::size_t pool_size = dbf_cdx_header_size - dbf_cdx_hdr_expressions;
    const std::uint8_t* pool = &bytes[dbf_cdx_hdr_expressions];
    // The key text's stored length tells where the FOR text starts; writers that leave it 0
    // put the FOR text right after the key text's zero byte.
    std::size_t key_length = tk_decode_le16(&bytes[dbf_cdx_hdr_key_text_length]);
    // With no stored length, the key text runs to its zero byte anywhere in the 512-byte pool.
    h.key_expression = pool_text(pool, pool_size, key_length == 0 ? pool_size : key_length);
    // Example: the key text "UPPER(NAME)" (11 bytes) with a stored length of 0 gives key_length
    // 12, so the FOR text is read from pool + 12; a stored length beyond the pool is replaced the
    // same way, so key_length never exceeds pool_size.
    if (key_length == 0 || key_length > pool_size) key_length = std::min(pool_size, h.key_expression.size() + 1);
    const std::size_t for_length = tk_decode_le16(&bytes[dbf_cdx_hdr_for_length]);
    // The stored FOR length may be 0; pool_text then yields an empty text.
    h.for_expression = pool_text(pool + key_length, pool_size - key_length, for_length);
    return h;
}

// Every (key, record number) of the tree under `root`, in key order: down the leftmost path
// to the first leaf, then along the leaves to the right.
std::vector<std::pair<std::string, std::uint32_t>> leaf_entries(tk_file& file, std::uint32_t root,
                                                                std::uint16_t key_length) {
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    // Each node is read at most once: a damaged pointer must not send the reader in circles.
    std::set<std::uint32_t> visited;
    page node{};
    std::uint32_t at = root;
    // An interior node only moves the walk down; keys are collected from leaves alone.
    while (at != no_node) {
        if (!visited.insert(at).second) damaged("its nodes point in a circle");
        read_page(file, at, node);
        const std::uint16_t attributes = tk_decode_le16(&node[dbf_cdx_node_attributes]);
        const std::uint16_t count = tk_decode_le16(&node[dbf_cdx_node_key_count]);
        if ((attributes & dbf_cdx_node_leaf) == 0) {
            if (count == 0) damaged("an interior node holds no key");
            // The child of the first key follows its key bytes and 4-byte record number; with
            // key_length 10 it sits at bytes 26 to 29.
            const std::uint32_t child_at = dbf_cdx_interior_keys + key_length + 4;
            if (child_at + 4 > dbf_cdx_page_size) damaged("a key length is out of range");
            at = tk_decode_be32(&node[child_at]);
            continue;
        }
        const std::uint32_t record_mask = tk_decode_le32(&node[dbf_cdx_leaf_record_mask]);
        const std::uint8_t duplicate_mask = node[dbf_cdx_leaf_duplicate_mask];
        const std::uint8_t trailing_mask = node[dbf_cdx_leaf_trailing_mask];
        const unsigned record_bits = node[dbf_cdx_leaf_record_bits];
        const unsigned duplicate_bits = node[dbf_cdx_leaf_duplicate_bits];
        const unsigned entry_size = node[dbf_cdx_leaf_entry_size];
        // At most 8 bytes fit the 64-bit packed value, fewer than 64 shift bits keep the shifts
        // defined, and the entry array must fit inside the page.
        if (entry_size == 0 || entry_size > 8 || record_bits + duplicate_bits >= 64 ||
            dbf_cdx_leaf_entries + std::uint64_t(count) * entry_size > dbf_cdx_page_size)
            damaged("a leaf node is out of shape");
        std::uint32_t key_end = dbf_cdx_page_size;
        std::string previous;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t packed = 0;
            // Entry bytes are assembled little-endian.
            for (unsigned b = 0; b < entry_size; ++b)
                packed |= std::uint64_t(node[dbf_cdx_leaf_entries + i * entry_size + b]) << (8 * b);
            // Example: with 16 record bits and 4 duplicate bits, the record is the low 16 bits
            // (masked), the duplicate count the next bits masked by duplicate_mask, and the
            // trailing count the bits from 20 up masked by trailing_mask.
            const std::uint32_t record = std::uint32_t(packed & record_mask);
            const unsigned duplicates = unsigned(packed >> record_bits) & duplicate_mask;
            const unsigned trailing = unsigned(packed >> (record_bits + duplicate_bits)) & trailing_mask;
            // Duplicate bytes are copied from the previous key, so they cannot exceed its length;
            // the first key of a leaf can therefore have none.
            if (duplicates + trailing > key_length || duplicates > previous.size())
                damaged("a leaf key is out of shape");
            // Trailing bytes are not stored and not added back, so a key is shorter than
            // key_length by its trailing count.
            const std::uint32_t fresh = key_length - duplicates - trailing;
            // Fresh key bytes are stored downward from the page end and must not reach into the
            // entry array.
            if (fresh > key_end - (dbf_cdx_leaf_entries + count * entry_size)) damaged("a leaf key is out of shape");
            // Example: key_length 10, 3 duplicates, 2 trailing gives 5 fresh bytes; the first
            // entry's bytes take 507 to 511.
            key_end -= fresh;
            std::string key = previous.substr(0, duplicates);
            key.append(reinterpret_cast<const char*>(&node[key_end]), fresh);
            previous = key;
            entries.emplace_back(std::move(key), record);
        }
        // The right pointer is little-endian, unlike interior child pointers; no_node ends the
        // walk after the last leaf.
        at = tk_decode_le32(&node[dbf_cdx_node_right]);
    }
    return entries;
}

// Directory keys are tag names padded to the key width with blanks or zero bytes.
std::string trimmed_name(std::string name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

// --- Key expressions ------------------------------------------------------------------------

enum class field_kind { text, number, date, other };

// A text column of size 0 counts as other, so it can be no key field.
field_kind kind_of(const t_ftd& field) {
    if (field.vartype == VT_BSTR) return field.size == 0 ? field_kind::other : field_kind::text;
    if (field.vartype == VT_DATE) return field_kind::date;
    if (is_integer(field.vartype) || field.vartype == VT_DECIMAL || field.vartype == VT_R4 ||
        field.vartype == VT_R8 || field.vartype == VT_CY)
        return field_kind::number;
    return field_kind::other;
}

// A small reader of the expression language, just enough for the forms a server can index.
class expression_reader {
public:
    // Only references and a view are kept: the text, schema and long names must outlive the
    // reader.
    expression_reader(std::string_view text, const udb_schema& schema, const std::vector<std::string>& long_fields)
        : text_(text), schema_(schema), long_fields_(long_fields) {}

    // One left-to-right pass; any failure yields an empty result. A field named twice appears
    // twice.
    std::vector<std::string> fields() {
        std::vector<std::string> result;
        std::vector<bool> plain_text_terms;
        do {
            term t;
            if (!read_term(t)) return {};
            result.push_back(t.field);
            plain_text_terms.push_back(t.b_text);
        } while (accept('+'));
        skip_blanks();
        // Text left over rejects the whole expression, e.g. "NAME FOR X" stops at "FOR".
        if (pos_ != text_.size()) return {};
        // A concatenation joins texts: every part must be text or made text by STR or DTOS.
        if (result.size() > 1 && std::find(plain_text_terms.begin(), plain_text_terms.end(), false) != plain_text_terms.end())
            return {};
        return result;
    }

private:
    struct term {
        std::string field;
        bool b_text = false;  // the term's value is text (a character field, UPPER, STR, DTOS)
    };

    // Either a bare field or a call whose single name argument is a field; nested calls such as
    // UPPER(TRIM(NAME)) fail, because the inner name is followed by '(' and not ')'.
    bool read_term(term& t) {
        std::string word;
        if (!read_word(word)) return false;
        if (!accept('(')) {
            const t_ftd* field = find(word);
            if (field == nullptr || kind_of(*field) == field_kind::other) return false;
            t.field = field->name;
            t.b_text = kind_of(*field) == field_kind::text;
            return true;
        }
        std::string argument;
        if (!read_word(argument)) return false;
        const t_ftd* field = find(argument);
        if (field == nullptr) return false;
        // Function names match in any letter case.
        const std::string function = upper(word);
        const field_kind kind = kind_of(*field);
        // The empty branches mark the accepted pairs of function and field kind; every other pair
        // is rejected.
        if (function == "UPPER" && kind == field_kind::text) {
        } else if (function == "DTOS" && kind == field_kind::date) {
        } else if (function == "STR" && kind == field_kind::number) {
            // STR(field, length[, decimals]): the length and decimals change only the text.
            while (accept(',')) {
                skip_blanks();
                const std::size_t start = pos_;
                while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
                if (pos_ == start) return false;
            }
        } else {
            return false;
        }
        if (!accept(')')) return false;
        t.field = field->name;
        t.b_text = true;
        return true;
    }

    // A name, possibly qualified by an alias ("orders.id", "orders->id"): the alias is dropped.
    bool read_word(std::string& word) {
        skip_blanks();
        // Bytes beyond ASCII are letters of the table's code page, as in the field names.
        const auto name_char = [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return std::isalnum(b) || c == '_' || b >= 0x80;
        };
        std::size_t start = pos_;
        while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
        if (pos_ == start) return false;
        // The alias is dropped only when a name character follows the separator; otherwise the
        // separator stays unread and the expression later fails. substr stays within bounds at the
        // text's end.
        if (pos_ < text_.size() && (text_[pos_] == '.' || text_.substr(pos_, 2) == "->")) {
            const std::size_t after = pos_ + (text_[pos_] == '.' ? 1 : 2);
            if (after < text_.size() && name_char(text_[after])) {
                pos_ = after;
                start = pos_;
                while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
            }
        }
        word.assign(text_.substr(start, pos_ - start));
        return true;
    }

    bool accept(char c) {
        skip_blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }

    // A word may match the long name at the same index or the short name; the schema entry is
    // returned, so results use the short name.
    const t_ftd* find(const std::string& word) const {
        for (std::size_t i = 0; i < schema_.size(); ++i) {
            const bool b_long = i < long_fields_.size() && udb_names_equal(long_fields_[i], word);
            if (b_long || udb_names_equal(schema_[i].name, word)) return &schema_[i];
        }
        return nullptr;
    }

    static std::string upper(std::string s) {
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    const udb_schema& schema_;
    const std::vector<std::string>& long_fields_;
};

// A tag as warnings show it, e.g. "BYNAME (UPPER(NAME) FOR ACTIVE)".
std::string tag_text(const dbf_index_tag& tag) {
    std::string text = tag.name + " (" + tag.key_expression;
    if (!tag.for_expression.empty()) text += " FOR " + tag.for_expression;
    return text + ")";
}

}  // namespace

// In the directory tree, each leaf key is a tag name and each record number is that tag's header
// offset.
std::vector<dbf_index_tag> dbf_read_cdx_tags(tk_file& file) {
    tk_trace(2, "dbf_read_cdx_tags");
    const header directory = read_header(file, 0);
    std::vector<std::pair<std::uint32_t, dbf_index_tag>> found;
    for (auto& [key, offset] : leaf_entries(file, directory.root, directory.key_length)) {
        const header h = read_header(file, offset);
        dbf_index_tag tag;
        tag.name = trimmed_name(key);
        tag.key_expression = h.key_expression;
        tag.for_expression = h.for_expression;
        tag.options = h.options;
        tag.b_descending = h.b_descending;
        tk_trace(2, "Tag %s: key %s, for %s, options 0x%02x", tag.name.c_str(), tag.key_expression.c_str(),
                 tag.for_expression.c_str(), unsigned(tag.options));
        found.emplace_back(offset, std::move(tag));
    }
    // The directory lists tags by name; the order of their headers is the order of creation.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<dbf_index_tag> tags;
    for (auto& entry : found) tags.push_back(std::move(entry.second));
    return tags;
}

std::vector<dbf_index_tag> dbf_read_mdx_tags(tk_file& file) {
    tk_trace(2, "dbf_read_mdx_tags");
    const std::uint64_t size = file.get_length();
    // The file must at least reach the tag table at offset 544.
    if (size < dbf_mdx_tag_table) damaged("it is shorter than its header");
    std::vector<std::uint8_t> head(dbf_mdx_tag_table);
    file.get_at(0, head.data(), head.size());
    if (head[dbf_mdx_production] != 1) damaged("it is not the table's production index");
    const std::uint32_t entry_length = head[dbf_mdx_tag_entry_length];
    const std::uint32_t in_use = tk_decode_le16(&head[dbf_mdx_tags_in_use]);
    // An entry must be long enough for the fields read, and in_use no more than the table's 47
    // slots.
    if (entry_length < dbf_mdx_entry_min_length || in_use > dbf_mdx_max_tags)
        damaged("its tag table is out of shape");
    const std::uint64_t table_end = dbf_mdx_tag_table + std::uint64_t(entry_length) * in_use;
    if (table_end > size) damaged("its tag table lies outside the file");
    std::vector<std::uint8_t> table(table_end - dbf_mdx_tag_table);
    // With no tags in use the table is empty and nothing is read.
    if (!table.empty()) file.get_at(dbf_mdx_tag_table, table.data(), table.size());

    std::vector<dbf_index_tag> tags;
    std::array<std::uint8_t, dbf_mdx_tag_header_size> header{};
    for (std::uint32_t i = 0; i < in_use; ++i) {
        const std::uint8_t* entry = &table[std::size_t(i) * entry_length];
        // Page numbers count 512-byte pages; page 0 is rejected along with pages past the file's
        // end.
        const std::uint64_t at = std::uint64_t(tk_decode_le32(entry + dbf_mdx_entry_header_page)) * dbf_mdx_page_size;
        // The last tag's header may be the file's last bytes, shorter than a full header.
        if (at == 0 || at >= size) damaged("a tag header lies outside the file");
        header.fill(0);
        // The buffer was zeroed, so a short last header still ends every text with zero bytes.
        file.get_at(at, header.data(), std::min<std::uint64_t>(header.size(), size - at));
        dbf_index_tag tag;
        tag.name = pool_text(entry + dbf_mdx_entry_name, dbf_mdx_entry_name_size, dbf_mdx_entry_name_size);
        tag.key_expression = pool_text(&header[dbf_mdx_tag_key_text], dbf_mdx_tag_key_text_size, dbf_mdx_tag_key_text_size);
        if (header[dbf_mdx_tag_has_filter] != 0) {
            tag.options |= dbf_cdx_opt_for;
            // The FOR text runs from byte 762 to the end of the 1024-byte header, 262 bytes.
            tag.for_expression = pool_text(&header[dbf_mdx_tag_for_text], header.size() - dbf_mdx_tag_for_text,
                                           header.size() - dbf_mdx_tag_for_text);
        }
        if (header[dbf_mdx_tag_unique] != 0) tag.options |= dbf_cdx_opt_unique;
        tag.b_descending = (header[dbf_mdx_tag_key_format] & dbf_mdx_key_descending) != 0;
        tk_trace(2, "Tag %s: key %s, for %s", tag.name.c_str(), tag.key_expression.c_str(), tag.for_expression.c_str());
        tags.push_back(std::move(tag));
    }
    return tags;
}

std::vector<std::string> dbf_key_fields(std::string_view expression, const udb_schema& schema,
                                        const std::vector<std::string>& long_fields) {
    // A fresh reader per call, so its position starts at the text's beginning.
    return expression_reader(expression, schema, long_fields).fields();
}

dbf_tag_keys dbf_keys_from_tags(const std::vector<dbf_index_tag>& tags, const udb_schema& schema,
                                const dbf_long_names& names) {
    dbf_tag_keys keys;
    for (const dbf_index_tag& tag : tags) {
        // A filtered tag orders only some records, so it is reported and becomes no key.
        if (tag.is_filtered()) {
            keys.skipped.push_back(tag_text(tag) + ": a FOR filter");
            continue;
        }
        std::vector<std::string> fields = dbf_key_fields(tag.key_expression, schema, names.fields);
        if (fields.empty()) {
            keys.skipped.push_back(tag_text(tag) + ": no plain fields");
            continue;
        }
        // The primary key needs both a candidate tag and a name equal to the container's primary
        // tag; a candidate tag of another name becomes a unique key.
        const bool b_primary = tag.is_candidate() && !names.primary_tag.empty() &&
                               udb_names_equal(names.primary_tag, tag.name);
        keys.indexes.add(udb_index(tag.name, tag.is_candidate(), b_primary, std::move(fields)));
    }
    return keys;
}

void dbf_read_table_keys(dbf_recordset& table, const dbf_open_warning& on_warning) {
    // Without the flag the table's index list is left as it was.
    if ((table.header()[dbf_hdr_table_flags] & dbf_table_flag_structural_index) == 0) return;
    // Each warning goes to the trace and, when a handler is set, to on_warning with the table's
    // path.
    const auto warn = [&](const std::string& text) {
        tk_trace(3, "%s: %s", table.path().c_str(), text.c_str());
        if (on_warning) on_warning(table.path(), dbf_index_warning(text));
    };
    // A database container keeps its own index under another extension.
    const std::uint8_t version = table.version();
    // The container flag is honoured only for the three Visual FoxPro version bytes.
    const bool b_container = (version == dbf_ver_visual_foxpro || version == dbf_ver_visual_foxpro_autoinc ||
                              version == dbf_ver_visual_foxpro_varchar) &&
                             (table.header()[dbf_hdr_table_flags] & dbf_table_flag_database_container) != 0;
    // FoxPro writes a compound index, dBase IV a multiple index; both answer to the same flag.
    std::string path = dbf_find_companion(table.path(), b_container ? "dcx" : "cdx", table.folder_listing());
    const bool b_compound = !path.empty();
    if (!b_compound && !b_container) path = dbf_find_companion(table.path(), "mdx", table.folder_listing());
    if (path.empty()) {
        warn("The table's index file is missing; the table is converted without its keys");
        return;
    }
    std::vector<dbf_index_tag> tags;
    try {
        tk_stdio_file file(path, tk_file_read);
        tags = b_compound ? dbf_read_cdx_tags(file) : dbf_read_mdx_tags(file);
    } catch (const tk_exception& error) {
        // Internal errors still propagate; any other read failure leaves the index list untouched
        // and becomes one warning.
        if (error.level == tk_level_internal) throw;
        warn("The index file " + path + " cannot be read (" + error.message +
             "); the table is converted without its keys");
        return;
    }
    dbf_tag_keys keys = dbf_keys_from_tags(tags, table.schema(), table.long_names());
    // Replaces the whole index list with the keys from the tags.
    table.indexes() = std::move(keys.indexes);
    if (keys.skipped.empty()) return;
    std::string text = "Index tags not converted to keys:";
    // All skipped tags share one warning, joined by "; ".
    for (std::size_t i = 0; i < keys.skipped.size(); ++i) text += (i == 0 ? " " : "; ") + keys.skipped[i];
    warn(text);
}
