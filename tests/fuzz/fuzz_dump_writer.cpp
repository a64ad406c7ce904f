// libFuzzer target: a table and its memo file made from the fuzzed bytes, under a fuzzed table
// name (its field names come from the fuzzed header), converted into a dump file in one of the
// three statement forms (the oldest servers' bare names, backquoted names, today's servers'
// ENGINE= with the session statements), chosen by the input. Whatever bytes the names and values
// hold, the dump must read as the statements the writer meant: the lexer in dump_lexer.h checks
// every dump and a finding traps with the dump's problem on standard error. The form is part of
// the input rather than all three run on each, so every (table, form) pair is still reachable
// while an input costs one conversion, not three.
//
// Input layout (seeds in seeds/fuzz_dump_writer/ follow it):
//   byte 0      bits 0-4: memo file to write, % 5 -> none, "dbt", "fpt", "dct", "smt";
//               bits 5-6: statement form, % 3 -> bare names, backquotes, ENGINE=;
//               bit 7 set: lines end with "\n" instead of "\r\n"
//   bytes 1-4   split point, unsigned 32-bit little-endian, taken modulo the rest's size + 1
//   byte 5      length of the table name, taken modulo 64
//   then        the table name's bytes ("/" and zero bytes, which no file name holds, become "_")
//   the rest    table bytes up to the split point, memo bytes after it
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "dump/dmp_database.h"
#include "dump_lexer.h"
#include "fuzz_code_pages.h"
#include "fuzz_files.h"
#include "fuzz_reporter.h"
#include "engine/error_handler.h"
#include "engine/error_reporter.h"
#include "engine/tablomat_converter.h"
#include "mysql/sql_engine.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t selector_at = 0;
constexpr std::size_t split_at = 1;
constexpr std::size_t name_length_at = 5;
constexpr std::size_t prefix_size = 6;
constexpr std::size_t max_name_length = 64;
constexpr std::uint8_t memo_bits = 0x1f;
constexpr unsigned form_shift = 5;
constexpr std::uint8_t form_bits = 0x03;
constexpr std::uint8_t unix_line_break_bit = 0x80;
const char* const memo_extensions[] = {nullptr, "dbt", "fpt", "dct", "smt"};
constexpr std::size_t memo_choices = sizeof memo_extensions / sizeof memo_extensions[0];

// The statement forms: before 3.23.6 (bare names), 3.23.44 (backquotes), 10.11.0 (ENGINE=).
const std::uint32_t forms[] = {0, sql_make_version(3, 23, 44), sql_make_version(10, 11, 0)};
constexpr std::size_t form_choices = sizeof forms / sizeof forms[0];

// One private folder per process: the source folder, the dump, and an empty settings store
// (the dump options must not come from whoever runs the fuzzer). Removed at exit.
struct work_folder {
    fuzz_work_folder files{"dump"};
    fs::path source = files.path() / "src";
    fs::path dump = files.path() / "d.sql";
    work_folder() {
        fs::create_directories(source);
        fs::create_directories(files.path() / "config");
        ::setenv("XDG_CONFIG_HOME", (files.path() / "config").c_str(), 1);
    }
};

// What outlives every input (see fuzz_one_input).
struct conversion {
    work_folder folder;
    silent_reporter reporter;
    fuzz_code_pages_kept kept_pages;
};

conversion& shared() {
    static conversion c;
    return c;
}

void convert_and_check(conversion& c, fuzz_one_input& run, std::uint32_t form, bool unix_line_breaks) {
    tablomat_converter& conv = run.converter;
    conv.b_direct = false;
    conv.b_empty_list_means_all = true;
    conv.table_list().clear();
    conv.source_path = c.folder.source.string();
    conv.destination_name = c.folder.dump.string();
    dmp_settings& settings = conv.dump_settings();
    settings = dmp_settings{};
    settings.dmp_line_br = unix_line_breaks ? 1 : 0;
    settings.dmp_ins_db = true;
    conv.engine().set_server_version(form);
    try {
        conv();
    } catch (const process_end&) {
        return;  // an internal error ended the run; its dump is incomplete by design
    }
    const std::string dump = fuzz_read_file(c.folder.dump);
    const tbm_dump_lexer::verdict v = tbm_dump_lexer::check_dump(dump);
    if (!v.ok) {
        const std::size_t from = v.offset > 200 ? v.offset - 200 : 0;
        std::fprintf(stderr, "dump of form %08X: %s at byte %zu:\n%s\n", form, v.problem.c_str(), v.offset,
                     dump.substr(from, 600).c_str());
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < prefix_size) return 0;
    std::size_t name_length = data[name_length_at] % max_name_length;
    if (name_length > size - prefix_size) name_length = size - prefix_size;
    std::string name(reinterpret_cast<const char*>(data + prefix_size), name_length);
    for (char& ch : name)
        if (ch == '/' || ch == '\0') ch = '_';
    if (name.empty() || name == "." || name == "..") name = "t";

    const std::uint8_t* body = data + prefix_size + name_length;
    const std::size_t rest = size - prefix_size - name_length;
    const std::uint32_t split_raw = static_cast<std::uint32_t>(data[split_at]) |
                                    static_cast<std::uint32_t>(data[split_at + 1]) << 8 |
                                    static_cast<std::uint32_t>(data[split_at + 2]) << 16 |
                                    static_cast<std::uint32_t>(data[split_at + 3]) << 24;
    const std::size_t split = split_raw % (rest + 1);
    const char* memo_ext = memo_extensions[(data[selector_at] & memo_bits) % memo_choices];
    const std::uint32_t form = forms[((data[selector_at] >> form_shift) & form_bits) % form_choices];
    const bool unix_line_breaks = (data[selector_at] & unix_line_break_bit) != 0;

    conversion& c = shared();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(c.folder.source, ec)) fs::remove(entry.path(), ec);
    fuzz_write_bytes(c.folder.source / (name + ".dbf"), body, split);
    if (memo_ext != nullptr) fuzz_write_bytes(c.folder.source / (name + "." + memo_ext), body + split, rest - split);

    fuzz_one_input run(c.reporter);
    convert_and_check(c, run, form, unix_line_breaks);
    return 0;
}
