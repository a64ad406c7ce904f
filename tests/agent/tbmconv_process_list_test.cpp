// What other users of the machine see of a run in the process list: the command line without
// the password. The program is stopped while it waits on a "server" that is only a loopback
// socket: it accepts and says nothing, so the run sits in its connection attempt.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dbf_builder.h"
#include "support/silent_server.h"
#include "support/test_folder.h"
#include "tbmconv_runner.h"

using namespace tbm_agent_test;

namespace {

// The arguments as /proc shows them: the zero-separated texts, trailing zero bytes dropped.
std::vector<std::string> shown_arguments(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at <= bytes.size() && !bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        arguments.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return arguments;
}

}  // namespace

// While the run waits on the server, the process list shows every argument as given except the
// password's value: no byte of it, and no gap of its length either. The option itself stays, so
// an administrator still sees that a password was passed. Every occurrence is covered, the last
// argument as well as one in the middle.
TEST(tbmconv_process_list, the_password_is_gone_while_the_run_waits_on_the_server) {
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder().field("ID", 'N', 3).record({"  1"}).write(source.path() / "items.dbf");
    const std::string secret = "Secret-pw-4711";

    struct case_row {
        const char* what;
        std::vector<std::string> password_args;  // placed between the connection and the folder
        std::vector<std::string> tail;           // placed after the folder and the database
    };
    const std::vector<case_row> cases = {
        {"once", {"--mysqlp=" + secret}, {}},
        {"twice, the later one last", {"--mysqlp=first-" + secret}, {"--mysqlp=" + secret}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tbm_test::silent_server server;
        ASSERT_NE(server.port(), 0u) << "no loopback socket";
        std::vector<std::string> args = {"--mysqlh=127.0.0.1", "--port=" + std::to_string(server.port()),
                                         "--mysqlu=ann"};
        args.insert(args.end(), c.password_args.begin(), c.password_args.end());
        args.push_back("--src=" + source.path().string());
        args.push_back("--dest=shop");
        args.insert(args.end(), c.tail.begin(), c.tail.end());

        std::vector<std::string> expected = {TBM_TBMCONV};
        for (const auto& a : args) expected.push_back(a.rfind("--mysqlp=", 0) == 0 ? "--mysqlp=" : a);

        bool connected = false;
        std::vector<std::string> shown;
        run_options options;
        options.time_limit = std::chrono::seconds(60);
        options.while_running = [&](pid_t pid) {
            // The connection attempt comes after the options are read, so from here on the
            // password must be gone.
            connected = server.accept_one(30000);
            // The program waits for the server's greeting until the server hangs up.
            shown = shown_arguments(pid);
            server.hang_up();
        };
        const run_result r = run_tbmconv(args, options);

        ASSERT_TRUE(connected) << r.out << r.err;
        EXPECT_EQ(shown, expected);
        // The attempt ended with the server's silence: reported, nothing converted, a failed run.
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    }
}
