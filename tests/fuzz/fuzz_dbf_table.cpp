// libFuzzer target: a table file and a memo file made from the fuzzed bytes, opened and read
// to the end like the conversion reads a source table.
//
// Input layout (seeds in seeds/fuzz_dbf_table/ follow it):
//   byte 0      memo file to write: selector % 5 -> none, "dbt", "fpt", "dct", "smt"
//   bytes 1-4   split point, unsigned 32-bit little-endian, taken modulo the rest's size + 1
//   the rest    table bytes up to the split point, memo bytes after it
// The table's version byte decides which memo file the reader looks for, so a memo written
// under another extension exercises the missing-memo path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz_files.h"
#include "dbf/dbf_recordset.h"
#include "toolkit/tk_exception.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t selector_at = 0;
constexpr std::size_t split_at = 1;
constexpr std::size_t prefix_size = 5;
const char* const memo_extensions[] = {nullptr, "dbt", "fpt", "dct", "smt"};
constexpr std::size_t memo_choices = sizeof memo_extensions / sizeof memo_extensions[0];

const fuzz_work_folder& folder() {
    static const fuzz_work_folder f("dbf");
    return f;
}


void read_table(const std::string& path) {
    // A missing memo file is reported and passed over, as the error handler lets it be.
    dbf_recordset rs(path, 1, [](const std::string&, const tk_exception&) {});
    for (std::uint32_t n = 0; !rs.is_eof(); rs.move_next(), ++n) {
        if (n > rs.get_record_count()) __builtin_trap();  // is_eof must end the walk
        try {
            udb_record* record = rs.get_item();
            if (record == nullptr) continue;  // a slot of zero bytes only: skipped, not a record
            std::size_t total = 0;
            for (const auto& field : record->fields()) total += field->to_string().size();
            (void)total;
        } catch (const tk_exception&) {
            // A damaged record: the conversion reports it and reads the next one.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < prefix_size) return 0;
    const std::size_t rest = size - prefix_size;
    const std::uint32_t split_raw = static_cast<std::uint32_t>(data[split_at]) |
                                    static_cast<std::uint32_t>(data[split_at + 1]) << 8 |
                                    static_cast<std::uint32_t>(data[split_at + 2]) << 16 |
                                    static_cast<std::uint32_t>(data[split_at + 3]) << 24;
    const std::size_t split = split_raw % (rest + 1);
    const char* memo_ext = memo_extensions[data[selector_at] % memo_choices];
    const std::uint8_t* body = data + prefix_size;

    const fs::path table = folder().path() / "t.dbf";
    fuzz_write_bytes(table, body, split);
    fs::path memo;
    if (memo_ext != nullptr) {
        memo = folder().path() / (std::string("t.") + memo_ext);
        fuzz_write_bytes(memo, body + split, rest - split);
    }
    try {
        read_table(table.string());
    } catch (const tk_exception&) {
        // The table did not open: the expected end of a damaged file.
    }
    std::error_code ec;
    fs::remove(table, ec);
    if (!memo.empty()) fs::remove(memo, ec);
    return 0;
}
