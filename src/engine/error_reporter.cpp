/*
 * Default bodies for the reporter's optional hooks: keeping and start do nothing, a warning is
 * asked like a recoverable error, and ending flushes the streams, then exits.
 */
#include "engine/error_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

error_reporter::~error_reporter() = default;

void error_reporter::keep_error(const std::string&) {}

void error_reporter::on_conversion_start() {}

void error_reporter::end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::exit(status);
}

void error_reporter::show_warning(const std::string& message) { ask_continue(message); }
