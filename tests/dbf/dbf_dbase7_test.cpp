// dBase 7 tables: the storage forms of I, +, O and @, the 48-byte descriptors with long names,
// binary memos in the dBase IV-style memo file, and the code page named by the language driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_code_page.h"
#include "dbf/dbf_dbase7.h"
#include "dbf/dbf_recordset.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "toolkit/tk_code_page.h"

namespace {

using tbm_test::be32;
using tbm_test::byte_image;
using tbm_test::le16;
using tbm_test::le32;

// Joins two be32 halves, high word first, so the 64-bit value lands in big-endian byte order:
// 0xBFF0000000000000 gives BF F0 00 00 00 00 00 00.
std::string be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v)); }

// Copies the raw IEEE bits of a double with no sign flip, which is the form the @ cases store; O
// values are spelled out with be64, since their stored bits differ from the plain pattern.
std::string be_double(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return be64(bits);
}

// Milliseconds of 1970-01-01 00:00 in dBase 7's count (0001-01-01 is day 1), as the corpus
// table dBaseVII_ts.dbf stores it.
constexpr double ms_1970 = 62135683200000.0;
// Milliseconds per day; ms_day alone is day 1, which decodes to 0001-01-01.
constexpr double ms_day = 86400000.0;

// One decode expectation: the field letter, the stored bytes and what dbf7_decode must leave in
// the variant.
struct decode_case {
    const char* what;
    char letter;
    std::string bytes;
    ole_vartype kind;  // VT_EMPTY for no value
    // Compared through to_string only when kind is not VT_EMPTY, so the empty cases leave it
    // blank.
    const char* text;
};

TEST(dbase7_decode, storage_forms_of_integers_doubles_and_timestamps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const decode_case cases[] = {
        {"I one", 'I', be32(0x80000001u), VT_I4, "1"},
        {"I minus one", 'I', be32(0x7FFFFFFFu), VT_I4, "-1"},
        {"+ largest", '+', be32(0xFFFFFFFFu), VT_I4, "2147483647"},
        {"I smallest", 'I', be32(0x00000001u), VT_I4, "-2147483647"},
        {"+ zero", '+', be32(0x80000000u), VT_I4, "0"},
        {"I all zero: no value", 'I', be32(0), VT_EMPTY, ""},
        {"I cut short", 'I', std::string("\x80\x00\x00", 3), VT_EMPTY, ""},
        {"O one", 'O', be64(0xBFF0000000000000ull), VT_R8, "1.000000000000000e+000"},
        {"O minus one", 'O', be64(0x400FFFFFFFFFFFFFull), VT_R8, "-1.000000000000000e+000"},
        {"O zero", 'O', be64(0x8000000000000000ull), VT_R8, "0.000000000000000e+000"},
        {"O all zero: no value", 'O', be64(0), VT_EMPTY, ""},
        {"O infinity", 'O', be64(0xFFF0000000000000ull), VT_EMPTY, ""},
        {"O cut short", 'O', be32(0xBFF00000u), VT_EMPTY, ""},
        {"@ midnight", '@', be_double(ms_1970), VT_DATE, "1970-01-01"},
        {"@ with time", '@', be_double(ms_1970 + ms_day + 3723000.0), VT_DATE, "1970-01-02 01:02:03"},
        {"@ a fraction below the second", '@', be_double(ms_1970 + 3723499.6), VT_DATE, "1970-01-01 01:02:03"},
        {"@ rounds to the millisecond", '@', be_double(ms_1970 + 3723999.6), VT_DATE, "1970-01-01 01:02:04"},
        {"@ day 1", '@', be_double(ms_day), VT_DATE, "0001-01-01"},
        {"@ last second", '@', be_double(3652060.0 * ms_day - 1000.0), VT_DATE, "9999-12-31 23:59:59"},
        {"@ all zero: no value", '@', be64(0), VT_EMPTY, ""},
        {"@ day 0", '@', be_double(ms_day - 1.0), VT_EMPTY, ""},
        {"@ year 10000", '@', be_double(3652060.0 * ms_day), VT_EMPTY, ""},
        {"@ negative", '@', be_double(-ms_1970), VT_EMPTY, ""},
        {"@ not a number", '@', be_double(nan), VT_EMPTY, ""},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.what);
        ole_variant v(123);  // a stale value must not survive
        // dbf7_decode claims each of these letters even when the bytes hold no value or are too
        // short; the outcome shows only in the variant's type.
        ASSERT_TRUE(dbf7_decode(c.letter, c.bytes, v));
        EXPECT_EQ(v.get_vt(), c.kind);
        if (c.kind != VT_EMPTY) {
            EXPECT_EQ(v.to_string(), c.text);
        }
    }
    // Letters with ordinary storage are left to the ordinary rules.
    ole_variant v;
    // C and N return false, which leaves them to the caller's ordinary decoding.
    EXPECT_FALSE(dbf7_decode('C', "abc", v));
    EXPECT_FALSE(dbf7_decode('N', " 12", v));
}

// Lowercase names match too, while DBWINUS0, DB0, an empty name and XB866RU0 give no code page.
TEST(dbase7_code_page, language_driver_names) {
    struct {
        const char* name;
        const char* code_page;  // the number tk_code_page_name knows it by, "" for none
    } const cases[] = {{"DB866RU0", "866"}, {"db852hdc", "852"}, {"DB437US0", "437"},
                       {"DBWINUS0", ""},    {"DB0", ""},         {"", ""},
                       {"XB866RU0", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected name comes from tk_code_page_name of the number; the "?" fallback makes a
        // number the toolkit does not know fail the check instead of matching an empty result.
        const std::string want = *c.code_page ? tk_code_page_name(c.code_page).value_or("?") : "";
        EXPECT_EQ(dbf7_code_page_of_driver_name(c.name), want);
    }
}

// One dBase 7 field descriptor: name (32 bytes, zero padded), type, length, decimal count.
struct field7 {
    std::string name;
    char type;
    // Bytes each record gives the field; dbase7_table sums these into the record length.
    std::uint8_t length;
    std::uint8_t decimals = 0;
};

// A dBase 7 table: the 32-byte header, the language driver name, 4 reserved bytes, 48-byte
// descriptors, the terminator, `padding` bytes (dBase 7 keeps field properties there), records.
std::string dbase7_table(std::uint8_t version, const std::string& driver, const std::vector<field7>& fields,
                         const std::vector<std::string>& records, std::uint32_t padding = 0) {
    // Starts at 1 for the deletion flag that leads each record, the ' ' or '*' in the records
    // below.
    std::uint16_t record_length = 1;
    for (const field7& f : fields) record_length = std::uint16_t(record_length + f.length);
    // 68 is the 32-byte header, the 32-byte driver name and 4 reserved bytes; then 48 per
    // descriptor, 1 terminator and the padding. Eight fields with 512 padding give 68 + 384 + 1 +
    // 512 = 965.
    const std::uint32_t header_length = 68 + 48 * std::uint32_t(fields.size()) + 1 + padding;
    byte_image img;
    img.put_u8(0, version);
    // Little-endian header fields: record count at 4, header length at 8, record length at 10.
    img.put(4, le32(std::uint32_t(records.size())));
    img.put(8, le16(std::uint16_t(header_length)));
    img.put(10, le16(record_length));
    // The language driver name occupies offsets 32 to 63.
    img.put(32, driver);
    std::uint64_t at = 68;
    for (const field7& f : fields) {
        // Within a descriptor the name starts at 0, the type letter sits at 32, the length at 33
        // and the decimals at 34; the other bytes of the 48 are not written.
        img.put(at, f.name);
        img.put_u8(at + 32, std::uint8_t(f.type));
        img.put_u8(at + 33, f.length);
        img.put_u8(at + 34, f.decimals);
        at += 48;
    }
    // The terminator follows the last descriptor directly; records then start at header_length,
    // past any padding.
    img.put_u8(at, 0x0D);
    at = header_length;
    for (const std::string& r : records) {
        // Each record must already be exactly record_length bytes, flag included.
        if (r.size() != record_length) throw std::logic_error("record of the wrong length");
        img.put(at, r);
        at += r.size();
    }
    // 0x1A follows the last record.
    img.put_u8(at, 0x1A);
    return img.bytes();
}

// Writes a built table into a temporary folder and opens it for reading, gathering each open
// warning's message so tests can check what was reported.
class dbase7_table_test : public ::testing::Test {
protected:
    std::unique_ptr<dbf_recordset> open(const std::string& table, const std::string& name = "t7.dbf") {
        tbm_test::write_file(dir.file(name), table);
        // The callback appends, so warnings accumulate over every open within one test.
        return std::make_unique<dbf_recordset>(dir.file(name), udb_open_read,
                                               [this](const std::string&, const tk_exception& e) {
                                                   warnings.push_back(e.message);
                                               });
    }
    tbm_test::temp_folder dir;
    std::vector<std::string> warnings;
};

const std::string long_name = "A_NAME_OF_THIRTY_ONE_CHARACTERS";  // the longest a descriptor holds

// Record length is 1 + 10 + 8 + 8 + 4 + 4 + 10 + 10 + 8 = 63. The first record fills every field;
// the second is deleted, stores 2 in the + field and leaves the rest all zero or blank.
TEST_F(dbase7_table_test, long_names_types_and_values_with_binary_memos) {
    const std::vector<field7> fields = {
        {long_name, 'C', 10}, {"Stamp", '@', 8}, {"Amount", 'O', 8}, {"Item ID", '+', 4},
        {"Qty", 'I', 4},      {"Picture", 'B', 10}, {"Notes", 'M', 10}, {"Price", 'N', 8, 2}};
    const std::vector<std::string> records = {
        " first     " + be_double(ms_1970 + 3723000.0) + be64(0x400FFFFFFFFFFFFFull) + be32(0x80000001u) +
            be32(0x7FFFFFFFu) + "         1" + "         2" + "   12.50",
        "*          " + std::string(8, '\0') + std::string(8, '\0') + be32(0x80000002u) + std::string(4, '\0') +
            "          " + "          " + "        ",
    };
    // 512 bytes after the terminator, as the corpus's dBase 7 tables keep, must not count as fields.
    const std::string table = dbase7_table(dbf_ver_dbase7_memo, "DBWINUS0", fields, records, 512);
    // Memo 1 is six bytes of binary with an embedded zero and memo 2 is text; the first record's B
    // and M fields point at blocks 1 and 2.
    tbm_test::dbt4_memo_builder memo(64);
    memo.memo(1, std::string("\x89PNG\0\x01", 6)).memo(2, "text memo").next_free(3);
    // Named t7.dbt beside t7.dbf so the table finds it as its companion.
    memo.write(dir.file("t7.dbt"));
    const auto rs = open(table);

    const udb_schema& s = rs->schema();
    ASSERT_EQ(s.size(), fields.size());
    // B and M report size 0; N 8,2 reports flags 8 * 256 + 2 = 2050, length above decimals; @
    // carries kind_date_time.
    struct {
        const char* name;
        ole_vartype kind;
        std::uint32_t size;
        std::int32_t flags;
    } const want[] = {{long_name.c_str(), VT_BSTR, 10, 0}, {"Stamp", VT_DATE, 8, ole_date::kind_date_time},
                      {"Amount", VT_R8, 8, 0},           {"Item ID", VT_I4, 4, 0},
                      {"Qty", VT_I4, 4, 0},              {"Picture", VT_BLOB, 0, 0},
                      {"Notes", VT_BSTR, 0, 0},          {"Price", VT_DECIMAL, 8, 8 * 256 + 2}};
    for (std::size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].name, want[i].name);
        EXPECT_EQ(s[i].vartype, want[i].kind);
        EXPECT_EQ(s[i].size, want[i].size);
        EXPECT_EQ(s[i].flags, want[i].flags);
        // Not even the + field is reported as auto-increment.
        EXPECT_FALSE(s[i].b_auto_increment);
    }

    ASSERT_EQ(rs->get_record_count(), 2u);
    udb_record* r = rs->get_item();
    EXPECT_FALSE(r->is_deleted());
    // The 31-character name comes back whole.
    EXPECT_EQ((*r)[0].name, long_name);
    // Text is trimmed, the binary memo shows as hex with its zero byte kept, and 12.50 reads back
    // as 12.5.
    const char* first[] = {"first", "1970-01-01 01:02:03", "-1.000000000000000e+000", "1", "-1",
                           "0x89504E470001", "text memo", "12.5"};
    for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ((*r)[i].to_string(), first[i]) << i;
    EXPECT_EQ((*r)[5].get_vartype(), VT_UI1_ARRAY);

    rs->move_next();
    r = rs->get_item();
    EXPECT_TRUE(r->is_deleted());
    EXPECT_EQ((*r)[3].to_string(), "2");
    for (const std::size_t i : {1, 2, 4, 5, 6, 7}) EXPECT_EQ((*r)[i].get_vartype(), VT_EMPTY) << i;
    // No warning: the memo file was found and the 512 padding bytes were not taken for
    // descriptors.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(dbase7_table_test, memo_file_only_for_0x8C_and_code_page_from_the_driver_name) {
    // Record layout: flag, the memo block number "         1", then abcd.
    const std::vector<field7> fields = {{"Notes", 'M', 10}, {"Name", 'C', 4}};
    const std::vector<std::string> records = {"          1abcd"};

    // 0x04 has no memo file, whatever its fields say: none is looked for.
    const auto plain = open(dbase7_table(dbf_ver_dbase7, "DB866RU0", fields, records), "plain.dbf");
    EXPECT_EQ(plain->memo_file(), nullptr);
    EXPECT_TRUE(warnings.empty());
    // The driver name is kept as stored, and dbf_detect_code_page takes code page 866 from it.
    EXPECT_EQ(plain->driver_name(), "DB866RU0");
    const dbf_code_page cp = dbf_detect_code_page(*plain);
    EXPECT_EQ(cp.name, tk_code_page_name("866").value_or("?"));
    EXPECT_EQ(cp.source, dbf_code_page_source::language_driver);

    // 0x8C without its memo file: reported, and the table still reads.
    const auto memo = open(dbase7_table(dbf_ver_dbase7_memo, "DBWINUS0", fields, records), "memo.dbf");
    EXPECT_EQ(memo->memo_file(), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Memo file not found");
    udb_record* r = memo->get_item();
    // The memo field reads as no value while the character field still reads.
    EXPECT_EQ((*r)[0].get_vartype(), VT_EMPTY);
    EXPECT_EQ((*r)[1].to_string(), "abcd");
    // DBWINUS0 names no code page, so detection falls back to the default.
    EXPECT_EQ(dbf_detect_code_page(*memo).source, dbf_code_page_source::default_page);
}

TEST_F(dbase7_table_test, the_header_length_bounds_the_field_list) {
    // The header length leaves room for one descriptor of two and the records start there: only
    // the first field is read, however many descriptors the bytes seem to hold.
    const std::vector<field7> fields = {{"A", 'I', 4}, {"B", 'O', 8}};
    const std::string record = " " + be32(0x80000005u) + be64(0x8000000000000000ull);
    std::string table = dbase7_table(dbf_ver_dbase7, "", fields, {record});
    // 116 bytes: the fixed 68 plus one descriptor, leaving no room for the second or the
    // terminator.
    const std::uint16_t short_header = 68 + 48;
    // Overwrites the little-endian header length at offset 8.
    std::memcpy(&table[8], le16(short_header).data(), 2);
    // Moves the record to offset 116, where the header now says records begin, over the second
    // descriptor's bytes.
    table.replace(short_header, record.size(), record);
    const auto rs = open(table);
    ASSERT_EQ(rs->schema().size(), 1u);
    EXPECT_EQ(rs->schema()[0].name, "A");
    // An empty driver name reads back empty.
    EXPECT_TRUE(rs->driver_name().empty());
    udb_record* r = rs->get_item();
    EXPECT_EQ((*r)[0].to_string(), "5");
}

TEST_F(dbase7_table_test, appended_records_take_the_dbase7_storage_forms) {
    // Record length 1 + 8 + 8 + 4 + 4 + 4 = 29, which is how many bytes the check below takes.
    const std::vector<field7> fields = {{"Stamp", '@', 8}, {"Amount", 'O', 8}, {"Counter", '+', 4},
                                        {"Qty", 'I', 4},   {"Name", 'C', 4}};
    const std::string path = dir.file("append.dbf");
    tbm_test::write_file(path, dbase7_table(dbf_ver_dbase7, "", fields, {}));
    // Every field gets the same name F, so values reach the table's fields by position.
    const auto record = [](std::vector<ole_variant> values) {
        udb_record r;
        for (auto& v : values) r.add_field(std::make_unique<udb_field>("F", 0u, std::move(v)));
        return r;
    };
    {
        dbf_recordset rs(path, udb_open_append);
        rs.append_record(record({ole_variant(ole_make_systemtime(2020, 2, 20, 20, 20, 20)), ole_variant(-199.99),
                                 ole_variant(7), ole_variant(-5000000), ole_variant("abc")}));
        // Year 1, January 1 is day 1; 0 and 0.0 must read back as values, not as the all-zero
        // no-value form; 2147483647 is the largest value the 4-byte form holds.
        rs.append_record(record({ole_variant(ole_make_systemtime(1, 1, 1)), ole_variant(0.0), ole_variant(0),
                                 ole_variant(2147483647), ole_variant()}));
        // All values empty: the third row must read back with no values.
        rs.append_record(record({ole_variant(), ole_variant(), ole_variant(), ole_variant(), ole_variant()}));
    }
    // The stored bytes are those the format's own writers make (the corpus's forms).
    const std::vector<std::uint8_t> bytes = tbm_test::read_file(path);
    // Offset of the first record: 68 + 48 * 5 + 1 = 309, with no padding.
    const std::size_t first = 68 + 48 * fields.size() + 1;
    const std::string stored(bytes.begin() + std::ptrdiff_t(first), bytes.begin() + std::ptrdiff_t(first + 29));
    // 2020-02-20 is day 18312 after 1970-01-01 and 20:20:20 is 73220000 ms. -199.99 is negative,
    // so every bit of its pattern is flipped. 7 becomes 0x80000007; -5000000 is 0xFFB3B4C0, which
    // with its sign bit flipped is 0x7FB3B4C0. The name is space-padded to 4.
    const std::string want = " " + be_double(62135683200000.0 + 18312.0 * ms_day + 73220000.0) +
                             be64(~0xC068FFAE147AE148ull) + be32(0x80000007u) + be32(0x7FB3B4C0u) + "abc ";
    EXPECT_EQ(stored, want);

    dbf_recordset rs(path, udb_open_read);
    std::vector<std::string> rows;
    for (; !rs.is_eof(); rs.move_next()) {
        udb_record* r = rs.get_item();
        std::string line;
        for (std::size_t i = 0; i < r->size(); ++i)
            line += (i ? "|" : "") + ((*r)[i].is_empty() ? std::string("-") : (*r)[i].to_string());
        rows.push_back(line);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "2020-02-20 20:20:20|-1.999900000000000e+002|7|-5000000|abc",
                        "0001-01-01|0.000000000000000e+000|0|2147483647|",
                        "-|-|-|-|",
                    }));
}

}  // namespace
