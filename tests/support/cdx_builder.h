#pragma once
// Writers of what lies beside Visual FoxPro tables, for tests: small compound index files (the
// tag directory, one header per tag and empty key trees, byte by byte, so a test can damage
// any of it) and database containers with their memo files.
#include <cstdint>
#include <string>
#include <vector>

#include "support/dbf_builder.h"

namespace tbm_test {

struct tag_spec {
    std::string name;
    std::string key;
    std::string filter;
    std::uint8_t options = 0x60;  // compact and compound; 0x04 candidate, 0x01 unique, 0x08 FOR
};

// Where the builder puts the directory's only leaf, and the directory's key length.
constexpr std::uint32_t cdx_dir_leaf_at = 1024;
constexpr std::uint32_t cdx_dir_key_length = 10;

// The directory header, its leaf (names sorted, sharing leading bytes as writers compress
// them), then per tag, in the order given, its header and an empty leaf.
byte_image cdx_image(const std::vector<tag_spec>& tags);

// A dBase IV multiple index: its header (production flag set), the tag table, then per tag
// its header at page 4 + 2 × i. The tag's options use the compound index's bits: 0x01 unique,
// 0x08 a FOR filter (written with the filter text).
byte_image mdx_image(const std::vector<tag_spec>& tags);

// One table of a database container: the file it is stored in, its long name, the long names
// of its fields in order, and its primary key tag (none when empty).
struct container_table {
    std::string file;
    std::string name;
    std::vector<std::string> fields;
    std::string primary_tag;
};

// Writes `<stem>.dbc` and `<stem>.dct` into `folder`: the container's own records for the
// database, then per table its record and its field records.
void write_container(const std::filesystem::path& folder, const std::string& stem,
                     const std::vector<container_table>& tables);

// The table flags and backlink of a container's member: `image` is a Visual FoxPro table made
// with header_padding(263); `container` is written into its backlink.
void set_backlink(byte_image& image, std::size_t field_count, const std::string& container);

}  // namespace tbm_test
