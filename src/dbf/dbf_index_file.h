#pragma once
// The structural index file of a table (the compound index FoxPro and Visual FoxPro keep beside
// the table with the extension "cdx", the multiple index of dBase IV with "mdx"): only its tag
// headers are read, for each tag's name, key expression, FOR filter and uniqueness, so that a
// table's keys travel with it to the server. The key trees themselves are never read. Free
// functions; nothing here is owned beyond a call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_recordset.h"
#include "udb/udb_index.h"

class tk_file;
class udb_schema;

// --- Compound index file: pages of 512 bytes, all numbers little-endian unless noted ---------
constexpr std::uint32_t dbf_cdx_page_size = 512;        // one node, or half a header
constexpr std::uint32_t dbf_cdx_header_size = 1024;     // a header: numbers, then expression text
// Header (the tag directory at offset 0, and one per tag).
constexpr std::uint32_t dbf_cdx_hdr_root = 0;           // 4 bytes: file offset of the root node
constexpr std::uint32_t dbf_cdx_hdr_key_length = 12;    // 2 bytes: bytes per key
constexpr std::uint32_t dbf_cdx_hdr_options = 14;       // 1 byte: dbf_cdx_opt_* bits
constexpr std::uint32_t dbf_cdx_hdr_order = 502;        // 2 bytes: 0 ascending, 1 descending
constexpr std::uint32_t dbf_cdx_hdr_for_length = 506;   // 2 bytes: FOR text with its zero byte
constexpr std::uint32_t dbf_cdx_hdr_key_text_length = 510;  // 2 bytes: key text with its zero byte
constexpr std::uint32_t dbf_cdx_hdr_expressions = 512;  // key text, then FOR text, each ended by 0
// Option bits at dbf_cdx_hdr_options.
constexpr std::uint8_t dbf_cdx_opt_unique = 0x01;       // xBase unique: first record of a key only
constexpr std::uint8_t dbf_cdx_opt_candidate = 0x04;    // Visual FoxPro candidate: keys never repeat
constexpr std::uint8_t dbf_cdx_opt_for = 0x08;          // the tag has a FOR filter
constexpr std::uint8_t dbf_cdx_opt_compact = 0x20;      // compact nodes, the only kind in a CDX
// Node, common part.
constexpr std::uint32_t dbf_cdx_node_attributes = 0;    // 2 bytes: dbf_cdx_node_* bits
constexpr std::uint32_t dbf_cdx_node_key_count = 2;     // 2 bytes
constexpr std::uint32_t dbf_cdx_node_right = 8;         // 4 bytes: next node on the level, or -1
constexpr std::uint16_t dbf_cdx_node_leaf = 0x02;
// Interior node: keys from here, each the key bytes, a record number and a child offset
// (both 4 bytes, big-endian).
constexpr std::uint32_t dbf_cdx_interior_keys = 12;
constexpr std::uint32_t dbf_cdx_interior_pointers = 8;  // record number and child after each key
// Leaf node: packed entries from dbf_cdx_leaf_entries upwards, key bytes from the node's end
// downwards; each entry holds record number, duplicate count and trailing count.
constexpr std::uint32_t dbf_cdx_leaf_record_mask = 14;  // 4 bytes
constexpr std::uint32_t dbf_cdx_leaf_duplicate_mask = 18;   // 1 byte
constexpr std::uint32_t dbf_cdx_leaf_trailing_mask = 19;    // 1 byte
constexpr std::uint32_t dbf_cdx_leaf_record_bits = 20;      // 1 byte
constexpr std::uint32_t dbf_cdx_leaf_duplicate_bits = 21;   // 1 byte
constexpr std::uint32_t dbf_cdx_leaf_entry_size = 23;       // 1 byte: bytes per entry
constexpr std::uint32_t dbf_cdx_leaf_entries = 24;

// --- Multiple index file of dBase IV: pages of 512 bytes, numbers little-endian ---------------
constexpr std::uint32_t dbf_mdx_page_size = 512;        // tag header page numbers count these
constexpr std::uint32_t dbf_mdx_production = 24;        // 1 byte: 1 = the table's production index
constexpr std::uint32_t dbf_mdx_tag_entry_length = 26;  // 1 byte: bytes per tag table entry
constexpr std::uint32_t dbf_mdx_tags_in_use = 28;       // 2 bytes: tag table entries in use
constexpr std::uint32_t dbf_mdx_tag_table = 544;        // the tag table's first entry
constexpr std::uint32_t dbf_mdx_max_tags = 47;          // entries the tag table has room for
// Tag table entry.
constexpr std::uint32_t dbf_mdx_entry_header_page = 0;  // 4 bytes: page of the tag header
constexpr std::uint32_t dbf_mdx_entry_name = 4;         // 11 bytes: tag name, zero padded
constexpr std::uint32_t dbf_mdx_entry_name_size = 11;
constexpr std::uint32_t dbf_mdx_entry_min_length = 21;  // through the key type byte
// Tag header.
constexpr std::uint32_t dbf_mdx_tag_header_size = 1024;
constexpr std::uint32_t dbf_mdx_tag_key_format = 8;     // 1 byte: 0x08 descending
constexpr std::uint32_t dbf_mdx_tag_unique = 23;        // 1 byte: nonzero = xBase unique
constexpr std::uint32_t dbf_mdx_tag_key_text = 24;      // key expression, ended by a zero byte
constexpr std::uint32_t dbf_mdx_tag_key_text_size = 221;
constexpr std::uint32_t dbf_mdx_tag_has_filter = 245;   // 1 byte: nonzero = a FOR filter follows
constexpr std::uint32_t dbf_mdx_tag_for_text = 762;     // FOR expression, ended by a zero byte
constexpr std::uint8_t dbf_mdx_key_descending = 0x08;

// Table flag bit (table header byte 28): the table has a structural index file.
constexpr std::uint8_t dbf_table_flag_structural_index = 0x01;

// One tag as its header describes it.
struct dbf_index_tag {
    std::string name;
    std::string key_expression;
    std::string for_expression;
    std::uint8_t options = 0;  // dbf_cdx_opt_* bits
    bool b_descending = false;

    bool is_candidate() const { return (options & dbf_cdx_opt_candidate) != 0; }
    bool is_filtered() const { return (options & dbf_cdx_opt_for) != 0 || !for_expression.empty(); }
};

// The tags of a compound index file, in the order they were created (their headers' order in
// the file). A file that is no compound index, or whose directory leads outside the file or
// round in a circle, raises dbf_exception naming the damage.
std::vector<dbf_index_tag> dbf_read_cdx_tags(tk_file& file);

// The tags of a dBase IV multiple index file, in the order of its tag table. A file that is no
// production index or whose tag table or headers lie outside the file raises dbf_exception.
std::vector<dbf_index_tag> dbf_read_mdx_tags(tk_file& file);

// The fields a key expression orders by, when it is one the server can index: a field, UPPER
// of a character field, or a concatenation (+) of character fields, UPPER of them, STR of
// numeric and DTOS of date fields. `fields` names the table's columns, `long_fields` (same
// order, may be empty) their long names, either of which an expression may use; the result
// names columns as in `fields`. Empty when the expression cannot be expressed.
std::vector<std::string> dbf_key_fields(std::string_view expression, const udb_schema& schema,
                                        const std::vector<std::string>& long_fields);

// What a table's tags become: one key per tag whose expression is plain (a candidate tag a
// unique key, the container's primary tag the primary key; xBase unique tags, which only drop
// repeated keys from the index, a plain key) and, one line per tag, the tags left out.
struct dbf_tag_keys {
    udb_indexes indexes;
    std::vector<std::string> skipped;
};
dbf_tag_keys dbf_keys_from_tags(const std::vector<dbf_index_tag>& tags, const udb_schema& schema,
                                const dbf_long_names& names);

// Fills the table's index list from its structural index file, when its header says it has
// one. Problems never stop the table: a missing, damaged or unreadable file, and the tags left
// out, each reach the table's open warning once.
void dbf_read_table_keys(dbf_recordset& table, const dbf_open_warning& on_warning);
