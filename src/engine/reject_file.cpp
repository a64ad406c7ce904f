/*
 * Writes the refused records of one conversion to a file that open creates. Each record is
 * appended as a blank line, the comment line, and the statement or a note, then flushed at once.
 * The preamble goes only in front of the first record, so records_ also marks whether anything was
 * written. Close removes a file that got no record, and the destructor closes too but only traces
 * a failure instead of raising it.
 */
#include "engine/reject_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// A comment to the end of the line for the mariadb client: two dashes and a blank.
constexpr const char* comment_start = "-- ";
constexpr const char* no_statement_note = "-- (the record could not be read: there are no values to insert)\n";

// Names the file: the user must learn which of the run's files failed.
tk_exception write_failure(const std::string& path, int error) {
    return tk_exception("The file of refused records " + path + " cannot be written (" + std::strerror(error) + ")",
                        tk_level_fatal);
}

void append_one_line(std::string& out, const std::string& text) {
    // The cast keeps bytes of 0x80 and above unchanged, so UTF-8 names pass through whole; only C0
    // controls and DEL become blanks, so "bad\nvalue" gives "bad value".
    for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}

}  // namespace

std::string reject_comment_line(const std::string& table, std::uint32_t record, const std::string& error) {
    std::string line = comment_start;
    append_one_line(line, table);
    // For table "orders", record 12 and error "Duplicate entry" the line is "-- orders, record
    // #12: Duplicate entry" with a line break.
    line += ", record #" + std::to_string(record) + ": ";
    append_one_line(line, error);
    line += '\n';
    return line;
}

reject_file::reject_file(std::string path) : path_(std::move(path)) {}

reject_file::~reject_file() {
    try {
        close();
    } catch (const std::exception& error) {
        tk_trace(3, "ERROR:\n%s", error.what());
    }
}

void reject_file::open(const std::string& preamble) {
    tk_trace(2, "reject_file::open(%s)", path_.c_str());
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) throw write_failure(path_, errno);
    preamble_ = preamble;
    records_ = 0;
}

void reject_file::write(const std::string& table, std::uint32_t record, const std::string& error,
                        const std::string& statement) {
    if (file_ == nullptr) return;
    std::string text;
    if (records_ == 0) text = preamble_;
    text += '\n';
    text += reject_comment_line(table, record, error);
    if (statement.empty()) {
        text += no_statement_note;
    } else {
        text += statement;
        text += ";\n";
    }
    // Counted before the write, so a record whose write failed still keeps close from removing the
    // file.
    ++records_;
    // Written at once: a run that ends in the middle keeps every record refused so far.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        throw write_failure(path_, errno != 0 ? errno : EIO);
}

void reject_file::close() {
    if (file_ == nullptr) return;
    std::FILE* file = file_;
    // Cleared before fclose, so a close that raises is not attempted again by the destructor.
    file_ = nullptr;
    const bool b_failed = std::fclose(file) != 0;
    // Read at once, before remove can change errno.
    const int error = errno;
    // A file with no record is removed and any close failure is ignored, since nothing was lost.
    if (records_ == 0) {
        std::remove(path_.c_str());
        return;
    }
    if (b_failed) throw write_failure(path_, error != 0 ? error : EIO);
}
