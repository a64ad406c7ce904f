// libFuzzer target: a table's structural index file made from the fuzzed bytes, beside a small
// fixed table whose header says it has one, read for its tags and turned into keys the way a
// conversion does.
//
// Input layout (seeds in seeds/fuzz_index_file/ follow it):
//   byte 0      selector: bit 0 chooses the file kind (0 "cdx", 1 "mdx"); bit 1 makes the table a
//               Visual FoxPro one (so a compound index is looked for first either way)
//   the rest    the index file's bytes
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_files.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_index_file.h"
#include "dbf/dbf_recordset.h"
#include "toolkit/tk_exception.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t prefix_size = 1;
constexpr std::uint8_t kind_mdx = 0x01;
constexpr std::uint8_t table_vfp = 0x02;
constexpr std::uint8_t structural_index_flag = 0x01;  // table header flag: an index file exists

struct field_spec {
    const char* name;
    char type;
    std::uint8_t length;
    std::uint8_t decimals;
};
// Fields of each kind a key expression may name: text (UPPER, +), number (STR), date (DTOS),
// logical (not indexable by the server).
constexpr field_spec fields[] = {{"NAME", 'C', 10, 0}, {"CODE", 'N', 5, 0}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}};

std::vector<std::uint8_t> table_bytes(bool b_vfp) {
    const std::uint32_t field_count = sizeof fields / sizeof fields[0];
    std::uint32_t header_length = dbf_header_size + field_count * dbf_descriptor_size + 1;
    if (b_vfp) header_length += dbf_vfp_backlink_size;
    std::uint32_t record_length = 1;
    for (const field_spec& f : fields) record_length += f.length;
    std::vector<std::uint8_t> bytes(header_length + record_length, 0);
    bytes[dbf_hdr_version] = b_vfp ? dbf_ver_visual_foxpro : dbf_ver_dbase3;
    bytes[dbf_hdr_record_count] = 1;
    bytes[dbf_hdr_header_length] = static_cast<std::uint8_t>(header_length);
    bytes[dbf_hdr_header_length + 1] = static_cast<std::uint8_t>(header_length >> 8);
    bytes[dbf_hdr_record_length] = static_cast<std::uint8_t>(record_length);
    bytes[dbf_hdr_table_flags] = structural_index_flag;
    std::uint32_t at = dbf_header_size;
    for (const field_spec& f : fields) {
        for (std::size_t i = 0; f.name[i] != '\0'; ++i) bytes[at + dbf_fd_name + i] = static_cast<std::uint8_t>(f.name[i]);
        bytes[at + dbf_fd_type] = static_cast<std::uint8_t>(f.type);
        bytes[at + dbf_fd_length] = f.length;
        bytes[at + dbf_fd_decimals] = f.decimals;
        at += dbf_descriptor_size;
    }
    bytes[at] = dbf_descriptor_terminator;
    // One record of blanks.
    for (std::uint32_t i = header_length; i < bytes.size(); ++i) bytes[i] = ' ';
    return bytes;
}

const fuzz_work_folder& folder() {
    static const fuzz_work_folder f("index");
    return f;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < prefix_size) return 0;
    const bool b_mdx = (data[0] & kind_mdx) != 0;
    const bool b_vfp = (data[0] & table_vfp) != 0;
    const fs::path table = folder().path() / "t.dbf";
    const fs::path index = folder().path() / (b_mdx ? "t.mdx" : "t.cdx");
    const std::vector<std::uint8_t> table_image = table_bytes(b_vfp);
    fuzz_write_bytes(table, table_image.data(), table_image.size());
    fuzz_write_bytes(index, data + prefix_size, size - prefix_size);
    try {
        dbf_recordset rs(table.string(), 1);
        std::size_t warnings = 0;
        // Damage in the index file reaches the warning, never stops the table.
        dbf_read_table_keys(rs, [&](const std::string&, const tk_exception&) { ++warnings; });
        for (const auto& key : rs.indexes()) (void)key;
    } catch (const tk_exception& error) {
        // Damage is a warning; an internal error escaping here is a fault of the reader itself.
        if (error.level == tk_level_internal) __builtin_trap();
    }
    std::error_code ec;
    fs::remove(table, ec);
    fs::remove(index, ec);
    return 0;
}
