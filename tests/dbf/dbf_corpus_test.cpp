// Reads every table of the shared corpus (DBF files written by other programs) and checks
// what comes out against corpus_expectations.tsv, which make_corpus_expectations.py derives
// from the corpus manifest and the files. Each table is one named case; without the corpus
// every case reports itself skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "dbf/dbf_database.h"
#include "dbf/dbf_exception.h"
#include "dbf/dbf_recordset.h"
#include "support/test_folder.h"
#include "toolkit/tk_exception.h"

namespace {

namespace fs = std::filesystem;

struct expected_field {
    std::string name;
    int vartype = 0;
    std::uint32_t size = 0;
    std::int32_t flags = 0;
};

struct expected_value {
    std::uint32_t record = 0;
    std::size_t field = 0;
    int kind = 0;        // -1: any kind
    std::string value;   // "=" text or "#len:fnv1a64"
};

struct corpus_case {
    std::string path;     // relative to the corpus folder
    std::string outcome;  // reads, open_fails, tolerant, unsupported
    long long record_count = -1;
    long long deleted = -1;
    std::string message;  // the open's error text for open_fails
    std::string warning;  // what the table reports and gets past, " | " between reports
    std::string note;
    std::vector<expected_field> fields;
    std::map<std::uint32_t, std::string> failing;  // record -> get_item's error text ("*": any)
    std::vector<expected_value> values;
};

// Undoes the escaping of the expectations file: \\ \t \n \r and \xNN.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> cols;
    std::string::size_type start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        cols.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return cols;
        start = tab + 1;
    }
}

fs::path expectations_file() { return fs::path(__FILE__).parent_path() / "corpus_expectations.tsv"; }

std::vector<corpus_case> load_cases() {
    std::vector<corpus_case> cases;
    std::map<std::string, std::size_t> by_path;
    std::ifstream in(expectations_file(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto c = split_tabs(line);
        if (c.size() < 3) continue;
        if (c[0] == "T" && c.size() >= 8) {
            corpus_case k;
            k.path = c[1];
            k.outcome = c[2];
            k.record_count = std::stoll(c[3]);
            k.deleted = std::stoll(c[4]);
            k.message = c[5] == "-" ? "" : c[5];
            k.warning = c[6] == "-" ? "" : c[6];
            k.note = c[7];
            by_path[k.path] = cases.size();
            cases.push_back(std::move(k));
            continue;
        }
        const auto it = by_path.find(c[1]);
        if (it == by_path.end()) continue;
        corpus_case& k = cases[it->second];
        if (c[0] == "F" && c.size() == 7) {
            k.fields.push_back({unescape(c[3]), std::stoi(c[4]), static_cast<std::uint32_t>(std::stoul(c[5])),
                                static_cast<std::int32_t>(std::stol(c[6]))});
        } else if (c[0] == "E" && c.size() == 4) {
            k.failing[static_cast<std::uint32_t>(std::stoul(c[2]))] = c[3];
        } else if (c[0] == "V" && c.size() == 6) {
            k.values.push_back({static_cast<std::uint32_t>(std::stoul(c[2])), std::stoul(c[3]), std::stoi(c[4]), c[5]});
        }
    }
    return cases;
}

// Keeps gtest from dumping the case's bytes when a case fails: its path says it all.
void PrintTo(const corpus_case& k, std::ostream* os) { *os << k.path; }

std::uint64_t fnv1a64(const std::string& s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// The form the expectations file keeps a value's text in, for comparison.
std::string value_form(const std::string& text, const std::string& expected) {
    if (!expected.empty() && expected[0] == '#') {
        char buf[48];
        std::snprintf(buf, sizeof buf, "#%zu:%016llx", text.size(), static_cast<unsigned long long>(fnv1a64(text)));
        return buf;
    }
    return "=" + text;
}

std::string case_name(const corpus_case& k) {
    std::string name;
    for (unsigned char c : k.path) name += std::isalnum(c) ? static_cast<char>(c) : '_';
    return name;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Opens the table the way the conversion does: the folder as a database, the table by its
// listed name. Files that are not "*.dbf" (a database container) are opened directly.
// Problems the open reports and gets past are collected, as the error handler would see them.
struct opened_table {
    std::unique_ptr<dbf_database> db;
    std::unique_ptr<udb_recordset> rs;
};

opened_table open_table(const fs::path& file, std::vector<std::string>& warnings) {
    opened_table t;
    const dbf_open_warning collect = [&warnings](const std::string&, const tk_exception& e) {
        warnings.push_back(e.message);
    };
    if (lower(file.extension().string()) != ".dbf") {
        t.rs = std::make_unique<dbf_recordset>(file.string(), 1, collect);
        return t;
    }
    t.db = std::make_unique<dbf_database>(file.parent_path().string(), 1);
    t.db->set_open_warning(collect);
    const std::string table = lower(file.stem().string());
    const auto& names = t.db->table_names();
    EXPECT_NE(std::find(names.begin(), names.end(), table), names.end()) << table << " not listed";
    t.rs = t.db->get_table(table, 1);
    return t;
}

class corpus_test : public ::testing::TestWithParam<corpus_case> {};

TEST_P(corpus_test, reads_as_expected) {
    const corpus_case& k = GetParam();
    if (k.outcome == "missing") FAIL() << k.path;
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "corpus folder absent: " << k.path;
    const fs::path file = corpus / k.path;
    ASSERT_TRUE(fs::exists(file)) << file;
    SCOPED_TRACE(k.note);

    std::vector<std::string> warnings;  // before the table: its database refers to it
    opened_table t;
    if (k.outcome == "open_fails") {
        try {
            t = open_table(file, warnings);
            FAIL() << "opened a table that must fail: " << k.message;
        } catch (const dbf_exception& e) {
            EXPECT_EQ(e.message, k.message);
            EXPECT_EQ(e.level, 0);
        } catch (const tk_exception& e) {
            // A read that runs off a truncated file fails in the file layer, which reports
            // its own text with the level of a failed operation.
            EXPECT_EQ(e.message, k.message);
            EXPECT_EQ(e.level, 1);
        }
        return;
    }
    if (k.outcome == "unsupported") {
        // The layout is not parsed: opening and reading may fail, but only through the
        // exception family, and never past the header's record count.
        try {
            t = open_table(file, warnings);
        } catch (const tk_exception&) {
            return;
        }
        std::uint32_t n = 0;
        for (; !t.rs->is_eof() && n <= t.rs->get_record_count(); t.rs->move_next(), ++n) {
            try {
                if (udb_record* r = t.rs->get_item())
                    for (const auto& f : r->fields()) (void)f->to_string();
            } catch (const tk_exception&) {
            }
        }
        EXPECT_EQ(n, t.rs->get_record_count());
        return;
    }

    try {
        t = open_table(file, warnings);
    } catch (const tk_exception& e) {
        FAIL() << "the open failed: " << e.message;
    }
    ASSERT_TRUE(t.rs);
    udb_recordset& rs = *t.rs;
    EXPECT_EQ(rs.get_record_count(), static_cast<std::uint32_t>(k.record_count));
    ASSERT_EQ(rs.schema().size(), k.fields.size());
    for (std::size_t i = 0; i < k.fields.size(); ++i) {
        const t_ftd& f = rs.schema()[i];
        SCOPED_TRACE("field " + std::to_string(i));
        EXPECT_EQ(f.name, k.fields[i].name);
        EXPECT_EQ(f.vartype, k.fields[i].vartype);
        EXPECT_EQ(f.size, k.fields[i].size);
        EXPECT_EQ(f.flags, k.fields[i].flags);
        EXPECT_FALSE(f.b_not_null);
        EXPECT_FALSE(f.b_auto_increment);
    }

    std::map<std::uint32_t, std::vector<const expected_value*>> wanted;
    for (const auto& v : k.values) wanted[v.record].push_back(&v);

    std::uint32_t index = 0;
    long long deleted = 0;
    std::set<std::uint32_t> failed;
    for (; !rs.is_eof() && index <= rs.get_record_count(); rs.move_next(), ++index) {
        udb_record* r = nullptr;
        try {
            r = rs.get_item();
        } catch (const dbf_exception& e) {
            failed.insert(index);
            EXPECT_EQ(e.level, 0) << "record " << index;
            const auto f = k.failing.find(index);
            if (k.outcome == "reads" && f != k.failing.end() && f->second != "*") {
                EXPECT_EQ(e.message, f->second) << "record " << index;
            }
            continue;
        }
        ASSERT_NE(r, nullptr) << "record " << index;
        ASSERT_EQ(r->size(), k.fields.size()) << "record " << index;
        deleted += r->is_deleted();
        for (const auto& f : r->fields()) (void)f->to_string();  // every value prints
        for (const expected_value* v : wanted[index]) {
            ASSERT_LT(v->field, r->size());
            const udb_field& f = (*r)[v->field];
            const std::string where = "record " + std::to_string(index) + " field " + f.name;
            if (v->kind >= 0) {
                EXPECT_EQ(f.get_vartype(), v->kind) << where;
            }
            const std::string want = v->value[0] == '=' ? "=" + unescape(v->value.substr(1)) : v->value;
            EXPECT_EQ(value_form(f.to_string(), v->value), want) << where;
        }
    }
    EXPECT_EQ(index, rs.get_record_count()) << "is_eof must come after the header's record count";
    // Everything the table reported and got past, opening and reading, in order.
    std::string reported;
    for (const auto& w : warnings) reported += (reported.empty() ? "" : " | ") + w;
    EXPECT_EQ(reported, k.warning);
    EXPECT_TRUE(rs.is_eof());

    if (k.outcome == "reads") {
        std::set<std::uint32_t> expected_failures;
        for (const auto& f : k.failing) expected_failures.insert(f.first);
        EXPECT_EQ(failed, expected_failures);
        EXPECT_EQ(deleted, k.deleted);
    }
}

std::vector<corpus_case> all_cases() {
    auto cases = load_cases();
    if (cases.empty()) {
        // A missing or unreadable expectations file must not pass as "nothing to check".
        corpus_case k;
        k.path = "expectations file missing: " + expectations_file().string();
        k.outcome = "missing";
        cases.push_back(k);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(corpus, corpus_test, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<corpus_case>& info) { return case_name(info.param); });

}  // namespace
