// Writes a keyed table for the direct benchmark, straight as bytes:
//   big_keyed.dbf + .cdx  Visual FoxPro, ID I, CODE C(10), NAME C(30), CITY C(20), QTY N(8); its
//                         compound index has a candidate tag on CODE (a UNIQUE key) and plain
//                         tags on NAME and CITY (two secondary keys). ID is unique too.
// Usage: gen_keyed_table <folder> [records]   (records default to 1,000,000)
// The index file holds the tag headers only: the converter reads no key trees. The values are
// derived from the record number so two runs give identical files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_dbf_writer.h"
#include "dbf/dbf_index_file.h"

namespace {

constexpr std::uint32_t default_records = 1000000;
// The table flag saying a structural compound index lies beside the table.
constexpr std::uint8_t vfp_flag_has_cdx = 0x01;
// Where the directory's one leaf lies, and the length of its keys (tag names).
constexpr std::uint32_t dir_leaf_at = 1024;
constexpr std::uint16_t dir_key_length = 10;
// Each tag: its header (two pages) and an empty leaf.
constexpr std::uint32_t tag_stride = 3 * dbf_cdx_page_size;
// Directory header options: compact, compound, and a structure index.
constexpr std::uint8_t dir_options = dbf_cdx_opt_compact | 0x40 | 0x80;

const char* const first_names[] = {"Anna", "Boris", "Chiara", "Dmitri", "Elena", "Farid", "Greta", "Hugo"};
const char* const last_names[] = {"Lindqvist", "Moreau", "Novak", "Okafor", "Petrov", "Quintero", "Rossi"};
const char* const cities[] = {"Rotterdam", "Porto", "Krakow", "Lyon", "Tallinn", "Bergen", "Graz", "Turin"};

struct tag {
    std::string name;
    std::string key;
    std::uint8_t options;
};

void put(std::string& b, std::size_t at, const std::string& bytes) {
    if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), '\0');
    b.replace(at, bytes.size(), bytes);
}
void put_le(std::string& b, std::size_t at, std::uint64_t v, int n) {
    if (b.size() < at + n) b.resize(at + n, '\0');
    bench_dbf::put_le(b, at, v, n);
}

std::string cdx_bytes(const std::vector<tag>& tags) {
    std::string b;
    const auto header = [&](std::uint32_t at, std::uint32_t root, std::uint16_t key_length, std::uint8_t options,
                            const std::string& key) {
        put_le(b, at + dbf_cdx_hdr_root, root, 4);
        put_le(b, at + dbf_cdx_hdr_key_length, key_length, 2);
        put_le(b, at + dbf_cdx_hdr_options, options, 1);
        put_le(b, at + dbf_cdx_hdr_for_length, 1, 2);
        put_le(b, at + dbf_cdx_hdr_key_text_length, key.size() + 1, 2);
        put(b, at + dbf_cdx_hdr_expressions, key + std::string(2, '\0'));
    };
    const auto empty_leaf = [&](std::uint32_t at, std::uint16_t keys) {
        put_le(b, at + dbf_cdx_node_attributes, 3, 2);  // root and leaf
        put_le(b, at + dbf_cdx_node_key_count, keys, 2);
        put_le(b, at + 4, 0xFFFFFFFFu, 4);  // no node to the left
        put_le(b, at + dbf_cdx_node_right, 0xFFFFFFFFu, 4);
    };
    header(0, dir_leaf_at, dir_key_length, dir_options, "");
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::uint32_t at = dir_leaf_at + dbf_cdx_page_size + std::uint32_t(i) * tag_stride;
        header(at, at + dbf_cdx_header_size, 4, tags[i].options, tags[i].key);
        empty_leaf(at + dbf_cdx_header_size, 0);
        entries.emplace_back(tags[i].name, at);
    }
    std::sort(entries.begin(), entries.end());
    // The directory leaf: 4-byte entries of 24 record bits, 4 duplicate and 4 trailing bits;
    // names from the node's end downwards, sharing leading bytes with the one before.
    empty_leaf(dir_leaf_at, std::uint16_t(entries.size()));
    put_le(b, dir_leaf_at + dbf_cdx_leaf_record_mask, 0x00FFFFFFu, 4);
    put_le(b, dir_leaf_at + dbf_cdx_leaf_duplicate_mask, 0x0F, 1);
    put_le(b, dir_leaf_at + dbf_cdx_leaf_trailing_mask, 0x0F, 1);
    put_le(b, dir_leaf_at + dbf_cdx_leaf_record_bits, 24, 1);
    put_le(b, dir_leaf_at + dbf_cdx_leaf_duplicate_bits, 4, 1);
    put_le(b, dir_leaf_at + 22, 4, 1);  // trailing bits
    put_le(b, dir_leaf_at + dbf_cdx_leaf_entry_size, 4, 1);
    std::uint32_t key_end = dir_leaf_at + dbf_cdx_page_size;
    std::string previous;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].first;
        std::uint32_t dup = 0;
        while (dup < name.size() && dup < previous.size() && name[dup] == previous[dup]) ++dup;
        const std::uint32_t trail = dir_key_length - std::uint32_t(name.size());
        const std::string fresh = name.substr(dup);
        key_end -= std::uint32_t(fresh.size());
        put(b, key_end, fresh);
        put_le(b, dir_leaf_at + dbf_cdx_leaf_entries + std::uint32_t(i) * 4,
               entries[i].second | (dup << 24) | (trail << 28), 4);
        previous = name;
    }
    b.resize(dir_leaf_at + dbf_cdx_page_size + tags.size() * tag_stride, '\0');
    return b;
}

void write_keyed(const std::string& folder, std::uint32_t records) {
    using namespace bench_dbf;
    {
        table_writer t(folder + "/big_keyed.dbf", ver_visual_foxpro,
                       {{"ID", 'I', 4}, {"CODE", 'C', 10}, {"NAME", 'C', 30}, {"CITY", 'C', 20}, {"QTY", 'N', 8}},
                       vfp_flag_has_cdx, 0x03);
        for (std::uint32_t i = 0; i < records; ++i) {
            t.begin(false);
            t.i32(static_cast<std::int32_t>(i + 1));
            // Unique, and not in the order of the records: the key is built from scattered values.
            char code[16];
            std::snprintf(code, sizeof code, "K%09u", static_cast<unsigned>((i * 2654435761u) % 1000000007u));
            t.text(code);
            t.text(std::string(first_names[i % 8]) + " " + last_names[(i / 8) % 7] + " " + std::to_string(i % 1000));
            t.text(cities[(i / 3) % 8]);
            t.number(std::to_string(i % 100000));
            t.end();
        }
    }
    const std::string cdx = cdx_bytes({{"CODE", "code", dbf_cdx_opt_compact | 0x40 | dbf_cdx_opt_candidate},
                                        {"NAME", "UPPER(name)", dbf_cdx_opt_compact | 0x40},
                                        {"CITY", "city", dbf_cdx_opt_compact | 0x40}});
    std::ofstream out(folder + "/big_keyed.cdx", std::ios::binary);
    out.write(cdx.data(), static_cast<std::streamsize>(cdx.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + folder + "/big_keyed.cdx");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <folder> [records]\n", argv[0]);
        return 2;
    }
    std::uint32_t records = default_records;
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || n == 0 || n > 100000000) {
            std::fprintf(stderr, "gen_keyed_table: bad record count '%s'\n", argv[2]);
            return 2;
        }
        records = static_cast<std::uint32_t>(n);
    }
    try {
        write_keyed(argv[1], records);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_keyed_table: %s\n", e.what());
        return 1;
    }
    return 0;
}
