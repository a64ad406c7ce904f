#pragma once
// The wizard side of the error handler: boxes and dialogs for the user, the finish page's list
// for the record, and the progress timer when a conversion starts. Every call may come from the
// conversion's worker thread: what it shows runs on the GUI thread through one blocking queued
// call, and the answer comes back as a value. The entry function owns the one instance.
#include <functional>
#include <string>

#include "engine/error_reporter.h"

class wizard_reporter : public error_reporter {
public:
    // The wizard ends only the conversion on an error, never the program.
    bool ends_run_on_error() const override { return false; }
    // The internal-error dialog ("Send bug", "OK", "Copy to clipboard").
    void show_internal_error(const std::string& text) override;
    void show_error(const std::string& message) override;
    // The continue-or-abort dialog; once the user asked to stop the conversion, the answer is
    // Abort without asking.
    t_continue_answer ask_continue(const std::string& message) override;
    // Into the progress page's list: no dialog, nothing to answer.
    void show_warning(const std::string& message) override;
    // Into the shell's list, when a shell exists.
    void keep_error(const std::string& message) override;
    void show_unexpected_error(const std::string& text) override;
    // Starts the shell's 200 ms progress timer.
    void on_conversion_start() override;
    // Runs the hook (the program saves its settings there), then ends the process.
    [[noreturn]] void end_process(int status) override;

    // What must happen before an internal error ends the process.
    void set_before_exit(std::function<void()> hook) { before_exit_ = std::move(hook); }

private:
    std::function<void()> before_exit_;
};
