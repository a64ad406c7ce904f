#pragma once
// Runs the built console program as a child process and captures what it writes, so the tests
// see exactly what a user or a script sees: both streams apart, and the exit status.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tbm_agent_test {

struct run_result {
    int status = -1;          // the exit status as a shell shows it (0 to 255), or 128 + signal
    std::string out;          // standard output
    std::string err;          // standard error
    bool timed_out = false;   // killed after the time limit
};

struct run_options {
    // The folder the program runs in; the test's current folder when empty.
    std::filesystem::path working_folder;
    // Extra environment values. XDG_CONFIG_HOME always points at a folder of the test run
    // (never the user's real settings) unless given here; TBM_TRACE is removed unless given.
    std::map<std::string, std::string> environment;
    // Run as the unprivileged user "nobody" when the tests run as root, so permission checks
    // (read-only files) behave as they do for an ordinary user.
    bool drop_root = false;
    std::chrono::seconds time_limit{120};
    // The largest file the program may write, in bytes (as `ulimit -f` sets it), with the
    // system's default reaction to crossing it (SIGXFSZ, which ends a process that does not
    // ignore it).
    std::optional<std::uint64_t> file_size_limit;
    // Called with the running program's process id before its output is read, for a test that
    // looks at the process while it works. The program's output waits in its pipes meanwhile.
    std::function<void(pid_t)> while_running;
    // The program file to run, for a test that calls it by another name (a link); the built
    // program when empty.
    std::filesystem::path program;
};

// Runs the program with `args` (argument 0 is added). A hang ends in a kill and timed_out.
run_result run_tbmconv(const std::vector<std::string>& args, const run_options& options = {});

// Standard output without the summary every conversion ends with (its heading line "Summary:"
// and all after it), for a test about the lines before it. The whole text when it has none.
std::string without_summary(const std::string& out);

// The folder XDG_CONFIG_HOME points at by default: empty, removed when the tests end.
const std::filesystem::path& test_config_home();

// The user id the program runs as with drop_root.
constexpr unsigned unprivileged_uid = 65534;

}  // namespace tbm_agent_test
