// A dump whose records are read on a second thread is the dump of one thread, byte for byte,
// with the same reports in the same order, the same reject file, counts and outcome: over
// every folder of the shared corpus and over generated tables that hold what a reading thread
// must hand over in its place (memo texts, unreadable memos, impossible dates, undecodable
// text, slots of zero bytes, a file that ends early). A stop asked for from another thread
// ends the table at a whole statement with both threads done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_handler.h"
#include "engine/tablomat_converter.h"
#include "engine_doubles.h"
#include "mysql/sql_engine.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"

namespace fs = std::filesystem;

namespace {

using strings = std::vector<std::string>;
using t_threads = tablomat_converter::t_dump_threads;

std::string text_of(const fs::path& path) {
    if (!fs::exists(path)) return "(no file)";
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// How a run is set up; every field changes what is written or told.
struct dump_form {
    const char* what;
    std::uint32_t server_version = 0;  // 0: the settings' own (the old form)
    std::uint32_t rows = 0;            // rows per INSERT; 0 the destination's choice
    bool b_console = true;
    bool b_abort = false;              // the wizard's answer to its first question
    bool b_skip_del = false;
    bool b_comments = false;
    std::int32_t line_br = 0;
    bool b_full_disk = false;          // the dump goes to /dev/full
};

const std::vector<dump_form> forms = {
    {"old form, console"},
    {"10.11 form, console, deleted records skipped", sql_make_version(10, 11, 0), 0, true, false, true},
    {"10.11 form, one row per INSERT, comments, LF", sql_make_version(10, 11, 0), 1, true, false, false, true, 1},
    {"4.0 form, wizard answering go on", sql_make_version(4, 0, 18), 0, false},
    {"10.11 form, wizard aborting at its first question", sql_make_version(10, 11, 0), 0, false, true},
    {"10.11 form, wizard, full disk", sql_make_version(10, 11, 0), 0, false, false, false, false, 0, true},
    {"old form, console, full disk", 0, 0, true, false, false, false, 0, true},
};

// Everything a run leaves behind that a user or a front end sees.
struct run_outcome {
    std::string dump;
    std::string rejects;
    strings events;    // the reporter's questions, errors and end
    strings kept;      // the finish page's list
    strings listener;  // database and table lines
    strings summary;   // per table: counts and outcome
    std::string state;
};

// The dump and the reject file go to `out`, the same folder for the runs compared, so that
// the comment naming the dump file is the same too.
run_outcome run_dump(const fs::path& source, const fs::path& out, const dump_form& form, t_threads threads,
                     const std::string& tables = {}) {
    fs::remove(out / "out.sql");
    fs::remove(out / "rejects.sql");
    engine_test::private_store store;
    engine_test::recording_reporter reporter(form.b_console);
    reporter.answer.b_abort = form.b_abort;
    error_handler handler(reporter);
    tablomat_converter conv(t_settings_use::dump_read_only);
    engine_test::recording_listener listener;
    conv.set_listener(&listener);
    conv.b_direct = false;
    conv.b_empty_list_means_all = true;
    if (!tables.empty()) conv.table_list() = {tables};
    conv.source_path = source.string();
    const fs::path dump_path = out / "out.sql";
    conv.destination_name = form.b_full_disk ? "/dev/full" : dump_path.string();
    conv.rejects_path = (out / "rejects.sql").string();
    conv.dump_settings().dmp_ins_com = form.b_comments;
    conv.dump_settings().dmp_line_br = form.line_br;
    if (form.server_version != 0) conv.engine().set_server_version(form.server_version);
    conv.engine().rows_per_statement = form.rows;
    conv.b_skip_del = form.b_skip_del;
    conv.dump_threads = threads;
    bool b_ended = false;
    try {
        conv();
    } catch (const engine_test::process_ended&) {
        b_ended = true;
    }
    if (b_ended) conv.abandon_rejects();
    run_outcome r;
    r.dump = form.b_full_disk ? std::string() : text_of(dump_path);
    r.rejects = text_of(conv.rejects_path);
    r.events = reporter.events;
    r.kept = reporter.kept;
    r.listener = listener.events;
    for (const t_table_summary& t : conv.summary().tables())
        r.summary.push_back(t.name + " read " + std::to_string(t.read) + " converted " + std::to_string(t.converted) +
                            " refused " + std::to_string(t.refused) + " deleted " + std::to_string(t.deleted) +
                            " outcome " + std::to_string(static_cast<int>(t.outcome)));
    r.state = std::string(conv.b_finished ? "finished" : "running") + (b_ended ? " process ended" : "") +
              (conv.ended_by_error() ? " by error" : "") + (conv.destination_failed() ? " destination failed" : "") +
              " records done " + std::to_string(conv.records_done);
    return r;
}

void expect_same_runs(const fs::path& source, const std::string& label) {
    for (const dump_form& form : forms) {
        if (form.b_full_disk && !fs::exists("/dev/full")) continue;
        const tbm_test::temp_folder out;
        const run_outcome one = run_dump(source, out.path(), form, t_threads::one);
        const run_outcome two = run_dump(source, out.path(), form, t_threads::two);
        const std::string what = label + ": " + form.what;
        EXPECT_TRUE(one.dump == two.dump) << what << "\n--- one thread:\n"
                                          << one.dump.substr(0, 4000) << "\n--- two threads:\n"
                                          << two.dump.substr(0, 4000);
        EXPECT_EQ(one.rejects, two.rejects) << what;
        EXPECT_EQ(one.events, two.events) << what;
        EXPECT_EQ(one.kept, two.kept) << what;
        EXPECT_EQ(one.listener, two.listener) << what;
        EXPECT_EQ(one.summary, two.summary) << what;
        EXPECT_EQ(one.state, two.state) << what;
    }
}

// The record bytes of the generated orders table: number, name, date, amount, memo block.
std::vector<std::string> order(std::uint32_t i, std::uint32_t memo_block) {
    std::string name = "Client " + std::to_string(i % 613);
    // Bytes that are no UTF-8, in a table whose code page file says UTF-8: decoded on the
    // reading thread, reported on the writing one.
    if (i % 401 == 0) name += "\xFF";
    std::string date = "2001" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "15";
    if (i % 733 == 0) date = "20011345";  // no real day
    std::string amount = std::to_string(i % 9973) + ".5";
    if (i % 911 == 0) amount = "12345678";  // more integer digits than N(8,1) holds
    return {std::to_string(i), name, date, amount, memo_block == 0 ? std::string() : std::to_string(memo_block)};
}

// A folder of tables made to show what the reading thread hands over: `orders` with 3000
// records, memo texts (one pointing past its file), deleted records, undecodable text,
// impossible dates, too wide numbers and slots of zero bytes; `cut`, whose file ends in the
// middle of its records; `tiny`, a table of three records.
void write_generated(const fs::path& folder) {
    tbm_test::dbt3_memo_builder memos;
    tbm_test::dbf_builder orders;
    orders.version(0x83)
        .field("ID", 'N', 6)
        .field("NAME", 'C', 14)
        .field("WHEN", 'D', 8)
        .field("AMOUNT", 'N', 8, 1)
        .field("NOTE", 'M', 10);
    std::uint32_t block = 1;
    for (std::uint32_t i = 1; i <= 3000; ++i) {
        std::uint32_t memo = 0;
        if (i % 10 == 0) {
            memos.memo(block, "Note of order " + std::to_string(i) + std::string(i % 7 * 40, 'x'));
            memo = block;
            block += 1 + (i % 7 * 40) / 512;
        }
        if (i % 1009 == 0) memo = 900000;  // past the memo file's end
        if (i % 487 == 0)
            orders.raw_record(std::string(orders.computed_record_length(), '\0'));
        else
            orders.record(order(i, memo), i % 97 == 0);
    }
    memos.next_free(block);
    orders.write(folder / "orders.dbf");
    memos.write(folder / "orders.dbt");
    tbm_test::write_file(folder / "orders.cpg", "UTF-8");

    tbm_test::dbf_builder cut;
    cut.field("ID", 'N', 6).field("NAME", 'C', 14);
    for (std::uint32_t i = 1; i <= 2500; ++i) cut.record({std::to_string(i), "Row " + std::to_string(i)});
    cut.raw_record(" 2501 Ro");  // the file ends inside this record
    cut.record_count(3000).end_mark(false);
    cut.write(folder / "cut.dbf");

    tbm_test::dbf_builder()
        .field("ID", 'N', 4)
        .field("NAME", 'C', 10)
        .record({"1", "Ann"})
        .record({"2", "Bob"}, true)
        .record({"3", "O'Neil"})
        .write(folder / "tiny.dbf");
}

TEST(dump_read_ahead, generated_tables_give_the_dump_and_reports_of_one_thread) {
    const tbm_test::temp_folder source;
    write_generated(source.path());
    // The fixture shows the faults it is made for: the one-thread run reports each kind.
    const tbm_test::temp_folder out;
    const run_outcome reference = run_dump(source.path(), out.path(), forms[1], t_threads::one);
    const auto told = [&](const std::string& piece) {
        return std::any_of(reference.events.begin(), reference.events.end(),
                           [&](const std::string& e) { return e.find(piece) != std::string::npos; });
    };
    EXPECT_TRUE(told("U+FFFD")) << ::testing::PrintToString(reference.events);
    EXPECT_TRUE(told("is no real date")) << ::testing::PrintToString(reference.events);
    EXPECT_TRUE(told("more integer digits")) << ::testing::PrintToString(reference.events);
    EXPECT_TRUE(told("only zero bytes")) << ::testing::PrintToString(reference.events);
    EXPECT_TRUE(told("The file is cut short")) << ::testing::PrintToString(reference.events);
    EXPECT_TRUE(told("record #1009")) << ::testing::PrintToString(reference.events);
    EXPECT_NE(reference.dump.find("Note of order 2990"), std::string::npos);
    expect_same_runs(source.path(), "generated");
}

TEST(dump_read_ahead, the_second_thread_starts_only_for_tables_worth_it) {
    const tbm_test::temp_folder source;
    const std::uint32_t least = tablomat_converter::read_ahead_min_records;
    for (const std::uint32_t records : {least - 1, least}) {
        tbm_test::dbf_builder table;
        table.field("ID", 'N', 6);
        for (std::uint32_t i = 1; i <= records; ++i) table.record({std::to_string(i)});
        table.write(source.path() / ("t" + std::to_string(records) + ".dbf"));
    }
    const std::string small = "t" + std::to_string(least - 1);
    const std::string large = "t" + std::to_string(least);
    struct row {
        std::string table;
        t_threads threads;
        bool b_read_ahead;
    };
    for (const row& r : {row{large, t_threads::automatic, true}, row{small, t_threads::automatic, false},
                         row{small, t_threads::two, true}, row{large, t_threads::one, false}}) {
        const engine_test::trace_capture trace;
        const tbm_test::temp_folder out;
        const run_outcome outcome = run_dump(source.path(), out.path(), forms[1], r.threads, r.table);
        EXPECT_EQ(trace.contains("record_read_ahead::read_batches"), r.b_read_ahead) << r.table;
        EXPECT_NE(outcome.dump.find("(" + std::to_string(least - 1) + ")"), std::string::npos) << r.table;
    }
}

// A stop the wizard asks for from its own thread, while the conversion's thread is told of a
// record: the table ends right after that record, in both forms of the reading.
TEST(dump_read_ahead, a_stop_from_another_thread_ends_the_table_after_the_record_being_told) {
    const tbm_test::temp_folder source;
    write_generated(source.path());
    struct stopping_reporter : engine_test::recording_reporter {
        stopping_reporter() : recording_reporter(false) {}
        t_continue_answer ask_continue(const std::string& message) override {
            if (message.find("record #733") != std::string::npos) std::thread([this] { conv->request_stop(); }).join();
            return recording_reporter::ask_continue(message);
        }
        tablomat_converter* conv = nullptr;
    };
    std::vector<std::string> dumps;
    const tbm_test::temp_folder out;
    for (const t_threads threads : {t_threads::one, t_threads::two}) {
        fs::remove(out.path() / "out.sql");
        engine_test::private_store store;
        stopping_reporter reporter;
        error_handler handler(reporter);
        tablomat_converter conv(t_settings_use::dump_read_only);
        reporter.conv = &conv;
        conv.b_direct = false;
        conv.source_path = source.path().string();
        conv.destination_name = (out.path() / "out.sql").string();
        conv.table_list() = {"orders", "tiny"};
        conv.engine().set_server_version(sql_make_version(10, 11, 0));
        conv.dump_threads = threads;
        conv();
        EXPECT_TRUE(conv.b_finished);
        EXPECT_FALSE(conv.ended_by_error());
        ASSERT_EQ(conv.summary().tables().size(), 1u) << "tiny is never begun";
        EXPECT_EQ(conv.summary().tables()[0].read, 733u);
        EXPECT_EQ(conv.summary().tables()[0].outcome, t_table_outcome::stopped);
        dumps.push_back(text_of(out.path() / "out.sql"));
    }
    EXPECT_NE(dumps[0].find("(732, "), std::string::npos);
    EXPECT_EQ(dumps[0].find("(734, "), std::string::npos);
    EXPECT_TRUE(dumps[0] == dumps[1]);
}

// A stop at any moment: whatever the moment, the dump ends on a whole statement and holds
// exactly the rows the summary counts, and both threads are done when the run returns.
TEST(dump_read_ahead, a_stop_at_any_moment_leaves_a_whole_dump_and_true_counts) {
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder big;
    big.field("ID", 'N', 7).field("NAME", 'C', 20);
    for (std::uint32_t i = 1; i <= 60000; ++i) big.record({std::to_string(i), "Name " + std::to_string(i)});
    big.write(source.path() / "big.dbf");
    for (const std::uint32_t stop_after : {1u, 3000u, 30000u}) {
        const tbm_test::temp_folder out;
        engine_test::private_store store;
        engine_test::recording_reporter reporter(false);
        error_handler handler(reporter);
        tablomat_converter conv(t_settings_use::dump_read_only);
        conv.b_direct = false;
        conv.source_path = source.path().string();
        conv.destination_name = (out.path() / "out.sql").string();
        conv.table_list() = {"big"};
        conv.engine().set_server_version(sql_make_version(10, 11, 0));
        conv.engine().rows_per_statement = 1;
        conv.dump_threads = t_threads::two;
        std::thread worker([&conv] { conv(); });
        while (!conv.b_finished && conv.records_done < stop_after) std::this_thread::yield();
        conv.request_stop();
        worker.join();
        EXPECT_TRUE(conv.b_finished);
        EXPECT_TRUE(reporter.events.empty()) << ::testing::PrintToString(reporter.events);
        const std::string dump = text_of(out.path() / "out.sql");
        std::size_t rows = 0;
        for (std::size_t at = dump.find("INSERT INTO"); at != std::string::npos; at = dump.find("INSERT INTO", at + 1))
            ++rows;
        ASSERT_EQ(conv.summary().tables().size(), 1u);
        EXPECT_EQ(rows, conv.summary().tables()[0].converted) << "stop after " << stop_after;
        // Stopped before its last record, the table is not told as converted.
        EXPECT_EQ(conv.summary().tables()[0].outcome,
                  rows < 60000 ? t_table_outcome::stopped : t_table_outcome::converted)
            << "stop after " << stop_after;
        EXPECT_EQ(dump.substr(dump.size() - 16), "UNLOCK TABLES;\r\n") << "stop after " << stop_after;
    }
}

// ---- the shared corpus ------------------------------------------------------------------------

std::vector<std::string> corpus_folders() {
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) return {""};
    std::vector<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_directory()) continue;
        bool b_tables = false;
        for (const auto& file : fs::directory_iterator(entry.path())) {
            std::string ext = file.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            b_tables = b_tables || ext == ".dbf";
        }
        if (b_tables) folders.push_back(fs::relative(entry.path(), corpus).string());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

class dump_read_ahead_corpus : public testing::TestWithParam<std::string> {};

TEST_P(dump_read_ahead_corpus, folder_gives_the_dump_and_reports_of_one_thread) {
    if (GetParam().empty()) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    expect_same_runs(tbm_test::corpus_dir() / GetParam(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(corpus, dump_read_ahead_corpus, testing::ValuesIn(corpus_folders()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.empty() ? "corpus_absent" : info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
