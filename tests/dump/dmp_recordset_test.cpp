/*
 * Checks what the dump recordset writes for appended records. Each test points the fixture's
 * engine at a server version, creates a dump through `create_dump` with `rows_only` settings, and
 * creates one or more tables on the returned database. It then appends records built with `row()`,
 * one value per column, and reads the file only after the block holding the database and
 * recordsets has closed. The cases cover the literal written for each kind of value, the statement
 * form that follows version and line break, records refused part way leaving no text, and several
 * rows gathered into one statement up to `rows_per_statement` and `sql_statement_budget`.
 */
#include "dump/dmp_recordset.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmp_test_fixture.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_custom_conversion.h"
#include "values/ole_date.h"

namespace {

using namespace dmp_test;
using namespace std::string_literals;

// Settings under which a dump holds nothing but its INSERT lines.
dmp_settings rows_only(std::int32_t line_br = 1) {
    // Starting from `all_options` keeps the line break and `dmp_new_ver`; only the four flags
    // cleared here differ from a full dump.
    dmp_settings settings = all_options(line_br);
    settings.dmp_ins_com = false;
    settings.dmp_ins_db = false;
    settings.dmp_ins_tab = false;
    settings.dmp_loc_wri = false;
    return settings;
}

// Hour and minute default to 0. So `date(2005, 3, 1)` is midnight, and a column with flags 2
// prints it as '2005-03-01'. With flags 1 the same column adds the time, as in '2005-03-01
// 14:30:00'.
ole_variant date(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour = 0,
                 std::uint16_t minute = 0) {
    ole_systemtime st;
    st.year = year;
    st.month = month;
    st.day = day;
    st.hour = hour;
    st.minute = minute;
    return ole_variant(st);
}

TEST_F(dump_test, one_value_per_column_gives_its_literal) {
    struct value_case {
        const char* name;
        t_ftd column;
        ole_variant value;
        std::string literal;
    };
    // `column()` takes name, kind, size, NOT NULL, default and flags. Size 0 gives the memo and
    // byte columns. The currency case traces as 125000 / 10000 = 12.5. Both empty text and empty
    // bytes are expected as "" rather than ''.
    const value_case cases[] = {
        {"integer", column("c", VT_I4, 4), ole_variant(42), "42"},
        {"quote", column("c", VT_BSTR, 20), ole_variant("O'Hara"), R"('O\'Hara')"},
        {"backslash", column("c", VT_BSTR, 20), ole_variant(R"(C:\temp)"), R"('C:\\temp')"},
        // The client refuses a raw zero byte, and a Windows reader stops at Ctrl-Z.
        {"zero byte", column("c", VT_BSTR, 20), ole_variant("a\0b"s), R"('a\0b')"},
        {"Ctrl-Z", column("c", VT_BSTR, 20), ole_variant("a\x1a"s "b"), R"('a\Zb')"},
        // A CR would be dropped by the client reading the dump line by line: line breaks go
        // escaped, and the statement stays on one line.
        {"line breaks and double quotes", column("c", VT_BSTR, 20), ole_variant("a\r\n\"b\rc\n"s),
         "'a\\r\\n\"b\\rc\\n'"},
        {"code page bytes pass", column("c", VT_BSTR, 20), ole_variant("caf\xe9 \x80"s), "'caf\xe9 \x80'"},
        {"empty text", column("c", VT_BSTR, 20), ole_variant(""), R"("")"},
        {"memo text", column("c", VT_BSTR, 0), ole_variant(std::string(3000, 'm')), "'" + std::string(3000, 'm') + "'"},
        {"absent, nullable", column("c", VT_DATE, 8, false, ole_variant(), 2), ole_variant(), "NULL"},
        {"null, nullable", column("c", VT_I4, 4), ole_variant::make_null(), "NULL"},
        {"absent, NOT NULL default 0", column("c", VT_I4, 4, true, ole_variant(0)), ole_variant(), "0"},
        {"absent, NOT NULL text without default", column("c", VT_BSTR, 9, true), ole_variant(), R"("")"},
        {"date", column("c", VT_DATE, 8, false, ole_variant(), 2), date(2005, 3, 1), "'2005-03-01'"},
        {"date and time", column("c", VT_DATE, 8, false, ole_variant(), 1), date(2005, 3, 1, 14, 30),
         "'2005-03-01 14:30:00'"},
        {"decimal", column("c", VT_DECIMAL, 10, false, ole_variant(), 10 * 256 + 2),
         ole_variant::make_from_string("-1234.5", VT_DECIMAL), "-1234.5"},
        {"currency", column("c", VT_CY, 8), ole_variant(ole_currency{125000}), "12.5"},
        {"double", column("c", VT_R8, 8), ole_variant(1.5), "1.500000000000000e+000"},
        {"logical", column("c", VT_BOOL, 1), ole_variant(true), "1"},
        {"bytes", column("c", VT_BLOB, 0), ole_variant(std::vector<std::uint8_t>{0x41, 0x42}), "0x4142"},
        // Bytes of length 0 are a value, not an absent one.
        {"no bytes, nullable", column("c", VT_BLOB, 0), ole_variant(std::vector<std::uint8_t>{}), R"("")"},
    };
    // This version writes backquoted names, as the form test below shows for `v3_23_44` against
    // `old_version`.
    use_version(v3_23_44);
    const std::string file = path("values.sql");
    std::string expected;
    {
        // The database and every recordset are destroyed at the closing brace, before `text_of`
        // reads the file.
        const std::unique_ptr<udb_database> db = engine_->create_dump(file, rows_only());
        int n = 0;
        for (const value_case& c : cases) {
            udb_schema schema;
            schema.add_field(c.column);
            // Each case gets its own table (`t0`, `t1`, ...), so every expected line names the
            // table of its case.
            const std::string table = "t" + std::to_string(n++);
            const std::unique_ptr<udb_recordset> rs = db->create_table(table, schema, udb_indexes());
            rs->append_record(row(rs->schema(), {c.value}));
            // `rows_only()` defaults to `line_br` 1, which ends each statement in "\n" rather than
            // "\r\n".
            expected += "INSERT INTO `" + table + "` VALUES(" + c.literal + ");\n";
        }
    }
    // One file for all cases; on a mismatch, compare line by line to name the case.
    const std::string text = text_of(file);
    // Both texts are cut after each ");\n" in turn, so under `SCOPED_TRACE` a mismatch shows the
    // name of its case. The final whole-text comparison then catches text missing or left over
    // after the last case.
    std::size_t at_text = 0, at_expected = 0;
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t end_expected = expected.find(");\n", at_expected) + 3;
        const std::size_t end_text = text.find(");\n", at_text) + 3;
        EXPECT_EQ(text.substr(at_text, end_text - at_text), expected.substr(at_expected, end_expected - at_expected));
        at_text = end_text;
        at_expected = end_expected;
    }
    EXPECT_EQ(text, expected);
}

TEST_F(dump_test, a_record_is_one_statement_in_the_form_of_the_version) {
    struct form_case {
        std::uint32_t version;
        std::int32_t line_br;
        const char* line;
    };
    // `line_br` 0 gives "\r\n" and 1 gives "\n"; `old_version` writes the table name without
    // backquotes.
    const form_case cases[] = {
        {v3_23_44, 1, "INSERT INTO `people` VALUES(1, 'O\\'Hara', NULL);\n"},
        {v3_23_44, 0, "INSERT INTO `people` VALUES(1, 'O\\'Hara', NULL);\r\n"},
        {old_version, 1, "INSERT INTO people VALUES(1, 'O\\'Hara', NULL);\n"},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.line);
        use_version(c.version);
        const std::string file = path("form.sql");
        {
            const std::unique_ptr<udb_database> db = engine_->create_dump(file, rows_only(c.line_br));
            udb_schema schema;
            schema.add_field(column("ID", VT_I4, 4));
            schema.add_field(column("NAME", VT_BSTR, 20));
            schema.add_field(column("BORN", VT_DATE, 8, false, ole_variant(), 2));
            const std::unique_ptr<udb_recordset> rs = db->create_table("people", schema, udb_indexes());
            // The absent third value in a nullable date column is written as NULL.
            rs->append_record(row(rs->schema(), {ole_variant(1), ole_variant("O'Hara"), ole_variant()}));
            // Write-only: always at its end, with nothing to read.
            EXPECT_TRUE(rs->is_eof());
            EXPECT_EQ(rs->get_item(), nullptr);
            // `move_first` does not bring the appended record back: the recordset is still at its
            // end.
            rs->move_first();
            EXPECT_TRUE(rs->is_eof());
        }
        EXPECT_EQ(text_of(file), c.line);
    }
}

// Refuses one particular value by raising, as a failing literal would.
class refusing_rule : public udb_custom_rule {
public:
    // Only a value whose `to_string` is "13" takes this rule. `is_acceptable1` returns false, so
    // `handle1` is never reached through column acceptance.
    bool is_acceptable2(const ole_variant& value) override { return value.to_string() == "13"; }
    bool is_acceptable1(const t_ftd&) override { return false; }
    // The exception replaces a literal, so the whole record holding 13 is refused, not just that
    // value.
    std::string handle2(const ole_variant&) override { throw tk_exception("no literal for 13", tk_level_continuable); }
    std::string handle1(const t_ftd&) override { return {}; }
};

TEST_F(dump_test, a_record_that_fails_leaves_nothing_behind) {
    use_version(v3_23_44);
    const std::string file = path("fail.sql");
    {
        // The refusing rule is registered in this block before the dump is created. The record
        // ('b', 13) raises, and the file shows only the records with 12 and 14.
        udb_custom_conversion registry;
        registry.add_rule(std::make_unique<refusing_rule>());
        const std::unique_ptr<udb_database> db = engine_->create_dump(file, rows_only());
        udb_schema schema;
        schema.add_field(column("NAME", VT_BSTR, 10));
        schema.add_field(column("N", VT_I4, 4));
        const std::unique_ptr<udb_recordset> rs = db->create_table("t", schema, udb_indexes());
        rs->append_record(row(rs->schema(), {ole_variant("a"), ole_variant(12)}));
        // The value 'b' comes before the refused 13 in its record, yet no part of that record
        // reaches the file.
        EXPECT_THROW(rs->append_record(row(rs->schema(), {ole_variant("b"), ole_variant(13)})), tk_exception);
        rs->append_record(row(rs->schema(), {ole_variant("c"), ole_variant(14)}));
        // A record of another shape is the caller's fault, and writes nothing either.
        udb_record narrower;
        // This record is built without a schema and has a single field, one fewer than the table;
        // it raises `tk_mail_assertion`.
        narrower.add_field(std::make_unique<udb_field>("NAME", 10, ole_variant("d")));
        EXPECT_THROW(rs->append_record(narrower), tk_mail_assertion);
        // The copied schema plus X gives three values for a table of two columns.
        udb_schema wider = schema;
        wider.add_field(column("X", VT_I4, 4));
        EXPECT_THROW(rs->append_record(row(wider, {ole_variant("e"), ole_variant(1), ole_variant(2)})),
                     tk_mail_assertion);
    }
    EXPECT_EQ(text_of(file), "INSERT INTO `t` VALUES('a', 12);\nINSERT INTO `t` VALUES('c', 14);\n");
}

// Many rows per statement: a statement ends at its row count, or before a row that would take
// it past the byte budget; a row larger than the budget stands alone; a record whose value
// fails leaves nothing, and the rows around it keep their statement.
TEST_F(dump_test, rows_gather_up_to_their_count_and_the_byte_budget) {
    // 'a' plus one `half` still fits a statement, but a second `half` would pass the budget.
    // `over` alone is already larger than the budget.
    const std::string half(sql_statement_budget / 2, 'b');  // no two of them fit one statement
    const std::string over(sql_statement_budget + 10, 'o');
    struct value { std::string text; int n; };
    struct rows_case {
        const char* name;
        std::uint32_t rows;
        std::vector<value> values;
        std::string expected;
    };
    const std::string head = "INSERT INTO `t` VALUES";
    // Traced by count: with 2 rows per statement, 'a' is kept, 'b' is refused and 'c' completes
    // the first statement. 'd' and 'e' fill the second. By bytes: 'a' and the first `half` fit,
    // the second `half` starts a new statement, and 'c' joins it.
    const rows_case cases[] = {
        {"by count, past a failing record",
         2,
         {{"a", 12}, {"b", 13}, {"c", 14}, {"d", 15}, {"e", 16}},
         head + "('a', 12),('c', 14);\n" + head + "('d', 15),('e', 16);\n"},
        {"by bytes", 1000, {{"a", 1}, {half, 2}, {half, 3}, {"c", 4}},
         head + "('a', 1),('" + half + "', 2);\n" + head + "('" + half + "', 3),('c', 4);\n"},
        {"larger than the budget, alone", 1000, {{"a", 1}, {over, 2}, {"c", 3}},
         head + "('a', 1);\n" + head + "('" + over + "', 2);\n" + head + "('c', 3);\n"},
    };
    for (const rows_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_version(v10_11_0);
        // The row count is set on the engine before the dump is created for this case.
        engine_->rows_per_statement = c.rows;
        const std::string file = path("rows.sql");
        {
            udb_custom_conversion registry;
            registry.add_rule(std::make_unique<refusing_rule>());
            const std::unique_ptr<udb_database> db = engine_->create_dump(file, rows_only());
            udb_schema schema;
            // Size 0 makes NAME a memo column, so texts longer than the budget are written whole.
            schema.add_field(column("NAME", VT_BSTR, 0));
            schema.add_field(column("N", VT_I4, 4));
            const std::unique_ptr<udb_recordset> rs = db->create_table("t", schema, udb_indexes());
            for (const value& v : c.values) {
                const udb_record record = row(rs->schema(), {ole_variant(v.text), ole_variant(v.n)});
                // 13 is the value `refusing_rule` rejects; the other records must still append.
                if (v.n == 13)
                    EXPECT_THROW(rs->append_record(record), tk_exception);
                else
                    rs->append_record(record);
            }
            // After the loop the last rows are still gathered into an unfinished statement;
            // `flush` is called on it before the block closes.
            rs->flush();
        }
        // The session statements of today's servers come first.
        const std::string all = text_of(file);
        // If no INSERT is found, `std::min` turns `npos` into the text's size. `substr` then
        // yields an empty string instead of throwing.
        const std::string text = all.substr(std::min(all.find("INSERT"), all.size()));
        // `EXPECT_TRUE` rather than `EXPECT_EQ` keeps a failure report to 200 bytes and the two
        // lengths, instead of printing both texts of budget size.
        EXPECT_TRUE(text == c.expected) << text.substr(0, 200) << " (" << text.size() << " bytes, expected "
                                        << c.expected.size() << ")";
    }
}

}  // namespace
