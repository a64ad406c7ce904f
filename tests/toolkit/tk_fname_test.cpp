// File names taken apart, existence probes, the scoped change of directory and the listing
// of a folder by pattern.
#include "toolkit/tk_fname.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_folder.h"
#include "toolkit/tk_exception.h"

namespace fs = std::filesystem;

namespace {

std::string cwd() { return fs::current_path().string(); }

// Restores the current directory whatever a test does to it.
class cwd_restorer {
public:
    cwd_restorer() : saved_(fs::current_path()) {}
    ~cwd_restorer() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// Each row is a path and the pieces it should split into. The rows show lexical clean-up: "." and
// ".." are folded and repeated slashes collapse. ".." at the root stays at the root. The extension
// runs from the last dot, so "c.tar.gz" gives name "c.tar" and ".gz". A name that starts with a
// dot is all extension, and a trailing dot is an extension of ".". A path ending in "/" or "." has
// an empty name.
TEST(tk_fname, splits_an_absolute_path) {
    struct row {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
        const char* full_name;
    };
    // The last row checks that bytes above 0x7F in folder names pass through the split unchanged.
    const row rows[] = {
        {"/data/shop/ORDERS.DBF", "/data/shop/", "ORDERS", ".DBF", "/data/shop/ORDERS.DBF"},
        {"/data/shop/", "/data/shop/", "", "", "/data/shop/"},
        {"/data/shop", "/data/", "shop", "", "/data/shop"},
        {"/a/./b/../c.tar.gz", "/a/", "c.tar", ".gz", "/a/c.tar.gz"},
        {"/a//b///x.dbf", "/a/b/", "x", ".dbf", "/a/b/x.dbf"},
        {"/a/b/.", "/a/b/", "", "", "/a/b/"},
        {"/..", "/", "", "", "/"},
        {"/.hidden", "/", "", ".hidden", "/.hidden"},
        {"/x.", "/", "x", ".", "/x."},
        {"/d\xe9j\xe0/f", "/d\xe9j\xe0/", "f", "", "/d\xe9j\xe0/f"},
    };
    for (const auto& r : rows) {
        const tk_fname f(r.path);
        // No row ever yields a drive, so the drive field stays empty for every absolute path here.
        EXPECT_EQ(f.drive, "") << r.path;
        EXPECT_EQ(f.directory, r.directory) << r.path;
        EXPECT_EQ(f.name, r.name) << r.path;
        EXPECT_EQ(f.extension, r.extension) << r.path;
        EXPECT_EQ(f.full_name(), r.full_name) << r.path;
        // With an empty drive, path() must equal the directory alone, trailing slash included.
        EXPECT_EQ(f.path(), r.directory) << r.path;
        // The same path through the std::string constructor must compose identically, which keeps
        // both overloads in step.
        EXPECT_EQ(tk_fname(std::string(r.path)).full_name(), r.full_name) << "string form of " << r.path;
    }
}

TEST(tk_fname, relative_names_resolve_against_the_current_directory) {
    tbm_test::temp_folder dir;
    cwd_restorer restore;
    // The test moves into a fresh folder so the expected results do not depend on where the runner
    // was started; cwd_restorer puts the process back afterwards.
    fs::current_path(dir.path());
    // The folder is read back with cwd() rather than dir.path(), because the system reports the
    // working directory with links resolved.
    const std::string here = cwd();
    EXPECT_EQ(tk_fname("sub/orders.dbf").full_name(), here + "/sub/orders.dbf");
    // For here = "/tmp/abc", "../x.dbf" must become "/tmp/x.dbf": ".." removes one folder from the
    // current directory.
    EXPECT_EQ(tk_fname("../x.dbf").full_name(), fs::path(here).parent_path().string() + "/x.dbf");
    // "." names the current folder itself, so path() carries the trailing separator.
    EXPECT_EQ(tk_fname(".").path(), here + "/");
}

TEST(tk_fname, the_empty_name_stands_for_the_program) {
    const std::string program = tk_module_path();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
    EXPECT_TRUE(fs::is_regular_file(program));
    // The program must be the test binary itself, found as an absolute path to an existing regular
    // file.
    EXPECT_EQ(fs::path(program).filename(), "test_toolkit");
    EXPECT_EQ(tk_module_dir(), fs::path(program).parent_path().string() + "/");

    // An empty name resolves to the running program, not to the current directory.
    const tk_fname empty("");
    EXPECT_EQ(empty.path(), tk_module_dir());
    // The name is expected to stay empty even though the directory and extension come from the
    // program's file.
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.extension, fs::path(program).extension().string());
}

TEST(tk_fname, null_text_is_an_internal_error) {
    // A null pointer and a three-byte string with a zero inside are both rejected by throwing. The
    // name is not quietly cut short at the zero.
    EXPECT_THROW(tk_fname(static_cast<const char*>(nullptr)), tk_mail_assertion);
    EXPECT_THROW(tk_fname(std::string("a\0b", 3)), tk_mail_assertion);
}

TEST(tk_fname, extension_and_composition) {
    struct row {
        const char* given;
        const char* stored;
    };
    const row rows[] = {{"dbt", ".dbt"}, {".fpt", ".fpt"}, {"", ""}, {".", "."}};
    for (const auto& r : rows) {
        tk_fname f("/data/ORDERS.DBF");
        // set_extension adds the leading dot only when it is missing. For example, "dbt" on
        // "/data/ORDERS.DBF" gives "/data/ORDERS.dbt". An empty value clears the extension, and
        // "." stays a lone dot.
        f.set_extension(r.given);
        EXPECT_EQ(f.extension, r.stored) << r.given;
        EXPECT_EQ(f.full_name(), std::string("/data/ORDERS") + r.stored) << r.given;
    }
    // Fields set by hand: composition adds the missing separator and dot.
    tk_fname f("/x");
    // The directory has no trailing slash and the extension no dot. full_name() still has to
    // produce "/a/b.c".
    f.directory = "/a";
    f.name = "b";
    f.extension = "c";
    EXPECT_EQ(f.full_name(), "/a/b.c");
}

// A file that really refuses opening for writing. Root ignores permission bits, so it then
// takes a read-only attribute of the kernel's own file system.
std::string read_only_file(const tbm_test::temp_folder& dir) {
    // An effective user id of zero is root, which can open a 0444 file for writing. The chmod
    // route is only used for other users.
    if (::geteuid() != 0) {
        const std::string path = dir.file("readonly.dbf");
        tbm_test::write_file(path, std::string_view("x"));
        ::chmod(path.c_str(), 0444);
        return path;
    }
    const std::string sys_attribute = "/sys/kernel/address_bits";
    // The empty string tells the caller that neither route is available.
    return fs::exists(sys_attribute) ? sys_attribute : std::string();
}

TEST(tk_is_file_exist, modes_and_kinds_of_entries) {
    tbm_test::temp_folder dir;
    const std::string file = dir.file("ORDERS.DBF");
    tbm_test::write_file(file, std::string_view("data"));
    struct row {
        std::string path;
        bool read_write, read_only;
    };
    const row rows[] = {
        {file, true, true},
        {dir.file("missing.dbf"), false, false},
        {dir.path().string(), false, false},  // a folder is not a file
        {"", false, false},
        {std::string("a\0b", 3), false, false},
    };
    for (const auto& r : rows) {
        // Only the real file exists in either mode. The folder, the missing name, the empty name
        // and the name with a zero byte all report false.
        EXPECT_EQ(tk_is_file_exist(r.path, tk_access_read_write), r.read_write) << r.path;
        EXPECT_EQ(tk_is_file_exist(r.path, tk_access_read), r.read_only) << r.path;
        // A mode of 0 must behave exactly like tk_access_read.
        EXPECT_EQ(tk_is_file_exist(r.path, 0), r.read_only) << "any mode but 1 is read only: " << r.path;
    }
}

TEST(tk_is_file_exist, a_read_only_file_counts_as_absent_for_read_write) {
    tbm_test::temp_folder dir;
    const std::string path = read_only_file(dir);
    // With no way to make an unwritable file, the test skips rather than failing.
    if (path.empty()) GTEST_SKIP() << "a_read_only_file_counts_as_absent_for_read_write: root without /sys";
    // The read-write probe checks write permission, not mere presence.
    EXPECT_FALSE(tk_is_file_exist(path, tk_access_read_write));
    EXPECT_TRUE(tk_is_file_exist(path, tk_access_read));
}

TEST(tk_is_path_exist, folders_only_and_the_directory_stays) {
    tbm_test::temp_folder dir;
    const std::string file = dir.file("a.dbf");
    tbm_test::write_file(file, std::string_view("x"));
    const std::string before = cwd();
    EXPECT_TRUE(tk_is_path_exist(dir.path().string()));
    EXPECT_FALSE(tk_is_path_exist(file));
    EXPECT_FALSE(tk_is_path_exist(dir.file("missing")));
    // This empty path resolves to the program's folder, which exists.
    EXPECT_TRUE(tk_is_path_exist("")) << "the empty path is the program's folder";
    // Probing a folder must not leave the working directory changed.
    EXPECT_EQ(cwd(), before);
}

TEST(tk_temp_chdir, changes_for_its_lifetime_and_nests) {
    tbm_test::temp_folder dir;
    fs::create_directory(dir.path() / "inner");
    const std::string before = cwd();
    // Canonical, because the working directory is reported with links resolved.
    const std::string outer_path = fs::canonical(dir.path()).string();
    {
        tk_temp_chdir outer(dir.path().string());
        EXPECT_TRUE(outer.changed());
        EXPECT_EQ(outer.saved_directory(), before);
        EXPECT_EQ(cwd(), outer_path);
        {
            // The relative "inner" resolves against the outer change's directory. Its destructor
            // returns to the outer folder, not to the original one.
            tk_temp_chdir inner("inner");
            EXPECT_TRUE(inner.changed());
            EXPECT_EQ(cwd(), outer_path + "/inner");
        }
        EXPECT_EQ(cwd(), outer_path);
        {
            // A folder that cannot be entered leaves changed() false and the directory as it was.
            // Its destructor has nothing to undo.
            tk_temp_chdir missing("no such folder");
            EXPECT_FALSE(missing.changed());
            EXPECT_EQ(cwd(), outer_path);
        }
        EXPECT_EQ(cwd(), outer_path);
        {
            tk_temp_chdir program("");
            EXPECT_TRUE(program.changed());
            // tk_module_dir ends with a slash while cwd() does not, so one slash is added before
            // comparing.
            EXPECT_EQ(cwd() + "/", tk_module_dir());
        }
    }
    // Leaving the outer scope restores the directory saved when the first change was made.
    EXPECT_EQ(cwd(), before);
}

TEST(tk_temp_chdir, returns_even_when_the_saved_folder_was_renamed) {
    tbm_test::temp_folder dir;
    fs::create_directory(dir.path() / "start");
    fs::create_directory(dir.path() / "target");
    cwd_restorer restore;
    fs::current_path(dir.path() / "start");
    {
        tk_temp_chdir change(dir.file("target"));
        ASSERT_TRUE(change.changed());
        // The saved folder is renamed while the change is active. Afterwards the process must land
        // in "moved", so the return follows the folder itself and not its old path text.
        fs::rename(dir.path() / "start", dir.path() / "moved");
    }
    // Canonical again, since the working directory is reported with links resolved.
    EXPECT_EQ(cwd(), fs::canonical(dir.path() / "moved").string());
}

TEST(tk_temp_chdir, find_files_matches_without_regard_to_case) {
    tbm_test::temp_folder dir;
    // The hidden ".dbf" is included on purpose: "*" may match an empty run, so it matches "*.dbf".
    for (const char* name : {"orders.dbf", "ORDERS.DBF", "Items.Dbf", "notes.txt", "x.dbfx", ".dbf"})
        tbm_test::write_file(dir.path() / name, std::string_view("x"));
    fs::create_directory(dir.path() / "sub.DBF");  // folders are listed like files
    fs::create_directory(dir.path() / "nested");
    tbm_test::write_file(dir.path() / "nested" / "a.dbf", std::string_view("x"));

    tk_temp_chdir here(dir.path().string());
    ASSERT_TRUE(here.changed());
    // A stale entry is left in the list to show that find_files clears it before filling it.
    std::vector<std::string> list = {"stale entry"};
    EXPECT_TRUE(here.find_files("*.dbf", list));
    // Matches ignore case and come back in byte order: '.' sorts before 'I', 'I' before 'O', 'O'
    // before 'o', and 'o' before 's'. "x.dbfx" is left out because the pattern must cover the
    // whole name. The nested file is not reached because there is no recursion.
    EXPECT_EQ(list, (std::vector<std::string>{".dbf", "Items.Dbf", "ORDERS.DBF", "orders.dbf", "sub.DBF"}));

    struct row {
        std::string pattern;
        bool found;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {"nested/*.DBF", true, {"a.dbf"}},
        {dir.file("nested") + "/*", true, {"a.dbf"}},
        {"??????.dbf", true, {"ORDERS.DBF", "orders.dbf"}},
        {"?????.dbf", true, {"Items.Dbf"}},
        {"notes.txt", true, {"notes.txt"}},
        {"*.mdx", false, {}},
        {"missing/*.dbf", false, {}},
        {"nested/", false, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(here.find_files(r.pattern, list), r.found) << r.pattern;
        // The same list is reused across rows. The empty result after each false row shows the
        // list is cleared even when nothing matches.
        EXPECT_EQ(list, r.names) << r.pattern;
    }
}

TEST(tk_temp_chdir, find_files_in_an_empty_folder) {
    tbm_test::temp_folder dir;
    tk_temp_chdir here(dir.path().string());
    std::vector<std::string> list = {"stale entry"};
    EXPECT_FALSE(here.find_files("*.dbf", list));
    EXPECT_TRUE(list.empty());
    // "*" would match the "." and ".." entries, so the false result shows they are excluded.
    EXPECT_FALSE(here.find_files("*", list)) << "\".\" and \"..\" are never listed";
}

TEST(tk_match_pattern, glob_rules) {
    struct row {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*" takes any run, including an empty one, and "?" takes exactly one byte of any value. Only
    // ASCII letters fold case, and the whole name must match. For example, "a*b*c" fails on
    // "aXbYcZ" because nothing covers the final Z. "*a*a*a" on "aaaa" needs the stars to give back
    // characters. An empty pattern matches only an empty name.
    const row rows[] = {
        {"*.dbf", "ORDERS.DBF", true}, {"*.dbf", "orders.dbf", true}, {"*.dbf", "orders.dbf.bak", false},
        {"*.dbf", "x.dbfx", false},    {"*", "", true},               {"", "", true},
        {"", "a", false},              {"a*b*c", "aXbYc", true},      {"a*b*c", "aXbYcZ", false},
        {"*a*a*a", "aaaa", true},      {"?", "", false},              {"?", "\xe9", true},
        {"\xc9", "\xe9", false},  // only ASCII letters fold
        {"*.?pt", "memo.FPT", true},
    };
    for (const auto& r : rows) EXPECT_EQ(tk_match_pattern(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

}  // namespace
