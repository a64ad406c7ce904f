/*
 * Draws the console progress line. When the descriptor is a terminal, the constructor starts a
 * thread that wakes every quarter second and, holding the shared mutex, redraws one line from the
 * converter's record count or its list of tables at work. start_table resets the name, total and
 * clock and draws at once. hide clears the line and hands back the held lock so a caller can print
 * undisturbed. stop clears the line, ends and joins the thread, and returns at once when called
 * again from the destructor.
 */
#include "agent/console_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "udb/udb_database.h"

namespace {

// Redraws per second: often enough to look alive, rarely enough to cost nothing.
constexpr std::chrono::milliseconds redraw_interval{250};
// The width assumed when the terminal does not tell its own.
constexpr std::size_t default_width = 80;
// Back to the start of the line, and erase from there to its end.
constexpr std::string_view line_start = "\r";
// Erases whatever a longer earlier line left to the right of the new text.
constexpr std::string_view erase_to_end = "\033[K";

// Loops because write may take only part of the bytes, and gives up quietly on an error or a
// zero-byte write.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) return;  // a terminal that went away: the line is only decoration
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Falls back to 80 columns when the ioctl fails or reports zero columns, as for a terminal without
// a size.
std::size_t terminal_width(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return default_width;
}

}  // namespace

// For example, done 500, total 2000 and 10 seconds give 50 rows/s and (1500 / 50 + 0.5) = 30
// seconds, printed as "0:30 left".
std::string console_progress_text(const std::string& name, std::uint32_t done, std::uint32_t total,
                                  double seconds, std::size_t width) {
    std::string text = name + ": " + std::to_string(done) + " of " + std::to_string(total) + " records";
    if (done > 0 && seconds > 0) {
        const double rate = done / seconds;
        char tail[64];
        // Once done reaches total, the time left is 0.
        const auto left = static_cast<unsigned long>(done < total ? (total - done) / rate + 0.5 : 0);
        std::snprintf(tail, sizeof tail, ", %.0f rows/s, %lu:%02lu left", rate, left / 60, left % 60);
        text += tail;
    }
    // A line longer than the terminal wraps, and the carriage return would no longer reach
    // its start; the last column stays free for the cursor.
    if (width > 1 && text.size() >= width) text.resize(width - 1);
    return text;
}

std::string console_progress_tables_text(const std::vector<t_table_progress>& tables, std::size_t width) {
    std::string text = std::to_string(tables.size()) + " tables:";
    for (std::size_t i = 0; i < tables.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += tables[i].name + " " + std::to_string(tables[i].done) + "/" + std::to_string(tables[i].total);
    }
    if (width > 1 && text.size() >= width) text.resize(width - 1);
    return text;
}

console_progress::console_progress(const udb_converter& converter, int terminal_fd)
    : converter_(converter), fd_(terminal_fd), enabled_(::isatty(terminal_fd) == 1) {
    // Without a terminal no thread runs, and start_table returns early, so nothing is ever drawn.
    if (enabled_) thread_ = std::thread([this] { run(); });
}

console_progress::~console_progress() { stop(); }

void console_progress::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (b_stopping_) return;
        b_stopping_ = true;
        if (b_shown_) write_all(fd_, std::string(line_start) + std::string(erase_to_end));
        b_shown_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void console_progress::start_table(const std::string& name, std::uint32_t total) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    table_ = name;
    total_ = total;
    started_ = std::chrono::steady_clock::now();
    // A table of zero records draws no line, and the thread skips it too.
    b_table_ = total > 0;
    if (b_table_ && !b_stopping_) draw();
}

std::unique_lock<std::mutex> console_progress::hide() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (b_shown_) {
        write_all(fd_, std::string(line_start) + std::string(erase_to_end));
        b_shown_ = false;
    }
    return lock;
}

void console_progress::draw() {
    const std::uint32_t done = converter_.records_done;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string line(line_start);
    // With more than one table at work, the line lists them all instead of one table's count and
    // rate.
    const std::vector<t_table_progress> several = converter_.tables_at_work();
    if (several.size() > 1)
        line += console_progress_tables_text(several, terminal_width(fd_));
    else
        line += console_progress_text(table_, done, total_, seconds, terminal_width(fd_));
    line += erase_to_end;
    write_all(fd_, line);
    b_shown_ = true;
}

void console_progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!b_stopping_) {
        // Wakes early when stop notifies; any other wake only redraws sooner.
        wake_.wait_for(lock, redraw_interval);
        if (!b_stopping_ && b_table_) draw();
    }
}
