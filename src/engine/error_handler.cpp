/*
 * Turns exceptions into what the user sees and what a run keeps. The handle method puts the
 * context from set_context in front, passes the bare text to the optional log, keeps up to
 * max_kept_errors messages through the reporter, then ends the process, stops the conversion, asks
 * or goes on by the error's level. The start_run method clears counts, context and the ignore flag
 * between conversions. The init_conversion object traces a conversion's start and end times, tells
 * the reporter it started, and sets the borrowed finished flag when it goes.
 */
#include "engine/error_handler.h"

#include <algorithm>
#include <ctime>

#include "toolkit/tk_trace.h"

error_handler::error_handler(error_reporter& reporter, std::size_t count, const tk_error_entry* table)
    : messages_(count, table), reporter_(reporter) {
    tk_trace(2, "error_handler::ctor");
}

error_handler::~error_handler() = default;

// Either overload clears the field, so a field named for one record never sticks to the next
// message.
void error_handler::set_context(const std::string& name) {
    context_ = name;
    context_table_ = name;
    context_record_ = 0;
    field_.clear();
}

// For example ("orders", 3) gives the context "orders, record #3".
void error_handler::set_context(const std::string& table, std::uint32_t record_number) {
    context_ = table + ", record #" + std::to_string(record_number);
    context_table_ = table;
    context_record_ = record_number;
    field_.clear();
}

std::string error_handler::error_text(const tk_exception& error) const {
    const std::string friendly = messages_.convert(error.error_number);
    // An error number without an entry in the table yields an empty text, so the exception's own
    // text is used.
    return friendly.empty() ? std::string(error.what()) : friendly;
}

std::string error_handler::build_message(const tk_exception& error) const {
    std::string message;
    // Without a context the message is the bare text, with no leading ": ".
    if (!context_.empty()) message = context_ + ": ";
    message += error_text(error);
    return message;
}

void error_handler::log(const tk_exception& error, const std::string& text) {
    if (!log_) return;
    t_reported_error reported;
    reported.table = context_table_;
    reported.record = context_record_;
    reported.field = field_;
    reported.text = text;
    reported.level = error.level;
    log_(reported);
}

void error_handler::handle(const tk_exception& error, bool b_outermost) {
    tk_trace(2, "error_handler::handle");
    // Level 2 and above: end_process is declared never to return, so the code below handles only
    // levels 0 and 1.
    if (error.level >= tk_level_internal) {
        tk_trace(3, "Internal error:\n%s", error.what());
        log(error, error.what());
        reporter_.show_internal_error(error.what());
        reporter_.end_process(fatal_exit_status);
    }

    std::string message = build_message(error);
    tk_trace(3, "Error:\n%s", message.c_str());
    // The log gets the text without the context, since table, record and field travel apart.
    log(error, error_text(error));
    // Dialogs and console lines show the message on one line; carriage returns stay.
    std::replace(message.begin(), message.end(), '\n', ' ');

    // Every error is counted, but only the first max_kept_errors are kept: the 25th error raises
    // the count to 25 and is not kept.
    ++reported_errors_;
    if (kept_errors_ < max_kept_errors) {
        ++kept_errors_;
        reporter_.keep_error(message);
    }

    if (error.level == tk_level_fatal) {
        tk_trace(1, "Got 1-level error");
        if (reporter_.ends_run_on_error()) {
            reporter_.show_error(message);
            reporter_.end_process(fatal_exit_status);
        }
        // Once the user chose "do not show again", level-1 errors are counted and kept but not
        // shown.
        if (!b_ignore_level0_) {
            tk_trace(1, "Step 1");
            reporter_.show_error(message);
        }
        tk_trace(1, "Step 2");
        // Inside the conversion the raised tk_final_exception unwinds it; at the outermost level
        // the conversion is over anyway, so handle returns.
        if (!b_outermost) throw tk_final_exception();
        return;
    }

    tk_trace(1, "Got 0-level error");
    if (b_ignore_level0_) return;
    const t_continue_answer answer = reporter_.ask_continue(message);
    // An abort at the outermost level just returns; the answer's flag replaces the ignore flag for
    // the rest of the run.
    if (answer.b_abort && !b_outermost) throw tk_final_exception();
    b_ignore_level0_ = answer.b_dont_show_again;
}

void error_handler::notice(const tk_exception& warning) {
    std::string message = build_message(warning);
    tk_trace(3, "Notice:\n%s", message.c_str());
    std::replace(message.begin(), message.end(), '\n', ' ');
    ++reported_notices_;
    // Notices share the kept list's quota with errors, though their count is kept apart.
    if (kept_errors_ < max_kept_errors) {
        ++kept_errors_;
        reporter_.keep_error(message);
    }
    reporter_.show_warning(message);
}

void error_handler::start_run() {
    set_context(std::string());
    b_ignore_level0_ = false;
    kept_errors_ = 0;
    reported_errors_ = 0;
    reported_notices_ = 0;
}

void error_handler::report_unexpected(const std::exception& error) {
    tk_trace(3, "ERROR:\n%s", error.what());
    reporter_.show_unexpected_error(error.what());
}

namespace {

// localtime_r fills a caller-owned struct rather than a shared static one.
std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

init_conversion::init_conversion(std::atomic<bool>& b_finished) : b_finished_(b_finished) {
    tk_trace(2, "init_conversion::ctor");
    const std::tm t = local_now();
    tk_trace(3, "Conversion started on %02d/%02d/%04d at %02d:%02d:%02d\n", t.tm_mday, t.tm_mon + 1,
             t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    // With no handler instance nobody is told the conversion started.
    if (error_handler* handler = error_handler::raw_instance()) {
        // With b_outermost true, handle returns rather than raising tk_final_exception out of this
        // constructor.
        try {
            handler->reporter().on_conversion_start();
        } catch (const tk_exception& error) {
            // A timer that cannot start is the front end's fault, reported as such; the
            // conversion itself may still run.
            handler->handle(error, true);
        }
    }
}

init_conversion::~init_conversion() {
    tk_trace(2, "init_conversion::dtor");
    const std::tm t = local_now();
    tk_trace(3, "Conversion ended on %02d/%02d/%04d at %02d:%02d:%02d\n", t.tm_mday, t.tm_mon + 1,
             t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    // Set in the destructor, so it is set whether the conversion returns or unwinds by an
    // exception.
    b_finished_ = true;
}
