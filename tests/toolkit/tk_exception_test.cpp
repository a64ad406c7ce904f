// The exception family, the hexadecimal location of internal errors, and the error-number
// to message table.
#include "toolkit/tk_exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "toolkit/tk_error_converter.h"

namespace {

// An empty message, or the constructor that takes only a level, yields "Unknown exception".
// error_number starts at 0 and is set afterwards, as it is for server errors offset by
// tk_mysql_error_base.
TEST(tk_exception, fields_and_the_unknown_text) {
    const tk_exception plain("Error opening file", 1);
    EXPECT_STREQ(plain.what(), "Error opening file");
    EXPECT_EQ(plain.error_number, 0);
    EXPECT_EQ(plain.level, 1);

    EXPECT_STREQ(tk_exception("", 0).what(), "Unknown exception");
    EXPECT_STREQ(tk_exception(2).what(), "Unknown exception");
    EXPECT_EQ(tk_exception(2).level, 2);

    tk_exception numbered("server said no", 0);
    numbered.error_number = tk_mysql_error_base + 1045;
    const tk_exception copy = numbered;  // thrown by value: the copy carries everything
    EXPECT_EQ(copy.message, "server said no");
    EXPECT_EQ(copy.error_number, tk_mysql_error_base + 1045);
    EXPECT_EQ(copy.level, 0);
}

// tk_exception_ex takes a system error number, or reads errno when given none, and stores the
// system's text for it at level 1. A number with no such text gives "Unknown exception".
TEST(tk_exception_ex, carries_the_system_error_and_its_text) {
    const tk_exception_ex given(ENOENT);
    EXPECT_EQ(given.error_number, ENOENT);
    EXPECT_EQ(given.level, 1);
    EXPECT_EQ(given.message, "No such file or directory");

    // errno is set just before construction because the default constructor reads it at that
    // moment.
    errno = EACCES;
    const tk_exception_ex from_errno;
    EXPECT_EQ(from_errno.error_number, EACCES);
    EXPECT_EQ(from_errno.message, "Permission denied");

    const tk_exception_ex unknown(987654);
    EXPECT_EQ(unknown.error_number, 987654);
    EXPECT_EQ(unknown.message, "Unknown exception");
}

// Each row gives the exact code expected for a file name and line. The three spellings of tk_file
// share one code because folders, under either kind of slash, are dropped before encoding, and
// every byte takes exactly two hex digits.
TEST(tk_mail_assertion, encodes_the_location_in_hexadecimal) {
    struct row {
        const char* file;
        int line;
        const char* code;
    };
    const row rows[] = {
        {"tk_file", 12, "746b5f66696c655c3132"},
        // Only the file's own name counts, whatever folder the build compiled it in.
        {"/work/src/toolkit/tk_file", 12, "746b5f66696c655c3132"},
        {"C:\\src\\tk_file", 12, "746b5f66696c655c3132"},
        // Bytes outside ASCII still take exactly two digits each.
        {"\xe9", 7, "e95c37"},
        {"", 0, "5c30"},
    };
    for (const auto& r : rows) {
        const tk_mail_assertion e(r.file, r.line);
        // The message is a fixed prefix, a line break, then code= and the encoded location; level
        // is 2 and error_number 0 in every case.
        EXPECT_EQ(e.message, std::string("Internal error: \ncode=") + r.code) << r.file;
        EXPECT_EQ(e.level, 2);
        EXPECT_EQ(e.error_number, 0);
    }
}

// The expected line is the one two below __LINE__, where TK_ASSERT is written, so the macro must
// record its caller's position. location() and encode_location() build the same code the exception
// carries.
TEST(tk_mail_assertion, tk_assert_raises_at_the_callers_line) {
    EXPECT_NO_THROW(TK_ASSERT(1 + 1 == 2));
    const int line = __LINE__ + 2;
    try {
        TK_ASSERT(1 + 1 == 3);
        FAIL() << "TK_ASSERT of a false condition did not throw";
    } catch (const tk_mail_assertion& e) {
        const std::string expected =
            tk_mail_assertion::encode_location(tk_mail_assertion::location("tk_exception_test.cpp", line));
        EXPECT_EQ(e.message, "Internal error: \ncode=" + expected);
    }
}

// tk_final_exception derives from std::exception but not from tk_exception, so a handler for
// tk_exception lets it pass on to an outer one.
TEST(tk_final_exception, is_caught_apart_from_the_family) {
    static_assert(!std::is_base_of_v<tk_exception, tk_final_exception>);
    static_assert(std::is_base_of_v<std::exception, tk_final_exception>);
    bool final_seen = false;
    try {
        throw tk_final_exception();
    } catch (const tk_exception&) {
        FAIL() << "a final exception must not be handled as an error to report";
    } catch (const tk_final_exception&) {
        final_seen = true;
    }
    EXPECT_TRUE(final_seen);
}

// Each entry's number is the server or client number plus 4194304, and its text must match
// exactly, line breaks included. The last two rows give newer numbers the texts already used for
// older ones, so several numbers share one text.
TEST(mysql_error_messages, the_thirteen_entries_in_order) {
    struct row {
        int mysql_number;
        const char* text;
    };
    const char* database_in_use =
        "Failed to overwrite MySQL database. It is being used by\nanother application. Specify a different "
        "destination name.";
    const char* cannot_connect =
        "Can't connect to the MySQL server. Check to verify that MySQL server\nis launched and the correct "
        "host/port values were given.";
    const char* auth =
        "The program does not support authentication protocol requested by server.\nSee 'Troubleshooting' "
        "article of the product documentation.";
    const row rows[] = {
        {1044,
         "Access denied. Ask your system administrator to grant you\nthe necessary privileges to write into the "
         "database."},
        {1045,
         "Access denied. Verify the user name and password are correct, and you have\nthe necessary privileges to "
         "connect to the target MySQL server."},
        {1062,
         "Duplicate field values being used for an unique index were found.\nSee 'Troubleshooting' article of the "
         "product documentation\nfor solution."},
        {1071,
         "Primary key in the original database is too long.\nRestart the program with \"Skip converting "
         "indexes\"\ncheckbox selected in order to resolve the conflict.\n"},
        {1011, database_in_use},
        {1130,
         "You are not allowed to connect to the destination MySQL server.\nAsk your system administrator to grant "
         "you necessary privileges\nto create new databases on target MySQL server."},
        {1051, database_in_use},
        {2003, cannot_connect},
        {2005, cannot_connect},
        {1249, auth},
        {1250, auth},
        // A refused connection as today's client library numbers it.
        {2002, cannot_connect},
        // An unsupported login method as today's servers number it.
        {1251, auth},
    };
    // Checking the count first keeps the loop from indexing past the table.
    ASSERT_EQ(mysql_error_messages_count, std::size(rows));
    const tk_error_converter converter(mysql_error_messages_count, mysql_error_messages);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(mysql_error_messages[i].error_number, 4194304 + rows[i].mysql_number) << "entry " << i + 1;
        EXPECT_EQ(mysql_error_messages[i].text, rows[i].text) << "entry " << i + 1;
        EXPECT_EQ(converter.convert(4194304 + rows[i].mysql_number), rows[i].text) << rows[i].mysql_number;
    }
}

TEST(tk_error_converter, unknown_numbers_give_the_empty_text) {
    const tk_error_converter converter(mysql_error_messages_count, mysql_error_messages);
    // The unknown numbers include a server number without the 4194304 offset, the bare offset, 0
    // and -1. A converter built over zero entries knows no number at all.
    for (int number : {4194304 + 1252, 1045, 0, -1, 4194304}) EXPECT_EQ(converter.convert(number), "") << number;
    const tk_error_converter empty(0, mysql_error_messages);
    EXPECT_EQ(empty.convert(4194304 + 1045), "");
}

// For a repeated number the first text stays, both within one table and when load_map adds a
// second table to the same converter. New numbers from the later table are still added.
TEST(tk_error_converter, first_text_of_a_repeated_number_stays) {
    const tk_error_entry table[] = {{7, "first"}, {8, "other"}, {7, "second"}};
    tk_error_converter converter(std::size(table), table);
    EXPECT_EQ(converter.convert(7), "first");
    const tk_error_entry later[] = {{8, "replacement"}, {9, "new"}};
    converter.load_map(std::size(later), later);
    EXPECT_EQ(converter.convert(8), "other");
    EXPECT_EQ(converter.convert(9), "new");
}

// A null table is rejected even when its count is zero.
TEST(tk_error_converter, a_null_table_is_an_internal_error) {
    EXPECT_THROW(tk_error_converter(3, nullptr), tk_mail_assertion);
    tk_error_converter converter(0, mysql_error_messages);
    EXPECT_THROW(converter.load_map(0, nullptr), tk_mail_assertion);
}

}  // namespace
