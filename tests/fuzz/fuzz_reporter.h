#pragma once
// The error reporter of the fuzz targets that run whole conversions: damaged input is reported
// by design, so nothing is shown; only the files written are judged. And what one input of such
// a target makes and drops.
#include <string>

#include "engine/error_handler.h"
#include "engine/error_reporter.h"
#include "engine/tablomat_converter.h"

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

// The handler and the converter of one input, made for it and gone at its end (the files, the
// reporter and the code pages outlive every input). A converter reused keeps what its last run
// left (the summary, the table list, the handler's context), so an input made more than it
// freed whenever its run left more behind than the one before, and libFuzzer ran it a second
// time looking for a leak. Made afresh, an input frees what it made, and a finding replays the
// same from its input alone.
struct fuzz_one_input {
    error_handler handler;
    tablomat_converter converter{t_settings_use::dump_read_only};
    explicit fuzz_one_input(error_reporter& reporter) : handler(reporter) {}
};
