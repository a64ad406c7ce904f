// Files the user running the program may not read: a table and a memo file with no read
// permission, in a folder among readable tables, and a folder that can be entered but not read. Root reads every file whatever its mode, so
// when the tests run as root the program is run as the unprivileged user instead.
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbf/dbf_code_page.h"
#include "dump_reading.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

// Exit status of the runner's child when it could not become the unprivileged user.
constexpr int status_cannot_drop_root = 126;

constexpr fs::perms reachable_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec;

}  // namespace

TEST(tbmconv_unreadable_files, a_locked_table_and_memo_are_reported_and_the_run_converts_the_rest) {
    const tbm_test::temp_folder source;
    const fs::path folder = source.path();
    fs::permissions(folder, reachable_folder);
    tbm_test::dbf_builder().field("NAME", 'C', 8).record({"first"}).write(folder / "a_first.dbf");
    tbm_test::dbf_builder().field("NAME", 'C', 8).record({"locked"}).write(folder / "b_locked.dbf");
    tbm_test::dbf_builder()
        .version(0x83)
        .field("ID", 'N', 3)
        .field("NOTE", 'M', 10)
        .record({"  1", "         1"})
        .record({"  2", "         2"})
        .write(folder / "c_memo.dbf");
    tbm_test::dbt3_memo_builder().next_free(3).memo(1, "one").memo(2, "two").write(folder / "c_memo.dbt");
    tbm_test::dbf_builder().field("NAME", 'C', 8).record({"last"}).write(folder / "d_last.dbf");
    const std::string locked_table = (folder / "b_locked.dbf").string();
    const std::string locked_memo = (folder / "c_memo.dbt").string();
    fs::permissions(locked_table, fs::perms::none);
    fs::permissions(locked_memo, fs::perms::none);
    if (::geteuid() != 0 && ::access(locked_table.c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user reads files without read permission, so no file can be made unreadable";

    const tbm_test::temp_folder dest;
    fs::permissions(dest.path(), fs::perms::all);  // the unprivileged user writes the dump here
    const std::string dump_path = dest.file("out.sql");
    run_options options;
    options.drop_root = true;
    const run_result r = run_tbmconv({"--dump", "--src=" + folder.string(), "--dest=" + dump_path}, options);
    if (::geteuid() == 0 && r.status == status_cannot_drop_root && r.out.empty())
        GTEST_SKIP() << "running as root without the right to become the unprivileged user";
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Internal error"), std::string::npos) << r.out;

    // Each report names the file and the system's reason.
    EXPECT_NE(r.out.find("Error:\nb_locked: The table file " + locked_table + " cannot be read (Permission denied)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Error:\n" + (folder / "c_memo.dbf").string() + ": The memo file " + locked_memo +
                         " cannot be read (Permission denied); its memos are converted as NULL\n"),
              std::string::npos)
        << r.out;

    std::vector<std::string> converted;
    for (const auto& line : table_lines(r.out)) converted.push_back(line.name + "/" + std::to_string(line.records));
    EXPECT_EQ(converted, (std::vector<std::string>{"a_first/1", "c_memo/2", "d_last/1"}));

    // The tables after the locked one are all there, and the memo table kept every row.
    const dump_contents dump = read_dump(dump_path);
    ASSERT_EQ(dump.tables.size(), 3u) << dump.text;
    EXPECT_EQ(dump.find("b_locked"), nullptr);
    ASSERT_NE(dump.find("a_first"), nullptr);
    EXPECT_EQ(dump.find("a_first")->inserts, 1u);
    ASSERT_NE(dump.find("c_memo"), nullptr);
    EXPECT_EQ(dump.find("c_memo")->inserts, 2u);
    ASSERT_NE(dump.find("d_last"), nullptr);
    EXPECT_EQ(dump.find("d_last")->inserts, 1u);
    EXPECT_NE(dump.text.find("(1, NULL)"), std::string::npos) << dump.text;
    EXPECT_NE(dump.text.find("(2, NULL)"), std::string::npos) << dump.text;
    EXPECT_NE(dump.text.find("'last'"), std::string::npos) << dump.text;
}

TEST(tbmconv_unreadable_files, a_folder_that_cannot_be_read_fails_the_run_instead_of_converting_nothing) {
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder().field("NAME", 'C', 8).record({"hidden"}).write(source.path() / "orders.dbf");
    // Entered, but not listed: the agent's own check that the folder exists passes.
    fs::permissions(source.path(), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                       fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
    std::error_code listing_error;
    if (::geteuid() != 0 && (fs::directory_iterator(source.path(), listing_error), !listing_error))
        GTEST_SKIP() << "this user lists folders without read permission, so none can be made unreadable";

    const tbm_test::temp_folder dest;
    fs::permissions(dest.path(), fs::perms::all);
    const std::string dump_path = dest.file("out.sql");
    run_options options;
    options.drop_root = true;
    const run_result r = run_tbmconv({"--dump", "--src=" + source.path().string(), "--dest=" + dump_path}, options);
    if (::geteuid() == 0 && r.status == status_cannot_drop_root && r.out.empty())
        GTEST_SKIP() << "running as root without the right to become the unprivileged user";
    ASSERT_FALSE(r.timed_out);
    fs::permissions(source.path(), fs::perms::owner_all);  // so the folder can be removed
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(tbm_agent_test::without_summary(r.out),
              "Error:\nThe folder " + source.path().string() + " cannot be read (Permission denied)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dump_path)) << "a dump of no tables would pass for a finished conversion";
}

// A code page file that cannot be read, or that names no code page known here, is passed over
// for the header's language driver: the user is told which file and in which code page the text
// was read instead, since text read in another code page than its writer meant arrives garbled.
TEST(tbmconv_unreadable_files, a_code_page_file_passed_over_is_reported_with_the_code_page_taken_instead) {
    const tbm_test::temp_folder source;
    const fs::path folder = source.path();
    fs::permissions(folder, reachable_folder);
    for (const char* table : {"a_locked", "b_unknown"}) {
        tbm_test::dbf_builder builder;
        builder.field("NAME", 'C', 8).record({"\xCF\xF0\xE8"});  // "При" in Windows-1251
        tbm_test::byte_image image = builder.image();
        image.put_u8(dbf_hdr_language_driver, 0xC9);  // Windows-1251
        image.write((folder / (std::string(table) + ".dbf")).string());
    }
    tbm_test::write_file((folder / "a_locked.cpg").string(), "UTF-8");
    tbm_test::write_file((folder / "b_unknown.cpg").string(), "klingon");
    const std::string locked_sidecar = (folder / "a_locked.cpg").string();
    fs::permissions(locked_sidecar, fs::perms::none);
    if (::geteuid() != 0 && ::access(locked_sidecar.c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user reads files without read permission, so no file can be made unreadable";

    const tbm_test::temp_folder dest;
    fs::permissions(dest.path(), fs::perms::all);
    const std::string dump_path = dest.file("out.sql");
    run_options options;
    options.drop_root = true;
    const run_result r = run_tbmconv({"--dump", "--mysqlv=10.11.0", "--src=" + folder.string(), "--dest=" + dump_path}, options);
    if (::geteuid() == 0 && r.status == status_cannot_drop_root && r.out.empty())
        GTEST_SKIP() << "running as root without the right to become the unprivileged user";
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("The code page file a_locked.cpg cannot be read (Permission denied); its text is read as "
                         "CP1251."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The code page file b_unknown.cpg names no code page known here; its text is read as CP1251."),
              std::string::npos)
        << r.out;
    const dump_contents dump = read_dump(dump_path);
    ASSERT_EQ(dump.tables.size(), 2u) << dump.text;
    std::size_t decoded = 0;
    for (std::size_t at = dump.text.find("'\xD0\x9F\xD1\x80\xD0\xB8'"); at != std::string::npos;
         at = dump.text.find("'\xD0\x9F\xD1\x80\xD0\xB8'", at + 1))
        ++decoded;
    EXPECT_EQ(decoded, 2u) << dump.text;
}
