#pragma once
// The one place where errors become user-visible (error_handler), and the scope object that
// brackets one conversion (init_conversion). The handler is a single instance created by the
// program's entry function before the converter; it borrows the front end's reporter.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "engine/error_reporter.h"
#include "engine/run_summary.h"
#include "toolkit/tk_error_converter.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_singleton.h"

class error_handler : public tk_singleton<error_handler> {
public:
    // The end list holds at most this many messages; later ones are only reported.
    static constexpr std::size_t max_kept_errors = 20;
    // The status a process ends with after a fatal or internal error.
    static constexpr int fatal_exit_status = -1;

    // `reporter` must outlive the handler. The table maps error numbers to friendlier texts;
    // both programs pass the MySQL messages.
    explicit error_handler(error_reporter& reporter, std::size_t count = mysql_error_messages_count,
                           const tk_error_entry* table = mysql_error_messages);
    virtual ~error_handler();

    // The text put in front of the next messages: a table name, or a table file's path.
    void set_context(const std::string& name);
    // "<table>, record #<number>", the number counted from 1.
    void set_context(const std::string& table, std::uint32_t record_number);
    // The field the next message is about (kept apart for the run's report); cleared by either
    // set_context.
    void set_field(const std::string& field) { field_ = field; }
    const std::string& context() const { return context_; }

    // Told of every error handle reports, before the front end reacts (which may end the
    // process): the table, record and field of the context and the text without it. Empty for
    // nobody.
    using error_log = std::function<void(const t_reported_error&)>;
    void set_error_log(error_log log) { log_ = std::move(log); }
    const error_log& get_error_log() const { return log_; }

    // Reports the error and decides whether the work goes on. Returns when it may; otherwise
    // raises tk_final_exception (wizard: the conversion stops, unless `b_outermost`, where it
    // is over anyway) or ends the process (console on level 1, everyone on level 2).
    void handle(const tk_exception& error, bool b_outermost);
    // Reports a notice (context first, as handle does) that asks nothing and never stops the
    // work; it is kept like an error and counted apart.
    void notice(const tk_exception& warning);
    // An exception outside the system's family reached the conversion's outermost level: it is
    // traced and shown; the conversion is over.
    void report_unexpected(const std::exception& error);
    // Forgets what an earlier conversion left: its counts, its context and its "do not show
    // again" answer. A front end that runs several conversions in one process (the wizard,
    // after Back) calls it before each, so that one run's counts and silence never carry over.
    void start_run();

    // The user message handle builds for `error`: context, ": ", then the friendly text for the
    // error number or the exception's own text. Line feeds are still in it.
    std::string build_message(const tk_exception& error) const;

    bool ignore_level0() const { return b_ignore_level0_; }
    std::size_t kept_errors() const { return kept_errors_; }
    // Every recoverable or failing error handled so far, kept or not: the count a front end
    // tells at the end, where the kept list stops at max_kept_errors.
    std::size_t reported_errors() const { return reported_errors_; }
    std::size_t reported_notices() const { return reported_notices_; }
    error_reporter& reporter() { return reporter_; }

    // The text of `error` alone: the friendly text for its number, or its own.
    std::string error_text(const tk_exception& error) const;

private:
    void log(const tk_exception& error, const std::string& text);

    std::string context_;
    std::string context_table_;
    std::uint32_t context_record_ = 0;
    std::string field_;
    error_log log_;
    // Set from the "do not show again" answer; stays set for the rest of the run.
    bool b_ignore_level0_ = false;
    tk_error_converter messages_;
    error_reporter& reporter_;
    std::size_t kept_errors_ = 0;
    std::atomic<std::size_t> reported_errors_{0};
    std::atomic<std::size_t> reported_notices_{0};
};

// Brackets one conversion: traces its start and end lines and marks it finished when it goes,
// however the conversion ends.
class init_conversion {
public:
    explicit init_conversion(std::atomic<bool>& b_finished);
    ~init_conversion();
    init_conversion(const init_conversion&) = delete;
    init_conversion& operator=(const init_conversion&) = delete;

private:
    std::atomic<bool>& b_finished_;
};
