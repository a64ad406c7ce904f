// Whole conversions through the console program: what it prints while it works, the dump it
// leaves, and how it carries on past damaged tables and records.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "fuzz/dump_lexer.h"
#include "odd_source_folder.h"
#include "engine/error_handler.h"
#include "engine/tablomat_converter.h"
#include "support/dbf_builder.h"
#include "toolkit/tk_path_lock.h"
#include "support/test_folder.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

const std::string samples = TBM_SAMPLES_DIR;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A list file with exactly these bytes.
std::string list_file(const tbm_test::temp_folder& folder, const std::string& name, const std::string& bytes) {
    const std::string path = folder.file(name);
    tbm_test::write_file(path, std::string_view(bytes));
    return path;
}

// The error handler of a test process that writes settings the way the wizard does: nothing
// is reported, the handler only has to exist beside the converter.
class silent_reporter : public error_reporter {
public:
    bool ends_run_on_error() const override { return false; }
    void show_internal_error(const std::string&) override {}
    void show_error(const std::string&) override {}
    t_continue_answer ask_continue(const std::string&) override { return {}; }
    void show_unexpected_error(const std::string&) override {}
};

}  // namespace

// The bundled samples with the option sets that change what is written: the console line of
// every table, and a dump whose tables and INSERT statements match what the reader finds.
TEST(tbmconv_conversion, samples_into_a_dump) {
    struct variant {
        const char* name;
        std::vector<std::string> extra;
        bool skip_deleted;
        bool definitions_only;
        bool logical_as_enum;
    };
    const std::vector<variant> variants = {
        {"defaults", {}, false, false, true},
        {"skip deleted", {"--skip_del"}, true, false, true},
        {"definitions only", {"--tab_def"}, false, true, true},
        {"logical as 1 and 0", {"--log2int"}, false, false, false},
        {"a flag with text after it", {"--dumpfile", "--skip_delete"}, true, false, true},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file("samples.sql");
        std::vector<std::string> args = {"--dump", "--src=" + samples, "--dest=" + dump_path};
        args.insert(args.end(), v.extra.begin(), v.extra.end());
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");

        const auto source = read_source(samples, v.skip_deleted);
        ASSERT_EQ(source.size(), 4u);
        std::string expected_out = "Converting database " + samples + " (4 tables)\n";
        for (const auto& t : source)
            expected_out += "Converting table " + t.name + " (" + std::to_string(t.record_count) + " records)\n";
        EXPECT_EQ(tbm_agent_test::without_summary(r.out), expected_out);

        const dump_contents dump = read_dump(dump_path);
        EXPECT_TRUE(dump.crlf) << "the agent's default line break is CR LF";
        EXPECT_EQ(dump.text.rfind("# File name: " + dump_path + "\r\n", 0), 0u);
        // No version given: the oldest form, names bare and the old table type.
        EXPECT_EQ(dump.text.find('`'), std::string::npos);
        ASSERT_EQ(dump.tables.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            SCOPED_TRACE(source[i].name);
            EXPECT_EQ(dump.tables[i].name, source[i].name);
            EXPECT_NE(dump.tables[i].create_text.find(") TYPE=MyISAM;"), std::string::npos);
            EXPECT_TRUE(source[i].failed_records.empty());
            EXPECT_EQ(dump.tables[i].inserts, v.definitions_only ? 0u : source[i].readable);
        }
        const dump_table* customers = dump.find("customers");
        ASSERT_NE(customers, nullptr);
        EXPECT_EQ(customers->create_text.find("ENUM('T','F')") != std::string::npos, v.logical_as_enum);
        if (!v.definitions_only) {
            EXPECT_EQ(count_of(dump.text, "'T'") + count_of(dump.text, "'F'") > 0, v.logical_as_enum);
        }
    }
    // Deleted records exist in the samples, so skipping them must change the counts.
    const auto all = read_source(samples, false);
    const auto live = read_source(samples, true);
    EXPECT_GT(all[0].readable, live[0].readable);
}

TEST(tbmconv_conversion, table_list_file) {
    const tbm_test::temp_folder lists;
    struct list_case {
        const char* name;
        std::vector<std::string> list_contents;  // one list file per entry, given in this order
        std::vector<std::string> converted;      // source names of the table lines, in order
        std::uint32_t listed;                    // the count in the database line
        std::string err;
    };
    const std::vector<list_case> cases = {
        {"the same table twice in two letter cases", {"orders\n\nORDERS\n"}, {"orders", "ORDERS"}, 2, ""},
        {"a missing table is reported and skipped", {"x\r\nregions\n"}, {"regions"}, 2, "Table x not exists\n"},
        {"no line break after the last name", {"products\r\nregions"}, {"products", "regions"}, 2, ""},
        {"names are taken as written", {" regions\nregions \n"}, {}, 2, "Table  regions not exists\nTable regions  not exists\n"},
        {"a second list replaces the first", {"orders\n", "regions\n"}, {"regions"}, 1, ""},
        {"a list with names replaces an empty one", {"", "regions\n"}, {"regions"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file("out.sql");
        std::vector<std::string> args = {"--dump", "--src=" + samples, "--dest=" + dump_path};
        for (std::size_t i = 0; i < c.list_contents.size(); ++i)
            args.push_back("--tab_file=" + list_file(lists, "list" + std::to_string(i) + ".txt", c.list_contents[i]));
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.rfind("Converting database " + samples + " (" + std::to_string(c.listed) + " tables)\n", 0), 0u)
            << r.out;
        std::vector<std::string> converted;
        for (const auto& line : table_lines(r.out)) converted.push_back(line.name);
        EXPECT_EQ(converted, c.converted);

        const dump_contents dump = read_dump(dump_path);
        ASSERT_EQ(dump.tables.size(), c.converted.size());
        for (std::size_t i = 0; i < dump.tables.size(); ++i) EXPECT_EQ(dump.tables[i].inserts, 5u);
        if (c.converted.size() == 2 && c.converted[0] == "orders" && c.converted[1] == "ORDERS") {
            // The second spelling may not land in the first table: it gets a name of its own.
            EXPECT_EQ(dump.tables[0].name, "orders");
            EXPECT_NE(dump.tables[1].name, "orders");
            EXPECT_NE(dump.tables[1].name, "ORDERS");
        }
    }
}

// A list that names no table converts nothing, in any mode: only a run without a list takes
// every table. It says so and touches no destination; here an existing dump file stays.
TEST(tbmconv_conversion, a_table_list_that_names_no_table_converts_nothing) {
    const tbm_test::temp_folder lists;
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"an empty file", {""}},
        {"only empty lines", {"\n\r\n\n"}},
        {"an empty list replacing one with names", {"orders\n", "\n"}},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file("out.sql");
        tbm_test::write_file(dump_path, std::string_view("an earlier dump"));
        std::vector<std::string> args = {"--dump", "--mode=1", "--src=" + samples, "--dest=" + dump_path};
        for (std::size_t i = 0; i < contents.size(); ++i)
            args.push_back("--tab_file=" + list_file(lists, "list" + std::to_string(i) + ".txt", contents[i]));
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Table names file lists no table; nothing was converted.\n");
        const std::vector<std::uint8_t> bytes = tbm_test::read_file(dump_path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "an earlier dump");
    }
}

// Good tables and damaged ones in one folder: each damage is reported with the table or record
// it belongs to, and everything else is converted.
TEST(tbmconv_conversion, damaged_tables_and_records_are_reported_and_the_run_goes_on) {
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder().field("NAME", 'C', 10).record({"first"}).record({"second"}).write(source.path() /
                                                                                              "a_good.dbf");
    tbm_test::write_file(source.path() / "b_bad.dbf", std::string_view("\x03garbage!!!", 11));
    // The second record's memo block lies past the end of the memo file.
    tbm_test::dbf_builder()
        .version(0x83)
        .field("ID", 'N', 3)
        .field("NOTE", 'M', 10)
        .record({"  1", "         1"})
        .record({"  2", "        99"})
        .record({"  3", "         2"})
        .write(source.path() / "c_memo.dbf");
    tbm_test::dbt3_memo_builder().next_free(3).memo(1, "one").memo(2, "three").write(source.path() / "c_memo.dbt");
    tbm_test::dbf_builder().field("NAME", 'C', 10).record({"last"}).write(source.path() / "d_good.dbf");

    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("out.sql");
    const run_result r = run_tbmconv({"--dump", "--src=" + source.path().string(), "--dest=" + dump_path});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // The damaged table: one report naming it, and no table line.
    const auto not_dbf = r.out.find("File does not comply with DBF format\n");
    ASSERT_NE(not_dbf, std::string::npos) << r.out;
    const auto report_start = r.out.rfind("Error:\n", not_dbf);
    ASSERT_NE(report_start, std::string::npos);
    EXPECT_NE(r.out.substr(report_start, not_dbf - report_start).find("b_bad"), std::string::npos) << r.out;
    // The unreadable memo: its table, record and field, then the cause; the record is kept.
    EXPECT_NE(r.out.find("c_memo, record #2: Field NOTE: Failed to read MEMO field\n"), std::string::npos)
        << r.out;

    std::vector<std::string> converted;
    for (const auto& line : table_lines(r.out)) converted.push_back(line.name + "/" + std::to_string(line.records));
    EXPECT_EQ(converted, (std::vector<std::string>{"a_good/2", "c_memo/3", "d_good/1"}));

    const dump_contents dump = read_dump(dump_path);
    ASSERT_EQ(dump.tables.size(), 3u);
    EXPECT_EQ(dump.find("b_bad"), nullptr);
    EXPECT_EQ(dump.find("a_good")->inserts, 2u);
    EXPECT_EQ(dump.find("c_memo")->inserts, 3u);
    EXPECT_EQ(dump.find("d_good")->inserts, 1u);
    EXPECT_NE(dump.text.find("(2, NULL)"), std::string::npos) << "the record with the lost memo";
    EXPECT_NE(dump.text.find("'three'"), std::string::npos) << "the record after the damaged one is lost";
}

// A table cut short and values that say less than they seem: every whole record arrives, the
// cut one and the shortfall are reported, a date of no real day is reported and NULL, and a
// binary value of length 0 stays an empty value.
TEST(tbmconv_conversion, cut_tables_keep_their_whole_records_and_values_keep_their_meaning) {
    const tbm_test::temp_folder source;
    const auto numbered = [] {
        tbm_test::dbf_builder b;
        b.field("NAME", 'C', 4).field("QTY", 'N', 3).field("WHEN", 'D', 8).end_mark(false);
        for (int i = 1; i <= 20; ++i)
            b.record({"R" + std::to_string(i), std::to_string(i), i == 6 ? "20170231" : "20240115"});
        return b;
    };
    const tbm_test::dbf_builder whole = numbered();
    const std::string bytes = whole.bytes();
    tbm_test::write_file(source.path() / "a_cut.dbf", bytes.substr(0, bytes.size() - 1));
    tbm_test::write_file(source.path() / "b_half.dbf",
                         bytes.substr(0, whole.computed_header_length() + 10u * whole.computed_record_length()));
    // Visual FoxPro: Q's length bit 0, its null bit 1.
    tbm_test::dbf_builder()
        .version(0x30)
        .field("NAME", 'C', 3)
        .field("BIN", 'Q', 4, 0, 0x02)
        .field("_NullFlags", '0', 1, 0, 0x05)
        .raw_record(std::string(" Ann") + std::string(4, '\0') + "\x01")
        .raw_record(std::string(" Bob") + std::string(4, '\0') + "\x02")
        .raw_record(std::string(" Cy ") + std::string("AB\0\x02", 4) + "\x01")
        .write(source.path() / "c_vfp.dbf");

    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("out.sql");
    const run_result r = run_tbmconv({"--dump", "--src=" + source.path().string(), "--dest=" + dump_path});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");

    const std::string cut = (source.path() / "a_cut.dbf").string();
    const std::string half = (source.path() / "b_half.dbf").string();
    for (const std::string& report :
         {cut + ": The file is cut short: the header counts 20 records, the file holds 19 whole ones and 15 of the "
                "16 bytes of record #20, which is not converted; 1 record is missing\n",
          half + ": The file is cut short: the header counts 20 records, the file holds 10 whole ones; 10 records "
                 "are missing\n",
          std::string("a_cut, record #6: Field WHEN: The value 20170231 is no real date; it is left empty\n"),
          std::string("b_half, record #6: Field WHEN: The value 20170231 is no real date; it is left empty\n")})
        EXPECT_EQ(count_of(r.out, report), 1u) << report << "\n" << r.out;

    std::vector<std::string> converted;
    for (const auto& line : table_lines(r.out)) converted.push_back(line.name + "/" + std::to_string(line.records));
    EXPECT_EQ(converted, (std::vector<std::string>{"a_cut/19", "b_half/10", "c_vfp/3"}));

    const dump_contents dump = read_dump(dump_path);
    ASSERT_EQ(dump.tables.size(), 3u);
    EXPECT_EQ(dump.find("a_cut")->inserts, 19u);
    EXPECT_EQ(dump.find("b_half")->inserts, 10u);
    for (const char* row : {"('R6', 6, NULL)", "('R19', 19, '2024-01-15')", "('R10', 10, '2024-01-15')",
                            "('Ann', \"\")", "('Bob', NULL)", "('Cy', 0x4142)"})
        EXPECT_NE(dump.text.find(row), std::string::npos) << row << "\n" << dump.text;
    EXPECT_EQ(dump.text.find("'R20'"), std::string::npos) << "the cut record";
}

// Files that claim more than they hold: the run stays in megabytes and seconds, converts what
// is there, reports what is not, and writes a dump whose every CREATE TABLE a server accepts.
TEST(tbmconv_conversion, odd_and_sparse_tables_cost_what_they_hold_and_leave_a_whole_dump) {
    const tbm_test::temp_folder source;
    write_odd_source_folder(source.path());
    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("out.sql");
    const run_result r = run_tbmconv({"--dump", "--src=" + source.path().string(), "--dest=" + dump_path});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Before, the 4 GB memo claim alone took 4 GB. 200 MB leaves room for any allocator.
    EXPECT_LT(children_peak_kib(), 200u * 1024u);

    std::vector<std::string> converted;
    for (const auto& line : table_lines(r.out)) converted.push_back(line.name);
    converted.erase(std::remove(converted.begin(), converted.end(), odd_folder_table_without_fields), converted.end());
    EXPECT_EQ(converted, odd_folder_converted_tables());
    for (const char* report : {"a_fpt, record #1: Field NOTE: Failed to read MEMO field\n",
                               "c_zero.dbf: 1048576 records hold only zero bytes and were not converted\n",
                               "e_nofields: The table has no fields to convert; it is skipped\n"})
        EXPECT_EQ(count_of(r.out, report), 1u) << report << "\n" << r.out;

    const dump_contents dump = read_dump(dump_path);
    std::vector<std::string> tables;
    for (const auto& t : dump.tables) tables.push_back(t.name);
    EXPECT_EQ(tables, odd_folder_converted_tables());
    EXPECT_EQ(dump.text.find("()"), std::string::npos) << "a table or row without columns";
    EXPECT_EQ(dump.find("c_zero")->inserts, 1u);
    EXPECT_EQ(dump.find("z_after")->inserts, 1u);
    const std::string numbers = dump.find("f_numbers")->create_text;
    for (const char* type : {"DECIMAL(19,0)", "DECIMAL(7,5)", "DECIMAL(65,2)"})
        EXPECT_NE(numbers.find(type), std::string::npos) << type << "\n" << numbers;
    EXPECT_NE(dump.text.find(std::string(odd_folder_beyond_bigint) + ", 15, " + odd_folder_wide_decimal()),
              std::string::npos);
    EXPECT_NE(dump.text.find("'fine'"), std::string::npos) << "the memo after the damaged one";
    EXPECT_NE(dump.text.find("'lower', 12.5, 'memo of d'"), std::string::npos);
    // The memo without an end mark stops where the memos end: one block, not 256 MB.
    EXPECT_LT(fs::file_size(dump_path), 64u * 1024u);
}

// A dump that cannot be written must not pass for a finished one.
TEST(tbmconv_conversion, a_dump_that_cannot_be_written_ends_with_status_255) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
    const run_result r = run_tbmconv({"--dump", "--src=" + samples, "--dest=/dev/full"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Error:\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists("/dev/full")) << "a device was deleted";
}

// A FIFO as the destination, with its reader already waiting: nothing may open it to test it
// (the reader would take that for the whole dump and leave), so the run neither hangs nor
// loses the reader, which gets every statement. Whether the reader sees such a probe depends
// on when it is scheduled, so the FIFO's closes are watched too: one by the dump's writer,
// one by the reader, nothing else.
TEST(tbmconv_conversion, a_fifo_destination_feeds_the_reader_already_waiting) {
    const tbm_test::temp_folder dest;
    const std::string fifo = dest.file("dump.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    std::atomic<pid_t> reader_tid{0};
    std::atomic<bool> reader_done{false};
    std::string received;
    std::thread reader([&] {
        reader_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // waits for a writer
        if (fd >= 0) {
            char buffer[65536];
            ssize_t got = 0;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(got));
            ::close(fd);
        }
        reader_done = true;
    });
    // The reader must be asleep in its open before the program starts, as a user's would be.
    for (int i = 0; i < 500; ++i) {
        if (reader_tid != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(reader_tid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto paren = line.rfind(')');
            if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S') break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run_options options;
    options.time_limit = std::chrono::seconds(30);
    const run_result r = run_tbmconv({"--dump", "--src=" + samples, "--dest=" + fifo}, options);
    if (!reader_done) {
        // The program never opened the FIFO: release the reader so the test can end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    std::vector<std::uint32_t> closes;  // consecutive equal events arrive as one
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        closes.push_back(event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    ::close(watch);
    EXPECT_EQ(closes, (std::vector<std::uint32_t>{IN_CLOSE_WRITE, IN_CLOSE_NOWRITE}))
        << "the FIFO was opened besides the dump's one writer";
    EXPECT_FALSE(r.timed_out) << "the program hung opening the FIFO";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was deleted";

    const std::string copy = dest.file("received.sql");
    tbm_test::write_file(copy, std::string_view(received));
    const dump_contents dump = read_dump(copy);
    const auto source = read_source(samples, false);
    ASSERT_EQ(dump.tables.size(), source.size()) << received;
    for (std::size_t i = 0; i < source.size(); ++i) EXPECT_EQ(dump.tables[i].inserts, source[i].readable);
    EXPECT_TRUE(tbm_dump_lexer::check_dump(received).ok);
    EXPECT_EQ(dump.lines.back(), "UNLOCK TABLES;");
}

// The reader of a FIFO quits early (a loading client that failed, `head`): the run must not
// die of SIGPIPE without a word, nor pass for a finished dump; it says the dump did not get
// through, with the reason, and ends with status 255.
TEST(tbmconv_conversion, a_fifo_reader_that_quits_fails_the_run_with_a_message) {
    const tbm_test::temp_folder big_source;
    tbm_test::dbf_builder big;
    big.field("ID", 'N', 8).field("NAME", 'C', 40);
    // Far more than a pipe holds, so writes go on after the reader has gone.
    for (int i = 0; i < 60000; ++i) big.record({std::to_string(i), "name of record " + std::to_string(i)});
    big.write(big_source.path() / "big.dbf");
    const tbm_test::temp_folder dest;
    const std::string fifo = dest.file("dump.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer
        if (fd < 0) return;
        char buffer[100];
        (void)::read(fd, buffer, sizeof buffer);
        ::close(fd);
    });
    run_options options;
    options.time_limit = std::chrono::seconds(60);
    const run_result r =
        run_tbmconv({"--dump", "--mysqlv=10.11.0", "--src=" + big_source.path().string(), "--dest=" + fifo}, options);
    reader.join();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("Error:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cannot write into file " + fifo + ": Broken pipe."), std::string::npos) << r.out;
}

// Two runs into one dump file take turns: while another conversion writes the file (here the
// test holds its lock, as a run does), a second one waits for it; when the first does not end
// within the wait, the second ends with a message and status 255, having neither deleted nor
// written the file. Before, both deleted and wrote it and both ended with status 0, one dump
// lost.
TEST(tbmconv_conversion, two_runs_into_one_dump_file_take_turns) {
    const tbm_test::temp_folder dest;
    const std::string busy = dest.file("busy.sql");
    const std::string freed = dest.file("freed.sql");
    tbm_test::write_file(busy, "the other run's dump");
    auto busy_lock = tk_path_lock::acquire(busy, std::chrono::milliseconds(0));
    auto freed_lock = tk_path_lock::acquire(freed, std::chrono::milliseconds(0));
    ASSERT_NE(busy_lock, nullptr);
    ASSERT_NE(freed_lock, nullptr);

    run_result refused;
    std::thread waits_in_vain(
        [&] { refused = run_tbmconv({"--dump", "--mysqlv=10.11.0", "--src=" + samples, "--dest=" + busy}); });
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        freed_lock.reset();
    });
    const run_result after_wait = run_tbmconv({"--dump", "--mysqlv=10.11.0", "--src=" + samples, "--dest=" + freed});
    release.join();
    waits_in_vain.join();

    EXPECT_EQ(after_wait.status, 0) << after_wait.out << after_wait.err;
    const dump_contents dump = read_dump(freed);
    EXPECT_EQ(dump.tables.size(), read_source(samples, false).size()) << dump.text;

    ASSERT_FALSE(refused.timed_out);
    EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
    EXPECT_EQ(tbm_agent_test::without_summary(refused.out),
              "Error:\nAnother conversion is writing into the file " + busy +
                  " (this one waited 10 seconds for it to end). Try again when it has finished.\n");
    const std::vector<std::uint8_t> kept = tbm_test::read_file(busy);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the other run's dump");
}

// The file of refused records and the report are another run's while it writes them (here the
// test holds their locks, as a run does): a run asked to write the same file waits, then ends
// with a message and status 255 before it touches anything, its dump not even begun and the
// other run's file as it was. Before, the second run replaced or mixed into the first run's
// refused records or report while each told its user they were there.
TEST(tbmconv_conversion, a_reject_file_or_report_another_run_writes_is_left_to_it) {
    const tbm_test::temp_folder dest;
    struct held_case {
        std::string option;
        std::string file;
        std::string dump;
        std::unique_ptr<tk_path_lock> lock;
        run_result result;
    };
    std::vector<held_case> cases;
    for (const std::string option : {"--rejects=", "--report="}) {
        held_case c{option, dest.file(option.substr(2, 6) + ".txt"), dest.file(option.substr(2, 6) + ".sql"), nullptr, {}};
        tbm_test::write_file(c.file, "the other run's file");
        c.lock = tk_path_lock::acquire(c.file, std::chrono::milliseconds(0));
        ASSERT_NE(c.lock, nullptr);
        cases.push_back(std::move(c));
    }
    std::vector<std::thread> runs;
    for (held_case& c : cases)
        runs.emplace_back([&c] {
            c.result = run_tbmconv({"--dump", "--mysqlv=10.11.0", "--src=" + samples, "--dest=" + c.dump, c.option + c.file});
        });
    for (std::thread& run : runs) run.join();
    for (const held_case& c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_FALSE(c.result.timed_out);
        EXPECT_EQ(c.result.status, 255) << c.result.out << c.result.err;
        EXPECT_NE(c.result.out.find("Another conversion is writing into the file " + c.file +
                                    " (this one waited 10 seconds for it to end). Try again when it has finished.\n"),
                  std::string::npos)
            << c.result.out;
        const std::vector<std::uint8_t> kept = tbm_test::read_file(c.file);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the other run's file");
        EXPECT_FALSE(std::filesystem::exists(c.dump));
    }
}

// A file that stops growing (a full disk; here a file size limit, which also sends SIGXFSZ)
// fails the run with a message naming the file and the reason, and leaves a dump that ends on
// its last whole statement, whether the limit falls among the rows of a table or at the end.
TEST(tbmconv_conversion, a_dump_cut_short_ends_on_a_whole_statement_with_status_255) {
    const tbm_test::temp_folder big_source;
    tbm_test::dbf_builder big;
    big.field("ID", 'N', 8).field("NAME", 'C', 40);
    // More than two buffers of statements, so the second one fails while rows are written.
    for (int i = 0; i < 60000; ++i) big.record({std::to_string(i), "name of record " + std::to_string(i)});
    big.write(big_source.path() / "big.dbf");

    struct cut_case {
        const char* name;
        std::string source;
        std::uint64_t limit;
        std::string context;  // what the message line begins with
    };
    const std::vector<cut_case> cases = {
        {"in the rows of a table", big_source.path().string(), 1500000, "big, record #"},
        {"in the last bytes, written at the end", samples, 2000, "Cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file("out.sql");
        run_options options;
        options.file_size_limit = c.limit;
        const run_result r = run_tbmconv({"--dump", "--src=" + c.source, "--dest=" + dump_path}, options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << "a signal ends a process with 128 + its number";
        const std::string message =
            "Cannot write into file " + dump_path + ": File too large. The file ends after the last whole statement written.\n";
        const auto at = r.out.find(message);
        ASSERT_NE(at, std::string::npos) << r.out;
        const auto line = r.out.rfind("Error:\n", at);
        ASSERT_NE(line, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(line + 7, c.context.size()), c.context) << r.out;

        const std::string text = read_dump(dump_path).text;
        EXPECT_GT(text.size(), 0u);
        EXPECT_LE(text.size(), c.limit);
        EXPECT_EQ(text.substr(text.size() - 3), ";\r\n");
        const tbm_dump_lexer::verdict v = tbm_dump_lexer::check_dump(text);
        EXPECT_TRUE(v.ok) << v.problem << " at byte " << v.offset << " of " << text.size();
    }
}

// The server version decides the dump's form: bare names and TYPE= for old servers, quoted
// names from 3.23.6, and from 4.1.0 ENGINE= after the statements that make loading
// independent of the client's settings.
TEST(tbmconv_conversion, server_version_option_selects_the_dump_form) {
    struct form_case {
        const char* version;  // empty: no option
        bool quoted;
        bool engine_clause;
        const char* charset;  // of the text, from 4.1.0 on
    };
    const std::vector<form_case> cases = {
        {"", false, false, ""},          {"3.22.32", false, false, ""},    {"3.23.5", false, false, ""},
        {"3.23.6", true, false, ""},     {"3.23.44", true, false, ""},     {"4.0.27", true, false, ""},
        {"4.1.0", true, true, "utf8"},   {"10.11.0", true, true, "utf8mb4"}, {"8.0.36", true, true, "utf8mb4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("version ") + c.version);
        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file("out.sql");
        std::vector<std::string> args = {"--dump", "--src=" + samples, "--dest=" + dump_path};
        if (*c.version != '\0') args.push_back(std::string("--mysqlv=") + c.version);
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const dump_contents dump = read_dump(dump_path);
        ASSERT_EQ(dump.tables.size(), 4u);
        EXPECT_EQ(dump.text.find("`orders`") != std::string::npos, c.quoted);
        EXPECT_EQ(dump.text.find('`') != std::string::npos, c.quoted);
        for (const auto& t : dump.tables) {
            EXPECT_EQ(t.create_text.find(std::string(") ENGINE=MyISAM DEFAULT CHARSET=") + c.charset + ";") !=
                          std::string::npos,
                      c.engine_clause)
                << t.create_text;
            EXPECT_EQ(t.create_text.find("TYPE=") != std::string::npos, !c.engine_clause) << t.create_text;
            EXPECT_EQ(t.inserts, 5u);
            // Today's servers take the rows of a table in one statement; the old forms keep one
            // statement per record.
            EXPECT_EQ(t.statements, c.engine_clause ? 1u : 5u);
        }
        const auto set_names = dump.text.find(std::string("SET NAMES ") + c.charset + ";");
        const auto sql_mode = dump.text.find("sql_mode");
        const auto first_table = dump.text.find("CREATE TABLE");
        EXPECT_EQ(set_names != std::string::npos, c.engine_clause);
        EXPECT_EQ(sql_mode != std::string::npos, c.engine_clause);
        if (c.engine_clause) {
            EXPECT_LT(set_names, first_table);
            EXPECT_LT(sql_mode, first_table);
        }
    }
}

// Rows per statement: the option wins over the version's default, and whatever the grouping
// every record arrives exactly once, in order.
TEST(tbmconv_conversion, rows_option_groups_the_inserts) {
    struct rows_case {
        const char* version;  // empty: no option
        const char* rows;     // empty: no option
        std::uint32_t statements;  // per table of five records
    };
    const rows_case cases[] = {
        {"10.11.0", "", 1},   {"10.11.0", "1", 5},          {"10.11.0", "2", 3},
        {"10.11.0", "5", 1},  {"10.11.0", "4294967295", 1}, {"4.0.27", "", 5},
        {"4.0.27", "2", 3},   {"", "3", 2},
    };
    std::string reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("version ") + c.version + ", rows " + c.rows);
        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file("out.sql");
        std::vector<std::string> args = {"--dump", "--src=" + samples, "--dest=" + dump_path};
        if (*c.version != '\0') args.push_back(std::string("--mysqlv=") + c.version);
        if (*c.rows != '\0') args.push_back(std::string("--rows=") + c.rows);
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const dump_contents dump = read_dump(dump_path);
        ASSERT_EQ(dump.tables.size(), 4u);
        for (const auto& t : dump.tables) {
            EXPECT_EQ(t.inserts, 5u) << t.name;
            EXPECT_EQ(t.statements, c.statements) << t.name;
        }
        const tbm_dump_lexer::verdict v = tbm_dump_lexer::check_dump(dump.text);
        EXPECT_TRUE(v.ok) << v.problem << " at " << v.offset;
        // The rows themselves, in order, do not depend on the grouping (sample values hold no
        // line break, so each statement is one line).
        if (std::string(c.version) == "10.11.0") {
            std::string rows;
            for (const auto& line : dump.lines) {
                if (line.rfind("INSERT INTO ", 0) != 0) continue;
                std::string part = line.substr(line.find(" VALUES") + 7);
                if (!part.empty() && part.back() == ';') part.pop_back();
                rows += part + ",";
            }
            if (reference.empty()) reference = rows;
            EXPECT_EQ(rows, reference);
        }
    }
}


// The console reads the six dump options the wizard saved, ignores every other stored setting,
// and never writes the store.
TEST(tbmconv_conversion, reads_only_the_dump_options_from_the_settings_store) {
    const tbm_test::temp_folder config;
    const char* saved_home = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = saved_home != nullptr ? saved_home : "";
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    {
        silent_reporter reporter;
        error_handler handler(reporter);
        tablomat_converter wizard(t_settings_use::all_saved_at_exit);
        dmp_settings& dump = wizard.dump_settings();
        dump.dmp_line_br = 1;
        dump.dmp_new_ver = true;
        dump.dmp_loc_wri = false;
        dump.dmp_ins_com = false;
        dump.dmp_ins_db = true;
        dump.dmp_ins_tab = true;
        // Settings the console must not take over.
        wizard.b_skip_del = true;
        wizard.b_bool_dbf = false;
        wizard.b_direct = false;
        wizard.b_tab_def = true;
        wizard.source_path = "/nowhere";
    }  // saved here
    if (saved_home != nullptr)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");

    std::vector<std::pair<fs::path, std::vector<std::uint8_t>>> store_before;
    for (const auto& entry : fs::recursive_directory_iterator(config.path()))
        if (entry.is_regular_file()) store_before.emplace_back(entry.path(), tbm_test::read_file(entry.path()));
    ASSERT_FALSE(store_before.empty()) << "the wizard's settings were not stored";

    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("shop.sql");
    run_options options;
    options.environment["XDG_CONFIG_HOME"] = config.path().string();
    const run_result r = run_tbmconv({"--dump", "--src=" + samples, "--dest=" + dump_path}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const dump_contents dump = read_dump(dump_path);
    // Memo texts keep their own CR LF, so the statement ends show the line break setting.
    EXPECT_EQ(dump.text.find(";\r\n"), std::string::npos) << "line break setting ignored";
    EXPECT_NE(dump.text.find(";\n"), std::string::npos);
    EXPECT_EQ(dump.text.find('#'), std::string::npos) << "comment setting ignored";
    EXPECT_EQ(dump.text.find("LOCK TABLES"), std::string::npos) << "lock setting ignored";
    EXPECT_EQ(dump.text.rfind("\nDROP DATABASE IF EXISTS shop;\nCREATE DATABASE shop;\nUSE shop;\n", 0), 0u)
        << "database statements setting ignored";
    // "New servers" is the wizard's choice; the console keeps version 0 unless told otherwise.
    EXPECT_EQ(dump.text.find('`'), std::string::npos);
    ASSERT_EQ(dump.tables.size(), 4u);
    EXPECT_EQ(dump.tables[0].inserts, 5u) << "stored skip-deleted or definitions-only taken over";
    EXPECT_NE(dump.find("customers")->create_text.find("ENUM('T','F')"), std::string::npos);

    std::vector<std::pair<fs::path, std::vector<std::uint8_t>>> store_after;
    for (const auto& entry : fs::recursive_directory_iterator(config.path()))
        if (entry.is_regular_file()) store_after.emplace_back(entry.path(), tbm_test::read_file(entry.path()));
    EXPECT_EQ(store_after, store_before) << "the console wrote the settings store";
}

// An existing dump file is replaced whatever the mode.
TEST(tbmconv_conversion, an_existing_dump_file_is_replaced_in_every_mode) {
    for (const char* mode : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(mode);
        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file("out.sql");
        tbm_test::write_file(dump_path, std::string_view("OLD CONTENT THAT MUST GO\n"));
        const run_result r =
            run_tbmconv({"--dump", "--src=" + samples, "--dest=" + dump_path, std::string("--mode=") + mode});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const dump_contents dump = read_dump(dump_path);
        EXPECT_EQ(dump.text.find("OLD CONTENT"), std::string::npos);
        EXPECT_EQ(dump.tables.size(), 4u);
    }
}

// What a dump holds of a table in code page 866 (by its language driver, with a field name in
// 866 too) and of a UTF-8 table with a character beyond the BMP, by server generation and
// --cp=: UTF-8 from 4.1.0 on, the bytes as they are below it and with raw.
TEST(tbmconv_conversion, text_in_a_dump_follows_the_code_page_and_the_server) {
    const tbm_test::temp_folder src;
    tbm_test::byte_image dos = tbm_test::dbf_builder()
                                   .field("ID", 'N', 2)
                                   .field("\x88\x8C\x9F", 'C', 12)
                                   .record({" 1", "\x8F\xE0\xA8\xA2\xA5\xE2"})
                                   .image();
    dos.put_u8(29, 0x65);
    dos.write(src.path() / "dos.dbf");
    tbm_test::dbf_builder().field("TXT", 'C', 8).record({"a\xF0\x9F\x98\x80z"}).write(src.path() / "smile.dbf");
    tbm_test::write_file(src.path() / "smile.cpg", "utf-8");

    const std::string dos_bytes = "'\x8F\xE0\xA8\xA2\xA5\xE2'";
    struct text_case {
        std::vector<std::string> options;
        const char* names;  // the SET NAMES statement, empty for none
        std::string dos_name;
        std::string dos_text;
        std::string smile_text;
        bool b_smile_reported;
    };
    const text_case cases[] = {
        {{"--mysqlv=10.11.0"}, "SET NAMES utf8mb4;", "`ИМЯ`", "'Привет'", "'a\xF0\x9F\x98\x80z'", false},
        // utf8 holds no character beyond the BMP: replaced, and the user is told.
        {{"--mysqlv=5.0.0"}, "SET NAMES utf8;", "`ИМЯ`", "'Привет'", "'a\uFFFDz'", true},
        // An explicit code page wins over the language driver.
        {{"--mysqlv=10.11.0", "--cp=KOI8-R"}, "SET NAMES utf8mb4;", "`┬▄÷`", "'▐Ю╗╒╔Б'", "'aП÷≤─z'", false},
        {{"--mysqlv=10.11.0", "--cp=raw"}, "SET NAMES latin1;", "`\x88\x8C\x9F`", dos_bytes,
         "'a\xF0\x9F\x98\x80z'", false},
        {{"--mysqlv=4.0.27"}, "", "`\x88\x8C\x9F`", dos_bytes, "'a\xF0\x9F\x98\x80z'", false},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.options.back());
        const tbm_test::temp_folder dest;
        std::vector<std::string> args = {"--dump", "--src=" + src.path().string(), "--dest=" + dest.file("out.sql")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_result r = run_tbmconv(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const dump_contents dump = read_dump(dest.file("out.sql"));
        EXPECT_EQ(dump.text.find("SET NAMES") != std::string::npos, *c.names != '\0');
        if (*c.names != '\0') {
            EXPECT_NE(dump.text.find(c.names), std::string::npos);
        }
        EXPECT_NE(dump.text.find(c.dos_name + " VARCHAR(12)"), std::string::npos) << dump.text;
        EXPECT_NE(dump.text.find("VALUES(1, " + c.dos_text + ")"), std::string::npos) << dump.text;
        EXPECT_NE(dump.text.find("VALUES(" + c.smile_text + ")"), std::string::npos) << dump.text;
        EXPECT_EQ(r.out.find("smile, record #1: Field TXT holds text") != std::string::npos, c.b_smile_reported)
            << r.out;
    }
}
