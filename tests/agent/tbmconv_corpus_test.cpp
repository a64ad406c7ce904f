// Every folder of the shared corpus of DBF files written by other programs, converted into a
// dump by the console program: the run ends normally, and every table the reader can open is
// in the dump with one INSERT statement per record, except the records reported as errors.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "support/test_folder.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

struct corpus_case {
    std::string folder;  // relative to the corpus; empty when the corpus is absent
    bool skip_deleted;
};

// Names the case in failure messages instead of a dump of its bytes.
void PrintTo(const corpus_case& c, std::ostream* os) {
    *os << (c.folder.empty() ? "(no corpus)" : c.folder) << (c.skip_deleted ? " --skip_del" : "");
}

std::vector<corpus_case> corpus_cases() {
    std::vector<corpus_case> cases;
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) return {{"", false}};
    std::vector<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(corpus))
        if (entry.is_directory() && holds_dbf_files(entry.path()))
            folders.push_back(fs::relative(entry.path(), corpus).string());
    std::sort(folders.begin(), folders.end());
    for (const auto& f : folders) {
        cases.push_back({f, false});
        cases.push_back({f, true});
    }
    return cases;
}

std::string case_name(const testing::TestParamInfo<corpus_case>& info) {
    if (info.param.folder.empty()) return "corpus_absent";
    std::string name;
    for (const char c : info.param.folder) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + (info.param.skip_deleted ? "_skip_del" : "_all");
}

class tbmconv_corpus : public testing::TestWithParam<corpus_case> {};

}  // namespace

TEST_P(tbmconv_corpus, folder_converts_into_a_dump) {
    const corpus_case& c = GetParam();
    if (c.folder.empty()) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    const fs::path folder = tbm_test::corpus_dir() / c.folder;

    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("corpus.sql");
    std::vector<std::string> args = {"--dump", "--src=" + folder.string(), "--dest=" + dump_path};
    if (c.skip_deleted) args.push_back("--skip_del");
    const run_result r = run_tbmconv(args);
    ASSERT_FALSE(r.timed_out);
    // Damage in a table or record is reported and the run goes on: it always ends normally.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    const auto source = read_source(folder, c.skip_deleted);
    const auto lines = table_lines(r.out);
    const auto reported = reported_records(r.out);
    const dump_contents dump = read_dump(dump_path);
    EXPECT_EQ(r.out.rfind("Converting database " + folder.string() + " (" + std::to_string(source.size()) + " tables)\n", 0),
              0u)
        << r.out;

    // Tables come in listing order; those the reader cannot open get no line and no table.
    std::vector<const source_table*> opened;
    for (const auto& t : source)
        if (t.opens) opened.push_back(&t);
    ASSERT_EQ(lines.size(), opened.size()) << r.out;
    ASSERT_EQ(dump.tables.size(), opened.size()) << r.out;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const source_table& t = *opened[i];
        SCOPED_TRACE(t.name);
        EXPECT_EQ(lines[i].name, t.name);
        EXPECT_EQ(lines[i].records, t.record_count);
        EXPECT_NE(dump.tables[i].create_text.find("TYPE=MyISAM;"), std::string::npos) << dump.tables[i].create_text;
        // Every record the reader refuses is reported with its number; every other record is
        // one INSERT, unless it is reported too (a value no literal can carry).
        const auto it = reported.find(t.name);
        const std::set<std::uint32_t> numbers = it != reported.end() ? it->second : std::set<std::uint32_t>{};
        EXPECT_TRUE(std::includes(numbers.begin(), numbers.end(), t.failed_records.begin(), t.failed_records.end()))
            << r.out;
        const std::uint32_t written_errors = static_cast<std::uint32_t>(numbers.size() - t.failed_records.size());
        EXPECT_EQ(dump.tables[i].inserts + written_errors, t.readable) << r.out;
        EXPECT_EQ(written_errors, 0u) << "records refused by the writer, not the reader: " << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(folders, tbmconv_corpus, testing::ValuesIn(corpus_cases()), case_name);
