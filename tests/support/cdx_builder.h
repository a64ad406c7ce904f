#pragma once
// A writer of small compound index files for tests: the tag directory, one header per tag and
// empty key trees, byte by byte as the reader expects them, so a test can damage any of it.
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

}  // namespace tbm_test
