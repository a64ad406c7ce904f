#pragma once
// The console side of a conversion: errors and progress become lines on the standard streams.
// The entry function owns the one instance and lends it to the error handler and the converter.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "agent/console_progress.h"
#include "engine/conversion_listener.h"
#include "engine/error_reporter.h"

class console_reporter : public error_reporter, public conversion_listener {
public:
    // A console cannot ask: a level-1 error ends the run.
    bool ends_run_on_error() const override { return true; }
    // "Internal error:" and the text, on standard output.
    void show_internal_error(const std::string& text) override;
    // "Error:" and the message, on standard output.
    void show_error(const std::string& message) override;
    // Printed like show_error; the answer is always to go on.
    t_continue_answer ask_continue(const std::string& message) override;
    bool asks_questions() const override { return false; }
    // The text alone on standard error.
    void show_unexpected_error(const std::string& text) override;

    void on_database(const std::string& source, std::uint32_t table_count) override;
    void on_table(const std::string& name, std::uint32_t record_count) override;
    void on_missing_table(const std::string& name) override;
    // A note about the run that is no error, on standard error like the missing tables.
    void show_notice(const std::string& text);

    // The progress line every printed line makes way for (borrowed; null for none).
    void set_progress(console_progress* progress) { progress_ = progress; }

    // Runs `finish` with the status before the process ends from inside an error report, so a
    // run cut short still leaves its summary and report. Empty for nothing.
    void set_finisher(std::function<void(int)> finish) { finisher_ = std::move(finish); }
    [[noreturn]] void end_process(int status) override;
    // Writes the text as it is to standard output, the progress line out of the way.
    void write_text(const std::string& text);

private:
    // Writes the text and a line break and flushes at once, the progress line out of the way.
    void write_line(std::FILE* stream, const std::string& text);

    console_progress* progress_ = nullptr;
    std::function<void(int)> finisher_;
};
