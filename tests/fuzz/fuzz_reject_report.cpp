// libFuzzer target: the promises of the two files a run leaves beside its data, the file of
// refused records and the JSON report, whatever bytes reach them.
//   1. A table and its memo file made from the fuzzed bytes, under a fuzzed table name, in a
//      fuzzed code page, converted into a dump with a reject file: the records that cannot be
//      read must go there, each after its comment line, as many as the summary counts refused,
//      and the run's report must be valid JSON.
//   2. The refused-by-server path, driven through the reject file's own interface (no server in
//      a fuzz target): INSERT statements of the fuzzed texts, and records without values,
//      written with a fuzzed server error (any number, any bytes, invalid UTF-8 included), must
//      come back whole: each comment line the table, the record and the error with nothing
//      breaking out of its line, each statement byte for byte. A report holding the same texts
//      must be valid JSON whose strings decode to the texts given, bad bytes replaced by U+FFFD.
// A broken promise traps with the problem and the text around it on standard error.
//
// Input layout (seeds in seeds/fuzz_reject_report/ follow it):
//   byte 0      bits 0-4: memo file to write, % 5 -> none, "dbt", "fpt", "dct", "smt";
//               bits 5-6: statement form, % 3 -> bare names, backquotes, ENGINE=;
//               bit 7 set: records marked as deleted are left out
//   bytes 1-4   split point, unsigned 32-bit little-endian, taken modulo the rest's size + 1
//   byte 5      length of the table name, taken modulo 64
//   byte 6      code page, % 7 -> the table's own, "raw", "1251", "866", "UTF-8", "1252", "KOI8-R"
//   byte 7      length of the server's error text
//   bytes 8-9   the server's error number, unsigned 16-bit little-endian
//   then        the table name's bytes ("/" and zero bytes, which no file name holds, become "_"),
//               the error text's bytes
//   the rest    table bytes up to the split point, memo bytes after it
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dump_lexer.h"
#include "engine/error_handler.h"
#include "engine/error_reporter.h"
#include "engine/reject_file.h"
#include "engine/run_summary.h"
#include "engine/tablomat_converter.h"
#include "fuzz_code_pages.h"
#include "fuzz_files.h"
#include "fuzz_reporter.h"
#include "json_check.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_exception.h"
#include "mysql/sql_util.h"
#include "values/ole_variant.h"
#include "reject_check.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t selector_at = 0;
constexpr std::size_t split_at = 1;
constexpr std::size_t name_length_at = 5;
constexpr std::size_t code_page_at = 6;
constexpr std::size_t error_length_at = 7;
constexpr std::size_t error_number_at = 8;
constexpr std::size_t prefix_size = 10;
constexpr std::size_t max_name_length = 64;
constexpr std::uint8_t memo_bits = 0x1f;
constexpr unsigned form_shift = 5;
constexpr std::uint8_t form_bits = 0x03;
constexpr std::uint8_t skip_deleted_bit = 0x80;
const char* const memo_extensions[] = {nullptr, "dbt", "fpt", "dct", "smt"};
constexpr std::size_t memo_choices = sizeof memo_extensions / sizeof memo_extensions[0];
const char* const code_pages[] = {"", "raw", "1251", "866", "UTF-8", "1252", "KOI8-R"};
constexpr std::size_t code_page_choices = sizeof code_pages / sizeof code_pages[0];
const std::uint32_t forms[] = {0, sql_make_version(3, 23, 44), sql_make_version(10, 11, 0)};
constexpr std::size_t form_choices = sizeof forms / sizeof forms[0];

// The session statements a direct run's reject file starts with.
constexpr const char* direct_preamble =
    "-- Records that could not be converted.\n"
    "SET NAMES utf8mb4;\n"
    "SET SESSION sql_mode='NO_AUTO_VALUE_ON_ZERO';\n"
    "USE `db`;\n";

// One private folder per process: the source folder, the dump, the reject files and an empty
// settings store (the options must not come from whoever runs the fuzzer). Removed at exit.
struct work_folder {
    fuzz_work_folder files{"rejects"};
    fs::path source = files.path() / "src";
    fs::path dump = files.path() / "d.sql";
    fs::path run_rejects = files.path() / "r.sql";
    fs::path own_rejects = files.path() / "w.sql";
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
    fuzz_code_pages_kept kept_pages{{std::begin(code_pages), std::end(code_pages)}};
};

conversion& shared() {
    static conversion c;
    return c;
}

[[noreturn]] void broken(const char* what, const std::string& problem, std::size_t offset, const std::string& text) {
    const std::size_t from = offset > 200 ? offset - 200 : 0;
    std::fprintf(stderr, "%s: %s at byte %zu:\n%s\n", what, problem.c_str(), offset, text.substr(from, 600).c_str());
    __builtin_trap();
}

[[noreturn]] void broken(const char* what, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", what, problem.c_str());
    __builtin_trap();
}

void check_json(const char* what, const std::string& json, std::vector<std::string>* strings) {
    const tbm_json_check::verdict v = tbm_json_check::check_json(json, strings);
    if (!v.ok) broken(what, v.problem, v.offset, json);
}

std::vector<tbm_reject_check::record> checked_rejects(const char* what, const std::string& text) {
    std::vector<tbm_reject_check::record> records;
    const tbm_reject_check::verdict v = tbm_reject_check::check_reject_file(text, records);
    if (!v.ok) broken(what, v.problem, v.offset, text);
    return records;
}

struct fuzzed {
    std::string name;
    std::string error;
    unsigned error_number = 0;
    const char* code_page = "";
    std::uint32_t form = 0;
    bool b_skip_deleted = false;
};

// The statements the direct path keeps of a refused row, made the way it makes them: the
// fuzzed text as a string and as bytes, a number and NULL, for the table under the fuzzed name;
// once with the values alone and once with a column list, as for a record whose fields differ
// from the table's columns. Backquoted: names reach the server's old bare form only after the
// name checks have made them bare names.
std::vector<std::string> refused_statements(const fuzzed& in) {
    const std::uint32_t quoting = sql_make_version(10, 11, 0);
    ole_variant bytes;
    bytes.attach_binary(in.error.data(), in.error.size());
    const ole_variant values[] = {ole_variant(in.error), ole_variant(static_cast<int>(in.error_number)), bytes,
                                  ole_variant()};
    std::string row;
    for (const ole_variant& value : values) {
        row += row.empty() ? "(" : ", ";
        if (value.get_vt() == VT_EMPTY)
            row += "NULL";
        else
            append_mysql_literal(row, value);
    }
    row += ')';
    std::string plain = "INSERT INTO ";
    sql_append_quoted_name(plain, in.name, quoting);
    std::string named = plain + '(';
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (i > 0) named += ", ";
        sql_append_quoted_name(named, i == 0 ? in.name : in.error + std::to_string(i), quoting);
    }
    return {plain + " VALUES" + row, named + ") VALUES" + row};
}

// 1: the converter's own reject file and report of a dump of the fuzzed table.
void convert_and_check(conversion& c, fuzz_one_input& run, const fuzzed& in) {
    tablomat_converter& conv = run.converter;
    conv.b_direct = false;
    conv.b_empty_list_means_all = true;
    conv.b_skip_del = in.b_skip_deleted;
    conv.code_page = in.code_page;
    conv.table_list().clear();
    conv.source_path = c.folder.source.string();
    conv.destination_name = c.folder.dump.string();
    conv.rejects_path = c.folder.run_rejects.string();
    conv.dump_settings() = dmp_settings{};
    conv.dump_settings().dmp_ins_db = true;
    conv.engine().set_server_version(in.form);
    std::error_code ec;
    fs::remove(c.folder.run_rejects, ec);
    try {
        conv();
    } catch (const process_end&) {
        return;  // an internal error ended the run; its files are incomplete by design
    }
    const run_summary& summary = conv.summary();
    const std::uint64_t refused = summary.totals().refused;
    std::vector<tbm_reject_check::record> records;
    if (fs::exists(c.folder.run_rejects)) {
        const std::string text = fuzz_read_file(c.folder.run_rejects);
        records = checked_rejects("reject file of a run", text);
        if (summary.tables().empty()) broken("reject file of a run", "records but no table");
        const std::string head = tbm_reject_check::blanked(summary.tables().back().name) + ", record #";
        for (const auto& r : records) {
            if (r.comment.substr(0, head.size()) != head)
                broken("reject file of a run", "a comment line that does not name the table", 0, text);
            if (!r.statement.empty())
                broken("reject file of a run", "a dump's refused record with a statement", 0, text);
        }
        if (summary.rejects_file != c.folder.run_rejects.string())
            broken("summary of a run", "the reject file holds records but the summary does not name it");
    } else if (!summary.rejects_file.empty()) {
        broken("summary of a run", "names a reject file that is not there");
    }
    if (records.size() != refused)
        broken("reject file of a run", std::to_string(records.size()) + " records for " + std::to_string(refused) +
                                           " refused in the summary");
    check_json("report of a run", run_summary_json(summary, "tbmconv", conv.source_path, conv.destination_name, 0),
               nullptr);
}

// 2: refused statements with fuzzed server errors through the reject file's interface, and a
// report holding the same texts.
void write_and_check(conversion& c, fuzz_one_input& run, const fuzzed& in) {
    const sql_exception server_error(in.error_number, in.error);
    // What the converter writes for a refused record: the friendly text and the server's own.
    std::string text = run.handler.error_text(server_error);
    if (text != server_error.what()) text += " (" + std::string(server_error.what()) + ")";

    struct entry {
        std::uint32_t number;
        std::string error;
        std::string statement;
    };
    std::vector<entry> written;
    std::uint32_t number = 0;
    for (const std::string& statement : refused_statements(in)) written.push_back({++number, text, statement});
    // A record that could not be read, and a number no table reaches.
    written.push_back({++number, in.error, ""});
    written.push_back({0xFFFFFFFFu, text, ""});
    {
        reject_file file(c.folder.own_rejects.string());
        file.open(direct_preamble);
        for (const entry& e : written) file.write(in.name, e.number, e.error, e.statement);
        file.close();
        if (file.records() != written.size()) broken("reject file", "the records counted are not the records written");
    }
    const std::string file_text = fuzz_read_file(c.folder.own_rejects);
    const std::vector<tbm_reject_check::record> records = checked_rejects("reject file", file_text);
    if (records.size() != written.size())
        broken("reject file", std::to_string(records.size()) + " records read for " + std::to_string(written.size()) +
                                  " written", 0, file_text);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const entry& e = written[i];
        if (records[i].comment != tbm_reject_check::expected_comment(in.name, e.number, e.error))
            broken("reject file", "a comment line that is not the table, record and error written", 0, file_text);
        if (records[i].statement != e.statement)
            broken("reject file", "a statement that is not the one written", 0, file_text);
    }

    run_summary summary;
    t_table_summary& table = summary.begin_table(in.name);
    table.read = written.size();
    table.refused = written.size();
    summary.add_error({in.name, 1, in.error, text, 1});
    summary.rejects_file = in.error;
    std::vector<std::string> strings;
    const std::string json = run_summary_json(summary, "tbmconv", in.name, in.error, 1);
    check_json("report", json, &strings);
    // The string values in the order of the document: program, source, destination, the table's
    // name and outcome, the reject file, then the error's table, field and text. An empty reject
    // file name or field is written as null, which is no string.
    using tbm_json_check::utf8_replaced;
    std::vector<std::string> wanted = {"tbmconv", utf8_replaced(in.name), utf8_replaced(in.error),
                                       utf8_replaced(in.name), "converted"};
    if (!in.error.empty()) wanted.push_back(utf8_replaced(in.error));
    wanted.push_back(utf8_replaced(in.name));
    if (!in.error.empty()) wanted.push_back(utf8_replaced(in.error));
    wanted.push_back(utf8_replaced(text));
    if (strings != wanted) broken("report", "strings that are not the texts given", 0, json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < prefix_size) return 0;
    fuzzed in;
    std::size_t at = prefix_size;
    std::size_t name_length = data[name_length_at] % max_name_length;
    if (name_length > size - at) name_length = size - at;
    in.name.assign(reinterpret_cast<const char*>(data + at), name_length);
    at += name_length;
    for (char& ch : in.name)
        if (ch == '/' || ch == '\0') ch = '_';
    if (in.name.empty() || in.name == "." || in.name == "..") in.name = "t";
    std::size_t error_length = data[error_length_at];
    if (error_length > size - at) error_length = size - at;
    in.error.assign(reinterpret_cast<const char*>(data + at), error_length);
    at += error_length;
    in.error_number = static_cast<unsigned>(data[error_number_at]) | static_cast<unsigned>(data[error_number_at + 1]) << 8;
    in.code_page = code_pages[data[code_page_at] % code_page_choices];
    in.form = forms[((data[selector_at] >> form_shift) & form_bits) % form_choices];
    in.b_skip_deleted = (data[selector_at] & skip_deleted_bit) != 0;

    const std::uint8_t* body = data + at;
    const std::size_t rest = size - at;
    const std::uint32_t split_raw = static_cast<std::uint32_t>(data[split_at]) |
                                    static_cast<std::uint32_t>(data[split_at + 1]) << 8 |
                                    static_cast<std::uint32_t>(data[split_at + 2]) << 16 |
                                    static_cast<std::uint32_t>(data[split_at + 3]) << 24;
    const std::size_t split = split_raw % (rest + 1);
    const char* memo_ext = memo_extensions[(data[selector_at] & memo_bits) % memo_choices];

    conversion& c = shared();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(c.folder.source, ec)) fs::remove(entry.path(), ec);
    fuzz_write_bytes(c.folder.source / (in.name + ".dbf"), body, split);
    if (memo_ext != nullptr) fuzz_write_bytes(c.folder.source / (in.name + "." + memo_ext), body + split, rest - split);

    fuzz_one_input run(c.reporter);
    convert_and_check(c, run, in);
    write_and_check(c, run, in);
    return 0;
}
