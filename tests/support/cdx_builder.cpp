/*
 * Builds byte images of index and database-container files for tests. cdx_image lays out a
 * compound index: a directory header and leaf, then one 1536-byte block per tag holding a
 * 1024-byte header and an empty 512-byte leaf. mdx_image writes a multiple-index header, a tag
 * table and two pages per tag. write_container writes a container table and its memo file, with
 * one Database record, then each table followed by its fields. set_backlink writes a container
 * name into a table image just past its field descriptors.
 */
#include "support/cdx_builder.h"

#include <algorithm>
#include <utility>

#include "dbf/dbf_container.h"
#include "dbf/dbf_index_file.h"

namespace tbm_test {

// A compound index: the directory header, one directory leaf, then per tag its header and an
// empty leaf. Headers are laid out in the order given, the directory lists the names sorted
// (sharing leading bytes, as writers compress them).
byte_image cdx_image(const std::vector<tag_spec>& tags) {
    byte_image img;
    const auto header = [&](std::uint32_t at, std::uint32_t root, std::uint16_t key_length, std::uint8_t options,
                            const std::string& key, const std::string& filter) {
        img.put(at + dbf_cdx_hdr_root, le32(root));
        img.put(at + dbf_cdx_hdr_key_length, le16(key_length));
        img.put_u8(at + dbf_cdx_hdr_options, options);
        img.put(at + dbf_cdx_hdr_for_length, le16(std::uint16_t(filter.size() + 1)));
        img.put(at + dbf_cdx_hdr_key_text_length, le16(std::uint16_t(key.size() + 1)));
        img.put(at + dbf_cdx_hdr_expressions, key + std::string(1, '\0') + filter + std::string(1, '\0'));
    };
    const auto empty_leaf = [&](std::uint32_t at) {
        img.put(at + dbf_cdx_node_attributes, le16(3));
        img.put(at + dbf_cdx_node_right, le32(0xFFFFFFFFu));
        img.put(at + 4, le32(0xFFFFFFFFu));
    };
    // The directory header points its root at the directory leaf, and its key and filter texts are
    // empty.
    header(0, cdx_dir_leaf_at, cdx_dir_key_length, dbf_cdx_opt_compact | 0x40 | 0x80, "", "");
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Tag i starts 512 bytes past the directory leaf plus 1536 bytes per earlier tag. Its
        // empty leaf sits 1024 bytes into that block, which is the root the header points to.
        const std::uint32_t at = cdx_dir_leaf_at + 512 + std::uint32_t(i) * 1536;
        header(at, at + 1024, 4, tags[i].options, tags[i].key, tags[i].filter);
        empty_leaf(at + 1024);
        entries.emplace_back(tags[i].name, at);
    }
    // Sorting by name puts the directory keys in the order a lookup expects, while the tag blocks
    // keep the order they were given in.
    std::sort(entries.begin(), entries.end());
    // Directory leaf: 4-byte entries of 24 record bits, 4 duplicate bits and 4 trailing bits.
    img.put(cdx_dir_leaf_at + dbf_cdx_node_attributes, le16(3));
    img.put(cdx_dir_leaf_at + dbf_cdx_node_key_count, le16(std::uint16_t(entries.size())));
    img.put(cdx_dir_leaf_at + 4, le32(0xFFFFFFFFu));
    img.put(cdx_dir_leaf_at + dbf_cdx_node_right, le32(0xFFFFFFFFu));
    img.put(cdx_dir_leaf_at + dbf_cdx_leaf_record_mask, le32(0x00FFFFFFu));
    img.put_u8(cdx_dir_leaf_at + dbf_cdx_leaf_duplicate_mask, 0x0F);
    img.put_u8(cdx_dir_leaf_at + dbf_cdx_leaf_trailing_mask, 0x0F);
    img.put_u8(cdx_dir_leaf_at + dbf_cdx_leaf_record_bits, 24);
    img.put_u8(cdx_dir_leaf_at + dbf_cdx_leaf_duplicate_bits, 4);
    img.put_u8(cdx_dir_leaf_at + 22, 4);
    img.put_u8(cdx_dir_leaf_at + dbf_cdx_leaf_entry_size, 4);
    // Key bytes are packed backwards from the end of the 512-byte leaf, so each new key is placed
    // just before the previous one.
    std::uint32_t key_end = cdx_dir_leaf_at + 512;
    std::string previous;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].first;
        std::uint32_t dup = 0;
        while (dup < name.size() && dup < previous.size() && name[dup] == previous[dup]) ++dup;
        // trail is the number of bytes by which the name falls short of the directory key length.
        const std::uint32_t trail = cdx_dir_key_length - std::uint32_t(name.size());
        const std::string fresh = name.substr(dup);
        key_end -= std::uint32_t(fresh.size());
        img.put(key_end, fresh);
        // Each 4-byte entry holds the tag's header offset in the low 24 bits, dup in the next 4
        // bits and trail in the top 4 bits.
        img.put(cdx_dir_leaf_at + dbf_cdx_leaf_entries + std::uint32_t(i) * 4,
                le32(entries[i].second | (dup << 24) | (trail << 28)));
        previous = name;
    }
    // Resizing to the end of the last tag block keeps each empty leaf inside the image even where
    // nothing past it was written.
    img.resize(cdx_dir_leaf_at + 512 + tags.size() * 1536);
    return img;
}


byte_image mdx_image(const std::vector<tag_spec>& tags) {
    constexpr std::uint32_t entry_length = 32;
    // The header of tag i sits on page 4 + 2i, and its header's first word names the page right
    // after it.
    constexpr std::uint32_t first_header_page = 4;  // after the 47 tag table entries
    byte_image img;
    img.put_u8(0, 2);
    img.put(4, "TABLE");
    img.put(20, le16(2));
    img.put(22, le16(1024));
    img.put_u8(dbf_mdx_production, 1);
    img.put_u8(25, 48);
    img.put_u8(dbf_mdx_tag_entry_length, entry_length);
    img.put(dbf_mdx_tags_in_use, le16(std::uint16_t(tags.size())));
    img.resize(first_header_page * dbf_mdx_page_size);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::uint32_t page = first_header_page + 2 * std::uint32_t(i);
        const std::uint32_t entry = dbf_mdx_tag_table + std::uint32_t(i) * entry_length;
        img.put(entry + dbf_mdx_entry_header_page, le32(page));
        // Names longer than the entry's name field are cut to fit.
        img.put(entry + dbf_mdx_entry_name, tags[i].name.substr(0, dbf_mdx_entry_name_size));
        img.put_u8(entry + 20, 'C');
        const std::uint32_t at = page * dbf_mdx_page_size;
        img.put(at, le32(page + 1));
        img.put_u8(at + 9, 'C');
        img.put(at + 12, le16(10));
        // The unique and filter markers are taken from the same option bits the compound index
        // uses, so one tag_spec can describe either format.
        if (tags[i].options & dbf_cdx_opt_unique) img.put_u8(at + dbf_mdx_tag_unique, 0x40);
        img.put(at + dbf_mdx_tag_key_text, tags[i].key + std::string(1, '\0'));
        if (tags[i].options & dbf_cdx_opt_for) {
            img.put_u8(at + dbf_mdx_tag_has_filter, 1);
            img.put(at + dbf_mdx_tag_for_text, tags[i].filter + std::string(1, '\0'));
        }
        // The image grows to the end of each tag header, so it ends exactly after the last one.
        img.resize(at + dbf_mdx_tag_header_size);
    }
    return img;
}

namespace {

// A property is a 32-bit length covering the fixed part plus the zero-terminated value, then two
// fixed bytes, the id byte and the value.
std::string property(std::uint8_t id, const std::string& value) {
    const std::string data = value + std::string(1, '\0');
    return le32(std::uint32_t(dbf_dbc_property_header + data.size())) + std::string("\x01\x00", 2) +
           std::string(1, char(id)) + data;
}

}  // namespace

void write_container(const std::filesystem::path& folder, const std::string& stem,
                     const std::vector<container_table>& tables) {
    dbf_builder dbc;
    dbc.version(0x30)
        .table_flags(dbf_table_flag_has_memo | dbf_table_flag_database_container)
        .header_padding(dbf_vfp_backlink_size)
        .field("OBJECTID", 'I', 4)
        .field("PARENTID", 'I', 4)
        .field("OBJECTTYPE", 'C', 10)
        .field("OBJECTNAME", 'C', 128)
        .field("PROPERTY", 'M', 4);
    fpt_memo_builder dct;
    // Memo blocks are 64 bytes each, so block 8 is the first one past the 512-byte header.
    std::uint32_t next_block = 8;  // the memo file's header fills the first 512 bytes
    std::int32_t next_id = 1;
    const auto add = [&](std::int32_t parent, const std::string& type, const std::string& name,
                         const std::string& properties) {
        std::string block(4, '\0');
        // A record without properties keeps a memo pointer of four zero bytes, and no memo is
        // written for it.
        if (!properties.empty()) {
            block = le32(next_block);
            dct.memo(next_block, properties);
            // The advance is rounded up to whole blocks and includes 8 bytes of block header. For
            // example, 30 bytes of properties take (8 + 30 + 63) / 64 = 1 block, and 60 bytes take
            // 2.
            next_block += std::uint32_t(8 + properties.size() + 63) / 64;
        }
        const std::int32_t id = next_id++;
        dbc.record({le32(std::uint32_t(id)), le32(std::uint32_t(parent)), type, name, block});
        return id;
    };
    // The Database record gets id 1 and names itself as parent. Tables hang under id 1, and fields
    // under their table's id, given in order of addition.
    add(1, "Database", "Database", "");
    for (const container_table& t : tables) {
        std::string properties = property(dbf_dbc_property_path, t.file);
        if (!t.primary_tag.empty()) properties += property(dbf_dbc_property_primary_tag, t.primary_tag);
        const std::int32_t id = add(1, "Table", t.name, properties);
        for (const std::string& field : t.fields) add(id, "Field", field, "");
    }
    // The next free block is set only after every memo is added, so that it points past the last
    // one.
    dct.next_free(next_block);
    dbc.write(folder / (stem + ".dbc"));
    dct.write(folder / (stem + ".dct"));
}

void set_backlink(byte_image& image, std::size_t field_count, const std::string& container) {
    // The name goes one byte past the last field descriptor.
    image.put(dbf_header_size + dbf_descriptor_size * field_count + 1, container);
}

}  // namespace tbm_test
