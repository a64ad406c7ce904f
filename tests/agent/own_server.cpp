/*
 * Starts a private MariaDB server through the project's test-server script, learns how to reach it
 * from the environment the script leaves behind, and stops it when the object is destroyed. The
 * constructor sources the script in bash and prints `env`; the TBM_TEST_MYSQL_* lines fill in the
 * settings, folder, pid and CA paths. `started_` becomes true only when a pid came back, and a
 * non-empty `dir_` is what tells the destructor there is something to stop. `restart` relaunches
 * the daemon on the same folder and port and replaces `pid_`, so the destructor then stops the new
 * process.
 */
#include "own_server.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

namespace tbm_agent_test {

namespace {

// The scripts are looked up under the parent of the samples folder.
const std::string source_dir = std::filesystem::path(TBM_SAMPLES_DIR).parent_path().string();

// Output of a shell command, with its exit status.
struct shell_result {
    int status = -1;
    std::string out;
};

// Runs the command under the shell and collects all of its stdout; `status` stays -1 when the pipe
// cannot open or the child ends by a signal, and is otherwise its exit code.
shell_result shell(const std::string& command) {
    shell_result result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

own_server::own_server(const std::string& mode) {
    // A start can fail for reasons outside the test (another test's server took the free port
    // between the check and the start): a few fresh tries before the test gives up.
    constexpr int tries = 3;
    shell_result r;
    for (int i = 0; i < tries; ++i) {
        // Sourcing the script instead of running it keeps its exported variables in this shell, so
        // the `env` that follows prints them. A failed start runs `stop`, so no half-started
        // server from this try is left running.
        r = shell("bash -c 'source \"" + source_dir + "/scripts/test-server.sh\" start " + mode +
                  " >/dev/null 2>&1 && env || { scripts_dir=\"" + source_dir +
                  "/scripts\"; \"$scripts_dir/test-server.sh\" stop >/dev/null 2>&1; exit 1; }'");
        if (r.status == 0) break;
    }
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        // The line is split at its first '=': "TBM_TEST_MYSQL_PORT=3307" gives the key
        // TBM_TEST_MYSQL_PORT and the value "3307". Lines without the prefix are ignored.
        const auto equals = line.find('=');
        if (line.rfind("TBM_TEST_MYSQL_", 0) == 0 && equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    // On this return `dir_` stays empty, so the destructor runs no stop.
    if (r.status != 0 || values.count("TBM_TEST_MYSQL_PID") == 0) return;
    dir_ = values["TBM_TEST_MYSQL_DIR"];
    pid_ = std::stoi(values["TBM_TEST_MYSQL_PID"]);
    settings_.host = values["TBM_TEST_MYSQL_HOST"];
    settings_.port = static_cast<unsigned>(std::stoul(values["TBM_TEST_MYSQL_PORT"]));
    settings_.user = values["TBM_TEST_MYSQL_USER"];
    settings_.password = values["TBM_TEST_MYSQL_PASSWORD"];
    settings_.socket = values["TBM_TEST_MYSQL_SOCKET"];
    settings_.admin = values["TBM_TEST_MYSQL_ADMIN"];
    ssl_ca_ = values["TBM_TEST_MYSQL_SSL_CA"];
    other_ca_ = values["TBM_TEST_MYSQL_SSL_OTHER_CA"];
    started_ = true;
}

own_server::~own_server() {
    if (!dir_.empty())
        shell("TBM_TEST_MYSQL_DIR='" + dir_ + "' TBM_TEST_MYSQL_PID=" + std::to_string(pid_) + " '" + source_dir +
              "/scripts/test-server.sh' stop >/dev/null 2>&1");
}

bool own_server::restart() {
    // `&` puts the daemon in the background and `echo $!` prints its pid. That is the only output,
    // because the server's own output goes to stdout.log.
    const shell_result r = shell(
        "cd / && PATH=\"/usr/sbin:$PATH\" mariadbd --no-defaults --user=\"$(id -un)\" --datadir='" + dir_ +
        "/data' --socket='" + dir_ + "/s' --pid-file='" + dir_ + "/pid' --log-error='" + dir_ +
        "/error.log' --tmpdir='" + dir_ + "' --port=" + std::to_string(settings_.port) +
        " --bind-address=127.0.0.1 --skip-name-resolve </dev/null >>'" + dir_ + "/stdout.log' 2>&1 & echo $!");
    if (r.status != 0) return false;
    // `stoi` stops at the trailing newline.
    pid_ = std::stoi(r.out);
    // Polls with the script's admin command up to 300 times at 100 ms, about 30 seconds, and
    // returns false if the server never answers.
    for (int i = 0; i < 300; ++i) {
        if (shell(settings_.admin + " -e 'SELECT 1' >/dev/null 2>&1").status == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace tbm_agent_test
