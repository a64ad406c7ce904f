/*
 * Parses what a conversion run leaves behind so tests can compare it with the source. read_dump
 * splits a dump into lines, copies each CREATE TABLE statement, and counts the rows and INSERT
 * statements per table. table_lines and reported_records pick the announced tables and the lost
 * records out of console output. read_source opens the folder through dbf_database and counts the
 * readable and failing records of each table.
 */
#include "dump_reading.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "dbf/dbf_database.h"
#include "support/test_folder.h"
#include "toolkit/tk_exception.h"

namespace tbm_agent_test {

namespace {

// rfind starting at position 0 can only match at the very start, so this is a prefix test.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Backquotes are removed only when they close both ends; "`a" stays as it is.
std::string unquote(std::string name) {
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
    return name;
}

// The name between `prefix` and `suffix` on a line that starts with `prefix`.
bool name_between(const std::string& line, const std::string& prefix, const std::string& suffix, std::string& name) {
    if (!starts_with(line, prefix)) return false;
    // The first suffix after the prefix ends the name, so "CREATE TABLE `t` (" gives t.
    const auto end = line.find(suffix, prefix.size());
    if (end == std::string::npos) return false;
    name = unquote(line.substr(prefix.size(), end - prefix.size()));
    return true;
}

// A final "\n" adds no empty line, because the loop stops once start reaches the size. A bare
// "\n", including one after an empty line, clears all_crlf, but a last line without any break
// leaves it alone. "a\r\nb" gives {"a","b"} with all_crlf still true.
std::vector<std::string> split_lines(const std::string& text, bool* all_crlf) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    if (all_crlf != nullptr) *all_crlf = true;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        else if (end < text.size() && all_crlf != nullptr)
            *all_crlf = false;
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

const dump_table* dump_contents::find(const std::string& name) const {
    for (const auto& t : tables)
        if (t.name == name) return &t;
    return nullptr;
}

dump_contents read_dump(const std::filesystem::path& file) {
    dump_contents dump;
    const auto bytes = tbm_test::read_file(file);
    dump.text.assign(bytes.begin(), bytes.end());
    dump.lines = split_lines(dump.text, &dump.crlf);
    std::map<std::string, std::uint32_t> inserts;
    for (std::size_t i = 0; i < dump.lines.size(); ++i) {
        const std::string& line = dump.lines[i];
        std::string name;
        if (name_between(line, "CREATE TABLE ", " (", name)) {
            dump_table table;
            table.name = name;
            // The copy runs from the CREATE line to the first line ending in ';', or to the end of
            // the dump when no line does.
            for (std::size_t j = i; j < dump.lines.size(); ++j) {
                table.create_text += dump.lines[j] + "\n";
                if (!dump.lines[j].empty() && dump.lines[j].back() == ';') break;
            }
            dump.tables.push_back(std::move(table));
        }
    }
    // Statements are read from the text itself: a value may hold a line break.
    std::map<std::string, std::uint32_t> statements;
    const std::string head = "INSERT INTO ";
    for (std::size_t at = 0; (at = dump.text.find(head, at)) != std::string::npos;) {
        // Only an "INSERT INTO " at the start of the text or just after a line break begins a
        // statement; one inside a value is skipped.
        if (at > 0 && dump.text[at - 1] != '\n') {
            at += head.size();
            continue;
        }
        std::string name;
        const std::size_t line_end = dump.text.find('\n', at);
        // When no line break follows, line_end is npos and substr takes the rest of the text.
        if (!name_between(dump.text.substr(at, line_end - at), head, " VALUES", name)) {
            at += head.size();
            continue;
        }
        ++statements[name];
        // 7 is the length of " VALUES"; the scan starts just after it.
        std::size_t i = dump.text.find(" VALUES", at) + 7;
        // Each '(' at depth 0 opens one row. Inside quotes, a backslash skips the next character
        // and only the same quote character closes. "VALUES (1,'a)'),(2,'b');" therefore counts 2
        // rows and stops at the ';'.
        int depth = 0;
        char quote = 0;
        for (; i < dump.text.size(); ++i) {
            const char c = dump.text[i];
            if (quote != 0) {
                if (c == '\\') ++i;
                else if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '(') {
                if (depth++ == 0) ++inserts[name];
            } else if (c == ')') {
                --depth;
            } else if (c == ';' && depth == 0) {
                break;
            }
        }
        // The search resumes at the statement's end, so the text of its values is not searched
        // again.
        at = i;
    }
    // operator[] gives 0 to tables without INSERTs; counts for names that have no CREATE TABLE are
    // dropped.
    for (auto& t : dump.tables) {
        t.inserts = inserts[t.name];
        t.statements = statements[t.name];
    }
    return dump;
}

std::vector<table_line> table_lines(const std::string& out) {
    std::vector<table_line> result;
    const std::string prefix = "Converting table ";
    for (const auto& line : split_lines(out, nullptr)) {
        if (!starts_with(line, prefix) || line.size() < 10 || line.substr(line.size() - 9) != " records)") continue;
        // The last " (" is taken, so "Converting table a (b) (12 records)" gives the name "a (b)"
        // and 12; stoul stops at the space after the number.
        const auto open = line.rfind(" (");
        if (open == std::string::npos || open < prefix.size()) continue;
        table_line entry;
        entry.name = line.substr(prefix.size(), open - prefix.size());
        entry.records = static_cast<std::uint32_t>(std::stoul(line.substr(open + 2)));
        result.push_back(entry);
    }
    return result;
}

std::map<std::string, std::set<std::uint32_t>> reported_records(const std::string& out) {
    std::map<std::string, std::set<std::uint32_t>> result;
    const auto lines = split_lines(out, nullptr);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != "Error:") continue;
        const std::string& message = lines[i + 1];
        const auto mark = message.find(", record #");
        if (mark == std::string::npos) continue;
        // 10 is the length of ", record #"; "big, record #3: ..." gives table big and number 3.
        const auto number_start = mark + 10;
        const auto colon = message.find(": ", number_start);
        if (colon == std::string::npos) continue;
        // "Field X: ..." tells of one value of a record that is kept, not of a record lost.
        if (message.compare(colon + 2, 6, "Field ") == 0) continue;
        result[message.substr(0, mark)].insert(
            static_cast<std::uint32_t>(std::stoul(message.substr(number_start, colon - number_start))));
    }
    return result;
}

std::vector<source_table> read_source(const std::filesystem::path& folder, bool skip_deleted) {
    std::vector<source_table> tables;
    dbf_database database(folder.string(), 1);
    for (const auto& name : database.table_names()) {
        source_table table;
        table.name = name;
        std::unique_ptr<udb_recordset> recordset;
        // A table that fails to open is kept with opens false and zero counts.
        try {
            recordset = database.get_table(name, 1);
        } catch (const tk_exception&) {
            table.opens = false;
            tables.push_back(table);
            continue;
        }
        table.record_count = recordset->get_record_count();
        std::uint32_t number = 0;
        for (recordset->move_first(); !recordset->is_eof(); recordset->move_next()) {
            // Numbers are 1-based positions in the iteration. A record that throws counts as
            // failed, and a null record counts as neither readable nor failed.
            ++number;
            try {
                const udb_record* record = recordset->get_item();
                if (record != nullptr && !(skip_deleted && record->is_deleted())) ++table.readable;
            } catch (const tk_exception&) {
                table.failed_records.insert(number);
            }
        }
        tables.push_back(table);
    }
    return tables;
}

bool holds_dbf_files(const std::filesystem::path& folder) {
    // Only the folder's own entries are checked, not subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // The lowered name makes "A.DBF" match, while a file named just ".dbf" is too short to
        // count.
        if (entry.is_regular_file() && name.size() > 4 && name.substr(name.size() - 4) == ".dbf") return true;
    }
    return false;
}

}  // namespace tbm_agent_test
