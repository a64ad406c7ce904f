/*
 * Tests of the MySQL helpers that turn value kinds into column types, values into SQL literals and
 * defaults, names into quoted identifiers, and result cells back into values. Most tests walk a
 * table of cases and print the failing case beside the expectation. `column` and `bytes` build the
 * field descriptions and binary values the cases use. Both the returning and the appending form of
 * a writer are checked against the same literal, so the two must agree byte for byte.
 */
#include "mysql/sql_util.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "sql_test_engine.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_custom_conversion.h"

namespace {

using namespace std::string_literals;

// Builds a field named "c" whose size defaults to 10, so text and blob cases stay in the VARCHAR
// and TINYBLOB range unless a case asks for more.
t_ftd column(ole_vartype kind, bool b_not_null = false, ole_variant default_value = ole_variant(),
             std::uint32_t size = 10, std::int32_t flags = 0) {
    return t_ftd(size, "c", kind, b_not_null, false, std::move(default_value), flags);
}

// Wraps raw bytes so that the value is a byte array; such values are written as hexadecimal
// literals (0x4142), not as quoted text.
ole_variant bytes(std::vector<std::uint8_t> data) { return ole_variant(data); }

// Texts map by size: 1 to 255 gives VARCHAR(n), up to 65535 TEXT, up to 16777215 MEDIUMTEXT, and
// anything larger, or a size of 0, LONGTEXT. Blobs follow the same steps with TINYBLOB at 255. For
// dates the flags choose among CHAR(19), DATETIME, DATE and TIME, and for decimals they decide
// between DECIMAL and DOUBLE.
TEST(get_native_type, maps_every_kind_size_and_detail) {
    struct type_case {
        ole_vartype kind;
        std::uint32_t size;
        std::int32_t flags;
        const char* type;
    };
    const type_case cases[] = {
        {VT_I1, 0, 0, "TINYINT"},
        {VT_UI1, 0, 0, "TINYINT UNSIGNED"},
        {VT_I2, 0, 0, "SMALLINT"},
        {VT_UI2, 0, 0, "SMALLINT UNSIGNED"},
        {VT_I4, 0, 0, "INT"},
        {VT_INT, 0, 0, "INT"},
        {VT_UI4, 0, 0, "INT UNSIGNED"},
        {VT_UINT, 0, 0, "INT UNSIGNED"},
        {VT_I8, 0, 0, "BIGINT"},
        {VT_UI8, 0, 0, "BIGINT UNSIGNED"},
        {VT_BOOL, 1, 0, "BIT"},
        {VT_R4, 0, 0, "FLOAT"},
        {VT_R8, 0, 0, "DOUBLE"},
        {VT_CY, 0, 0, "DECIMAL(19,4)"},
        {VT_DECIMAL, 0, 2562, "DECIMAL(10,2)"},
        {VT_DECIMAL, 0, 2, "DOUBLE"},
        {VT_DATE, 0, 0, "CHAR(19)"},
        {VT_DATE, 0, 1, "DATETIME"},
        {VT_DATE, 0, 2, "DATE"},
        {VT_DATE, 0, 3, "TIME"},
        {VT_BSTR, 1, 0, "VARCHAR(1)"},
        {VT_BSTR, 255, 0, "VARCHAR(255)"},
        {VT_BSTR, 256, 0, "TEXT"},
        {VT_BSTR, 65535, 0, "TEXT"},
        {VT_BSTR, 65536, 0, "MEDIUMTEXT"},
        {VT_BSTR, 16777215, 0, "MEDIUMTEXT"},
        {VT_BSTR, 16777216, 0, "LONGTEXT"},
        {VT_BSTR, 0, 0, "LONGTEXT"},
        {VT_BLOB, 255, 0, "TINYBLOB"},
        {VT_BLOB, 256, 0, "BLOB"},
        {VT_BLOB, 65536, 0, "MEDIUMBLOB"},
        {VT_BLOB, 0, 0, "LONGBLOB"},
    };
    for (const type_case& c : cases)
        EXPECT_EQ(get_native_type(c.kind, c.size, c.flags), c.type) << c.kind << "/" << c.size << "/" << c.flags;
}

// A kind that has no column, or a date flag beyond the four that are mapped (4 here), throws
// tk_mail_assertion instead of producing a type.
TEST(get_native_type, kinds_without_a_column_type_are_internal_errors) {
    for (ole_vartype kind : {VT_EMPTY, VT_NULL, VT_BLOB_OBJECT, VT_UI1_ARRAY, ole_vartype{9}})
        EXPECT_THROW(get_native_type(kind, 10, 0), tk_mail_assertion) << kind;
    EXPECT_THROW(get_native_type(VT_DATE, 8, 4), tk_mail_assertion);
}

// Numbers are written bare and texts in single quotes, with six bytes escaped. An empty text
// becomes a pair of double quotes whatever its kind. Bytes of the upper half pass through
// unchanged.
TEST(to_mysql_str, escapes_and_quotes_by_kind) {
    struct literal_case {
        std::string text;
        ole_vartype kind;
        std::string literal;
    };
    const literal_case cases[] = {
        {"", VT_I4, "\"\""},
        {"", VT_BSTR, "\"\""},
        {"", VT_BLOB, "\"\""},
        {"42", VT_I4, "42"},
        {"O'Neil\\x", VT_BSTR, "'O\\'Neil\\\\x'"},
        {"C:\\temp", VT_BSTR, "'C:\\\\temp'"},
        // Only the backslash, the quote, the zero byte, Ctrl-Z, CR and LF are escaped.
        {"a\0b"s, VT_BSTR, "'a\\0b'"},
        {"end\x1Amore", VT_BSTR, "'end\\Zmore'"},
        {"say \"hi\"\r\n\t", VT_BSTR, "'say \"hi\"\\r\\n\t'"},
        {"\n\\\n", VT_BSTR, "'\\n\\\\\\n'"},
        {"caf\xC3\xA9 \xE9", VT_BSTR, "'caf\xC3\xA9 \xE9'"},
        // Dates leave in the canonical form; an unreadable one as an empty quoted text.
        {"2005-03-01", VT_DATE, "'2005-03-01'"},
        {"2005-03-01 14:30:00", VT_DATE, "'2005-03-01 14:30:00'"},
        {"not a date", VT_DATE, "''"},
        // Binary texts: hexadecimal and decimal numbers bare, anything else quoted.
        {"0x4142", VT_BLOB, "0x4142"},
        {"0X4a", VT_UI1_ARRAY, "0X4a"},
        {"12", VT_BLOB, "12"},
        {"0x41G2", VT_BLOB, "'0x41G2'"},
        {"1x41", VT_BLOB, "'1x41'"},
        {"1a", VT_BLOB_OBJECT, "'1a'"},
        {"7", VT_BLOB, "'7'"},
        {"binary value guid={00112233-4455-6677-8899-AABBCCDDEEFF}", VT_BLOB, "0x00112233445566778899AABBCCDDEEFF"},
        // What stands where the digits belong is written bare only when it is digits.
        {"binary value guid={0011'); DROP TABLE t; -- 677-8899-AABBCCDDEEFF}", VT_BLOB,
         "'binary value guid={0011\\'); DROP TABLE t; -- 677-8899-AABBCCDDEEFF}'"},
        // A quoted binary text is escaped too: a quote in it must not end the literal.
        {"it's", VT_BLOB, "'it\\'s'"},
        {"'", VT_BLOB, "'\\''"},
    };
    // Each case is checked twice: once as the returned string, and once appended after a "x, "
    // prefix, which must survive untouched.
    for (const literal_case& c : cases) {
        EXPECT_EQ(to_mysql_str(c.text, c.kind), c.literal) << c.text;
        std::string out = "x, ";
        append_mysql_str(out, c.text, c.kind);
        EXPECT_EQ(out, "x, " + c.literal);
    }
}

// For each of the six escaped bytes, every one of the 20 positions is tried. For example, '\n' at
// 3 must give ' plus aaa plus \n plus 16 a's plus the two upper-half bytes and the closing quote.
TEST(to_mysql_str, escapes_a_byte_wherever_it_stands_in_a_long_text) {
    // Runs of plain text are copied whole around each escape: every position counts.
    const std::pair<char, std::string> escapes[] = {
        {'\\', "\\\\"}, {'\'', "\\'"}, {'\0', "\\0"}, {'\x1A', "\\Z"}, {'\r', "\\r"}, {'\n', "\\n"}};
    for (const auto& [byte, escape] : escapes) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'a');
            text[at] = byte;
            text += "\xE9\x80";  // bytes of the upper half pass unchanged
            const std::string expected = "'" + std::string(at, 'a') + escape + std::string(19 - at, 'a') + "\xE9\x80'";
            EXPECT_EQ(to_mysql_str(text, VT_BSTR), expected) << "byte " << int(byte) << " at " << at;
        }
    }
}

// The expected result comes from a plain per-byte reference escaper, so any difference in the
// word-wise scan shows up as a mismatch.
TEST(to_mysql_str, word_scans_escape_exactly_the_bytes_a_byte_loop_escapes) {
    // The escape scan tests eight bytes at a time; bytes close to the escaped ones (other control
    // bytes, a tab beside a quote, the upper half) must pass unchanged and every escape be found.
    const auto escaped_by_bytes = [](const std::string& text) {
        // Reference escaper: it escapes one byte at a time, with the same six escapes, and copies
        // every other byte as it is.
        std::string out = "'";
        for (const char c : text) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '\'': out += "\\'"; break;
                case '\0': out += "\\0"; break;
                case '\x1A': out += "\\Z"; break;
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                default: out += c;
            }
        }
        return out + "'";
    };
    const char neighbours[] = {'\t', '\x01', '\x1B', '\x1F', ' ', '&', '(', '[', ']', '\x7F', '\x80', '\xDC', '\xFF'};
    const char escaped[] = {'\\', '\'', '\0', '\x1A', '\r', '\n'};
    std::vector<std::string> texts;
    for (const char n : neighbours) {
        // A length of 17 covers two full eight-byte words plus one tail byte, so each word and the
        // tail are tested both clean and with escapes.
        texts.emplace_back(17, n);  // a clean text of control and upper-half bytes
        for (const char e : escaped) {
            for (std::size_t at = 0; at < 17; ++at) {
                std::string s(17, n);
                s[at] = e;
                // A second escape two bytes later puts two escapes in the same word. Near the end
                // of the text the second one is left out so that it stays in range.
                if (at + 2 < s.size()) s[at + 2] = e;  // two in one word
                texts.push_back(s);
            }
        }
    }
    constexpr char mixed[] = "it's a \\ path\r\nwith\0zero\x1A";
    // Subtracting one drops the literal's own terminating zero but keeps the zero byte inside the
    // text; building from a bare char pointer would stop at that inner zero.
    texts.push_back(std::string(mixed, sizeof mixed - 1));
    for (const std::string& text : texts)
        EXPECT_EQ(to_mysql_str(text, VT_BSTR), escaped_by_bytes(text)) << testing::PrintToString(text);
}

// An empty or null value is written as NULL unless the field is not-null. A not-null field then
// takes its default's literal (the text "2005-3-1" comes out as '2005-03-01'), or "\"\"" when it
// has no default. NaN and infinities become NULL. A currency of 125000 gives 12.5, since OLE
// currency keeps four decimal places.
TEST(get_fld_append_str, writes_each_value_kind_with_the_null_rule) {
    ole_decimal dec;
    // Without a successful parse the decimal case would test nothing, so the whole test stops here
    // instead.
    ASSERT_TRUE(ole_decimal_from_string("-123.450", dec));
    struct field_case {
        const char* what;
        ole_variant value;
        t_ftd ftd;
        std::string literal;
    };
    const field_case cases[] = {
        {"i4", ole_variant(42), column(VT_I4), "42"},
        {"negative i8", ole_variant(-9000000000LL), column(VT_I8), "-9000000000"},
        {"r8", ole_variant(1.5), column(VT_R8), "1.500000000000000e+000"},
        {"cy", ole_variant(ole_currency{125000}), column(VT_CY), "12.5"},
        {"decimal", ole_variant(dec), column(VT_DECIMAL), "-123.45"},
        {"bool true", ole_variant(true), column(VT_BOOL), "1"},
        {"bool false", ole_variant(false), column(VT_BOOL), "0"},
        {"text with quote", ole_variant("It's"), column(VT_BSTR), "'It\\'s'"},
        {"empty text", ole_variant(""), column(VT_BSTR), "\"\""},
        {"empty text, not null", ole_variant(""), column(VT_BSTR, true), "\"\""},
        // A text value keeps every byte: a zero byte inside it is written escaped, not cut.
        {"text with zero", ole_variant(std::string_view("ab\0cd", 5)), column(VT_BSTR), "'ab\\0cd'"},
        {"text with ctrl-z", ole_variant("a\x1A"), column(VT_BSTR), "'a\\Z'"},
        {"not a number", ole_variant(std::numeric_limits<double>::quiet_NaN()), column(VT_R8), "NULL"},
        {"infinity", ole_variant(-std::numeric_limits<double>::infinity()), column(VT_R8), "NULL"},
        {"float infinity", ole_variant(std::numeric_limits<float>::infinity()), column(VT_R4), "NULL"},
        {"date", ole_variant(ole_make_systemtime(2005, 3, 1)), column(VT_DATE), "'2005-03-01'"},
        {"date time", ole_variant(ole_make_systemtime(2005, 3, 1, 14, 30, 0)), column(VT_DATE),
         "'2005-03-01 14:30:00'"},
        {"byte array", bytes({0x41, 0x42}), column(VT_BLOB), "0x4142"},
        {"byte array with zero", bytes({0x00, 0x1A, 0x27}), column(VT_BLOB), "0x001A27"},
        // An empty byte array is a value (a binary field of length 0), unlike an absent one.
        {"empty byte array", bytes({}), column(VT_BLOB), "\"\""},
        {"empty byte array, not null", bytes({}), column(VT_BLOB, true), "\"\""},
        {"empty", ole_variant(), column(VT_I4), "NULL"},
        {"null", ole_variant::make_null(), column(VT_BSTR), "NULL"},
        {"empty, not null i4 default 0", ole_variant(), column(VT_I4, true, ole_variant(0)), "0"},
        {"empty, not null i4 default 7", ole_variant(), column(VT_I4, true, ole_variant(7)), "7"},
        {"empty, not null i4 no default", ole_variant(), column(VT_I4, true), "\"\""},
        {"empty, not null text no default", ole_variant(), column(VT_BSTR, true), "\"\""},
        {"empty, not null text default", ole_variant(), column(VT_BSTR, true, ole_variant("n/a")), "'n/a'"},
        {"empty, not null date default", ole_variant(), column(VT_DATE, true, ole_variant("2005-3-1")),
         "'2005-03-01'"},
    };
    for (const field_case& c : cases)
        EXPECT_EQ(get_fld_append_str(c.value, c.ftd), c.literal) << c.what;
}

// The dates include impossible ones (February 30, month 13 with hour 25), all-zero fields and a
// two-digit year. The direct date path must match the literal of the date's text even for these.
TEST(to_mysql_literal, a_date_value_gives_the_literal_of_its_text) {
    // Date values take a shortcut past the parse of their own text; the result must not differ.
    const ole_systemtime records[] = {
        ole_make_systemtime(2005, 3, 1),         ole_make_systemtime(2005, 3, 1, 14, 30, 0),
        ole_make_systemtime(0, 0, 0, 12, 5, 9),  ole_make_systemtime(0, 0, 0),
        ole_make_systemtime(99, 12, 31, 23, 59, 59), ole_make_systemtime(9999, 12, 31),
        ole_make_systemtime(2004, 2, 30),        ole_make_systemtime(2005, 13, 1, 25, 0, 0),
    };
    for (const ole_systemtime& st : records) {
        const ole_variant value(st);
        EXPECT_EQ(to_mysql_literal(value), to_mysql_str(value.to_string(), value.get_vt())) << value.to_string();
    }
}

// The statement already ends in "\"\"", yet a decimal that prints as nothing still becomes NULL.
// This shows the empty check looks only at the newly appended bytes.
TEST(get_fld_append_str, appends_to_a_statement_under_construction) {
    // The null rule looks only at what this value added, not at the statement before it.
    std::string statement = "VALUES(\"\"";
    append_fld_str(statement, ole_variant::make_decimal_text(""), column(VT_DECIMAL));  // prints as nothing
    statement += ", ";
    append_fld_str(statement, ole_variant(""), column(VT_BSTR));
    statement += ", ";
    append_fld_str(statement, ole_variant(3), column(VT_I4));
    EXPECT_EQ(statement, "VALUES(\"\"NULL, \"\", 3");

    std::string literal = "[";
    // append_mysql_literal adds no separator. A float is written with six fractional digits
    // (2.000000e+000), while doubles elsewhere get fifteen.
    append_mysql_literal(literal, ole_variant("x"));
    append_mysql_literal(literal, ole_variant(2.0f));
    EXPECT_EQ(literal, "['x'2.000000e+000");
}

// A conversion rule that claims bool values and bool fields: values become 'T' or 'F', and the
// column becomes an ENUM of those two.
class tag_bool_rule : public udb_custom_rule {
public:
    bool is_acceptable2(const ole_variant& value) override { return value.get_vt() == VT_BOOL; }
    bool is_acceptable1(const t_ftd& ftd) override { return ftd.vartype == VT_BOOL; }
    std::string handle2(const ole_variant& value) override { return value.to_bool() ? "'T'" : "'F'"; }
    std::string handle1(const t_ftd&) override { return "ENUM('T','F')"; }
};

// The registry is never passed to get_fld_append_str, yet its rule decides both bool cases,
// including the not-null one. An int value, which the rule does not accept, still gets the plain
// literal 5.
TEST(get_fld_append_str, a_custom_rule_takes_over_the_values_it_accepts) {
    udb_custom_conversion registry;
    registry.add_rule(std::make_unique<tag_bool_rule>());
    EXPECT_EQ(get_fld_append_str(ole_variant(true), column(VT_BOOL)), "'T'");
    EXPECT_EQ(get_fld_append_str(ole_variant(false), column(VT_BOOL, true)), "'F'");
    EXPECT_EQ(get_fld_append_str(ole_variant(5), column(VT_I4)), "5");
}

// A default survives only if its text reads back unchanged. For an int, "12" is kept, but "007",
// "+5" and "1.0" are dropped. The r8 text "-0,0" is kept with its comma. Defaults of i8, ui8 and
// blob fields are always dropped. Dates come out in double quotes, while texts get single quotes
// and escapes.
TEST(make_mysql_def_val, keeps_only_defaults_that_read_back_as_themselves) {
    struct default_case {
        const char* what;
        t_ftd ftd;
        std::string text;
    };
    const default_case cases[] = {
        {"no default", column(VT_I4), ""},
        {"i4 -5", column(VT_I4, false, ole_variant(-5)), "-5"},
        {"i4 12 as text", column(VT_I4, false, ole_variant("12")), "12"},
        {"i4 007", column(VT_I4, false, ole_variant("007")), ""},
        {"i4 +5", column(VT_I4, false, ole_variant("+5")), ""},
        {"i4 1.0", column(VT_I4, false, ole_variant("1.0")), ""},
        {"i4 abc", column(VT_I4, false, ole_variant("abc")), ""},
        {"bool", column(VT_BOOL, false, ole_variant(true)), "1"},
        {"r8 0.0", column(VT_R8, false, ole_variant(0.0)), "0.000000000000000e+000"},
        {"r8 2.5", column(VT_R8, false, ole_variant(2.5)), "2.500000000000000e+000"},
        {"r8 text 0", column(VT_R8, false, ole_variant("0")), "0"},
        {"r8 text -0,0", column(VT_R8, false, ole_variant("-0,0")), "-0,0"},
        {"r8 abc", column(VT_R8, false, ole_variant("abc")), ""},
        {"cy", column(VT_CY, false, ole_variant(ole_currency{15000})), "1.5"},
        {"date", column(VT_DATE, false, ole_variant(ole_make_systemtime(2005, 3, 1))), "\"2005-03-01\""},
        {"date junk", column(VT_DATE, false, ole_variant("junk")), ""},
        {"text", column(VT_BSTR, false, ole_variant("none")), "'none'"},
        {"text with quote", column(VT_BSTR, false, ole_variant("O'Neil")), "'O\\'Neil'"},
        {"ui8", column(VT_UI8, false, ole_variant(5ULL)), ""},
        {"i8", column(VT_I8, false, ole_variant(5LL)), ""},
        {"blob", column(VT_BLOB, false, ole_variant("0x41")), ""},
    };
    for (const default_case& c : cases)
        EXPECT_EQ(make_mysql_def_val(c.ftd), c.text) << c.what;
}

// Below 3.23.6 names are returned bare. From 3.23.6 on they are backquoted, and a backquote inside
// a name is doubled so it cannot close the quoting early.
TEST(sql_quote_name, backquotes_from_3_23_6_and_doubles_a_backquote) {
    EXPECT_EQ(sql_quote_name("order", sql_test::v3_23_5), "order");
    EXPECT_EQ(sql_quote_name("order", sql_test::v3_23_6), "`order`");
    EXPECT_EQ(sql_quote_name("my table", sql_test::v10_11_0), "`my table`");
    EXPECT_EQ(sql_quote_name("a`; DROP DATABASE x; `", sql_test::v3_23_6), "`a``; DROP DATABASE x; ```");
    EXPECT_EQ(sql_quote_name("", sql_test::v3_23_6), "``");
}

// Adding flag 32 turns each integer kind into its unsigned kind (1 gives VT_I1, 1 with 32 gives
// VT_UI1). The codes listed as blob come back as VT_BLOB.
TEST(vartype_from_mysql, maps_result_columns_to_value_kinds) {
    struct reverse_case {
        unsigned int type;
        unsigned int flags;
        ole_vartype kind;
    };
    const reverse_case cases[] = {
        {0, 0, VT_DECIMAL},   {1, 0, VT_I1},        {1, 32, VT_UI1},     {2, 0, VT_I2},      {2, 32, VT_UI2},
        {3, 0, VT_I4},        {3, 32, VT_UI4},      {4, 0, VT_R4},       {5, 0, VT_R8},      {6, 0, VT_BSTR},
        {7, 0, VT_DATE},      {8, 0, VT_I8},        {8, 32, VT_UI8},     {9, 32, VT_I4},     {10, 0, VT_DATE},
        {11, 0, VT_DATE},     {12, 0, VT_DATE},     {13, 32, VT_UI2},    {14, 0, VT_BSTR},   {247, 0, VT_BSTR},
        {248, 0, VT_BSTR},    {249, 128, VT_BLOB},  {250, 0, VT_BLOB},   {251, 0, VT_BLOB},  {252, 128, VT_BLOB},
        {253, 0, VT_BSTR},    {254, 0, VT_BSTR},    {255, 0, VT_BSTR},   {246, 0, VT_BSTR},
    };
    for (const reverse_case& c : cases)
        EXPECT_EQ(vartype_from_mysql(c.type, c.flags), c.kind) << c.type << "/" << c.flags;
}

// A null cell pointer gives VT_NULL whatever the column kind. The unsigned flag lets the largest
// 64-bit value come back as VT_UI8 without overflow.
TEST(get_variant, reads_cells_by_column_kind) {
    EXPECT_EQ(get_variant(sql_type_long, 0, 0, nullptr).get_vt(), VT_NULL);

    const ole_variant number = get_variant(sql_type_long, 2, 0, "42");
    ASSERT_EQ(number.get_vt(), VT_I4);
    EXPECT_EQ(number.get_i4(), 42);

    const ole_variant big = get_variant(sql_type_longlong, 20, sql_flag_unsigned, "18446744073709551615");
    ASSERT_EQ(big.get_vt(), VT_UI8);
    EXPECT_EQ(big.get_ui8(), 18446744073709551615ULL);

    const ole_variant date = get_variant(sql_type_date, 10, 0, "2005-03-01");
    ASSERT_EQ(date.get_vt(), VT_DATE);
    EXPECT_EQ(date.to_string(), "2005-03-01");

    // With the binary flag the cell keeps all 3 bytes, including the zero. Without it the cell is
    // read as text and stops at the zero, leaving "A".
    const char cell[] = {'A', '\0', 'B'};
    const ole_variant binary = get_variant(sql_type_blob, 3, sql_flag_binary, cell);
    ASSERT_EQ(binary.get_vt(), VT_UI1_ARRAY);
    EXPECT_EQ(binary.get_binary(), std::string_view(cell, 3));

    const ole_variant text = get_variant(sql_type_blob, 3, 0, cell);
    ASSERT_EQ(text.get_vt(), VT_BSTR);
    EXPECT_EQ(text.get_string(), "A");
}

// Only double quotes, single quotes and backslashes get a backslash; % and _ pass through
// unescaped.
TEST(get_safe_name_for_dump, escapes_quotes_and_backslashes_only) {
    EXPECT_EQ(get_safe_name_for_dump("a\"b'c\\d%_e"), "a\\\"b\\'c\\\\d%_e");
    EXPECT_EQ(get_safe_name_for_dump("plain"), "plain");
}

}  // namespace
