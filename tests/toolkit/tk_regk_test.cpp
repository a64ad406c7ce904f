// The settings store: where a key lives, typed values that survive a reopening, the two-way
// transfers, the wrong-kind rules, and writes that replace the file whole.
#include "toolkit/tk_regk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "toolkit/tk_exception.h"

using tbm_test::scoped_env;

namespace fs = std::filesystem;

namespace {

// The backslash-separated key maps to a folder under the configuration base, named by its first
// segment, and a ".conf" file named by its last, as key_file() below spells out.
constexpr const char* key_path = "Software\\Zarvex\\Tablomat";

std::string text_of(const fs::path& path) {
    // read_file gives a byte container, which is copied into a string so it can be searched as
    // text.
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class tk_regk_store : public ::testing::Test {
protected:
    // Members are built in declaration order, so the folder exists before config uses its path.
    tbm_test::temp_folder dir;
    // Each test points XDG_CONFIG_HOME at its own temporary folder, so the store never touches the
    // user's real settings. scoped_env puts the variable back afterwards.
    scoped_env config{"XDG_CONFIG_HOME", dir.path().string()};

    fs::path key_file() const { return dir.path() / "Zarvex" / "Tablomat.conf"; }
};

TEST_F(tk_regk_store, values_keep_their_kind_and_bytes_across_a_reopening) {
    // Bytes that could break a line-based file: line breaks, the separator, the escape
    // character, code-page text, and a text that looks like an escape.
    const std::vector<std::string> texts = {"",  "C:\\data\\shop", "a=b", "two\nlines\r\n", "\xE9t\xE9 \x80",
                                            "\\x41", "trailing blank ", "#not a comment"};
    {
        // Values are written with the third argument true (save). The key is dropped at the end of
        // the block, and a new key then loads them with false.
        tk_regk key(key_path);
        ASSERT_EQ(key.create(tk_regk_current_user), 0);
        std::int32_t negative = -2, line_break = 1;
        bool b_true = true, b_false = false;
        EXPECT_TRUE(key.transfer("neg", negative, true));
        EXPECT_TRUE(key.transfer("dmp_line_br", line_break, true));
        EXPECT_TRUE(key.transfer("yes", b_true, true));
        EXPECT_TRUE(key.transfer("no", b_false, true));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::string text = texts[i];
            EXPECT_TRUE(key.transfer("text" + std::to_string(i), text, true)) << i;
        }
    }
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    // The load targets start with values that differ from what was stored, so a load that did
    // nothing would fail the checks.
    std::int32_t negative = 0, line_break = 0;
    bool b_true = false, b_false = true;
    EXPECT_TRUE(key.transfer("neg", negative, false));
    EXPECT_EQ(negative, -2);
    EXPECT_TRUE(key.transfer("dmp_line_br", line_break, false));
    EXPECT_EQ(line_break, 1);
    EXPECT_TRUE(key.transfer("yes", b_true, false));
    EXPECT_TRUE(b_true);
    EXPECT_TRUE(key.transfer("no", b_false, false));
    EXPECT_FALSE(b_false);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string text = "previous";
        EXPECT_TRUE(key.transfer("text" + std::to_string(i), text, false)) << i;
        EXPECT_EQ(text, texts[i]) << i;
    }
    std::uint32_t size = 0;
    // A null buffer asks only for the size. It counts the terminator, so an empty text reports 1.
    EXPECT_EQ(key.read_string("text0", nullptr, &size), 0);
    EXPECT_EQ(size, 1u) << "the empty string is stored with its terminator";
}

TEST_F(tk_regk_store, an_integer_loads_as_a_boolean_by_being_non_zero) {
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    // Values written directly as integers, then loaded into a bool: 7 gives true and 0 gives
    // false.
    ASSERT_EQ(key.write_integer("seven", 7), 0);
    ASSERT_EQ(key.write_integer("zero", 0), 0);
    bool b_value = false;
    EXPECT_TRUE(key.transfer("seven", b_value, false));
    EXPECT_TRUE(b_value);
    EXPECT_TRUE(key.transfer("zero", b_value, false));
    EXPECT_FALSE(b_value);
}

TEST_F(tk_regk_store, a_missing_value_leaves_the_variable_and_reports_false) {
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    std::int32_t number = 42;
    bool b_flag = true;
    std::string text = "default";
    EXPECT_FALSE(key.transfer("absent", number, false));
    EXPECT_FALSE(key.transfer("absent", b_flag, false));
    EXPECT_FALSE(key.transfer("absent", text, false));
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(b_flag);
    EXPECT_EQ(text, "default");
    std::uint32_t raw = 0;
    // The raw read reports absence as the tk_regk_not_found code rather than throwing.
    EXPECT_EQ(key.read_integer("absent", raw), tk_regk_not_found);
}

TEST_F(tk_regk_store, a_value_of_the_wrong_kind_is_an_internal_error_unless_it_cannot_fit) {
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    ASSERT_EQ(key.write_integer("number", 5), 0);
    ASSERT_EQ(key.write_string("short", "abc"), 0);
    ASSERT_EQ(key.write_string("long", "abcdefgh"), 0);

    std::string text;
    EXPECT_THROW(key.transfer("number", text, false), tk_mail_assertion);
    std::int32_t number = 9;
    // "abc" with its terminator is 4 bytes, which fits the integer's buffer. The load therefore
    // reaches the kind check and throws.
    EXPECT_THROW(key.transfer("short", number, false), tk_mail_assertion);
    // Five bytes and more do not fit the integer's buffer: an error code, the default stays.
    EXPECT_FALSE(key.transfer("long", number, false));
    EXPECT_EQ(number, 9);
    std::uint32_t raw = 0;
    EXPECT_EQ(key.read_integer("long", raw), tk_regk_more_data);
}

TEST_F(tk_regk_store, read_string_reports_the_size_and_refuses_a_short_buffer) {
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    ASSERT_EQ(key.write_string("host", "db.local"), 0);
    std::uint32_t size = 0;
    // size is in-out: the capacity going in, the needed size coming out. "db.local" is 8
    // characters plus the terminator, giving 9.
    ASSERT_EQ(key.read_string("host", nullptr, &size), 0);
    EXPECT_EQ(size, 9u);
    char small[4];
    size = sizeof small;
    // A 4-byte buffer is refused with tk_regk_more_data, but size is still updated to 9 so the
    // caller can retry.
    EXPECT_EQ(key.read_string("host", small, &size), tk_regk_more_data);
    EXPECT_EQ(size, 9u);
    char buffer[9];
    EXPECT_EQ(key.read_string("host", buffer, &size), 0);
    EXPECT_STREQ(buffer, "db.local");
    // A non-null buffer with a null size pointer is misuse and throws.
    EXPECT_THROW(key.read_string("host", buffer, nullptr), tk_mail_assertion);
}

TEST_F(tk_regk_store, a_stored_text_ends_at_its_first_zero_byte) {
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    // A 12-byte text with a zero at index 6 is written. Loading returns only "before", the part up
    // to the zero.
    ASSERT_EQ(key.write_string("cut", std::string("before\0after", 12)), 0);
    std::string text;
    EXPECT_TRUE(key.transfer("cut", text, false));
    EXPECT_EQ(text, "before");
}

TEST_F(tk_regk_store, misuse_without_a_key_or_root) {
    tk_regk key(key_path);
    // An invalid root throws and leaves the key closed.
    EXPECT_THROW(key.create(tk_regk_no_root), tk_mail_assertion);
    EXPECT_FALSE(key.is_open());
    // Direct writes on a closed key throw, while transfer only reports false both ways and leaves
    // the variable alone.
    EXPECT_THROW(key.write_integer("x", 1), tk_mail_assertion);
    EXPECT_THROW(key.write_string("x", "y"), tk_mail_assertion);
    std::int32_t number = 3;
    EXPECT_FALSE(key.transfer("x", number, true));
    EXPECT_FALSE(key.transfer("x", number, false));
    EXPECT_EQ(number, 3);
    // Nothing was created on disk by any of these calls.
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(tk_regk_store, the_key_is_one_private_file_under_the_configuration_folder) {
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    EXPECT_EQ(key.file_path(), key_file().string());
    // Opening only reads: a pass that loads nothing leaves the disk untouched.
    EXPECT_FALSE(fs::exists(dir.path() / "Zarvex"));
    ASSERT_EQ(key.write_integer("direct", 1), 0);
    ASSERT_TRUE(fs::exists(key_file()));
    struct stat info {};
    ASSERT_EQ(stat(key_file().c_str(), &info), 0);
    // The file is private to its owner (0600) and so is its folder (0700).
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.path() / "Zarvex").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Every write replaced the file through a temporary: none is left beside it.
    ASSERT_EQ(key.write_string("host", "h"), 0);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.path() / "Zarvex"))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"Tablomat.conf"});
    // Each value is stored as a kind letter, a colon, the name, "=", the value and a line break.
    EXPECT_NE(text_of(key_file()).find("i:direct=1\n"), std::string::npos);
}

TEST_F(tk_regk_store, a_relative_configuration_folder_is_ignored_for_the_home_folder) {
    // A relative XDG_CONFIG_HOME is treated as if unset, so both cases fall back to $HOME/.config.
    scoped_env relative("XDG_CONFIG_HOME", std::string("relative/config"));
    scoped_env home("HOME", dir.path().string());
    EXPECT_EQ(tk_regk::base_folder(), (dir.path() / ".config").string());
    scoped_env unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(tk_regk::base_folder(), (dir.path() / ".config").string());
}

TEST_F(tk_regk_store, key_paths_that_could_leave_the_store_are_refused) {
    // The refused forms are an empty key, ".." segments, an empty segment from a doubled or
    // trailing backslash, and a forward slash. Each is refused with tk_regk_bad_key before
    // anything opens.
    for (const char* bad : {"", "..\\escape", "Zarvex\\..\\..\\x", "a\\\\b", "a/b", "Zarvex\\"}) {
        tk_regk key(bad);
        EXPECT_EQ(key.create(tk_regk_current_user), tk_regk_bad_key) << bad;
        EXPECT_FALSE(key.is_open()) << bad;
    }
}

TEST_F(tk_regk_store, damaged_lines_lose_only_their_own_value) {
    fs::create_directories(key_file().parent_path());
    // The hand-written file mixes broken lines with good ones. Each bad line is skipped on its own
    // while the good ones still load.
    tbm_test::write_file(key_file(), std::string_view("i:port=notanumber\n"
                                                      "garbage without a kind\n"
                                                      "s:bad\\qescape=x\n"
                                                      "i:huge=99999999999\n"
                                                      "s:host=db\\x3Dlocal\n"
                                                      "i:direct=0"));
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    std::string host;
    EXPECT_TRUE(key.transfer("host", host, false));
    // The escape in the stored value loads back as the "=" that the raw separator could not carry.
    EXPECT_EQ(host, "db=local");
    bool b_direct = true;
    EXPECT_TRUE(key.transfer("direct", b_direct, false)) << "the last line needs no line break";
    EXPECT_FALSE(b_direct);
    std::int32_t port = 3306;
    EXPECT_FALSE(key.transfer("port", port, false));
    // 99999999999 exceeds the 32-bit range, so it is refused like "notanumber". port keeps 3306
    // through both.
    EXPECT_FALSE(key.transfer("huge", port, false));
    EXPECT_EQ(port, 3306);
}

TEST_F(tk_regk_store, a_failed_write_reports_an_error_and_keeps_the_old_value) {
    tk_regk key(key_path);
    ASSERT_EQ(key.create(tk_regk_current_user), 0);
    // A file where the key's folder must go: the store cannot be written.
    tbm_test::write_file(dir.path() / "Zarvex", std::string_view("in the way"));
    EXPECT_NE(key.write_integer("direct", 1), 0);
    std::int32_t value = 5;
    EXPECT_FALSE(key.transfer("direct", value, true));
    std::uint32_t raw = 0;
    // The failed write left no value in memory either: a later read finds nothing.
    EXPECT_EQ(key.read_integer("direct", raw), tk_regk_not_found);
}

TEST_F(tk_regk_store, an_unreadable_key_file_fails_the_opening) {
    // A folder stands where the key file should be. Reading it fails, so create fails and the key
    // stays closed.
    fs::create_directories(key_file());  // a folder where the file should be: reading fails
    tk_regk key(key_path);
    EXPECT_NE(key.create(tk_regk_current_user), 0);
    EXPECT_FALSE(key.is_open());
}

}  // namespace
