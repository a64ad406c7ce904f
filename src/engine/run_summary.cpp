/*
 * Turns a run_summary into lines for a person or into one JSON document, and implements the
 * summary's bookkeeping. Tables live in a deque and are only ever added at the back, so a
 * reference returned by begin_table stays valid while later tables begin. Every error is counted
 * but only the first max_kept_errors are kept. Totals are recomputed on each call, and both
 * renderings read the same totals.
 */
#include "engine/run_summary.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* outcome_name(t_table_outcome outcome) {
    switch (outcome) {
        case t_table_outcome::converted: return "converted";
        case t_table_outcome::failed: return "failed";
        case t_table_outcome::missing: return "missing";
        case t_table_outcome::skipped: return "skipped";
        case t_table_outcome::stopped: return "stopped";
    }
    // Reached only by a value outside the enumerators; it is then shown as failed.
    return "failed";
}

// Characters rather than bytes, so the columns stay aligned under names in other scripts.
std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    return width;
}

// A name in a column of its own: control characters (a line break in a file name) would
// break the table's lines, so they show as blanks.
std::string printable(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return result;
}

std::string seconds_text(double seconds) {
    char text[32];
    // Two decimals for the table, so 1.234 shows as "1.23 s".
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string number_text(std::uint64_t value) { return std::to_string(value); }

// The length of the valid UTF-8 sequence at the start of `rest`, or 0 when it is not one
// (overlong forms, surrogates and values beyond U+10FFFF are not).
std::size_t utf8_sequence_length(const unsigned char* rest, std::size_t available) {
    const unsigned char lead = rest[0];
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 are left out because they can only start overlong forms, and those
    // above 0xF4 because they would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (available < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((rest[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (rest[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is overlong and refused; ED A0 80 decodes to
    // 0xD800, a surrogate, and is refused by the next test.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
    if (value >= 0xD800 && value <= 0xDFFF) return 0;
    return length;
}

void append_json_string(std::string& out, const std::string& text) {
    out += '"';
    append_json_string_text(out, text);
    out += '"';
}

void append_json_counts(std::string& out, const t_table_summary& table) {
    out += "\"read\": " + number_text(table.read);
    out += ", \"converted\": " + number_text(table.converted);
    out += ", \"refused\": " + number_text(table.refused);
    out += ", \"skipped_deleted\": " + number_text(table.deleted);
    char seconds[32];
    // Three decimals in JSON, one more than the text table shows.
    std::snprintf(seconds, sizeof seconds, "%.3f", table.seconds);
    out += ", \"seconds\": ";
    out += seconds;
}

}  // namespace

void append_json_string_text(std::string& out, const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = utf8_sequence_length(bytes + i, size - i); length != 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte that starts no valid sequence
            ++i;
        }
    }
}

void run_summary::clear() {
    tables_.clear();
    errors_.clear();
    error_count_ = 0;
    rejects_file.clear();
    // The public fields are reset too, so a cleared summary reads as no run at all.
    b_started = false;
    side_by_side_seconds = 0;
}

t_table_summary& run_summary::begin_table(const std::string& name) {
    tables_.emplace_back();
    tables_.back().name = name;
    return tables_.back();
}

void run_summary::add_error(t_reported_error error) {
    ++error_count_;
    // Counted always and kept only while there is room, so later errors are lost from the list but
    // not from error_count.
    if (errors_.size() < max_kept_errors) errors_.push_back(std::move(error));
}

t_table_summary run_summary::totals() const {
    t_table_summary sum;
    for (const t_table_summary& table : tables_) {
        sum.read += table.read;
        sum.converted += table.converted;
        sum.refused += table.refused;
        sum.deleted += table.deleted;
        sum.seconds += table.seconds;
    }
    // Tables side by side overlap in time: the sum of theirs would exceed the run's.
    if (side_by_side_seconds > 0) sum.seconds = side_by_side_seconds;
    return sum;
}

std::string run_summary_text(const run_summary& summary) {
    static const char* const headings[] = {"Table", "Read", "Converted", "Refused", "Deleted", "Time"};
    const t_table_summary totals = summary.totals();
    // At least five characters wide, for "Table" and "Total".
    std::size_t name_width = std::max(display_width(headings[0]), display_width("Total"));
    for (const t_table_summary& table : summary.tables())
        name_width = std::max(name_width, display_width(printable(table.name)));

    std::string out = "Summary:\n";
    const auto add_row = [&](const std::string& name, const std::string& read, const std::string& converted,
                             const std::string& refused, const std::string& deleted, const std::string& time,
                             const char* note) {
        std::string line = name;
        // Padding uses the display width: a one-character name "é" in a column of width 5 gets 4
        // blanks plus the 2 of the gap. The numeric columns below are right-aligned by byte size,
        // which suits their ASCII digits.
        line.append(name_width - display_width(name) + 2, ' ');
        const auto add_column = [&line](const std::string& value, std::size_t width) {
            if (value.size() < width) line.append(width - value.size(), ' ');
            line += value;
            line += "  ";
        };
        add_column(read, 10);
        add_column(converted, 10);
        add_column(refused, 8);
        add_column(deleted, 8);
        add_column(time, 9);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (note != nullptr && *note != '\0') {
            line += "  ";
            line += note;
        }
        out += line;
        out += '\n';
    };
    add_row(headings[0], headings[1], headings[2], headings[3], headings[4], headings[5], nullptr);
    for (const t_table_summary& table : summary.tables()) {
        // Only a table that did not reach its last record gets a note naming its outcome.
        const char* note = table.outcome == t_table_outcome::converted ? nullptr : outcome_name(table.outcome);
        add_row(printable(table.name), number_text(table.read), number_text(table.converted),
                number_text(table.refused), number_text(table.deleted), seconds_text(table.seconds), note);
    }
    add_row("Total", number_text(totals.read), number_text(totals.converted), number_text(totals.refused),
            number_text(totals.deleted), seconds_text(totals.seconds), nullptr);
    out += "Errors: " + number_text(summary.error_count()) + "\n";
    if (!summary.rejects_file.empty()) out += "Refused records written to " + printable(summary.rejects_file) + "\n";
    return out;
}

std::string run_summary_json(const run_summary& summary, const std::string& program, const std::string& source,
                             const std::string& destination, int exit_status) {
    std::string out = "{\n  \"program\": ";
    append_json_string(out, program);
    out += ",\n  \"source\": ";
    append_json_string(out, source);
    out += ",\n  \"destination\": ";
    append_json_string(out, destination);
    // As a shell shows it: -1 is 255.
    out += ",\n  \"exit_status\": " + std::to_string(exit_status & 0xFF);
    out += ",\n  \"tables\": [";
    bool b_first = true;
    for (const t_table_summary& table : summary.tables()) {
        out += b_first ? "\n    {" : ",\n    {";
        b_first = false;
        out += "\"name\": ";
        append_json_string(out, table.name);
        out += ", \"outcome\": \"";
        out += outcome_name(table.outcome);
        out += "\", ";
        append_json_counts(out, table);
        out += '}';
    }
    // An empty list stays on one line as "[]"; otherwise the closing bracket gets a line of its
    // own.
    out += b_first ? "]" : "\n  ]";
    out += ",\n  \"totals\": {";
    append_json_counts(out, summary.totals());
    out += "},\n  \"rejects_file\": ";
    if (summary.rejects_file.empty())
        out += "null";
    else
        append_json_string(out, summary.rejects_file);
    out += ",\n  \"error_count\": " + number_text(summary.error_count());
    out += ",\n  \"errors\": [";
    b_first = true;
    for (const t_reported_error& error : summary.errors()) {
        out += b_first ? "\n    {" : ",\n    {";
        b_first = false;
        out += "\"table\": ";
        // An empty table or field name is written as null rather than as an empty string.
        if (error.table.empty())
            out += "null";
        else
            append_json_string(out, error.table);
        out += ", \"record\": ";
        // Record 0 means the error concerns no single record, so it is written as null.
        out += error.record != 0 ? std::to_string(error.record) : std::string("null");
        out += ", \"field\": ";
        if (error.field.empty())
            out += "null";
        else
            append_json_string(out, error.field);
        out += ", \"text\": ";
        append_json_string(out, error.text);
        out += '}';
    }
    out += b_first ? "]" : "\n  ]";
    out += "\n}\n";
    return out;
}
