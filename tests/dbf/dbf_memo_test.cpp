// Memo files: reading each format, the block number forms, damaged files, the case-blind
// lookup next to a table, and the dBase III writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dbf/dbf_exception.h"
#include "dbf/dbf_file_lookup.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_memo.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "toolkit/tk_exception.h"

using namespace tbm_test;

namespace {

// Text that shows where each byte came from, so a read shifted by a block is caught.
std::string pattern_text(std::size_t n) {
    // Each byte is 'a' plus its index mod 26, so a read that starts one 512-byte block late begins
    // 512 % 26 = 18 letters further on ('s' instead of 'a'), and one 64-byte block late begins 12
    // letters further on.
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

std::string read_file_text(const std::string& path) {
    // Turns the file's bytes into a string so whole files and headers can be compared with string
    // equality and substr.
    const auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Copies the format's extension into a std::string so it can be joined to a file stem.
std::string extension_for(int kind) { return std::string(dbf_memo_extension(kind)); }

// A memo file with these bytes, opened as `kind`.
struct memo_fixture {
    // Declared before memo, so the open memo file is destroyed before the folder that holds it.
    temp_folder folder;
    std::string path;
    std::unique_ptr<dbf_memo_file> memo;

    // Each fixture gets a fresh folder and a file named table.<extension of kind>, written first
    // and only then opened.
    memo_fixture(int kind, const std::string& bytes) {
        path = folder.file("table." + extension_for(kind));
        write_file(path, bytes);
        memo = dbf_make_memo_file(path, kind);
    }
};

std::string read_block(int kind, const std::string& bytes, std::uint64_t block) {
    memo_fixture f(kind, bytes);
    // Starts non-empty so a read that appended to or left the string alone would show up, above
    // all in the cases that expect "".
    std::string text = "stale";
    // The fixture and its file are gone once this returns; only the copied text survives.
    f.memo->read_memo(block, text);
    return text;
}

// The exception `action` raises: its exact class (dbf_exception or the toolkit's plain
// tk_exception), message and level.
struct raised {
    // Set when the caught object is a dbf_exception; false means only the toolkit base class was
    // thrown.
    bool is_dbf = false;
    std::string message;
    // -1 marks "not filled in"; the cases expect the thrown levels 0 or 1.
    int level = -1;
};

// Catching tk_exception by reference also catches dbf_exception, and dynamic_cast tells the two
// apart; any other exception type escapes and fails the test, and no exception gives nullopt.
std::optional<raised> raised_by(const std::function<void()>& action) {
    try {
        action();
    } catch (const tk_exception& e) {
        return raised{dynamic_cast<const dbf_exception*>(&e) != nullptr, e.what(), e.level};
    }
    return std::nullopt;
}

// Compared exactly against what(), so the wording must stay as written here.
const std::string k_corrupted = "Memo file is corrupted";
const std::string k_read_failed = "Failed to read MEMO field";
const std::string k_read_error = "Error reading from file";

}  // namespace

TEST(dbf_memo, reads_each_format_short_multi_block_exact_and_empty) {
    struct read_case {
        const char* what;
        int kind;
        std::function<std::string()> bytes;
        std::uint64_t block;
        std::string expected;
    };
    // 1300 bytes spans three 512-byte dBase III blocks (1300 > 1024) and many 64- or 32-byte
    // blocks in the other formats.
    const std::string long_text = pattern_text(1300);
    // The "exactly one block" cases fill a block to the last byte and put another memo right after
    // it, so a read that ran one byte over would pick up "next". In 64-byte dBase IV and FoxPro
    // blocks that is 56 bytes of text, in SMT 32.
    const read_case cases[] = {
        {"dBase III short", dbf_memo_dbase3, [] { return dbt3_memo_builder().memo(1, "hello").bytes(); }, 1, "hello"},
        {"dBase III over three blocks", dbf_memo_dbase3,
         [&] { return dbt3_memo_builder().memo(1, long_text).bytes(); }, 1, long_text},
        {"dBase III exactly one block", dbf_memo_dbase3,
         [] { return dbt3_memo_builder().memo(1, pattern_text(512)).memo(3, "next").bytes(); }, 1, pattern_text(512)},
        {"dBase III empty", dbf_memo_dbase3, [] { return dbt3_memo_builder().memo(1, "").bytes(); }, 1, ""},
        {"dBase III block 5 starts at 2560", dbf_memo_dbase3,
         [] { return dbt3_memo_builder().memo(1, "one").memo(5, "five").bytes(); }, 5, "five"},
        {"dBase III keeps zero bytes", dbf_memo_dbase3,
         [] { return dbt3_memo_builder().memo(1, std::string("ab\0cd", 5)).bytes(); }, 1, std::string("ab\0cd", 5)},
        {"dBase III runs to the end of the file", dbf_memo_dbase3,
         [] { return dbt3_memo_builder().memo(1, "tail", false).bytes(); }, 1, "tail"},
        {"dBase IV short", dbf_memo_dbase4, [] { return dbt4_memo_builder(512).memo(1, "hello").bytes(); }, 1, "hello"},
        {"dBase IV over three blocks of 64", dbf_memo_dbase4,
         [&] { return dbt4_memo_builder(64).memo(2, long_text).bytes(); }, 2, long_text},
        {"dBase IV exactly one block", dbf_memo_dbase4,
         [] { return dbt4_memo_builder(64).memo(1, pattern_text(56)).memo(2, "next").bytes(); }, 1, pattern_text(56)},
        {"dBase IV empty", dbf_memo_dbase4, [] { return dbt4_memo_builder(512).memo(1, "").bytes(); }, 1, ""},
        // The stored length decides: zero bytes inside the memo and at its end are data.
        {"dBase IV keeps zero bytes", dbf_memo_dbase4,
         [] { return dbt4_memo_builder(512).memo(1, std::string("ab\0cd\0\0", 7)).bytes(); }, 1,
         std::string("ab\0cd\0\0", 7)},
        {"FoxPro short", dbf_memo_foxpro, [] { return fpt_memo_builder(64).memo(8, "hello").bytes(); }, 8, "hello"},
        {"FoxPro over many blocks", dbf_memo_foxpro,
         [&] { return fpt_memo_builder(64).memo(8, long_text).bytes(); }, 8, long_text},
        {"FoxPro exactly one block", dbf_memo_foxpro,
         [] { return fpt_memo_builder(64).memo(8, pattern_text(56)).memo(9, "next").bytes(); }, 8, pattern_text(56)},
        {"FoxPro empty", dbf_memo_foxpro, [] { return fpt_memo_builder(64).memo(8, "").bytes(); }, 8, ""},
        {"FoxPro keeps zero bytes", dbf_memo_foxpro,
         [] { return fpt_memo_builder(64).memo(8, std::string("ab\0cd\0", 6)).bytes(); }, 8, std::string("ab\0cd\0", 6)},
        {"Visual FoxPro, block size 1", dbf_memo_visual_foxpro,
         [] { return fpt_memo_builder(1).memo(600, "tiny blocks").bytes(); }, 600, "tiny blocks"},
        {"database container", dbf_memo_database_container,
         [] { return fpt_memo_builder(64).memo(9, "container").bytes(); }, 9, "container"},
        {"SMT short", dbf_memo_smt, [] { return smt_memo_builder(512).memo(1, "hello").bytes(); }, 1, "hello"},
        {"SMT over many blocks of 32", dbf_memo_smt,
         [&] { return smt_memo_builder(32).memo(20, long_text).bytes(); }, 20, long_text},
        {"SMT exactly one block", dbf_memo_smt,
         [] { return smt_memo_builder(32).memo(20, pattern_text(32), false).memo(21, "").bytes(); }, 20,
         pattern_text(32)},
        {"SMT empty", dbf_memo_smt, [] { return smt_memo_builder(512).memo(1, "").bytes(); }, 1, ""},
        {"SMT runs to the end of the file", dbf_memo_smt,
         [] { return smt_memo_builder(512).memo(1, "tail", false).bytes(); }, 1, "tail"},
    };
    // Bytes are built by each case's lambda at run time, and SCOPED_TRACE names the failing case
    // in gtest's output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_block(c.kind, c.bytes(), c.block), c.expected);
    }
}

TEST(dbf_memo, foxpro_block_sits_at_block_times_the_big_endian_block_size) {
    // Laid out by hand: block size 64 as the bytes 00 40 at offset 6, so block 3 keeps its
    // length at 196 and its data at 200.
    byte_image image;
    // A 512-byte header whose only set bytes are the block size; read as little-endian, 00 40
    // would give 0x4000, and block 3 would sit at 3 * 16384 = 49152, far past this file.
    image.put(6, std::string("\x00\x40", 2)).resize(512);
    // 3 * 64 = 192 starts block 3; the four bytes there come ahead of the big-endian length 4 at
    // 196.
    image.put(192, be32(1)).put(196, be32(4)).put(200, "WXYZ");
    memo_fixture f(dbf_memo_foxpro, image.bytes());
    std::string text;
    f.memo->read_memo(3, text);
    EXPECT_EQ(text, "WXYZ");
}

TEST(dbf_memo, block_number_forms_stay_within_the_field) {
    struct number_case {
        const char* what;
        int kind;
        std::string field;
        std::uint64_t expected;
    };
    // Text forms read leading blanks then digits and stop at the first non-digit; a minus sign, no
    // digits or all blanks give 0, meaning no memo. Ten digits can exceed 32 bits, so 9999999999
    // must come back whole. Binary forms are little-endian, e.g. 01 02 03 04 reads as 0x04030201,
    // and a field shorter than its binary number gives 0.
    const number_case cases[] = {
        {"nine blanks and 5", dbf_memo_dbase3, "         5", 5},
        {"ten blanks: no memo", dbf_memo_dbase3, "          ", 0},
        {"digits then garbage", dbf_memo_dbase3, "  12abc   ", 12},
        {"no digits", dbf_memo_dbase3, "abcdefghij", 0},
        {"negative number", dbf_memo_dbase3, "        -5", 0},
        {"ten digits beyond 32 bits", dbf_memo_dbase3, "9999999999", 9999999999ull},
        {"short field", dbf_memo_dbase4, "  7", 7},
        {"FoxPro 2 digits", dbf_memo_foxpro, "         3", 3},
        {"Visual FoxPro binary", dbf_memo_visual_foxpro, std::string("\x03\x00\x00\x00", 4), 3},
        {"Visual FoxPro large binary", dbf_memo_visual_foxpro, std::string("\x01\x02\x03\x04", 4), 0x04030201},
        {"Visual FoxPro field too short", dbf_memo_visual_foxpro, std::string("\x03\x00", 2), 0},
        {"container four-byte binary", dbf_memo_database_container, std::string("\x05\x00\x00\x00", 4), 5},
        {"container ten digits", dbf_memo_database_container, "        12", 12},
        {"SMT ten blanks", dbf_memo_smt, "          ", 0},
        {"SMT binary at bytes 6-9", dbf_memo_smt, smt_block_field(0x01020304), 0x01020304},
        {"SMT blanks then number", dbf_memo_smt, std::string(6, ' ') + le32(9), 9},
        {"SMT field too short", dbf_memo_smt, std::string("\x01\x02\x03\x04\x05\x06\x07", 7), 0},
    };
    // An empty memo file for each header layout; Visual FoxPro and database container files use
    // the FoxPro layout.
    const std::string header_of[] = {dbt3_memo_builder().bytes(), dbt4_memo_builder(512).bytes(),
                                     fpt_memo_builder(64).bytes(), smt_memo_builder(512).bytes()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Any kind not named here falls through to the FoxPro-layout header.
        const std::string& bytes = c.kind == dbf_memo_dbase3 ? header_of[0]
                                   : c.kind == dbf_memo_dbase4 ? header_of[1]
                                   : c.kind == dbf_memo_smt    ? header_of[3]
                                                               : header_of[2];
        memo_fixture f(c.kind, bytes);
        // The field is followed by digits that belong to the next field: a read past the
        // field's end would change the number.
        const std::string record = c.field + "99999999999";
        // The view ends where the field ends, but the eleven 9s sit right behind it in the same
        // buffer, so only the view's size keeps them out.
        EXPECT_EQ(f.memo->get_block_number(std::string_view(record).substr(0, c.field.size())), c.expected);
    }
}

TEST(dbf_memo, damaged_files_end_in_the_formats_message) {
    struct damaged_case {
        const char* what;
        int kind;
        std::function<std::string()> bytes;
        std::optional<std::uint64_t> block;  // none: the failure comes at opening
        bool is_dbf;
        std::string message;
        int level;
    };
    // Opening fails for a file too short to hold its header or a block size of 0. Reads fail for
    // blocks past the file, with a dbf_exception at level 0. A stored length that runs past the
    // end raises a plain tk_exception at level 1.
    const damaged_case cases[] = {
        {"FoxPro file of 7 bytes", dbf_memo_foxpro, [] { return fpt_memo_builder(64).image().resize(7).bytes(); },
         std::nullopt, true, k_corrupted, 0},
        {"FoxPro block size 0", dbf_memo_foxpro, [] { return fpt_memo_builder(0).bytes(); }, std::nullopt, true,
         k_corrupted, 0},
        {"dBase IV file of 23 bytes", dbf_memo_dbase4,
         [] { return dbt4_memo_builder(512).image().resize(23).bytes(); }, std::nullopt, true, k_corrupted, 0},
        {"dBase IV block size 0", dbf_memo_dbase4, [] { return dbt4_memo_builder(0).bytes(); }, std::nullopt, true,
         k_corrupted, 0},
        {"SMT file of 511 bytes", dbf_memo_smt, [] { return smt_memo_builder(512).image().resize(511).bytes(); },
         std::nullopt, true, k_corrupted, 0},
        {"SMT block size 0", dbf_memo_smt, [] { return smt_memo_builder(0).bytes(); }, std::nullopt, true,
         k_corrupted, 0},
        {"dBase III next free block 0", dbf_memo_dbase3, [] { return dbt3_memo_builder().next_free(0).bytes(); },
         std::nullopt, true, k_read_failed, 0},
        {"dBase III file of 1 byte", dbf_memo_dbase3, [] { return std::string("\x0a", 1); }, std::nullopt, false,
         k_read_error, 1},
        {"dBase III block beyond the file", dbf_memo_dbase3, [] { return dbt3_memo_builder().memo(1, "x").bytes(); },
         99, true, k_read_failed, 0},
        {"dBase III block starting exactly at the end", dbf_memo_dbase3,
         [] { return dbt3_memo_builder().memo(1, pattern_text(511)).bytes(); }, 2, true, k_read_failed, 0},
        {"FoxPro length field starting exactly at the end", dbf_memo_foxpro,
         [] { return fpt_memo_builder(64).image().resize(516).bytes(); }, 8, true, k_read_failed, 0},
        {"dBase III ten-digit block", dbf_memo_dbase3, [] { return dbt3_memo_builder().memo(1, "x").bytes(); },
         9999999999ull, true, k_read_failed, 0},
        {"dBase IV block beyond the file", dbf_memo_dbase4,
         [] { return dbt4_memo_builder(512).memo(1, "x").bytes(); }, 5, true, k_read_failed, 0},
        {"dBase IV length past the end", dbf_memo_dbase4,
         [] { return dbt4_memo_builder(512).memo(1, "x", 5000).bytes(); }, 1, false, k_read_error, 1},
        {"dBase IV length below 8", dbf_memo_dbase4,
         [] { return dbt4_memo_builder(512).memo(1, "x", 3).bytes(); }, 1, true, k_read_failed, 0},
        {"dBase IV block header cut by the end of the file", dbf_memo_dbase4,
         [] { return dbt4_memo_builder(512).image().resize(518).bytes(); }, 1, false, k_read_error, 1},
        {"FoxPro block beyond the file", dbf_memo_foxpro, [] { return fpt_memo_builder(64).memo(8, "x").bytes(); },
         100, true, k_read_failed, 0},
        {"FoxPro length past the end", dbf_memo_foxpro,
         [] { return fpt_memo_builder(64).memo(8, "x", 0xFFFFFFFFu).bytes(); }, 8, false, k_read_error, 1},
        {"FoxPro largest block number", dbf_memo_visual_foxpro,
         [] { return fpt_memo_builder(0xFFFF).bytes(); }, 0xFFFFFFFFull, true, k_read_failed, 0},
        {"SMT block beyond the file", dbf_memo_smt, [] { return smt_memo_builder(512).memo(1, "x").bytes(); }, 2,
         true, k_read_failed, 0},
        {"SMT largest block at largest size", dbf_memo_smt,
         [] { return smt_memo_builder(0xFFFFFFFFu).bytes(); }, 0xFFFFFFFFull, true, k_read_failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so no file from an earlier case can be found.
        temp_folder folder;
        const std::string path = folder.file("t." + extension_for(c.kind));
        write_file(path, c.bytes());
        std::unique_ptr<dbf_memo_file> memo;
        std::optional<raised> got;
        // With no block the failure must come from opening; otherwise opening must succeed and the
        // read must raise.
        if (!c.block) {
            got = raised_by([&] { memo = dbf_make_memo_file(path, c.kind); });
        } else {
            // ASSERT ends the whole test here, so a damaged header that wrongly fails at opening
            // stops the remaining cases.
            ASSERT_NO_THROW(memo = dbf_make_memo_file(path, c.kind));
            std::string text;
            got = raised_by([&] { memo->read_memo(*c.block, text); });
        }
        // A case that raises nothing fails here, before got is dereferenced.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->is_dbf, c.is_dbf);
        EXPECT_EQ(got->message, c.message);
        EXPECT_EQ(got->level, c.level);
    }
}

TEST(dbf_memo, a_failed_read_leaves_the_memo_file_usable) {
    // Block 9 claims 1 << 30 bytes, far past the file's end; 8 * 64 = 512 holds "first".
    memo_fixture f(dbf_memo_foxpro, fpt_memo_builder(64).memo(8, "first").memo(9, "bad", 1u << 30).bytes());
    std::string text;
    // EXPECT_THROW with the base class also accepts a dbf_exception here.
    EXPECT_THROW(f.memo->read_memo(9, text), tk_exception);
    EXPECT_THROW(f.memo->read_memo(1000, text), dbf_exception);
    // After two failed reads the same object still reads block 8, so neither failure may leave the
    // memo file unusable.
    f.memo->read_memo(8, text);
    EXPECT_EQ(text, "first");
}

TEST(dbf_memo, memo_file_is_found_next_to_its_table_in_any_letter_case) {
    temp_folder folder;
    const auto data = folder.path() / "Data Shop";  // capitals and a blank in the folder part
    std::filesystem::create_directory(data);
    // The table's contents don't matter; only its name and folder are used to find the memo.
    write_file(data / "ORDERS.DBF", std::string("x"));
    const std::string table = (data / "ORDERS.DBF").string();

    // Only the lower-case spelling exists, yet it is found for the upper-case table name.
    write_file(data / "orders.fpt", fpt_memo_builder(64).memo(8, "lower").bytes());
    auto memo = dbf_open_memo_file(table, dbf_memo_foxpro);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->file_name(), (data / "orders.fpt").string());

    // The spelling that matches the table's exactly wins over other spellings.
    write_file(data / "ORDERS.fpt", fpt_memo_builder(64).memo(8, "exact").bytes());
    // Opening again picks up the newly written ORDERS.fpt, whose memo text tells the two files
    // apart.
    memo = dbf_open_memo_file(table, dbf_memo_foxpro);
    std::string text;
    memo->read_memo(8, text);
    EXPECT_EQ(text, "exact");

    // With the exact spelling gone, both orders.fpt and ORDERS.FPT remain, and the lookup must
    // return ORDERS.FPT.
    std::filesystem::remove(data / "ORDERS.fpt");
    write_file(data / "ORDERS.FPT", fpt_memo_builder(64).memo(8, "upper").bytes());
    EXPECT_EQ(dbf_find_memo_file(table, dbf_memo_foxpro), (data / "ORDERS.FPT").string());

    // Each kind looks for its own extension.
    write_file(data / "Orders.DCT", fpt_memo_builder(64).memo(8, "container").bytes());
    write_file(data / "orders.SMT", smt_memo_builder(512).memo(1, "smt").bytes());
    EXPECT_EQ(dbf_find_memo_file(table, dbf_memo_database_container), (data / "Orders.DCT").string());
    EXPECT_EQ(dbf_find_memo_file(table, dbf_memo_smt), (data / "orders.SMT").string());
    // Finding gives an empty string when no file has the kind's extension, and the none kind opens
    // nothing.
    EXPECT_EQ(dbf_find_memo_file(table, dbf_memo_dbase3), "");
    EXPECT_EQ(dbf_open_memo_file(table, dbf_memo_none), nullptr);

    // Opening, unlike finding, raises when the memo file is missing; any other exception type
    // escapes the catch and fails the test.
    try {
        dbf_open_memo_file(table, dbf_memo_dbase4);
        ADD_FAILURE() << "a missing memo file must raise";
    } catch (const dbf_no_memo_exception& e) {
        EXPECT_STREQ(e.what(), "Memo file not found");
        EXPECT_EQ(e.level, 0);
    }
}

TEST(dbf_memo, case_blind_file_lookup_prefers_the_exact_spelling_and_skips_folders) {
    temp_folder folder;
    // A folder with the sought name in another case must not count as a match.
    std::filesystem::create_directory(folder.path() / "NOTES.FPT");  // a folder, not a memo
    EXPECT_EQ(dbf_find_file_nocase(folder.path().string(), "notes.fpt"), "");
    // Two files whose names differ only in letter case.
    write_file(folder.path() / "b.DBF", std::string("x"));
    write_file(folder.path() / "B.dbf", std::string("x"));
    // An exact match wins even though b.DBF is also a case-blind match.
    EXPECT_EQ(dbf_find_file_nocase(folder.path().string(), "B.dbf"), folder.file("B.dbf"));
    EXPECT_EQ(dbf_find_file_nocase(folder.path().string(), "b.dbf"), folder.file("B.dbf"));  // first in byte order
    // A name with a path part is not resolved outside the folder.
    EXPECT_EQ(dbf_find_file_nocase(folder.path().string(), "../b.dbf"), "");
    EXPECT_EQ(dbf_find_file_nocase(folder.path().string(), "missing.dbf"), "");
}

TEST(dbf_memo, dbase3_writer_appends_memos_and_keeps_the_next_free_block) {
    temp_folder folder;
    const std::string path = folder.file("new.dbt");
    const std::string long_text = pattern_text(700);
    {
        // Creating the file writes a 17-byte header: the next free block as le32(1), since block 0
        // is the header, and 3 in byte 16.
        old_memo_file memo(path, tk_file_create);
        const std::string header = read_file_text(path);
        ASSERT_EQ(header.size(), 17u);
        EXPECT_EQ(header.substr(0, 4), le32(1));
        EXPECT_EQ(header[16], 3);

        // An empty memo takes no block and returns 0, the same value a blank block field reads as.
        EXPECT_EQ(memo.append_memo(""), 0u);
        EXPECT_EQ(memo.append_memo("first"), 1u);
        // Blocks 2 and 3 (bytes 1024..2047) hold the long memo, so the next append lands in block
        // 4.
        EXPECT_EQ(memo.append_memo(long_text), 2u);  // 700 bytes and the terminators: two blocks
        EXPECT_EQ(memo.append_memo("third"), 4u);
        // After "third" takes block 4, the next free block is 5.
        EXPECT_EQ(memo.next_free_block(), 5u);
    }
    // Reopened for reading, the header still says 5, so the writer stored it in the file and not
    // only in memory.
    old_memo_file memo(path, tk_file_read);
    EXPECT_EQ(memo.next_free_block(), 5u);
    const std::pair<std::uint64_t, std::string> expected[] = {{1, "first"}, {2, long_text}, {4, "third"}};
    for (const auto& [block, text] : expected) {
        std::string got;
        memo.read_memo(block, got);
        EXPECT_EQ(got, text) << "block " << block;
    }
}

TEST(dbf_memo, formats_other_than_dbase3_store_nothing) {
    const std::string bytes = fpt_memo_builder(64).memo(8, "keep").bytes();
    temp_folder folder;
    const std::string path = folder.file("t.fpt");
    write_file(path, bytes);
    {
        // Opened for writing; the calls below must leave every byte alone, which the byte-for-byte
        // compare after the object is destroyed checks.
        fpt_memo_file memo(path, tk_file_write, dbf_memo_foxpro);
        // 0 here means nothing was stored.
        EXPECT_EQ(memo.append_memo("ignored"), 0u);
        memo.write_memo(1, "ignored");
    }
    EXPECT_EQ(read_file_text(path), bytes);
}

// A memo file grown to `size` bytes by a hole: a few KB on the disk whatever the size, so a
// stored length of gigabytes can be held against a file that really has them.
struct sparse_memo {
    // Owns the folder, so the sparse file is removed when the fixture goes.
    temp_folder folder;
    std::string path;
    sparse_memo(int kind, const std::string& bytes, std::uint64_t size) {
        path = folder.file("t." + extension_for(kind));
        write_file(path, bytes);
        // Growing a file with resize_file fills the new part with zero bytes, which the dBase III
        // cases below rely on to end a scan.
        std::filesystem::resize_file(path, size);
    }
};

TEST(dbf_memo, huge_or_unterminated_memos_are_never_read_past_the_used_area_or_the_limit) {
    // 5 << 30 = 5368709120 bytes is more than 0xFFFFFFFF = 4294967295, so a claimed length of
    // 0xFFFFFFFF fits inside the file and only the used area or the limit can stop it.
    constexpr std::uint64_t five_gb = 5ull << 30;
    // 1073741824 is 1 << 30, the limit these files run against without set_max_memo_length.
    const std::string too_large = "Memo is larger than the 1073741824 bytes a statement can carry";
    struct bound_case {
        const char* what;
        int kind;
        std::string bytes;
        std::uint64_t file_size;
        std::uint64_t block;
        std::optional<std::string> message;  // none: the read succeeds with `text_size` bytes
        std::size_t text_size;
    };
    // With next_free(2) and 64-byte blocks the used area ends at byte 128, so the claim fails as a
    // bad read; with next_free(0) only the 5 GB file size bounds it, and the limit stops it. A
    // dBase III memo without a terminator stops at the next free block, giving one block of 512
    // bytes. A block past a stale next free block reads on to its own terminator (3 bytes), or
    // else stops at the zero bytes of the hole. A next free block past a 128-byte file leaves the
    // file size as the bound.
    const bound_case cases[] = {
        {"FoxPro length 0xFFFFFFFF past the next free block", dbf_memo_foxpro,
         fpt_memo_builder(64).next_free(2).memo(1, "x", 0xFFFFFFFFu).bytes(), five_gb, 1, k_read_failed, 0},
        {"FoxPro length 0xFFFFFFFF without a next free block", dbf_memo_foxpro,
         fpt_memo_builder(64).memo(1, "x", 0xFFFFFFFFu).next_free(0).bytes(), five_gb, 1, too_large, 0},
        {"dBase IV length 0xFFFFFFFF past the next free block", dbf_memo_dbase4,
         dbt4_memo_builder(512).next_free(2).memo(1, "x", 0xFFFFFFFFu).bytes(), five_gb, 1, k_read_failed, 0},
        {"dBase IV length 0xFFFFFFFF without a next free block", dbf_memo_dbase4,
         dbt4_memo_builder(512).memo(1, "x", 0xFFFFFFFFu).next_free(0).bytes(), five_gb, 1, too_large, 0},
        {"dBase III memo without terminator stops at the next free block", dbf_memo_dbase3,
         dbt3_memo_builder().memo(1, "abc", false).bytes(), 256ull << 20, 1, std::nullopt, 512},
        {"dBase III block past a stale next free block reads on to its terminator", dbf_memo_dbase3,
         dbt3_memo_builder().next_free(2).memo(1, "x").memo(3, "abc").bytes(), 256ull << 20, 3, std::nullopt, 3},
        {"dBase III block in a hole: zero bytes only end the scan", dbf_memo_dbase3,
         dbt3_memo_builder().next_free(2).memo(1, "x").memo(3, "abc", false).bytes(), 256ull << 20, 3,
         std::nullopt, 512},
        {"next free block beyond the file: the file size bounds", dbf_memo_foxpro,
         fpt_memo_builder(64).next_free(1000).memo(1, "abc").bytes(), 128, 1, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const sparse_memo file(c.kind, c.bytes, c.file_size);
        // Opened per case against a file that really is the given size.
        const auto memo = dbf_make_memo_file(file.path, c.kind);
        std::string text;
        const std::optional<raised> got = raised_by([&] { memo->read_memo(c.block, text); });
        if (!c.message) {
            // If something was raised, its message is printed to say why.
            ASSERT_FALSE(got.has_value()) << got->message;
            EXPECT_EQ(text.size(), c.text_size);
            // Every succeeding case stores "abc" at the start of its memo.
            EXPECT_EQ(text.substr(0, 3), "abc");
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->is_dbf);
        EXPECT_EQ(got->message, *c.message);
        EXPECT_EQ(got->level, 0);
        // Also holds when the read failed before text was touched.
        EXPECT_LT(text.capacity(), 1u << 20);  // nothing the size of the claim was allocated
    }
}

TEST(dbf_memo, memos_longer_than_the_limit_fail_and_the_next_one_reads) {
    // Each format with a limit of 100 bytes: a memo of 100 reads, one of 101 fails with the
    // limit in its message, whether its length is stored or found at a terminator.
    const std::string at_limit = pattern_text(100);
    const std::string over = pattern_text(101);
    struct limit_case {
        int kind;
        std::string bytes;
    };
    // For dBase IV and FoxPro the stored length decides, and next_free(3) keeps both blocks inside
    // the used area, so block 2 fails through the limit and not that bound. dBase III and SMT find
    // the length by scanning, so their 101 bytes must be caught during the scan.
    const limit_case cases[] = {
        {dbf_memo_dbase3, dbt3_memo_builder().memo(1, at_limit).memo(2, over).bytes()},
        {dbf_memo_dbase4, dbt4_memo_builder(512).memo(1, at_limit).memo(2, over).next_free(3).bytes()},
        {dbf_memo_foxpro, fpt_memo_builder(512).memo(1, at_limit).memo(2, over).next_free(3).bytes()},
        {dbf_memo_smt, smt_memo_builder(512).memo(1, at_limit).memo(2, over).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(extension_for(c.kind));
        memo_fixture f(c.kind, c.bytes);
        // Lowers the limit for this file only, and before any read.
        f.memo->set_max_memo_length(100);
        std::string text;
        // The over-long memo is read first, so the read of block 1 after it also shows that the
        // failure left the file usable.
        const auto failed = raised_by([&] { f.memo->read_memo(2, text); });
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->message, "Memo is larger than the 100 bytes a statement can carry");
        EXPECT_EQ(failed->level, 0);
        f.memo->read_memo(1, text);
        // Only the first 100 bytes are compared; the limit lets exactly 100 bytes through.
        EXPECT_EQ(text.substr(0, 100), at_limit);
    }
}
