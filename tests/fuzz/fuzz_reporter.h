#pragma once
// The error reporter of the fuzz targets that run whole conversions: damaged input is reported
// by design, so nothing is shown; only the files written are judged.
#include <string>

#include "engine/error_reporter.h"

// The handler's end of a process (an internal error) as an exception the target can catch.
struct process_end {};

class silent_reporter : public error_reporter {
public:
    bool ends_run_on_error() const override { return false; }
    void show_internal_error(const std::string&) override {}
    void show_error(const std::string&) override {}
    t_continue_answer ask_continue(const std::string&) override { return {}; }
    void show_unexpected_error(const std::string&) override {}
    [[noreturn]] void end_process(int) override { throw process_end{}; }
};
