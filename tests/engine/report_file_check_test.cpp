// The checkers the reject file and report's fuzz target relies on: the strict JSON checker and
// the reject file's layout checker must pass what the writers write, whatever bytes the names
// and errors hold, and catch each way a file can break. A checker that passed everything would
// make the fuzz target worthless.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/reject_file.h"
#include "engine/run_summary.h"
#include "fuzz/json_check.h"
#include "fuzz/reject_check.h"
#include "support/test_folder.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so control characters and bytes that are not UTF-8 come back
// exactly as the writer left them.
std::string contents(const fs::path& path) {
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Texts as a server or a DBF file may hold them: line breaks, control characters, quotes,
// comment and statement markers, invalid UTF-8 (a Latin-1 byte, a cut sequence, an overlong
// form, a surrogate, beyond U+10FFFF) and valid characters of two, three and four bytes.
const std::vector<std::string> hostile_texts = {
    "plain",
    "line\nbreak\r\n-- x\n;DROP TABLE t;",
    std::string("\x00\x01\x1f\x7f", 4),
    "quote \" back \\ slash / tab\t",
    "caf\xe9 \xc3\x28 \xe2\x82",
    "\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff",
    "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
    "*/ # -- \\",
    "",
};

TEST(json_check, passes_documents_of_the_grammar_and_fails_the_rest) {
    struct case_row {
        const char* what;
        std::string text;
        const char* problem;  // empty: a valid document
    };
    const std::vector<case_row> cases = {
        {"an object of every kind of value",
         " {\"a\": [1, -0, 0.5, -12.25e+3, 1E-2, true, false, null, \"x\"], \"b\": {}, \"c\": []}\r\n", ""},
        {"escapes and a surrogate pair", R"(["\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u0000"])", ""},
        {"raw UTF-8 of two, three and four bytes", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", ""},
        {"a scalar alone", "\"x\"", ""},
        {"nothing", "", "a value missing at the end"},
        {"two documents", "{} {}", "text after the document"},
        {"a trailing comma", "[1,]", "not a value"},
        {"a member without a name", "{1: 2}", "an object member without a string name"},
        {"a member without a colon", "{\"a\" 2}", "an object member without ':'"},
        {"an unclosed object", "{\"a\": 1", "an object that does not go on or close"},
        {"an unclosed array", "[1", "an array that does not go on or close"},
        {"an unclosed string", "[\"abc]", "a string that is never closed"},
        {"a raw line break in a string", "[\"a\nb\"]", "a control character inside a string"},
        {"a raw zero byte in a string", std::string("[\"a\0b\"]", 7), "a control character inside a string"},
        {"an unknown escape", R"(["\x41"])", "an escape the grammar does not name"},
        {"a short \\u escape", R"(["\u12"])", "a \\u escape with a character that is no hexadecimal digit"},
        {"a lone high surrogate", R"(["\ud83d"])", "a high surrogate without its low one"},
        {"a lone low surrogate", R"(["\ude00"])", "a low surrogate without its high one"},
        {"a Latin-1 byte", "[\"caf\xe9\"]", "bytes that are not UTF-8"},
        {"an overlong form", "[\"\xc0\xaf\"]", "bytes that are not UTF-8"},
        {"a surrogate in UTF-8", "[\"\xed\xa0\x80\"]", "bytes that are not UTF-8"},
        {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]", "bytes that are not UTF-8"},
        {"a cut sequence at the end", "[\"\xe2\x82", "bytes that are not UTF-8"},
        {"a leading zero", "[01]", "an array that does not go on or close"},
        {"a point without digits", "[1.]", "a number without digits after its point"},
        {"an exponent without digits", "[1e+]", "a number without digits in its exponent"},
        {"a plus sign", "[+1]", "not a value"},
        {"NaN", "[nan]", "an unknown word"},
        {"a capital word", "[True]", "not a value"},
        {"single quotes", "['a']", "not a value"},
        {"nesting without end", std::string(300, '['), "nesting too deep"},
    };
    // SCOPED_TRACE names the row in any failure, because one loop checks all the rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tbm_json_check::verdict v = tbm_json_check::check_json(c.text);
        // An empty problem string marks a valid document, so the verdict's ok flag must match
        // whether the row's problem text is empty.
        EXPECT_EQ(v.ok, *c.problem == '\0') << v.problem << " at " << v.offset;
        // The exact problem text is compared too, so a row that fails for some other reason than
        // the one it tests is still caught.
        EXPECT_EQ(v.problem, c.problem);
    }
}

TEST(json_check, hands_back_the_string_values_decoded) {
    std::vector<std::string> strings;
    // When given a vector, check_json collects each string value in document order. Member names
    // are not collected, so "name", "n" and "list" do not appear in the result.
    const tbm_json_check::verdict v =
        tbm_json_check::check_json(R"({"name": "a\"b", "n": 1, "list": ["\u00e9\ud83d\ude00", "\n"]})", &strings);
    ASSERT_TRUE(v.ok) << v.problem;
    // Escapes come back decoded: the surrogate pair becomes one four-byte UTF-8 character, and
    // "\n" becomes a real line feed.
    EXPECT_EQ(strings, (std::vector<std::string>{"a\"b", "\xc3\xa9\xf0\x9f\x98\x80", "\n"}));
    // The replacement a writer of valid UTF-8 makes: one U+FFFD per byte that starts nothing.
    EXPECT_EQ(tbm_json_check::utf8_replaced("a\xe9\xe2\x82 \xc3\xa9"), "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xc3\xa9");
}

// The report of names and errors of any bytes is valid JSON, and each text comes back as given,
// its bad bytes replaced.
TEST(json_check, passes_reports_of_any_text_and_finds_the_texts_in_them) {
    for (const std::string& text : hostile_texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        run_summary summary;
        // begin_table returns the new table's summary by reference, so setting refused changes the
        // entry stored in the summary. The table's outcome is left at its default, which the
        // expected list below reads as "converted".
        summary.begin_table(text).refused = 1;
        // The error's table, field and text all take the hostile text, so each one must survive
        // being turned into JSON.
        summary.add_error({text, 2, text, text, 1});
        summary.rejects_file = text;
        std::vector<std::string> strings;
        // Program, source, destination and exit status; the source and the destination are the
        // hostile text as well.
        const std::string json = run_summary_json(summary, "tbmconv", text, text, 1);
        const tbm_json_check::verdict v = tbm_json_check::check_json(json, &strings);
        // ASSERT stops the case at once, because the strings collected from a document that fails
        // the check mean nothing.
        ASSERT_TRUE(v.ok) << v.problem << " at " << v.offset << ":\n" << json;
        // The writer replaces bad bytes, so each text is expected back in its replaced form and
        // not byte for byte.
        const std::string shown = tbm_json_check::utf8_replaced(text);
        // Program, source, destination, the table's name and outcome, the reject file, the
        // error's table, field and text; an empty reject file, error table or field is null.
        std::vector<std::string> expected = {"tbmconv", shown, shown, shown, "converted"};
        // An empty text is written as null for the reject file, the error table and the field, so
        // none of these three adds a string. An empty text gives 6 strings, and any other text
        // gives 9.
        if (!text.empty()) expected.insert(expected.end(), {shown, shown, shown});
        expected.push_back(shown);
        EXPECT_EQ(strings, expected);
    }
}

TEST(reject_check, passes_what_the_reject_file_writes_and_splits_it_into_records) {
    const tbm_test::temp_folder folder;
    const fs::path path = folder.path() / "rejects.sql";
    const std::string row = "INSERT INTO `t` VALUES(1, 'it''s\\n-- x', NULL)";
    const std::string named = "INSERT INTO `t`(`A`, `B`) VALUES( 1, 'x;')";
    for (const std::string& text : hostile_texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        {
            // The file is opened, written and closed inside its own block, so it is finished and
            // destroyed before its contents are read. Each pass of the loop writes the same path
            // again.
            reject_file file(path.string());
            file.open("-- a preamble\nSET NAMES utf8mb4;\nUSE `db`;\n");
            // The hostile text serves as both the table name and the error text of each record.
            // The comment line must still keep each record on its own line.
            file.write(text, 1, text, row);
            // An empty statement makes the writer put its note line where the statement would go,
            // and the checker hands that record back with an empty statement.
            file.write(text, 2, text, "");
            // 0xFFFFFFFF, the largest 32-bit record number, must appear in the comment line
            // exactly as expected_comment formats it.
            file.write(text, 0xFFFFFFFFu, text, named);
            file.close();
        }
        const std::string written = contents(path);
        std::vector<tbm_reject_check::record> records;
        const tbm_reject_check::verdict v = tbm_reject_check::check_reject_file(written, records);
        ASSERT_TRUE(v.ok) << v.problem << " at " << v.offset << ":\n" << written;
        // Exactly three records: the preamble is not counted, and no hostile text may split one
        // record into two.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].comment, tbm_reject_check::expected_comment(text, 1, text));
        EXPECT_EQ(records[0].statement, row);
        EXPECT_EQ(records[1].comment, tbm_reject_check::expected_comment(text, 2, text));
        EXPECT_EQ(records[1].statement, "");
        EXPECT_EQ(records[2].comment, tbm_reject_check::expected_comment(text, 0xFFFFFFFFu, text));
        EXPECT_EQ(records[2].statement, named);
    }
}

TEST(reject_check, catches_each_way_the_file_can_break) {
    const std::string head = "-- preamble\nSET NAMES utf8mb4;\n";
    const std::string note = "-- (the record could not be read: there are no values to insert)\n";
    // records is how many whole records the checker accepted before it stopped. For example, when
    // the blank line between records is missing, the first record counts and the check fails at
    // the second.
    struct case_row {
        const char* what;
        std::string text;
        const char* problem;  // empty: the file is whole
        std::size_t records;
    };
    const std::vector<case_row> cases = {
        {"whole records", head + "\n-- t, record #1: e\nINSERT INTO t VALUES(1);\n\n-- t, record #2: e\n" + note, "", 2},
        {"a column list", head + "\n-- t, record #1: e\nINSERT INTO t (a, `b`) VALUES(1, 'x');\n", "", 1},
        {"the preamble alone", head, "", 0},
        {"an error's line break ends the comment",
         head + "\n-- t, record #1: a\nDROP TABLE t;\nINSERT INTO t VALUES(1);\n", "a statement the dump writer does not write", 0},
        {"an error's line break starts another comment",
         head + "\n-- t, record #1: a\n-- b\nINSERT INTO t VALUES(1);\n", "a record whose statement is another comment", 0},
        {"a carriage return in a comment", head + "\n-- t, record #1: a\rb\n" + note,
         "a control character in a comment line", 0},
        {"a record without its comment", head + "\nINSERT INTO t VALUES(1);\n", "a record without its comment line", 0},
        {"a comment without its statement", head + "\n-- t, record #1: e\n", "a record's comment line without its statement", 0},
        {"records without an empty line between",
         head + "\n-- t, record #1: e\nINSERT INTO t VALUES(1);\n-- t, record #2: e\n" + note,
         "a record not followed by an empty line and the next record", 1},
        {"two statements for one record",
         head + "\n-- t, record #1: e\nINSERT INTO t VALUES(1);\nINSERT INTO t VALUES(2);\n",
         "a record not followed by an empty line and the next record", 1},
        {"a statement cut short", head + "\n-- t, record #1: e\nINSERT INTO t VALUES('a);\n",
         "a literal that is never closed", 0},
        {"a statement without its semicolon", head + "\n-- t, record #1: e\nINSERT INTO t VALUES(1)\n",
         "a statement without its \";\" at the end of the dump", 0},
        {"text after a statement", head + "\n-- t, record #1: e\nINSERT INTO t VALUES(1); DROP TABLE t;\n",
         "text after a statement on its line", 0},
        {"more values than the column list", head + "\n-- t, record #1: e\nINSERT INTO t (a) VALUES(1, 2);\n",
         "an INSERT with 2 values for 1 columns", 0},
        {"a column list that does not close", head + "\n-- t, record #1: e\nINSERT INTO t (a, ) VALUES(1);\n",
         "an INSERT whose column list does not close", 0},
        {"a hash comment", head + "\n# t, record #1: e\n" + note, "a comment marker inside a statement", 0},
        {"an INSERT in the preamble", "SET NAMES utf8mb4;\nINSERT INTO t VALUES(1);\n", "an INSERT in the preamble", 0},
        {"no line break at the end", head + "\n-- t, record #1: e\nINSERT INTO t VALUES(1);", "no single line break at the end", 1},
        {"a blank line before the preamble", "\n" + head, "blank lines before the first line", 0},
    };
    // Each row is checked on its own, with an empty records vector, so a count left over from an
    // earlier row cannot add to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<tbm_reject_check::record> records;
        const tbm_reject_check::verdict v = tbm_reject_check::check_reject_file(c.text, records);
        EXPECT_EQ(v.ok, *c.problem == '\0') << v.problem << " at " << v.offset;
        EXPECT_EQ(v.problem, c.problem);
        EXPECT_EQ(records.size(), c.records);
    }
}

// The fuzz target writes a dump's first rows as refused ones: each is the statement of that row
// alone, taken from statements of many rows, and the dump is read only as far as asked.
TEST(reject_check, the_lexer_finds_each_insert_s_first_row) {
    // The first INSERT has two rows, and a ")" inside the quoted 'a)' must not end the first row
    // early. The first line ends with "\r\n", and the last line leaves a quote unclosed.
    const std::string dump = "# c\nINSERT INTO t VALUES(1, 'a)'),(2, 'b');\r\nINSERT INTO `u` VALUES(3);\nbroken 'x\n";
    std::vector<tbm_dump_lexer::piece> pieces;
    // The last argument stops the lexer after two statements. The hash comment does not count
    // toward it, so three pieces come back and the broken last line is never read.
    const tbm_dump_lexer::verdict v =
        tbm_dump_lexer::check_statements(dump, tbm_dump_lexer::comment_style::hash, &pieces, 2);
    ASSERT_TRUE(v.ok) << v.problem;
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[0].b_comment);
    // first_row_end stops right after the first row's closing parenthesis, before ",(2, 'b')" and
    // the semicolon.
    EXPECT_EQ(dump.substr(pieces[1].begin, pieces[1].first_row_end - pieces[1].begin), "INSERT INTO t VALUES(1, 'a)')");
    EXPECT_EQ(dump.substr(pieces[2].begin, pieces[2].first_row_end - pieces[2].begin), "INSERT INTO `u` VALUES(3)");
    // end, unlike first_row_end, takes in the semicolon that closes the whole statement.
    EXPECT_EQ(dump.substr(pieces[2].begin, pieces[2].end - pieces[2].begin), "INSERT INTO `u` VALUES(3);");
    // Read to its end, the same dump fails on its last line.
    EXPECT_FALSE(tbm_dump_lexer::check_statements(dump, tbm_dump_lexer::comment_style::hash, nullptr).ok);
}

}  // namespace
