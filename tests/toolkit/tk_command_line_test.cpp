// The command-line reader: prefix matching in table order, values, unrecognised arguments.
#include "toolkit/tk_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/tk_exception.h"

namespace {

// Entries are tried in this order and the first whose text begins the argument wins; the zero
// entry with empty text ends the table, since it matches nothing.
const tk_cmdli_option options[] = {
    {10, "--src="},
    {1, "--dump"},
    {2, "--dump_file="},  // never reached: "--dump" comes first and is a beginning of it
    {0, ""},
};

// Puts the program name first, as argv has it; the reader skips it.
std::vector<const char*> argv_of(std::vector<const char*> args) {
    args.insert(args.begin(), "tbmconv");
    return args;
}

TEST(tk_cmdli, only_the_program_name) {
    const auto argv = argv_of({});
    tk_cmdli reader(static_cast<int>(argv.size()), argv.data(), options);
    EXPECT_FALSE(reader.has_more());
    EXPECT_EQ(reader.unrecognised_count(), 0u);
    // With no argument left, both reading a value and moving on throw tk_mail_assertion.
    EXPECT_THROW(reader.current_value(), tk_mail_assertion);
    EXPECT_THROW(reader.next(), tk_mail_assertion);

    tk_cmdli no_arguments(0, nullptr, options);  // possible when a program is started without argv[0]
    EXPECT_FALSE(no_arguments.has_more());
}

// A recognised argument gives its entry's identifier and the text after the prefix as its value.
// An unrecognised one gives -1 and its whole text as the value, and it is recorded in
// unrecognised().
TEST(tk_cmdli, classifies_each_argument) {
    struct row {
        const char* argument;
        std::int32_t identifier;
        const char* value;
    };
    const row rows[] = {
        {"--src=C:\\data", 10, "C:\\data"},
        {"--src=", 10, ""},
        {"--dumpXYZ", 1, "XYZ"},
        {"--dump_file=x.sql", 1, "_file=x.sql"},  // the first matching entry wins
        {"src=C:\\data", -1, "src=C:\\data"},
        {"", -1, ""},
        {"--SRC=x", -1, "--SRC=x"},  // prefixes are compared exactly
    };
    std::vector<const char*> args;
    for (const auto& r : rows) args.push_back(r.argument);
    const auto argv = argv_of(args);
    tk_cmdli reader(static_cast<int>(argv.size()), argv.data(), options);
    for (const auto& r : rows) {
        ASSERT_TRUE(reader.has_more()) << r.argument;
        EXPECT_EQ(reader.current_identifier(), r.identifier) << r.argument;
        EXPECT_EQ(reader.current_value(), r.value) << r.argument;
        reader.next();
    }
    EXPECT_FALSE(reader.has_more());
    EXPECT_THROW(reader.next(), tk_mail_assertion);
    EXPECT_THROW(reader.current_value(), tk_mail_assertion);
    EXPECT_EQ(reader.unrecognised_count(), 3u);
    EXPECT_EQ(reader.unrecognised(), (std::vector<std::string>{"src=C:\\data", "", "--SRC=x"}));
}

// All 25 junk arguments placed around the single --src=D are counted, but only the first 20 texts
// are kept.
TEST(tk_cmdli, counts_past_twenty_and_keeps_the_first_twenty) {
    std::vector<std::string> texts;
    for (int i = 0; i < 25; ++i) texts.push_back("junk" + std::to_string(i));
    std::vector<const char*> args;
    for (const auto& t : texts) args.push_back(t.c_str());
    args.insert(args.begin() + 3, "--src=D");
    const auto argv = argv_of(args);
    tk_cmdli reader(static_cast<int>(argv.size()), argv.data(), options);
    int recognised = 0;
    // next() is only called while has_more holds, because past the end it throws.
    for (; reader.has_more(); reader.next())
        if (reader.current_identifier() == 10) ++recognised;
    EXPECT_EQ(recognised, 1);
    EXPECT_EQ(reader.unrecognised_count(), 25u);
    EXPECT_EQ(reader.unrecognised(), std::vector<std::string>(texts.begin(), texts.begin() + 20));
}

// A null option table, or a nonzero count with a null argv, throws at construction.
TEST(tk_cmdli, a_missing_table_is_an_internal_error) {
    const auto argv = argv_of({"--src=x"});
    EXPECT_THROW(tk_cmdli(static_cast<int>(argv.size()), argv.data(), nullptr), tk_mail_assertion);
    EXPECT_THROW(tk_cmdli(2, nullptr, options), tk_mail_assertion);
}

}  // namespace
