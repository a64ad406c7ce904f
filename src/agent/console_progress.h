#pragma once
// The progress line of the console: while standard error is a terminal, one line there that a
// thread of its own redraws a few times a second (table, records done of total, rows per
// second, time left). Lines the program prints clear it first and it comes back below them.
// Owned by the entry function, beside the converter it reads, and destroyed before it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <vector>

#include "udb/udb_database.h"

// The text of the progress line: `name: done of total records, rate rows/s, m:ss left`; the
// rate and the time left only once some records are done. Cut to `width` bytes.
std::string console_progress_text(const std::string& name, std::uint32_t done, std::uint32_t total,
                                  double seconds, std::size_t width);

// The line while several tables go side by side: `N tables: name done/total, ...`, in the
// order of the list, cut to `width` bytes.
std::string console_progress_tables_text(const std::vector<t_table_progress>& tables, std::size_t width);

class console_progress {
public:
    // Shown only when `terminal_fd` is a terminal; otherwise the object does nothing at all.
    console_progress(const udb_converter& converter, int terminal_fd);
    ~console_progress();
    console_progress(const console_progress&) = delete;
    console_progress& operator=(const console_progress&) = delete;

    bool enabled() const { return enabled_; }
    // A table's records start: the clock of its rate starts, and the line shows at once.
    void start_table(const std::string& name, std::uint32_t total);
    // Clears the line and holds it off until the lock is released: whoever prints a line of
    // its own holds it while writing.
    std::unique_lock<std::mutex> hide();
    // Ends the thread and clears the line.
    void stop();

private:
    void run();
    // Draws the line; the mutex must be held.
    void draw();

    const udb_converter& converter_;
    int fd_;
    bool enabled_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool b_stopping_ = false;
    bool b_shown_ = false;
    bool b_table_ = false;  // a table's records are under way
    std::string table_;
    std::uint32_t total_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
};
