#pragma once
// The file of refused records: each record the destination refused, or the source could not
// give, as a comment line naming the table, the record and the error, followed by an INSERT
// statement for its table that the user may mend and replay with the mariadb client. Owned by
// the converter for the length of one conversion.
#include <cstdint>
#include <cstdio>
#include <string>

class reject_file {
public:
    explicit reject_file(std::string path);
    // Removes a file that received no record (see close).
    ~reject_file();
    reject_file(const reject_file&) = delete;
    reject_file& operator=(const reject_file&) = delete;

    // Creates the file (an existing one is replaced) so that a name that cannot be written
    // fails before any record is converted. `preamble` goes in front of the first record: the
    // session settings its statements need. Raises tk_exception (level 1, naming the file and the reason) on failure.
    void open(const std::string& preamble);
    // Appends one record: the comment line and, when the record has one, its statement with a
    // closing semicolon. A record that could not be read has no values and gets the comment
    // only. Raises tk_exception (level 1, naming the file and the reason) when the file cannot be written: a record must
    // not be lost without a word.
    void write(const std::string& table, std::uint32_t record, const std::string& error,
               const std::string& statement);
    // Closes the file; one that received no record is removed, so a run without refusals
    // leaves none behind. Raises tk_exception (level 1, naming the file and the reason) when the last bytes could not be
    // written.
    void close();

    const std::string& path() const { return path_; }
    std::uint64_t records() const { return records_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::string preamble_;
    std::uint64_t records_ = 0;
};

// The comment line naming a refused record: "-- <table>, record #<n>: <error>" and a line
// break. Line breaks and other control characters in the table name or the error become
// blanks, so nothing of them can start a statement of its own on the next line.
std::string reject_comment_line(const std::string& table, std::uint32_t record, const std::string& error);
