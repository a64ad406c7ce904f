#pragma once
// What one conversion did, table by table: the records read, converted, refused and skipped as
// deleted, the time, and every error reported with its table, record and field. The converter
// keeps one and fills it as it goes; a front end reads it at the end and shows it as text (the
// console, the wizard's finish page) or writes it as JSON for scripts and monitoring.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// How a table of the list ended.
enum class t_table_outcome {
    converted,  // reached its last record (refused records are counted, not an outcome)
    failed,     // an error ended it before its last record, or before its records
    missing,    // the source folder holds no table of that name
    skipped,    // it exists in the destination and the mode leaves it there
    stopped,    // the user stopped the conversion during it
};

struct t_table_summary {
    std::string name;  // as the table list names it
    std::uint64_t read = 0;       // records taken from the source, whatever became of them
    std::uint64_t converted = 0;  // records the destination stored (or the dump holds)
    std::uint64_t refused = 0;    // records the destination refused or the source could not give
    std::uint64_t deleted = 0;    // records marked as deleted and left out as asked
    double seconds = 0;
    t_table_outcome outcome = t_table_outcome::converted;
};

// One reported error. `record` 0 means the error concerns no single record.
struct t_reported_error {
    std::string table;
    std::uint32_t record = 0;
    std::string field;
    std::string text;
    int level = 0;
};

class run_summary {
public:
    // Errors beyond this many are counted but not kept: a run refusing millions of records must
    // not hold all their messages in memory.
    static constexpr std::size_t max_kept_errors = 10000;

    void clear();
    // Starts the entry of the next table of the list and returns it; it stays where it is until
    // clear (tables converted side by side each fill their own while later ones begin).
    t_table_summary& begin_table(const std::string& name);
    t_table_summary* current_table() { return tables_.empty() ? nullptr : &tables_.back(); }

    void add_error(t_reported_error error);

    const std::deque<t_table_summary>& tables() const { return tables_; }
    const std::vector<t_reported_error>& errors() const { return errors_; }
    // Every error reported, the ones not kept included.
    std::uint64_t error_count() const { return error_count_; }
    // The sums over all tables (the time: the tables' own, or the time they took together when
    // they went side by side); its name and outcome mean nothing.
    t_table_summary totals() const;

    // Where refused records went; empty when none was refused or no file was asked for.
    std::string rejects_file;
    bool b_started = false;  // a conversion ran (the summary means something)
    // The wall time of tables converted side by side; 0 when they took turns.
    double side_by_side_seconds = 0;

private:
    std::deque<t_table_summary> tables_;
    std::vector<t_reported_error> errors_;
    std::uint64_t error_count_ = 0;
};

// The summary as lines for a person: a heading, one line per table, the totals, and the reject
// file's name when records went there. Every line ends with a line break.
std::string run_summary_text(const run_summary& summary);

// The summary as one JSON object (UTF-8, ending in a line break): the program, the source and
// destination, one object per table, the totals, the errors with table, record, field and text,
// the reject file and the exit status. Text that is not valid UTF-8 has its bad bytes replaced
// by U+FFFD, so the document always parses.
std::string run_summary_json(const run_summary& summary, const std::string& program, const std::string& source,
                             const std::string& destination, int exit_status);

// `text` as the contents of a JSON string (without the quotes): quotes, backslashes and
// control characters escaped, invalid UTF-8 replaced by U+FFFD.
void append_json_string_text(std::string& out, const std::string& text);
