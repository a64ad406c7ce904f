#pragma once
// Stand-ins for what a front end lends the engine (the reporter, the listener), a captured
// trace, and a private settings store, shared by the engine's tests.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_listener.h"
#include "engine/error_reporter.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "toolkit/tk_trace.h"

namespace engine_test {

using tbm_test::scoped_env;

// Thrown by the reporter double where a real front end would end the process. Deliberately
// outside std::exception, so no guard of the driver can swallow it.
struct process_ended {
    int status;
};

// Records every interaction as a line: "ask: <message>", "error: <message>", "internal: <text>",
// "unexpected: <text>", "end: <status>".
class recording_reporter : public error_reporter {
public:
    explicit recording_reporter(bool b_console) : b_console_(b_console) {}

    bool ends_run_on_error() const override { return b_console_; }
    void show_internal_error(const std::string& text) override { events.push_back("internal: " + text); }
    void show_error(const std::string& message) override { events.push_back("error: " + message); }
    t_continue_answer ask_continue(const std::string& message) override {
        events.push_back("ask: " + message);
        return answer;
    }
    void keep_error(const std::string& message) override { kept.push_back(message); }
    void show_unexpected_error(const std::string& text) override { events.push_back("unexpected: " + text); }
    [[noreturn]] void end_process(int status) override {
        events.push_back("end: " + std::to_string(status));
        throw process_ended{status};
    }

    std::vector<std::string> events;
    std::vector<std::string> kept;
    t_continue_answer answer;  // what every question is answered with

private:
    bool b_console_;
};

// Records the notifications: "database <source> <count>", "table <name> <count>", "missing <name>".
class recording_listener : public conversion_listener {
public:
    void on_database(const std::string& source, std::uint32_t count) override {
        events.push_back("database " + source + " " + std::to_string(count));
    }
    void on_table(const std::string& name, std::uint32_t count) override {
        events.push_back("table " + name + " " + std::to_string(count));
    }
    void on_missing_table(const std::string& name) override { events.push_back("missing " + name); }

    std::vector<std::string> events;
};

// A settings store of the test's own, so the user's real settings are never read or written.
class private_store {
public:
    private_store() : env_("XDG_CONFIG_HOME", folder_.path().string()) {}
    const tbm_test::temp_folder& folder() const { return folder_; }
    std::string key_file() const { return (folder_.path() / "Zarvex" / "Tablomat.conf").string(); }

private:
    tbm_test::temp_folder folder_;
    scoped_env env_;
};

// Every trace line of every level while it lives, without time stamps.
class trace_capture {
public:
    trace_capture() : sink_(folder_.file("trace.log"), 1, true, false) {}
    std::string text() const {
        const auto bytes = tbm_test::read_file(folder_.file("trace.log"));
        return std::string(bytes.begin(), bytes.end());
    }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    tbm_test::temp_folder folder_;
    tk_tracer sink_;
};

}  // namespace engine_test
