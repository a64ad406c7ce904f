#include "toolkit/tk_path_lock.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One holder at a time per file, whatever the spelling of its name; other files are free; a
// waiter gets the lock as soon as the holder lets it go, and gives up when the wait runs out.
TEST(tk_path_lock, one_holder_per_file_whatever_the_spelling) {
    const tbm_test::temp_folder dir;
    const std::string file = dir.file("out.sql");
    tbm_test::write_file(file, "x");
    fs::create_symlink(file, dir.file("link.sql"));
    fs::create_directory(dir.file("sub"));

    auto held = tk_path_lock::acquire(file, 0ms);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->path(), file);

    struct spelling_case {
        const char* what;
        std::string name;
        bool b_same;
    };
    const spelling_case cases[] = {
        {"the same name", file, true},
        {"through a folder and back", dir.file("sub/../out.sql"), true},
        {"a link to it", dir.file("link.sql"), true},
        {"another file of the folder", dir.file("other.sql"), false},
        {"a file not made yet", dir.file("new/later.sql"), false},
    };
    for (const spelling_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto second = tk_path_lock::acquire(c.name, 0ms);
        EXPECT_EQ(second == nullptr, c.b_same);
    }

    // Relative to the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(tk_path_lock::acquire("out.sql", 0ms), nullptr);
    fs::current_path(before);

    // A waiter takes it when the holder lets go, before its wait runs out.
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        held.reset();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto waited = tk_path_lock::acquire(file, 20s);
    release.join();
    EXPECT_NE(waited, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // A file not made yet: every spelling of its folder names the same lock.
    fs::create_directory_symlink(dir.path(), dir.file("folder_link"));
    const auto not_made = tk_path_lock::acquire(dir.file("later.sql"), 0ms);
    ASSERT_NE(not_made, nullptr);
    for (const std::string& name : {dir.file("sub/../later.sql"), dir.file("folder_link/later.sql")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tk_path_lock::key_of(name), not_made->key());
        EXPECT_EQ(tk_path_lock::acquire(name, 0ms), nullptr);
    }
    EXPECT_EQ(tk_path_lock::key_of(dir.file("sub/later.sql")),
              fs::weakly_canonical(dir.file("sub")).string() + "/later.sql");
    // A name under a folder not made yet, and the root folder.
    EXPECT_EQ(tk_path_lock::key_of(dir.file("new/../later.sql")), not_made->key());
    EXPECT_EQ(tk_path_lock::key_of("/tbm_no_such_file.sql"), "/tbm_no_such_file.sql");

    // The file deleted and made anew is still the same lock.
    fs::remove(file);
    EXPECT_EQ(tk_path_lock::acquire(file, 0ms), nullptr);
}

}  // namespace
