// The progress line: drawn on standard error only when it is a terminal, out of the way of
// every line the program prints, and gone when the run ends.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/console_progress.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "tbmconv_runner.h"

using namespace tbm_agent_test;

namespace {

const std::string samples = TBM_SAMPLES_DIR;
constexpr std::string_view erase = "\r\033[K";

struct terminal_run {
    int status = -1;
    std::string screen;  // every byte the program wrote to the terminal
};

// Runs the program with standard input, output and error on one pseudo-terminal, as a user at
// a terminal runs it.
terminal_run run_on_terminal(const std::vector<std::string>& args) {
    terminal_run result;
    std::vector<std::string> texts{TBM_TBMCONV};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    const std::string config = test_config_home().string();

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed: " << errno;
        return result;
    }
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::unsetenv("TBM_TRACE");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            result.screen.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // EIO once the program has closed the terminal
    }
    ::close(master);
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

bool holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(tbmconv_progress, drawn_on_a_terminal_between_the_printed_lines) {
    const tbm_test::temp_folder dest;
    const terminal_run r = run_on_terminal({"--dump", "--src=" + samples, "--dest=" + dest.file("out.sql")});
    ASSERT_EQ(r.status, 0) << r.screen;
    // The terminal turns each line feed into a carriage return and a line feed.
    EXPECT_TRUE(holds(r.screen, "\rorders: 0 of 5 records\033[K")) << r.screen;
    // Each printed line starts on a cleared line, and the run leaves no progress behind: the
    // summary follows a cleared line and nothing is drawn after it.
    EXPECT_TRUE(holds(r.screen, std::string(erase) + "Converting table products (5 records)\r\n")) << r.screen;
    const std::size_t summary = r.screen.find("Summary:\r\n");
    ASSERT_NE(summary, std::string::npos) << r.screen;
    ASSERT_GE(summary, erase.size());
    EXPECT_EQ(r.screen.substr(summary - erase.size(), erase.size()), erase) << r.screen;
    EXPECT_FALSE(holds(r.screen.substr(summary), "\033")) << r.screen;
}

TEST(tbmconv_progress, absent_when_standard_error_is_not_a_terminal) {
    const tbm_test::temp_folder dest;
    const run_result r = run_tbmconv({"--dump", "--src=" + samples, "--dest=" + dest.file("out.sql")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(holds(r.out, "\r")) << r.out;
    EXPECT_FALSE(holds(r.out, "\033")) << r.out;
}

TEST(console_progress, line_text) {
    struct text_case {
        const char* name;
        std::uint32_t done;
        std::uint32_t total;
        double seconds;
        std::size_t width;
        const char* expected;
    };
    const text_case cases[] = {
        {"nothing done yet: no rate", 0, 5, 0.2, 80, "orders: 0 of 5 records"},
        {"rate and time left", 1000, 61000, 2.0, 80, "orders: 1000 of 61000 records, 500 rows/s, 2:00 left"},
        {"done", 500, 500, 4.0, 80, "orders: 500 of 500 records, 125 rows/s, 0:00 left"},
        {"cut to the terminal, the last column free", 1000, 61000, 2.0, 21, "orders: 1000 of 6100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(console_progress_text("orders", c.done, c.total, c.seconds, c.width), c.expected);
    }
}

// Tables side by side: every one at work, in the list's order, cut like the one-table line.
TEST(console_progress, line_of_tables_side_by_side) {
    const std::vector<t_table_progress> tables = {{"orders", 1200, 60000}, {"items", 0, 5}, {"parts", 7, 7}};
    EXPECT_EQ(console_progress_tables_text(tables, 80), "3 tables: orders 1200/60000, items 0/5, parts 7/7");
    EXPECT_EQ(console_progress_tables_text(tables, 21), "3 tables: orders 120");
}
