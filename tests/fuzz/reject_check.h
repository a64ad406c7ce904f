#pragma once
// A checker of the file of refused records, independent of its writer: the lexer of
// dump_lexer.h reads the file the way the mariadb client replays it, and the layout must be
//   the preamble: "-- " comment lines and session statements, one a line;
//   per record: an empty line, its comment line "-- <table>, record #<n>: <error>", then either
//   one whole INSERT statement or the comment line that says the record had no values.
// A comment line holds no control character, so no byte of a name or an error can end it and
// start a statement of its own. Each record comes back split into its parts for the caller to
// compare with what it gave the writer. Header-only, shared by the fuzz target and its test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dump_lexer.h"

namespace tbm_reject_check {

using tbm_dump_lexer::verdict;

// The comment that stands for the statement of a record that could not be read.
inline constexpr std::string_view no_values_line = "-- (the record could not be read: there are no values to insert)";

struct record {
    std::string_view comment;    // the comment line after "-- ", without its line break
    std::string_view statement;  // the INSERT without its ";"; empty for a record without values
};

// `text` with each control character a blank: the comment line of a name or an error.
inline std::string blanked(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// The comment a record of `table` numbered `number` refused with `error` must have.
inline std::string expected_comment(std::string_view table, std::uint32_t number, std::string_view error) {
    return blanked(table) + ", record #" + std::to_string(number) + ": " + blanked(error);
}

inline verdict check_reject_file(std::string_view text, std::vector<record>& records) {
    records.clear();
    std::vector<tbm_dump_lexer::piece> pieces;
    verdict v = tbm_dump_lexer::check_statements(text, tbm_dump_lexer::comment_style::dashes, &pieces);
    if (!v.ok) return v;
    const auto fail = [&](const char* problem, std::size_t at) {
        v.ok = false;
        v.problem = problem;
        v.offset = at;
        return v;
    };
    if (pieces.empty()) return text.empty() ? v : fail("blank lines only", 0);
    if (pieces.front().begin != 0) return fail("blank lines before the first line", 0);
    // What lies between two pieces (and after the last) may only be line breaks: one ends a
    // line, two leave the empty line that opens a record.
    const auto gap = [&](std::size_t i) {
        const std::size_t from = pieces[i].end;
        const std::size_t to = i + 1 < pieces.size() ? pieces[i + 1].begin : text.size();
        return text.substr(from, to - from);
    };
    std::size_t i = 0;
    // The preamble: up to the first empty line.
    for (; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        const std::string_view line = text.substr(p.begin, p.end - p.begin);
        if (!p.b_comment && line.substr(0, 6) == "INSERT") return fail("an INSERT in the preamble", p.begin);
        const std::string_view after = gap(i);
        if (after == "\n\n") break;
        if (after != "\n") return fail(i + 1 < pieces.size() ? "a line break missing or doubled" : "no line break at the end", p.end);
    }
    if (i == pieces.size()) return v;  // the preamble alone
    for (++i; i < pieces.size(); ++i) {
        const auto& head = pieces[i];
        if (!head.b_comment) return fail("a record without its comment line", head.begin);
        const std::string_view comment = text.substr(head.begin + 3, head.end - head.begin - 3);
        for (const char c : comment)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("a control character in a comment line", head.begin);
        if (gap(i) != "\n" || i + 1 == pieces.size()) return fail("a record's comment line without its statement", head.end);
        const auto& body = pieces[++i];
        const std::string_view body_text = text.substr(body.begin, body.end - body.begin);
        record r{comment, {}};
        if (body.b_comment) {
            if (body_text != no_values_line) return fail("a record whose statement is another comment", body.begin);
        } else {
            if (body_text.substr(0, 12) != "INSERT INTO ") return fail("a record whose statement is no INSERT", body.begin);
            r.statement = body_text.substr(0, body_text.size() - 1);
        }
        records.push_back(r);
        const std::string_view after = gap(i);
        if (i + 1 == pieces.size()) {
            if (after != "\n") return fail("no single line break at the end", body.end);
        } else if (after != "\n\n") {
            return fail("a record not followed by an empty line and the next record", body.end);
        }
    }
    return v;
}

}  // namespace tbm_reject_check
