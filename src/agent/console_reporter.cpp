#include "agent/console_reporter.h"

#include <cstdio>

// The lines are the progress a user watches, and with both streams on one terminal the order
// must stay as it happened. Texts are written by length, since names from DBF files are bytes
// that may hold anything.
void console_reporter::write_line(std::FILE* stream, const std::string& text) {
    std::unique_lock<std::mutex> hidden;
    if (progress_ != nullptr) hidden = progress_->hide();
    if (stream == stderr) std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void console_reporter::show_internal_error(const std::string& text) {
    write_line(stdout, "Internal error:");
    write_line(stdout, text);
}

void console_reporter::show_error(const std::string& message) {
    write_line(stdout, "Error:");
    write_line(stdout, message);
}

t_continue_answer console_reporter::ask_continue(const std::string& message) {
    show_error(message);
    return {};
}

void console_reporter::show_unexpected_error(const std::string& text) { write_line(stderr, text); }

void console_reporter::on_database(const std::string& source, std::uint32_t table_count) {
    write_line(stdout, "Converting database " + source + " (" + std::to_string(table_count) + " tables)");
}

void console_reporter::on_table(const std::string& name, std::uint32_t record_count) {
    write_line(stdout, "Converting table " + name + " (" + std::to_string(record_count) + " records)");
    if (progress_ != nullptr) progress_->start_table(name, record_count);
}

void console_reporter::on_missing_table(const std::string& name) { write_line(stderr, "Table " + name + " not exists"); }

void console_reporter::write_text(const std::string& text) {
    std::unique_lock<std::mutex> hidden;
    if (progress_ != nullptr) hidden = progress_->hide();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void console_reporter::end_process(int status) {
    // Taken out first: an error inside the finisher must not run it again.
    std::function<void(int)> finish;
    finish.swap(finisher_);
    if (finish) finish(status);
    error_reporter::end_process(status);
}

void console_reporter::show_notice(const std::string& text) { write_line(stderr, text); }
