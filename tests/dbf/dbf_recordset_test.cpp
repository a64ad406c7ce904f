// Opening DBF tables (header and descriptor checks, memo file selection), reading records by
// position, damaged files, and the write side by a round trip through a temporary folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_exception.h"
#include "dbf/dbf_memo.h"
#include "dbf/dbf_recordset.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"

namespace {

using tbm_test::dbf_builder;
using tbm_test::le32;

// Message shared by every header that cannot be opened at all and by an append-mode open of a
// table that is cut short; all of them expect level 0.
constexpr const char* not_dbf = "File does not comply with DBF format";

// Runs f, which must throw an exception of type E with this text and level.
template <class E, class F>
void expect_failure(F&& f, const std::string& text, int level) {
    // E is caught before std::exception, so a more general library exception is reported as the
    // wrong type instead of matching. Anything not derived from std::exception escapes and fails
    // the test through gtest itself.
    try {
        f();
        // Reached only when f returns normally, so a call that quietly succeeds counts as a
        // failure.
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
        EXPECT_EQ(e.level, level);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception type: " << e.what();
    }
}

// Each test gets its own temporary folder. Tables default to t.dbf so that memo files named t.dbt,
// t.fpt, t.dct or t.smt sit beside them. The warnings vector collects whatever the listener from
// warn() receives.
class dbf_table : public ::testing::Test {
protected:
    // Writes the builder's bytes into the temp folder and returns the full path. That path is also
    // what the warning strings begin with.
    std::string write(const dbf_builder& b, const std::string& name = "t.dbf") {
        const std::string path = dir.file(name);
        b.write(path);
        return path;
    }
    // Opens read-only with the collecting listener attached, so open-time reports land in warnings
    // before the test looks at the recordset.
    std::unique_ptr<dbf_recordset> open(const dbf_builder& b, const std::string& name = "t.dbf") {
        return std::make_unique<dbf_recordset>(write(b, name), udb_open_read, warn());
    }
    dbf_open_warning warn() {
        // Each report becomes "path|message|level", so a test can compare the whole list to exact
        // strings, e.g. path + "|Memo file not found|0".
        return [this](const std::string& path, const tk_exception& e) {
            warnings.push_back(path + "|" + e.what() + "|" + std::to_string(e.level));
        };
    }
    // Every record's values as text, "|"-joined, one string per record.
    static std::vector<std::string> dump(dbf_recordset& rs) {
        std::vector<std::string> out;
        // Starts with move_first, so the cursor's earlier position does not matter; afterwards the
        // cursor is at eof. Every slot must yield a record here, which is why the zero-byte-slot
        // tests walk the table by hand.
        for (rs.move_first(); !rs.is_eof(); rs.move_next()) {
            udb_record* r = rs.get_item();
            // A deleted record is marked with a leading "*", e.g. "*Bob|-12|||0".
            std::string line = r->is_deleted() ? "*" : "";
            // Absent values print as empty text, so a blank numeric or date field leaves nothing
            // between its separators.
            for (std::size_t i = 0; i < r->size(); ++i) line += (i ? "|" : "") + (*r)[i].to_string();
            out.push_back(line);
        }
        return out;
    }

    tbm_test::temp_folder dir;
    std::vector<std::string> warnings;
};

TEST_F(dbf_table, reads_schema_records_and_navigates) {
    dbf_builder b;
    // Declared record length is 1 + 8 + 5 + 8 + 8 + 1 = 31 bytes; the first byte of each record is
    // the deletion flag.
    b.field("NAME", 'C', 8).field("QTY", 'N', 5).field("PRICE", 'N', 8, 2).field("WHEN", 'D', 8).field("OK", 'L', 1);
    b.record({"Anne", "    3", "   12.50", "20050615", "T"});
    // The second argument marks Bob as deleted. Blank PRICE and WHEN fields are meant to read back
    // as absent.
    b.record({"Bob", "  -12", "        ", "        ", "?"}, true);
    auto rs = open(b);
    EXPECT_EQ(rs->get_name(), "t");
    EXPECT_EQ(rs->get_record_count(), 2u);
    ASSERT_EQ(rs->schema().size(), 5u);
    EXPECT_EQ(rs->schema()[0].name, "NAME");
    EXPECT_EQ(rs->schema()[0].vartype, VT_BSTR);
    EXPECT_EQ(rs->schema()[2].vartype, VT_DECIMAL);
    // Precision and scale are packed as precision * 256 + scale: N 8,2 gives 8 * 256 + 2 = 2050.
    EXPECT_EQ(rs->schema()[2].flags, 8 * 256 + 2);
    for (const t_ftd* f : rs->schema()) {
        EXPECT_FALSE(f->b_not_null);
        EXPECT_FALSE(f->b_auto_increment);
        EXPECT_EQ(f->default_value.get_vt(), VT_EMPTY);
    }
    EXPECT_TRUE(rs->indexes().empty());
    EXPECT_EQ(rs->memo_file(), nullptr);

    // The cursor starts on the first record: no move_first needed.
    EXPECT_FALSE(rs->is_eof());
    // Reading works right after the constructor, which places the cursor on record 0.
    EXPECT_EQ(rs->get_item()->fields()[0]->to_string(), "Anne");
    rs->move_next();
    // Two steps from record 0 pass the last record (index 1) and reach eof.
    rs->move_next();
    EXPECT_TRUE(rs->is_eof());
    // From eof, move_prev goes back to the last record, index 1.
    rs->move_prev();
    EXPECT_EQ(rs->cursor(), 1u);
    rs->move_first();
    rs->move_prev();  // stays at 0
    EXPECT_EQ(rs->cursor(), 0u);

    // "   12.50" reads as 12.5, "20050615" as 2005-06-15, logical T as 1 and "?" as 0.
    EXPECT_EQ(dump(*rs), (std::vector<std::string>{"Anne|3|12.5|2005-06-15|1", "*Bob|-12|||0"}));
}

TEST_F(dbf_table, damaged_headers_fail_with_the_format_message) {
    struct damage {
        const char* what;
        std::function<std::string()> bytes;
    };
    // A fresh one-field table per case, so each damage is applied to an undamaged copy.
    auto base = [] {
        dbf_builder b;
        b.field("A", 'C', 4).record({"abcd"});
        return b;
    };
    // 31 bytes is one short of the 32-byte fixed header. Offset 40 falls inside the only 32-byte
    // descriptor, and 64 = 32 + 32 ends right where the terminator would be. Huge record counts
    // are refused here rather than salvaged as a cut-short table.
    const damage cases[] = {
        {"31-byte file", [&] { return base().bytes().substr(0, 31); }},
        {"empty file", [] { return std::string(); }},
        {"record length 1", [&] { return base().record_length(1).bytes(); }},
        {"record length 0", [&] { return base().record_length(0).bytes(); }},
        {"record count 2^31", [&] { return base().record_count(0x80000000u).bytes(); }},
        {"record count 2^32-1", [&] { return base().record_count(0xFFFFFFFFu).bytes(); }},
        {"cut inside the field list", [&] { return base().bytes().substr(0, 40); }},
        {"cut right before the terminator", [&] { return base().bytes().substr(0, 64); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses bad.dbf and overwrites the previous case's bytes.
        const std::string path = dir.file("bad.dbf");
        tbm_test::write_file(path, c.bytes());
        // No listener is passed: these failures are thrown from the constructor, not reported.
        expect_failure<dbf_exception>([&] { dbf_recordset rs(path, udb_open_read); }, not_dbf, 0);
    }
}

TEST_F(dbf_table, file_size_decides_how_many_records_are_read) {
    // 10 records of 100 bytes after a 98-byte header (two descriptors and the terminator).
    dbf_builder b;
    // Record length 1 + 50 + 49 = 100. The count of 10 is set with no records added, and
    // end_mark(false) leaves no trailing byte, so bytes() is the header alone.
    b.field("A", 'C', 50).field("B", 'C', 49).record_count(10).end_mark(false);
    // 32 fixed bytes + 2 * 32 descriptor bytes + 1 terminator = 97.
    ASSERT_EQ(b.computed_header_length(), 97);
    // One spare byte after the terminator, so records start at 98 and whole records need 98 + 10 *
    // 100 = 1098 bytes.
    b.header_length(98);
    const std::string head = b.bytes();
    ASSERT_EQ(head.size(), 98u);
    for (std::size_t size : {1097u, 1098u, 1099u}) {
        SCOPED_TRACE(size);
        warnings.clear();
        // Space-filled records: a space in the flag byte means not deleted.
        std::string bytes = head + std::string(size - head.size(), ' ');
        const std::string path = dir.file("size.dbf");
        tbm_test::write_file(path, bytes);
        dbf_recordset rs(path, udb_open_read, warn());
        // 1097 leaves 999 bytes after the header, which is 9 whole records plus 99 bytes, so 9
        // records and one warning. 1099 holds all 10 plus one surplus byte, which is not reported.
        EXPECT_EQ(rs.get_record_count(), size < 1098 ? 9u : 10u);
        EXPECT_EQ(rs.schema().size(), 2u);
        EXPECT_EQ(warnings.size(), size < 1098 ? 1u : 0u);
    }
}

// A table that ends before the records its header counts (a copy stopped half way, a disk that
// filled): every whole record is read with its own values, and the cut record and the shortfall
// are reported once.
TEST_F(dbf_table, table_cut_short_keeps_its_whole_records) {
    constexpr std::uint32_t records = 20;
    const auto table = [] {
        dbf_builder b;
        b.field("NAME", 'C', 5).field("QTY", 'N', 3);
        // Records 7 and 14 are marked deleted, so the expected dump below prefixes them with "*".
        for (std::uint32_t i = 1; i <= records; ++i) b.record({"R" + std::to_string(i), std::to_string(i)}, i % 7 == 0);
        return b;
    };
    // With no end mark the file is exactly header plus records: 97 + 20 * 9 = 277 bytes.
    const std::string sound = table().end_mark(false).bytes();
    const std::uint32_t head = table().computed_header_length();
    // 1 flag byte + 5 + 3 = 9, the "9 bytes" the cut-record messages speak of.
    const std::uint32_t length = table().computed_record_length();
    ASSERT_EQ(sound.size(), head + records * length);
    struct cut_case {
        const char* what;
        std::string bytes;
        std::uint32_t whole;
        std::string warning;
    };
    // One byte off leaves 19 whole records and 8 of record #20's 9 bytes. A trailing 0x1A right
    // after a whole record counts as an end mark, not as a partial record. Three bytes after
    // record 10 form a partial #11.
    const cut_case cases[] = {
        {"one byte off the end", sound.substr(0, sound.size() - 1), 19,
         "The file is cut short: the header counts 20 records, the file holds 19 whole ones and 8 of the 9 bytes "
         "of record #20, which is not converted; 1 record is missing"},
        {"half its records gone", sound.substr(0, head + 10 * length), 10,
         "The file is cut short: the header counts 20 records, the file holds 10 whole ones; 10 records are missing"},
        {"half gone, the end mark after the last whole record", sound.substr(0, head + 10 * length) + "\x1A", 10,
         "The file is cut short: the header counts 20 records, the file holds 10 whole ones; 10 records are missing"},
        {"half gone and a record cut", sound.substr(0, head + 10 * length + 3), 10,
         "The file is cut short: the header counts 20 records, the file holds 10 whole ones and 3 of the 9 bytes "
         "of record #11, which is not converted; 10 records are missing"},
        {"nothing after the header", sound.substr(0, head), 0,
         "The file is cut short: the header counts 20 records, the file holds 0 whole ones; 20 records are missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        const std::string path = dir.file("cut.dbf");
        tbm_test::write_file(path, c.bytes);
        dbf_recordset rs(path, udb_open_read, warn());
        EXPECT_EQ(rs.get_record_count(), c.whole);
        std::vector<std::string> want;
        // Only the whole records are expected, with their own values; the partial record never
        // appears.
        for (std::uint32_t i = 1; i <= c.whole; ++i)
            want.push_back((i % 7 == 0 ? "*R" : "R") + std::to_string(i) + "|" + std::to_string(i));
        EXPECT_EQ(dump(rs), want);
        // Exactly one report per open, at level 0.
        EXPECT_EQ(warnings, std::vector<std::string>{path + "|" + c.warning + "|0"});
    }

    // Appending needs the records the header counts: it refuses a cut table.
    const std::string path = dir.file("cut.dbf");
    tbm_test::write_file(path, sound.substr(0, sound.size() - 1));
    // The same cut file that reads with a warning is refused outright in append mode.
    expect_failure<dbf_exception>([&] { dbf_recordset rs(path, udb_open_append); }, not_dbf, 0);
}

TEST_F(dbf_table, missing_table_file_fails_in_file_access) {
    // A missing file is a plain tk_exception at level 1, unlike format failures, which are
    // dbf_exception at level 0.
    expect_failure<tk_exception>([&] { dbf_recordset rs(dir.file("none.dbf"), udb_open_read); },
                                 "Bad path or busy with another process", 1);
}

TEST_F(dbf_table, descriptor_array_ends_at_terminator_or_header_length) {
    struct layout_case {
        const char* what;
        dbf_builder b;
        std::size_t fields;
    };
    auto two = [] {
        dbf_builder b;
        // Two descriptors: 32 + 2 * 32 + 1 = 97 bytes of header.
        b.field("A", 'C', 3).field("B", 'N', 2);
        b.record({"abc", "12"});
        return b;
    };
    // header_length(65) = 32 + 32 + 1 leaves room for one descriptor only. A header length of 20
    // is below the 32-byte fixed part, so no descriptor is read and the open still succeeds.
    layout_case cases[] = {
        {"dBase III: 97-byte header", two(), 2},
        {"room after the terminator", two().header_padding(263), 2},
        {"no terminator, header length ends the array", two().terminator(false), 2},
        {"header length cuts the array", two().header_length(64 + 1), 1},
        {"header length below the fixed header", two().header_length(20), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rs = open(c.b);
        EXPECT_EQ(rs->schema().size(), c.fields);
        // descriptors() and schema() are expected to agree in count whichever way the array ends.
        EXPECT_EQ(rs->descriptors().size(), c.fields);
        // Data is compared only when both fields were read; with fewer descriptors the record
        // layout differs.
        if (c.fields == 2) {
            EXPECT_EQ(dump(*rs), std::vector<std::string>{"abc|12"});
        }
    }
}

TEST_F(dbf_table, eleven_character_name_without_zero_byte) {
    dbf_builder b;
    // Eleven name bytes fill the name slot with no zero byte after them. The length 44 with the
    // decimal byte 1 gives a C field of 1 * 256 + 44 = 300 bytes.
    b.field("ABCDEFGHIJK", 'C', 44, 1).record({"x"});
    auto rs = open(b);
    ASSERT_EQ(rs->schema().size(), 1u);
    EXPECT_EQ(rs->schema()[0].name, "ABCDEFGHIJK");
    EXPECT_EQ(rs->schema()[0].size, 300u);
    EXPECT_EQ(rs->get_item()->fields()[0]->name, "ABCDEFGHIJK");
}

// One row of the version test: version byte, table flags byte, and the memo kind the recordset
// must report.
struct memo_kind_case {
    std::uint8_t version;
    std::uint8_t table_flags;
    int kind;
};

TEST_F(dbf_table, version_byte_selects_memo_kind) {
    // For version 0x30 the flags byte chooses between no memo, an .fpt file (0x02) and a .dct file
    // (0x06). The other versions ignore the flags. 0x03 and 0xFB have no memo kind even though
    // memo files exist.
    const memo_kind_case cases[] = {
        {0x30, 0x02, dbf_memo_visual_foxpro}, {0x30, 0x06, dbf_memo_database_container},
        {0x30, 0x00, dbf_memo_none},          {0x30, 0x04, dbf_memo_none},
        {0x7B, 0x00, dbf_memo_dbase4},        {0x8B, 0x00, dbf_memo_dbase4},
        {0xCB, 0x00, dbf_memo_dbase4},        {0x83, 0x00, dbf_memo_dbase3},
        {0xE5, 0x00, dbf_memo_smt},           {0xF5, 0x00, dbf_memo_foxpro},
        {0x03, 0x02, dbf_memo_none},          {0x31, 0x02, dbf_memo_visual_foxpro},
        {0x32, 0x02, dbf_memo_visual_foxpro}, {0x32, 0x00, dbf_memo_none},
        {0xFB, 0x00, dbf_memo_none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        dbf_builder b;
        b.version(c.version).table_flags(c.table_flags).field("A", 'C', 1);
        const std::string path = write(b);
        // The memo files are there for every kind: only the version byte decides.
        tbm_test::dbt3_memo_builder().write(dir.file("t.dbt"));
        // t.dbt is first written in the dBase III layout, then overwritten with the dBase IV
        // layout for every version except 0x83. Each dBase version thus finds a memo file of its
        // own layout.
        if (c.version != 0x83) tbm_test::dbt4_memo_builder().write(dir.file("t.dbt"));
        tbm_test::fpt_memo_builder().write(dir.file("t.fpt"));
        tbm_test::fpt_memo_builder().write(dir.file("t.dct"));
        tbm_test::smt_memo_builder().write(dir.file("t.smt"));
        dbf_recordset rs(path, udb_open_read);
        EXPECT_EQ(rs.get_memo_type(), c.kind);
        // A memo file is opened exactly when a memo kind is chosen.
        EXPECT_EQ(rs.memo_file() != nullptr, c.kind != dbf_memo_none);
        if (c.kind == dbf_memo_database_container || c.kind == dbf_memo_visual_foxpro) {
            // Both the .dct and .fpt kinds are read by fpt_memo_file, which keeps the kind and the
            // file it opened.
            auto* fpt = dynamic_cast<fpt_memo_file*>(rs.memo_file());
            ASSERT_NE(fpt, nullptr);
            EXPECT_EQ(fpt->memo_kind(), c.kind);
            const std::string ext = c.kind == dbf_memo_database_container ? ".dct" : ".fpt";
            EXPECT_EQ(std::filesystem::path(fpt->file_name()).extension(), ext);
        }
        // t.dbt is deleted so the next case starts from a fresh pair of writes; the other memo
        // files are simply overwritten.
        std::filesystem::remove(dir.file("t.dbt"));
    }
}

// One table with an M field per memo format: the text of block 3 (or 5), no memo for a blank
// field, and a block beyond the file that fails that record only.
TEST_F(dbf_table, memo_fields_of_each_format) {
    struct memo_case {
        const char* what;
        std::uint8_t version;
        std::uint8_t table_flags;
        std::uint8_t field_length;
        std::string memo_ext;
        std::function<std::string()> memo_bytes;
        // Text block numbers are right-aligned in ten characters. Visual FoxPro stores a 4-byte
        // little-endian number instead (le32), and SMT uses smt_block_field's encoding.
        std::string field_hit;    // block of "hello"
        std::string field_none;   // no memo
        std::string field_beyond; // a block past the end of the memo file
    };
    const memo_case cases[] = {
        {"dBase III", 0x83, 0, 10, "dbt",
         [] { return tbm_test::dbt3_memo_builder().memo(5, std::string("hel\0lo", 6), true).bytes(); },
         "         5", "          ", "       999"},
        {"dBase IV", 0x8B, 0, 10, "dbt",
         [] { return tbm_test::dbt4_memo_builder(64).memo(3, "hello").bytes(); },
         "         3", "          ", "     99999"},
        {"FoxPro 2", 0xF5, 0, 10, "fpt",
         [] { return tbm_test::fpt_memo_builder(64).memo(3, "hello").bytes(); },
         "         3", "          ", "     99999"},
        {"Visual FoxPro", 0x30, 0x02, 4, "fpt",
         [] { return tbm_test::fpt_memo_builder(64).memo(3, "hello").bytes(); },
         le32(3), le32(0), le32(99999)},
        {"SMT", 0xE5, 0, 10, "smt",
         [] { return tbm_test::smt_memo_builder(512).memo(3, "hello").bytes(); },
         tbm_test::smt_block_field(3), "          ", tbm_test::smt_block_field(99999)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dbf_builder b;
        b.version(c.version).table_flags(c.table_flags).field("ID", 'C', 2).field("NOTE", 'M', c.field_length);
        // Record d repeats the good block, checking that one bad memo leaves later records
        // readable.
        b.record({"a", c.field_hit}).record({"b", c.field_none}).record({"c", c.field_beyond}).record({"d", c.field_hit});
        const std::string path = write(b);
        tbm_test::write_file(dir.file("t." + c.memo_ext), c.memo_bytes());
        warnings.clear();
        dbf_recordset rs(path, udb_open_read, warn());
        ASSERT_NE(rs.memo_file(), nullptr);
        udb_record* r = rs.get_item();
        ASSERT_EQ(r->size(), 2u);
        EXPECT_EQ((*r)[1].get_vt(), VT_BSTR);
        // dBase III memos keep zero bytes up to the 0x1A.
        EXPECT_EQ((*r)[1].get_string(), c.version == 0x83 ? std::string("hel\0lo", 6) : "hello");
        // Memo text columns report size 0.
        EXPECT_EQ((*r)[1].size, 0u);
        rs.move_next();
        // A blank memo field is absent, not an empty string, and raises no warning.
        EXPECT_EQ(rs.get_item()->fields()[1]->get_vt(), VT_EMPTY);
        rs.move_next();
        // The unreadable memo is absent and reported; the record itself is kept.
        ASSERT_TRUE(warnings.empty());
        r = rs.get_item();
        EXPECT_EQ((*r)[0].to_string(), "c");
        EXPECT_EQ((*r)[1].get_vt(), VT_EMPTY);
        // Record numbers in reports count from 1.
        EXPECT_EQ(warnings, std::vector<std::string>{path + "|record #3, field NOTE: Failed to read MEMO field|0"});
        rs.move_next();
        EXPECT_EQ(rs.get_item()->fields()[0]->to_string(), "d");
        // Deleted so the next format's case cannot pick up this memo file.
        std::filesystem::remove(dir.file("t." + c.memo_ext));
    }
}

TEST_F(dbf_table, memo_read_errors_leave_the_field_absent_and_are_reported) {
    // A FoxPro memo whose stored length runs past the end of the memo file: that field is
    // absent, the record is kept, and the report names the record and the field.
    dbf_builder b;
    // Version 0xF5 is the FoxPro 2 kind (.fpt) in the version test.
    b.version(0xF5).field("ID", 'C', 1).field("NOTE", 'M', 10).record({"a", "         1"}).record({"b", "          "});
    const std::string path = write(b);
    // Block 1's stored length of 1000000 runs far beyond a file holding only "abc".
    tbm_test::fpt_memo_builder(64).memo(1, "abc", 1000000).write(dir.file("t.fpt"));
    dbf_recordset rs(path, udb_open_read, warn());
    // Both records survive: a's memo is absent and b's blank memo is absent too.
    EXPECT_EQ(dump(rs), (std::vector<std::string>{"a|", "b|"}));
    EXPECT_EQ(warnings, std::vector<std::string>{path + "|record #1, field NOTE: Error reading from file|0"});
}

TEST_F(dbf_table, memo_file_too_short_for_its_header_reads_like_a_missing_one) {
    // A memo file of one byte (dBase III), of seven (FoxPro: the block size is not there) or of
    // nothing at all: the table converts with its memos absent and one report.
    struct short_case {
        std::uint8_t version;
        const char* ext;
        std::string bytes;
    };
    // One byte for dBase III, the first 7 bytes of an FPT header, and an empty dBase IV file all
    // fall short of a readable header.
    const short_case cases[] = {{0x83, "dbt", std::string("\x01", 1)},
                                {0xF5, "fpt", tbm_test::fpt_memo_builder(64).bytes().substr(0, 7)},
                                {0x8B, "dbt", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext + std::to_string(c.version));
        warnings.clear();
        dbf_builder b;
        b.version(c.version).field("ID", 'C', 1).field("NOTE", 'M', 10).record({"a", "         1"});
        const std::string path = write(b);
        tbm_test::write_file(dir.file(std::string("t.") + c.ext), c.bytes);
        dbf_recordset rs(path, udb_open_read, warn());
        // A short memo file is treated like a missing one: no memo file object, not a failed open.
        EXPECT_EQ(rs.memo_file(), nullptr);
        EXPECT_EQ(dump(rs), std::vector<std::string>{"a|"});
        EXPECT_EQ(warnings, std::vector<std::string>{path + "|Memo file is empty or shorter than its header|0"});
        std::filesystem::remove(dir.file(std::string("t.") + c.ext));
    }
}

TEST_F(dbf_table, table_without_memo_kind_reads_memo_fields_as_absent) {
    dbf_builder b;
    // Version 0x03 selects no memo kind, so the t.dbt beside it is never opened and its text is
    // not read.
    b.version(0x03).field("NOTE", 'M', 10).record({"         1"});
    tbm_test::dbt3_memo_builder().memo(1, "text").write(dir.file("t.dbt"));
    auto rs = open(b);
    EXPECT_EQ(rs->memo_file(), nullptr);
    EXPECT_EQ(rs->get_item()->fields()[0]->get_vt(), VT_EMPTY);
    // No warning either: having no memo kind is not reported as a missing memo file.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(dbf_table, missing_memo_file_is_reported_and_the_table_opens_without_it) {
    dbf_builder b;
    b.version(0x83).field("ID", 'C', 2).field("NOTE", 'M', 10).record({"a", "         1"});
    auto rs = open(b, "orders.dbf");
    ASSERT_EQ(warnings.size(), 1u);
    // The report carries the table's path, not the memo file's.
    EXPECT_EQ(warnings[0], dir.file("orders.dbf") + "|Memo file not found|0");
    EXPECT_EQ(rs->memo_file(), nullptr);
    EXPECT_EQ(dump(*rs), std::vector<std::string>{"a|"});
    // dump left the cursor at eof, so it is rewound before reading the field.
    rs->move_first();
    EXPECT_EQ(rs->get_item()->fields()[1]->get_vt(), VT_EMPTY);

    // Without a listener the open still succeeds; a listener that throws stops the open.
    EXPECT_NO_THROW(dbf_recordset(dir.file("orders.dbf"), udb_open_read));
    // The listener is called during construction, so its exception leaves the constructor and no
    // recordset exists.
    auto abort = [](const std::string&, const tk_exception&) { throw tk_final_exception(); };
    EXPECT_THROW(dbf_recordset(dir.file("orders.dbf"), udb_open_read, abort), tk_final_exception);
}

TEST_F(dbf_table, memo_file_found_whatever_the_letter_case) {
    dbf_builder b;
    b.version(0x83).field("NOTE", 'M', 10).record({"         1"});
    const std::string path = write(b, "ORDERS.DBF");
    // Upper-case table and memo names match each other the same way the lower-case defaults do.
    tbm_test::dbt3_memo_builder().memo(1, "upper").write(dir.file("ORDERS.DBT"));
    dbf_recordset rs(path, udb_open_read, warn());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(rs.get_item()->fields()[0]->to_string(), "upper");
}

TEST_F(dbf_table, corrupted_memo_file_fails_the_open) {
    // A header that is there but names a block size of 0 cannot be read around.
    dbf_builder b;
    b.version(0xF5).field("NOTE", 'M', 10).record({"         1"});
    const std::string path = write(b);
    std::string memo = tbm_test::fpt_memo_builder(64).bytes();
    // Bytes 6 and 7 of the FPT header are zeroed, which the test's comment calls a block size of
    // 0.
    memo[6] = memo[7] = '\0';
    tbm_test::write_file(dir.file("t.fpt"), memo);
    // Unlike a missing or too-short memo file, this one fails the whole open with a dbf_exception.
    expect_failure<dbf_exception>([&] { dbf_recordset rs(path, udb_open_read); }, "Memo file is corrupted", 0);
}

TEST_F(dbf_table, short_memo_fields_never_read_past_the_record) {
    // Four-byte memo fields where the version byte's format reads ten digits (a database
    // container), with the M field last so that a stray read would leave the record buffer.
    dbf_builder b;
    // 0x30 with flags 0x06 is the database-container kind. Each M field is four bytes and the last
    // in the record, so the record is 1 + 1 + 4 = 6 bytes.
    b.version(0x30).table_flags(0x06).field("ID", 'C', 1).field("NOTE", 'M', 4);
    // Little-endian block numbers 1 and 2 fill the 4-byte fields.
    b.record({"a", le32(1)}).record({"b", le32(2)});
    const std::string path = write(b);
    tbm_test::fpt_memo_builder(64).memo(1, "one").memo(2, "two").write(dir.file("t.dct"));
    dbf_recordset rs(path, udb_open_read);
    EXPECT_EQ(dump(rs), (std::vector<std::string>{"a|one", "b|two"}));
}

TEST_F(dbf_table, fields_running_past_the_record_length_are_cut_at_it) {
    dbf_builder b;
    // Declared record length 8 = 1 flag + 3 + 4. A gets its 3 bytes, B only the 4 left of its 10,
    // and C starts past the record and reads as absent.
    b.field("A", 'C', 3).field("B", 'C', 10).field("C", 'N', 200).record_length(1 + 3 + 4);
    // raw_record writes the whole record, flag byte included: " " is live, "*" is deleted.
    b.raw_record(" abcwxyz").raw_record("*ABCWXYZ");
    auto rs = open(b);
    EXPECT_EQ(dump(*rs), (std::vector<std::string>{"abc|wxyz|", "*ABC|WXYZ|"}));
}

TEST_F(dbf_table, append_round_trip_through_a_dbase3_table_with_memo) {
    dbf_builder b;
    // Version 0x83 with an M field needs a dBase III memo file, written empty below.
    b.version(0x83)
        .field("NAME", 'C', 10)
        .field("PRICE", 'N', 8, 2)
        .field("QTY", 'N', 5)
        .field("RATE", 'N', 12, 3)
        .field("BORN", 'D', 8)
        .field("OK", 'L', 1)
        .field("NOTE", 'M', 10)
        .field("DBL", 'B', 8)
        .field("CNT", 'I', 4)
        .field("AT", 'T', 8)
        .field("CASH", 'Y', 8)
        .field("CODE", 'X', 4);
    const std::string path = write(b);
    // Append needs an existing memo file for the NOTE column; compare the "memo without memo file"
    // refusal further down.
    tbm_test::dbt3_memo_builder().write(dir.file("t.dbt"));

    // Every field is named "F", so appended values go to the table's columns by position, not by
    // name.
    auto value_record = [](std::vector<ole_variant> values, bool deleted) {
        udb_record r;
        for (auto& v : values) r.add_field(std::make_unique<udb_field>("F", 0u, std::move(v)));
        r.set_deleted(deleted);
        return r;
    };
    ole_systemtime st;
    st.year = 2005, st.month = 6, st.day = 15, st.hour = 14, st.minute = 30, st.second = 5;
    ole_systemtime day;
    day.year = 1999, day.month = 12, day.day = 31;
    {
        // The append recordset is destroyed at the end of this block, before the table is reopened
        // for reading.
        dbf_recordset rs(path, udb_open_append);
        // The freshly built table holds no records.
        ASSERT_EQ(rs.get_record_count(), 0u);
        ole_variant price;
        price.from_string("123.45", VT_DECIMAL);
        // 1234.5678 in N 12,3 is stored rounded to 1234.568. Currency 125000 reads back as 12.5,
        // i.e. in units of 1/10000.
        rs.append_record(value_record({ole_variant("Anne"), price, ole_variant(-12), ole_variant(1234.5678),
                                       ole_variant(day), ole_variant(true), ole_variant("first memo"),
                                       ole_variant(2.5), ole_variant(-7), ole_variant(st),
                                       ole_variant(ole_currency{125000}), ole_variant("ab")},
                                      false));
        // Appended as deleted. 1e20 does not fit N 12,3, so it is written as the overflow mark.
        rs.append_record(value_record({ole_variant("a very long name"), ole_variant(), ole_variant(),
                                       ole_variant(1e20), ole_variant(), ole_variant(false),
                                       ole_variant("second"), ole_variant(), ole_variant(), ole_variant(),
                                       ole_variant(), ole_variant()},
                                      true));
        EXPECT_EQ(rs.get_record_count(), 2u);
    }
    dbf_recordset rs(path, udb_open_read);
    // header_record_count reads the count written into the header by the appends, 2 here.
    EXPECT_EQ(rs.header_record_count(), 2u);
    EXPECT_EQ(dump(rs), (std::vector<std::string>{
                            "Anne|123.45|-12|1234.568|1999-12-31|1|first memo|2.500000000000000e+000|-7|"
                            "2005-06-15 14:30:05|12.5|ab",
                            // Too long a name is cut; a number too wide for its field is the
                            // overflow mark, which reads back as absent; binary fields have no
                            // absent form and hold zero.
                            "*a very lon|||||0|second|0.000000000000000e+000|0||0|"}));
    const auto file = tbm_test::read_file(path);
    EXPECT_EQ(file.size(), rs.header_length() + 2u * rs.record_length() + 1);
    EXPECT_EQ(file.back(), 0x1A);
}

}  // namespace

namespace {

TEST_F(dbf_table, append_refuses_what_it_cannot_store_and_counts_nothing) {
    // One value named NOTE for the table's single M column.
    auto one_value = [](ole_variant v) {
        udb_record r;
        r.add_field(std::make_unique<udb_field>("NOTE", 0u, std::move(v)));
        return r;
    };
    struct refusal {
        const char* what;
        std::uint8_t version;
        std::int32_t mode;
        std::string memo_ext;  // memo file to provide, "" for none
        std::string text;
        int level;
    };
    // Opening read-only and then appending is an internal error at level 2. Version 0x03 has no
    // memo kind, so its M column has nowhere to write. The FoxPro 2 .fpt kind opens but does not
    // write.
    const refusal cases[] = {
        {"read-only table", 0x83, udb_open_read, "dbt", "Internal error", 2},
        {"memo without memo file", 0x03, udb_open_append, "", "Memo file not found", 0},
        {"memo in a format that does not write", 0xF5, udb_open_append, "fpt", "Cannot write into file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dbf_builder b;
        b.version(c.version).field("NOTE", 'M', 10);
        const std::string path = write(b);
        if (c.memo_ext == "dbt") tbm_test::dbt3_memo_builder().write(dir.file("t.dbt"));
        if (c.memo_ext == "fpt") tbm_test::fpt_memo_builder().write(dir.file("t.fpt"));
        dbf_recordset rs(path, c.mode);
        try {
            rs.append_record(one_value(ole_variant("text")));
            ADD_FAILURE() << "appended";
        } catch (const tk_exception& e) {
            // Only the start of the message is compared, so text appended after it does not
            // matter.
            EXPECT_EQ(std::string(e.what()).substr(0, c.text.size()), c.text);
            EXPECT_EQ(e.level, c.level);
        }
        // A refused append changes neither the count in memory nor the header on disk (checked
        // next through a fresh read-only open).
        EXPECT_EQ(rs.get_record_count(), 0u);
        EXPECT_EQ(dbf_recordset(path, udb_open_read).header_record_count(), 0u);
        // With memo_ext empty this names "t.", which does not exist; std::filesystem::remove
        // returns false for that rather than throwing.
        std::filesystem::remove(dir.file("t." + c.memo_ext));
    }
}

}  // namespace

namespace {

// Memo columns that hold bytes come out as byte arrays in blob columns, text columns as text;
// the decision is made once per column when the table opens. Record 1 holds BIO, IMAGE, GEN;
// record 2 only IMAGE.
TEST_F(dbf_table, memo_columns_holding_bytes_become_blobs) {
    // Zero bytes only at the end are padding: this memo stays text and loses them.
    const std::string padded_text("Born in 1900\0\0\0", 15);
    // A zero byte before the end is what marks these bytes as binary.
    const std::string jpeg_like("\xFF\xD8\xFF\xE0\0\x10JFIF\0\0", 12);  // trailing zeros are data too
    // Nine spaces plus the digits: ten characters only for one-digit block numbers, which is all
    // this test uses.
    const auto ten = [](int block) { return std::string(9, ' ') + std::to_string(block); };
    const std::string none(10, ' ');
    struct blob_case {
        const char* what;
        std::uint8_t version;
        std::uint8_t table_flags;
        const char* ext;
        std::string memo_file;
        std::vector<std::vector<std::string>> records;
        std::uint8_t image_flags;
        std::string image_second;  // IMAGE of record 2, as bytes
    };
    // Record 1's IMAGE memo is "plain" and record 2's holds the binary bytes, so the column type
    // must come from all of the column's memos, not just the first. GEN is a G field, which is
    // expected to be a blob column in every case.
    const blob_case cases[] = {
        // FoxPro 2 keeps pictures in text blocks (type 1): the zero byte inside gives them away.
        // The first IMAGE memo looks like text, so one memo alone must not decide the column.
        {"FoxPro 2", 0xF5, 0, "fpt",
         tbm_test::fpt_memo_builder(64).memo(1, padded_text).memo(2, "plain").memo(3, jpeg_like)
             .memo(4, "OLE", std::nullopt, 2).bytes(),
         {{ten(1), ten(2), ten(4)}, {none, ten(3), none}}, 0, jpeg_like},
        // A picture block (type 0) marks the column whatever its bytes look like.
        {"FoxPro picture block", 0xF5, 0, "fpt",
         tbm_test::fpt_memo_builder(64).memo(1, padded_text).memo(2, "plain").memo(3, "GIF89a", std::nullopt, 0)
             .memo(4, "OLE").bytes(),
         {{ten(1), ten(2), ten(4)}, {none, ten(3), none}}, 0, "GIF89a"},
        {"dBase IV", 0x8B, 0, "dbt",
         tbm_test::dbt4_memo_builder(64).memo(1, padded_text).memo(2, "plain").memo(3, jpeg_like)
             .memo(4, "OLE").bytes(),
         {{ten(1), ten(2), ten(4)}, {none, ten(3), none}}, 0, jpeg_like},
        // Visual FoxPro says so in the field's flags, even for memos that look like text.
        {"Visual FoxPro binary flag", 0x30, 0x02, "fpt",
         tbm_test::fpt_memo_builder(64).memo(1, padded_text).memo(2, "plain").memo(3, "text").memo(4, "OLE").bytes(),
         {{le32(1), le32(2), le32(4)}, {le32(0), le32(3), le32(0)}}, 0x04, "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        // Visual FoxPro block numbers are 4-byte le32 values; the other formats use ten-digit
        // text.
        const std::uint8_t width = c.version == 0x30 ? 4 : 10;
        dbf_builder b;
        b.version(c.version).table_flags(c.table_flags);
        // Only IMAGE gets c.image_flags; in the Visual FoxPro case 0x04 makes IMAGE binary even
        // though every memo it points to is text.
        b.field("BIO", 'M', width).field("IMAGE", 'M', width, 0, c.image_flags).field("GEN", 'G', width);
        for (const auto& r : c.records) b.record(r);
        const std::string path = write(b);
        tbm_test::write_file(dir.file(std::string("t.") + c.ext), c.memo_file);
        dbf_recordset rs(path, udb_open_read, warn());
        EXPECT_TRUE(warnings.empty());
        ASSERT_EQ(rs.schema().size(), 3u);
        EXPECT_EQ(rs.schema()[0].vartype, VT_BSTR);
        EXPECT_EQ(rs.schema()[1].vartype, VT_BLOB);
        // A blob column of size 0 is the unbounded kind.
        EXPECT_EQ(rs.schema()[1].size, 0u);  // LONGBLOB
        EXPECT_EQ(rs.schema()[2].vartype, VT_BLOB);
        udb_record* r = rs.get_item();
        ASSERT_EQ((*r)[0].get_vt(), VT_BSTR);
        EXPECT_EQ((*r)[0].get_string(), "Born in 1900");  // the padding goes, the text stays
        ASSERT_EQ((*r)[1].get_vt(), VT_UI1_ARRAY);
        // Once a column is a blob, text-looking memos such as "plain" also come out as bytes.
        EXPECT_EQ((*r)[1].get_binary(), "plain");
        ASSERT_EQ((*r)[2].get_vt(), VT_UI1_ARRAY);
        EXPECT_EQ((*r)[2].get_binary(), "OLE");
        rs.move_next();
        r = rs.get_item();
        ASSERT_EQ((*r)[1].get_vt(), VT_UI1_ARRAY);
        EXPECT_EQ((*r)[1].get_binary(), c.image_second);
        std::filesystem::remove(dir.file(std::string("t.") + c.ext));
    }
}

// Headers that disagree with the file: every complete record is read, none is invented, and
// each repair is reported once.
TEST_F(dbf_table, damaged_headers_are_salvaged_and_reported) {
    // Two records of 1 + 5 + 3 = 9 bytes, the second deleted.
    const auto two_records = [] {
        dbf_builder b;
        b.field("NAME", 'C', 5).field("QTY", 'N', 3);
        b.record({"Anne", "1"}).record({"Bob", "22"}, true);
        return b;
    };
    struct damage_case {
        const char* what;
        std::function<std::string()> file;
        std::vector<std::string> rows;
        std::string warning;
    };
    const damage_case cases[] = {
        {"record count below the records held",
         [&] {
             dbf_builder b = two_records();
             // The third record is added, then the header count is lowered to 1; all three are
             // still expected.
             b.record({"Cy", "3"}).record_count(1);
             return b.image().bytes();
         },
         {"Anne|1", "*Bob|22", "Cy|3"}, "The header counts 1 records, the file holds 3; all are converted"},
        {"bytes after the records that are no record",
         [&] {
             dbf_builder b = two_records();
             // A raw record starting with 0x1A is taken as the end mark, so the bytes after it are
             // not a record and raise no warning.
             b.end_mark(false).raw_record(std::string("\x1A") + "Junk    ").record_count(2);
             return b.image().bytes();
         },
         {"Anne|1", "*Bob|22"}, ""},
        {"Visual FoxPro header length without its 263-byte area",
         [&] {
             dbf_builder b = two_records();
             // 263 bytes after the terminator put the records at 97 + 263 = 360.
             b.version(0x30).header_padding(dbf_vfp_backlink_size).end_mark(false);
             tbm_test::byte_image img = b.image();
             // The header length is patched to 97, pointing records at the padding.
             img.put(dbf_hdr_header_length, tbm_test::le16(32 + 2 * 32 + 1));
             return img.bytes();
         },
         {"Anne|1", "*Bob|22"}, "The header length 97 does not match the field list; the records start at 360"},
        // Records 262 bytes after the terminator and an end mark: counted back from the file's
        // size without the mark they would start one byte late, on no deletion flag.
        {"records after an odd gap, the last byte an end mark",
         [&] {
             dbf_builder b = two_records();
             // 262 bytes of padding put the records at 359. The builder still appends its end
             // mark, so the file size minus the records is one byte off unless that mark is taken
             // into account.
             b.header_padding(dbf_vfp_backlink_size - 1);
             tbm_test::byte_image img = b.image();
             img.put(dbf_hdr_header_length, tbm_test::le16(32 + 2 * 32 + 1));
             return img.bytes();
         },
         {"Anne|1", "*Bob|22"}, "The header length 97 does not match the field list; the records start at 359"},
        {"record length far beyond the fields",
         [&] {
             dbf_builder b = two_records();
             tbm_test::byte_image img = b.image();
             // 65535 against the fields' 9 bytes: the file size matches 2 * 9 plus the header, so
             // 9 is used.
             img.put(dbf_hdr_record_length, tbm_test::le16(0xFFFF));
             return img.bytes();
         },
         {"Anne|1", "*Bob|22"},
         "The record length 65535 disagrees with the fields' total 9; the file size agrees with the fields, so "
         "their total is used"},
        {"record length one byte short of the fields",
         [&] {
             dbf_builder b = two_records();
             tbm_test::byte_image img = b.image();
             // One short of the fields' total; the file size again decides for 9.
             img.put(dbf_hdr_record_length, tbm_test::le16(1 + 5 + 3 - 1));
             return img.bytes();
         },
         {"Anne|1", "*Bob|22"},
         "The record length 8 disagrees with the fields' total 9; the file size agrees with the fields, so their "
         "total is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        tbm_test::write_file(dir.file("t.dbf"), c.file());
        dbf_recordset rs(dir.file("t.dbf"), udb_open_read, warn());
        EXPECT_EQ(dump(rs), c.rows);
        // An empty expected warning means the repair is silent.
        if (c.warning.empty())
            EXPECT_TRUE(warnings.empty());
        else
            EXPECT_EQ(warnings, std::vector<std::string>{dir.file("t.dbf") + "|" + c.warning + "|0"});
    }
}

// Visual FoxPro's _NullFlags: no column of its own; its bits make nullable fields NULL and give
// V and Q values their length. Bits: V length 0, V null 1, Q length 2, N null 3, X null 4,
// Y null 5 (a field's length bit comes before its null bit).
TEST_F(dbf_table, null_flags_make_values_null_and_give_variable_fields_their_length) {
    struct null_case {
        const char* what;
        // Values follow a space flag byte added by the loop; the last byte is the null bitmap.
        std::vector<std::string> records;  // NAME, V, Q, N, X, Y and the bitmap byte
        std::vector<std::string> rows;
    };
    // Two zero bytes, written explicitly because a string literal would stop at the first zero.
    const std::string zero2("\0\0", 2);
    const null_case cases[] = {
        {"bits as written",
         {"Anneabcde" "ABCDE" "12" "x" "y" + std::string(1, '\x00'),
          "Bob ab" + zero2 + "\x02" "AB" + zero2 + "\x02" "  " " " " " "\x2E",
          "Cy  ab" + zero2 + "\x02" "A" + zero2 + std::string(1, '\0') + "\x01" " 3" "x" " " "\x05",
          "Dee abcde" "ABCDE" " 4" "x" " " "\x20",
          // Length bits set and lengths of 0, null bits clear: empty values, not absent ones.
          "Eve " + std::string(5, '\0') + std::string(5, '\0') + " 5" "x" "y" "\x05"},
         {"Anne|abcde|0x4142434445|12|x|y", "Bob|NULL|0x4142|NULL||NULL", "Cy|ab|0x41|3|x|",
          "Dee|abcde|0x4142434445|4|x|NULL", "Eve|||5|x|y"}},
        // A blank byte whose null bit marks a field holding a value: the writer padded the
        // bitmap with blanks, so no blank byte of this table holds bits.
        {"padded with blanks",
         {"Anneabcde" "ABCDE" "12" "x" "y" "\x20", "Bob vwxyz" "VWXYZ" " 7" " " " " "\x20"},
         {"Anne|abcde|0x4142434445|12|x|y", "Bob|vwxyz|0x565758595A|7||"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dbf_builder b;
        // Version 0x32 with nullable flags 0x02 on V, N, X and Y. Q carries no nullable flag, yet
        // its length bit is still read.
        b.version(0x32).field("NAME", 'C', 4).field("V", 'V', 5, 0, 0x02).field("Q", 'Q', 5).field("N", 'N', 2, 0, 0x02);
        // The bitmap field is last and one byte; it is read but not turned into a column.
        b.field("X", 'C', 1, 0, 0x02).field("Y", 'C', 1, 0, 0x02).field("_NullFlags", '0', 1, 0, 0x05);
        // Each raw record gets a live (space) flag byte in front.
        for (const auto& r : c.records) b.raw_record(" " + r);
        auto rs = open(b);
        ASSERT_EQ(rs->schema().size(), 6u);  // no _NullFlags column
        EXPECT_EQ(rs->schema()[5].name, "Y");
        std::vector<std::string> rows;
        for (rs->move_first(); !rs->is_eof(); rs->move_next()) {
            udb_record* r = rs->get_item();
            ASSERT_EQ(r->size(), 6u);
            std::string line;
            for (std::size_t i = 0; i < r->size(); ++i)
                line += (i ? "|" : "") + ((*r)[i].is_empty() ? std::string("NULL") : (*r)[i].to_string());
            rows.push_back(line);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(warnings.empty());
    }
}

}  // namespace

TEST_F(dbf_table, memo_file_spelled_like_another_table_belongs_to_that_table) {
    // a.dbf and A.DBF side by side (a file system that keeps case apart), A.DBT the only memo
    // file: it is A.DBF's, and a.dbf is missing its own. b.dbf takes B.DBT, no table B.DBF.
    dbf_builder b;
    b.version(0x83).field("NOTE", 'M', 10).record({"         1"});
    const std::string lower = write(b, "a.dbf");
    // Both spellings hold the same table: two distinct files on a case-keeping file system.
    const std::string upper = write(b, "A.DBF");
    const std::string other = write(b, "b.dbf");
    tbm_test::dbt3_memo_builder().memo(1, "of A").write(dir.file("A.DBT"));
    tbm_test::dbt3_memo_builder().memo(1, "of b").write(dir.file("B.DBT"));

    // A.DBT is matched exactly by A.DBF's name.
    dbf_recordset rs_upper(upper, udb_open_read, warn());
    EXPECT_EQ(rs_upper.get_item()->fields()[0]->to_string(), "of A");
    // No B.DBF exists, so B.DBT is free to serve b.dbf regardless of case.
    dbf_recordset rs_other(other, udb_open_read, warn());
    EXPECT_EQ(rs_other.get_item()->fields()[0]->to_string(), "of b");
    EXPECT_TRUE(warnings.empty());

    // a.dbf does not take A.DBT, because that file's exact-case table A.DBF exists.
    dbf_recordset rs_lower(lower, udb_open_read, warn());
    EXPECT_TRUE(rs_lower.get_item()->fields()[0]->is_empty());
    EXPECT_EQ(warnings, std::vector<std::string>{lower + "|Memo file not found|0"});
}

TEST_F(dbf_table, records_of_zero_bytes_are_passed_over_and_reported_once) {
    // Slots of zero bytes between real records, and a record whose flag byte is zero but which
    // holds data (some writers leave the flag so): only the zero slots go.
    dbf_builder b;
    b.field("NAME", 'C', 3).field("N", 'N', 2);
    // Six bytes per record = 1 flag + 3 + 2. The third record has a zero flag byte but holds data,
    // so it is kept as live.
    b.record({"abc", " 1"}).raw_record(std::string(6, '\0')).raw_record(std::string("\0xyz 2", 6));
    // A second all-zero slot at the end: two zero slots in total.
    b.raw_record(std::string(6, '\0'));
    auto rs = open(b);
    std::vector<std::string> live;
    std::size_t nulls = 0;
    for (int pass = 0; pass < 2; ++pass) {  // moving back over the table counts nothing twice
        for (rs->move_first(); !rs->is_eof(); rs->move_next()) {
            udb_record* r = rs->get_item();
            // get_item returns null for an all-zero slot, and the loop must skip it.
            if (r == nullptr) {
                ++nulls;
                continue;
            }
            if (pass == 0) live.push_back((*r)[0].to_string() + "|" + (*r)[1].to_string());
        }
    }
    EXPECT_EQ(live, (std::vector<std::string>{"abc|1", "xyz|2"}));
    // Two null slots per pass over two passes.
    EXPECT_EQ(nulls, 4u);
    // Counting twice over does not raise zero_records above the number of distinct slots.
    EXPECT_EQ(rs->zero_records(), 2u);
    EXPECT_EQ(warnings, std::vector<std::string>{dir.file("t.dbf") +
                                                 "|2 records hold only zero bytes and were not converted|0"});
}

TEST_F(dbf_table, a_sparse_table_of_millions_of_empty_slots_gives_no_row) {
    // The header counts 2^24 records of 2 bytes over a hole: 32 MB that hold nothing.
    dbf_builder b;
    // One C byte plus the flag: 2 bytes per record, 2^24 records = 2^25 bytes.
    b.field("C", 'C', 1).record_count(1u << 24).end_mark(false);
    const std::string path = write(b);
    // resize_file fills the extension with zero bytes, so every slot is all zero without writing
    // 32 MB explicitly.
    std::filesystem::resize_file(path, b.computed_header_length() + (std::uint64_t(1) << 25));
    dbf_recordset rs(path, udb_open_read, warn());
    std::uint64_t rows = 0;
    for (rs.move_first(); !rs.is_eof(); rs.move_next())
        if (rs.get_item() != nullptr) ++rows;
    EXPECT_EQ(rows, 0u);
    // One report counts all 16777216 (2^24) zero slots.
    EXPECT_EQ(warnings, std::vector<std::string>{path + "|16777216 records hold only zero bytes and were not converted|0"});
}

TEST_F(dbf_table, type_letters_in_lower_case_read_like_upper_case) {
    dbf_builder upper;
    // Both tables use the dBase III layout with a memo, so the M column is read from each table's
    // own .dbt.
    upper.version(0x83).field("C", 'C', 3).field("N", 'N', 6, 2).field("F", 'F', 5, 1).field("D", 'D', 8);
    upper.field("M", 'M', 10).record({"abc", "  1.25", "  2.5", "20240131", "         1"});
    dbf_builder lower;
    lower.version(0x83).field("C", 'c', 3).field("N", 'n', 6, 2).field("F", 'f', 5, 1).field("D", 'd', 8);
    lower.field("M", 'm', 10).record({"abc", "  1.25", "  2.5", "20240131", "         1"});
    tbm_test::dbt3_memo_builder().memo(1, "memo text").write(dir.file("u.dbt"));
    tbm_test::dbt3_memo_builder().memo(1, "memo text").write(dir.file("l.dbt"));
    auto rs_upper = open(upper, "u.dbf");
    auto rs_lower = open(lower, "l.dbf");
    // Lower-case letters give the same values and, checked next, the same types and precision
    // flags.
    EXPECT_EQ(dump(*rs_lower), dump(*rs_upper));
    EXPECT_EQ(dump(*rs_lower), std::vector<std::string>{"abc|1.25|2.5|2024-01-31|memo text"});
    ASSERT_EQ(rs_lower->schema().size(), rs_upper->schema().size());
    for (std::size_t i = 0; i < rs_upper->schema().size(); ++i) {
        EXPECT_EQ(rs_lower->schema()[i].vartype, rs_upper->schema()[i].vartype) << i;
        EXPECT_EQ(rs_lower->schema()[i].flags, rs_upper->schema()[i].flags) << i;
    }
}

TEST_F(dbf_table, numbers_never_saturate_and_decimal_columns_stay_within_server_limits) {
    struct number_case {
        std::uint8_t length, decimals;
        std::string text;
        ole_vartype vartype;
        int precision, scale;  // of the DECIMAL column
        std::string value;     // "" for an absent value
        bool reported;
    };
    // 18 digits fit a 64-bit integer, 19 do not and become DECIMAL(19,0). N 2,5 becomes precision
    // 7 = 5 + 2. Precision is held at 65 and scale at 30 in these cases. 64 nines plus 2 decimals
    // is 66 digits, too many for 65, so the value is absent and reported. "1234567890" in N 10,2
    // has 10 integer digits where precision 10 minus scale 2 leaves 8, so it is also absent.
    const number_case cases[] = {
        {18, 0, "999999999999999999", VT_I8, 0, 0, "999999999999999999", false},
        {19, 0, "9999999999999999999", VT_DECIMAL, 19, 0, "9999999999999999999", false},
        {19, 0, "-999999999999999999", VT_DECIMAL, 19, 0, "-999999999999999999", false},
        {2, 5, "15", VT_DECIMAL, 7, 5, "15", false},
        {70, 2, std::string(60, '9') + ".25", VT_DECIMAL, 65, 2, std::string(60, '9') + ".25", false},
        {70, 2, std::string(64, '9') + ".25", VT_DECIMAL, 65, 2, "", true},
        {10, 2, "1234567890", VT_DECIMAL, 10, 2, "", true},
        {10, 2, "  12345.67", VT_DECIMAL, 10, 2, "12345.67", false},
        {40, 35, "0." + std::string(35, '1'), VT_DECIMAL, 40, 30, "0." + std::string(35, '1'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + "," + std::to_string(c.decimals) + " " + c.text);
        warnings.clear();
        dbf_builder b;
        // Right-aligned in the field's width, as numeric fields are stored.
        b.field("N", 'N', c.length, c.decimals).record({std::string(c.length - c.text.size(), ' ') + c.text});
        auto rs = open(b);
        const t_ftd& column = rs->schema()[0];
        EXPECT_EQ(column.vartype, c.vartype);
        if (c.vartype == VT_DECIMAL) {
            // Precision is in the high byte of flags and scale in the low byte, as in the 8 * 256
            // + 2 check above.
            EXPECT_EQ(column.flags >> 8, c.precision);
            EXPECT_EQ(column.flags & 0xFF, c.scale);
        }
        const udb_field& value = (*rs->get_item())[0];
        if (c.value.empty()) EXPECT_TRUE(value.is_empty());
        else EXPECT_EQ(value.to_string(), c.value);
        EXPECT_EQ(warnings.size(), c.reported ? 1u : 0u);
        if (c.reported && !warnings.empty()) {
            // The report names the record and field before the value's own message.
            EXPECT_NE(warnings[0].find("record #1, field N: The value"), std::string::npos) << warnings[0];
        }
    }
}
